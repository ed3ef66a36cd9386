/*
 * Tests the host's Interlocked service on 8-, 16- and 32-bit words. Each case passes an operation,
 * a width and a 32-bit value, then checks that the call returns the word's old value and stores
 * the result cut to that width. RunCases places the target word between two guard words, so a
 * write of the wrong width changes a neighbour and fails the test. Other tests check that widths
 * 0, 1, 24 and 64 and a null address raise, and that threads adding at once to neighbouring words
 * of mixed widths lose no add.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <thread>
#include <vector>

#include "host_platform_services.h"
#include "raise_status.h"

namespace {

// Each case works on the middle word of three, so a wider write would show in a neighbour.
template <typename Word>
struct Guarded {
  Word before = static_cast<Word>(0x5A5A5A5A);
  Word word = 0;
  Word after = static_cast<Word>(0xA5A5A5A5);
};

struct Case {
  InterlockedOp op;
  uint32_t initial;
  uint32_t value;
  uint32_t expectedStored;
};

template <typename Word>
void RunCases(int width, const std::vector<Case>& cases) {
  HostPlatformServices services;
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "width " << width << " op " << static_cast<int>(c.op)
                                      << " initial " << c.initial << " value " << c.value);
    Guarded<Word> g;
    g.word = static_cast<Word>(c.initial);
    // Every operation returns the word as it was before the call, Read included, so each case
    // expects c.initial back whatever the operation.
    EXPECT_EQ(services.Interlocked(c.op, &g.word, width, c.value), c.initial);
    EXPECT_EQ(g.word, static_cast<Word>(c.expectedStored));
    EXPECT_EQ(g.before, static_cast<Word>(0x5A5A5A5A));
    EXPECT_EQ(g.after, static_cast<Word>(0xA5A5A5A5));
  }
}

TEST(Interlocked, EightBitWordsWrapAndTruncate) {
  // Values wider than the word are cut to it. Exchange of 0x1234 stores 0x34, and Add of 0x180 to
  // 0x80 gives 0x200, whose low byte is 0x00.
  RunCases<uint8_t>(8, {{InterlockedOp::Read, 0x7F, 0x12, 0x7F},
                        {InterlockedOp::Exchange, 0x7F, 0x1234, 0x34},
                        {InterlockedOp::Add, 0xFF, 1, 0x00},
                        {InterlockedOp::Add, 0x10, 0xFFFFFFFF, 0x0F},  // adding -1
                        {InterlockedOp::Add, 0x80, 0x180, 0x00}});
}

TEST(Interlocked, SixteenBitWordsWrapAndTruncate) {
  RunCases<uint16_t>(16, {{InterlockedOp::Read, 0xBEEF, 0, 0xBEEF},
                          {InterlockedOp::Exchange, 0xBEEF, 0x12345678, 0x5678},
                          {InterlockedOp::Add, 0xFFFF, 2, 0x0001},
                          {InterlockedOp::Add, 0x0100, 0xFFFFFFFF, 0x00FF}});
}

TEST(Interlocked, ThirtyTwoBitWordsWrap) {
  RunCases<uint32_t>(32, {{InterlockedOp::Read, 0xDEADBEEF, 7, 0xDEADBEEF},
                          {InterlockedOp::Exchange, 1, 0xFFFFFFFF, 0xFFFFFFFF},
                          {InterlockedOp::Add, 0xFFFFFFFF, 1, 0},
                          {InterlockedOp::Add, 5, 0xFFFFFFFE, 3}});
}

TEST(Interlocked, OtherWidthsAndNullAddressesAreRejected) {
  HostPlatformServices services;
  uint64_t word = 0;
  for (int width : {0, 1, 24, 64}) {
    try {
      services.Interlocked(InterlockedOp::Add, &word, width, 1);
      ADD_FAILURE() << "width " << width << " accepted";
    } catch (const StatusException& failure) {
      // Any rejected width must raise STATUS_INVALID_PARAMETER rather than return.
      EXPECT_EQ(failure.status, STATUS_INVALID_PARAMETER);
    }
  }
  // The rejected calls must not have written any part of the 64-bit word.
  EXPECT_EQ(word, 0u);
  // Only the exception type is checked for the null address, not its status.
  EXPECT_THROW(services.Interlocked(InterlockedOp::Read, nullptr, 32, 0), StatusException);
}

TEST(Interlocked, ConcurrentAddsOfEveryWidthLoseNothing) {
  HostPlatformServices services;
  // Neighbouring words of different widths in one structure, changed by all threads at once.
  struct {
    uint8_t small = 0;
    uint16_t medium = 0;
    uint32_t large = 0;
  } counters;
  constexpr int kThreads = 4;
  constexpr int kAdds = 10000;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < kAdds; ++i) {
        services.Interlocked(InterlockedOp::Add, &counters.small, 8, 1);
        services.Interlocked(InterlockedOp::Add, &counters.medium, 16, 1);
        services.Interlocked(InterlockedOp::Add, &counters.large, 32, 3);
      }
    });
  }
  for (auto& thread : threads) thread.join();
  // 4 threads × 10000 adds is 40000, which wraps in 8 bits to 64 and fits in 16 bits. The 32-bit
  // counter gets 3 per add, so it ends at 120000.
  EXPECT_EQ(counters.small, static_cast<uint8_t>(kThreads * kAdds));
  EXPECT_EQ(counters.medium, static_cast<uint16_t>(kThreads * kAdds));
  EXPECT_EQ(counters.large, static_cast<uint32_t>(3 * kThreads * kAdds));
}

}  // namespace
