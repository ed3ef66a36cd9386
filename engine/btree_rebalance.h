// Changing the records of a node: in place when it fits, otherwise by rebalancing the
// node with its two siblings, and carrying the consequences up the index levels.
#pragma once
#include <cstdint>

#include "btree.h"

// Leaf-level changes at index `i` of the request's current node.
void InsertRecordAt(BTreeRequest* request, uint32_t i, RecordBytes record);
void DeleteRecordAt(BTreeRequest* request, uint32_t i);
void ReplaceRecordAt(BTreeRequest* request, uint32_t i, RecordBytes data);
// Writes a window of record data in place (operation 2).
void WriteRecordWindow(BTreeRequest* request, uint32_t i);
// Applies the pending actions level by level up the descent path, then splits the root
// when the top level asks for a new sibling.
void ApplyPendingActions(BTreeRequest* request);
// Makes the root of an empty tree: a new empty leaf.
void CreateRootLeaf(BTreeRequest* request);
