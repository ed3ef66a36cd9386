// Moving and renaming a node (operation 15).
#include <cstring>

#include "big_endian.h"
#include "catalog_change.h"
#include "engine_ops.h"
#include "hfs_fork.h"
#include "hfs_volume.h"
#include "raise_status.h"
#include "volume_header_io.h"

namespace {

// A folder may not move into itself or below itself: walk up from the destination.
void RequireNotInside(HfsVolume* volume, uint32_t movedFolder, uint32_t destination) {
  uint32_t budget = volume->FolderCount() + 2;
  for (uint32_t folder = destination; folder != ROOT_PARENT_ID;) {
    if (folder == movedFolder) RaiseStatus(STATUS_ACCESS_DENIED);
    RequireDisk(budget-- != 0);
    folder = FolderKey(volume, folder).parentId;
  }
}

// Fork locks of a file's open forks, held while the file moves.
class OpenForkLocks {
 public:
  OpenForkLocks(HfsVolume* volume, uint32_t fileId) {
    for (uint8_t type : {FORK_DATA, FORK_RESOURCE}) {
      if (HfsFork* fork = FindOpenFork(volume, fileId, type)) {
        Platform().AcquireResource(fork->forkLock, true, true);
        forks_[count_++] = fork;
      }
    }
  }
  ~OpenForkLocks() {
    for (uint32_t i = 0; i < count_; ++i) Platform().ReleaseResource(forks_[i]->forkLock);
  }
  void Rename(uint32_t parentId, const EngineName& name) {
    for (uint32_t i = 0; i < count_; ++i) {
      HfsFork* fork = forks_[i];
      fork->parentId = parentId;
      std::memcpy(fork->nameUnits, name.buffer, name.length);
      fork->nameBytes = name.length;
      fork->nameEncoding = name.encoding;
    }
  }
  OpenForkLocks(const OpenForkLocks&) = delete;
  OpenForkLocks& operator=(const OpenForkLocks&) = delete;

 private:
  HfsFork* forks_[2] = {};
  uint32_t count_ = 0;
};

}  // namespace

void MoveNode(MoveRequest* request) {
  auto* volume = static_cast<HfsVolume*>(request->target);
  VolumeChange change(volume);
  const uint32_t source = request->parentId;
  const uint32_t destination = request->newParentId ? request->newParentId : source;
  FolderKey(volume, source);
  if (destination != source) FolderKey(volume, destination);
  if (request->newName.length == 0) RaiseStatus(STATUS_OBJECT_NAME_INVALID);
  VolumeName newName = CheckName(volume, request->newName, false);
  if (request->newName.length > sizeof(HfsFork::nameUnits)) RaiseStatus(STATUS_NAME_TOO_LONG);

  uint8_t record[CATALOG_RECORD_BUFFER] = {};
  uint32_t size = LookupRecord(volume, source, &request->oldName, record, sizeof record, true, true);
  const uint32_t dataOffset = RecordDataOffset(record, size, TreeHasBigKeys(&volume->catalog.tree));
  RequireDisk(size >= dataOffset + 2);
  uint8_t* data = record + dataOffset;
  const uint16_t type = CatalogRecordType(data);
  const uint32_t dataSize = FileOrFolderRecordSize(type);
  RequireDisk(size - dataOffset >= dataSize);
  const uint32_t nodeId = RecordNodeId(data, type);
  const bool isFile = IsFileRecord(type);

  OpenForkLocks forkLocks(volume, isFile ? nodeId : 0);
  if (!isFile && destination != source) RequireNotInside(volume, nodeId, destination);

  BTreeRequest remove = CatalogRequest(volume, BTreeDeleteRecord, source, &request->oldName);
  RunCatalogRequest(&remove);

  if (volume->isHfsPlus)
    StoreTextEncoding(volume, data, request->newName.encoding);
  else
    data[isFile ? 64 : 46] = 0;
  RecordBytes moved = BuildCatalogKey(volume, destination, newName);
  moved.insert(moved.end(), data, data + dataSize);
  if (request->info) RecordToCatalogInfo(volume, data, dataSize, request->info);
  BTreeRequest insert = CatalogRequest(volume, BTreeInsertRecord, destination, &request->newName);
  insert.dataBuffer = moved.data();
  insert.dataLength = static_cast<uint32_t>(moved.size());
  RunCatalogRequest(&insert);

  if (RecordHasThread(data, type)) RewriteThread(volume, nodeId, destination, newName);
  forkLocks.Rename(destination, request->newName);
  if (destination != source) {
    AdjustFolder(volume, source, isFile, -1);
    AdjustFolder(volume, destination, isFile, +1);
  }
  change.Finish();
}
