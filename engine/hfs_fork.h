// An open fork of a file, shared by all its openers.
#pragma once
#include <cstdint>

#include "engine_request.h"
#include "extent_map.h"
#include "engine_globals.h"
#include "platform_services.h"

struct HfsVolume;

constexpr uint32_t HFS_FORK_SIGNATURE = 0x466F726B;  // "Fork"

struct HfsFork {
  HfsFork* link = nullptr;
  uint32_t signature = 0;
  HfsVolume* volume = nullptr;
  uint32_t parentId = 0;
  char16_t nameUnits[255] = {};
  uint16_t nameBytes = 0;
  uint32_t nameEncoding = 0;
  uint8_t forkType = 0;
  PlatformResource* forkLock = nullptr;
  uint32_t fileId = 0;
  bool completeMapMode = false;
  bool datePending = false;
  bool written = false;
  uint32_t openCount = 0;
  uint64_t logicalSize = 0;
  uint64_t physicalSize = 0;
  // Bytes from here to the logical size were never written since the fork grew: they read
  // as zeros and are zeroed on the medium before the volume's structures are flushed.
  uint64_t validDataLength = 0;
  uint32_t attributes = 0;
  uint64_t createDate = 0;
  uint64_t modifyDate = 0;
  PlatformMutex* extentCacheMutex = nullptr;
  ExtentMap firstRecordMap;
  ExtentMap overflowMap;
  bool hasOverflowMap = false;
  CompleteMap completeMap;
};

HfsFork* FindOpenFork(HfsVolume* volume, uint32_t fileId, uint8_t forkType);
// Maps a fork offset to a partition offset within the volume and the contiguous length there.
void MapForkOffset(HfsFork* fork, uint64_t forkOffset, bool noLookup, uint64_t* partitionOffset, uint64_t* length);
// Moves `length` bytes between `buffer` and the fork from `forkOffset`, one device transfer per
// contiguous piece (TRANSFER_* flags; `noLookup`: map without searching the extents tree).
void TransferForkRange(HfsFork* fork, void* buffer, uint64_t forkOffset, uint32_t length, uint32_t transferFlags,
                       bool noLookup);

// Holds a fork's lock for one request.
class ForkLockGuard {
 public:
  ForkLockGuard(HfsFork* fork, bool exclusive) : fork_(fork) { Platform().AcquireResource(fork_->forkLock, exclusive, true); }
  ~ForkLockGuard() { Platform().ReleaseResource(fork_->forkLock); }
  ForkLockGuard(const ForkLockGuard&) = delete;
  ForkLockGuard& operator=(const ForkLockGuard&) = delete;

 private:
  HfsFork* fork_;
};

// Builds the fork's complete map and keeps it (mapping mode 2).
void BuildForkCompleteMap(HfsFork* fork);
// Frees every open fork of a volume without writing anything (unmount).
void FreeOpenForks(HfsVolume* volume);
