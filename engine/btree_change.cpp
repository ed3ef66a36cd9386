// Changes of a tree: node writes go to shadow copies while a change is open, so that a
// change reaches the tree file whole at its end or not at all.
#include <cstring>

#include "btree.h"
#include "raise_status.h"

namespace {

ShadowCopy* FindShadow(BTreeControl* tree, uint32_t node) {
  for (auto it = tree->shadows.rbegin(); it != tree->shadows.rend(); ++it)
    if (it->node == node) return &*it;
  return nullptr;
}

void DiscardShadows(BTreeControl* tree) {
  for (ShadowCopy& shadow : tree->shadows) Platform().Free(shadow.copy);
  tree->shadows.clear();
}

void CommitShadows(BTreeControl* tree) {
  for (ShadowCopy& shadow : tree->shadows)
    tree->hooks.nodeIo(tree, shadow.node, 0, shadow.copy, tree->nodeSize, false);
  DiscardShadows(tree);
}

}  // namespace

void ReadNodeBytes(BTreeControl* tree, uint32_t node, uint32_t offset, void* buffer, uint32_t length) {
  if (tree->changeOpen) {
    if (ShadowCopy* shadow = FindShadow(tree, node)) {
      RequireDisk(uint64_t{offset} + length <= tree->nodeSize);
      std::memcpy(buffer, shadow->copy + offset, length);
      return;
    }
  }
  tree->hooks.nodeIo(tree, node, offset, buffer, length, true);
}

void WriteNodeBytes(BTreeControl* tree, uint32_t node, uint32_t offset, const void* buffer, uint32_t length) {
  RequireDisk(uint64_t{offset} + length <= tree->nodeSize);
  if (!tree->changeOpen) {
    tree->hooks.nodeIo(tree, node, offset, const_cast<void*>(buffer), length, false);
    return;
  }
  ShadowCopy* shadow = FindShadow(tree, node);
  if (!shadow) {
    auto* copy = static_cast<uint8_t*>(Platform().Allocate(tree->nodeSize, ALLOC_NONPAGED | ALLOC_ZERO));
    try {
      if (length < tree->nodeSize) tree->hooks.nodeIo(tree, node, 0, copy, tree->nodeSize, true);
      tree->shadows.push_back({node, copy});
    } catch (...) {
      Platform().Free(copy);
      throw;
    }
    shadow = &tree->shadows.back();
  }
  std::memcpy(shadow->copy + offset, buffer, length);
}

void WriteTreeHeader(BTreeControl* tree) {
  if (!tree->headerDirty) return;
  HeaderRecordToDisk(tree->header, tree->headerNode + NODE_DESCRIPTOR_SIZE);
  WriteNodeBytes(tree, 0, 0, tree->headerNode, tree->nodeSize);
  tree->headerDirty = false;
}

void BeginTreeChange(BTreeControl* tree) {
  Platform().AcquireResource(tree->treeLock, true, true);
  tree->changeOpen = true;
  try {
    LoadTreeHeader(tree);
  } catch (...) {
    tree->changeOpen = false;
    Platform().ReleaseResource(tree->treeLock);
    throw;
  }
}

void AbortTreeChange(BTreeControl* tree) {
  DiscardShadows(tree);
  tree->pending.Clear();
  tree->headerLoaded = false;
  tree->headerDirty = false;
}

NTSTATUS EndTreeChange(BTreeControl* tree, NTSTATUS status) {
  if (!NT_SUCCESS(status)) AbortTreeChange(tree);
  try {
    CommitShadows(tree);
  } catch (const StatusException& e) {
    AbortTreeChange(tree);
    status = e.status;
  }
  tree->changeOpen = false;
  Platform().ReleaseResource(tree->treeLock);
  return status;
}
