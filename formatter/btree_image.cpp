#include "btree_image.h"

#include <algorithm>
#include <cstring>

#include "big_endian.h"
#include "btree_node.h"

namespace {

constexpr uint32_t USER_RECORD_OFFSET = 120;
constexpr uint32_t USER_RECORD_SIZE = 128;
constexpr uint32_t MAP_RECORD_OFFSET = USER_RECORD_OFFSET + USER_RECORD_SIZE;
static_assert(NODE_DESCRIPTOR_SIZE + HEADER_RECORD_SIZE == USER_RECORD_OFFSET);

// One node being filled: records from offset 14 upward, their offsets from the end downward.
class NodeBuilder {
 public:
  NodeBuilder(uint8_t* node, uint32_t nodeSize, int8_t kind, uint8_t height) : node_(node), size_(nodeSize) {
    std::memset(node_, 0, size_);
    node_[8] = static_cast<uint8_t>(kind);
    node_[9] = height;
    SetOffset(0, NODE_DESCRIPTOR_SIZE);
  }
  bool Fits(size_t recordSize) const { return free_ + recordSize + 2u * (count_ + 2u) <= size_; }
  void Append(const uint8_t* record, size_t recordSize) {
    std::memcpy(node_ + free_, record, recordSize);
    free_ += static_cast<uint32_t>(recordSize);
    ++count_;
    SetOffset(count_, free_);
    Put16(node_ + 10, count_);
  }
  // Appends a record of `recordSize` zero bytes (the header node's user and map records).
  uint8_t* AppendZeros(uint32_t recordSize) {
    uint8_t* at = node_ + free_;
    free_ += recordSize;
    ++count_;
    SetOffset(count_, free_);
    Put16(node_ + 10, count_);
    return at;
  }
  void Link(uint32_t fLink, uint32_t bLink) {
    Put32(node_, fLink);
    Put32(node_ + 4, bLink);
  }
  uint16_t count() const { return count_; }

 private:
  void SetOffset(uint32_t index, uint32_t offset) { Put16(node_ + size_ - 2 * (index + 1), static_cast<uint16_t>(offset)); }

  uint8_t* node_;
  uint32_t size_;
  uint32_t free_ = NODE_DESCRIPTOR_SIZE;
  uint16_t count_ = 0;
};

// An index record pointing at `child`, keyed by the first key of the child's first record.
std::optional<std::vector<uint8_t>> IndexRecord(const BTreeImageShape& shape, const std::vector<uint8_t>& first,
                                                uint32_t child) {
  const bool bigKeys = shape.attributes & BTREE_ATTR_BIG_KEYS;
  const uint32_t lengthField = bigKeys ? 2 : 1;
  if (first.size() < lengthField) return std::nullopt;
  const uint32_t keyLength = bigKeys ? Get16(first.data()) : first[0];
  if (lengthField + keyLength > first.size()) return std::nullopt;
  std::vector<uint8_t> record;
  if (shape.attributes & BTREE_ATTR_VARIABLE_INDEX) {
    record.assign(first.begin(), first.begin() + lengthField + keyLength);
  } else {
    // Fixed-length index keys: padded to the maximum key length, which the length field gives.
    if (keyLength > shape.maxKeyLength) return std::nullopt;
    record.assign(lengthField + shape.maxKeyLength, 0);
    std::memcpy(record.data(), first.data(), lengthField + keyLength);
    if (bigKeys)
      Put16(record.data(), shape.maxKeyLength);
    else
      record[0] = static_cast<uint8_t>(shape.maxKeyLength);
  }
  if (record.size() % 2) record.push_back(0);
  record.resize(record.size() + 4);
  Put32(record.data() + record.size() - 4, child);
  return record;
}

// The nodes of one tree level and a copy of the first record of each.
struct Level {
  std::vector<uint32_t> nodes;
  std::vector<std::vector<uint8_t>> firstRecords;
};

// Packs records into nodes numbered from *next; links them as siblings.
bool PackLevel(const BTreeImageShape& shape, std::vector<uint8_t>& image, uint32_t totalNodes, uint32_t* next,
               const std::vector<std::vector<uint8_t>>& records, int8_t kind, uint8_t height, Level* level) {
  const uint32_t nodeSize = shape.nodeSize;
  std::optional<NodeBuilder> node;
  for (const std::vector<uint8_t>& record : records) {
    if (record.size() % 2 || record.size() + NODE_DESCRIPTOR_SIZE + 4 > nodeSize) return false;
    if (!node || !node->Fits(record.size())) {
      if (*next >= totalNodes) return false;
      const uint32_t number = (*next)++;
      if (image.size() < uint64_t{*next} * nodeSize) image.resize(uint64_t{*next} * nodeSize);
      node.emplace(image.data() + uint64_t{number} * nodeSize, nodeSize, kind, height);
      level->nodes.push_back(number);
      level->firstRecords.push_back(record);
    }
    node->Append(record.data(), record.size());
  }
  // Siblings are linked once all are placed (growing the image may have moved earlier nodes).
  for (size_t i = 0; i < level->nodes.size(); ++i) {
    uint8_t* at = image.data() + uint64_t{level->nodes[i]} * nodeSize;
    Put32(at, i + 1 < level->nodes.size() ? level->nodes[i + 1] : 0);
    Put32(at + 4, i > 0 ? level->nodes[i - 1] : 0);
  }
  return true;
}

void SetMapBit(std::vector<uint8_t>& image, const BTreeImageShape& shape, uint32_t node, uint32_t mapNodes) {
  const uint32_t headerBits = HeaderMapBits(shape.nodeSize);
  uint8_t* map;
  uint32_t bit = node;
  if (bit < headerBits) {
    map = image.data() + MAP_RECORD_OFFSET;
  } else {
    bit -= headerBits;
    const uint32_t mapNode = 1 + bit / MapNodeBits(shape.nodeSize);
    if (mapNode > mapNodes) return;
    bit %= MapNodeBits(shape.nodeSize);
    map = image.data() + uint64_t{mapNode} * shape.nodeSize + NODE_DESCRIPTOR_SIZE;
  }
  map[bit / 8] = static_cast<uint8_t>(map[bit / 8] | (0x80u >> (bit % 8)));
}

}  // namespace

uint32_t HeaderMapBits(uint32_t nodeSize) { return (nodeSize - MAP_RECORD_OFFSET - 8) * 8; }
uint32_t MapNodeBits(uint32_t nodeSize) { return (nodeSize - NODE_DESCRIPTOR_SIZE - 6) * 8; }

std::optional<std::vector<uint8_t>> BuildBTreeImage(const BTreeImageShape& shape,
                                                    const std::vector<std::vector<uint8_t>>& records) {
  const uint32_t nodeSize = shape.nodeSize;
  if (!IsValidNodeSize(nodeSize) || shape.fileSize / nodeSize > UINT32_MAX) return std::nullopt;
  const uint32_t totalNodes = static_cast<uint32_t>(shape.fileSize / nodeSize);
  if (totalNodes < 2) return std::nullopt;
  const uint32_t headerBits = HeaderMapBits(nodeSize);
  const uint32_t mapBits = MapNodeBits(nodeSize);
  const uint32_t mapNodes = totalNodes > headerBits ? (totalNodes - headerBits + mapBits - 1) / mapBits : 0;
  if (1 + mapNodes > totalNodes) return std::nullopt;

  std::vector<uint8_t> image(uint64_t{std::max<uint32_t>(2, 1 + mapNodes)} * nodeSize, 0);
  for (uint32_t i = 1; i <= mapNodes; ++i) {
    NodeBuilder map(image.data() + uint64_t{i} * nodeSize, nodeSize, NODE_KIND_MAP, 0);
    map.AppendZeros(nodeSize - NODE_DESCRIPTOR_SIZE - 6);
    map.Link(i < mapNodes ? i + 1 : 0, i - 1);
  }
  uint32_t next = 1 + mapNodes;

  // Leaves, then index levels until one node holds them all.
  HeaderRecord header{};
  Level level;
  if (!records.empty()) {
    if (!PackLevel(shape, image, totalNodes, &next, records, NODE_KIND_LEAF, 1, &level)) return std::nullopt;
    header.treeDepth = 1;
    header.firstLeafNode = level.nodes.front();
    header.lastLeafNode = level.nodes.back();
    while (level.nodes.size() > 1) {
      std::vector<std::vector<uint8_t>> above;
      for (size_t i = 0; i < level.nodes.size(); ++i) {
        auto record = IndexRecord(shape, level.firstRecords[i], level.nodes[i]);
        if (!record) return std::nullopt;
        above.push_back(std::move(*record));
      }
      Level upper;
      if (!PackLevel(shape, image, totalNodes, &next, above, NODE_KIND_INDEX,
                     static_cast<uint8_t>(header.treeDepth + 1), &upper))
        return std::nullopt;
      ++header.treeDepth;
      level = std::move(upper);
    }
    header.rootNode = level.nodes.front();
  }

  NodeBuilder head(image.data(), nodeSize, NODE_KIND_HEADER, 0);
  head.Link(mapNodes ? 1 : 0, 0);
  uint8_t* headerRecord = head.AppendZeros(HEADER_RECORD_SIZE);
  head.AppendZeros(USER_RECORD_SIZE);
  head.AppendZeros(nodeSize - 8 - MAP_RECORD_OFFSET);
  header.leafRecords = static_cast<uint32_t>(records.size());
  header.nodeSize = static_cast<uint16_t>(nodeSize);
  header.maxKeyLength = shape.maxKeyLength;
  header.totalNodes = totalNodes;
  header.freeNodes = totalNodes - next;
  header.clumpSize = static_cast<uint32_t>(shape.fileSize);
  header.attributes = shape.attributes;
  HeaderRecordToDisk(header, headerRecord);
  for (uint32_t node = 0; node < next; ++node) SetMapBit(image, shape, node, mapNodes);
  return image;
}
