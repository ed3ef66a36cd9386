// A reader/writer lock that behaves like an NT executive resource:
// - the exclusive owner may acquire it again, exclusive or shared, and each acquisition
//   needs its own release;
// - a thread that holds it shared may acquire it shared again at once, even while another
//   thread waits for exclusive access (so nested shared acquisitions never deadlock);
// - a thread that does not hold it yet and asks for shared access waits behind a waiting
//   exclusive request, so writers are not starved by a stream of readers;
// - wait = false tries once and reports whether the lock was granted.
//
// A shared owner asking for exclusive access would wait for itself forever; with wait =
// true that is a lock-order error and raises STATUS_DRIVER_INTERNAL_ERROR instead of
// hanging (with wait = false it simply is not granted). Releasing a lock the calling thread
// does not hold also raises STATUS_DRIVER_INTERNAL_ERROR.
#pragma once
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <unordered_map>

namespace ntos {

class ExecutiveResource {
 public:
  ExecutiveResource() = default;
  ExecutiveResource(const ExecutiveResource&) = delete;
  ExecutiveResource& operator=(const ExecutiveResource&) = delete;

  bool Acquire(bool exclusive, bool wait);
  // Releases one acquisition made by the calling thread.
  void Release();

  // Number of threads blocked in an exclusive acquisition (for diagnostics and tests).
  uint32_t ExclusiveWaiters() const;

 private:
  bool AcquireExclusive(std::unique_lock<std::mutex>& guard, std::thread::id self, bool wait);
  bool AcquireShared(std::unique_lock<std::mutex>& guard, std::thread::id self, bool wait);
  bool OwnedExclusiveBy(std::thread::id thread) const;

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::thread::id exclusiveOwner_;
  uint32_t exclusiveCount_ = 0;  // exclusive and shared acquisitions of the exclusive owner
  std::unordered_map<std::thread::id, uint32_t> sharedOwners_;  // shared acquisitions per thread
  uint32_t exclusiveWaiters_ = 0;
};

}  // namespace ntos
