// Structural check of one B-tree file: header record, node map, every node reachable from the
// root (kinds, heights, record offsets, keys and their order, sibling links, index keys), the
// map bits against the nodes in use and the emptiness of free nodes. Returns the leaf records
// it reached, for the checks of the tree's contents.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "btree_keys.h"
#include "btree_node.h"
#include "byte_source.h"
#include "finding_sink.h"

struct TreeTraits {
  std::string name;  // "catalog", "extents" or "attributes", for messages
  KeyKind keyKind = KeyKind::HfsCatalog;
  bool hfsPlus = false;
  uint32_t requiredNodeSize = 0;      // 0: any valid node size
  uint32_t expectedMaxKeyLength = 0;  // 0: not checked
  bool freeNodesMustBeZero = true;
};

struct LeafRecord {
  uint32_t node = 0;      // node number
  uint32_t index = 0;     // record index in the node
  uint32_t nodeSlot = 0;  // which of TreeContents::leafNodes holds it
  uint32_t keyOffset = 0;
  uint32_t keySize = 0;  // length field included
  uint32_t dataOffset = 0;
  uint32_t dataSize = 0;
};

struct TreeContents {
  bool usable = false;  // the header could be read; records are those that were reached
  HeaderRecord header{};
  std::vector<std::vector<uint8_t>> leafNodes;
  std::vector<LeafRecord> records;  // in key order
  uint32_t nodesInUse = 0;

  const uint8_t* KeyOf(const LeafRecord& r) const { return leafNodes[r.nodeSlot].data() + r.keyOffset; }
  const uint8_t* DataOf(const LeafRecord& r) const { return leafNodes[r.nodeSlot].data() + r.dataOffset; }
};

TreeContents CheckBTree(const ByteSource& file, const TreeTraits& traits, FindingSink& sink);
