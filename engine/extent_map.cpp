#include "extent_map.h"

#include "big_endian.h"
#include "hfs_volume.h"
#include "raise_status.h"

namespace {

struct Descriptor {
  uint32_t startBlock;
  uint32_t blockCount;
};

Descriptor ReadDescriptor(const HfsVolume* volume, const uint8_t* record, uint32_t i) {
  if (volume->isHfsPlus) return {Get32(record + 8 * i), Get32(record + 8 * i + 4)};
  return {Get16(record + 4 * i), Get16(record + 4 * i + 2)};
}

}  // namespace

ExtentMap ExtentRecordToMap(const HfsVolume* volume, const uint8_t* record, uint32_t startBlock) {
  ExtentMap map;
  map.forkOffset = uint64_t{startBlock} * volume->blockSize;
  for (uint32_t i = 0; i < volume->extentsPerRecord; ++i) {
    Descriptor d = ReadDescriptor(volume, record, i);
    if (d.blockCount == 0) break;
    RequireDisk(uint64_t{d.startBlock} + d.blockCount <= volume->TotalBlocks());
    map.entries[map.count].partitionOffset = uint64_t{d.startBlock} * volume->blockSize + volume->BlockZeroOffset();
    map.entries[map.count].length = uint64_t{d.blockCount} * volume->blockSize;
    ++map.count;
  }
  return map;
}

uint32_t ExtentRecordBlockCount(const HfsVolume* volume, const uint8_t* record) {
  uint64_t total = 0;
  for (uint32_t i = 0; i < volume->extentsPerRecord; ++i) {
    Descriptor d = ReadDescriptor(volume, record, i);
    if (d.blockCount == 0) break;
    total += d.blockCount;
  }
  RequireDisk(total <= UINT32_MAX);
  return static_cast<uint32_t>(total);
}

bool MapThroughExtentMap(const ExtentMap& map, uint64_t forkOffset, uint64_t* partitionOffset, uint64_t* length) {
  if (forkOffset < map.forkOffset) return false;
  uint64_t remaining = forkOffset - map.forkOffset;
  for (uint32_t i = 0; i < map.count; ++i) {
    if (remaining < map.entries[i].length) {
      *partitionOffset = map.entries[i].partitionOffset + remaining;
      *length = map.entries[i].length - remaining;
      return true;
    }
    remaining -= map.entries[i].length;
  }
  return false;
}

bool MapThroughCompleteMap(const CompleteMap& map, uint64_t forkOffset, uint64_t* partitionOffset, uint64_t* length) {
  uint64_t remaining = forkOffset;
  for (const ExtentEntry& entry : map) {
    if (remaining < entry.length) {
      *partitionOffset = entry.partitionOffset + remaining;
      *length = entry.length - remaining;
      return true;
    }
    remaining -= entry.length;
  }
  return false;
}
