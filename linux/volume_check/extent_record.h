// Extent descriptors and extent records of both formats (HFS: 3 × u16 pairs, HFS+: 8 × u32 pairs).
#pragma once
#include <cstdint>
#include <vector>

struct Extent {
  uint32_t start = 0;
  uint32_t count = 0;
};

constexpr uint32_t HFS_EXTENT_RECORD_SIZE = 12;
constexpr uint32_t HFS_PLUS_EXTENT_RECORD_SIZE = 64;

struct ParsedExtentRecord {
  std::vector<Extent> extents;  // up to the first empty descriptor
  uint64_t blocks = 0;          // their total
  bool full = false;            // no empty descriptor
  bool junkAfterEnd = false;    // a descriptor after the first empty one is not zero
};

ParsedExtentRecord ParseExtentRecord(const uint8_t* record, bool hfsPlus);
