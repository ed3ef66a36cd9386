// The initial image of a B-tree file of a new volume: the header node, the map nodes when the
// file has more nodes than the header node's map covers, and any records the tree starts with
// (the bad-block file's extents), packed into leaves with index nodes above them.
#pragma once
#include <cstdint>
#include <optional>
#include <vector>

struct BTreeImageShape {
  uint32_t nodeSize = 512;
  uint16_t maxKeyLength = 0;
  uint32_t attributes = 0;  // bit 1: u16 key lengths; bit 2: variable-length index keys
  uint64_t fileSize = 0;    // bytes; total nodes = fileSize / nodeSize
};

// Bits of the node map held by the header node and by each map node.
uint32_t HeaderMapBits(uint32_t nodeSize);
uint32_t MapNodeBits(uint32_t nodeSize);

// Builds the image: at least two nodes long, as many as the tree uses otherwise. `records` are
// whole leaf records (key with its length field, padded to an even size, then the data) in key
// order. Returns nothing when the tree does not fit in the file or a record does not fit in a node.
std::optional<std::vector<uint8_t>> BuildBTreeImage(const BTreeImageShape& shape,
                                                    const std::vector<std::vector<uint8_t>>& records);
