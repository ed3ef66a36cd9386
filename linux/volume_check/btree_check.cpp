#include "btree_check.h"

#include <algorithm>
#include <optional>

#include "big_endian.h"
#include "btree_node_layout.h"
#include "finding_codes.h"

namespace {

using namespace finding;

constexpr uint32_t kMaxCheckedNodes = 1u << 26;  // keeps per-node tables bounded for absurd headers

enum class Role : uint8_t { None, Header, Map, Tree };

struct PendingNode {
  uint32_t node = 0;
  uint32_t parent = 0;  // 0 for the root
  std::optional<OwnedKey> indexKey;
};

struct LevelNode {
  uint32_t node;
  NodeDescriptor descriptor;
};

const char* KindWithArticle(int8_t kind) {
  switch (kind) {
    case NODE_KIND_LEAF:
      return "a leaf";
    case NODE_KIND_INDEX:
      return "an index";
    case NODE_KIND_HEADER:
      return "a header";
    case NODE_KIND_MAP:
      return "a map";
  }
  return "an unknown";
}

std::string NodeRange(uint32_t first, uint32_t last) {
  return first == last ? "node " + std::to_string(first)
                       : "nodes " + std::to_string(first) + "-" + std::to_string(last);
}

class TreeChecker {
 public:
  TreeChecker(const ByteSource& file, const TreeTraits& traits, FindingSink& sink)
      : file_(file), traits_(traits), sink_(sink), keys_(traits.keyKind) {}

  TreeContents Run() {
    if (!ReadHeader()) return std::move(contents_);
    contents_.usable = true;
    CollectMap();
    Walk();
    CompareMapWithUse();
    for (Role r : role_)
      if (r != Role::None) ++contents_.nodesInUse;
    return std::move(contents_);
  }

 private:
  void Add(const char* code, const std::string& message, std::optional<uint32_t> node = {}) {
    std::string where = traits_.name + " B-tree";
    if (node) where += " node " + std::to_string(*node);
    sink_.Add(code, where + ": " + message, node);
  }

  bool ReadNode(uint32_t n, std::vector<uint8_t>& buffer) {
    buffer.resize(nodeSize_);
    if (file_.Read(uint64_t{n} * nodeSize_, buffer.data(), nodeSize_)) return true;
    Add(kBtreeNodeUnreadable, "cannot be read", n);
    return false;
  }

  bool ReadHeader() {
    uint8_t first[512];
    if (file_.Size() < sizeof first || !file_.Read(0, first, sizeof first)) {
      Add(kBtreeHeader, "the file (" + std::to_string(file_.Size()) + " bytes readable) has no readable header node");
      return false;
    }
    nodeSize_ = Get16(first + NODE_DESCRIPTOR_SIZE + 18);
    if (!IsValidNodeSize(nodeSize_)) {
      Add(kBtreeNodeSize, "node size " + std::to_string(nodeSize_) + " is not a power of two from 512 to 32768");
      return false;
    }
    if (traits_.requiredNodeSize != 0 && nodeSize_ != traits_.requiredNodeSize)
      Add(kBtreeNodeSize, "node size " + std::to_string(nodeSize_) + " where this format has " +
                              std::to_string(traits_.requiredNodeSize));
    std::vector<uint8_t> node;
    if (file_.Size() < nodeSize_ || !ReadNode(0, node)) {
      Add(kBtreeHeader, "the header node cannot be read");
      return false;
    }
    header_ = HeaderRecordFromDisk(node.data() + NODE_DESCRIPTOR_SIZE);
    contents_.header = header_;
    std::string problem = ParseNodeLayout(node.data(), nodeSize_, headerLayout_);
    const NodeDescriptor& d = headerLayout_.descriptor;
    if (d.kind != NODE_KIND_HEADER)
      Add(kBtreeNodeKind, std::string("node 0 is ") + KindWithArticle(d.kind) + " node, not the header node", 0);
    if (d.height != 0) Add(kBtreeNodeHeight, "header node has height " + std::to_string(d.height), 0);
    if (d.bLink != 0) Add(kBtreeSiblingLink, "header node has bLink " + std::to_string(d.bLink), 0);
    if (!problem.empty()) {
      Add(kBtreeRecordOffsets, problem, 0);
    } else if (headerLayout_.RecordCount() < 3) {
      Add(kBtreeHeader,
          "header node holds " + std::to_string(headerLayout_.RecordCount()) +
              " records instead of header, user data and map",
          0);
    } else if (headerLayout_.RecordSize(0) < HEADER_RECORD_SIZE) {
      Add(kBtreeHeader, "header record of " + std::to_string(headerLayout_.RecordSize(0)) + " bytes", 0);
    }
    headerNode_ = std::move(node);

    if (header_.nodeSize != nodeSize_) Add(kBtreeNodeSize, "header record disagrees with itself on the node size");
    if (traits_.expectedMaxKeyLength != 0 && header_.maxKeyLength != traits_.expectedMaxKeyLength)
      Add(kBtreeMaxKeyLength, "maxKeyLength " + std::to_string(header_.maxKeyLength) + " instead of " +
                                  std::to_string(traits_.expectedMaxKeyLength));
    const bool bigKeys = header_.attributes & BTREE_ATTR_BIG_KEYS;
    variableIndexKeys_ = header_.attributes & BTREE_ATTR_VARIABLE_INDEX;
    if (traits_.hfsPlus && !bigKeys)
      Add(kBtreeAttributes,
          "attributes " + std::to_string(header_.attributes) + " lack the long-key bit an HFS+ tree has");
    if (!traits_.hfsPlus && (header_.attributes & (BTREE_ATTR_BIG_KEYS | BTREE_ATTR_VARIABLE_INDEX)))
      Add(kBtreeAttributes, "attributes " + std::to_string(header_.attributes) + " where an HFS tree has 0");

    const uint64_t fileNodes = file_.Size() / nodeSize_;
    if (file_.Size() % nodeSize_ != 0)
      Add(kBtreeTotalNodes, "file of " + std::to_string(file_.Size()) + " bytes is not a whole number of nodes");
    if (header_.totalNodes != fileNodes)
      Add(kBtreeTotalNodes, "totalNodes " + std::to_string(header_.totalNodes) + " but the file holds " +
                                std::to_string(fileNodes) + " nodes");
    if (header_.freeNodes > header_.totalNodes)
      Add(kBtreeFreeNodes, "freeNodes " + std::to_string(header_.freeNodes) + " exceeds totalNodes " +
                               std::to_string(header_.totalNodes));
    limit_ = static_cast<uint32_t>(std::min<uint64_t>(header_.totalNodes, fileNodes));
    if (limit_ > kMaxCheckedNodes) {
      Add(kBtreeTotalNodes, "only the first " + std::to_string(kMaxCheckedNodes) + " nodes are checked");
      limit_ = kMaxCheckedNodes;
    }
    if (limit_ == 0) limit_ = 1;  // node 0 was read
    role_.assign(limit_, Role::None);
    role_[0] = Role::Header;
    return true;
  }

  void AppendMapBits(const uint8_t* bytes, uint32_t count) { mapBytes_.insert(mapBytes_.end(), bytes, bytes + count); }

  bool MapBit(uint64_t k) const { return mapBytes_[k / 8] & (0x80 >> (k % 8)); }
  uint64_t MapBitCount() const { return uint64_t{mapBytes_.size()} * 8; }

  void CollectMap() {
    if (headerLayout_.offsets.empty() || headerLayout_.RecordCount() < 3) {
      mapKnown_ = false;
      Add(kCheckSkipped, "the node map cannot be located; map bits are not checked");
      return;
    }
    AppendMapBits(headerNode_.data() + headerLayout_.RecordOffset(2), headerLayout_.RecordSize(2));
    uint32_t previous = 0;
    uint32_t next = headerLayout_.descriptor.fLink;
    std::vector<uint8_t> node;
    while (next != 0) {
      if (next >= limit_) {
        Add(kBtreeMapNode,
            "node " + std::to_string(previous) + " links to map node " + std::to_string(next) + ", beyond the tree's " +
                std::to_string(limit_) + " nodes",
            previous);
        break;
      }
      if (role_[next] != Role::None) {
        Add(kBtreeMapNode, "the map node chain loops back to node " + std::to_string(next), previous);
        break;
      }
      if (!ReadNode(next, node)) break;
      NodeLayout layout;
      std::string problem = ParseNodeLayout(node.data(), nodeSize_, layout);
      if (layout.descriptor.kind != NODE_KIND_MAP) {
        Add(kBtreeMapNode, std::string(KindWithArticle(layout.descriptor.kind)) + " node stands in the map node chain",
            next);
        break;
      }
      role_[next] = Role::Map;
      if (layout.descriptor.height != 0)
        Add(kBtreeNodeHeight, "map node has height " + std::to_string(layout.descriptor.height), next);
      if (!problem.empty()) {
        Add(kBtreeRecordOffsets, problem, next);
        break;
      }
      if (layout.RecordCount() < 1) {
        Add(kBtreeMapNode, "map node holds no map record", next);
        break;
      }
      AppendMapBits(node.data() + layout.RecordOffset(0), layout.RecordSize(0));
      previous = next;
      next = layout.descriptor.fLink;
    }
    if (MapBitCount() < header_.totalNodes)
      Add(kBtreeMapSize, "the map has " + std::to_string(MapBitCount()) + " bits for " +
                             std::to_string(header_.totalNodes) + " nodes");
  }

  // Reads a key from a record; reports and returns false when it is unusable.
  bool ExtractKey(const uint8_t* record, uint32_t size, uint32_t node, uint32_t index, bool indexNode,
                  uint32_t& keySize, Key& key) {
    const uint32_t field = keys_.LengthFieldSize();
    const std::string where = "record " + std::to_string(index) + ": ";
    if (size < field) {
      Add(kBtreeKey, where + "too short for a key", node);
      return false;
    }
    const uint32_t keyLength = field == 2 ? Get16(record) : record[0];
    keySize = field + keyLength;
    if (keySize > size) {
      Add(kBtreeKey,
          where + "key length " + std::to_string(keyLength) + " runs past the record of " + std::to_string(size) +
              " bytes",
          node);
      return false;
    }
    const bool padded = indexNode && !variableIndexKeys_;
    if (padded && keyLength != header_.maxKeyLength)
      Add(kBtreeIndexRecord,
          where + "index key length " + std::to_string(keyLength) + " instead of maxKeyLength " +
              std::to_string(header_.maxKeyLength),
          node);
    if (!padded && keyLength > header_.maxKeyLength)
      Add(kBtreeKey,
          where + "key length " + std::to_string(keyLength) + " exceeds maxKeyLength " +
              std::to_string(header_.maxKeyLength),
          node);
    std::string problem = keys_.Parse(record, keySize, padded, key);
    if (!problem.empty()) {
      Add(kBtreeKey, where + problem, node);
      return false;
    }
    return true;
  }

  uint32_t StartHeight() {
    // The root's own kind and height say how deep the tree is; the header should agree.
    std::vector<uint8_t> node(nodeSize_);
    if (!file_.Read(uint64_t{header_.rootNode} * nodeSize_, node.data(), nodeSize_)) return header_.treeDepth;
    const NodeDescriptor d = NodeDescriptorFromDisk(node.data());
    uint32_t height = header_.treeDepth;
    if (d.kind == NODE_KIND_LEAF)
      height = 1;
    else if (d.kind == NODE_KIND_INDEX && d.height >= 2)
      height = d.height;
    if (height != header_.treeDepth)
      Add(kBtreeDepth, "treeDepth " + std::to_string(header_.treeDepth) + " but the root node " +
                           std::to_string(header_.rootNode) + " is " + KindWithArticle(d.kind) + " node of height " +
                           std::to_string(d.height));
    return height;
  }

  void Walk() {
    if (header_.rootNode == 0) {
      if (header_.treeDepth != 0)
        Add(kBtreeRoot, "treeDepth " + std::to_string(header_.treeDepth) + " but no root node");
      if (header_.firstLeafNode != 0)
        Add(kBtreeFirstLeaf, "firstLeafNode " + std::to_string(header_.firstLeafNode) + " in an empty tree");
      if (header_.lastLeafNode != 0)
        Add(kBtreeLastLeaf, "lastLeafNode " + std::to_string(header_.lastLeafNode) + " in an empty tree");
      if (header_.leafRecords != 0)
        Add(kBtreeLeafRecords, "leafRecords " + std::to_string(header_.leafRecords) + " in an empty tree");
      return;
    }
    if (header_.rootNode >= limit_) {
      Add(kBtreeRoot, "rootNode " + std::to_string(header_.rootNode) + " lies beyond the tree's " +
                          std::to_string(limit_) + " nodes");
      return;
    }
    uint32_t height = StartHeight();
    std::vector<PendingNode> level{PendingNode{header_.rootNode, 0, std::nullopt}};
    std::optional<OwnedKey> lastKey;  // last key seen at this level
    bool leafLevelSeen = false;
    while (!level.empty()) {
      std::vector<PendingNode> next;
      std::vector<LevelNode> inLevel;
      lastKey.reset();
      uint32_t lastKeyNode = 0;
      const bool leafLevel = height <= 1;
      for (PendingNode& pending : level) {
        const uint32_t n = pending.node;
        if (n == 0 || n >= limit_) {
          Add(kBtreeIndexChild,
              "index record points to node " + std::to_string(n) + ", outside the tree's " + std::to_string(limit_) +
                  " nodes",
              pending.parent);
          continue;
        }
        if (role_[n] != Role::None) {
          Add(kBtreeIndexChild,
              "index record points to node " + std::to_string(n) + ", which is already in use " +
                  "elsewhere in the tree",
              pending.parent);
          continue;
        }
        role_[n] = Role::Tree;
        std::vector<uint8_t> buffer;
        if (!ReadNode(n, buffer)) continue;
        NodeLayout layout;
        std::string problem = ParseNodeLayout(buffer.data(), nodeSize_, layout);
        const NodeDescriptor& d = layout.descriptor;
        inLevel.push_back(LevelNode{n, d});
        const int8_t expectedKind = leafLevel ? NODE_KIND_LEAF : NODE_KIND_INDEX;
        if (d.kind != expectedKind) {
          Add(kBtreeNodeKind,
              std::string(KindWithArticle(d.kind)) + " node stands where " + (leafLevel ? "a leaf" : "an index node") +
                  " of height " + std::to_string(height) + " belongs",
              n);
          continue;
        }
        if (d.height != height)
          Add(kBtreeNodeHeight, "height " + std::to_string(d.height) + " where " + std::to_string(height) + " belongs",
              n);
        if (!problem.empty()) {
          Add(kBtreeRecordOffsets, problem, n);
          continue;
        }
        if (layout.RecordCount() == 0) Add(kBtreeEmptyNode, "holds no records", n);
        const uint32_t slot = static_cast<uint32_t>(contents_.leafNodes.size());
        for (uint32_t i = 0; i < layout.RecordCount(); ++i) {
          const uint8_t* record = buffer.data() + layout.RecordOffset(i);
          const uint32_t size = layout.RecordSize(i);
          uint32_t keySize = 0;
          Key key;
          if (!ExtractKey(record, size, n, i, !leafLevel, keySize, key)) continue;
          if (lastKey) {
            Key previous;
            keys_.Parse(lastKey->bytes.data(), static_cast<uint32_t>(lastKey->bytes.size()), lastKey->padded, previous);
            if (keys_.Compare(previous, key) >= 0) {
              if (lastKeyNode == n)
                Add(kBtreeKeyOrder,
                    "record " + std::to_string(i) + " key " + keys_.Describe(key) + " is not above the key before it " +
                        keys_.Describe(previous),
                    n);
              else
                Add(kBtreeKeyOrder,
                    "first key " + keys_.Describe(key) + " is not above the last key " + keys_.Describe(previous) +
                        " of node " + std::to_string(lastKeyNode) + " before it",
                    n);
            }
          }
          const bool padded = !leafLevel && !variableIndexKeys_;
          lastKey = OwnedKey{std::vector<uint8_t>(record, record + keySize), padded};
          lastKeyNode = n;
          if (i == 0 && pending.indexKey) {
            Key expected;
            keys_.Parse(pending.indexKey->bytes.data(), static_cast<uint32_t>(pending.indexKey->bytes.size()),
                        pending.indexKey->padded, expected);
            if (!keys_.Same(expected, key))
              Add(kBtreeIndexKey,
                  "index node " + std::to_string(pending.parent) + " has key " + keys_.Describe(expected) +
                      " for this node, whose first key is " + keys_.Describe(key),
                  n);
          }
          const uint32_t dataOffset = (keySize + 1) & ~1u;
          if (dataOffset > size) {
            Add(kBtreeKey, "record " + std::to_string(i) + ": no room after its key", n);
            continue;
          }
          if (leafLevel) {
            contents_.records.push_back(LeafRecord{n, i, slot, layout.RecordOffset(i), keySize,
                                                   layout.RecordOffset(i) + dataOffset, size - dataOffset});
            continue;
          }
          if (size < dataOffset + 4) {
            Add(kBtreeIndexRecord, "record " + std::to_string(i) + " has no child node number", n);
            continue;
          }
          if (size != dataOffset + 4)
            Add(kBtreeIndexRecord,
                "record " + std::to_string(i) + " is " + std::to_string(size) + " bytes where key and child take " +
                    std::to_string(dataOffset + 4),
                n);
          next.push_back(PendingNode{Get32(record + dataOffset), n, *lastKey});
        }
        if (leafLevel) contents_.leafNodes.push_back(std::move(buffer));
      }
      CheckLinks(inLevel, height);
      if (leafLevel) {
        leafLevelSeen = true;
        CheckLeafEnds(inLevel);
      }
      level = std::move(next);
      --height;
    }
    if (!leafLevelSeen) CheckLeafEnds({});
    if (header_.leafRecords != contents_.records.size())
      Add(kBtreeLeafRecords, "leafRecords " + std::to_string(header_.leafRecords) + " but the leaves hold " +
                                 std::to_string(contents_.records.size()) + " records");
  }

  void CheckLinks(const std::vector<LevelNode>& nodes, uint32_t height) {
    if (nodes.empty()) return;
    const std::string level = " at height " + std::to_string(height);
    if (nodes.front().descriptor.bLink != 0)
      Add(kBtreeSiblingLink, "first node" + level + " has bLink " + std::to_string(nodes.front().descriptor.bLink),
          nodes.front().node);
    for (size_t i = 0; i + 1 < nodes.size(); ++i) {
      const LevelNode& left = nodes[i];
      const LevelNode& right = nodes[i + 1];
      if (left.descriptor.fLink != right.node)
        Add(kBtreeSiblingLink,
            "fLink is " + std::to_string(left.descriptor.fLink) + " but the next node" + level + " is " +
                std::to_string(right.node),
            left.node);
      if (right.descriptor.bLink != left.node)
        Add(kBtreeSiblingLink,
            "bLink is " + std::to_string(right.descriptor.bLink) + " but the previous node" + level + " is " +
                std::to_string(left.node),
            right.node);
    }
    if (nodes.back().descriptor.fLink != 0)
      Add(kBtreeSiblingLink, "last node" + level + " has fLink " + std::to_string(nodes.back().descriptor.fLink),
          nodes.back().node);
  }

  void CheckLeafEnds(const std::vector<LevelNode>& leaves) {
    const uint32_t first = leaves.empty() ? 0 : leaves.front().node;
    const uint32_t last = leaves.empty() ? 0 : leaves.back().node;
    if (header_.firstLeafNode != first)
      Add(kBtreeFirstLeaf, "firstLeafNode " + std::to_string(header_.firstLeafNode) + " but the first leaf is node " +
                               std::to_string(first));
    if (header_.lastLeafNode != last)
      Add(kBtreeLastLeaf, "lastLeafNode " + std::to_string(header_.lastLeafNode) + " but the last leaf is node " +
                              std::to_string(last));
  }

  void CompareMapWithUse() {
    if (!mapKnown_) return;
    const uint64_t covered = std::min<uint64_t>(header_.totalNodes, MapBitCount());
    uint64_t clear = 0;
    // Runs of nodes whose bit disagrees with their use: kind 1 = in use but clear, 2 = set but unused.
    int runKind = 0;
    uint32_t runStart = 0;
    auto flush = [&](uint32_t end) {
      const std::string where = traits_.name + " B-tree " + NodeRange(runStart, end - 1) + ": ";
      if (runKind == 1)
        sink_.Add(kBtreeMapBitClear, where + "in use but clear in the node map", runStart);
      else if (runKind == 2)
        sink_.Add(kBtreeMapBitSet, where + "marked in use in the node map but not part of the tree", runStart);
      runKind = 0;
    };
    std::vector<uint8_t> node(nodeSize_);
    const std::vector<uint8_t> zeros(nodeSize_, 0);
    for (uint64_t k = 0; k < covered; ++k) {
      const uint32_t n = static_cast<uint32_t>(k);
      const bool inUse = n < limit_ && role_[n] != Role::None;
      const bool bit = MapBit(k);
      const int kind = inUse && !bit ? 1 : (!inUse && bit ? 2 : 0);
      if (kind != runKind) {
        flush(n);
        runKind = kind;
        runStart = n;
      }
      if (bit) continue;
      ++clear;
      if (traits_.freeNodesMustBeZero && !inUse && n < limit_ && file_.Read(k * nodeSize_, node.data(), nodeSize_) &&
          node != zeros)
        Add(kBtreeFreeNodeNotZero, "free node holds data", n);
    }
    flush(static_cast<uint32_t>(covered));
    uint64_t beyond = 0;
    for (uint64_t k = covered; k < MapBitCount(); ++k)
      if (MapBit(k)) ++beyond;
    if (beyond != 0)
      Add(kBtreeMapBitSet,
          std::to_string(beyond) + " map bits are set beyond totalNodes " + std::to_string(header_.totalNodes));
    if (clear != header_.freeNodes)
      Add(kBtreeFreeNodes, "freeNodes " + std::to_string(header_.freeNodes) + " but the map has " +
                               std::to_string(clear) + " clear bits among " + std::to_string(covered) + " nodes");
  }

  const ByteSource& file_;
  const TreeTraits& traits_;
  FindingSink& sink_;
  KeyRules keys_;
  TreeContents contents_;
  HeaderRecord header_{};
  uint32_t nodeSize_ = 0;
  uint32_t limit_ = 0;  // nodes that exist both by totalNodes and in the file
  bool variableIndexKeys_ = false;
  std::vector<uint8_t> headerNode_;
  NodeLayout headerLayout_;
  std::vector<uint8_t> mapBytes_;
  bool mapKnown_ = true;
  std::vector<Role> role_;
};

}  // namespace

TreeContents CheckBTree(const ByteSource& file, const TreeTraits& traits, FindingSink& sink) {
  return TreeChecker(file, traits, sink).Run();
}
