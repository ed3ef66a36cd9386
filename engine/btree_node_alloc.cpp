// Allocating and freeing tree nodes through the node map: the header node's map record,
// continued by map nodes chained from the header node's fLink.
#include <cstring>

#include "big_endian.h"
#include "btree.h"
#include "raise_status.h"

namespace {

bool TestBit(const uint8_t* map, uint32_t bit) { return map[bit / 8] & (0x80 >> (bit % 8)); }
void SetBit(uint8_t* map, uint32_t bit, bool value) {
  if (value)
    map[bit / 8] |= static_cast<uint8_t>(0x80 >> (bit % 8));
  else
    map[bit / 8] &= static_cast<uint8_t>(~(0x80 >> (bit % 8)));
}

// First clear bit among `bits`, whole 0xFF bytes skipped; UINT32_MAX when none.
uint32_t FirstClearBit(const uint8_t* map, uint32_t bits) {
  for (uint32_t byte = 0; byte * 8 < bits; ++byte) {
    if (map[byte] == 0xFF) continue;
    for (uint32_t bit = byte * 8; bit < byte * 8 + 8 && bit < bits; ++bit)
      if (!TestBit(map, bit)) return bit;
  }
  return UINT32_MAX;
}

uint32_t MapNodeBits(const BTreeControl* tree) { return (tree->nodeSize - 20) * 8; }

// Visits the map nodes in chain order: visit(node number, node buffer, first bit) returns
// true to stop. Returns the total number of bits the maps cover.
template <typename Visit>
uint64_t WalkMapNodes(BTreeControl* tree, uint8_t* buffer, Visit visit) {
  uint64_t covered = tree->mapBits;
  uint32_t next = NodeDescriptorFromDisk(tree->headerNode).fLink;
  for (uint32_t budget = tree->header.totalNodes; next != 0; --budget) {
    RequireDisk(budget != 0);
    ReadTreeNode(tree, next, buffer);
    NodeDescriptor d = NodeDescriptorFromDisk(buffer);
    RequireDisk(d.kind == NODE_KIND_MAP);
    if (visit(next, buffer, covered)) return covered;
    covered += MapNodeBits(tree);
    next = d.fLink;
  }
  return covered;
}

// Sets or clears the map bit of `node`; false when no map covers it.
bool ChangeMapBit(BTreeControl* tree, uint32_t node, bool used) {
  if (node < tree->mapBits) {
    SetBit(tree->headerNode + tree->mapOffset, node, used);
    tree->headerDirty = true;
    return true;
  }
  PoolBuffer buffer(tree->nodeSize);
  bool done = false;
  WalkMapNodes(tree, buffer.get(), [&](uint32_t number, uint8_t* map, uint64_t first) {
    if (node >= first + MapNodeBits(tree)) return false;
    SetBit(map + NODE_DESCRIPTOR_SIZE, static_cast<uint32_t>(node - first), used);
    WriteNodeBytes(tree, number, 0, map, tree->nodeSize);
    done = true;
    return true;
  });
  return done;
}

void InitialiseMapNode(BTreeControl* tree, uint8_t* node, uint32_t bLink) {
  std::memset(node, 0, tree->nodeSize);
  Put32(node + 4, bLink);
  node[8] = static_cast<uint8_t>(NODE_KIND_MAP);
  node[9] = 0;
  Put16(node + 10, 1);
  Put16(node + tree->nodeSize - 2, NODE_DESCRIPTOR_SIZE);
  Put16(node + tree->nodeSize - 4, static_cast<uint16_t>(tree->nodeSize - 6));
}

// Takes the first clear bit of all maps; UINT32_MAX when none.
uint32_t TakeClearBit(BTreeControl* tree) {
  uint32_t bit = FirstClearBit(tree->headerNode + tree->mapOffset, tree->mapBits);
  if (bit != UINT32_MAX) {
    SetBit(tree->headerNode + tree->mapOffset, bit, true);
    tree->headerDirty = true;
    return bit;
  }
  PoolBuffer buffer(tree->nodeSize);
  uint32_t found = UINT32_MAX;
  WalkMapNodes(tree, buffer.get(), [&](uint32_t number, uint8_t* map, uint64_t first) {
    uint32_t clear = FirstClearBit(map + NODE_DESCRIPTOR_SIZE, MapNodeBits(tree));
    if (clear == UINT32_MAX || first + clear > UINT32_MAX) return false;
    SetBit(map + NODE_DESCRIPTOR_SIZE, clear, true);
    WriteNodeBytes(tree, number, 0, map, tree->nodeSize);
    found = static_cast<uint32_t>(first + clear);
    return true;
  });
  return found;
}

// Adds map nodes until the maps cover every node of the file.
void ExtendMap(BTreeControl* tree) {
  PoolBuffer buffer(tree->nodeSize);
  for (;;) {
    uint32_t lastMap = 0;
    uint64_t covered = WalkMapNodes(tree, buffer.get(), [&](uint32_t number, uint8_t*, uint64_t) {
      lastMap = number;
      return false;
    });
    if (covered >= tree->header.totalNodes) return;
    uint32_t number = TakeClearBit(tree);
    bool marksItself = false;
    if (number == UINT32_MAX || number >= tree->header.totalNodes) {
      RequireDisk(number == UINT32_MAX);
      number = static_cast<uint32_t>(covered);
      marksItself = true;
    }
    RequireDisk(tree->header.freeNodes > 0);
    --tree->header.freeNodes;
    tree->headerDirty = true;
    InitialiseMapNode(tree, buffer.get(), lastMap);
    if (marksItself) SetBit(buffer.get() + NODE_DESCRIPTOR_SIZE, 0, true);
    WriteNodeBytes(tree, number, 0, buffer.get(), tree->nodeSize);
    if (lastMap == 0) {
      Put32(tree->headerNode, number);
      tree->headerDirty = true;
    } else {
      uint8_t link[4];
      Put32(link, number);
      WriteNodeBytes(tree, lastMap, 0, link, 4);
    }
  }
}

}  // namespace

uint32_t AllocateTreeNode(BTreeControl* tree) {
  if (tree->header.freeNodes == 0) {
    RequireDisk(tree->hooks.extendFile != nullptr);
    tree->hooks.extendFile(tree);
  }
  ExtendMap(tree);
  uint32_t node = TakeClearBit(tree);
  RequireDisk(node != UINT32_MAX && node < tree->header.totalNodes && tree->header.freeNodes > 0);
  --tree->header.freeNodes;
  tree->headerDirty = true;
  return node;
}

void FreeTreeNode(BTreeControl* tree, uint32_t node) {
  RequireDisk(node != 0 && node < tree->header.totalNodes);
  RequireDisk(ChangeMapBit(tree, node, false));
  ++tree->header.freeNodes;
  tree->headerDirty = true;
  PoolBuffer zeros(tree->nodeSize);
  WriteNodeBytes(tree, node, 0, zeros.get(), tree->nodeSize);
}
