// The directory name cache's global state: 8 buckets of 4 directory slots, each bucket under its
// own lock, and the count of name pages in use. Only the name cache's own files include this.
#pragma once
#include <cstddef>
#include <cstdint>

#include "platform_services.h"

constexpr uint32_t kNameCacheBucketCount = 8;
constexpr uint32_t kNameCacheSlotsPerBucket = 4;

enum NameCacheSlotState : uint8_t {
  NameCacheSlotValid = 0,
  NameCacheSlotStale = 1,  // rebuilt at the next open
};

// One cached directory. Everything but `state` changes only while the bucket's lock is held;
// `state` is read and written through the interlocked operations, because invalidation may mark
// the slots of a bucket that another thread holds.
struct NameCacheSlot {
  uint8_t state = NameCacheSlotValid;
  uintptr_t volumeKey = 0;  // the engine's volume handle; 0: the slot is empty
  uint32_t directoryId = 0;
  uint8_t* firstPage = nullptr;  // null: not built (or its build failed)
};

struct NameCacheBucket {
  PlatformMutex* lock = nullptr;  // a semaphore of one unit: holding it is holding the bucket
  NameCacheSlot slots[kNameCacheSlotsPerBucket];
  uint8_t order[kNameCacheSlotsPerBucket] = {0, 1, 2, 3};  // slot numbers, most recently used first
  // Slots the holder of the lock has pinned (one bit per slot); never evicted or reused while
  // pinned. Cleared when the lock is let go.
  uint8_t pinned = 0;
};

struct DirectoryNameCache {
  NameCacheBucket buckets[kNameCacheBucketCount];
  uint32_t pageCount = 0;  // pages of every directory; changed through the interlocked operations
};

extern DirectoryNameCache g_nameCache;

// A set of buckets, one bit per bucket number: the buckets whose locks an operation holds.
using NameCacheBucketSet = uint8_t;
inline NameCacheBucketSet BucketBit(uint32_t bucket) { return static_cast<NameCacheBucketSet>(1u << bucket); }
