// The platform mutex: a binary semaphore without an owner.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "host_platform_services.h"
#include "raise_status.h"

namespace {

using namespace std::chrono_literals;

// A fresh mutex is created for each test and destroyed after it. Every test releases what it
// takes, so TearDown always destroys a free mutex.
class MutexTest : public ::testing::Test {
 protected:
  void SetUp() override { mutex_ = services_.CreateMutex(); }
  void TearDown() override { services_.DestroyMutex(mutex_); }

  HostPlatformServices services_;
  PlatformMutex* mutex_ = nullptr;
};

TEST_F(MutexTest, StartsFreeAndTryWaitFailsWhileTakenEvenForTheTaker) {
  EXPECT_TRUE(services_.WaitMutex(mutex_, false));
  EXPECT_FALSE(services_.WaitMutex(mutex_, false)) << "not recursive";
  // A try-wait from another thread fails too, so being taken is a state of the mutex and not of a
  // thread.
  const bool other = std::async(std::launch::async, [&] {
                       return services_.WaitMutex(mutex_, false);
                     }).get();
  EXPECT_FALSE(other);
  services_.ReleaseMutex(mutex_);
  EXPECT_TRUE(services_.WaitMutex(mutex_, false));
  services_.ReleaseMutex(mutex_);
}

TEST_F(MutexTest, AnotherThreadMayReleaseIt) {
  ASSERT_TRUE(services_.WaitMutex(mutex_, true));
  // The release happens on a different thread from the one that took the mutex, and it must still
  // free it.
  std::async(std::launch::async, [&] { services_.ReleaseMutex(mutex_); }).get();
  EXPECT_TRUE(services_.WaitMutex(mutex_, false));
  services_.ReleaseMutex(mutex_);
}

TEST_F(MutexTest, BlockingWaitResumesWhenReleasedElsewhere) {
  ASSERT_TRUE(services_.WaitMutex(mutex_, true));
  std::atomic<bool> taken{false};
  std::thread waiter([&] {
    services_.WaitMutex(mutex_, true);
    taken = true;
  });
  // The sleep gives the waiter time to reach its blocking wait; taken must still be false because
  // the mutex is held.
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(taken);
  services_.ReleaseMutex(mutex_);
  waiter.join();
  EXPECT_TRUE(taken);
  // The waiter took it and never released it: it is still taken.
  EXPECT_FALSE(services_.WaitMutex(mutex_, false));
  services_.ReleaseMutex(mutex_);
}

// On a free mutex, the release must raise STATUS_DRIVER_INTERNAL_ERROR and leave its count
// unchanged.
TEST_F(MutexTest, ReleasingAFreeMutexRaises) {
  try {
    services_.ReleaseMutex(mutex_);
    ADD_FAILURE() << "released a free mutex";
  } catch (const StatusException& failure) {
    EXPECT_EQ(failure.status, STATUS_DRIVER_INTERNAL_ERROR);
  }
  // Still a binary semaphore: one taker only.
  EXPECT_TRUE(services_.WaitMutex(mutex_, false));
  EXPECT_FALSE(services_.WaitMutex(mutex_, false));
  services_.ReleaseMutex(mutex_);
}

}  // namespace
