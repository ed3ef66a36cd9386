// Reading and rewriting a fork's extent records: descriptors in the catalog record or the
// volume header copy, and records of the extents tree keyed by (file ID, fork type, start block).
#include "fork_extent_records.h"

#include <cstring>

#include "big_endian.h"
#include "btree.h"
#include "catalog.h"
#include "hfs_volume.h"
#include "raise_status.h"

namespace {

// Where a fork's first extent record sits in a file record (from the record data start).
constexpr uint32_t PLUS_DATA_EXTENTS = 104;
constexpr uint32_t PLUS_RSRC_EXTENTS = 184;
constexpr uint32_t HFS_DATA_EXTENTS = 74;
constexpr uint32_t HFS_RSRC_EXTENTS = 86;

// Extents records: key length field value and whole record size (key included).
constexpr uint32_t PLUS_EXTENTS_KEY_LENGTH = 10;
constexpr uint32_t PLUS_EXTENTS_RECORD = 76;
constexpr uint32_t HFS_EXTENTS_KEY_LENGTH = 7;
constexpr uint32_t HFS_EXTENTS_RECORD = 20;

uint32_t DescriptorSize(const HfsVolume* volume) { return volume->isHfsPlus ? 8 : 4; }

// Encodes an extent (byte terms) as an on-disk descriptor; a zero length gives zeros.
void EncodeDescriptor(const HfsVolume* volume, const ExtentEntry& extent, uint8_t* out) {
  uint32_t startBlock = 0;
  uint32_t blockCount = 0;
  if (extent.length != 0) {
    const uint64_t zero = volume->BlockZeroOffset();
    RequireDisk(extent.partitionOffset >= zero && (extent.partitionOffset - zero) % volume->blockSize == 0 &&
                extent.length % volume->blockSize == 0);
    const uint64_t start = (extent.partitionOffset - zero) / volume->blockSize;
    const uint64_t count = extent.length / volume->blockSize;
    RequireDisk(start + count <= volume->TotalBlocks());
    startBlock = static_cast<uint32_t>(start);
    blockCount = static_cast<uint32_t>(count);
  }
  if (volume->isHfsPlus) {
    Put32(out, startBlock);
    Put32(out + 4, blockCount);
  } else {
    RequireDisk(startBlock <= 0xFFFF && blockCount <= 0xFFFF);
    Put16(out, static_cast<uint16_t>(startBlock));
    Put16(out + 2, static_cast<uint16_t>(blockCount));
  }
}

// The on-disk first record of a B-tree file in the volume header copy.
uint8_t* HeaderExtentRecord(HfsVolume* volume, uint32_t fileId) {
  const bool catalog = fileId == CATALOG_FILE_ID;
  if (volume->isHfsPlus) return catalog ? volume->vh.catalogFile.extents : volume->vh.extentsFile.extents;
  return catalog ? volume->mdb.catalogFileExtents : volume->mdb.extentsFileExtents;
}

// The fork's catalog record must be the file record of this file ID, large enough to hold
// the extents about to be written into it.
void CheckCatalogRecord(ForkExtents& fork) {
  if (fork.catalogChecked) return;
  HfsVolume* volume = fork.volume;
  const SizeChange* change = fork.change;
  const uint32_t size = volume->isHfsPlus ? PLUS_FILE_RECORD_SIZE : HFS_FILE_RECORD_SIZE;
  uint8_t record[PLUS_FILE_RECORD_SIZE] = {};
  const uint32_t got = LookupRecord(volume, change->parentId, change->name, record, size, change->lockHeld, false);
  const uint16_t type = CatalogRecordType(record);
  RequireDisk(got == size && type == (volume->isHfsPlus ? RECORD_PLUS_FILE : RECORD_HFS_FILE) &&
              RecordNodeId(record, type) == change->fileId);
  fork.catalogChecked = true;
}

void WriteCatalogBytes(ForkExtents& fork, uint32_t offset, const uint8_t* bytes, uint32_t length) {
  CheckCatalogRecord(fork);
  const SizeChange* change = fork.change;
  BTreeRequest request;
  request.tree = &fork.volume->catalog.tree;
  request.operation = BTreeWriteRecord;
  request.dataOffset = offset;
  request.dataBuffer = const_cast<uint8_t*>(bytes);
  request.dataLength = length;
  request.lockHeld = change->lockHeld;
  request.catalogKey.matchMode = 1;
  request.catalogKey.parentId = change->parentId;
  request.catalogKey.name = change->name;
  BTreeOperation(&request);
  if (!NT_SUCCESS(request.status)) RaiseStatus(request.status);
}

uint32_t RecordStartBlock(const HfsVolume* volume, const ExtentMap& record) {
  return static_cast<uint32_t>(record.forkOffset / volume->blockSize);
}

// Runs one operation on the extents tree for the record keyed at `startBlock`, inside the
// allocation's change.
void RunExtentsOperation(ForkExtents& fork, uint32_t operation, uint32_t startBlock, uint32_t dataOffset,
                         uint8_t* buffer, uint32_t length) {
  BTreeRequest request;
  request.tree = &fork.volume->extents.tree;
  request.operation = operation;
  request.dataOffset = dataOffset;
  request.dataBuffer = buffer;
  request.dataLength = length;
  request.lockHeld = true;
  request.extentsKey = {1, fork.change->forkType, fork.change->fileId, startBlock};
  BTreeOperation(&request);
  if (!NT_SUCCESS(request.status)) RaiseStatus(request.status);
}

void InsertOverflowRecord(ForkExtents& fork, uint32_t startBlock, const ExtentEntry& extent) {
  HfsVolume* volume = fork.volume;
  const SizeChange* change = fork.change;
  uint8_t record[PLUS_EXTENTS_RECORD] = {};
  uint32_t size;
  if (volume->isHfsPlus) {
    Put16(record, PLUS_EXTENTS_KEY_LENGTH);
    record[2] = change->forkType;
    record[3] = 0;
    Put32(record + 4, change->fileId);
    Put32(record + 8, startBlock);
    EncodeDescriptor(volume, extent, record + 12);
    size = PLUS_EXTENTS_RECORD;
  } else {
    RequireDisk(startBlock <= 0xFFFF);
    record[0] = HFS_EXTENTS_KEY_LENGTH;
    record[1] = change->forkType;
    Put32(record + 2, change->fileId);
    Put16(record + 6, static_cast<uint16_t>(startBlock));
    EncodeDescriptor(volume, extent, record + 8);
    size = HFS_EXTENTS_RECORD;
  }
  RunExtentsOperation(fork, BTreeInsertRecord, startBlock, 0, record, size);
  fork.overflow = ExtentMap{};
  fork.overflow.forkOffset = uint64_t{startBlock} * volume->blockSize;
  fork.overflow.entries[0] = extent;
  fork.overflow.count = 1;
  fork.inOverflow = true;
}

}  // namespace

ForkExtents::ForkExtents(SizeChange* c) : change(c), volume(c ? c->volume : nullptr) {
  if (!change || !volume || volume->blockSize == 0) RaiseStatus(STATUS_INVALID_PARAMETER);
  treeFile = change->fileId == EXTENTS_FILE_ID || change->fileId == CATALOG_FILE_ID;
  if (treeFile) {
    headerRecord = ExtentRecordToMap(volume, HeaderExtentRecord(volume, change->fileId), 0);
    first = &headerRecord;
  } else {
    if (!change->firstRecordMap) RaiseStatus(STATUS_INVALID_PARAMETER);
    first = change->firstRecordMap;
  }
  RequireDisk(first->forkOffset == 0 && first->count <= volume->extentsPerRecord);
  RequireDisk(change->physicalSize % volume->blockSize == 0);
  // A fork without blocks has no extents.
  if (change->physicalSize == 0) RequireDisk(first->count == 0);
}

uint64_t RecordEnd(const ExtentMap& record) {
  uint64_t end = record.forkOffset;
  for (uint32_t i = 0; i < record.count; ++i) end += record.entries[i].length;
  return end;
}

bool LastExtentInFirstRecord(ForkExtents& fork) {
  const uint64_t physical = fork.change->physicalSize;
  const uint64_t firstEnd = RecordEnd(*fork.first);
  if (physical > firstEnd) return false;
  RequireDisk(physical == firstEnd && fork.first->count > 0);
  fork.inOverflow = false;
  return true;
}

void LoadLastOverflowRecord(ForkExtents& fork) {
  const SizeChange* change = fork.change;
  // The extents file keeps all of its extents in the volume header.
  RequireDisk(change->fileId != EXTENTS_FILE_ID);
  ExtentMap record;
  if (!LookupOverflowExtents(fork.volume, change->fileId, change->forkType, change->physicalSize - 1, true, &record))
    RaiseStatus(STATUS_DISK_CORRUPT_ERROR);
  RequireDisk(record.count > 0 && RecordEnd(record) == change->physicalSize);
  fork.overflow = record;
  fork.inOverflow = true;
}

bool LocateLastExtent(ForkExtents& fork) {
  fork.inOverflow = false;
  if (fork.change->physicalSize == 0) return false;
  if (!LastExtentInFirstRecord(fork)) LoadLastOverflowRecord(fork);
  return true;
}

ExtentEntry LastEntry(const ForkExtents& fork) {
  const ExtentMap& record = fork.inOverflow ? fork.overflow : *fork.first;
  if (record.count == 0) RaiseStatus(STATUS_DISK_CORRUPT_ERROR);
  return record.entries[record.count - 1];
}

void WriteFirstDescriptor(ForkExtents& fork, uint32_t index, const ExtentEntry& extent) {
  HfsVolume* volume = fork.volume;
  if (index >= volume->extentsPerRecord) RaiseStatus(STATUS_DRIVER_INTERNAL_ERROR);
  const uint32_t size = DescriptorSize(volume);
  uint8_t bytes[8];
  EncodeDescriptor(volume, extent, bytes);
  if (fork.treeFile) {
    std::memcpy(HeaderExtentRecord(volume, fork.change->fileId) + index * size, bytes, size);
  } else {
    const bool resource = fork.change->forkType == FORK_RESOURCE;
    const uint32_t base = volume->isHfsPlus ? (resource ? PLUS_RSRC_EXTENTS : PLUS_DATA_EXTENTS)
                                            : (resource ? HFS_RSRC_EXTENTS : HFS_DATA_EXTENTS);
    WriteCatalogBytes(fork, base + index * size, bytes, size);
  }
  fork.first->entries[index] = extent;
}

void WriteOverflowDescriptor(ForkExtents& fork, uint32_t index, const ExtentEntry& extent) {
  HfsVolume* volume = fork.volume;
  if (!fork.inOverflow || index >= volume->extentsPerRecord) RaiseStatus(STATUS_DRIVER_INTERNAL_ERROR);
  const uint32_t size = DescriptorSize(volume);
  uint8_t bytes[8];
  EncodeDescriptor(volume, extent, bytes);
  RunExtentsOperation(fork, BTreeWriteRecord, RecordStartBlock(volume, fork.overflow), index * size, bytes, size);
  fork.overflow.entries[index] = extent;
}

void AddOverflowExtent(ForkExtents& fork, const ExtentEntry& extent) {
  HfsVolume* volume = fork.volume;
  if (fork.inOverflow && fork.overflow.count < volume->extentsPerRecord) {
    WriteOverflowDescriptor(fork, fork.overflow.count, extent);
    ++fork.overflow.count;
    return;
  }
  RequireDisk(fork.change->fileId != EXTENTS_FILE_ID);
  // The new record starts where the current one (or the first record) ends.
  const uint64_t startBlock = RecordEnd(fork.inOverflow ? fork.overflow : *fork.first) / volume->blockSize;
  RequireDisk(startBlock <= UINT32_MAX);
  InsertOverflowRecord(fork, static_cast<uint32_t>(startBlock), extent);
}

void RemoveLastOverflowDescriptor(ForkExtents& fork) {
  if (!fork.inOverflow || fork.overflow.count == 0) RaiseStatus(STATUS_DRIVER_INTERNAL_ERROR);
  if (fork.overflow.count == 1) {
    RunExtentsOperation(fork, BTreeDeleteRecord, RecordStartBlock(fork.volume, fork.overflow), 0, nullptr, 0);
    fork.overflow = ExtentMap{};
    fork.inOverflow = false;
    return;
  }
  WriteOverflowDescriptor(fork, fork.overflow.count - 1, ExtentEntry{0, 0});
  --fork.overflow.count;
}
