/*
 * Writes the initial HFS+ allocation bitmap. Whole sectors of ones cover the leading used blocks,
 * one partly set sector follows, and the reserved bits at the end are set one at a time by
 * read-modify-write.
 */
#include "hfs_plus_bitmap.h"

#include <cstring>

#include "area_io.h"

namespace {

constexpr uint32_t BLOCKS_PER_BITMAP_SECTOR = 4096;

// Each bitmap sector holds 4096 blocks, most significant bit first. For example, block 5000 lands
// at bit 904 of the second sector.
void SetBitOnMedium(BlockDevice& area, uint64_t bitmapStart, uint32_t block) {
  uint8_t sector[512];
  const uint64_t at = bitmapStart + uint64_t{block / BLOCKS_PER_BITMAP_SECTOR} * 512;
  const uint32_t bit = block % BLOCKS_PER_BITMAP_SECTOR;
  ReadArea(area, at, sector, sizeof sector);
  sector[bit / 8] = static_cast<uint8_t>(sector[bit / 8] | (0x80u >> (bit % 8)));
  WriteArea(area, at, sector, sizeof sector);
}

}  // namespace

void WriteHfsPlusBitmap(BlockDevice& area, uint64_t bitmapStart, const HfsPlusLayout& layout) {
  uint8_t sector[512];
  std::memset(sector, 0xFF, sizeof sector);
  const uint32_t fullSectors = layout.U / BLOCKS_PER_BITMAP_SECTOR;
  for (uint32_t i = 0; i < fullSectors; ++i) WriteArea(area, bitmapStart + uint64_t{i} * 512, sector, sizeof sector);
  if (const uint32_t rest = layout.U % BLOCKS_PER_BITMAP_SECTOR) {
    std::memset(sector, 0, sizeof sector);
    std::memset(sector, 0xFF, rest / 8);
    // For U = 4100 the rest is 4, so there are no whole bytes, and 0xFF00 >> 4 truncates to 0xF0,
    // marking blocks 4096 to 4099. The rest of that sector is written as zeros.
    if (rest % 8) sector[rest / 8] = static_cast<uint8_t>(0xFF00u >> (rest % 8));
    WriteArea(area, bitmapStart + uint64_t{fullSectors} * 512, sector, sizeof sector);
  }
  SetBitOnMedium(area, bitmapStart, layout.N - 1);
  if (layout.f == 1) SetBitOnMedium(area, bitmapStart, layout.N - 2);
}

