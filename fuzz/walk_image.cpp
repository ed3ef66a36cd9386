// Runs the fuzz target's volume walk on image files and prints what it met, one line per
// image and setting: for triage of fuzz findings and for checking that trimmed seeds still
// mount and walk like the full images.
//
//   walk_image IMAGE...
#include <cstdio>
#include <fstream>
#include <iterator>
#include <vector>

#include "memory_block_device.h"
#include "volume_walk.h"
#include "walk_host.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s IMAGE...\n", argv[0]);
    return 2;
  }
  WalkHost host;
  int result = 0;
  for (int i = 1; i < argc; ++i) {
    std::ifstream in(argv[i], std::ios::binary);
    if (!in) {
      std::fprintf(stderr, "%s: cannot read %s\n", argv[0], argv[i]);
      result = 1;
      continue;
    }
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
    MemoryBlockDevice device(bytes.data(), bytes.size());
    for (uint32_t sequoia : {1u, 0u}) {
      if (sequoia == 0 && !LooksLikeHfsWrapper(bytes.data(), bytes.size())) break;
      host.SetSequoiaSupport(sequoia);
      std::printf("%s sequoia=%u: %s\n", argv[i], sequoia, WalkVolume(device).Summary().c_str());
    }
  }
  return result;
}
