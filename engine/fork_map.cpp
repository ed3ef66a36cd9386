// Mapping fork offsets to the medium: complete map, first record, cached overflow record.
#include <algorithm>

#include "block_device.h"
#include "hfs_fork.h"
#include "hfs_volume.h"
#include "mutex_guard.h"
#include "raise_status.h"

void MapForkOffset(HfsFork* fork, uint64_t forkOffset, bool noLookup, uint64_t* partitionOffset, uint64_t* length) {
  if (fork->completeMapMode) {
    MutexGuard guard(fork->extentCacheMutex);
    if (!MapThroughCompleteMap(fork->completeMap, forkOffset, partitionOffset, length)) RaiseStatus(STATUS_END_OF_FILE);
    return;
  }
  if (MapThroughExtentMap(fork->firstRecordMap, forkOffset, partitionOffset, length)) return;
  if (noLookup) RaiseStatus(STATUS_END_OF_FILE);
  MutexGuard guard(fork->extentCacheMutex);
  if (fork->hasOverflowMap && MapThroughExtentMap(fork->overflowMap, forkOffset, partitionOffset, length)) return;
  fork->hasOverflowMap = false;
  ExtentMap found;
  if (!LookupOverflowExtents(fork->volume, fork->fileId, fork->forkType, forkOffset, false, &found))
    RaiseStatus(STATUS_END_OF_FILE);
  fork->overflowMap = found;
  fork->hasOverflowMap = true;
  if (!MapThroughExtentMap(fork->overflowMap, forkOffset, partitionOffset, length)) RaiseStatus(STATUS_END_OF_FILE);
}

void BuildForkCompleteMap(HfsFork* fork) {
  CompleteMap map;
  BuildCompleteMap(fork->volume, fork->fileId, fork->forkType, fork->firstRecordMap, fork->physicalSize, &map);
  MutexGuard guard(fork->extentCacheMutex);
  fork->completeMap.swap(map);
  fork->completeMapMode = true;
}

void TransferForkRange(HfsFork* fork, void* buffer, uint64_t forkOffset, uint32_t length, uint32_t transferFlags,
                       bool noLookup) {
  HfsVolume* volume = fork->volume;
  uint32_t done = 0;
  while (done < length) {
    uint64_t partitionOffset, contiguous;
    MapForkOffset(fork, forkOffset + done, noLookup, &partitionOffset, &contiguous);
    uint32_t piece = static_cast<uint32_t>(std::min<uint64_t>(contiguous, length - done));
    NTSTATUS status =
        volume->device->Transfer(buffer, done, volume->partitionOffset + partitionOffset, piece, transferFlags, nullptr);
    if (!NT_SUCCESS(status)) RaiseStatus(status);
    done += piece;
  }
}
