// Mounting a byte range of a device as a volume (with an HFS+ volume inside an HFS wrapper
// when asked), unmounting, flushing and volume information.
#include "block_device.h"
#include "catalog.h"
#include "engine_ops.h"
#include "engine_globals.h"
#include "hfs_fork.h"
#include "hfs_volume.h"
#include "fork_size.h"
#include "raise_status.h"
#include "volume_header_io.h"

namespace {

class MountMutexGuard {
 public:
  explicit MountMutexGuard(bool wait) : held_(Platform().WaitMutex(g_engine.mountMutex, wait)) {}
  ~MountMutexGuard() {
    if (held_) Platform().ReleaseMutex(g_engine.mountMutex);
  }
  bool held() const { return held_; }
  MountMutexGuard(const MountMutexGuard&) = delete;
  MountMutexGuard& operator=(const MountMutexGuard&) = delete;

 private:
  bool held_;
};

void LinkVolume(HfsVolume* volume) {
  volume->link = g_engine.volumeList;
  g_engine.volumeList = volume;
}

void UnlinkVolume(HfsVolume* volume) {
  for (HfsVolume** p = &g_engine.volumeList; *p; p = &(*p)->link) {
    if (*p == volume) {
      *p = volume->link;
      return;
    }
  }
}

bool IsListed(HfsVolume* volume) {
  for (HfsVolume* v = g_engine.volumeList; v; v = v->link)
    if (v == volume) return true;
  return false;
}

// The HFS+ volume inside an HFS wrapper, in bytes of the wrapper's range.
void EmbeddedRange(const HfsVolume* wrapper, uint64_t* offset, uint64_t* length) {
  const MasterDirectoryBlock& m = wrapper->mdb;
  RequireDisk(uint32_t{m.embedStartBlock} + m.embedBlockCount <= m.totalBlocks);
  *offset = wrapper->partitionOffset + uint64_t{m.firstBlockSector} * 512 + uint64_t{m.embedStartBlock} * m.blockSize;
  *length = uint64_t{m.embedBlockCount} * m.blockSize;
}

void MountStructures(HfsVolume* v) {
  OpenTreeFile(v, &v->extents, EXTENTS_FILE_ID);
  OpenTreeFile(v, &v->catalog, CATALOG_FILE_ID);
  if (v->isHfsPlus) {
    const ForkData& alloc = v->vh.allocationFile;
    BuildCompleteMap(v, ALLOCATION_FILE_ID, FORK_DATA, ExtentRecordToMap(v, alloc.extents, 0),
                     uint64_t{alloc.totalBlocks} * v->blockSize,
                     &v->allocationMap);
  }
  CreateBitmapStream(v);
  v->mounted = true;
}

void FreeVolume(HfsVolume* v) {
  if (v->bitmapStream) g_engine.streams->Close(v->bitmapStream);
  CloseTreeFile(&v->catalog);
  CloseTreeFile(&v->extents);
  if (v->volumeLock) Platform().DestroyResource(v->volumeLock);
  if (v->headerMutex) Platform().DestroyMutex(v->headerMutex);
  PoolDelete(v);
}

}  // namespace

HfsVolume* CreateVolumeForRange(BlockDevice* device, uint64_t offset, uint64_t length, HfsVolume* wrapperOwner) {
  HfsVolume* v = PoolNew<HfsVolume>(ALLOC_NONPAGED | ALLOC_ZERO | ALLOC_MUST_SUCCEED);
  try {
    v->volumeLock = Platform().CreateResource();
    v->headerMutex = Platform().CreateMutex();
    v->signature = HFS_VOLUME_SIGNATURE;
    v->device = device;
    v->wrapper = wrapperOwner;
    v->partitionOffset = offset;
    v->partitionLength = length;
    ReadVolumeHeader(v);
    // A wrapper carries an HFS+ volume; an HFS one inside could carry another, without end.
    if (wrapperOwner && !v->isHfsPlus) RaiseStatus(STATUS_DISK_CORRUPT_ERROR);
    if (v->partitionLength == 0) {
      v->partitionLength = v->isHfsPlus ? uint64_t{v->vh.totalBlocks} * v->blockSize
                                        : (uint64_t{v->mdb.firstBlockSector} + 2) * 512 +
                                              uint64_t{v->mdb.totalBlocks} * v->blockSize;
    }
    MountStructures(v);
    if (v->isHfsPlus) {
      device->RememberHeaderSector(v->partitionOffset / 512 + 2);
      LinkVolume(v);
      return v;
    }
    if (v->extents.tree.nodeSize != 512 || v->catalog.tree.nodeSize != 512 ||
        v->catalog.tree.header.maxKeyLength != 37)
      RaiseStatus(STATUS_UNRECOGNIZED_VOLUME);
    if (v->mdb.embedSignature == SIGNATURE_HFS_PLUS && g_engine.enableSequoiaSupport == 1) {
      uint64_t embeddedOffset, embeddedLength;
      EmbeddedRange(v, &embeddedOffset, &embeddedLength);
      return CreateVolumeForRange(device, embeddedOffset, embeddedLength, v);
    }
    LinkVolume(v);
    return v;
  } catch (...) {
    FreeVolume(v);
    throw;
  }
}

void CloseVolume(HfsVolume* v) {
  v->signature = 0;
  // Sizes of open forks may already be in the catalog: their unwritten tails must not show
  // earlier data once the structures reach the medium.
  try {
    ZeroUnwrittenTails(v, nullptr);
  } catch (const StatusException&) {
  }
  FreeOpenForks(v);
  try {
    WriteAlternateHeader(v);
  } catch (const StatusException&) {
  }
  for (CachedStream* stream : {v->extents.stream, v->catalog.stream, v->bitmapStream}) {
    if (!stream) continue;
    try {
      stream->Flush();
    } catch (const StatusException&) {
      // Unmount frees the volume whatever the device says.
    }
  }
  UnlinkVolume(v);
  HfsVolume* wrapper = v->wrapper;
  FreeVolume(v);
  if (wrapper) CloseVolume(wrapper);
}

void MountVolume(MountRequest* request) {
  MountMutexGuard guard(true);
  auto* device = static_cast<BlockDevice*>(request->target);
  if (!device) RaiseStatus(STATUS_UNSUCCESSFUL);
  uint64_t offset = 0, length = device->Length() * 512;
  if (request->flags & MOUNT_FLAG_RANGE_GIVEN) {
    offset = request->partitionOffset;
    length = request->partitionLength;
  }
  request->volume = CreateVolumeForRange(device, offset, length, nullptr);
}

void UnmountVolume(UnmountRequest* request) {
  MountMutexGuard guard(!(request->flags & UNMOUNT_FLAG_NO_WAIT));
  if (!guard.held()) RaiseStatus(STATUS_ACCESS_DENIED);
  auto* volume = static_cast<HfsVolume*>(request->target);
  if (!volume || !IsListed(volume)) RaiseStatus(STATUS_INVALID_HANDLE);
  request->device = volume->device;
  CloseVolume(volume);
}

void FlushVolume(FlushVolumeRequest* request) {
  auto* volume = static_cast<HfsVolume*>(request->target);
  VolumeGuard guard(volume, true);
  if ((request->flags & FLUSH_FLAG_FORK_DATES) && volume->openForks) {
    BeginTreeChange(&volume->catalog.tree);
    NTSTATUS status = STATUS_SUCCESS;
    try {
      for (HfsFork* fork = volume->openForks; fork; fork = fork->link) {
        Platform().AcquireResource(fork->forkLock, true, true);
        try {
          WritePendingDate(fork);
        } catch (...) {
          Platform().ReleaseResource(fork->forkLock);
          throw;
        }
        Platform().ReleaseResource(fork->forkLock);
      }
    } catch (const StatusException& e) {
      status = e.status;
    }
    status = EndTreeChange(&volume->catalog.tree, status);
    if (!NT_SUCCESS(status)) RaiseStatus(status);
    WriteVolumeHeader(volume);
  }
  ZeroUnwrittenTails(volume, nullptr);
  WriteAlternateHeaders(volume);
  volume->extents.stream->Flush();
  volume->catalog.stream->Flush();
  volume->bitmapStream->Flush();
}

void GetVolumeInfo(VolumeInfoRequest* request) {
  auto* volume = static_cast<HfsVolume*>(request->target);
  const bool noLock = request->flags & VOLINFO_FLAG_NO_LOCK;
  if (noLock) {
    if (!volume || volume->signature != HFS_VOLUME_SIGNATURE) RaiseStatus(STATUS_INVALID_PARAMETER);
  } else {
    AcquireVolume(volume, false);
  }
  const uint32_t attributes = volume->Attributes();
  uint16_t flags = 0;
  if (attributes & VOLUME_ATTR_BIT14) flags |= VOLUME_FLAG_ATTRIBUTE14;
  if (attributes & VOLUME_ATTR_SOFTWARE_LOCK) flags |= VOLUME_FLAG_LOCKED;
  if (!(attributes & VOLUME_ATTR_UNMOUNTED)) flags |= VOLUME_FLAG_DIRTY;
  if (volume->isHfsPlus) flags |= VOLUME_FLAG_HFS_PLUS;
  request->device = volume->device;
  request->volumeFlags = flags;
  const bool local = !volume->isHfsPlus;
  request->createDate = Platform().MacTimeToHostTime(volume->CreateDate(), local);
  request->modifyDate = Platform().MacTimeToHostTime(volume->ModifyDate(), local);
  request->fileCount = volume->FileCount();
  request->folderCount = volume->FolderCount();
  request->sectorsPerBlock = (volume->blockSize / 512) & 0xFFFF;
  request->totalBlocks = volume->TotalBlocks();
  request->freeBlocks = volume->FreeBlocks();
  if (request->name.buffer) request->name.length = 0;
  if (!noLock) ReleaseVolume(volume);
}
