#include "btree_node_layout.h"

#include "big_endian.h"

std::string ParseNodeLayout(const uint8_t* node, uint32_t nodeSize, NodeLayout& layout) {
  layout.descriptor = NodeDescriptorFromDisk(node);
  layout.offsets.clear();
  const uint32_t n = layout.descriptor.numRecords;
  if (NODE_DESCRIPTOR_SIZE + 2u * (n + 1) > nodeSize)
    return std::to_string(n) + " records cannot fit in a node of " + std::to_string(nodeSize) + " bytes";
  const uint32_t tableStart = nodeSize - 2u * (n + 1);
  std::vector<uint32_t> offsets(n + 1);
  for (uint32_t i = 0; i <= n; ++i) offsets[i] = Get16(node + nodeSize - 2 * (i + 1));
  if (offsets[0] != NODE_DESCRIPTOR_SIZE) return "record 0 starts at " + std::to_string(offsets[0]) + " instead of 14";
  for (uint32_t i = 1; i <= n; ++i) {
    const char* what = i == n ? "the free space" : "record ";
    std::string which = i == n ? what : what + std::to_string(i);
    if (offsets[i] <= offsets[i - 1])
      return which + " starts at " + std::to_string(offsets[i]) + ", not after record " + std::to_string(i - 1) +
             " at " + std::to_string(offsets[i - 1]);
    if (offsets[i] % 2 != 0) return which + " starts at the odd offset " + std::to_string(offsets[i]);
  }
  if (offsets[n] > tableStart)
    return "the records run to " + std::to_string(offsets[n]) + ", into the offset table at " +
           std::to_string(tableStart);
  layout.offsets = std::move(offsets);
  return {};
}
