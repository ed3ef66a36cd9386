#include "fork_extents.h"

#include "finding_codes.h"

using namespace finding;

OverflowIndex::OverflowIndex(const TreeContents& tree, KeyKind keyKind, FindingSink& sink) {
  const KeyRules keys(keyKind);
  const bool hfsPlus = keyKind == KeyKind::HfsPlusExtents;
  const uint32_t recordSize = hfsPlus ? HFS_PLUS_EXTENT_RECORD_SIZE : HFS_EXTENT_RECORD_SIZE;
  for (const LeafRecord& r : tree.records) {
    Key key;
    if (!keys.Parse(tree.KeyOf(r), r.keySize, false, key).empty()) continue;  // reported by the tree check
    if (r.dataSize != recordSize) {
      sink.Add(kBtreeKey,
               "extents B-tree node " + std::to_string(r.node) + ": record " + keys.Describe(key) + " holds " +
                   std::to_string(r.dataSize) + " bytes instead of an extent record of " + std::to_string(recordSize),
               r.node, key.id);
      if (r.dataSize < recordSize) continue;
    }
    OverflowRecord record;
    record.extents = ParseExtentRecord(tree.DataOf(r), hfsPlus);
    record.node = r.node;
    if (record.extents.junkAfterEnd)
      sink.Add(kForkExtentRecord,
               "extents B-tree node " + std::to_string(r.node) + ": record " + keys.Describe(key) +
                   " has descriptors after its first empty one",
               r.node, key.id);
    records_.emplace(std::make_tuple(key.id, key.forkType, key.startBlock), std::move(record));
  }
}

OverflowRecord* OverflowIndex::Find(uint32_t fileId, uint8_t forkType, uint32_t startBlock) {
  auto it = records_.find(std::make_tuple(fileId, forkType, startBlock));
  return it == records_.end() ? nullptr : &it->second;
}

std::vector<const OverflowRecord*> OverflowIndex::TakeAll(uint32_t fileId, uint8_t forkType) {
  std::vector<const OverflowRecord*> out;
  for (auto it = records_.lower_bound(std::make_tuple(fileId, forkType, 0u));
       it != records_.end() && std::get<0>(it->first) == fileId && std::get<1>(it->first) == forkType; ++it) {
    it->second.used = true;
    out.push_back(&it->second);
  }
  return out;
}

void OverflowIndex::ReportUnused(FindingSink& sink) const {
  for (const auto& [key, record] : records_) {
    if (record.used) continue;
    const auto& [fileId, forkType, startBlock] = key;
    sink.Add(kExtentsOrphanRecord,
             "extents B-tree node " + std::to_string(record.node) + ": record for file " + std::to_string(fileId) +
                 (forkType == FORK_DATA ? " data" : " resource") + " fork from block " + std::to_string(startBlock) +
                 " continues no fork",
             record.node, fileId);
  }
}

std::vector<Extent> AssembleFork(const ForkEntry& fork, bool hfsPlus, uint32_t blockSize, OverflowIndex& overflow,
                                 FindingSink& sink) {
  ParsedExtentRecord first = ParseExtentRecord(fork.firstRecord, hfsPlus);
  if (first.junkAfterEnd)
    sink.Add(kForkExtentRecord, fork.owner + ": extent record has descriptors after its first empty one", {},
             fork.fileId);
  std::vector<Extent> extents = first.extents;
  uint64_t blocks = first.blocks;
  while (blocks < fork.physicalBlocks && fork.mayOverflow) {
    OverflowRecord* next = overflow.Find(fork.fileId, fork.forkType, static_cast<uint32_t>(blocks));
    if (blocks > UINT32_MAX || next == nullptr || next->used || next->extents.blocks == 0) break;
    next->used = true;
    extents.insert(extents.end(), next->extents.extents.begin(), next->extents.extents.end());
    blocks += next->extents.blocks;
  }
  if (blocks < fork.physicalBlocks)
    sink.Add(kForkExtentsShort,
             fork.owner + ": extents hold " + std::to_string(blocks) + " blocks of the " +
                 std::to_string(fork.physicalBlocks) + " its size says",
             {}, fork.fileId);
  else if (blocks > fork.physicalBlocks)
    sink.Add(kForkExtentsLong,
             fork.owner + ": extents hold " + std::to_string(blocks) + " blocks, more than the " +
                 std::to_string(fork.physicalBlocks) + " its size says",
             {}, fork.fileId);
  if (fork.logicalSize > fork.physicalBlocks * blockSize)
    sink.Add(kForkLogicalSize,
             fork.owner + ": logical size " + std::to_string(fork.logicalSize) + " exceeds its physical size of " +
                 std::to_string(fork.physicalBlocks * blockSize) + " bytes",
             {}, fork.fileId);
  return extents;
}
