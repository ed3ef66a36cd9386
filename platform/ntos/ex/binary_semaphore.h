// A binary semaphore (count 0 or 1, starting at 1). Unlike a mutex it has no owner: the
// thread that releases it need not be the one that took it.
#pragma once
#include <condition_variable>
#include <mutex>

namespace ntos {

class BinarySemaphore {
 public:
  BinarySemaphore() = default;
  BinarySemaphore(const BinarySemaphore&) = delete;
  BinarySemaphore& operator=(const BinarySemaphore&) = delete;

  // Takes the semaphore; with wait = false tries once and returns whether it was taken.
  bool Wait(bool wait);
  // Gives the semaphore back. Releasing a free semaphore would exceed its limit of one and
  // raises STATUS_DRIVER_INTERNAL_ERROR.
  void Release();

 private:
  std::mutex mutex_;
  std::condition_variable released_;
  bool available_ = true;
};

}  // namespace ntos
