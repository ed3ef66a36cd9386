// B-tree node layout: the 14-byte node descriptor, the record offsets at the end of the
// node, the header record of node 0 and key/record-data positions. Every accessor checks
// the node against its size, so a damaged node raises STATUS_DISK_CORRUPT_ERROR.
#pragma once
#include <cstdint>

constexpr uint32_t NODE_DESCRIPTOR_SIZE = 14;
constexpr int8_t NODE_KIND_LEAF = -1;
constexpr int8_t NODE_KIND_INDEX = 0;
constexpr int8_t NODE_KIND_HEADER = 1;
constexpr int8_t NODE_KIND_MAP = 2;

constexpr uint32_t HEADER_RECORD_SIZE = 106;
constexpr uint32_t BTREE_ATTR_BIG_KEYS = 0x2;       // key length fields are u16
constexpr uint32_t BTREE_ATTR_VARIABLE_INDEX = 0x4;  // index keys are variable-length

struct HeaderRecord {
  uint16_t treeDepth;
  uint32_t rootNode;
  uint32_t leafRecords;
  uint32_t firstLeafNode;
  uint32_t lastLeafNode;
  uint16_t nodeSize;
  uint16_t maxKeyLength;
  uint32_t totalNodes;
  uint32_t freeNodes;
  uint16_t reserved1;
  uint32_t clumpSize;
  uint8_t btreeType;
  uint8_t reserved2;
  uint32_t attributes;
  uint8_t reserved3[64];
};

HeaderRecord HeaderRecordFromDisk(const uint8_t* disk);
void HeaderRecordToDisk(const HeaderRecord& header, uint8_t* disk);

bool IsValidNodeSize(uint32_t nodeSize);

struct NodeDescriptor {
  uint32_t fLink;
  uint32_t bLink;
  int8_t kind;
  uint8_t height;
  uint16_t numRecords;
};

// A read-only view of one node buffer with checked record access.
class NodeView {
 public:
  NodeView(const uint8_t* node, uint32_t nodeSize);
  const NodeDescriptor& descriptor() const { return descriptor_; }
  uint16_t numRecords() const { return descriptor_.numRecords; }
  // Offsets of record i and of the free space (i == numRecords), validated at construction.
  uint32_t RecordOffset(uint32_t i) const;
  uint32_t RecordSize(uint32_t i) const { return RecordOffset(i + 1) - RecordOffset(i); }
  const uint8_t* Record(uint32_t i) const { return node_ + RecordOffset(i); }
  uint32_t FreeSpace() const;

 private:
  const uint8_t* node_;
  uint32_t nodeSize_;
  NodeDescriptor descriptor_;
};

NodeDescriptor NodeDescriptorFromDisk(const uint8_t* node);

// Size of the key of a record (length field included), checked against the record size.
uint32_t KeySize(const uint8_t* record, uint32_t recordSize, bool bigKeys);
// Offset of the record's data from the start of its key (the first even offset after the key).
uint32_t RecordDataOffset(const uint8_t* record, uint32_t recordSize, bool bigKeys);
// Child node of an index record: the u32 in the record's last four bytes.
uint32_t IndexRecordChild(const uint8_t* record, uint32_t recordSize);
