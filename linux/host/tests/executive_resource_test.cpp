// Reader/writer resource semantics through PlatformServices.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "ex/executive_resource.h"
#include "host_platform_services.h"
#include "raise_status.h"

namespace {

using namespace std::chrono_literals;

// Each test gets a fresh resource from CreateResource, which TearDown destroys.
class ResourceTest : public ::testing::Test {
 protected:
  void SetUp() override { resource_ = services_.CreateResource(); }
  void TearDown() override { services_.DestroyResource(resource_); }

  bool Acquire(bool exclusive, bool wait) {
    return services_.AcquireResource(resource_, exclusive, wait);
  }
  void Release() { services_.ReleaseResource(resource_); }

  // Tries the resource once from another thread, releasing it there if it was granted.
  bool OtherThreadTries(bool exclusive) {
    // launch::async runs the attempt on another thread, which owns nothing, so recursion cannot
    // grant it. get() waits, so the reference captures stay valid and the release happens before
    // returning.
    return std::async(std::launch::async, [&] {
             const bool granted = Acquire(exclusive, false);
             if (granted) Release();
             return granted;
           })
        .get();
  }

  HostPlatformServices services_;
  PlatformResource* resource_ = nullptr;
};

TEST_F(ResourceTest, ExclusiveOwnerReacquiresExclusiveAndSharedRecursively) {
  ASSERT_TRUE(Acquire(true, true));
  EXPECT_TRUE(Acquire(true, false));
  EXPECT_TRUE(Acquire(false, false));
  EXPECT_TRUE(Acquire(true, true));
  // Four acquisitions need four releases; the resource stays closed to others until then.
  for (int i = 0; i < 3; ++i) {
    Release();
    // Both shared and exclusive attempts by another thread must fail while any of the four holds
    // remain.
    EXPECT_FALSE(OtherThreadTries(false)) << "after release " << i + 1;
    EXPECT_FALSE(OtherThreadTries(true)) << "after release " << i + 1;
  }
  Release();
  EXPECT_TRUE(OtherThreadTries(true));
  EXPECT_TRUE(OtherThreadTries(false));
}

TEST_F(ResourceTest, TryAcquireFromAnotherThreadFollowsTheHoldersMode) {
  struct Case {
    bool holderExclusive;
    bool requestExclusive;
    bool granted;
  };
  // Only a shared request against a shared holder is granted.
  const Case cases[] = {
      {false, false, true},
      {false, true, false},
      {true, false, false},
      {true, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "holder exclusive " << c.holderExclusive
                                      << ", request exclusive " << c.requestExclusive);
    ASSERT_TRUE(Acquire(c.holderExclusive, false));
    EXPECT_EQ(OtherThreadTries(c.requestExclusive), c.granted);
    Release();
    EXPECT_TRUE(OtherThreadTries(c.requestExclusive)) << "after the holder released";
  }
}

TEST_F(ResourceTest, BlockedExclusiveWaiterRunsWhenTheLastSharedOwnerLeaves) {
  ASSERT_TRUE(Acquire(false, true));
  ASSERT_TRUE(Acquire(false, true));  // nested shared
  std::atomic<bool> acquired{false};
  std::thread writer([&] {
    // Blocks until both of the main thread's shared holds are released.
    Acquire(true, true);
    acquired = true;
    Release();
  });
  // The sleep gives the writer time to reach its blocking acquisition before the check.
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(acquired);
  Release();
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(acquired) << "one shared acquisition is still held";
  Release();
  writer.join();
  EXPECT_TRUE(acquired);
}

// A thread that already holds the resource shared nests at once, while a thread that does
// not yet hold it queues behind the waiting writer.
TEST(ExecutiveResource, WaitingWriterBlocksNewReadersButNotNestedOnes) {
  ntos::ExecutiveResource resource;
  ASSERT_TRUE(resource.Acquire(false, true));
  std::atomic<bool> writerDone{false};
  std::thread writer([&] {
    resource.Acquire(true, true);
    writerDone = true;
    resource.Release();
  });
  while (resource.ExclusiveWaiters() == 0) std::this_thread::sleep_for(1ms);

  // Granted without waiting because the main thread already holds the resource shared.
  EXPECT_TRUE(resource.Acquire(false, false)) << "nested shared acquisition";
  resource.Release();
  // A thread holding nothing is refused without waiting while a writer is queued.
  const bool newReader = std::async(std::launch::async, [&] {
                           const bool granted = resource.Acquire(false, false);
                           if (granted) resource.Release();
                           return granted;
                         }).get();
  EXPECT_FALSE(newReader);

  // Releasing the only shared hold lets the queued writer run; join waits for it to finish.
  resource.Release();
  writer.join();
  EXPECT_TRUE(writerDone);
}

TEST_F(ResourceTest, SharedOwnerAskingForExclusiveIsRefusedInsteadOfDeadlocking) {
  ASSERT_TRUE(Acquire(false, true));
  // Without waiting the request just fails. With waiting it raises STATUS_DRIVER_INTERNAL_ERROR
  // instead of blocking on its own shared hold.
  EXPECT_FALSE(Acquire(true, false));
  try {
    Acquire(true, true);
    ADD_FAILURE() << "exclusive acquisition by a shared owner was granted";
  } catch (const StatusException& failure) {
    EXPECT_EQ(failure.status, STATUS_DRIVER_INTERNAL_ERROR);
  }
  // One release suffices, since neither exclusive attempt was granted.
  Release();
  EXPECT_TRUE(OtherThreadTries(true));
}

TEST_F(ResourceTest, ReleaseByAThreadThatHoldsNothingRaises) {
  ASSERT_TRUE(Acquire(true, true));
  // The release by the other thread must raise, and the main thread's exclusive hold must stay
  // intact.
  std::async(std::launch::async, [&] {
    try {
      Release();
      ADD_FAILURE() << "release by a non-owner succeeded";
    } catch (const StatusException& failure) {
      EXPECT_EQ(failure.status, STATUS_DRIVER_INTERNAL_ERROR);
    }
  }).get();
  EXPECT_FALSE(OtherThreadTries(false)) << "the owner still holds it";
  Release();
}

TEST_F(ResourceTest, ExclusiveSectionsNeverOverlapUnderContention) {
  constexpr int kThreads = 6;
  constexpr int kRounds = 2000;
  int inside = 0;  // guarded by the resource itself
  std::atomic<int> readers{0};
  std::atomic<bool> overlap{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < kRounds; ++round) {
        // About a third of the rounds are exclusive, shifted per thread. Thread 0 is exclusive in
        // rounds 0, 3, 6 and so on; thread 1 in rounds 2, 5 and so on.
        const bool exclusive = (round + t) % 3 == 0;
        Acquire(exclusive, true);
        if (exclusive) {
          // An exclusive holder must be the only one inside, with no readers counted.
          if (++inside != 1 || readers != 0) overlap = true;
          --inside;
        } else {
          ++readers;
          if (inside != 0) overlap = true;
          --readers;
        }
        Release();
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_FALSE(overlap);
}

}  // namespace
