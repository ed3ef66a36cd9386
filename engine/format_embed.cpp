// Operation 7 of the formatter's engine build: gives the largest free extent of a fresh HFS
// volume to an embedded HFS+ volume. The extent becomes part of the bad-block file (ID 5), so
// that HFS never allocates it, and the MDB's embed fields point at it.
#include "allocation.h"
#include "big_endian.h"
#include "btree.h"
#include "format_requests.h"
#include "hfs_volume.h"
#include "raise_status.h"
#include "volume_header_io.h"

namespace {

constexpr uint32_t BAD_BLOCK_FILE_ID = 5;
constexpr uint64_t MAX_EMBED_BLOCKS = 0x40000000;
constexpr uint8_t HFS_EXTENTS_KEY_LENGTH = 7;
constexpr uint32_t HFS_EXTENTS_RECORD_SIZE = 20;  // 8-byte key and three descriptors

// Allocation blocks the bad-block file already holds: its records follow each other from
// fork block 0, each starting where the previous one ends.
uint32_t BadBlockFileLength(HfsVolume* volume) {
  uint64_t blocks = 0;
  ExtentMap record;
  while (LookupOverflowExtents(volume, BAD_BLOCK_FILE_ID, FORK_DATA, blocks * volume->blockSize, true, &record)) {
    RequireDisk(record.forkOffset == blocks * volume->blockSize && record.count > 0);
    uint64_t end = record.forkOffset;
    for (uint32_t i = 0; i < record.count; ++i) end += record.entries[i].length;
    blocks = end / volume->blockSize;
    RequireDisk(blocks <= volume->TotalBlocks());
  }
  return static_cast<uint32_t>(blocks);
}

void InsertBadBlockRecord(HfsVolume* volume, uint32_t forkBlock, uint16_t startBlock, uint16_t blockCount) {
  RequireDisk(forkBlock <= 0xFFFF);
  uint8_t record[HFS_EXTENTS_RECORD_SIZE] = {};
  record[0] = HFS_EXTENTS_KEY_LENGTH;
  record[1] = FORK_DATA;
  Put32(record + 2, BAD_BLOCK_FILE_ID);
  Put16(record + 6, static_cast<uint16_t>(forkBlock));
  Put16(record + 8, startBlock);
  Put16(record + 10, blockCount);
  BTreeRequest insert;
  insert.tree = &volume->extents.tree;
  insert.operation = BTreeInsertRecord;
  insert.dataBuffer = record;
  insert.dataLength = sizeof record;
  insert.lockHeld = true;
  insert.extentsKey = {1, FORK_DATA, BAD_BLOCK_FILE_ID, forkBlock};
  BTreeOperation(&insert);
  if (!NT_SUCCESS(insert.status)) RaiseStatus(insert.status);
}

// Finds, records and allocates the extent inside one allocation (extents tree change).
VolumeRange TakeLargestFreeExtent(HfsVolume* volume) {
  volume->freeSearchStart = 0;
  VolumeRange range = FindFreeSpaceBelow(volume, MAX_EMBED_BLOCKS * volume->blockSize, volume->TotalBlocks());
  if (range.length == 0) RaiseStatus(STATUS_DISK_CORRUPT_ERROR);
  const uint64_t start = (range.offset - volume->BlockZeroOffset()) / volume->blockSize;
  const uint64_t count = range.length / volume->blockSize;
  RequireDisk(start + count <= volume->TotalBlocks() && count <= 0xFFFF);
  InsertBadBlockRecord(volume, BadBlockFileLength(volume), static_cast<uint16_t>(start),
                       static_cast<uint16_t>(count));
  MarkRange(volume, range, true);
  return range;
}

}  // namespace

void EmbedVolume(EmbedVolumeRequest* request) {
  auto* volume = static_cast<HfsVolume*>(request->target);
  if (request->embedSignature != SIGNATURE_HFS_PLUS) RaiseStatus(STATUS_INVALID_PARAMETER);
  VolumeGuard guard(volume, true);
  // Only a plain HFS volume can take an embedded volume, and only once.
  if (volume->isHfsPlus || volume->mdb.embedSignature == SIGNATURE_HFS_PLUS) RaiseStatus(STATUS_INVALID_PARAMETER);
  VolumeRange range;
  BeginAllocation(volume, volume->extentsPerRecord);
  try {
    range = TakeLargestFreeExtent(volume);
  } catch (const StatusException& e) {
    EndAllocation(volume, e.status);
    throw;
  }
  EndAllocation(volume, STATUS_SUCCESS);
  const uint64_t startBlock = (range.offset - volume->BlockZeroOffset()) / volume->blockSize;
  volume->mdb.embedSignature = SIGNATURE_HFS_PLUS;
  volume->mdb.embedStartBlock = static_cast<uint16_t>(startBlock);
  volume->mdb.embedBlockCount = static_cast<uint16_t>(range.length / volume->blockSize);
  WriteVolumeHeader(volume);
  request->embedOffset = range.offset;
  request->embedLength = range.length;
  request->embedStartBlock = volume->mdb.embedStartBlock;
  request->embedBlockCount = volume->mdb.embedBlockCount;
}
