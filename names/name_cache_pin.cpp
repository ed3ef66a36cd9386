/*
 * Takes the bucket locks for one or two directories, then pins each directory's slot and builds
 * any slot that has no pages. The destructor releases whatever locks are still recorded in
 * locked_, and HandOver empties that record.
 */
#include "name_cache_pin.h"

#include <algorithm>

#include "name_cache_buckets.h"
#include "name_cache_build.h"

DirectoryPin::~DirectoryPin() {
  // Releases in the reverse of the order taken. After HandOver, lockedCount_ is 0 and nothing is
  // released.
  for (int i = lockedCount_ - 1; i >= 0; --i) UnlockNameCacheBucket(locked_[i]);
}

NameCacheSlot& DirectoryPin::Slot(int which) const { return PinnedNameCacheSlot(handles_[which]); }

void DirectoryPin::Pin(uintptr_t volumeKey, uint32_t directoryId, uint32_t secondDirectoryId) {
  // When there is no second directory, bucket 0 only fills the array; `count` keeps it out of
  // every loop.
  const uint32_t buckets[2] = {NameCacheBucketOf(volumeKey, directoryId),
                               secondDirectoryId ? NameCacheBucketOf(volumeKey, secondDirectoryId) : 0};
  const int count = secondDirectoryId ? 2 : 1;
  const uint32_t higher = count == 2 ? std::max(buckets[0], buckets[1]) : buckets[0];
  const uint32_t lower = count == 2 ? std::min(buckets[0], buckets[1]) : buckets[0];
  LockNameCacheBucket(higher);
  locked_[lockedCount_++] = higher;
  // Buckets 5 and 2 are locked in the order 5, then 2. Two directories that both fall in bucket 3
  // lock it once, leaving lockedCount_ at 1.
  if (lower != higher) {
    LockNameCacheBucket(lower);
    locked_[lockedCount_++] = lower;
  }
  NameCacheBucketSet held = 0;
  // Buckets 5 and 2 give held = 0x24.
  for (int i = 0; i < lockedCount_; ++i) held = static_cast<NameCacheBucketSet>(held | BucketBit(locked_[i]));

  const uint32_t ids[2] = {directoryId, secondDirectoryId};
  for (int i = 0; i < count; ++i)
    handles_[i] = MakeNameCacheHandle(buckets[i], PinNameCacheSlot(buckets[i], volumeKey, ids[i], ids[1 - i]));
  // Builds only after every slot is pinned, so pages allocated for one build cannot evict the
  // other directory's slot.
  for (int i = 0; i < count; ++i) {
    NameCacheSlot& slot = Slot(i);
    if (!slot.firstPage) BuildDirectoryNames(slot, handles_[i], held);
  }
}
