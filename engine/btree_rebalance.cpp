#include "btree_rebalance.h"

#include <algorithm>
#include <cstring>

#include "big_endian.h"
#include "btree_records.h"
#include "raise_status.h"

namespace {

uint32_t ListCost(const RecordList& list) {
  uint32_t cost = 0;
  for (const RecordBytes& r : list) cost += RecordCost(r);
  return cost;
}

// A node and its two siblings at one level, as record lists.
struct Window {
  uint32_t level = 1;
  uint32_t left = 0, node = 0, right = 0;
  NodeDescriptor nodeDescriptor{};
  RecordList leftList, nodeList, rightList;
  bool outside = false;
  RecordBytes oldFirst;
};

Window GatherWindow(BTreeControl* tree, uint32_t node) {
  Window w;
  PoolBuffer buffer(tree->nodeSize);
  ReadTreeNode(tree, node, buffer.get());
  w.node = node;
  w.nodeDescriptor = NodeDescriptorFromDisk(buffer.get());
  w.level = w.nodeDescriptor.height;
  w.nodeList = NodeRecords(tree, buffer.get());
  if (!w.nodeList.empty()) w.oldFirst = w.nodeList.front();
  auto loadSibling = [&](uint32_t sibling, RecordList* list) {
    if (sibling == 0) return;
    RequireDisk(sibling != node);
    ReadTreeNode(tree, sibling, buffer.get());
    NodeDescriptor d = NodeDescriptorFromDisk(buffer.get());
    RequireDisk(d.kind == w.nodeDescriptor.kind && d.height == w.level);
    *list = NodeRecords(tree, buffer.get());
  };
  w.right = w.nodeDescriptor.fLink;
  w.left = w.nodeDescriptor.bLink;
  RequireDisk(w.left == 0 || w.left != w.right);
  loadSibling(w.right, &w.rightList);
  loadSibling(w.left, &w.leftList);
  return w;
}

// Edits by position in N's list, continuing into the right sibling's list.
RecordBytes* At(Window& w, uint32_t i) {
  if (i < w.nodeList.size()) return &w.nodeList[i];
  uint32_t j = i - static_cast<uint32_t>(w.nodeList.size());
  RequireDisk(j < w.rightList.size());
  w.outside = true;
  return &w.rightList[j];
}
void InsertInto(Window& w, uint32_t i, RecordBytes record) {
  if (i <= w.nodeList.size()) {
    w.nodeList.insert(w.nodeList.begin() + i, std::move(record));
    return;
  }
  uint32_t j = i - static_cast<uint32_t>(w.nodeList.size());
  RequireDisk(j <= w.rightList.size() && w.right != 0);
  w.outside = true;
  w.rightList.insert(w.rightList.begin() + j, std::move(record));
}
void RemoveFrom(Window& w, uint32_t i) {
  if (i < w.nodeList.size()) {
    w.nodeList.erase(w.nodeList.begin() + i);
    return;
  }
  uint32_t j = i - static_cast<uint32_t>(w.nodeList.size());
  RequireDisk(j < w.rightList.size());
  w.outside = true;
  w.rightList.erase(w.rightList.begin() + j);
}

NodeDescriptor ReadDescriptor(BTreeControl* tree, uint32_t node) {
  uint8_t bytes[NODE_DESCRIPTOR_SIZE];
  ReadNodeBytes(tree, node, 0, bytes, sizeof bytes);
  return NodeDescriptorFromDisk(bytes);
}
void WriteLink(BTreeControl* tree, uint32_t node, uint32_t offset, uint32_t value) {
  uint8_t bytes[4];
  Put32(bytes, value);
  WriteNodeBytes(tree, node, offset, bytes, 4);
}

// Writes a list of records into an existing node (kind, height and links stay).
void StoreRecords(BTreeControl* tree, uint32_t node, const RecordList& records) {
  PoolBuffer buffer(tree->nodeSize);
  ReadTreeNode(tree, node, buffer.get());
  SetNodeRecords(tree, buffer.get(), records);
  WriteNodeBytes(tree, node, 0, buffer.get(), tree->nodeSize);
}

// Unlinks a node from its level and frees it.
void UnlinkAndFree(BTreeControl* tree, uint32_t node, uint32_t level) {
  NodeDescriptor d = ReadDescriptor(tree, node);
  if (d.bLink) WriteLink(tree, d.bLink, 0, d.fLink);
  if (d.fLink) WriteLink(tree, d.fLink, 4, d.bLink);
  if (level == 1) {
    if (d.bLink == 0 && tree->header.firstLeafNode == node) tree->header.firstLeafNode = d.fLink;
    if (d.fLink == 0 && tree->header.lastLeafNode == node) tree->header.lastLeafNode = d.bLink;
    tree->headerDirty = true;
  }
  FreeTreeNode(tree, node);
}

// Allocates a node and links it after `after` at `level`.
uint32_t NewNodeAfter(BTreeControl* tree, uint32_t after, uint32_t level) {
  uint32_t node = AllocateTreeNode(tree);
  NodeDescriptor a = ReadDescriptor(tree, after);
  PoolBuffer buffer(tree->nodeSize);
  Put32(buffer.get(), a.fLink);
  Put32(buffer.get() + 4, after);
  buffer.get()[8] = static_cast<uint8_t>(level == 1 ? NODE_KIND_LEAF : NODE_KIND_INDEX);
  buffer.get()[9] = static_cast<uint8_t>(level);
  SetNodeRecords(tree, buffer.get(), {});
  WriteNodeBytes(tree, node, 0, buffer.get(), tree->nodeSize);
  WriteLink(tree, after, 0, node);
  if (a.fLink) WriteLink(tree, a.fLink, 4, node);
  if (level == 1 && a.fLink == 0) {
    tree->header.lastLeafNode = node;
    tree->headerDirty = true;
  }
  return node;
}

// Greedy packing: record counts of groups of cost at most the capacity.
PoolVector<uint32_t> Pack(const BTreeControl* tree, const RecordList& list) {
  PoolVector<uint32_t> counts;
  uint32_t cost = 0;
  for (const RecordBytes& r : list) {
    RequireDisk(RecordCost(r) <= NodeCapacity(tree));
    if (counts.empty() || cost + RecordCost(r) > NodeCapacity(tree)) {
      counts.push_back(0);
      cost = 0;
    }
    ++counts.back();
    cost += RecordCost(r);
  }
  return counts;
}

bool GroupsFit(const BTreeControl* tree, const RecordList& list, const PoolVector<uint32_t>& counts) {
  size_t next = 0;
  for (uint32_t count : counts) {
    if (count == 0) return false;
    uint32_t cost = 0;
    for (uint32_t k = 0; k < count; ++k) cost += RecordCost(list[next++]);
    if (cost > NodeCapacity(tree)) return false;
  }
  return next == list.size();
}

// Splits the list into n non-empty groups that each fit a node, with costs close to even.
PoolVector<uint32_t> Balance(const BTreeControl* tree, const RecordList& list, uint32_t n) {
  RequireDisk(n >= 1 && n <= list.size());
  const uint32_t total = ListCost(list);
  PoolVector<uint32_t> counts(n, 0);
  size_t next = 0;
  uint32_t remainingCost = total;
  for (uint32_t g = 0; g < n; ++g) {
    const uint32_t groupsLeft = n - g;
    const uint32_t target = (remainingCost + groupsLeft - 1) / groupsLeft;
    uint32_t cost = 0;
    while (next < list.size()) {
      const size_t recordsLeft = list.size() - next;
      if (counts[g] > 0 && recordsLeft <= groupsLeft - 1) break;  // leave one per later group
      if (g + 1 < n && counts[g] > 0 && cost + RecordCost(list[next]) > target) break;
      if (cost + RecordCost(list[next]) > NodeCapacity(tree)) break;
      cost += RecordCost(list[next++]);
      ++counts[g];
    }
    remainingCost -= cost;
  }
  if (next == list.size() && GroupsFit(tree, list, counts)) return counts;
  // Even split did not fit: fill from the left, then give each empty tail group a record.
  counts = Pack(tree, list);
  RequireDisk(counts.size() <= n);
  counts.resize(n, 0);
  for (uint32_t g = n - 1; g > 0; --g) {
    while (counts[g] == 0) {
      uint32_t donor = g;
      while (donor > 0 && counts[donor - 1] <= 1) --donor;
      RequireDisk(donor > 0);
      --counts[donor - 1];
      ++counts[g];
    }
  }
  RequireDisk(GroupsFit(tree, list, counts));
  return counts;
}

// Writes the joined list, split by `counts`, into `targets` (in order).
PoolVector<RecordList> Distribute(BTreeControl* tree, RecordList& joined, const PoolVector<uint32_t>& counts,
                                  const PoolVector<uint32_t>& targets) {
  PoolVector<RecordList> groups;
  size_t next = 0;
  for (size_t g = 0; g < counts.size(); ++g) {
    RecordList group;
    for (uint32_t k = 0; k < counts[g]; ++k) group.push_back(std::move(joined[next++]));
    StoreRecords(tree, targets[g], group);
    groups.push_back(std::move(group));
  }
  return groups;
}

void Rebalance(BTreeControl* tree, Window& w) {
  PendingActions& pending = tree->pending;
  const uint32_t capacity = NodeCapacity(tree);
  const uint32_t nodeCost = ListCost(w.nodeList);
  // 1. The change stayed inside N and N is more than half full: N alone is written.
  if (!w.outside && nodeCost <= capacity && nodeCost > capacity / 2) {
    StoreRecords(tree, w.node, w.nodeList);
    if (w.oldFirst.empty() || !SameKey(tree, w.oldFirst, w.nodeList.front())) {
      pending.action = PendingActions::ReplaceKey;
      pending.key = IndexRecordFor(tree, w.nodeList.front(), w.node);
    }
    return;
  }
  // 2. Join left, N and right.
  RecordList joined;
  for (RecordList* list : {&w.leftList, &w.nodeList, &w.rightList})
    for (RecordBytes& r : *list) joined.push_back(std::move(r));
  // 3. Nothing left: only the root leaf may become empty.
  if (joined.empty()) {
    RequireDisk(w.level == 1 && w.node == tree->header.rootNode && w.left == 0 && w.right == 0);
    FreeTreeNode(tree, w.node);
    pending.action = PendingActions::Collapse;
    tree->header.rootNode = 0;
    tree->header.treeDepth = 0;
    tree->header.firstLeafNode = 0;
    tree->header.lastLeafNode = 0;
    tree->header.leafRecords = 0;
    tree->headerDirty = true;
    return;
  }
  // 4. Pack greedily.
  const uint32_t groups = static_cast<uint32_t>(Pack(tree, joined).size());
  RequireDisk(groups <= 4);
  const uint32_t siblings = (w.left ? 1 : 0) + (w.right ? 1 : 0);
  const uint32_t missing = 2 - siblings;
  const uint32_t b = groups + missing;
  // 5. Fewer groups than nodes: merge into the siblings when few records remain.
  if ((b == 1 || b == 2) && siblings > 0) {
    uint32_t inFirstTwo = static_cast<uint32_t>(joined.size());
    if (inFirstTwo < 2 + 2 * siblings) {
      PoolVector<uint32_t> targets;
      if (w.left) targets.push_back(w.left);
      if (w.right) targets.push_back(w.right);
      PoolVector<uint32_t> counts = Balance(tree, joined, siblings);
      UnlinkAndFree(tree, w.node, w.level);
      PoolVector<RecordList> written = Distribute(tree, joined, counts, targets);
      NodeDescriptor first = ReadDescriptor(tree, targets[0]);
      if (first.bLink == 0 && first.fLink == 0) {
        tree->header.rootNode = targets[0];
        tree->header.treeDepth = static_cast<uint16_t>(w.level);
        tree->headerDirty = true;
        pending.action = PendingActions::Collapse;
        return;
      }
      pending.action = PendingActions::Delete;
      if (w.right) {
        pending.replaceNext = true;
        pending.nextRecord = IndexRecordFor(tree, written.back().front(), w.right);
      }
      return;
    }
  }
  // 6 and 7. Spread over the existing nodes, adding one after N when four are needed.
  PoolVector<uint32_t> targets;
  if (w.left) targets.push_back(w.left);
  targets.push_back(w.node);
  uint32_t added = 0;
  if (b == 4) {
    added = NewNodeAfter(tree, w.node, w.level);
    targets.push_back(added);
  }
  if (w.right) targets.push_back(w.right);
  PoolVector<uint32_t> counts = Balance(tree, joined, static_cast<uint32_t>(targets.size()));
  PoolVector<RecordList> written = Distribute(tree, joined, counts, targets);
  const size_t nodeIndex = w.left ? 1 : 0;
  pending.action = PendingActions::ReplaceKey;
  pending.key = IndexRecordFor(tree, written[nodeIndex].front(), w.node);
  if (added) {
    pending.insertAfter = true;
    pending.insertRecord = IndexRecordFor(tree, written[nodeIndex + 1].front(), added);
  }
  if (w.right) {
    pending.replaceNext = true;
    pending.nextRecord = IndexRecordFor(tree, written.back().front(), w.right);
  }
}

// Frees every node of a level (the node and all its siblings).
void FreeLevel(BTreeControl* tree, uint32_t node) {
  NodeDescriptor d = ReadDescriptor(tree, node);
  uint32_t budget = tree->header.totalNodes;
  for (uint32_t left = d.bLink; left != 0; --budget) {
    RequireDisk(budget != 0);
    uint32_t next = ReadDescriptor(tree, left).bLink;
    FreeTreeNode(tree, left);
    left = next;
  }
  for (uint32_t right = d.fLink; right != 0; --budget) {
    RequireDisk(budget != 0);
    uint32_t next = ReadDescriptor(tree, right).fLink;
    FreeTreeNode(tree, right);
    right = next;
  }
  FreeTreeNode(tree, node);
}

void ApplyAtIndexLevel(BTreeControl* tree, const BTreeRequest::PathEntry& entry) {
  PendingActions& pending = tree->pending;
  if (pending.action == PendingActions::Collapse) {
    FreeLevel(tree, entry.node);
    pending.insertAfter = pending.replaceNext = false;
    return;
  }
  Window w = GatherWindow(tree, entry.node);
  RequireDisk(w.nodeDescriptor.kind == NODE_KIND_INDEX);
  PendingActions actions = std::move(pending);
  pending.Clear();
  const uint32_t i = entry.index;
  if (actions.replaceNext) *At(w, i + 1) = std::move(actions.nextRecord);
  if (actions.action == PendingActions::ReplaceKey)
    *At(w, i) = std::move(actions.key);
  else if (actions.action == PendingActions::Delete)
    RemoveFrom(w, i);
  if (actions.insertAfter) InsertInto(w, i + 1, std::move(actions.insertRecord));
  Rebalance(tree, w);
}

// The root was split: a new root above it takes the old root and its new sibling.
void SplitRoot(BTreeControl* tree) {
  PendingActions& pending = tree->pending;
  RequireDisk(pending.action == PendingActions::ReplaceKey);
  uint32_t root = AllocateTreeNode(tree);
  PoolBuffer buffer(tree->nodeSize);
  buffer.get()[8] = static_cast<uint8_t>(NODE_KIND_INDEX);
  buffer.get()[9] = static_cast<uint8_t>(tree->header.treeDepth + 1);
  RecordList records;
  records.push_back(std::move(pending.key));
  records.push_back(std::move(pending.insertRecord));
  SetNodeRecords(tree, buffer.get(), records);
  WriteNodeBytes(tree, root, 0, buffer.get(), tree->nodeSize);
  tree->header.rootNode = root;
  ++tree->header.treeDepth;
  tree->headerDirty = true;
}

}  // namespace

void InsertRecordAt(BTreeRequest* r, uint32_t i, RecordBytes record) {
  BTreeControl* tree = r->tree;
  tree->headerDirty = true;
  ++tree->header.leafRecords;
  NodeView view(r->nodeBuffer, tree->nodeSize);
  if (RecordCost(record) < view.FreeSpace()) {
    RecordList records = NodeRecords(tree, r->nodeBuffer);
    records.insert(records.begin() + i, std::move(record));
    SetNodeRecords(tree, r->nodeBuffer, records);
    WriteNodeBytes(tree, r->currentNode, 0, r->nodeBuffer, tree->nodeSize);
    if (i == 0) {
      tree->pending.action = PendingActions::ReplaceKey;
      tree->pending.key = IndexRecordFor(tree, records.front(), r->currentNode);
    }
    return;
  }
  Window w = GatherWindow(tree, r->currentNode);
  InsertInto(w, i, std::move(record));
  Rebalance(tree, w);
}

void DeleteRecordAt(BTreeRequest* r, uint32_t i) {
  BTreeControl* tree = r->tree;
  tree->headerDirty = true;
  RequireDisk(tree->header.leafRecords > 0);
  --tree->header.leafRecords;
  NodeView view(r->nodeBuffer, tree->nodeSize);
  if (view.numRecords() < 3) {
    Window w = GatherWindow(tree, r->currentNode);
    RemoveFrom(w, i);
    Rebalance(tree, w);
    return;
  }
  RecordList records = NodeRecords(tree, r->nodeBuffer);
  records.erase(records.begin() + i);
  SetNodeRecords(tree, r->nodeBuffer, records);
  WriteNodeBytes(tree, r->currentNode, 0, r->nodeBuffer, tree->nodeSize);
  if (i == 0) {
    tree->pending.action = PendingActions::ReplaceKey;
    tree->pending.key = IndexRecordFor(tree, records.front(), r->currentNode);
  }
}

void ReplaceRecordAt(BTreeRequest* r, uint32_t i, RecordBytes data) {
  BTreeControl* tree = r->tree;
  NodeView view(r->nodeBuffer, tree->nodeSize);
  const uint8_t* old = view.Record(i);
  const uint32_t oldSize = view.RecordSize(i);
  const uint32_t dataOffset = RecordDataOffset(old, oldSize, TreeHasBigKeys(tree));
  const uint32_t oldDataSize = oldSize - dataOffset;
  RequireDisk(r->keepBytes <= oldDataSize && r->keepBytes <= data.size());
  std::memcpy(data.data(), old + dataOffset, r->keepBytes);
  RecordBytes record(old, old + dataOffset);
  record.insert(record.end(), data.begin(), data.end());
  if (record.size() % 2) record.push_back(0);
  const int64_t growth = static_cast<int64_t>(record.size()) - oldSize;
  if (growth <= 0 || growth < view.FreeSpace()) {
    RecordList records = NodeRecords(tree, r->nodeBuffer);
    records[i] = std::move(record);
    SetNodeRecords(tree, r->nodeBuffer, records);
    WriteNodeBytes(tree, r->currentNode, 0, r->nodeBuffer, tree->nodeSize);
    return;
  }
  Window w = GatherWindow(tree, r->currentNode);
  w.nodeList[i] = std::move(record);
  Rebalance(tree, w);
}

void WriteRecordWindow(BTreeRequest* r, uint32_t i) {
  BTreeControl* tree = r->tree;
  NodeView view(r->nodeBuffer, tree->nodeSize);
  const uint32_t recordOffset = view.RecordOffset(i);
  const uint32_t recordSize = view.RecordSize(i);
  const bool fromKey = r->dataOffset & BTREE_OFFSET_FROM_KEY;
  const uint64_t start = fromKey ? uint64_t{recordOffset} + (r->dataOffset & ~BTREE_OFFSET_FROM_KEY)
                                 : uint64_t{recordOffset} + RecordDataOffset(view.Record(i), recordSize,
                                                                             TreeHasBigKeys(tree)) + r->dataOffset;
  // The window may not leave the record: a write never spills into its neighbours.
  RequireDisk(start + r->dataLength <= uint64_t{recordOffset} + recordSize);
  std::memcpy(r->nodeBuffer + start, r->dataBuffer, r->dataLength);
  WriteNodeBytes(tree, r->currentNode, 0, r->nodeBuffer, tree->nodeSize);
  if (fromKey && i == 0) {
    RecordBytes first(view.Record(0), view.Record(0) + recordSize);
    tree->pending.action = PendingActions::ReplaceKey;
    tree->pending.key = IndexRecordFor(tree, first, r->currentNode);
  }
}

void ApplyPendingActions(BTreeRequest* r) {
  BTreeControl* tree = r->tree;
  for (auto it = r->path.rbegin(); it != r->path.rend(); ++it) {
    if (!tree->pending.Any()) break;
    ApplyAtIndexLevel(tree, *it);
  }
  if (tree->pending.insertAfter && tree->pending.action != PendingActions::Collapse) SplitRoot(tree);
  tree->pending.Clear();
}

void CreateRootLeaf(BTreeRequest* r) {
  BTreeControl* tree = r->tree;
  uint32_t node = AllocateTreeNode(tree);
  PoolBuffer buffer(tree->nodeSize);
  buffer.get()[8] = static_cast<uint8_t>(NODE_KIND_LEAF);
  buffer.get()[9] = 1;
  SetNodeRecords(tree, buffer.get(), {});
  WriteNodeBytes(tree, node, 0, buffer.get(), tree->nodeSize);
  tree->header.treeDepth = 1;
  tree->header.leafRecords = 0;
  tree->header.rootNode = tree->header.firstLeafNode = tree->header.lastLeafNode = node;
  tree->headerDirty = true;
  r->currentNode = node;
  std::memcpy(r->nodeBuffer, buffer.get(), tree->nodeSize);
}
