// B-tree changes: in-place edits, rebalancing with the siblings, node allocation, root
// splits and collapses, and roll-back of failed changes. Most cases run on small in-memory
// trees with 32-bit keys whose every node and map bit is checked after each change; the
// reservation case runs on real catalog trees and is judged by the volume checker.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "big_endian.h"
#include "btree.h"
#include "apple_checker.h"
#include "engine_test_support.h"
#include "hfs_volume.h"
#include "raise_status.h"
#include "volume_check.h"

namespace {

constexpr uint32_t kNodeSize = 512;
constexpr uint32_t kHeaderMapBytes = 16;         // the header node's map covers 128 nodes
constexpr uint32_t kGrowthNodes = 8;             // nodes the in-memory file grows by

using Bytes = std::vector<uint8_t>;

// Leaf record: key length byte (4), u32 key, pad byte, u32 value, then filler bytes up to
// `length` (even, at least 10). The contents follow from key and length alone.
Bytes LeafRecord(uint32_t key, uint32_t length) {
  Bytes r(length, 0);
  r[0] = 4;
  Put32(r.data() + 1, key);
  Put32(r.data() + 6, key * 7 + length);
  for (uint32_t i = 10; i < length; ++i) r[i] = static_cast<uint8_t>(key + i);
  return r;
}

// Index record: the key padded to maxKeyLength 4, child node number.
Bytes IndexRecord(uint32_t key, uint32_t child) {
  Bytes r(10, 0);
  r[0] = 4;
  Put32(r.data() + 1, key);
  Put32(r.data() + 6, child);
  return r;
}

Bytes MakeNode(int8_t kind, uint8_t height, const std::vector<Bytes>& records) {
  Bytes node(kNodeSize, 0);
  node[8] = static_cast<uint8_t>(kind);
  node[9] = height;
  Put16(node.data() + 10, static_cast<uint16_t>(records.size()));
  uint32_t offset = NODE_DESCRIPTOR_SIZE;
  for (size_t i = 0; i < records.size(); ++i) {
    Put16(node.data() + kNodeSize - 2 * (i + 1), static_cast<uint16_t>(offset));
    std::memcpy(node.data() + offset, records[i].data(), records[i].size());
    offset += static_cast<uint32_t>(records[i].size());
  }
  Put16(node.data() + kNodeSize - 2 * (records.size() + 1), static_cast<uint16_t>(offset));
  if (offset + 2 * (records.size() + 1) > kNodeSize) throw std::logic_error("records do not fit a node");
  return node;
}

// (key, record length) of each record of a leaf.
using LeafContents = std::vector<std::pair<uint32_t, uint32_t>>;

// Leaves of `count` records of `length` bytes each, keys 10, 20, 30, ... across all leaves.
std::vector<LeafContents> EvenLeaves(const std::vector<uint32_t>& counts, uint32_t length = 10) {
  std::vector<LeafContents> leaves;
  uint32_t key = 10;
  for (uint32_t count : counts) {
    LeafContents leaf;
    for (uint32_t i = 0; i < count; ++i, key += 10) leaf.emplace_back(key, length);
    leaves.push_back(leaf);
  }
  return leaves;
}

// A B-tree file held in memory. Node writes land in `nodes` (at commit, during a change);
// every write is recorded, and the file grows by kGrowthNodes when the tree asks for room.
class MemoryTree {
 public:
  // Leaves in key order, then index levels: `fanOut[k]` entries per node at index level
  // k + 2 (the last value repeats), then `spare` free nodes.
  MemoryTree(const std::vector<LeafContents>& leaves, std::vector<size_t> fanOut = {40}, uint32_t spare = 8) {
    nodes_.emplace_back();  // header, filled last
    std::vector<std::pair<uint32_t, uint32_t>> level;  // first key, node
    for (const LeafContents& leaf : leaves) {
      std::vector<Bytes> records;
      for (auto [key, length] : leaf) {
        records.push_back(LeafRecord(key, length));
        model_[key] = length;
      }
      level.emplace_back(leaf.empty() ? 0 : leaf.front().first, static_cast<uint32_t>(nodes_.size()));
      nodes_.push_back(MakeNode(NODE_KIND_LEAF, 1, records));
    }
    LinkLevel(level);
    uint8_t height = 1;
    const uint32_t firstLeaf = level.empty() ? 0 : level.front().second;
    const uint32_t lastLeaf = level.empty() ? 0 : level.back().second;
    while (level.size() > 1) {
      const size_t perNode = fanOut[std::min<size_t>(height - 1, fanOut.size() - 1)];
      ++height;
      std::vector<std::pair<uint32_t, uint32_t>> upper;
      for (size_t i = 0; i < level.size(); i += perNode) {
        std::vector<Bytes> records;
        for (size_t k = i; k < std::min(level.size(), i + perNode); ++k)
          records.push_back(IndexRecord(level[k].first, level[k].second));
        upper.emplace_back(level[i].first, static_cast<uint32_t>(nodes_.size()));
        nodes_.push_back(MakeNode(NODE_KIND_INDEX, height, records));
      }
      LinkLevel(upper);
      level = upper;
    }
    const uint32_t used = static_cast<uint32_t>(nodes_.size());
    for (uint32_t i = 0; i < spare; ++i) nodes_.emplace_back(kNodeSize, 0);
    if (nodes_.size() > kHeaderMapBytes * 8) throw std::logic_error("tree too large for the header map");
    Bytes header(HEADER_RECORD_SIZE, 0);
    Put16(header.data(), level.empty() ? 0 : height);
    Put32(header.data() + 2, level.empty() ? 0 : level.front().second);
    Put32(header.data() + 6, static_cast<uint32_t>(model_.size()));
    Put32(header.data() + 10, firstLeaf);
    Put32(header.data() + 14, lastLeaf);
    Put16(header.data() + 18, kNodeSize);
    Put16(header.data() + 20, 4);  // maxKeyLength
    Put32(header.data() + 22, static_cast<uint32_t>(nodes_.size()));
    Put32(header.data() + 26, spare);
    Bytes map(kHeaderMapBytes, 0);
    for (uint32_t n = 0; n < used; ++n) map[n / 8] |= static_cast<uint8_t>(0x80 >> (n % 8));
    nodes_[0] = MakeNode(NODE_KIND_HEADER, 0, {header, Bytes(128, 0), map});
    Open();
  }
  ~MemoryTree() { CloseTree(&control_); }
  MemoryTree(const MemoryTree&) = delete;
  MemoryTree& operator=(const MemoryTree&) = delete;

  BTreeControl& control() { return control_; }
  const std::vector<Bytes>& nodes() const { return nodes_; }
  const std::map<uint32_t, uint32_t>& model() const { return model_; }
  HeaderRecord Header() const { return HeaderRecordFromDisk(nodes_[0].data() + NODE_DESCRIPTOR_SIZE); }
  NodeView View(uint32_t node) const { return NodeView(nodes_.at(node).data(), kNodeSize); }
  uint32_t Records(uint32_t node) const { return View(node).numRecords(); }
  uint32_t FirstKey(uint32_t node) const { return Get32(View(node).Record(0) + 1); }
  uint32_t FreeSpace(uint32_t node) const { return View(node).FreeSpace(); }
  // Nodes written since the last call.
  std::set<uint32_t> TakeWrites() { return std::exchange(written_, {}); }

  // One operation as its own change (the tree takes its lock and commits).
  NTSTATUS Insert(uint32_t key, uint32_t length, bool lockHeld = false) {
    Bytes record = LeafRecord(key, length);
    BTreeRequest request = Request(BTreeInsertRecord, key, lockHeld);
    request.dataBuffer = record.data();
    request.dataLength = length;
    BTreeOperation(&request);
    if (NT_SUCCESS(request.status)) model_[key] = length;
    return request.status;
  }
  NTSTATUS Remove(uint32_t key, bool lockHeld = false) {
    BTreeRequest request = Request(BTreeDeleteRecord, key, lockHeld);
    BTreeOperation(&request);
    if (NT_SUCCESS(request.status)) model_.erase(key);
    return request.status;
  }
  // Replaces the record's data (everything after its key) by that of a record of `length`.
  NTSTATUS Replace(uint32_t key, uint32_t length) {
    Bytes record = LeafRecord(key, length);
    BTreeRequest request = Request(BTreeReplaceRecord, key, false);
    request.dataBuffer = record.data() + 6;
    request.dataLength = length - 6;
    BTreeOperation(&request);
    if (NT_SUCCESS(request.status)) model_[key] = length;
    return request.status;
  }
  // Forgets what a rolled-back change did to the model.
  void SetModel(std::map<uint32_t, uint32_t> model) { model_ = std::move(model); }

  // Everything wrong with the tree file, checked against the model: structure, order,
  // links, index keys, header counts, node map and zeroed free nodes. Empty when sound.
  std::string Problems() const;

 private:
  void LinkLevel(const std::vector<std::pair<uint32_t, uint32_t>>& level) {
    for (size_t i = 0; i < level.size(); ++i) {
      Put32(nodes_[level[i].second].data(), i + 1 < level.size() ? level[i + 1].second : 0);
      Put32(nodes_[level[i].second].data() + 4, i ? level[i - 1].second : 0);
    }
  }

  void Open() {
    BTreeHooks hooks{};
    hooks.refreshFileGeometry = [](BTreeControl*) {};
    hooks.nodeIo = [](BTreeControl* tree, uint32_t node, uint32_t offset, void* buffer, uint32_t length, bool read) {
      auto* self = static_cast<MemoryTree*>(tree->owner);
      RequireDisk(node < self->nodes_.size() && offset + length <= kNodeSize);
      if (read) {
        std::memcpy(buffer, self->nodes_[node].data() + offset, length);
      } else {
        std::memcpy(self->nodes_[node].data() + offset, buffer, length);
        self->written_.insert(node);
      }
    };
    hooks.extendFile = [](BTreeControl* tree) {
      auto* self = static_cast<MemoryTree*>(tree->owner);
      self->nodes_.resize(self->nodes_.size() + kGrowthNodes, Bytes(kNodeSize, 0));
      tree->header.totalNodes += kGrowthNodes;
      tree->header.freeNodes = kGrowthNodes;
      tree->headerDirty = true;
    };
    hooks.compareKeys = [](BTreeRequest* request, const uint8_t* record, uint32_t size) -> int {
      RequireDisk(KeySize(record, size, false) >= 5);
      uint32_t key = Get32(record + 1);
      uint32_t search = request->extentsKey.fileId;
      if (search < key) return COMPARE_BEFORE;
      if (search > key) return COMPARE_AFTER;
      return COMPARE_EQUAL | COMPARE_CANDIDATE;
    };
    OpenTree(&control_, hooks, this);
  }

  BTreeRequest Request(uint32_t operation, uint32_t key, bool lockHeld) {
    BTreeRequest request;
    request.tree = &control_;
    request.operation = operation;
    request.lockHeld = lockHeld;
    request.extentsKey.fileId = key;
    return request;
  }

  std::vector<Bytes> nodes_;
  std::map<uint32_t, uint32_t> model_;
  std::set<uint32_t> written_;
  BTreeControl control_;
};

std::string MemoryTree::Problems() const {
  std::string problems;
  auto fail = [&](const std::string& text) { problems += text + "\n"; };
  const HeaderRecord h = Header();
  if (h.totalNodes != nodes_.size()) fail("totalNodes " + std::to_string(h.totalNodes));
  // Nodes the maps mark as used; map nodes are found through the header's fLink.
  std::set<uint32_t> marked, mapNodes;
  NodeView header(nodes_[0].data(), kNodeSize);
  auto readMap = [&](const uint8_t* map, uint32_t bytes, uint32_t first) {
    for (uint32_t bit = 0; bit < bytes * 8; ++bit)
      if (map[bit / 8] & (0x80 >> (bit % 8))) marked.insert(first + bit);
  };
  readMap(header.Record(2), header.RecordSize(2), 0);
  uint32_t covered = header.RecordSize(2) * 8;
  for (uint32_t m = NodeDescriptorFromDisk(nodes_[0].data()).fLink; m != 0;) {
    if (m >= nodes_.size() || mapNodes.count(m)) return problems + "map chain broken\n";
    mapNodes.insert(m);
    NodeView view(nodes_[m].data(), kNodeSize);
    if (view.descriptor().kind != NODE_KIND_MAP) fail("map node " + std::to_string(m) + " has the wrong kind");
    readMap(view.Record(0), view.RecordSize(0), covered);
    covered += view.RecordSize(0) * 8;
    m = view.descriptor().fLink;
  }
  if (covered < h.totalNodes) fail("maps cover " + std::to_string(covered) + " of " + std::to_string(h.totalNodes));

  std::set<uint32_t> reachable{0};
  reachable.insert(mapNodes.begin(), mapNodes.end());
  std::vector<std::pair<uint32_t, uint32_t>> leafRecords;  // key, length
  if (h.treeDepth == 0) {
    if (h.rootNode || h.firstLeafNode || h.lastLeafNode || h.leafRecords) fail("empty tree with a root or leaves");
  } else {
    std::vector<uint32_t> level{h.rootNode};
    for (uint32_t height = h.treeDepth; height >= 1; --height) {
      std::vector<uint32_t> below;
      for (size_t i = 0; i < level.size(); ++i) {
        const uint32_t n = level[i];
        const std::string where = "node " + std::to_string(n) + " at height " + std::to_string(height);
        if (n == 0 || n >= nodes_.size() || !reachable.insert(n).second) return problems + where + ": bad or repeated\n";
        NodeView view(nodes_[n].data(), kNodeSize);
        const NodeDescriptor& d = view.descriptor();
        if (d.kind != (height == 1 ? NODE_KIND_LEAF : NODE_KIND_INDEX) || d.height != height) fail(where + ": kind");
        if (d.numRecords == 0) fail(where + ": no records");
        if (d.bLink != (i ? level[i - 1] : 0) || d.fLink != (i + 1 < level.size() ? level[i + 1] : 0))
          fail(where + ": links");
        for (uint32_t r = 0; r < d.numRecords; ++r) {
          const uint32_t key = Get32(view.Record(r) + 1);
          if (r && key <= Get32(view.Record(r - 1) + 1)) fail(where + ": keys out of order");
          if (height == 1) {
            leafRecords.emplace_back(key, view.RecordSize(r));
            Bytes expected = LeafRecord(key, view.RecordSize(r));
            if (std::memcmp(view.Record(r), expected.data(), expected.size()) != 0) fail(where + ": record bytes");
            continue;
          }
          if (view.RecordSize(r) != 10) fail(where + ": index record size");
          const uint32_t child = Get32(view.Record(r) + 6);
          if (child == 0 || child >= nodes_.size()) return problems + where + ": child out of range\n";
          NodeView childView(nodes_[child].data(), kNodeSize);
          if (childView.numRecords() == 0 || Get32(childView.Record(0) + 1) != key)
            fail(where + ": index key is not the child's first key");
          below.push_back(child);
        }
      }
      if (height == 1) {
        if (h.firstLeafNode != level.front() || h.lastLeafNode != level.back()) fail("first or last leaf");
      }
      level = below;
    }
  }
  if (h.leafRecords != leafRecords.size()) fail("leafRecords " + std::to_string(h.leafRecords));
  std::vector<std::pair<uint32_t, uint32_t>> expected(model_.begin(), model_.end());
  if (leafRecords != expected) fail("leaf records differ from the model");
  if (marked != reachable) fail("map bits differ from the nodes in use");
  if (h.freeNodes != h.totalNodes - marked.size()) fail("freeNodes " + std::to_string(h.freeNodes));
  for (uint32_t n = 0; n < nodes_.size(); ++n)
    if (!marked.count(n) && std::any_of(nodes_[n].begin(), nodes_[n].end(), [](uint8_t b) { return b != 0; }))
      fail("free node " + std::to_string(n) + " is not zeros");
  return problems;
}

// Which nodes besides the header a change wrote.
std::set<uint32_t> WithoutHeader(std::set<uint32_t> nodes) {
  nodes.erase(0);
  return nodes;
}

class BTreeChangeTest : public ::testing::Test {
 protected:
  TestEngine engine_;
};

TEST_F(BTreeChangeTest, InsertGoesInPlaceOnlyWhenItsCostIsBelowTheFreeSpace) {
  struct Case {
    const char* what;
    uint32_t costBelowFree;  // record cost = free space - this
    bool inPlace;
  } cases[] = {
      {"two bytes to spare", 2, true},
      {"cost exactly the free space", 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Leaves 1, 2, 3 under root 4; the middle leaf is filled to a known free space.
    LeafContents middle{{200, 10}, {210, 200}, {230, 10}};
    MemoryTree tree({EvenLeaves({5})[0], middle, LeafContents{{300, 10}, {310, 10}, {320, 10}, {330, 10}, {340, 10}}});
    const uint32_t free = tree.FreeSpace(2);
    ASSERT_GT(free, 40u);
    tree.TakeWrites();
    ASSERT_EQ(tree.Insert(220, free - c.costBelowFree - 2), STATUS_SUCCESS);
    std::set<uint32_t> written = WithoutHeader(tree.TakeWrites());
    if (c.inPlace) {
      EXPECT_EQ(written, std::set<uint32_t>{2});
      EXPECT_EQ(tree.Records(2), 4u);
    } else {
      EXPECT_TRUE(written.count(1) || written.count(3)) << "the siblings took no part";
      EXPECT_LT(tree.Records(2), 4u);
    }
    EXPECT_EQ(tree.Header().treeDepth, 2);
    EXPECT_EQ(tree.Problems(), "");
  }
}

TEST_F(BTreeChangeTest, FullLeafSpreadsIntoSiblingsBeforeANodeIsAdded) {
  struct Case {
    const char* what;
    uint32_t siblingRecords;
    bool newNode;
  } cases[] = {
      {"siblings with room", 10, false},
      {"siblings full too", 41, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // 41 records of cost 12 fill a 512-byte node (capacity 494).
    MemoryTree tree(EvenLeaves({c.siblingRecords, 41, c.siblingRecords}));
    const HeaderRecord before = tree.Header();
    const uint32_t middleKey = tree.FirstKey(2) + 5;
    ASSERT_EQ(tree.Insert(middleKey, 10), STATUS_SUCCESS);
    const HeaderRecord after = tree.Header();
    EXPECT_EQ(after.freeNodes, before.freeNodes - (c.newNode ? 1 : 0));
    EXPECT_EQ(after.totalNodes, before.totalNodes);
    if (!c.newNode) {
      // The records are spread evenly: each sibling took some of them.
      EXPECT_GT(tree.Records(1), c.siblingRecords);
      EXPECT_GT(tree.Records(3), c.siblingRecords);
      EXPECT_EQ(NodeDescriptorFromDisk(tree.nodes()[1].data()).fLink, 2u);
      EXPECT_EQ(NodeDescriptorFromDisk(tree.nodes()[2].data()).fLink, 3u);
    }
    EXPECT_EQ(tree.Problems(), "");
  }
}

TEST_F(BTreeChangeTest, DeletingTheLastRecordLeavesAnEmptyTree) {
  MemoryTree tree({LeafContents{{10, 10}}});
  ASSERT_EQ(tree.Header().treeDepth, 1);
  const uint32_t freeBefore = tree.Header().freeNodes;
  ASSERT_EQ(tree.Remove(10), STATUS_SUCCESS);
  HeaderRecord h = tree.Header();
  EXPECT_EQ(h.treeDepth, 0);
  EXPECT_EQ(h.rootNode, 0u);
  EXPECT_EQ(h.firstLeafNode, 0u);
  EXPECT_EQ(h.lastLeafNode, 0u);
  EXPECT_EQ(h.leafRecords, 0u);
  EXPECT_EQ(h.freeNodes, freeBefore + 1);
  EXPECT_EQ(tree.Problems(), "");  // the old leaf is free and zeros
  EXPECT_EQ(tree.Remove(10), STATUS_NOT_FOUND);
  // The empty tree takes a new first record.
  ASSERT_EQ(tree.Insert(30, 10), STATUS_SUCCESS);
  EXPECT_EQ(tree.Header().treeDepth, 1);
  EXPECT_EQ(tree.Problems(), "");
}

TEST_F(BTreeChangeTest, DeletingFromANodeOfTwoRecordsRebalancesWithTheSiblings) {
  struct Case {
    const char* what;
    std::vector<uint32_t> counts;  // records of leaves 1, 2, 3
    uint32_t deleteFromMiddle;     // index of the record removed from leaf 2
    bool merged;                   // leaf 2 is freed and its records join the siblings
    bool siblingsTouched;
  } cases[] = {
      {"few records left: merged into the siblings", {2, 2, 1}, 0, true, true},
      {"siblings well filled: spread over all three", {20, 2, 20}, 1, false, true},
      {"three records: removed in place", {20, 3, 20}, 1, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MemoryTree tree(EvenLeaves(c.counts));
    const uint32_t key = Get32(tree.View(2).Record(c.deleteFromMiddle) + 1);
    const uint32_t freeBefore = tree.Header().freeNodes;
    tree.TakeWrites();
    ASSERT_EQ(tree.Remove(key), STATUS_SUCCESS);
    std::set<uint32_t> written = WithoutHeader(tree.TakeWrites());
    EXPECT_EQ(written.count(1) || written.count(3), c.siblingsTouched);
    EXPECT_EQ(tree.Header().freeNodes, freeBefore + (c.merged ? 1 : 0));
    if (c.merged) {
      EXPECT_EQ(NodeDescriptorFromDisk(tree.nodes()[1].data()).fLink, 3u);
    } else if (c.siblingsTouched) {
      EXPECT_GT(tree.Records(2), 1u) << "the node kept a single record";
    }
    EXPECT_EQ(tree.Problems(), "");
  }
}

TEST_F(BTreeChangeTest, RootSplitAddsOneLevelWithTwoEntries) {
  struct Case {
    const char* what;
    std::vector<uint32_t> leaves;
  } cases[] = {
      {"full root leaf", {41}},
      {"full root index over full leaves", std::vector<uint32_t>(41, 41)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MemoryTree tree(EvenLeaves(c.leaves), {41});
    const HeaderRecord before = tree.Header();
    ASSERT_EQ(tree.Insert(tree.FirstKey(before.rootNode) + 5, 10), STATUS_SUCCESS);
    const HeaderRecord after = tree.Header();
    EXPECT_EQ(after.treeDepth, before.treeDepth + 1);
    EXPECT_NE(after.rootNode, before.rootNode);
    ASSERT_EQ(tree.Records(after.rootNode), 2u);
    EXPECT_EQ(Get32(tree.View(after.rootNode).Record(0) + 6), before.rootNode);
    EXPECT_EQ(tree.Problems(), "");
  }
}

TEST_F(BTreeChangeTest, CollapseOfTheLeafLevelFreesEveryIndexLevel) {
  struct Case {
    const char* what;
    std::vector<size_t> fanOut;
    uint16_t depth;
  } cases[] = {
      {"one index level", {2}, 2},
      {"two index levels, one entry per node below the root", {1, 2}, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Two leaves of one record each.
    MemoryTree tree(EvenLeaves({1, 1}), c.fanOut);
    ASSERT_EQ(tree.Header().treeDepth, c.depth);
    ASSERT_EQ(tree.Problems(), "");
    const uint32_t freeBefore = tree.Header().freeNodes;
    ASSERT_EQ(tree.Remove(10), STATUS_SUCCESS);
    const HeaderRecord h = tree.Header();
    EXPECT_EQ(h.treeDepth, 1);
    EXPECT_EQ(h.rootNode, 2u);
    EXPECT_EQ(h.firstLeafNode, 2u);
    EXPECT_EQ(h.lastLeafNode, 2u);
    // The emptied leaf and every index node are free (and zeros: Problems checks).
    EXPECT_EQ(h.freeNodes, freeBefore + 1 + (c.depth == 2 ? 1 : 3));
    EXPECT_EQ(tree.Problems(), "");
  }
}

TEST_F(BTreeChangeTest, FailedOperationWritesNothing) {
  MemoryTree tree(EvenLeaves({41, 41}));
  const std::vector<Bytes> before = tree.nodes();
  tree.TakeWrites();
  // The colliding key sits in a full leaf: the insert would have needed a rebalance.
  EXPECT_EQ(tree.Insert(20, 10), STATUS_OBJECT_NAME_COLLISION);
  EXPECT_EQ(tree.Remove(25), STATUS_NOT_FOUND);
  EXPECT_EQ(tree.Replace(25, 12), STATUS_NOT_FOUND);
  EXPECT_TRUE(tree.TakeWrites().empty());
  EXPECT_EQ(tree.nodes(), before);
  // The header copy was read again: the next change starts from the file's counts.
  ASSERT_EQ(tree.Insert(25, 10), STATUS_SUCCESS);
  EXPECT_EQ(tree.Problems(), "");
}

TEST_F(BTreeChangeTest, AbortedChangeLeavesTheTreeFileAsItWas) {
  MemoryTree tree(EvenLeaves({30, 30}), {40}, 2);
  const std::vector<Bytes> before = tree.nodes();
  const auto model = tree.model();
  BTreeControl* control = &tree.control();
  BeginTreeChange(control);
  // Enough inserts to add leaves, run out of free nodes and grow the file.
  for (uint32_t key = 1000; key < 1200; key += 2) ASSERT_EQ(tree.Insert(key, 40, true), STATUS_SUCCESS) << key;
  EXPECT_GT(control->header.totalNodes, before.size());
  EXPECT_EQ(tree.Insert(1000, 10, true), STATUS_OBJECT_NAME_COLLISION);
  AbortTreeChange(control);
  EXPECT_EQ(EndTreeChange(control, STATUS_OBJECT_NAME_COLLISION), STATUS_OBJECT_NAME_COLLISION);
  // Only the nodes the file grew by (zeros, outside the tree) remain of the change.
  ASSERT_GT(tree.nodes().size(), before.size());
  for (size_t n = 0; n < before.size(); ++n) EXPECT_EQ(tree.nodes()[n], before[n]) << "node " << n;
  for (size_t n = before.size(); n < tree.nodes().size(); ++n)
    EXPECT_TRUE(std::all_of(tree.nodes()[n].begin(), tree.nodes()[n].end(), [](uint8_t b) { return b == 0; }));
  tree.SetModel(model);
  ASSERT_EQ(tree.Insert(5, 10), STATUS_SUCCESS);
  LoadTreeHeader(control);
  EXPECT_EQ(control->header.leafRecords, model.size() + 1);
}

// Random inserts, replacements and deletes of records of many sizes; the whole tree is
// checked after every change, down to an empty tree at the end.
TEST_F(BTreeChangeTest, RandomChangesKeepTheTreeSound) {
  for (uint32_t seed : {1u, 2u, 3u}) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    MemoryTree tree({}, {40}, 0);
    std::vector<uint32_t> keys;
    auto length = [&] { return 10 + 2 * static_cast<uint32_t>(random() % (seed == 1 ? 2 : 60)); };
    uint16_t deepest = 0;
    for (int step = 0; step < 1500; ++step) {
      const uint32_t key = static_cast<uint32_t>(random() % 100000) * 2 + 2;
      const uint32_t op = random() % 10;
      if (op < 7 || keys.empty()) {
        const NTSTATUS status = tree.Insert(key, length());
        if (NT_SUCCESS(status)) keys.push_back(key);
        else ASSERT_EQ(status, STATUS_OBJECT_NAME_COLLISION);
      } else {
        const size_t pick = random() % keys.size();
        if (op == 7) {
          ASSERT_EQ(tree.Replace(keys[pick], length()), STATUS_SUCCESS) << "key " << keys[pick];
        } else {
          ASSERT_EQ(tree.Remove(keys[pick]), STATUS_SUCCESS) << "key " << keys[pick];
          keys.erase(keys.begin() + static_cast<std::ptrdiff_t>(pick));
        }
      }
      deepest = std::max(deepest, tree.Header().treeDepth);
      ASSERT_EQ(tree.Problems(), "") << "step " << step;
    }
    if (seed != 1) {
      EXPECT_GE(deepest, 3);
      // More nodes than the header's map covers: map nodes were added on the way.
      EXPECT_GT(tree.nodes().size(), kHeaderMapBytes * 8);
    }
    std::shuffle(keys.begin(), keys.end(), random);
    for (uint32_t key : keys) {
      ASSERT_EQ(tree.Remove(key), STATUS_SUCCESS) << key;
      ASSERT_EQ(tree.Problems(), "") << "after removing " << key;
    }
    EXPECT_EQ(tree.Header().treeDepth, 0);
  }
}

// --- catalog trees of real volumes ---

std::string Findings(const CheckReport& report) {
  std::string text;
  for (size_t i = 0; i < report.findings.size() && i < 10; ++i)
    text += report.findings[i].code + ": " + report.findings[i].message + "\n";
  return text;
}

// The volume checker's report; Apple's checker must accept the volume too.
CheckReport Check(const std::filesystem::path& image) {
  ExpectAppleCheckerAccepts(image);
  auto device = FileBlockDevice::Open(image.string(), false);
  return CheckVolume(*device, 0, 0, CheckOptions{});
}

std::u16string Numbered(uint32_t i) {
  std::u16string name = u"file ";
  for (char c : std::to_string(i)) name.push_back(static_cast<char16_t>(c));
  return name;
}

class CatalogReservationTest : public ::testing::TestWithParam<bool> {
 protected:
  TempImage MakeVolume() {
    if (GetParam()) return TempImage::FromFixture("utillinux-hfsplus.img");
    TempImage image = TempImage::FromBytes({});
    MakeHfsImage(image.path(), 4 * 1024, "Reserve", "");
    return image;
  }
  TestEngine engine_;
};

// When the catalog has fewer free nodes than a split could need, every insert reserves
// room first; an insert that then fails gives the room back and writes nothing.
TEST_P(CatalogReservationTest, FailedInsertGivesTheReservationBack) {
  if (!GetParam() && !HaveTool("hformat")) GTEST_SKIP() << "hfsutils is not installed";
  TempImage image = MakeVolume();
  auto volume = TestVolume::Writable(image.path());
  ASSERT_EQ(volume->mountStatus(), STATUS_SUCCESS);
  const BTreeControl& catalog = volume->volume()->catalog.tree;
  uint32_t created = 0;
  for (;; ++created) {
    ASSERT_LT(created, 20000u) << "the catalog never ran short of free nodes";
    ASSERT_EQ(volume->Create(2, Numbered(created), true), STATUS_SUCCESS);
    if (catalog.header.freeNodes < catalog.header.treeDepth + 2u) break;
  }
  ASSERT_EQ(volume->Flush(), STATUS_SUCCESS);
  const std::vector<uint8_t> before = image.Read();
  const HeaderRecord treeBefore = catalog.header;
  const uint32_t freeBlocks = volume->Info().freeBlocks;
  for (uint32_t i : {0u, created / 2, created}) {
    EXPECT_EQ(volume->Create(2, Numbered(i), true), STATUS_OBJECT_NAME_COLLISION) << i;
    EXPECT_EQ(volume->Create(2, Numbered(i), false), STATUS_OBJECT_NAME_COLLISION) << i;
    EXPECT_EQ(volume->Move(2, Numbered(i), 0, Numbered(i + 1 > created ? 0 : i + 1)), STATUS_OBJECT_NAME_COLLISION);
  }
  EXPECT_EQ(volume->Info().freeBlocks, freeBlocks);
  ASSERT_EQ(volume->Flush(), STATUS_SUCCESS);
  EXPECT_TRUE(image.Read() == before) << "a failed change reached the image";
  // Inserts that succeed use the reservation once the free nodes run out: the catalog
  // file grows by it and the blocks stay allocated.
  uint32_t more = 0;
  while (catalog.header.totalNodes == treeBefore.totalNodes) {
    ASSERT_LT(more, 1000u) << "the catalog file never grew";
    ASSERT_EQ(volume->Create(2, Numbered(created + 1 + more++), true), STATUS_SUCCESS);
  }
  EXPECT_LT(volume->Info().freeBlocks, freeBlocks);
  ASSERT_EQ(volume->Close(), STATUS_SUCCESS);
  volume.reset();
  CheckReport report = Check(image.path());
  EXPECT_TRUE(report.Clean()) << Findings(report);
  EXPECT_EQ(report.summary.files, created + 1 + more);
}

// A create whose record insert grows the catalog file and whose thread insert then fails
// (here: nextCatalogId points at a node ID in use, as on a damaged volume). The change is
// rolled back, but the growth was written at once: the tree's header must keep the new
// nodes, in step with the file's new size, so the volume still checks clean.
TEST(CatalogGrowthRollBackTest, FailedCreateAfterGrowthKeepsFileAndTreeInStep) {
  TestEngine engine;
  TempImage image = TempImage::FromFixture("utillinux-hfsplus.img");
  {
    auto volume = TestVolume::Writable(image.path());
    HfsVolume* hfs = volume->volume();
    CatalogInfo used;
    ASSERT_EQ(volume->Create(2, u"in use", true, &used), STATUS_SUCCESS);
    // Long names fill the leaves quickly; every failing create is tried before a good one.
    auto longName = [](uint32_t i) {
      std::u16string name(200, u'z');
      for (char c : std::to_string(100000 + i)) name.push_back(static_cast<char16_t>(c));
      return name;
    };
    bool grewAndFailed = false;
    for (uint32_t i = 0; i < 3000 && !grewAndFailed; ++i) {
      const uint64_t size = hfs->vh.catalogFile.logicalSize;
      const uint32_t next = hfs->vh.nextCatalogId;
      hfs->vh.nextCatalogId = used.nodeId;
      ASSERT_EQ(volume->Create(2, longName(50000 + i), true), STATUS_OBJECT_NAME_COLLISION);
      hfs->vh.nextCatalogId = next + 1;
      grewAndFailed = hfs->vh.catalogFile.logicalSize != size;
      ASSERT_EQ(volume->Create(2, longName(i), true), STATUS_SUCCESS);
    }
    ASSERT_TRUE(grewAndFailed) << "no failing create grew the catalog";
    ASSERT_EQ(volume->Close(), STATUS_SUCCESS);
  }
  CheckReport report = Check(image.path());
  EXPECT_TRUE(report.Clean()) << Findings(report);
}

INSTANTIATE_TEST_SUITE_P(Formats, CatalogReservationTest, ::testing::Values(false, true),
                         [](const auto& info) { return std::string(info.param ? "hfsplus" : "hfs"); });

}  // namespace
