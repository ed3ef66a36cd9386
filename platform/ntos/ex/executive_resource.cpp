/*
 * Implements the reader/writer lock with one mutex guarding the exclusive owner and its nesting
 * count, a per-thread map of shared counts and the number of blocked exclusive requesters. Acquire
 * first lets the exclusive owner nest, then hands off to the exclusive or shared path, and both
 * paths sleep on one condition variable. Release undoes one acquisition of the calling thread and
 * wakes sleepers only once the lock is wholly free.
 */
#include "executive_resource.h"

#include "raise_status.h"

namespace ntos {

bool ExecutiveResource::OwnedExclusiveBy(std::thread::id thread) const {
  return exclusiveCount_ > 0 && exclusiveOwner_ == thread;
}

bool ExecutiveResource::Acquire(bool exclusive, bool wait) {
  const std::thread::id self = std::this_thread::get_id();
  std::unique_lock<std::mutex> guard(mutex_);
  if (OwnedExclusiveBy(self)) {
    // The exclusive owner's later acquisitions, shared or exclusive, nest inside it.
    ++exclusiveCount_;
    return true;
  }
  return exclusive ? AcquireExclusive(guard, self, wait) : AcquireShared(guard, self, wait);
}

bool ExecutiveResource::AcquireExclusive(std::unique_lock<std::mutex>& guard, std::thread::id self,
                                         bool wait) {
  auto isFree = [this] { return exclusiveCount_ == 0 && sharedOwners_.empty(); };
  if (!isFree()) {
    if (!wait) return false;
    if (sharedOwners_.count(self) != 0) RaiseStatus(STATUS_DRIVER_INTERNAL_ERROR);
    // Counted before sleeping so that new shared requesters see a waiting writer and hold back; a
    // shared waiter woken by the same notify still sees this count and sleeps again.
    ++exclusiveWaiters_;
    changed_.wait(guard, isFree);
    --exclusiveWaiters_;
  }
  exclusiveOwner_ = self;
  exclusiveCount_ = 1;
  return true;
}

bool ExecutiveResource::AcquireShared(std::unique_lock<std::mutex>& guard, std::thread::id self,
                                      bool wait) {
  auto owned = sharedOwners_.find(self);
  if (owned != sharedOwners_.end()) {
    ++owned->second;
    return true;
  }
  auto grantable = [this] { return exclusiveCount_ == 0 && exclusiveWaiters_ == 0; };
  if (!grantable()) {
    if (!wait) return false;
    changed_.wait(guard, grantable);
  }
  sharedOwners_.emplace(self, 1);
  return true;
}

void ExecutiveResource::Release() {
  const std::thread::id self = std::this_thread::get_id();
  bool nowFree = false;
  {
    std::lock_guard<std::mutex> guard(mutex_);
    if (OwnedExclusiveBy(self)) {
      // An exclusive acquire followed by a nested shared one leaves the count at 2, so only the
      // second release frees the lock.
      if (--exclusiveCount_ == 0) {
        exclusiveOwner_ = std::thread::id();
        nowFree = true;
      }
    } else {
      auto owned = sharedOwners_.find(self);
      if (owned == sharedOwners_.end()) RaiseStatus(STATUS_DRIVER_INTERNAL_ERROR);
      if (--owned->second == 0) {
        sharedOwners_.erase(owned);
        // Dropping the last shared hold of one thread while other readers remain wakes nobody,
        // since no waiter's condition has changed.
        nowFree = sharedOwners_.empty();
      }
    }
  }
  // Shared and exclusive waiters wait on one condition, so all of them re-check.
  if (nowFree) changed_.notify_all();
}

uint32_t ExecutiveResource::ExclusiveWaiters() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return exclusiveWaiters_;
}

}  // namespace ntos
