// Initial B-tree images: the header node of an empty tree, map nodes for trees whose header map
// is too small, and records packed into leaves and index nodes.
#include <gtest/gtest.h>

#include "big_endian.h"
#include "btree_image.h"
#include "btree_node.h"

namespace {

// One empty tree's parameters: node size, maximum key length, attributes and file size in bytes.
struct EmptyCase {
  uint32_t nodeSize;
  uint16_t maxKeyLength;
  uint32_t attributes;
  uint64_t fileSize;
};

class EmptyTreeTest : public testing::TestWithParam<EmptyCase> {};

TEST_P(EmptyTreeTest, HeaderNodeHoldsAnEmptyTree) {
  const EmptyCase& c = GetParam();
  // With no records the image is two nodes long: the header node and node 1.
  auto image = BuildBTreeImage({c.nodeSize, c.maxKeyLength, c.attributes, c.fileSize}, {});
  ASSERT_TRUE(image);
  ASSERT_EQ(image->size(), 2u * c.nodeSize);
  const uint8_t* node = image->data();
  // The node descriptor holds the forward and backward links, kind, height and record count; the
  // header node has three records.
  EXPECT_EQ(Get32(node), 0u) << "no map node";
  EXPECT_EQ(Get32(node + 4), 0u);
  EXPECT_EQ(node[8], 1) << "header node";
  EXPECT_EQ(node[9], 0);
  EXPECT_EQ(Get16(node + 10), 3);
  const uint32_t end = c.nodeSize;
  // The offset table at the node's end is read backwards: header record at 14, user record at 120,
  // map record at 248, then the free-space offset at end - 8.
  EXPECT_EQ(Get16(node + end - 2), 14);
  EXPECT_EQ(Get16(node + end - 4), 120);
  EXPECT_EQ(Get16(node + end - 6), 248);
  EXPECT_EQ(Get16(node + end - 8), end - 8);
  HeaderRecord h = HeaderRecordFromDisk(node + 14);
  // totalNodes is file size over node size; for example, 22 * 512 bytes of 512-byte nodes give 22
  // nodes, 21 of them free with only the header in use.
  const uint32_t total = static_cast<uint32_t>(c.fileSize / c.nodeSize);
  EXPECT_EQ(h.treeDepth, 0);
  EXPECT_EQ(h.rootNode, 0u);
  EXPECT_EQ(h.leafRecords, 0u);
  EXPECT_EQ(h.firstLeafNode, 0u);
  EXPECT_EQ(h.lastLeafNode, 0u);
  EXPECT_EQ(h.nodeSize, c.nodeSize);
  EXPECT_EQ(h.maxKeyLength, c.maxKeyLength);
  EXPECT_EQ(h.totalNodes, total);
  EXPECT_EQ(h.freeNodes, total - 1);
  EXPECT_EQ(h.clumpSize, c.fileSize);
  EXPECT_EQ(h.btreeType, 0);
  EXPECT_EQ(h.attributes, c.attributes);
  // The map record starts at byte 248, and its first bit, 0x80, stands for node 0.
  EXPECT_EQ(node[248], 0x80) << "only node 0 in use";
  for (uint32_t i = 249; i < end - 8; ++i) ASSERT_EQ(node[i], 0) << i;
  for (uint32_t i = 120; i < 248; ++i) ASSERT_EQ(node[i], 0) << "user record " << i;
  for (uint32_t i = c.nodeSize; i < 2 * c.nodeSize; ++i) ASSERT_EQ((*image)[i], 0) << "node 1 stays zero";
}

// The third case sits exactly at the header map's capacity: 512 - 8 - 248 = 256 map bytes, which
// is 2048 bits, one per node.
INSTANTIATE_TEST_SUITE_P(Trees, EmptyTreeTest,
                         testing::Values(EmptyCase{512, 7, 0, 22 * 512},       // floppy extents tree
                                         EmptyCase{512, 37, 0, 1935 * 512},    // 4 GB catalog
                                         EmptyCase{512, 37, 0, 2048 * 512},    // the most one header map covers
                                         EmptyCase{1024, 10, 2, 1600 * 512},   // HFS+ extents
                                         EmptyCase{4096, 516, 6, 8192 * 512}));  // HFS+ catalog, largest

// Bits run most significant first: bit 0 is 0x80 of byte 0, and bit 9 is 0x40 of byte 1.
bool MapBit(const uint8_t* map, uint32_t bit) { return map[bit / 8] & (0x80 >> (bit % 8)); }

TEST(BTreeImageTest, TreesLargerThanTheHeaderMapGetChainedMapNodes) {
  struct Case {
    uint32_t nodes;
    uint32_t mapNodes;
  };
  // The header map covers 2048 nodes of 512 bytes, each map node 3936 more.
  for (Case c : {Case{2049, 1}, Case{2562, 1}, Case{2048 + 3936, 1}, Case{2048 + 3936 + 1, 2}, Case{16000, 4}}) {
    SCOPED_TRACE(c.nodes);
    // A 512-byte map node has 506 - 14 = 492 map bytes, or 3936 bits. So 2048 + 3936 nodes still
    // fit one map node, one more needs a second, and 16000 nodes need ceil(13952 / 3936) = 4.
    auto image = BuildBTreeImage({512, 37, 0, uint64_t{c.nodes} * 512}, {});
    ASSERT_TRUE(image);
    // The image holds only the header and the map nodes; the tree's other nodes lie past its end.
    ASSERT_EQ(image->size(), (1 + c.mapNodes) * 512u);
    const uint8_t* header = image->data();
    EXPECT_EQ(Get32(header), 1u) << "the header's fLink leads to the first map node";
    HeaderRecord h = HeaderRecordFromDisk(header + 14);
    EXPECT_EQ(h.totalNodes, c.nodes);
    // freeNodes leaves out the header and every map node.
    EXPECT_EQ(h.freeNodes, c.nodes - 1 - c.mapNodes);
    // Map nodes follow the header directly, so nodes 0 through mapNodes are marked in use.
    for (uint32_t n = 0; n <= c.mapNodes; ++n) EXPECT_TRUE(MapBit(header + 248, n)) << "node " << n << " in use";
    EXPECT_FALSE(MapBit(header + 248, c.mapNodes + 1));
    for (uint32_t i = 1; i <= c.mapNodes; ++i) {
      const uint8_t* map = image->data() + i * 512;
      // Map nodes form a chain: node i links forward to i + 1 (0 for the last) and back to i - 1,
      // so node 1 points back to the header.
      EXPECT_EQ(Get32(map), i < c.mapNodes ? i + 1 : 0u) << "fLink of map node " << i;
      EXPECT_EQ(Get32(map + 4), i - 1) << "bLink of map node " << i;
      EXPECT_EQ(static_cast<int8_t>(map[8]), NODE_KIND_MAP);
      EXPECT_EQ(map[9], 0);
      // One record runs from 14 to 506, and the free-space offset 506 sits just below the
      // two-entry offset table.
      EXPECT_EQ(Get16(map + 10), 1);
      EXPECT_EQ(Get16(map + 510), 14);
      EXPECT_EQ(Get16(map + 508), 506);
      for (uint32_t b = 14; b < 506; ++b) ASSERT_EQ(map[b], 0) << "map nodes cover free nodes only";
    }
  }
}

// Builds a 20-byte extents record with key length 7, the file id and start block, and one extent
// of one block starting 100 blocks after startBlock.
std::vector<uint8_t> ExtentsRecord(uint32_t fileId, uint16_t startBlock) {
  std::vector<uint8_t> record(20, 0);
  record[0] = 7;
  Put32(record.data() + 2, fileId);
  Put16(record.data() + 6, startBlock);
  Put16(record.data() + 8, static_cast<uint16_t>(startBlock + 100));
  Put16(record.data() + 10, 1);
  return record;
}

TEST(BTreeImageTest, OneLeafHoldsAFewRecords) {
  std::vector<std::vector<uint8_t>> records = {ExtentsRecord(5, 0), ExtentsRecord(5, 3)};
  auto image = BuildBTreeImage({512, 7, 0, 22 * 512}, records);
  ASSERT_TRUE(image);
  ASSERT_EQ(image->size(), 1024u);
  HeaderRecord h = HeaderRecordFromDisk(image->data() + 14);
  // Both records fit one leaf, which is also the root, so depth is 1 and the root, first and last
  // leaf are all node 1. That leaves 22 - 2 = 20 nodes free.
  EXPECT_EQ(h.treeDepth, 1);
  EXPECT_EQ(h.rootNode, 1u);
  EXPECT_EQ(h.firstLeafNode, 1u);
  EXPECT_EQ(h.lastLeafNode, 1u);
  EXPECT_EQ(h.leafRecords, 2u);
  EXPECT_EQ(h.freeNodes, 20u);
  EXPECT_EQ((*image)[248], 0xC0) << "nodes 0 and 1 in use";
  const uint8_t* leaf = image->data() + 512;
  EXPECT_EQ(static_cast<int8_t>(leaf[8]), NODE_KIND_LEAF);
  EXPECT_EQ(leaf[9], 1);
  EXPECT_EQ(Get16(leaf + 10), 2);
  EXPECT_EQ(Get16(leaf + 510), 14);
  // Record offsets run 14, 34, 54: each record is 20 bytes and they are packed in order.
  EXPECT_EQ(Get16(leaf + 508), 34);
  EXPECT_EQ(Get16(leaf + 506), 54);
  EXPECT_EQ(std::vector<uint8_t>(leaf + 14, leaf + 34), records[0]);
  EXPECT_EQ(std::vector<uint8_t>(leaf + 34, leaf + 54), records[1]);
}

TEST(BTreeImageTest, ManyRecordsGetLeavesAndAnIndexOfPaddedKeys) {
  std::vector<std::vector<uint8_t>> records;
  for (uint16_t i = 0; i < 60; ++i) records.push_back(ExtentsRecord(5, static_cast<uint16_t>(i * 3)));
  auto image = BuildBTreeImage({512, 7, 0, 22 * 512}, records);
  ASSERT_TRUE(image);
  HeaderRecord h = HeaderRecordFromDisk(image->data() + 14);
  // 22 records of 20 bytes fill a 512-byte leaf: three leaves under one index node.
  ASSERT_EQ(h.treeDepth, 2);
  EXPECT_EQ(h.leafRecords, 60u);
  EXPECT_EQ(h.firstLeafNode, 1u);
  EXPECT_EQ(h.lastLeafNode, 3u);
  // The leaves are nodes 1 to 3 and the index root is node 4; five of the 22 nodes in use leaves
  // 17 free.
  EXPECT_EQ(h.rootNode, 4u);
  EXPECT_EQ(h.freeNodes, 22u - 5);
  uint32_t seen = 0;
  for (uint32_t leaf = 1; leaf <= 3; ++leaf) {
    const uint8_t* node = image->data() + leaf * 512;
    // Leaves are chained forward to the next leaf (0 after the last) and back to the previous one
    // (0 before the first).
    EXPECT_EQ(Get32(node), leaf < 3 ? leaf + 1 : 0u);
    EXPECT_EQ(Get32(node + 4), leaf - 1);
    seen += Get16(node + 10);
  }
  EXPECT_EQ(seen, 60u);
  const uint8_t* index = image->data() + 4 * 512;
  EXPECT_EQ(index[8], NODE_KIND_INDEX);
  EXPECT_EQ(index[9], 2);
  ASSERT_EQ(Get16(index + 10), 3);
  for (uint32_t i = 0; i < 3; ++i) {
    // Each index record is 12 bytes: the 8-byte key of the leaf's first record, with its length
    // byte set to 7, followed by the 4-byte child node number.
    const uint8_t* record = index + 14 + 12 * i;
    EXPECT_EQ(record[0], 7) << "index keys padded to the maximum key length";
    const uint8_t* firstOfLeaf = image->data() + (1 + i) * 512 + 14;
    EXPECT_EQ(std::vector<uint8_t>(record + 1, record + 8), std::vector<uint8_t>(firstOfLeaf + 1, firstOfLeaf + 8));
    EXPECT_EQ(Get32(record + 8), 1 + i) << "child";
  }
}

TEST(BTreeImageTest, RefusesWhatDoesNotFit) {
  // An empty tree needs two nodes, so a file smaller than two nodes is refused.
  EXPECT_FALSE(BuildBTreeImage({512, 7, 0, 512}, {})) << "one node cannot hold the two-node image";
  EXPECT_FALSE(BuildBTreeImage({512, 7, 0, 0}, {}));
  EXPECT_FALSE(BuildBTreeImage({500, 7, 0, 22 * 512}, {})) << "not a node size";
  std::vector<std::vector<uint8_t>> records;
  for (uint16_t i = 0; i < 60; ++i) records.push_back(ExtentsRecord(5, i));
  // Sixty records need three leaves, an index node and the header, which is five nodes, but the
  // file has only four.
  EXPECT_FALSE(BuildBTreeImage({512, 7, 0, 4 * 512}, records)) << "five nodes needed, four in the file";
  EXPECT_FALSE(BuildBTreeImage({512, 7, 0, 22 * 512}, {std::vector<uint8_t>(19, 0)})) << "odd record size";
}

}  // namespace
