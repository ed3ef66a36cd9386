// The record layout of one B-tree node: its descriptor and the record offsets at its end,
// validated without trusting anything in the node.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "btree_node.h"

struct NodeLayout {
  NodeDescriptor descriptor{};
  std::vector<uint32_t> offsets;  // start of each record, then the start of the free space

  uint32_t RecordCount() const { return static_cast<uint32_t>(offsets.size()) - 1; }
  uint32_t RecordOffset(uint32_t i) const { return offsets[i]; }
  uint32_t RecordSize(uint32_t i) const { return offsets[i + 1] - offsets[i]; }
};

// Fills `layout` from the node. Returns an empty string when every record lies inside the
// node, starts at an even offset after the previous one and the offset table fits; otherwise
// what is wrong (the layout then holds only the descriptor).
std::string ParseNodeLayout(const uint8_t* node, uint32_t nodeSize, NodeLayout& layout);
