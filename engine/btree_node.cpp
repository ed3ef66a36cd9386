#include "btree_node.h"

#include <cstring>

#include "big_endian.h"
#include "raise_status.h"

HeaderRecord HeaderRecordFromDisk(const uint8_t* d) {
  HeaderRecord h{};
  h.treeDepth = Get16(d + 0);
  h.rootNode = Get32(d + 2);
  h.leafRecords = Get32(d + 6);
  h.firstLeafNode = Get32(d + 10);
  h.lastLeafNode = Get32(d + 14);
  h.nodeSize = Get16(d + 18);
  h.maxKeyLength = Get16(d + 20);
  h.totalNodes = Get32(d + 22);
  h.freeNodes = Get32(d + 26);
  h.reserved1 = Get16(d + 30);
  h.clumpSize = Get32(d + 32);
  h.btreeType = d[36];
  h.reserved2 = d[37];
  h.attributes = Get32(d + 38);
  std::memcpy(h.reserved3, d + 42, 64);
  return h;
}

void HeaderRecordToDisk(const HeaderRecord& h, uint8_t* d) {
  Put16(d + 0, h.treeDepth);
  Put32(d + 2, h.rootNode);
  Put32(d + 6, h.leafRecords);
  Put32(d + 10, h.firstLeafNode);
  Put32(d + 14, h.lastLeafNode);
  Put16(d + 18, h.nodeSize);
  Put16(d + 20, h.maxKeyLength);
  Put32(d + 22, h.totalNodes);
  Put32(d + 26, h.freeNodes);
  Put16(d + 30, h.reserved1);
  Put32(d + 32, h.clumpSize);
  d[36] = h.btreeType;
  d[37] = h.reserved2;
  Put32(d + 38, h.attributes);
  std::memcpy(d + 42, h.reserved3, 64);
}

bool IsValidNodeSize(uint32_t nodeSize) {
  for (uint32_t size = 512; size <= 32768; size *= 2)
    if (nodeSize == size) return true;
  return false;
}

NodeDescriptor NodeDescriptorFromDisk(const uint8_t* node) {
  NodeDescriptor n{};
  n.fLink = Get32(node);
  n.bLink = Get32(node + 4);
  n.kind = static_cast<int8_t>(node[8]);
  n.height = node[9];
  n.numRecords = Get16(node + 10);
  return n;
}

NodeView::NodeView(const uint8_t* node, uint32_t nodeSize)
    : node_(node), nodeSize_(nodeSize), descriptor_(NodeDescriptorFromDisk(node)) {
  // The offset table (numRecords + 1 entries) must fit after the descriptor, and the
  // offsets must rise from the descriptor's end to the start of the offset table.
  const uint32_t n = descriptor_.numRecords;
  RequireDisk(NODE_DESCRIPTOR_SIZE + 2u * (n + 1) <= nodeSize_);
  const uint32_t tableStart = nodeSize_ - 2u * (n + 1);
  uint32_t previous = NODE_DESCRIPTOR_SIZE;
  for (uint32_t i = 0; i <= n; ++i) {
    uint32_t offset = Get16(node_ + nodeSize_ - 2 * (i + 1));
    RequireDisk(offset >= previous && offset <= tableStart);
    previous = offset;
  }
}

uint32_t NodeView::RecordOffset(uint32_t i) const {
  RequireDisk(i <= descriptor_.numRecords);
  return Get16(node_ + nodeSize_ - 2 * (i + 1));
}

uint32_t NodeView::FreeSpace() const {
  return nodeSize_ - RecordOffset(descriptor_.numRecords) - 2u * (descriptor_.numRecords + 1);
}

uint32_t KeySize(const uint8_t* record, uint32_t recordSize, bool bigKeys) {
  uint32_t fieldSize = bigKeys ? 2 : 1;
  RequireDisk(recordSize >= fieldSize);
  uint32_t size = (bigKeys ? Get16(record) : record[0]) + fieldSize;
  RequireDisk(size <= recordSize);
  return size;
}

uint32_t RecordDataOffset(const uint8_t* record, uint32_t recordSize, bool bigKeys) {
  uint32_t fieldSize = bigKeys ? 2 : 1;
  uint32_t keyLength = KeySize(record, recordSize, bigKeys) - fieldSize;
  uint32_t offset = (keyLength + fieldSize + 1) & ~1u;
  RequireDisk(offset <= recordSize);
  return offset;
}

uint32_t IndexRecordChild(const uint8_t* record, uint32_t recordSize) {
  RequireDisk(recordSize >= 4);
  return Get32(record + recordSize - 4);
}
