// Holds a PlatformServices mutex for a scope.
#pragma once
#include "engine_globals.h"

class MutexGuard {
 public:
  explicit MutexGuard(PlatformMutex* mutex) : mutex_(mutex) { Platform().WaitMutex(mutex_, true); }
  ~MutexGuard() { Platform().ReleaseMutex(mutex_); }
  MutexGuard(const MutexGuard&) = delete;
  MutexGuard& operator=(const MutexGuard&) = delete;

 private:
  PlatformMutex* mutex_;
};
