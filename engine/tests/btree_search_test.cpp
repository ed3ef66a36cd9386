// The B-tree descent and leaf scan over small in-memory trees with 32-bit keys.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "big_endian.h"
#include "btree.h"
#include "engine_test_support.h"
#include "raise_status.h"

namespace {

constexpr uint32_t kNodeSize = 512;

// Record layout: key length byte (4), u32 key, pad byte, u32 value (leaf) or child (index).
std::vector<uint8_t> MakeRecord(uint32_t key, uint32_t value) {
  std::vector<uint8_t> r(10, 0);
  r[0] = 4;
  Put32(r.data() + 1, key);
  Put32(r.data() + 6, value);
  return r;
}

std::vector<uint8_t> MakeNode(int8_t kind, uint8_t height, uint32_t fLink, uint32_t bLink,
                              const std::vector<std::vector<uint8_t>>& records) {
  std::vector<uint8_t> node(kNodeSize, 0);
  Put32(node.data(), fLink);
  Put32(node.data() + 4, bLink);
  node[8] = static_cast<uint8_t>(kind);
  node[9] = height;
  Put16(node.data() + 10, static_cast<uint16_t>(records.size()));
  uint32_t offset = 14;
  for (size_t i = 0; i < records.size(); ++i) {
    Put16(node.data() + kNodeSize - 2 * (i + 1), static_cast<uint16_t>(offset));
    std::memcpy(node.data() + offset, records[i].data(), records[i].size());
    offset += static_cast<uint32_t>(records[i].size());
  }
  Put16(node.data() + kNodeSize - 2 * (records.size() + 1), static_cast<uint16_t>(offset));
  return node;
}

// A tree of `keys` (sorted) with `perNode` records per node; node 0 is the header.
struct MemoryTree {
  std::vector<std::vector<uint8_t>> nodes;
  BTreeControl control;
  int nodeReads = 0;
  uint32_t fileNodes = 0;  // nodes the "file" holds

  MemoryTree(const std::vector<uint32_t>& keys, size_t perNode, uint16_t nodeSize = kNodeSize) {
    nodes.emplace_back();  // header, filled below
    std::vector<std::pair<uint32_t, uint32_t>> level;  // first key, node
    std::vector<uint32_t> leafNodes;
    for (size_t i = 0; i < keys.size(); i += perNode) {
      std::vector<std::vector<uint8_t>> records;
      for (size_t k = i; k < std::min(keys.size(), i + perNode); ++k) records.push_back(MakeRecord(keys[k], keys[k] * 10));
      leafNodes.push_back(static_cast<uint32_t>(nodes.size()));
      level.emplace_back(keys[i], static_cast<uint32_t>(nodes.size()));
      nodes.push_back(MakeNode(NODE_KIND_LEAF, 1, 0, 0, records));
    }
    for (size_t i = 0; i < leafNodes.size(); ++i) {
      Put32(nodes[leafNodes[i]].data(), i + 1 < leafNodes.size() ? leafNodes[i + 1] : 0);
      Put32(nodes[leafNodes[i]].data() + 4, i ? leafNodes[i - 1] : 0);
    }
    uint8_t height = 1;
    while (level.size() > 1) {
      ++height;
      std::vector<std::pair<uint32_t, uint32_t>> upper;
      for (size_t i = 0; i < level.size(); i += perNode) {
        std::vector<std::vector<uint8_t>> records;
        for (size_t k = i; k < std::min(level.size(), i + perNode); ++k)
          records.push_back(MakeRecord(level[k].first, level[k].second));
        upper.emplace_back(level[i].first, static_cast<uint32_t>(nodes.size()));
        nodes.push_back(MakeNode(NODE_KIND_INDEX, height, 0, 0, records));
      }
      level = upper;
    }
    // Header node: header record, user data record, map record.
    std::vector<uint8_t> header(106, 0);
    Put16(header.data(), keys.empty() ? 0 : height);
    Put32(header.data() + 2, keys.empty() ? 0 : level[0].second);
    Put32(header.data() + 6, static_cast<uint32_t>(keys.size()));
    Put32(header.data() + 10, leafNodes.empty() ? 0 : leafNodes.front());
    Put32(header.data() + 14, leafNodes.empty() ? 0 : leafNodes.back());
    Put16(header.data() + 18, nodeSize);
    Put16(header.data() + 20, 4);
    Put32(header.data() + 22, static_cast<uint32_t>(nodes.size()));
    std::vector<uint8_t> map(kNodeSize - 14 - 106 - 128 - 8, 0);
    nodes[0] = MakeNode(NODE_KIND_HEADER, 0, 0, 0, {header, std::vector<uint8_t>(128, 0), map});
    fileNodes = static_cast<uint32_t>(nodes.size());
  }

  void Open() {
    BTreeHooks hooks{};
    hooks.refreshFileGeometry = [](BTreeControl*) {};
    hooks.nodeIo = [](BTreeControl* tree, uint32_t node, uint32_t offset, void* buffer, uint32_t length, bool) {
      auto* self = static_cast<MemoryTree*>(tree->owner);
      ++self->nodeReads;
      RequireDisk(node < self->fileNodes && offset + length <= kNodeSize);
      std::memcpy(buffer, self->nodes[node].data() + offset, length);
    };
    hooks.compareKeys = [](BTreeRequest* request, const uint8_t* record, uint32_t size) -> int {
      RequireDisk(KeySize(record, size, false) >= 5);
      uint32_t key = Get32(record + 1);
      uint32_t search = request->extentsKey.fileId;
      bool successor = request->extentsKey.matchMode == 2;
      if (search < key) return successor ? COMPARE_BEFORE | COMPARE_CANDIDATE : COMPARE_BEFORE;
      if (search > key) return COMPARE_AFTER;
      return successor ? COMPARE_EQUAL : COMPARE_EQUAL | COMPARE_CANDIDATE;
    };
    OpenTree(&control, hooks, this);
  }
  ~MemoryTree() { CloseTree(&control); }

  // Runs a read; returns the status, the value and the key of the record found.
  NTSTATUS Find(uint32_t key, uint32_t* value, uint8_t mode = 1, BTreeVisitor visitor = nullptr,
                uint32_t* foundKey = nullptr) {
    uint8_t buffer[10] = {};
    BTreeRequest request;
    request.tree = &control;
    request.operation = BTreeReadRecord;
    request.dataOffset = BTREE_OFFSET_FROM_KEY;
    request.dataBuffer = buffer;
    request.dataLength = sizeof buffer;
    request.visitor = visitor;
    request.extentsKey.fileId = key;
    request.extentsKey.matchMode = mode;
    BTreeOperation(&request);
    if (NT_SUCCESS(request.status)) {
      if (foundKey) *foundKey = Get32(buffer + 1);
      if (value) *value = Get32(buffer + 6);
    }
    return request.status;
  }
};

std::vector<uint32_t> Keys(uint32_t count, uint32_t step = 10) {
  std::vector<uint32_t> keys;
  for (uint32_t i = 1; i <= count; ++i) keys.push_back(i * step);
  return keys;
}

bool RejectAll(BTreeRequest*, const uint8_t*, uint32_t, int) { return false; }

class BTreeSearchTest : public ::testing::Test {
 protected:
  TestEngine engine;
};

TEST_F(BTreeSearchTest, FindsEveryKeyAtEveryDepth) {
  struct Case {
    uint32_t keys;
    size_t perNode;
    uint16_t depth;
  } cases[] = {{1, 4, 1}, {4, 4, 1}, {5, 4, 2}, {16, 4, 2}, {17, 4, 3}, {200, 3, 5}};
  for (const Case& c : cases) {
    MemoryTree tree(Keys(c.keys), c.perNode);
    tree.Open();
    ASSERT_EQ(tree.control.header.treeDepth, c.depth) << c.keys;
    for (uint32_t key : Keys(c.keys)) {
      uint32_t value = 0;
      ASSERT_EQ(tree.Find(key, &value), STATUS_SUCCESS) << key;
      EXPECT_EQ(value, key * 10);
      EXPECT_EQ(tree.Find(key + 1, nullptr), STATUS_NOT_FOUND) << key;
    }
  }
}

TEST_F(BTreeSearchTest, RootLeafNeedsNoIndexStep) {
  MemoryTree tree(Keys(3), 4);
  tree.Open();
  int before = tree.nodeReads;
  uint32_t value;
  ASSERT_EQ(tree.Find(20, &value), STATUS_SUCCESS);
  EXPECT_EQ(tree.nodeReads - before, 1);
}

TEST_F(BTreeSearchTest, KeyBeforeEveryKey) {
  MemoryTree tree(Keys(50), 3);
  tree.Open();
  EXPECT_EQ(tree.Find(5, nullptr, 1), STATUS_NOT_FOUND);
  uint32_t found = 0;
  ASSERT_EQ(tree.Find(5, nullptr, 2, nullptr, &found), STATUS_SUCCESS);
  EXPECT_EQ(found, 10u);  // successor search lands on the first key
  ASSERT_EQ(tree.Find(15, nullptr, 2, nullptr, &found), STATUS_SUCCESS);
  EXPECT_EQ(found, 20u);
  EXPECT_EQ(tree.Find(500, nullptr, 2), STATUS_NOT_FOUND);  // nothing follows the last key
}

TEST_F(BTreeSearchTest, RejectingVisitorWalksTheLeafChainToItsEnd) {
  MemoryTree tree(Keys(40), 4);
  tree.Open();
  int before = tree.nodeReads;
  EXPECT_EQ(tree.Find(5, nullptr, 2, RejectAll), STATUS_NOT_FOUND);
  // Descent through the index levels plus all ten leaves.
  EXPECT_EQ(tree.nodeReads - before, (tree.control.header.treeDepth - 1) + 10);
}

TEST_F(BTreeSearchTest, EmptyTreeFindsNothing) {
  MemoryTree tree({}, 4);
  tree.Open();
  EXPECT_EQ(tree.Find(10, nullptr), STATUS_NOT_FOUND);
}

TEST_F(BTreeSearchTest, DamagedTreesAreReportedNotFollowed) {
  struct Case {
    const char* what;
    void (*damage)(MemoryTree&);
    NTSTATUS expected;
    uint8_t mode;
  } cases[] = {
      {"leaf links form a cycle", [](MemoryTree& t) { Put32(t.nodes[2].data(), 1); }, STATUS_NOT_FOUND, 2},
      {"child beyond the file", [](MemoryTree& t) { Put32(t.nodes.back().data() + 14 + 6, 999); },
       STATUS_DISK_CORRUPT_ERROR, 1},
      {"child is the header node", [](MemoryTree& t) { Put32(t.nodes.back().data() + 14 + 6, 0); },
       STATUS_DISK_CORRUPT_ERROR, 1},
      {"record offset outside the node",
       [](MemoryTree& t) { Put16(t.nodes.back().data() + kNodeSize - 4, 600); }, STATUS_DISK_CORRUPT_ERROR, 1},
      {"record count larger than the node",
       [](MemoryTree& t) { Put16(t.nodes.back().data() + 10, 400); }, STATUS_DISK_CORRUPT_ERROR, 1},
      {"key length beyond the record", [](MemoryTree& t) { t.nodes[1][14] = 200; }, STATUS_DISK_CORRUPT_ERROR, 1},
      {"leaf with the wrong height", [](MemoryTree& t) { t.nodes[1][9] = 2; }, STATUS_DISK_CORRUPT_ERROR, 1},
      {"index node where a leaf belongs", [](MemoryTree& t) { t.nodes[1][8] = 0; }, STATUS_DISK_CORRUPT_ERROR, 1},
      {"index node without records", [](MemoryTree& t) { Put16(t.nodes.back().data() + 10, 0); },
       STATUS_DISK_CORRUPT_ERROR, 1},
  };
  for (const Case& c : cases) {
    MemoryTree tree(Keys(8), 4);
    c.damage(tree);
    tree.Open();
    EXPECT_EQ(tree.Find(5, nullptr, c.mode, c.mode == 2 ? RejectAll : nullptr), c.expected) << c.what;
  }
}

TEST_F(BTreeSearchTest, UnsupportedNodeSizeCannotBeOpened) {
  for (uint16_t size : {0, 256, 1536, 3000, 65535}) {
    MemoryTree tree(Keys(3), 4, size);
    try {
      tree.Open();
      ADD_FAILURE() << size;
    } catch (const StatusException& e) {
      EXPECT_EQ(e.status, STATUS_DISK_CORRUPT_ERROR) << size;
    }
  }
}

TEST_F(BTreeSearchTest, ReadWindowIsCutAtTheNodeEnd) {
  MemoryTree tree(Keys(3), 4);
  tree.Open();
  std::vector<uint8_t> buffer(4096, 0xEE);
  BTreeRequest request;
  request.tree = &tree.control;
  request.operation = BTreeReadRecord;
  request.dataOffset = BTREE_OFFSET_FROM_KEY;
  request.dataBuffer = buffer.data();
  request.dataLength = static_cast<uint32_t>(buffer.size());
  request.extentsKey.fileId = 20;
  BTreeOperation(&request);
  ASSERT_EQ(request.status, STATUS_SUCCESS);
  // Record 1 starts at 24; the window ends at the node's end.
  EXPECT_EQ(request.transferred, kNodeSize - 24);
  EXPECT_EQ(buffer[kNodeSize - 24], 0xEE);
}

}  // namespace
