#include "btree_records.h"

#include <cstring>

#include "big_endian.h"
#include "raise_status.h"

RecordList NodeRecords(const BTreeControl* tree, const uint8_t* node) {
  NodeView view(node, tree->nodeSize);
  RecordList records;
  records.reserve(view.numRecords());
  for (uint32_t i = 0; i < view.numRecords(); ++i)
    records.emplace_back(view.Record(i), view.Record(i) + view.RecordSize(i));
  return records;
}

void SetNodeRecords(const BTreeControl* tree, uint8_t* node, const RecordList& records) {
  const uint32_t nodeSize = tree->nodeSize;
  uint64_t total = NODE_DESCRIPTOR_SIZE + 2ull * (records.size() + 1);
  for (const RecordBytes& r : records) total += r.size();
  RequireDisk(total <= nodeSize);
  std::memset(node + NODE_DESCRIPTOR_SIZE, 0, nodeSize - NODE_DESCRIPTOR_SIZE);
  Put16(node + 10, static_cast<uint16_t>(records.size()));
  uint32_t offset = NODE_DESCRIPTOR_SIZE;
  for (size_t i = 0; i < records.size(); ++i) {
    Put16(node + nodeSize - 2 * (i + 1), static_cast<uint16_t>(offset));
    std::memcpy(node + offset, records[i].data(), records[i].size());
    offset += static_cast<uint32_t>(records[i].size());
  }
  Put16(node + nodeSize - 2 * (records.size() + 1), static_cast<uint16_t>(offset));
}

RecordBytes IndexRecordFor(const BTreeControl* tree, const RecordBytes& first, uint32_t child) {
  const bool bigKeys = TreeHasBigKeys(tree);
  const uint32_t fieldSize = bigKeys ? 2 : 1;
  uint32_t keySize = KeySize(first.data(), static_cast<uint32_t>(first.size()), bigKeys);
  RecordBytes record(first.begin(), first.begin() + keySize);
  if (!(tree->header.attributes & BTREE_ATTR_VARIABLE_INDEX)) {
    const uint32_t maxKey = tree->header.maxKeyLength;
    RequireDisk(keySize <= maxKey + fieldSize);
    record.resize(maxKey + fieldSize, 0);
    if (bigKeys)
      Put16(record.data(), static_cast<uint16_t>(maxKey));
    else
      record[0] = static_cast<uint8_t>(maxKey);
  }
  if (record.size() % 2) record.push_back(0);
  uint8_t childBytes[4];
  Put32(childBytes, child);
  record.insert(record.end(), childBytes, childBytes + 4);
  return record;
}

bool SameKey(const BTreeControl* tree, const RecordBytes& a, const RecordBytes& b) {
  const bool bigKeys = TreeHasBigKeys(tree);
  uint32_t sizeA = KeySize(a.data(), static_cast<uint32_t>(a.size()), bigKeys);
  uint32_t sizeB = KeySize(b.data(), static_cast<uint32_t>(b.size()), bigKeys);
  return sizeA == sizeB && std::memcmp(a.data(), b.data(), sizeA) == 0;
}
