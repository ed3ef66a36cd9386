/*
 * Keeps one availability flag under a mutex; Wait clears it, sleeping while it is already clear,
 * and Release sets it and wakes one sleeper.
 */
#include "binary_semaphore.h"

#include "raise_status.h"

namespace ntos {

bool BinarySemaphore::Wait(bool wait) {
  std::unique_lock<std::mutex> guard(mutex_);
  if (!available_) {
    if (!wait) return false;
    released_.wait(guard, [this] { return available_; });
  }
  available_ = false;
  return true;
}

void BinarySemaphore::Release() {
  {
    std::lock_guard<std::mutex> guard(mutex_);
    if (available_) RaiseStatus(STATUS_DRIVER_INTERNAL_ERROR);
    available_ = true;
  }
  // Notified after unlocking, so the woken waiter need not block on the mutex again.
  released_.notify_one();
}

}  // namespace ntos
