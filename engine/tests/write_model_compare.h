// Comparing a mounted volume with the model: folder listings, catalog information, lookups by
// node ID (thread records), fork contents read back through the engine and the volume's
// file and folder counts. Every difference becomes one line of text.
#pragma once
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <deque>
#include <string>
#include <vector>

#include "write_model_engine.h"
#include "write_model_tree.h"

namespace write_model {

// Host time now: 100 ns units since 1601, UTC.
inline uint64_t NowHostTime() {
  using namespace std::chrono;
  const auto sinceUnix = duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
  return (static_cast<uint64_t>(sinceUnix) + 11644473600ull * 1000000ull) * 10ull;
}

inline std::string Hex(uint64_t value) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%llX", static_cast<unsigned long long>(value));
  return text;
}

inline std::string HexBytes(const uint8_t* bytes, size_t length) {
  std::string text;
  char two[3];
  for (size_t i = 0; i < length; ++i) {
    std::snprintf(two, sizeof two, "%02X", bytes[i]);
    text += two;
  }
  return text;
}

class Mismatches {
 public:
  void Add(std::string text) { items_.push_back(std::move(text)); }
  bool empty() const { return items_.empty(); }
  std::string Text(size_t most = 25) const {
    std::string text;
    for (size_t i = 0; i < items_.size() && i < most; ++i) text += "  " + items_[i] + "\n";
    if (items_.size() > most) text += "  ... and " + std::to_string(items_.size() - most) + " more\n";
    return text;
  }

 private:
  std::vector<std::string> items_;
};

// The catalog information of one node against the model.
inline void CompareInfo(const ModelTree& model, const ModelNode& node, const CatalogInfo& info, uint64_t now,
                        Mismatches& out) {
  const std::string where = model.PathOf(node.id) + " (id " + std::to_string(node.id) + "): ";
  auto expect = [&](bool ok, const std::string& what) {
    if (!ok) out.Add(where + what);
  };
  expect(info.nodeId == node.id, "node ID " + std::to_string(info.nodeId));
  expect((info.isFile != 0) == node.isFile, "isFile " + std::to_string(info.isFile));
  if (node.isFile != (info.isFile != 0)) return;
  expect(std::equal(node.finderInfo.begin(), node.finderInfo.end(), info.finderInfo),
         "Finder info " + HexBytes(info.finderInfo, 16) + ", expected " + HexBytes(node.finderInfo.data(), 16));
  expect(std::equal(node.extFinderInfo.begin(), node.extFinderInfo.end(), info.extFinderInfo),
         "extended Finder info " + HexBytes(info.extFinderInfo, 16) + ", expected " +
             HexBytes(node.extFinderInfo.data(), 16));
  expect(info.attributes == node.Attributes(),
         "attributes " + Hex(info.attributes) + ", expected " + Hex(node.Attributes()));
  if (node.created)
    expect(node.created->Accepts(info.createDate, now),
           "created " + std::to_string(info.createDate / kUnitsPerSecond) + ", expected " + node.created->Describe());
  if (node.modified && node.id != kRootFolderId)
    expect(node.modified->Accepts(info.modifyDate, now), "modified " +
                                                             std::to_string(info.modifyDate / kUnitsPerSecond) +
                                                             ", expected " + node.modified->Describe());
  if (node.isFile) {
    const ModelFork& data = node.forks[kDataFork];
    const ModelFork& rsrc = node.forks[kResourceFork];
    expect(info.valenceOrDataLogical == data.data.size() && info.dataPhysical == data.physical,
           "data fork " + std::to_string(info.valenceOrDataLogical) + "/" + std::to_string(info.dataPhysical) +
               ", expected " + std::to_string(data.data.size()) + "/" + std::to_string(data.physical));
    expect(info.rsrcLogical == rsrc.data.size() && info.rsrcPhysical == rsrc.physical,
           "resource fork " + std::to_string(info.rsrcLogical) + "/" + std::to_string(info.rsrcPhysical) +
               ", expected " + std::to_string(rsrc.data.size()) + "/" + std::to_string(rsrc.physical));
  } else {
    const size_t children = model.Children(node.id).size();
    expect(info.valenceOrDataLogical == children,
           "valence " + std::to_string(info.valenceOrDataLogical) + ", expected " + std::to_string(children));
  }
}

// A folder's listing: the same names (exactly, as stored) and each entry's information.
inline void CompareFolder(EngineClient& engine, const ModelTree& model, uint32_t folder, Mismatches& out) {
  std::vector<std::pair<std::u16string, CatalogInfo>> entries;
  NTSTATUS status = engine.List(folder, &entries);
  const uint64_t now = NowHostTime();
  if (!NT_SUCCESS(status)) {
    out.Add("listing " + model.PathOf(folder) + " ended with " + Hex(static_cast<uint32_t>(status)));
    return;
  }
  std::vector<uint32_t> expected = model.Children(folder);
  std::vector<bool> seen(expected.size(), false);
  for (const auto& entry : entries) {
    const std::u16string& name = entry.first;
    const CatalogInfo& info = entry.second;
    auto it = std::find_if(expected.begin(), expected.end(), [&](uint32_t id) { return model.Find(id)->name == name; });
    if (it == expected.end()) {
      out.Add("listing " + model.PathOf(folder) + " has unexpected " + Shown(name) + " (id " +
              std::to_string(info.nodeId) + ")");
      continue;
    }
    const size_t index = static_cast<size_t>(it - expected.begin());
    if (seen[index]) out.Add("listing " + model.PathOf(folder) + " shows " + Shown(name) + " twice");
    seen[index] = true;
    CompareInfo(model, *model.Find(*it), info, now, out);
  }
  for (size_t i = 0; i < expected.size(); ++i)
    if (!seen[i]) out.Add("listing " + model.PathOf(folder) + " lacks " + model.PathOf(expected[i]));
}

// A node found by name and, where it has a thread record, by its ID.
inline void CompareLookups(EngineClient& engine, const ModelTree& model, const ModelNode& node, Mismatches& out) {
  CatalogInfo info;
  NTSTATUS status = engine.GetInfo(node.parent, node.name, &info);
  if (!NT_SUCCESS(status)) {
    out.Add("lookup of " + model.PathOf(node.id) + " gave " + Hex(static_cast<uint32_t>(status)));
    return;
  }
  CompareInfo(model, node, info, NowHostTime(), out);
  uint32_t parent = 0;
  std::u16string name;
  CatalogInfo byId;
  status = engine.GetInfoById(node.id, &byId, &parent, &name);
  // HFS files have no thread record, so they cannot be found by ID.
  if (!model.hfsPlus() && node.isFile) {
    if (status != STATUS_NOT_FOUND)
      out.Add("lookup by ID of HFS file " + model.PathOf(node.id) + " gave " + Hex(static_cast<uint32_t>(status)));
    return;
  }
  if (!NT_SUCCESS(status)) {
    out.Add("lookup by ID of " + model.PathOf(node.id) + " gave " + Hex(static_cast<uint32_t>(status)));
    return;
  }
  if (parent != node.parent || name != node.name)
    out.Add("lookup by ID of " + model.PathOf(node.id) + " gave parent " + std::to_string(parent) + " name " +
            Shown(name));
}

// A fork read back through the engine: the model's bytes, zeros where nothing was written.
inline void CompareFork(EngineClient& engine, const ModelTree& model, const ModelNode& node, int forkType,
                        Mismatches& out) {
  HfsFork* fork = nullptr;
  const std::string what = model.PathOf(node.id) + (forkType == kResourceFork ? " resource fork" : " data fork");
  NTSTATUS status = engine.OpenFork(node.parent, node.name, forkType, &fork);
  if (!NT_SUCCESS(status)) {
    out.Add("opening " + what + " gave " + Hex(static_cast<uint32_t>(status)));
    return;
  }
  std::vector<uint8_t> data;
  status = engine.ReadAll(fork, &data);
  // Closing without the date keeps a pending date for the model's own opener.
  NTSTATUS closed = engine.CloseFork(fork, true);
  if (!NT_SUCCESS(status) || !NT_SUCCESS(closed)) {
    out.Add("reading " + what + " gave " + Hex(static_cast<uint32_t>(status)) + ", close " +
            Hex(static_cast<uint32_t>(closed)));
    return;
  }
  const std::vector<uint8_t>& expected = node.forks[forkType].data;
  if (data == expected) return;
  size_t at = 0;
  while (at < data.size() && at < expected.size() && data[at] == expected[at]) ++at;
  out.Add(what + ": " + std::to_string(data.size()) + " bytes read, " + std::to_string(expected.size()) +
          " expected, first difference at " + std::to_string(at));
}

inline void CompareCounts(EngineClient& engine, const ModelTree& model, Mismatches& out) {
  VolumeInfoRequest info = engine.Info();
  if (!NT_SUCCESS(info.status)) {
    out.Add("volume information gave " + Hex(static_cast<uint32_t>(info.status)));
    return;
  }
  if (info.fileCount != model.FileCount() || info.folderCount != model.FolderCount())
    out.Add("volume counts " + std::to_string(info.fileCount) + " files, " + std::to_string(info.folderCount) +
            " folders; expected " + std::to_string(model.FileCount()) + ", " + std::to_string(model.FolderCount()));
  if (info.freeBlocks > info.totalBlocks) out.Add("more free blocks than blocks");
}

// The root folder found by its ID: the volume's name, under the root's parent.
inline void CompareVolumeName(EngineClient& engine, const ModelTree& model, Mismatches& out) {
  CatalogInfo info;
  uint32_t parent = 0;
  std::u16string name;
  NTSTATUS status = engine.GetInfoById(kRootFolderId, &info, &parent, &name);
  const std::u16string& expected = model.Find(kRootFolderId)->name;
  if (!NT_SUCCESS(status) || parent != kRootParentId || name != expected)
    out.Add("the root folder is " + Shown(name) + " under " + std::to_string(parent) + " (" +
            Hex(static_cast<uint32_t>(status)) + "), expected the volume name " + Shown(expected));
}

// Everything: every folder's listing, every node by name and ID, every fork's bytes.
inline void CompareEverything(EngineClient& engine, const ModelTree& model, Mismatches& out, bool contents = true) {
  CompareCounts(engine, model, out);
  CompareVolumeName(engine, model, out);
  for (const auto& [id, node] : model.nodes()) {
    if (!node.isFile) CompareFolder(engine, model, id, out);
    if (id != kRootFolderId) CompareLookups(engine, model, node, out);
    if (node.isFile && contents) {
      CompareFork(engine, model, node, kDataFork, out);
      CompareFork(engine, model, node, kResourceFork, out);
    }
  }
}

// The model of what a mounted volume holds now, read through the engine: the starting point
// of a run on a volume that already has contents.
inline bool ReadModel(EngineClient& engine, ModelTree* model, std::string* problem) {
  VolumeInfoRequest volume = engine.Info();
  if (!NT_SUCCESS(volume.status)) {
    *problem = "volume information: " + Hex(static_cast<uint32_t>(volume.status));
    return false;
  }
  *model = ModelTree((volume.volumeFlags & VOLUME_FLAG_HFS_PLUS) != 0, volume.sectorsPerBlock * 512);
  ModelNode root;
  CatalogInfo rootInfo;
  uint32_t rootParent = 0;
  if (NTSTATUS s = engine.GetInfoById(kRootFolderId, &rootInfo, &rootParent, &root.name); !NT_SUCCESS(s)) {
    *problem = "root folder: " + Hex(static_cast<uint32_t>(s));
    return false;
  }
  root.id = kRootFolderId;
  root.parent = kRootParentId;
  std::copy(std::begin(rootInfo.finderInfo), std::end(rootInfo.finderInfo), root.finderInfo.begin());
  std::copy(std::begin(rootInfo.extFinderInfo), std::end(rootInfo.extFinderInfo), root.extFinderInfo.begin());
  model->Add(root);
  std::deque<uint32_t> folders{kRootFolderId};
  while (!folders.empty()) {
    uint32_t folder = folders.front();
    folders.pop_front();
    std::vector<std::pair<std::u16string, CatalogInfo>> entries;
    if (NTSTATUS s = engine.List(folder, &entries); !NT_SUCCESS(s)) {
      *problem = "listing folder " + std::to_string(folder) + ": " + Hex(static_cast<uint32_t>(s));
      return false;
    }
    for (const auto& [name, info] : entries) {
      ModelNode node;
      node.id = info.nodeId;
      node.parent = folder;
      node.name = name;
      node.isFile = info.isFile;
      std::copy(std::begin(info.finderInfo), std::end(info.finderInfo), node.finderInfo.begin());
      std::copy(std::begin(info.extFinderInfo), std::end(info.extFinderInfo), node.extFinderInfo.begin());
      node.locked = info.attributes & CATALOG_ATTR_LOCKED;
      node.flag6 = info.attributes & CATALOG_ATTR_FLAG6;
      node.created = DateExpect::Exactly(info.createDate);
      node.modified = DateExpect::Exactly(info.modifyDate);
      if (node.isFile) {
        for (int type : {kDataFork, kResourceFork}) {
          HfsFork* fork = nullptr;
          NTSTATUS s = engine.OpenFork(folder, name, type, &fork);
          if (NT_SUCCESS(s)) s = engine.ReadAll(fork, &node.forks[type].data);
          if (fork) engine.CloseFork(fork, true);
          if (!NT_SUCCESS(s)) {
            *problem = "reading " + Shown(name) + ": " + Hex(static_cast<uint32_t>(s));
            return false;
          }
        }
        node.forks[kDataFork].physical = info.dataPhysical;
        node.forks[kResourceFork].physical = info.rsrcPhysical;
      } else {
        folders.push_back(node.id);
      }
      model->Add(std::move(node));
    }
  }
  return true;
}

}  // namespace write_model
