// The B-tree operation: descend from the root through the index levels, scan the leaves,
// let the visitor pick the record and act on it.
#include <algorithm>
#include <cstring>

#include "btree.h"
#include "btree_rebalance.h"
#include "raise_status.h"

namespace {

bool AcceptAll(BTreeRequest*, const uint8_t*, uint32_t, int) { return true; }

// One index level: pick the last record whose key is not after the search key.
void IndexStep(BTreeRequest* r) {
  BTreeControl* tree = r->tree;
  ReadTreeNode(tree, r->currentNode, r->nodeBuffer);
  NodeView view(r->nodeBuffer, tree->nodeSize);
  --r->level;
  RequireDisk(view.descriptor().kind == NODE_KIND_INDEX && view.descriptor().height == r->level);
  const uint32_t n = view.numRecords();
  RequireDisk(n > 0);
  uint32_t chosen = n - 1;
  for (uint32_t i = 1; i < n; ++i) {
    int code = tree->hooks.compareKeys(r, view.Record(i), view.RecordSize(i)) & ~COMPARE_CANDIDATE;
    if (code == COMPARE_BEFORE) {
      chosen = i - 1;
      break;
    }
    if (code != COMPARE_AFTER) {
      chosen = i;
      break;
    }
  }
  uint32_t child = IndexRecordChild(view.Record(chosen), view.RecordSize(chosen));
  RequireDisk(child != 0 && child < tree->header.totalNodes);
  r->path.push_back({r->currentNode, chosen});
  r->currentNode = child;
}

void ReadWindow(BTreeRequest* r, const NodeView& view, uint32_t index) {
  const uint32_t nodeSize = r->tree->nodeSize;
  const uint32_t recordOffset = view.RecordOffset(index);
  const uint32_t recordSize = view.RecordSize(index);
  const uint32_t dataStart = RecordDataOffset(view.Record(index), recordSize, TreeHasBigKeys(r->tree));
  uint64_t start = (r->dataOffset & BTREE_OFFSET_FROM_KEY)
                       ? uint64_t{recordOffset} + (r->dataOffset & ~BTREE_OFFSET_FROM_KEY)
                       : uint64_t{recordOffset} + dataStart + r->dataOffset;
  RequireDisk(start <= nodeSize);
  uint32_t length = static_cast<uint32_t>(std::min<uint64_t>(r->dataLength, nodeSize - start));
  std::memcpy(r->dataBuffer, r->nodeBuffer + start, length);
  r->transferred = length;
  r->recordSize = recordSize;
  r->recordDataOffset = dataStart;
}

void Dispatch(BTreeRequest* r, const NodeView& view, bool found, uint32_t index) {
  // Only a change collects pending actions; a read runs under the shared lock beside others
  // and must not touch the tree's change state.
  if (r->operation != BTreeReadRecord) r->tree->pending.Clear();
  switch (r->operation) {
    case BTreeReadRecord:
      if (!found) RaiseStatus(STATUS_NOT_FOUND);
      ReadWindow(r, view, index);
      return;
    case BTreeWriteRecord:
      if (!found) RaiseStatus(STATUS_NOT_FOUND);
      WriteRecordWindow(r, index);
      return;
    case BTreeInsertRecord: {
      if (found) RaiseStatus(STATUS_OBJECT_NAME_COLLISION);
      const auto* bytes = static_cast<const uint8_t*>(r->dataBuffer);
      InsertRecordAt(r, index, RecordBytes(bytes, bytes + r->dataLength));
      return;
    }
    case BTreeDeleteRecord:
      if (!found) RaiseStatus(STATUS_NOT_FOUND);
      DeleteRecordAt(r, index);
      return;
    case BTreeReplaceRecord: {
      if (!found) RaiseStatus(STATUS_NOT_FOUND);
      const auto* bytes = static_cast<const uint8_t*>(r->dataBuffer);
      ReplaceRecordAt(r, index, RecordBytes(bytes, bytes + r->dataLength));
      return;
    }
    default:
      RaiseStatus(STATUS_INVALID_PARAMETER);
  }
}

// Scans leaves from the current node; at most totalNodes leaves are visited.
void LeafSearch(BTreeRequest* r) {
  BTreeControl* tree = r->tree;
  --r->level;
  RequireDisk(r->level == 1);
  uint32_t budget = tree->header.totalNodes;
  uint32_t node = r->currentNode;
  for (;;) {
    if (budget-- == 0) RaiseStatus(STATUS_NOT_FOUND);
    r->currentNode = node;
    ReadTreeNode(tree, node, r->nodeBuffer);
    NodeView view(r->nodeBuffer, tree->nodeSize);
    RequireDisk(view.descriptor().kind == NODE_KIND_LEAF && view.descriptor().height == 1);
    const uint32_t n = view.numRecords();
    for (uint32_t i = 0; i < n; ++i) {
      int code = tree->hooks.compareKeys(r, view.Record(i), view.RecordSize(i));
      if ((code & COMPARE_CANDIDATE) && r->visitor(r, view.Record(i), view.RecordSize(i), code)) {
        Dispatch(r, view, true, i);
        return;
      }
      if (code == COMPARE_BEFORE) {
        if (r->operation == BTreeInsertRecord) {
          Dispatch(r, view, false, i);
          return;
        }
        RaiseStatus(STATUS_NOT_FOUND);
      }
    }
    if (r->operation == BTreeInsertRecord) {
      Dispatch(r, view, false, n);
      return;
    }
    if (r->operation != BTreeReadRecord || view.descriptor().fLink == 0) RaiseStatus(STATUS_NOT_FOUND);
    node = view.descriptor().fLink;
  }
}

void Search(BTreeRequest* r) {
  BTreeControl* tree = r->tree;
  r->currentNode = tree->header.rootNode;
  r->level = tree->header.treeDepth + 1u;
  r->path.clear();
  while (r->level > 2) IndexStep(r);
  LeafSearch(r);
  if (r->operation != BTreeReadRecord) ApplyPendingActions(r);
}

// An empty tree holds nothing to find; an insert makes its first leaf.
void OperateOnEmptyTree(BTreeRequest* r) {
  if (r->operation != BTreeInsertRecord) RaiseStatus(STATUS_NOT_FOUND);
  CreateRootLeaf(r);
  const auto* bytes = static_cast<const uint8_t*>(r->dataBuffer);
  r->tree->pending.Clear();
  InsertRecordAt(r, 0, RecordBytes(bytes, bytes + r->dataLength));
  r->tree->pending.Clear();
}

}  // namespace

void BTreeOperation(BTreeRequest* r) {
  BTreeControl* tree = r->tree;
  r->status = STATUS_SUCCESS;
  if ((r->operation != BTreeReadRecord && r->operation != BTreeWriteRecord) || !r->visitor) r->visitor = AcceptAll;
  const bool exclusive = r->operation != BTreeReadRecord;
  bool tookLock = false;
  bool searched = false;
  r->nodeBuffer = nullptr;
  try {
    if (!r->lockHeld) {
      Platform().AcquireResource(tree->treeLock, exclusive, true);
      tookLock = true;
      if (exclusive) tree->changeOpen = true;
    }
    LoadTreeHeader(tree);
    r->nodeBuffer = static_cast<uint8_t*>(Platform().Allocate(tree->nodeSize, ALLOC_NONPAGED));
    if (tree->header.treeDepth == 0) {
      OperateOnEmptyTree(r);
    } else {
      searched = true;
      if (tree->hooks.preSearch) tree->hooks.preSearch(r);
      Search(r);
    }
    if (exclusive) WriteTreeHeader(tree);
  } catch (const StatusException& e) {
    r->status = e.status;
  }
  if (searched && tree->hooks.postOperation) tree->hooks.postOperation(r);
  Platform().Free(r->nodeBuffer);
  r->nodeBuffer = nullptr;
  if (exclusive && !NT_SUCCESS(r->status)) {
    tree->pending.Clear();
    tree->headerLoaded = false;
  }
  if (tookLock) {
    if (exclusive) {
      r->status = EndTreeChange(tree, r->status);
    } else {
      Platform().ReleaseResource(tree->treeLock);
    }
  }
}
