// Reading fork data, fork information and the mapping mode.
#include <algorithm>
#include <cstring>

#include "block_device.h"
#include "engine_ops.h"
#include "hfs_fork.h"
#include "hfs_volume.h"
#include "raise_status.h"

namespace {

void ReadMappedRange(HfsFork* fork, ForkIoRequest* request) {
  request->transferred = 0;
  if (request->offset >= fork->logicalSize) return;
  const uint32_t length =
      static_cast<uint32_t>(std::min<uint64_t>(request->length, fork->logicalSize - request->offset));
  const bool noLookup = request->flags & FORKIO_FLAG_NO_LOCKS;
  const uint32_t transferFlags = TRANSFER_READ | ((request->flags & FORKIO_FLAG_DESCRIPTOR) ? TRANSFER_MEMORY_DESCRIPTOR : 0);
  // Bytes the fork grew over but nobody wrote read as zeros.
  const uint64_t valid = fork->validDataLength;
  uint32_t mapped = length;
  if (request->offset + length > valid && !(request->flags & FORKIO_FLAG_DESCRIPTOR)) {
    mapped = request->offset >= valid ? 0 : static_cast<uint32_t>(valid - request->offset);
    std::memset(static_cast<uint8_t*>(request->buffer) + mapped, 0, length - mapped);
  }
  TransferForkRange(fork, request->buffer, request->offset, mapped, transferFlags, noLookup);
  request->transferred = length;
}

}  // namespace

void ReadFork(ForkIoRequest* request) {
  HfsFork* fork = CheckFork(request->target);
  if (request->flags & FORKIO_FLAG_NO_LOCKS) {
    if (fork->volume->signature != HFS_VOLUME_SIGNATURE) RaiseStatus(STATUS_INVALID_PARAMETER);
    ReadMappedRange(fork, request);
    return;
  }
  VolumeGuard volumeGuard(fork->volume, false);
  ForkLockGuard forkGuard(fork, false);
  ReadMappedRange(fork, request);
}

void SetMappingMode(MappingModeRequest* request) {
  HfsFork* fork = CheckFork(request->target);
  if (request->flags & MAPPING_FLAG_CHANGE) {
    HfsVolume* volume = fork->volume;
    VolumeGuard volumeGuard(volume, false);
    BeginTreeChange(&volume->catalog.tree);
    NTSTATUS status = STATUS_SUCCESS;
    try {
      ForkLockGuard forkGuard(fork, true);
      if (request->mode == MAPPING_MODE_FIRST_RECORDS) {
        Platform().WaitMutex(fork->extentCacheMutex, true);
        fork->completeMapMode = false;
        CompleteMap().swap(fork->completeMap);
        Platform().ReleaseMutex(fork->extentCacheMutex);
      } else if (!fork->completeMapMode) {
        BuildForkCompleteMap(fork);
      }
    } catch (const StatusException& e) {
      status = e.status;
    }
    EndTreeChange(&volume->catalog.tree, status);
    if (!NT_SUCCESS(status)) RaiseStatus(status);
  }
  request->mode = fork->completeMapMode ? MAPPING_MODE_COMPLETE : MAPPING_MODE_FIRST_RECORDS;
}

void GetForkInfo(ForkInfoRequest* request) {
  HfsFork* fork = CheckFork(request->target);
  ForkLockGuard forkGuard(fork, false);
  HfsVolume* volume = fork->volume;
  request->volume = volume;
  request->volumeCreateDate = Platform().MacTimeToHostTime(volume->CreateDate(), !volume->isHfsPlus);
  request->parentId = fork->parentId;
  if (request->name.buffer) {
    if (request->name.capacity < fork->nameBytes) RaiseStatus(STATUS_HFS_NAME_BUFFER_TOO_SMALL);
    std::memcpy(request->name.buffer, fork->nameUnits, fork->nameBytes);
    request->name.length = fork->nameBytes;
    request->name.encoding = fork->nameEncoding;
  }
  request->logicalSize = fork->logicalSize;
  request->physicalSize = fork->physicalSize;
  request->attributes = fork->attributes;
  request->createDate = fork->createDate;
  request->modifyDate = fork->modifyDate;
  request->isResource = fork->forkType == FORK_RESOURCE;
}
