#include "name_cache_buckets.h"

#include "name_cache_pages.h"
#include "name_layer.h"
#include "raise_status.h"

DirectoryNameCache g_nameCache;

namespace {

constexpr uint32_t kHandleBucketBase = 0x8000;

NameCacheBucket& Bucket(uint32_t bucket) { return g_nameCache.buckets[bucket]; }

bool IsPinned(const NameCacheBucket& bucket, uint32_t slot) { return (bucket.pinned >> slot) & 1u; }

// Moves `slot` to the front (most recently used) or the end of the order list.
void MoveInOrder(NameCacheBucket& bucket, uint32_t slot, bool toFront) {
  uint8_t others[kNameCacheSlotsPerBucket];
  uint32_t count = 0;
  for (uint8_t s : bucket.order)
    if (s != slot) others[count++] = s;
  uint32_t at = 0;
  if (toFront) bucket.order[at++] = static_cast<uint8_t>(slot);
  for (uint32_t i = 0; i < count; ++i) bucket.order[at++] = others[i];
  if (!toFront) bucket.order[at] = static_cast<uint8_t>(slot);
}

void SetSlotState(NameCacheSlot& slot, uint8_t state) {
  NamePlatform().Interlocked(InterlockedOp::Exchange, &slot.state, 8, state);
}

// The least recently used slot that is not pinned, does not hold `spared` (a directory ID of
// `sparedKey`) and, with `inUseOnly`, holds a directory; -1 when there is none.
int LeastRecentlyUsed(const NameCacheBucket& bucket, bool inUseOnly, uintptr_t sparedKey = 0, uint32_t spared = 0) {
  for (int i = kNameCacheSlotsPerBucket - 1; i >= 0; --i) {
    const uint32_t slot = bucket.order[i];
    const NameCacheSlot& s = bucket.slots[slot];
    if (IsPinned(bucket, slot)) continue;
    if (inUseOnly && s.volumeKey == 0) continue;
    if (spared != 0 && s.volumeKey == sparedKey && s.directoryId == spared) continue;
    return static_cast<int>(slot);
  }
  return -1;
}

void EvictOne(uint32_t bucket) {
  const int victim = LeastRecentlyUsed(Bucket(bucket), true);
  if (victim >= 0) DiscardNameCacheSlot(bucket, static_cast<uint32_t>(victim));
}

}  // namespace

uint32_t NameCacheBucketOf(uintptr_t volumeKey, uint32_t directoryId) {
  uint64_t h = static_cast<uint64_t>(volumeKey) ^ directoryId;
  while (h >= kNameCacheBucketCount) h = (h / kNameCacheBucketCount) ^ (h % kNameCacheBucketCount);
  return static_cast<uint32_t>(h);
}

uint32_t MakeNameCacheHandle(uint32_t bucket, uint32_t slot) { return (kHandleBucketBase + bucket) << 16 | slot; }

bool DecodeNameCacheHandle(uint32_t handle, uint32_t* bucket, uint32_t* slot) {
  const uint32_t high = handle >> 16, low = handle & 0xFFFF;
  if (high < kHandleBucketBase || high >= kHandleBucketBase + kNameCacheBucketCount) return false;
  if (low >= kNameCacheSlotsPerBucket) return false;
  *bucket = high - kHandleBucketBase;
  *slot = low;
  return true;
}

NameCacheSlot& PinnedNameCacheSlot(uint32_t handle) {
  uint32_t bucket, slot;
  if (!DecodeNameCacheHandle(handle, &bucket, &slot)) RaiseStatus(STATUS_INVALID_PARAMETER);
  NameCacheBucket& b = Bucket(bucket);
  if (!IsPinned(b, slot) || b.slots[slot].volumeKey == 0) RaiseStatus(STATUS_INVALID_PARAMETER);
  return b.slots[slot];
}

void LockNameCacheBucket(uint32_t bucket) { NamePlatform().WaitMutex(Bucket(bucket).lock, true); }

bool TryLockNameCacheBucket(uint32_t bucket) { return NamePlatform().WaitMutex(Bucket(bucket).lock, false); }

void UnlockNameCacheBucket(uint32_t bucket) {
  Bucket(bucket).pinned = 0;
  NamePlatform().ReleaseMutex(Bucket(bucket).lock);
}

int FindNameCacheSlot(uint32_t bucket, uintptr_t volumeKey, uint32_t directoryId) {
  const NameCacheBucket& b = Bucket(bucket);
  for (uint8_t slot : b.order)
    if (b.slots[slot].volumeKey == volumeKey && b.slots[slot].directoryId == directoryId) return slot;
  return -1;
}

uint32_t PinNameCacheSlot(uint32_t bucket, uintptr_t volumeKey, uint32_t directoryId, uint32_t otherDirectoryId) {
  NameCacheBucket& b = Bucket(bucket);
  int found = FindNameCacheSlot(bucket, volumeKey, directoryId);
  if (found >= 0 && IsNameCacheSlotStale(b.slots[found])) DiscardNameCacheSlot(bucket, static_cast<uint32_t>(found));
  if (found < 0) {
    // At most two slots of a bucket are pinned or spared at once (the two directories of a
    // rename), so there is always a free choice.
    found = LeastRecentlyUsed(b, false, volumeKey, otherDirectoryId);
    if (found < 0) RaiseStatus(STATUS_DRIVER_INTERNAL_ERROR);
    if (b.slots[found].volumeKey != 0) DiscardNameCacheSlot(bucket, static_cast<uint32_t>(found));
  }
  NameCacheSlot& slot = b.slots[found];
  if (slot.volumeKey == 0) {
    slot.volumeKey = volumeKey;
    slot.directoryId = directoryId;
    SetSlotState(slot, NameCacheSlotValid);
  }
  MoveInOrder(b, static_cast<uint32_t>(found), true);
  b.pinned = static_cast<uint8_t>(b.pinned | 1u << found);
  return static_cast<uint32_t>(found);
}

void DiscardNameCacheSlot(uint32_t bucket, uint32_t slot) {
  NameCacheSlot& s = Bucket(bucket).slots[slot];
  s.volumeKey = 0;
  s.directoryId = 0;
  FreeNamePages(s);
  MoveInOrder(Bucket(bucket), slot, false);
}

void MarkNameCacheSlotStale(NameCacheSlot& slot) { SetSlotState(slot, NameCacheSlotStale); }

bool IsNameCacheSlotStale(NameCacheSlot& slot) {
  return NamePlatform().Interlocked(InterlockedOp::Read, &slot.state, 8, 0) == NameCacheSlotStale;
}

void EvictForPageBudget(NameCacheBucketSet held) {
  for (uint32_t bucket = 0; bucket < kNameCacheBucketCount; ++bucket) {
    if (held & BucketBit(bucket)) {
      EvictOne(bucket);
    } else if (TryLockNameCacheBucket(bucket)) {
      EvictOne(bucket);
      UnlockNameCacheBucket(bucket);
    }
  }
}
