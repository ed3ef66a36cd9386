// libFuzzer target: the input is a disk image held in memory. It is mounted (both ways when
// it is an HFS wrapper) and walked completely through engine requests; a damaged image must
// give error statuses, never a crash, a hang, a leak or a sanitizer report. A folder listing
// that returns a name twice (it would never end) is reported as a crash too.
#include <cstddef>
#include <cstdint>

#include "memory_block_device.h"
#include "volume_walk.h"
#include "walk_host.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static WalkHost host;
  MemoryBlockDevice device(data, size);
  for (uint32_t sequoia : {1u, 0u}) {
    if (sequoia == 0 && !LooksLikeHfsWrapper(data, size)) break;
    host.SetSequoiaSupport(sequoia);
    if (WalkVolume(device).repeatedNames != 0) __builtin_trap();
  }
  return 0;
}
