#include "attribute_forks.h"

#include <map>
#include <string>
#include <tuple>

#include "big_endian.h"
#include "btree_keys.h"
#include "finding_codes.h"
#include "name_text.h"

using namespace finding;

namespace {

constexpr uint32_t kInlineData = 0x10;
constexpr uint32_t kForkData = 0x20;
constexpr uint32_t kExtents = 0x30;
constexpr uint32_t kForkDataRecordSize = 8 + 80;
constexpr uint32_t kExtentsRecordSize = 8 + HFS_PLUS_EXTENT_RECORD_SIZE;

using AttributeId = std::tuple<uint32_t, std::vector<uint8_t>>;  // file ID, name bytes

struct Continuation {
  ParsedExtentRecord extents;
  uint32_t node;
  bool used = false;
};

}  // namespace

std::vector<std::pair<ForkEntry, std::vector<Extent>>> AttributeForks(const TreeContents& tree, uint32_t blockSize,
                                                                      FindingSink& sink) {
  const KeyRules keys(KeyKind::HfsPlusAttributes);
  std::vector<std::pair<ForkEntry, AttributeId>> forks;
  std::map<std::tuple<AttributeId, uint32_t>, Continuation> continuations;
  for (const LeafRecord& r : tree.records) {
    Key key;
    if (!keys.Parse(tree.KeyOf(r), r.keySize, false, key).empty()) continue;
    const uint8_t* data = tree.DataOf(r);
    const uint32_t type = r.dataSize >= 4 ? Get32(data) : 0;
    AttributeId id{key.id, std::vector<uint8_t>(key.name, key.name + 2 * key.nameLength)};
    const std::string what = "attributes B-tree node " + std::to_string(r.node) + ": record " + keys.Describe(key);
    if (type == kForkData && r.dataSize >= kForkDataRecordSize) {
      ForkEntry fork;
      fork.fileId = key.id;
      fork.owner = "attribute " + HfsPlusNameText(key.name, key.nameLength) + " of file ID " + std::to_string(key.id);
      fork.logicalSize = Get64(data + 8);
      fork.physicalBlocks = Get32(data + 8 + 12);
      fork.firstRecord = data + 8 + 16;
      forks.emplace_back(std::move(fork), std::move(id));
    } else if (type == kExtents && r.dataSize >= kExtentsRecordSize) {
      continuations[{std::move(id), key.startBlock}] = Continuation{ParseExtentRecord(data + 8, true), r.node};
    } else if (type != kInlineData) {
      sink.Add(kCatalogRecordType, what + " has type " + std::to_string(type) + " or is too short for it", r.node,
               key.id);
    }
  }
  std::vector<std::pair<ForkEntry, std::vector<Extent>>> out;
  for (auto& [fork, id] : forks) {
    ParsedExtentRecord first = ParseExtentRecord(fork.firstRecord, true);
    std::vector<Extent> extents = first.extents;
    uint64_t blocks = first.blocks;
    while (blocks < fork.physicalBlocks && blocks <= UINT32_MAX) {
      auto it = continuations.find({id, static_cast<uint32_t>(blocks)});
      if (it == continuations.end() || it->second.used || it->second.extents.blocks == 0) break;
      it->second.used = true;
      extents.insert(extents.end(), it->second.extents.extents.begin(), it->second.extents.extents.end());
      blocks += it->second.extents.blocks;
    }
    if (first.junkAfterEnd)
      sink.Add(kForkExtentRecord, fork.owner + ": extent record has descriptors after its first empty one", {},
               fork.fileId);
    if (blocks != fork.physicalBlocks)
      sink.Add(blocks < fork.physicalBlocks ? kForkExtentsShort : kForkExtentsLong,
               fork.owner + ": extents hold " + std::to_string(blocks) + " blocks where its size says " +
                   std::to_string(fork.physicalBlocks),
               {}, fork.fileId);
    if (fork.logicalSize > fork.physicalBlocks * blockSize)
      sink.Add(kForkLogicalSize,
               fork.owner + ": logical size " + std::to_string(fork.logicalSize) + " exceeds its physical size", {},
               fork.fileId);
    fork.firstRecord = nullptr;  // points into the tree's nodes, which the caller may not keep
    out.emplace_back(fork, std::move(extents));
  }
  for (const auto& [key, continuation] : continuations)
    if (!continuation.used)
      sink.Add(kExtentsOrphanRecord,
               "attributes B-tree node " + std::to_string(continuation.node) +
                   ": an attribute extents record of file ID " + std::to_string(std::get<0>(std::get<0>(key))) +
                   " continues no fork",
               continuation.node, std::get<0>(std::get<0>(key)));
  return out;
}
