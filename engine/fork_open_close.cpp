// Opening and closing forks (one shared HfsFork per open fork of a file).
#include <cstring>

#include "big_endian.h"
#include "btree.h"
#include "catalog.h"
#include "engine_ops.h"
#include "fork_size.h"
#include "hfs_fork.h"
#include "hfs_volume.h"
#include "raise_status.h"
#include "volume_header_io.h"

namespace {

// Holds the volume shared and the catalog tree exclusively, as fork-list changes need.
class CatalogChangeGuard {
 public:
  explicit CatalogChangeGuard(HfsVolume* volume) : volume_(volume), volumeGuard_(volume, false) {
    BeginTreeChange(&volume_->catalog.tree);
  }
  ~CatalogChangeGuard() { EndTreeChange(&volume_->catalog.tree, status); }
  NTSTATUS status = STATUS_SUCCESS;

 private:
  HfsVolume* volume_;
  VolumeGuard volumeGuard_;
};

void FillForkFromRecord(HfsFork* fork, const HfsVolume* volume, const uint8_t* record) {
  const bool resource = fork->forkType == FORK_RESOURCE;
  const uint8_t* extents;
  if (volume->isHfsPlus) {
    const uint8_t* forkData = record + (resource ? 168 : 88);
    fork->logicalSize = Get64(forkData);
    fork->physicalSize = uint64_t{Get32(forkData + 12)} * volume->blockSize;
    extents = forkData + 16;
  } else {
    fork->logicalSize = Get32(record + (resource ? 36 : 26));
    fork->physicalSize = Get32(record + (resource ? 40 : 30));
    extents = record + (resource ? 86 : 74);
  }
  fork->firstRecordMap = ExtentRecordToMap(volume, extents, 0);
  RequireDisk(fork->physicalSize % volume->blockSize == 0);
  fork->validDataLength = fork->logicalSize;
}

void DestroyFork(HfsFork* fork) {
  if (fork->forkLock) Platform().DestroyResource(fork->forkLock);
  if (fork->extentCacheMutex) Platform().DestroyMutex(fork->extentCacheMutex);
  fork->signature = 0;
  PoolDelete(fork);
}

void UnlinkFork(HfsVolume* volume, HfsFork* fork) {
  for (HfsFork** p = &volume->openForks; *p; p = &(*p)->link) {
    if (*p == fork) {
      *p = fork->link;
      return;
    }
  }
  RaiseStatus(STATUS_INVALID_PARAMETER);
}

}  // namespace

HfsFork* FindOpenFork(HfsVolume* volume, uint32_t fileId, uint8_t forkType) {
  for (HfsFork* fork = volume->openForks; fork; fork = fork->link)
    if (fork->fileId == fileId && fork->forkType == forkType) return fork;
  return nullptr;
}

void FreeOpenForks(HfsVolume* volume) {
  while (HfsFork* fork = volume->openForks) {
    volume->openForks = fork->link;
    DestroyFork(fork);
  }
}

HfsFork* CheckFork(void* target) {
  auto* fork = static_cast<HfsFork*>(target);
  if (!fork || fork->signature != HFS_FORK_SIGNATURE) RaiseStatus(STATUS_INVALID_PARAMETER);
  return fork;
}

void OpenFork(OpenForkRequest* request) {
  auto* volume = static_cast<HfsVolume*>(request->target);
  CatalogChangeGuard change(volume);
  try {
    uint8_t record[PLUS_FILE_RECORD_SIZE] = {};
    uint32_t size = LookupRecord(volume, request->parentId, &request->name, record, sizeof record, true, false);
    RequireDisk(size >= 2);
    const uint16_t type = CatalogRecordType(record);
    RequireDisk(size >= FileOrFolderRecordSize(type));
    CatalogInfo info;
    RecordToCatalogInfo(volume, record, size, &info);
    if (request->info) *request->info = info;
    if (!IsFileRecord(type)) RaiseStatus(STATUS_FILE_IS_A_DIRECTORY);
    const uint8_t forkType = request->forkSelector == FORK_SELECT_RESOURCE ? FORK_RESOURCE : FORK_DATA;
    if (HfsFork* open = FindOpenFork(volume, info.nodeId, forkType)) {
      ++open->openCount;
      request->fork = open;
      return;
    }
    if (request->name.length > sizeof(HfsFork::nameUnits)) RaiseStatus(STATUS_NAME_TOO_LONG);
    HfsFork* fork = PoolNew<HfsFork>(ALLOC_NONPAGED | ALLOC_ZERO);
    try {
      fork->forkLock = Platform().CreateResource();
      fork->extentCacheMutex = Platform().CreateMutex();
      fork->volume = volume;
      fork->parentId = request->parentId;
      if (request->name.length) std::memcpy(fork->nameUnits, request->name.buffer, request->name.length);
      fork->nameBytes = request->name.length;
      fork->nameEncoding = request->name.encoding;
      fork->fileId = info.nodeId;
      fork->forkType = forkType;
      fork->attributes = info.attributes;
      fork->createDate = info.createDate;
      fork->modifyDate = info.modifyDate;
      FillForkFromRecord(fork, volume, record);
      fork->openCount = 1;
      fork->signature = HFS_FORK_SIGNATURE;
    } catch (...) {
      DestroyFork(fork);
      throw;
    }
    fork->link = volume->openForks;
    volume->openForks = fork;
    request->fork = fork;
  } catch (const StatusException& e) {
    change.status = e.status;
    throw;
  }
}

void CloseFork(CloseForkRequest* request) {
  HfsFork* fork = CheckFork(request->target);
  HfsVolume* volume = fork->volume;
  AcquireVolume(volume, false);
  NTSTATUS status = STATUS_SUCCESS;
  bool written = false;
  try {
    BeginTreeChange(&volume->catalog.tree);
  } catch (...) {
    ReleaseVolume(volume);
    throw;
  }
  try {
    Platform().AcquireResource(fork->forkLock, true, true);
    try {
      if (!(request->flags & CLOSEFORK_FLAG_NO_DATE)) {
        written = fork->written;
        fork->written = false;
        WritePendingDate(fork);
      }
    } catch (...) {
      Platform().ReleaseResource(fork->forkLock);
      throw;
    }
    Platform().ReleaseResource(fork->forkLock);
    if (--fork->openCount == 0) {
      // The last opener leaves: nothing may stay unwritten below the logical size.
      ZeroUnwrittenTail(fork);
      UnlinkFork(volume, fork);
      DestroyFork(fork);
    }
  } catch (const StatusException& e) {
    status = e.status;
  }
  status = EndTreeChange(&volume->catalog.tree, status);
  if (NT_SUCCESS(status) && written) {
    try {
      WriteVolumeHeader(volume);
    } catch (const StatusException& e) {
      status = e.status;
    }
  }
  ReleaseVolume(volume);
  if (!NT_SUCCESS(status)) RaiseStatus(status);
}
