// The allocation bitmap of a new HFS+ volume.
#pragma once
#include <cstdint>

#include "block_device.h"
#include "hfs_plus_layout.h"

// Writes the bitmap from byte `bitmapStart` of the area: the first U blocks in use, a sector at
// a time, then the reserved blocks at the end (block N - 1, and N - 2 when blocks are 512 bytes),
// each set by reading its sector back. The rest of the bitmap must already be zero.
void WriteHfsPlusBitmap(BlockDevice& area, uint64_t bitmapStart, const HfsPlusLayout& layout);
