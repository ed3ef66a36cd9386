// The layout of a new HFS volume computed from the size of the area it fills.
#pragma once
#include <cstdint>

// All four values in the units named; sectors are 512 bytes.
struct HfsLayout {
  uint32_t a = 0;  // allocation block size in sectors
  uint32_t m = 0;  // bitmap size in sectors
  uint32_t n = 0;  // number of allocation blocks
  uint32_t e = 0;  // size of each B-tree file in sectors
};

// Sector 2 holds the master directory block, the bitmap starts at sector 3.
constexpr uint32_t HFS_BITMAP_START_SECTOR = 3;
// In wrapper mode allocation block 0 starts here, whatever the bitmap's size.
constexpr uint32_t WRAPPER_FIRST_BLOCK_SECTOR = 24;

// The default clump size of a new volume: four allocation blocks, or one where four would pass
// 1 MB (Apple's checker takes a larger clump size for damage).
inline uint32_t DefaultClumpBytes(uint32_t blockBytes) {
  constexpr uint32_t MAX_CLUMP_BYTES = 1 << 20;
  return blockBytes <= MAX_CLUMP_BYTES / 4 ? 4 * blockBytes : blockBytes;
}

// The layout for an area of `sectors` (at least 100) 512-byte sectors. Wrapper mode (an HFS
// wrapper around an HFS+ volume) uses allocation blocks of a multiple of 4 KB.
HfsLayout ComputeHfsLayout(uint32_t sectors, bool wrapper);

// Sector of allocation block 0 (the MDB's firstBlockSector).
inline uint32_t FirstBlockSector(const HfsLayout& layout, bool wrapper) {
  return wrapper ? WRAPPER_FIRST_BLOCK_SECTOR : layout.m + HFS_BITMAP_START_SECTOR;
}
// Allocation blocks of one B-tree file.
inline uint32_t TreeFileBlocks(const HfsLayout& layout) { return layout.e / layout.a; }
// Sectors cleared before the structures are written: boot blocks, MDB, bitmap and both trees.
inline uint32_t SystemAreaSectors(const HfsLayout& layout, bool wrapper) {
  return FirstBlockSector(layout, wrapper) + 2 * layout.e;
}
