// The extents tree: key order, overflow-record lookups and complete fork maps.
#include <cstring>

#include "big_endian.h"
#include "extent_map.h"
#include "extents_tree.h"
#include "hfs_volume.h"
#include "raise_status.h"

namespace {

int Compare3(uint32_t search, uint32_t record) {
  if (search < record) return COMPARE_BEFORE;
  if (search > record) return COMPARE_AFTER;
  return COMPARE_EQUAL;
}

struct LookupContext {
  uint32_t searchedBlock;
};

// Accepts the record whose extents reach past the searched block.
bool CoveringVisitor(BTreeRequest* request, const uint8_t* record, uint32_t recordSize, int) {
  const auto* tree = static_cast<TreeFile*>(request->tree->owner);
  const HfsVolume* volume = tree->volume;
  uint32_t dataOffset = RecordDataOffset(record, recordSize, TreeHasBigKeys(request->tree));
  uint32_t recordBytes = volume->isHfsPlus ? 64 : 12;
  RequireDisk(dataOffset + recordBytes <= recordSize);
  uint32_t start = volume->isHfsPlus ? Get32(record + 8) : Get16(record + 6);
  uint64_t end = uint64_t{start} + ExtentRecordBlockCount(volume, record + dataOffset);
  return static_cast<LookupContext*>(request->visitorContext)->searchedBlock < end;
}

// Reads the record's start block and extent record: key offset 8 (HFS+) or 6 (HFS).
bool ReadExtentsRecord(HfsVolume* volume, uint32_t fileId, uint8_t forkType, uint32_t block, uint8_t mode,
                       bool lockHeld, ExtentMap* result) {
  uint8_t buffer[68] = {};
  const uint32_t keyOffset = volume->isHfsPlus ? 8 : 6;
  const uint32_t length = volume->isHfsPlus ? 68 : 14;
  LookupContext context{block};
  BTreeRequest request;
  request.tree = &volume->extents.tree;
  request.operation = BTreeReadRecord;
  request.dataOffset = BTREE_OFFSET_FROM_KEY | keyOffset;
  request.dataBuffer = buffer;
  request.dataLength = length;
  request.visitor = mode == 2 ? CoveringVisitor : nullptr;
  request.visitorContext = &context;
  request.lockHeld = lockHeld;
  request.extentsKey = {mode, forkType, fileId, block};
  BTreeOperation(&request);
  if (request.status == STATUS_NOT_FOUND) return false;
  if (!NT_SUCCESS(request.status)) RaiseStatus(request.status);
  const uint32_t dataOffset = request.recordDataOffset;
  // The HFS+ key is 12 bytes and the HFS key 8, so the record data follows the start block directly.
  RequireDisk(request.transferred == length && dataOffset == keyOffset + (volume->isHfsPlus ? 4 : 2) &&
              dataOffset + (volume->isHfsPlus ? 64 : 12) <= request.recordSize);
  uint32_t startBlock = volume->isHfsPlus ? Get32(buffer) : Get16(buffer);
  *result = ExtentRecordToMap(volume, buffer + (volume->isHfsPlus ? 4 : 2), startBlock);
  return true;
}

}  // namespace

int CompareExtentsKeys(BTreeRequest* request, const uint8_t* record, uint32_t recordSize) {
  const auto* tree = static_cast<TreeFile*>(request->tree->owner);
  const ExtentsSearchKey& key = request->extentsKey;
  uint32_t keySize = KeySize(record, recordSize, TreeHasBigKeys(request->tree));
  uint32_t fileId, startBlock;
  uint8_t forkType;
  if (tree->volume->isHfsPlus) {
    RequireDisk(keySize >= 12);
    forkType = record[2];
    fileId = Get32(record + 4);
    startBlock = Get32(record + 8);
  } else {
    RequireDisk(keySize >= 8);
    forkType = record[1];
    fileId = Get32(record + 2);
    startBlock = Get16(record + 6);
  }
  int code = Compare3(key.fileId, fileId);
  if (code == COMPARE_EQUAL) code = Compare3(key.forkType, forkType);
  if (code != COMPARE_EQUAL) return code;
  code = Compare3(key.startBlock, startBlock);
  if (code == COMPARE_EQUAL) return COMPARE_EQUAL | COMPARE_CANDIDATE;
  if (code == COMPARE_AFTER && key.matchMode == 2) return COMPARE_AFTER | COMPARE_CANDIDATE;
  return code;
}

bool LookupOverflowExtents(HfsVolume* volume, uint32_t fileId, uint8_t forkType, uint64_t forkOffset, bool lockHeld,
                           ExtentMap* result) {
  uint64_t block = forkOffset / volume->blockSize;
  if (block > UINT32_MAX) return false;
  return ReadExtentsRecord(volume, fileId, forkType, static_cast<uint32_t>(block), 2, lockHeld, result);
}

void BuildCompleteMap(HfsVolume* volume, uint32_t fileId, uint8_t forkType, const ExtentMap& firstRecord,
                      uint64_t physicalSize, CompleteMap* map) {
  CompleteMap built;
  const uint64_t wanted = physicalSize / volume->blockSize;
  RequireDisk(physicalSize % volume->blockSize == 0);
  uint64_t collected = 0;
  ExtentMap record = firstRecord;
  for (;;) {
    for (uint32_t i = 0; i < record.count; ++i) {
      built.push_back(record.entries[i]);
      collected += record.entries[i].length / volume->blockSize;
    }
    if (collected >= wanted) break;
    RequireDisk(fileId != EXTENTS_FILE_ID && collected <= UINT32_MAX);
    if (!ReadExtentsRecord(volume, fileId, forkType, static_cast<uint32_t>(collected), 1, false, &record))
      RaiseStatus(STATUS_DISK_CORRUPT_ERROR);
    RequireDisk(record.count > 0);
  }
  RequireDisk(collected == wanted);
  map->swap(built);
}
