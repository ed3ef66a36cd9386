// Records of a node as a list, and index records built from a node's first record.
#pragma once
#include <cstdint>

#include "btree.h"

// The records of a node buffer (validated).
RecordList NodeRecords(const BTreeControl* tree, const uint8_t* node);
// Replaces the records and the offset table of a node buffer; the descriptor's kind,
// height and links stay. The free space is cleared.
void SetNodeRecords(const BTreeControl* tree, uint8_t* node, const RecordList& records);
// An index record pointing at `child`, keyed by the key of `first`.
RecordBytes IndexRecordFor(const BTreeControl* tree, const RecordBytes& first, uint32_t child);
// Whether two records have the same key.
bool SameKey(const BTreeControl* tree, const RecordBytes& a, const RecordBytes& b);
inline uint32_t RecordCost(const RecordBytes& record) { return static_cast<uint32_t>(record.size()) + 2; }
inline uint32_t NodeCapacity(const BTreeControl* tree) { return tree->nodeSize - 18; }
