#include "catalog_check.h"

#include <algorithm>
#include <cstring>
#include <map>

#include "big_endian.h"
#include "finding_codes.h"

using namespace finding;

namespace {

constexpr uint32_t kRootParentId = 1;
constexpr uint32_t kRootFolderId = 2;
constexpr uint32_t kFirstUserId = 16;

// Record types as the big-endian u16 at the start of the record.
constexpr uint16_t kPlusFolder = 1, kPlusFile = 2, kPlusFolderThread = 3, kPlusFileThread = 4;
constexpr uint16_t kHfsFolder = 0x0100, kHfsFile = 0x0200, kHfsFolderThread = 0x0300, kHfsFileThread = 0x0400;

constexpr uint16_t kPlusFolderHasSubfolderCount = 0x0010;

struct Name {
  std::vector<uint8_t> bytes;  // on-disk bytes
  uint32_t length = 0;         // characters or units
  bool operator==(const Name& other) const { return length == other.length && bytes == other.bytes; }
};

struct Node {
  bool folder = false;
  uint32_t parent = 0;
  Name name;
  uint32_t valence = 0;
  std::optional<uint32_t> subfolderCount;  // HFS+ folders that keep one
  bool needsThread = true;
  uint32_t treeNode = 0;
  uint32_t files = 0;  // children found
  uint32_t folders = 0;
};

struct Thread {
  bool folder = false;
  uint32_t parent = 0;
  Name name;
  uint32_t treeNode = 0;
};

class CatalogChecker {
 public:
  CatalogChecker(const TreeContents& tree, const KeyRules& keys, const CatalogExpectations& expect, FindingSink& sink)
      : tree_(tree), keys_(keys), expect_(expect), sink_(sink) {}

  CatalogContents Run() {
    for (const LeafRecord& r : tree_.records) ReadRecord(r);
    CheckTree();
    CheckThreads();
    CheckCounts();
    return std::move(contents_);
  }

 private:
  std::string NameText(const Name& name) const { return keys_.NameText(name.bytes.data(), name.length); }

  std::string Describe(const char* what, uint32_t id, const Name& name) const {
    return std::string(what) + " " + NameText(name) + " (ID " + std::to_string(id) + ")";
  }

  void Add(const char* code, const std::string& message, std::optional<uint32_t> node, std::optional<uint32_t> id) {
    sink_.Add(code, "catalog: " + message, node, id);
  }

  Name NameOf(const Key& key) const {
    const size_t bytes = expect_.hfsPlus ? 2 * size_t{key.nameLength} : key.nameLength;
    return Name{std::vector<uint8_t>(key.name, key.name + bytes), key.nameLength};
  }

  // A thread's name: HFS 32-byte Str31 at 14, HFS+ u16 count and units at 8.
  std::optional<Name> ThreadName(const uint8_t* data, uint32_t size) const {
    if (expect_.hfsPlus) {
      const uint32_t units = Get16(data + 8);
      if (units > 255 || 10 + 2 * units > size) return std::nullopt;
      return Name{std::vector<uint8_t>(data + 10, data + 10 + 2 * units), units};
    }
    const uint32_t length = data[14];
    if (length > 31) return std::nullopt;
    return Name{std::vector<uint8_t>(data + 15, data + 15 + length), length};
  }

  bool CheckSize(const LeafRecord& r, const Key& key, uint32_t expected, bool exact, const char* what) {
    if (r.dataSize == expected || (!exact && r.dataSize > expected)) return true;
    Add(kCatalogRecordSize,
        std::string(what) + " record " + keys_.Describe(key) + " in node " + std::to_string(r.node) + " is " +
            std::to_string(r.dataSize) + " bytes instead of " + std::to_string(expected),
        r.node, std::nullopt);
    return r.dataSize >= expected;
  }

  void ReadRecord(const LeafRecord& r) {
    Key key;
    if (!keys_.Parse(tree_.KeyOf(r), r.keySize, false, key).empty()) return;  // reported by the tree check
    const uint8_t* data = tree_.DataOf(r);
    if (r.dataSize < 2) {
      Add(kCatalogRecordSize, "record " + keys_.Describe(key) + " in node " + std::to_string(r.node) + " has no type",
          r.node, std::nullopt);
      return;
    }
    const uint16_t type = Get16(data);
    const bool plus = expect_.hfsPlus;
    if (type == (plus ? kPlusFolder : kHfsFolder) || type == (plus ? kPlusFile : kHfsFile)) {
      ReadNode(r, key, data, type == (plus ? kPlusFolder : kHfsFolder));
    } else if (type == (plus ? kPlusFolderThread : kHfsFolderThread) ||
               type == (plus ? kPlusFileThread : kHfsFileThread)) {
      ReadThread(r, key, data, type == (plus ? kPlusFolderThread : kHfsFolderThread));
    } else {
      Add(kCatalogRecordType,
          "record " + keys_.Describe(key) + " in node " + std::to_string(r.node) + " has type " + std::to_string(type) +
              ", which " + (plus ? "HFS+" : "HFS") + " does not have",
          r.node, std::nullopt);
    }
  }

  void ReadNode(const LeafRecord& r, const Key& key, const uint8_t* data, bool folder) {
    const bool plus = expect_.hfsPlus;
    const uint32_t size = folder ? (plus ? 88 : 70) : (plus ? 248 : 102);
    if (!CheckSize(r, key, size, true, folder ? "folder" : "file")) return;
    Node node;
    node.folder = folder;
    node.parent = key.id;
    node.name = NameOf(key);
    node.treeNode = r.node;
    uint32_t id;
    if (folder) {
      id = Get32(data + (plus ? 8 : 6));
      node.valence = plus ? Get32(data + 4) : Get16(data + 4);
      if (plus && (Get16(data + 2) & kPlusFolderHasSubfolderCount)) node.subfolderCount = Get32(data + 84);
    } else {
      id = Get32(data + (plus ? 8 : 20));
      node.needsThread = plus || (data[2] & 0x02);  // HFS files have a thread when flags bit 1 says so
    }
    const char* what = folder ? "folder" : "file";
    if (key.nameLength == 0)
      Add(kCatalogKey, std::string(what) + " record with ID " + std::to_string(id) + " has an empty name", r.node, id);
    if (id < kFirstUserId && id != kRootFolderId)
      Add(kCatalogReservedId, Describe(what, id, node.name) + " has a reserved node ID", r.node, id);
    if (id == kRootFolderId && (!folder || key.id != kRootParentId))
      Add(kCatalogRoot,
          Describe(what, id, node.name) + " with parent " + std::to_string(key.id) + " has the root folder's ID",
          r.node, id);
    if (key.id == kRootParentId && id != kRootFolderId)
      Add(kCatalogRoot, Describe(what, id, node.name) + " stands beside the root folder (parent 1)", r.node, id);
    maxId_ = std::max(maxId_, id);
    if (!folder) AddForks(id, node.name, data);
    // Both formats' folderCount leaves the root folder out (on HFS+ as TN1150 says; a Mac-made
    // volume confirms it and counts its private metadata folders, which the root's valence
    // counts too).
    if (folder && id != kRootFolderId) ++contents_.folders;
    if (!folder) ++contents_.files;
    if (!nodes_.emplace(id, std::move(node)).second)
      Add(kCatalogDuplicateId,
          std::string(what) + " record " + keys_.Describe(key) + " reuses node ID " + std::to_string(id), r.node, id);
  }

  void AddForks(uint32_t id, const Name& name, const uint8_t* data) {
    for (int f = 0; f < 2; ++f) {
      ForkEntry fork;
      fork.fileId = id;
      fork.forkType = f == 0 ? FORK_DATA : FORK_RESOURCE;
      fork.owner = Describe("file", id, name) + (f == 0 ? " data fork" : " resource fork");
      if (expect_.hfsPlus) {
        const uint8_t* forkData = data + (f == 0 ? 88 : 168);
        fork.logicalSize = Get64(forkData);
        fork.physicalBlocks = Get32(forkData + 12);
        fork.firstRecord = forkData + 16;
      } else {
        fork.logicalSize = Get32(data + (f == 0 ? 26 : 36));
        const uint32_t physical = Get32(data + (f == 0 ? 30 : 40));
        fork.physicalBlocks = physical / expect_.blockSize;
        fork.firstRecord = data + (f == 0 ? 74 : 86);
        if (physical % expect_.blockSize != 0)
          Add(kForkPhysicalSize,
              fork.owner + ": physical size " + std::to_string(physical) + " is not a whole number of " +
                  std::to_string(expect_.blockSize) + "-byte blocks",
              std::nullopt, id);
      }
      contents_.forks.push_back(std::move(fork));
    }
  }

  void ReadThread(const LeafRecord& r, const Key& key, const uint8_t* data, bool folder) {
    const char* what = folder ? "folder thread" : "file thread";
    if (expect_.hfsPlus) {
      if (!CheckSize(r, key, 10, false, what)) return;
    } else if (!CheckSize(r, key, 46, true, what)) {
      return;
    }
    std::optional<Name> name = ThreadName(data, r.dataSize);
    if (!name) {
      Add(kCatalogRecordSize,
          std::string(what) + " record " + keys_.Describe(key) + " in node " + std::to_string(r.node) +
              " has a name longer than the record",
          r.node, key.id);
      return;
    }
    if (expect_.hfsPlus && r.dataSize != 10 + 2 * name->length)
      Add(kCatalogRecordSize,
          std::string(what) + " record " + keys_.Describe(key) + " in node " + std::to_string(r.node) + " is " +
              std::to_string(r.dataSize) + " bytes for a name of " + std::to_string(name->length) + " units",
          r.node, key.id);
    if (key.nameLength != 0)
      Add(kCatalogKey, std::string(what) + " record " + keys_.Describe(key) + " has a name in its key", r.node, key.id);
    Thread thread{folder, Get32(data + (expect_.hfsPlus ? 4 : 10)), std::move(*name), r.node};
    if (!threads_.emplace(key.id, std::move(thread)).second)
      Add(kCatalogDuplicateId,
          std::string(what) + " record " + keys_.Describe(key) + " is a second thread for ID " + std::to_string(key.id),
          r.node, key.id);
  }

  void CheckTree() {
    auto root = nodes_.find(kRootFolderId);
    if (root == nodes_.end() || !root->second.folder)
      Add(kCatalogRoot, "there is no root folder (ID 2)", std::nullopt, kRootFolderId);
    if (expect_.volumeName && root != nodes_.end()) {
      const uint32_t length = std::min<uint32_t>(expect_.volumeName[0], 27);
      Name volumeName{std::vector<uint8_t>(expect_.volumeName + 1, expect_.volumeName + 1 + length), length};
      if (!(volumeName == root->second.name))
        Add(kVolumeName,
            "the volume name " + NameText(volumeName) + " differs from the root folder's name " +
                NameText(root->second.name),
            std::nullopt, kRootFolderId);
    }
    // Nodes whose parent is missing, by parent: a lost folder is one finding, not one per child.
    std::map<uint32_t, std::vector<uint32_t>> orphans;
    for (auto& [id, node] : nodes_) {
      if (node.parent == kRootParentId) continue;
      auto parent = nodes_.find(node.parent);
      if (parent == nodes_.end() || !parent->second.folder) {
        orphans[node.parent].push_back(id);
        continue;
      }
      if (node.folder)
        ++parent->second.folders;
      else
        ++parent->second.files;
    }
    for (const auto& [parent, children] : orphans) {
      std::string names;
      for (size_t i = 0; i < children.size() && i < 3; ++i) {
        const Node& child = nodes_.at(children[i]);
        names += (i ? ", " : "") + Describe(child.folder ? "folder" : "file", children[i], child.name);
      }
      if (children.size() > 3) names += " and " + std::to_string(children.size() - 3) + " more";
      Add(kCatalogParentMissing,
          names + (children.size() == 1 ? " has" : " have") + " parent " + std::to_string(parent) +
              ", which is not a folder",
          nodes_.at(children[0]).treeNode, parent);
    }
    for (const auto& [id, node] : nodes_) {
      if (!node.folder) continue;
      const uint32_t children = node.files + node.folders;
      if (node.valence != children)
        Add(kCatalogValence,
            Describe("folder", id, node.name) + " has valence " + std::to_string(node.valence) + " but " +
                std::to_string(children) + " children",
            node.treeNode, id);
      if (node.subfolderCount && *node.subfolderCount != node.folders)
        Add(kCatalogSubfolderCount,
            Describe("folder", id, node.name) + " counts " + std::to_string(*node.subfolderCount) +
                " subfolders but has " + std::to_string(node.folders),
            node.treeNode, id);
    }
  }

  void CheckThreads() {
    for (const auto& [id, node] : nodes_) {
      const char* what = node.folder ? "folder" : "file";
      auto it = threads_.find(id);
      if (it == threads_.end()) {
        if (node.needsThread)
          Add(kCatalogThreadMissing, Describe(what, id, node.name) + " has no thread record", node.treeNode, id);
        continue;
      }
      const Thread& thread = it->second;
      if (thread.folder != node.folder)
        Add(kCatalogThreadMismatch,
            Describe(what, id, node.name) + " has a " + (thread.folder ? "folder" : "file") + " thread",
            thread.treeNode, id);
      if (thread.parent != node.parent || !(thread.name == node.name))
        Add(kCatalogThreadMismatch,
            Describe(what, id, node.name) + " in folder " + std::to_string(node.parent) + " has a thread naming " +
                NameText(thread.name) + " in folder " + std::to_string(thread.parent),
            thread.treeNode, id);
    }
    for (const auto& [id, thread] : threads_)
      if (nodes_.find(id) == nodes_.end())
        Add(kCatalogThreadOrphan,
            std::string(thread.folder ? "folder" : "file") + " thread for ID " + std::to_string(id) + " (" +
                NameText(thread.name) + " in folder " + std::to_string(thread.parent) + ") has no file or folder",
            thread.treeNode, id);
  }

  void CheckCounts() {
    auto count = [&](const char* code, const char* field, uint32_t expected, uint32_t found, const char* what) {
      if (expected != found)
        Add(code,
            std::string(field) + " " + std::to_string(expected) + " in the volume header, but the catalog holds " +
                std::to_string(found) + " " + what,
            std::nullopt, std::nullopt);
    };
    count(kCatalogFileCount, "fileCount", expect_.fileCount, contents_.files, "files");
    count(kCatalogFolderCount, "folderCount", expect_.folderCount, contents_.folders, "folders besides the root");
    auto root = nodes_.find(kRootFolderId);
    const uint32_t rootFiles = root == nodes_.end() ? 0 : root->second.files;
    const uint32_t rootFolders = root == nodes_.end() ? 0 : root->second.folders;
    if (expect_.rootFileCount)
      count(kCatalogRootFileCount, "rootFileCount", *expect_.rootFileCount, rootFiles, "files in the root folder");
    if (expect_.rootFolderCount)
      count(kCatalogRootFolderCount, "rootFolderCount", *expect_.rootFolderCount, rootFolders,
            "folders in the root folder");
    if (!expect_.idsMayBeReused && !nodes_.empty() && expect_.nextCatalogId <= maxId_)
      Add(kCatalogNextId,
          "nextCatalogId " + std::to_string(expect_.nextCatalogId) + " is not above the highest node ID " +
              std::to_string(maxId_),
          std::nullopt, maxId_);
  }

  const TreeContents& tree_;
  const KeyRules& keys_;
  const CatalogExpectations& expect_;
  FindingSink& sink_;
  CatalogContents contents_;
  std::map<uint32_t, Node> nodes_;
  std::map<uint32_t, Thread> threads_;
  uint32_t maxId_ = 0;
};

}  // namespace

CatalogContents CheckCatalog(const TreeContents& tree, const KeyRules& keys, const CatalogExpectations& expect,
                             FindingSink& sink) {
  return CatalogChecker(tree, keys, expect, sink).Run();
}
