// The expected state of a volume for the write-path model test: folders and files with their
// names, both forks' bytes and allocation, Finder information, flags and dates, kept by rules
// written from the documented behaviour of the engine's operations, not from its code.
#pragma once
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "engine_request.h"
#include "write_model_names.h"

namespace write_model {

constexpr uint32_t kRootParentId = 1;
constexpr uint32_t kRootFolderId = 2;
constexpr uint64_t kUnitsPerSecond = 10000000ull;

// A date the volume must show: exactly `value`, or (not exact) any time from `value` on, for
// dates the engine takes from the clock.
struct DateExpect {
  uint64_t value = 0;
  bool exact = true;
  static DateExpect Exactly(uint64_t v) { return {v, true}; }
  static DateExpect NotBefore(uint64_t v) { return {v, false}; }
  bool Accepts(uint64_t actual, uint64_t now) const {
    if (exact) return actual == value;
    // Catalog dates hold whole seconds; the clock may be read a little before the write.
    return actual + kUnitsPerSecond >= value && actual <= now + 2 * kUnitsPerSecond;
  }
  std::string Describe() const {
    return (exact ? "" : ">= ") + std::to_string(value / kUnitsPerSecond);
  }
};

struct ModelFork {
  std::vector<uint8_t> data;  // its size is the logical size
  uint64_t physical = 0;
};

constexpr int kDataFork = 0;
constexpr int kResourceFork = 1;

struct ModelNode {
  uint32_t id = 0;
  uint32_t parent = 0;
  std::u16string name;
  bool isFile = false;
  std::array<uint8_t, 16> finderInfo{};  // Finder flags in bytes 8-9
  std::array<uint8_t, 16> extFinderInfo{};
  bool locked = false;                    // file flags bit 0
  bool flag6 = false;                     // file flags bit 6
  std::optional<DateExpect> created;      // nothing: not compared
  std::optional<DateExpect> modified;
  ModelFork forks[2];
  // An open fork's modification date that its next flush or close writes.
  std::optional<DateExpect> pendingDate[2];
  uint32_t openCount[2] = {0, 0};

  uint16_t FinderFlags() const { return static_cast<uint16_t>(finderInfo[8] << 8 | finderInfo[9]); }
  uint32_t Attributes() const {
    return FinderFlags() | (locked ? CATALOG_ATTR_LOCKED : 0) | (flag6 ? CATALOG_ATTR_FLAG6 : 0);
  }
  bool AnyForkOpen() const { return openCount[0] || openCount[1]; }
};

// Sets the fields a set mask selects, as the catalog-information operation documents them:
// each field comes from the same bytes of the given Finder information.
inline void ApplySetMaskToModel(ModelNode& node, uint16_t mask, const CatalogInfo& info) {
  auto copy = [](auto& to, const uint8_t* from, int at, int length) { std::memcpy(to.data() + at, from + at, length); };
  if (mask & SET_CREATE_DATE) node.created = DateExpect::Exactly(info.createDate);
  if (mask & SET_MODIFY_DATE) node.modified = DateExpect::Exactly(info.modifyDate);
  if (mask & SET_FLAGS) {
    uint16_t change = static_cast<uint16_t>(info.attributeMask & 0xFFFF);
    uint16_t flags = static_cast<uint16_t>((node.FinderFlags() & ~change) | (info.attributes & change));
    node.finderInfo[8] = static_cast<uint8_t>(flags >> 8);
    node.finderInfo[9] = static_cast<uint8_t>(flags);
    if (node.isFile && (info.attributeMask & CATALOG_ATTR_LOCKED)) node.locked = info.attributes & CATALOG_ATTR_LOCKED;
    if (node.isFile && (info.attributeMask & CATALOG_ATTR_FLAG6)) node.flag6 = info.attributes & CATALOG_ATTR_FLAG6;
  }
  const uint8_t* fi = info.finderInfo;
  const uint8_t* xi = info.extFinderInfo;
  if (node.isFile) {
    if (mask & 0x008) copy(node.finderInfo, fi, 0, 4);      // type
    if (mask & 0x010) copy(node.finderInfo, fi, 4, 4);      // creator
    if (mask & 0x020) copy(node.finderInfo, fi, 10, 4);     // location
    if (mask & 0x040) copy(node.extFinderInfo, xi, 0, 2);   // icon ID
    if (mask & 0x080) copy(node.extFinderInfo, xi, 9, 1);   // extended flags
    if (mask & 0x100) copy(node.extFinderInfo, xi, 10, 2);  // comment
    if (mask & 0x200) copy(node.extFinderInfo, xi, 12, 4);  // put-away folder
  } else {
    if (mask & 0x008) copy(node.finderInfo, fi, 0, 8);      // window rectangle
    if (mask & 0x010) copy(node.finderInfo, fi, 10, 4);     // location
    if (mask & 0x020) copy(node.finderInfo, fi, 14, 2);     // view
    if (mask & 0x040) copy(node.extFinderInfo, xi, 0, 4);   // scroll position
    if (mask & 0x080) copy(node.extFinderInfo, xi, 4, 4);   // open chain
    if (mask & 0x100) copy(node.extFinderInfo, xi, 9, 1);   // extended flags
    if (mask & 0x200) copy(node.extFinderInfo, xi, 10, 2);  // comment
    if (mask & 0x400) copy(node.extFinderInfo, xi, 12, 4);  // put-away folder
  }
}

class ModelTree {
 public:
  ModelTree() = default;
  ModelTree(bool hfsPlus, uint32_t blockSize) : hfsPlus_(hfsPlus), blockSize_(blockSize) {}

  bool hfsPlus() const { return hfsPlus_; }
  uint32_t blockSize() const { return blockSize_; }
  const std::map<uint32_t, ModelNode>& nodes() const { return nodes_; }

  ModelNode& Add(ModelNode node) { return nodes_[node.id] = std::move(node); }
  void Remove(uint32_t id) { nodes_.erase(id); }
  ModelNode* Find(uint32_t id) {
    auto it = nodes_.find(id);
    return it == nodes_.end() ? nullptr : &it->second;
  }
  const ModelNode* Find(uint32_t id) const {
    auto it = nodes_.find(id);
    return it == nodes_.end() ? nullptr : &it->second;
  }
  ModelNode& At(uint32_t id) { return nodes_.at(id); }

  std::vector<uint32_t> Children(uint32_t folder) const {
    std::vector<uint32_t> ids;
    for (const auto& [id, node] : nodes_)
      if (node.parent == folder && id != kRootFolderId) ids.push_back(id);
    return ids;
  }
  // The entry of `folder` that `name` designates (same folded name), if any.
  const ModelNode* ChildNamed(uint32_t folder, const std::u16string& name) const {
    const std::u16string folded = FoldName(name);
    for (const auto& [id, node] : nodes_)
      if (node.parent == folder && id != kRootFolderId && FoldName(node.name) == folded) return &node;
    return nullptr;
  }
  // True when `id` is `folder` or lies below it.
  bool IsWithin(uint32_t id, uint32_t folder) const {
    for (uint32_t at = id; at != kRootParentId;) {
      if (at == folder) return true;
      const ModelNode* node = Find(at);
      if (!node) return false;
      at = node->parent;
    }
    return false;
  }
  std::vector<uint32_t> Ids(bool files) const {
    std::vector<uint32_t> ids;
    for (const auto& [id, node] : nodes_)
      if (node.isFile == files) ids.push_back(id);
    return ids;
  }
  uint32_t FileCount() const { return static_cast<uint32_t>(Ids(true).size()); }
  // Folders other than the root.
  uint32_t FolderCount() const { return static_cast<uint32_t>(Ids(false).size()) - 1; }
  // For messages: the path from the root, long names shortened.
  std::string PathOf(uint32_t id) const {
    std::string path;
    for (const ModelNode* node = Find(id); node && node->id != kRootFolderId; node = Find(node->parent))
      path = "/" + ToUtf8(node->name.size() > 24 ? node->name.substr(0, 20) + u"..." : node->name) + path;
    return path.empty() ? "/" : path;
  }

  uint64_t RoundToBlocks(uint64_t bytes) const { return (bytes + blockSize_ - 1) / blockSize_ * blockSize_; }

 private:
  bool hfsPlus_ = false;
  uint32_t blockSize_ = 512;
  std::map<uint32_t, ModelNode> nodes_;
};

// The sizes a set-size request must leave (before any lack of space), by kind:
// 1 sets the end of file and allocates exactly the blocks it needs; 2 sets the allocation and
// cuts the end of file to it; 3 moves the end of file up within the allocation (never down)
// and releases the blocks beyond it; 4 releases the blocks beyond the end of file.
struct SizeOutcome {
  bool changes = false;
  uint64_t logical = 0;
  uint64_t physical = 0;
};

inline SizeOutcome ExpectedSetSize(const ModelTree& model, const ModelFork& fork, uint32_t kind, uint64_t size) {
  const uint64_t logical = fork.data.size();
  SizeOutcome out{true, logical, fork.physical};
  switch (kind) {
    case SetEndOfFile:
      out.logical = size;
      out.physical = model.RoundToBlocks(size);
      break;
    case SetAllocation:
      out.physical = model.RoundToBlocks(size);
      out.logical = std::min(logical, out.physical);
      break;
    case ExtendWithinAllocation: {
      uint64_t target = std::min(size, fork.physical);
      if (target <= logical) return SizeOutcome{false, logical, fork.physical};
      out.logical = target;
      out.physical = model.RoundToBlocks(target);
      break;
    }
    case ReleaseBeyondEndOfFile: {
      uint64_t needed = model.RoundToBlocks(logical);
      if (needed >= fork.physical) return SizeOutcome{false, logical, fork.physical};
      out.physical = needed;
      break;
    }
    default:
      return SizeOutcome{false, logical, fork.physical};
  }
  return out;
}

}  // namespace write_model
