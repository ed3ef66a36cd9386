#include "hfs_plus_layout.h"

#include <algorithm>

namespace {

constexpr uint64_t SIZE_STEP = 134217728;  // 128 MB
constexpr uint32_t TREE_FILE_CAP = 8192;

// 512-byte sectors per allocation block: larger blocks for larger extents, each only when
// the extent is a whole number of them, else the next smaller choice.
uint32_t BlockSectors(uint64_t length) {
  const uint64_t step = length / SIZE_STEP;
  if (step >= 7 && length % 4096 == 0) return 8;
  if (step >= 3 && length % 2048 == 0) return 4;
  if (step >= 1 && length % 1024 == 0) return 2;
  return 1;
}

uint32_t RoundUp(uint32_t value, uint32_t multiple) { return (value + multiple - 1) / multiple * multiple; }

}  // namespace

HfsPlusLayout ComputeHfsPlusLayout(uint64_t length) {
  HfsPlusLayout l;
  l.f = BlockSectors(length);
  l.S = static_cast<uint32_t>(length / 512);
  l.T = std::min(RoundUp(l.S / 128, 8), TREE_FILE_CAP);
  if (l.T <= 40) l.T = 48;
  l.N = l.S / l.f;
  l.P = RoundUp(RoundUp((l.N + 7) / 8, 512) / 512, l.f);
  l.R = l.f == 1 ? 3 : l.f == 8 ? 8 : 4;
  l.F = l.f == 1 ? 2 : 1;
  l.U = l.R / l.f + l.P / l.f + 2 * l.T / l.f;
  return l;
}
