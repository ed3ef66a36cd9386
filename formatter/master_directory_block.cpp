/*
 * Builds the master directory block of a new HFS volume in host order and turns it into its
 * 512-byte disk sector. Field values come from the layout and the bad-block facts. The two tree
 * files take the first blocks, extents and then catalog, each TreeFileBlocks long. Every block not
 * in a tree and not bad is counted free.
 */
#include "master_directory_block.h"

#include <cstring>

#include "big_endian.h"

namespace {

constexpr uint16_t ATTR_UNMOUNTED = 0x0100;
constexpr uint16_t ATTR_SPARED_BLOCKS = 0x0200;
constexpr uint32_t FIRST_FREE_CATALOG_ID = 17;
// The name the volume carries until the root folder is created under its label.
constexpr char PLACEHOLDER_NAME = 'U';

// An HFS extent record is three 16-bit start/count pairs in 12 bytes; only the first pair is set.
// start and count are cut to 16 bits.
void PutFirstExtent(uint8_t* record, uint32_t start, uint32_t count) {
  std::memset(record, 0, 12);
  Put16(record, static_cast<uint16_t>(start));
  Put16(record + 2, static_cast<uint16_t>(count));
}

}  // namespace

MasterDirectoryBlock NewMasterDirectoryBlock(const HfsLayout& layout, const NewVolumeFacts& facts) {
  MasterDirectoryBlock m{};
  const uint32_t treeBlocks = TreeFileBlocks(layout);
  const uint32_t blockBytes = layout.a * 512;
  m.signature = SIGNATURE_HFS;
  m.createDate = m.modifyDate = facts.now;
  // The spared-blocks attribute is set only when bad blocks were found.
  m.attributes = facts.badSectors ? ATTR_UNMOUNTED | ATTR_SPARED_BLOCKS : ATTR_UNMOUNTED;
  m.bitmapStartSector = HFS_BITMAP_START_SECTOR;
  m.totalBlocks = static_cast<uint16_t>(layout.n);
  m.blockSize = blockBytes;
  m.defaultClumpSize = DefaultClumpBytes(blockBytes);
  m.firstBlockSector = static_cast<uint16_t>(FirstBlockSector(layout, facts.wrapper));
  m.nextCatalogId = FIRST_FREE_CATALOG_ID;
  // For example, n = 50000, TreeFileBlocks = 390 and 3 bad blocks give 50000 - 780 - 3 = 49217
  // free blocks.
  m.freeBlocks = static_cast<uint16_t>(layout.n - 2 * treeBlocks - facts.badBlockCount);
  m.volumeName[0] = 1;
  m.volumeName[1] = PLACEHOLDER_NAME;
  m.writeCount = 0;  // the conversion to disk order counts this write: 1 on the medium
  m.extentsClumpSize = m.catalogClumpSize = layout.e * 512;
  m.extentsFileSize = m.catalogFileSize = layout.e * 512;
  PutFirstExtent(m.extentsFileExtents, 0, treeBlocks);
  PutFirstExtent(m.catalogFileExtents, treeBlocks, treeBlocks);
  return m;
}

void MasterDirectoryBlockSector(const MasterDirectoryBlock& mdb, uint8_t* sector) {
  std::memset(sector, 0, 512);
  MasterDirectoryBlock copy = mdb;
  MdbToDisk(copy, sector);
}
