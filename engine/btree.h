// The generic B-tree manager shared by the catalog and extents trees. It knows the node
// format but not the keys: each tree supplies hooks (key comparison, node I/O, file growth)
// and each operation a visitor that judges the candidate records.
#pragma once
#include <cstdint>

#include "btree_node.h"
#include "engine_request.h"
#include "platform_services.h"
#include "pool.h"

struct BTreeControl;
struct BTreeRequest;

using RecordBytes = PoolVector<uint8_t>;
using RecordList = PoolVector<RecordBytes>;

// A node copy written during an open change.
struct ShadowCopy {
  uint32_t node;
  uint8_t* copy;
};

// What a level asks of the level above after a change, relative to the parent's entry i
// for the node that changed. Each carries an index record built from a node's first record.
struct PendingActions {
  enum Kind : uint8_t { None, ReplaceKey, Delete, Collapse };
  Kind action = None;
  RecordBytes key;  // replace key: the node's new first key as an index record
  bool insertAfter = false;
  RecordBytes insertRecord;  // a new sibling's index record
  bool replaceNext = false;
  RecordBytes nextRecord;  // the right sibling's new first key
  bool Any() const { return action != None || insertAfter || replaceNext; }
  void Clear() {
    action = None;
    insertAfter = false;
    replaceNext = false;
    key.clear();
    insertRecord.clear();
    nextRecord.clear();
  }
};

// Compare codes returned by the compare hook.
constexpr int COMPARE_BEFORE = 1;  // search key sorts before the record key
constexpr int COMPARE_AFTER = 2;   // search key sorts after the record key
constexpr int COMPARE_EQUAL = 3;
constexpr int COMPARE_CANDIDATE = 0x40;

enum BTreeOperationCode : uint32_t {
  BTreeReadRecord = 1,
  BTreeWriteRecord = 2,
  BTreeInsertRecord = 3,
  BTreeDeleteRecord = 4,
  BTreeReplaceRecord = 5,
};

// Data offsets with this bit set count from the start of the record's key.
constexpr uint32_t BTREE_OFFSET_FROM_KEY = 0x80000000u;

struct BTreeHooks {
  void (*preSearch)(BTreeRequest* request);
  void (*postOperation)(BTreeRequest* request);
  void (*extendFile)(BTreeControl* tree);
  void (*refreshFileGeometry)(BTreeControl* tree);
  void (*nodeIo)(BTreeControl* tree, uint32_t node, uint32_t offset, void* buffer, uint32_t length, bool read);
  // Compares the request's search key with a record key of `recordSize` bytes (key first).
  int (*compareKeys)(BTreeRequest* request, const uint8_t* record, uint32_t recordSize);
};

constexpr uint32_t BTREE_SIGNATURE = 0x42547265;  // "BTre"

struct BTreeControl {
  uint32_t signature = 0;
  PlatformResource* treeLock = nullptr;
  PlatformMutex* headerMutex = nullptr;
  uint32_t nodeSize = 0;
  uint8_t* headerNode = nullptr;
  HeaderRecord header{};
  uint32_t mapOffset = 0;  // map record position in the header node
  uint32_t mapBits = 0;
  bool changeOpen = false;
  bool headerLoaded = false;
  bool headerDirty = false;
  PendingActions pending;
  PoolVector<ShadowCopy> shadows;
  BTreeHooks hooks{};
  void* owner = nullptr;  // the tree file that holds this control block
};

// The key a search looks for; which half is used depends on the tree.
struct CatalogSearchKey {
  uint8_t matchMode = 1;  // 1 exact, 2 successor
  uint32_t parentId = 0;
  const EngineName* name = nullptr;
  // Prepared by the pre-search hook: folded UTF-16 units (HFS+) or Mac Roman bytes (HFS).
  char16_t* foldedName = nullptr;
  uint32_t foldedUnits = 0;
  bool hasPreparedName = false;
  uint8_t macName[32] = {};
  uint32_t macNameLength = 0;
  // An insert or replace began an allocation to reserve the catalog file's growth.
  bool allocationBegun = false;
};

struct ExtentsSearchKey {
  uint8_t matchMode = 1;  // 1 exact, 2 covering
  uint8_t forkType = 0;
  uint32_t fileId = 0;
  uint32_t startBlock = 0;
};

using BTreeVisitor = bool (*)(BTreeRequest* request, const uint8_t* record, uint32_t recordSize, int code);

struct BTreeRequest {
  NTSTATUS status = 0;
  BTreeControl* tree = nullptr;
  uint32_t operation = BTreeReadRecord;
  uint32_t dataOffset = 0;
  void* dataBuffer = nullptr;
  uint32_t dataLength = 0;
  // Replace: bytes at the start of the old record data kept over the new data.
  uint32_t keepBytes = 0;
  BTreeVisitor visitor = nullptr;
  void* visitorContext = nullptr;
  bool lockHeld = false;
  // Results of a read: bytes copied, the record's size (key included) and its data offset.
  uint32_t transferred = 0;
  uint32_t recordSize = 0;
  uint32_t recordDataOffset = 0;
  // Descent position.
  uint32_t level = 0;
  uint32_t currentNode = 0;
  uint8_t* nodeBuffer = nullptr;
  // The index nodes of the descent and the entry taken in each, root first.
  struct PathEntry {
    uint32_t node;
    uint32_t index;
  };
  PoolVector<PathEntry> path;
  CatalogSearchKey catalogKey;
  ExtentsSearchKey extentsKey;
};

// Opens a tree: sets up locks and hooks and loads the header node. Failure throws.
void OpenTree(BTreeControl* tree, const BTreeHooks& hooks, void* owner);
void CloseTree(BTreeControl* tree);
// Loads node 0 unless it is already loaded.
void LoadTreeHeader(BTreeControl* tree);

// Runs one B-tree operation; the result is in request->status.
void BTreeOperation(BTreeRequest* request);

// A change holds the tree lock exclusively; node writes go to shadow copies until it ends.
// Begin loads the header (a failure releases the lock and is thrown).
void BeginTreeChange(BTreeControl* tree);
// Discards the change's node writes; the header is read again at the next access.
void AbortTreeChange(BTreeControl* tree);
// Rolls back when `status` is a failure, else commits the shadow copies; releases the lock.
// Returns `status`, or the failure of the commit. Never throws.
NTSTATUS EndTreeChange(BTreeControl* tree, NTSTATUS status);

// Reads a whole node (the change's shadow copy when there is one), checked against the tree's geometry.
void ReadTreeNode(BTreeControl* tree, uint32_t node, uint8_t* buffer);
// Reads part of a node through the same path.
void ReadNodeBytes(BTreeControl* tree, uint32_t node, uint32_t offset, void* buffer, uint32_t length);
// Writes part or all of a node: into its shadow copy during a change, else to the file.
void WriteNodeBytes(BTreeControl* tree, uint32_t node, uint32_t offset, const void* buffer, uint32_t length);
// Writes the header node when its record changed.
void WriteTreeHeader(BTreeControl* tree);

// Node allocation through the node map.
uint32_t AllocateTreeNode(BTreeControl* tree);
void FreeTreeNode(BTreeControl* tree, uint32_t node);

inline bool TreeHasBigKeys(const BTreeControl* tree) { return (tree->header.attributes & BTREE_ATTR_BIG_KEYS) != 0; }

// Thrown-status RAII guard for a tree lock.
class TreeLockGuard {
 public:
  TreeLockGuard(BTreeControl* tree, bool exclusive) : tree_(tree) {
    Platform().AcquireResource(tree_->treeLock, exclusive, true);
  }
  ~TreeLockGuard() { Platform().ReleaseResource(tree_->treeLock); }
  TreeLockGuard(const TreeLockGuard&) = delete;
  TreeLockGuard& operator=(const TreeLockGuard&) = delete;

 private:
  BTreeControl* tree_;
};
