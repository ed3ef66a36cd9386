// Pinning one directory, or the two directories of a rename, for one operation: the bucket locks
// are taken higher-numbered bucket first (once when both directories share a bucket), each
// directory gets its slot and a slot without pages is built. The locks are let go when the pin
// ends, on every way out, unless the pin is handed over to the caller (OpenDirectoryNames).
#pragma once
#include <cstdint>

#include "name_cache_state.h"

class DirectoryPin {
 public:
  DirectoryPin() = default;
  ~DirectoryPin();
  DirectoryPin(const DirectoryPin&) = delete;
  DirectoryPin& operator=(const DirectoryPin&) = delete;

  // `secondDirectoryId` 0: one directory. The IDs are checked by the caller.
  void Pin(uintptr_t volumeKey, uint32_t directoryId, uint32_t secondDirectoryId);

  uint32_t Handle(int which) const { return handles_[which]; }
  NameCacheSlot& Slot(int which) const;

  // The locks stay held after the pin ends; ReleaseDirectoryNames lets them go.
  void HandOver() { lockedCount_ = 0; }

 private:
  uint32_t locked_[2] = {};
  int lockedCount_ = 0;
  uint32_t handles_[2] = {};
};
