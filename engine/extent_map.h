// Extent maps: a fork's extents in byte terms (partition offsets within the volume).
#pragma once
#include <cstdint>

#include "pool.h"

struct HfsVolume;

struct ExtentEntry {
  uint64_t partitionOffset;
  uint64_t length;
};

// One extent record (or part of one) converted to bytes.
struct ExtentMap {
  uint32_t count = 0;
  uint64_t forkOffset = 0;
  ExtentEntry entries[8] = {};
};

// All extents of a fork, in fork order.
using CompleteMap = PoolVector<ExtentEntry>;

// Converts an on-disk extent record (3 HFS or 8 HFS+ descriptors) starting at fork block
// `startBlock`. Every extent must lie inside the volume.
ExtentMap ExtentRecordToMap(const HfsVolume* volume, const uint8_t* record, uint32_t startBlock);
// Total allocation blocks described by an on-disk extent record.
uint32_t ExtentRecordBlockCount(const HfsVolume* volume, const uint8_t* record);

// Maps a fork offset through a map; false when the map does not cover it.
bool MapThroughExtentMap(const ExtentMap& map, uint64_t forkOffset, uint64_t* partitionOffset, uint64_t* length);
bool MapThroughCompleteMap(const CompleteMap& map, uint64_t forkOffset, uint64_t* partitionOffset, uint64_t* length);

// Looks up the extents-tree record covering `forkOffset` of a fork; false when there is none.
bool LookupOverflowExtents(HfsVolume* volume, uint32_t fileId, uint8_t forkType, uint64_t forkOffset,
                           bool lockHeld, ExtentMap* result);

// Builds the whole map of a fork from its first record and its extents-tree records.
// The extents must add up exactly to physicalSize.
void BuildCompleteMap(HfsVolume* volume, uint32_t fileId, uint8_t forkType, const ExtentMap& firstRecord,
                      uint64_t physicalSize, CompleteMap* map);
