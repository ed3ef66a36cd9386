// Opening and closing a tree, loading its header node and reading nodes.
#include <cstring>

#include "btree.h"
#include "mutex_guard.h"
#include "raise_status.h"

namespace {


void LocateMapRecord(BTreeControl* tree) {
  NodeView view(tree->headerNode, tree->nodeSize);
  RequireDisk(view.numRecords() >= 3);
  RequireDisk(view.RecordSize(0) >= HEADER_RECORD_SIZE);
  tree->mapOffset = view.RecordOffset(2);
  tree->mapBits = 8 * view.RecordSize(2);
}

}  // namespace

void OpenTree(BTreeControl* tree, const BTreeHooks& hooks, void* owner) {
  *tree = BTreeControl{};
  tree->signature = BTREE_SIGNATURE;
  tree->hooks = hooks;
  tree->owner = owner;
  try {
    tree->treeLock = Platform().CreateResource();
    tree->headerMutex = Platform().CreateMutex();
    LoadTreeHeader(tree);
  } catch (...) {
    CloseTree(tree);
    throw;
  }
}

void CloseTree(BTreeControl* tree) {
  if (tree->signature != BTREE_SIGNATURE) return;
  AbortTreeChange(tree);
  Platform().Free(tree->headerNode);
  if (tree->treeLock) Platform().DestroyResource(tree->treeLock);
  if (tree->headerMutex) Platform().DestroyMutex(tree->headerMutex);
  *tree = BTreeControl{};
}

void LoadTreeHeader(BTreeControl* tree) {
  if (tree->headerLoaded) return;
  MutexGuard guard(tree->headerMutex);
  if (tree->headerLoaded) return;
  tree->hooks.refreshFileGeometry(tree);
  if (!tree->headerNode) {
    uint8_t record[HEADER_RECORD_SIZE];
    tree->hooks.nodeIo(tree, 0, NODE_DESCRIPTOR_SIZE, record, HEADER_RECORD_SIZE, true);
    HeaderRecord header = HeaderRecordFromDisk(record);
    RequireDisk(IsValidNodeSize(header.nodeSize));
    tree->nodeSize = header.nodeSize;
    tree->headerNode = static_cast<uint8_t*>(Platform().Allocate(tree->nodeSize, ALLOC_NONPAGED | ALLOC_ZERO));
  }
  ReadNodeBytes(tree, 0, 0, tree->headerNode, tree->nodeSize);
  tree->header = HeaderRecordFromDisk(tree->headerNode + NODE_DESCRIPTOR_SIZE);
  RequireDisk(tree->header.nodeSize == tree->nodeSize);
  LocateMapRecord(tree);
  tree->headerLoaded = true;
  tree->headerDirty = false;
}

void ReadTreeNode(BTreeControl* tree, uint32_t node, uint8_t* buffer) {
  RequireDisk(node < tree->header.totalNodes);
  ReadNodeBytes(tree, node, 0, buffer, tree->nodeSize);
}
