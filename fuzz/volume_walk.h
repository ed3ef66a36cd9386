// Walks a whole volume through engine requests only, the way a front end would: mount, volume
// information, every folder listed recursively from the root, catalog information by name and
// by ID for every entry, every data and resource fork read to its end in both mapping modes,
// then unmount. Used by the fuzz target and by the damaged-image tests, so a stored fuzz finding
// replays exactly the requests that met it.
//
// The walk bounds its own work (folder depth, entries, bytes per fork) so that a looping or
// inflated catalog cannot keep it busy forever; every single engine call must still return.
#pragma once
#include <cstdint>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "block_device.h"
#include "engine_name_text.h"
#include "engine_request.h"

struct WalkLimits {
  uint32_t maxDepth = 32;
  uint32_t maxEntries = 20000;
  uint64_t maxForkBytes = 8u << 20;    // per fork and pass
  uint64_t maxTotalBytes = 64u << 20;  // for the whole walk
};

struct WalkReport {
  NTSTATUS mount = STATUS_SUCCESS;
  NTSTATUS unmount = STATUS_SUCCESS;
  uint32_t folders = 0;  // folders listed, the root included
  uint32_t files = 0;
  uint32_t forksOpened = 0;
  uint64_t bytesRead = 0;
  bool limitReached = false;
  // Names that a folder listing returned a second time: a listing must move forward in key
  // order, so a repeat means it would never end.
  uint32_t repeatedNames = 0;
  // The first request that failed after the mount, and how often each status failed.
  NTSTATUS firstFailure = STATUS_SUCCESS;
  std::string firstFailureAt;
  std::map<NTSTATUS, uint32_t> failures;

  std::string Summary() const {
    std::ostringstream out;
    out << std::hex << "mount 0x" << static_cast<uint32_t>(mount) << std::dec;
    if (mount < 0) return out.str();
    out << " folders " << folders << " files " << files << " forks " << forksOpened << " bytes " << bytesRead
        << (limitReached ? " (limit reached)" : "");
    if (repeatedNames) out << " repeated names " << repeatedNames;
    if (firstFailure < 0) out << std::hex << " first failure 0x" << static_cast<uint32_t>(firstFailure) << " at "
                              << firstFailureAt << std::dec;
    for (const auto& [status, count] : failures)
      out << std::hex << " [0x" << static_cast<uint32_t>(status) << std::dec << " x" << count << "]";
    out << std::hex << " unmount 0x" << static_cast<uint32_t>(unmount);
    return out.str();
  }
};

class VolumeWalk {
 public:
  VolumeWalk(BlockDevice& device, const WalkLimits& limits) : device_(device), limits_(limits) {}

  WalkReport Run() {
    MountRequest mount;
    mount.operation = EngineMountVolume;
    mount.target = &device_;
    HfsEngineRequest(&mount);
    report_.mount = mount.status;
    if (mount.status < 0) return report_;
    volume_ = mount.volume;

    VolumeInfoRequest info;
    info.operation = EngineGetVolumeInfo;
    info.target = volume_;
    Run(&info, "volume-info");

    CatalogInfo root;
    CatalogInfoById(ROOT_FOLDER, &root);
    visited_.insert(ROOT_FOLDER);
    WalkFolder(ROOT_FOLDER, 0);

    UnmountRequest unmount;
    unmount.operation = EngineUnmountVolume;
    unmount.target = volume_;
    HfsEngineRequest(&unmount);
    report_.unmount = unmount.status;
    return report_;
  }

 private:
  static constexpr uint32_t ROOT_FOLDER = 2;
  static constexpr uint16_t NAME_CAPACITY = 512;  // bytes; the longest name is 510

  struct Entry {
    std::u16string name;
    CatalogInfo info;
    uint32_t following = 0;
  };

  bool Run(EngineRequest* request, const char* where) {
    HfsEngineRequest(request);
    return Note(request->status, where);
  }

  bool Note(NTSTATUS status, const char* where) {
    if (status >= 0) return true;
    ++report_.failures[status];
    if (report_.firstFailure >= 0) {
      report_.firstFailure = status;
      report_.firstFailureAt = where;
    }
    return false;
  }

  void WalkFolder(uint32_t folderId, uint32_t depth) {
    ++report_.folders;
    std::vector<Entry> entries = List(folderId);
    Reposition(folderId, entries);
    for (Entry& entry : entries) {
      CatalogInfo byName, byId;
      CatalogInfoByName(folderId, entry.name, &byName);
      CatalogInfoById(entry.info.nodeId, &byId);
      if (entry.info.isFile) {
        ++report_.files;
        ReadFork(folderId, entry.name, false);
        ReadFork(folderId, entry.name, true);
      } else if (depth + 1 >= limits_.maxDepth) {
        report_.limitReached = true;
      } else if (visited_.insert(entry.info.nodeId).second) {
        WalkFolder(entry.info.nodeId, depth + 1);
      }
    }
  }

  EnumerationContext* OpenEnumeration(uint32_t folderId) {
    OpenEnumerationRequest open;
    open.operation = EngineOpenEnumeration;
    open.target = volume_;
    open.directoryId = folderId;
    return Run(&open, "open-enumeration") ? open.context : nullptr;
  }

  void CloseEnumeration(EnumerationContext* context) {
    CloseEnumerationRequest close;
    close.operation = EngineCloseEnumeration;
    close.target = context;
    Run(&close, "close-enumeration");
  }

  bool ReadNext(EnumerationContext* context, uint16_t flags, Entry* entry, const char* where) {
    char16_t buffer[NAME_CAPACITY / 2];
    ReadNextEntryRequest next;
    next.operation = EngineReadNextEntry;
    next.flags = flags;
    next.target = context;
    next.name.buffer = buffer;
    next.name.capacity = NAME_CAPACITY;
    next.info = &entry->info;
    HfsEngineRequest(&next);
    if (next.status == STATUS_NO_MORE_FILES) return false;
    if (!Note(next.status, where)) return false;
    entry->name.assign(buffer, next.name.length / 2);
    entry->following = next.followingNodeId;
    return true;
  }

  std::vector<Entry> List(uint32_t folderId) {
    std::vector<Entry> entries;
    std::set<std::u16string> names;
    EnumerationContext* context = OpenEnumeration(folderId);
    if (!context) return entries;
    for (;;) {
      if (entryCount_ >= limits_.maxEntries) {
        report_.limitReached = true;
        break;
      }
      Entry entry;
      if (!ReadNext(context, READNEXT_FLAG_FORWARD, &entry, "list")) break;
      if (!names.insert(entry.name).second) {
        ++report_.repeatedNames;
        break;
      }
      ++entryCount_;
      entries.push_back(std::move(entry));
    }
    CloseEnumeration(context);
    return entries;
  }

  // Repositions a fresh enumeration at the node that follows the first entry (by ID) and at
  // the first entry's name, reading once after each.
  void Reposition(uint32_t folderId, std::vector<Entry>& entries) {
    if (entries.empty()) return;
    EnumerationContext* context = OpenEnumeration(folderId);
    if (!context) return;
    RepositionRequest byId;
    byId.operation = EngineRepositionEnumeration;
    byId.target = context;
    byId.nodeId = entries.front().following;
    Entry entry;
    if (Run(&byId, "reposition-id")) ReadNext(context, 0, &entry, "read-at-node");
    RepositionRequest byName;
    byName.operation = EngineRepositionEnumeration;
    byName.flags = REPOSITION_FLAG_BY_NAME;
    byName.target = context;
    byName.name = EngineNameOf(entries.front().name);
    if (Run(&byName, "reposition-name")) ReadNext(context, READNEXT_FLAG_FORWARD, &entry, "read-after-name");
    CloseEnumeration(context);
  }

  void CatalogInfoByName(uint32_t parentId, std::u16string name, CatalogInfo* info) {
    CatalogInfoRequest request;
    request.operation = EngineCatalogInfo;
    request.target = volume_;
    request.parentId = parentId;
    request.name = EngineNameOf(name);
    request.info = info;
    Run(&request, "catalog-info-name");
  }

  void CatalogInfoById(uint32_t nodeId, CatalogInfo* info) {
    char16_t buffer[NAME_CAPACITY / 2];
    CatalogInfoRequest request;
    request.operation = EngineCatalogInfo;
    request.flags = CATINFO_FLAG_BY_ID;
    request.target = volume_;
    request.name.buffer = buffer;
    request.name.capacity = NAME_CAPACITY;
    info->nodeId = nodeId;
    request.info = info;
    Run(&request, "catalog-info-id");
  }

  // Reads the fork from offset 0 until a short read; false when a read failed.
  bool ReadToEnd(HfsFork* fork, uint32_t chunk, uint16_t flags, const char* where) {
    if (readBuffer_.size() < chunk) readBuffer_.resize(chunk);
    for (uint64_t offset = 0;;) {
      if (offset >= limits_.maxForkBytes || report_.bytesRead >= limits_.maxTotalBytes) {
        report_.limitReached = true;
        return true;
      }
      ForkIoRequest read;
      read.operation = EngineReadFork;
      read.flags = flags;
      read.target = fork;
      read.offset = offset;
      read.length = chunk;
      read.buffer = readBuffer_.data();
      if (!Run(&read, where)) return false;
      report_.bytesRead += read.transferred;
      offset += read.transferred;
      if (read.transferred < chunk) return true;
    }
  }

  bool SetMappingMode(HfsFork* fork, uint32_t mode) {
    MappingModeRequest request;
    request.operation = EngineSetMappingMode;
    request.flags = MAPPING_FLAG_CHANGE;
    request.target = fork;
    request.mode = mode;
    return Run(&request, "mapping-mode") && request.mode == mode;
  }

  void ReadFork(uint32_t parentId, std::u16string name, bool resource) {
    OpenForkRequest open;
    open.operation = EngineOpenFork;
    open.target = volume_;
    open.parentId = parentId;
    open.name = EngineNameOf(name);
    open.forkSelector = resource ? FORK_SELECT_RESOURCE : 0;
    if (!Run(&open, "open-fork")) return;
    ++report_.forksOpened;

    char16_t buffer[NAME_CAPACITY / 2];
    ForkInfoRequest info;
    info.operation = EngineGetForkInfo;
    info.target = open.fork;
    info.name.buffer = buffer;
    info.name.capacity = NAME_CAPACITY;
    Run(&info, "fork-info");

    // First-record mapping with extents-tree lookups; then the complete map, read once with
    // locks and once as paging I/O (no locks, no lookups) at an odd chunk size.
    ReadToEnd(open.fork, 65536, 0, "read-fork");
    if (SetMappingMode(open.fork, MAPPING_MODE_COMPLETE)) {
      ReadToEnd(open.fork, 65536, 0, "read-fork-complete");
      ReadToEnd(open.fork, 4093, FORKIO_FLAG_NO_LOCKS, "read-fork-paging");
      SetMappingMode(open.fork, MAPPING_MODE_FIRST_RECORDS);
    }

    CloseForkRequest close;
    close.operation = EngineCloseFork;
    close.target = open.fork;
    Run(&close, "close-fork");
  }

  BlockDevice& device_;
  WalkLimits limits_;
  HfsVolume* volume_ = nullptr;
  WalkReport report_;
  std::set<uint32_t> visited_;
  uint32_t entryCount_ = 0;
  std::vector<uint8_t> readBuffer_;
};

inline WalkReport WalkVolume(BlockDevice& device, const WalkLimits& limits = {}) {
  return VolumeWalk(device, limits).Run();
}
