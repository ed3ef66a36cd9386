// The layout of a new HFS+ volume inside the extent its HFS wrapper gave it.
#pragma once
#include <cstdint>

// Sectors are 512 bytes; blocks are allocation blocks of f sectors.
struct HfsPlusLayout {
  uint32_t f = 0;  // allocation block size in sectors: 1, 2, 4 or 8
  uint32_t S = 0;  // size of the extent in sectors
  uint32_t T = 0;  // size of each B-tree file in sectors
  uint32_t N = 0;  // number of allocation blocks
  uint32_t P = 0;  // bitmap size in sectors
  uint32_t R = 0;  // sectors before the bitmap (the volume header is sector 2)
  uint32_t F = 0;  // allocation blocks reserved at the end (alternate header, last sector)
  uint32_t U = 0;  // allocation blocks in use by the system area

  uint32_t FreeBlocks() const { return N - F - U; }
  uint32_t BlockBytes() const { return f * 512; }
  // Sector offsets inside the extent.
  uint32_t BitmapSector() const { return R; }
  uint32_t ExtentsSector() const { return R + P; }
  uint32_t CatalogSector() const { return R + P + T; }
  uint32_t SystemAreaSectors() const { return R + P + 2 * T; }
};

// The layout for an extent of `length` bytes (a multiple of 512; at most 2^31 sectors).
HfsPlusLayout ComputeHfsPlusLayout(uint64_t length);
