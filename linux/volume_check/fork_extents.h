// A fork's complete extent list: its first extent record (in a catalog record or a volume
// header) followed by the records of the extents overflow tree, checked against the fork's
// physical and logical sizes.
#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "btree_check.h"
#include "extent_record.h"
#include "finding_sink.h"

constexpr uint8_t FORK_DATA = 0x00;
constexpr uint8_t FORK_RESOURCE = 0xFF;

struct ForkEntry {
  uint32_t fileId = 0;
  uint8_t forkType = FORK_DATA;
  std::string owner;  // who the fork belongs to, for messages ("file "Read Me" (ID 16) data fork")
  uint64_t logicalSize = 0;
  uint64_t physicalBlocks = 0;           // allocation blocks the fork's size says it has
  const uint8_t* firstRecord = nullptr;  // its first extent record (on-disk bytes)
  bool mayOverflow = true;               // whether overflow records may continue it
};

struct OverflowRecord {
  ParsedExtentRecord extents;
  uint32_t node = 0;  // extents tree node holding it
  bool used = false;
};

// The leaf records of the extents overflow tree, by (file ID, fork type, start block).
class OverflowIndex {
 public:
  OverflowIndex() = default;
  OverflowIndex(const TreeContents& tree, KeyKind keyKind, FindingSink& sink);
  OverflowRecord* Find(uint32_t fileId, uint8_t forkType, uint32_t startBlock);
  // All records of one fork in start-block order (marked used).
  std::vector<const OverflowRecord*> TakeAll(uint32_t fileId, uint8_t forkType);
  // Reports every record that no fork took.
  void ReportUnused(FindingSink& sink) const;
  size_t size() const { return records_.size(); }

 private:
  std::map<std::tuple<uint32_t, uint8_t, uint32_t>, OverflowRecord> records_;
};

// The fork's extents in fork order. Reports a malformed record, extents that do not add up to
// the physical size, and a logical size beyond the physical size.
std::vector<Extent> AssembleFork(const ForkEntry& fork, bool hfsPlus, uint32_t blockSize, OverflowIndex& overflow,
                                 FindingSink& sink);
