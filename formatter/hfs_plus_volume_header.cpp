/*
 * Fills in the volume header of a new HFS+ volume from its layout and turns it into the on-disk
 * sector. The bitmap, extents and catalog files each get a single extent at the sector offsets the
 * layout gives, converted to allocation blocks of f sectors.
 */
#include "hfs_plus_volume_header.h"

#include <cstring>

#include "big_endian.h"
#include "hfs_layout.h"

namespace {

constexpr uint16_t HFS_PLUS_VERSION = 4;
constexpr uint32_t ATTR_UNMOUNTED = 0x00000100;
constexpr uint32_t FIRST_FREE_CATALOG_ID = 17;
constexpr uint64_t ENCODING_MAC_ROMAN = 1;

// A system file of `sectors` 512-byte sectors starting at sector `start` of the extent.
ForkData SystemFile(const HfsPlusLayout& layout, uint32_t start, uint32_t sectors) {
  ForkData fork{};
  fork.logicalSize = uint64_t{sectors} * 512;
  fork.clumpSize = sectors * 512;
  // Division truncates: with f = 4, a start of sector 8 and 16 sectors become block 2 and a count
  // of 4 blocks.
  fork.totalBlocks = sectors / layout.f;
  // The first extent descriptor holds the start block and then the block count, each a 32-bit
  // big-endian value. The other descriptors stay zero from the value-initialisation of fork.
  Put32(fork.extents, start / layout.f);
  Put32(fork.extents + 4, sectors / layout.f);
  return fork;
}

}  // namespace

VolumeHeader NewHfsPlusVolumeHeader(const HfsPlusLayout& layout, uint32_t now) {
  VolumeHeader h{};
  h.signature = SIGNATURE_HFS_PLUS;
  h.version = HFS_PLUS_VERSION;
  h.attributes = ATTR_UNMOUNTED;
  std::memcpy(h.lastMountVersion, "8.10", 4);
  h.createDate = h.modifyDate = h.checkedDate = now;
  h.blockSize = layout.BlockBytes();
  h.totalBlocks = layout.N;
  h.freeBlocks = layout.FreeBlocks();
  h.rsrcClumpSize = h.dataClumpSize = DefaultClumpBytes(layout.BlockBytes());
  h.nextCatalogId = FIRST_FREE_CATALOG_ID;
  h.writeCount = 1;
  h.encodingsBitmap = ENCODING_MAC_ROMAN;
  h.allocationFile = SystemFile(layout, layout.BitmapSector(), layout.P);
  h.extentsFile = SystemFile(layout, layout.ExtentsSector(), layout.T);
  h.catalogFile = SystemFile(layout, layout.CatalogSector(), layout.T);
  return h;
}

void HfsPlusVolumeHeaderSector(const VolumeHeader& header, uint8_t* sector) {
  std::memset(sector, 0, 512);
  // Converting a copy leaves the caller's header as it was.
  VolumeHeader copy = header;
  VolumeHeaderToDisk(copy, sector);
}
