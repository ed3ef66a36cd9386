// Mapping fork offsets to the medium: complete map, first record, cached overflow record.
#include "hfs_fork.h"
#include "hfs_volume.h"
#include "raise_status.h"

namespace {

class ExtentCacheGuard {
 public:
  explicit ExtentCacheGuard(HfsFork* fork) : fork_(fork) { Platform().WaitMutex(fork_->extentCacheMutex, true); }
  ~ExtentCacheGuard() { Platform().ReleaseMutex(fork_->extentCacheMutex); }
  ExtentCacheGuard(const ExtentCacheGuard&) = delete;
  ExtentCacheGuard& operator=(const ExtentCacheGuard&) = delete;

 private:
  HfsFork* fork_;
};

}  // namespace

void MapForkOffset(HfsFork* fork, uint64_t forkOffset, bool noLookup, uint64_t* partitionOffset, uint64_t* length) {
  if (fork->completeMapMode) {
    ExtentCacheGuard guard(fork);
    if (!MapThroughCompleteMap(fork->completeMap, forkOffset, partitionOffset, length)) RaiseStatus(STATUS_END_OF_FILE);
    return;
  }
  if (MapThroughExtentMap(fork->firstRecordMap, forkOffset, partitionOffset, length)) return;
  if (noLookup) RaiseStatus(STATUS_END_OF_FILE);
  ExtentCacheGuard guard(fork);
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
  ExtentCacheGuard guard(fork);
  fork->completeMap.swap(map);
  fork->completeMapMode = true;
}
