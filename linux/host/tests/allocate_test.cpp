/*
 * Checks HostPlatformServices::Allocate and Free. ALLOC_ZERO must clear a block even right after a
 * dirtied block of the same size was freed. Zero-size requests must give distinct non-null blocks.
 * Sizes that cannot be met must raise STATUS_INSUFFICIENT_RESOURCES instead of returning a block.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "host_platform_services.h"
#include "raise_status.h"

namespace {

TEST(HostAllocate, ZeroFlagClearsTheBlockAndFreeAcceptsNull) {
  HostPlatformServices services;
  constexpr size_t kSize = 1 << 16;
  // Dirty a block first so that a reused block would show through without zeroing.
  auto* dirty = static_cast<uint8_t*>(services.Allocate(kSize, 0));
  std::memset(dirty, 0xA5, kSize);
  services.Free(dirty);

  auto* block = static_cast<uint8_t*>(services.Allocate(kSize, ALLOC_ZERO | ALLOC_NONPAGED));
  for (size_t i = 0; i < kSize; ++i) ASSERT_EQ(block[i], 0) << "byte " << i;
  services.Free(block);
  // Free must accept null without effect.
  services.Free(nullptr);
}

TEST(HostAllocate, ZeroSizeGivesAUsableDistinctBlock) {
  HostPlatformServices services;
  void* a = services.Allocate(0, 0);
  void* b = services.Allocate(0, ALLOC_ZERO);
  EXPECT_NE(a, nullptr);
  EXPECT_NE(a, b);
  services.Free(a);
  services.Free(b);
}

TEST(HostAllocate, ImpossibleSizesThrowInsufficientResources) {
  HostPlatformServices services;
  // Each impossible size is tried with each flag set, ALLOC_MUST_SUCCEED included. A block that
  // does come back is freed and recorded as a failure.
  for (size_t size : {SIZE_MAX, SIZE_MAX / 2, size_t{1} << 50}) {
    for (uint32_t flags : {0u, ALLOC_ZERO, ALLOC_MUST_SUCCEED}) {
      try {
        void* block = services.Allocate(size, flags);
        services.Free(block);
        ADD_FAILURE() << "allocated " << size << " bytes";
      } catch (const StatusException& failure) {
        EXPECT_EQ(failure.status, STATUS_INSUFFICIENT_RESOURCES) << size;
      }
    }
  }
}

}  // namespace
