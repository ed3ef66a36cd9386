#include "hfs_layout.h"

#include <algorithm>

namespace {

constexpr uint32_t MAX_BLOCKS = 65530;
// Apple's checker wants the whole area, divided by the block size in sectors, to stay within
// 16 bits; near 64, 96 and 128 MB that asks for a larger block than MAX_BLOCKS alone does.
constexpr uint32_t MAX_AREA_BLOCKS = 65535;
constexpr uint32_t TREE_FILE_CAP = 2000;
constexpr uint32_t LARGE_BLOCK_TREE_MINIMUM = 1700;

// The smallest block size from `first` upward, in steps of `step`, that keeps the block
// count of `usable` sectors at or below MAX_BLOCKS and that of the whole area of `sectors` at or
// below MAX_AREA_BLOCKS.
uint32_t SmallestBlockSize(uint32_t sectors, uint32_t usable, uint32_t first, uint32_t step) {
  uint32_t a = first;
  while (usable / a > MAX_BLOCKS || sectors / a > MAX_AREA_BLOCKS) a += step;
  return a;
}

}  // namespace

HfsLayout ComputeHfsLayout(uint32_t sectors, bool wrapper) {
  HfsLayout layout;
  if (wrapper) {
    // Boot blocks, MDB, 16 bitmap sectors and a gap up to sector 24; the alternate MDB and the
    // last sector at the end.
    const uint32_t usable = sectors - 26;
    layout.m = 16;
    layout.a = SmallestBlockSize(sectors, usable, 8, 8);
    layout.n = usable / layout.a;
    layout.e = layout.a == 8 ? 16 : layout.a;  // the smallest multiple of a that is at least 10
    return layout;
  }
  if (sectors < MAX_BLOCKS) {
    layout.a = 1;
    layout.m = (sectors + 4090) / 4096;
    layout.n = sectors - layout.m - 5;
  } else {
    layout.m = 16;
    layout.a = SmallestBlockSize(sectors, sectors - 21, 2, 1);
    layout.n = (sectors - 21) / layout.a;
  }
  uint32_t e = std::min(sectors / 128, TREE_FILE_CAP);
  e -= e % layout.a;
  if (layout.a > 100)
    while (e < LARGE_BLOCK_TREE_MINIMUM) e += layout.a;
  layout.e = e;
  return layout;
}
