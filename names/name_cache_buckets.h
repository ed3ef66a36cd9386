// Buckets, slots and handles of the directory name cache: which bucket a directory belongs to,
// the bucket locks, choosing and pinning a directory's slot, discarding, invalidation and the
// eviction that keeps the page count near its threshold.
#pragma once
#include <cstdint>

#include "name_cache_state.h"

// The bucket of a directory: h = volume key xor directory ID, then h = (h / 8) xor (h mod 8)
// while h is 8 or more. The volume key is taken at its full width (a pointer on this host).
uint32_t NameCacheBucketOf(uintptr_t volumeKey, uint32_t directoryId);

// A handle names a pinned directory: 0x8000 + bucket in the high 16 bits, the slot in the low.
uint32_t MakeNameCacheHandle(uint32_t bucket, uint32_t slot);
// False for anything that is not a handle's shape.
bool DecodeNameCacheHandle(uint32_t handle, uint32_t* bucket, uint32_t* slot);
// The slot of a handle whose directory is pinned; STATUS_INVALID_PARAMETER otherwise.
NameCacheSlot& PinnedNameCacheSlot(uint32_t handle);

// Bucket locks. Letting a bucket go unpins its slots.
void LockNameCacheBucket(uint32_t bucket);
bool TryLockNameCacheBucket(uint32_t bucket);
void UnlockNameCacheBucket(uint32_t bucket);

// In a held bucket: the slot of (volume key, directory ID), found among the slots in most recently
// used order (a stale one is discarded and reused) or, when none matches, the least recently used
// slot that is neither pinned nor the slot of `otherDirectoryId` (the other directory of the same
// call, 0 for none), discarded when in use and assigned. The slot becomes the most recently used
// and is pinned. Returns its number; it may still have to be built.
uint32_t PinNameCacheSlot(uint32_t bucket, uintptr_t volumeKey, uint32_t directoryId, uint32_t otherDirectoryId);

// In a held bucket: the slot of (volume key, directory ID), or -1.
int FindNameCacheSlot(uint32_t bucket, uintptr_t volumeKey, uint32_t directoryId);

// Frees the slot's pages, empties it and makes it the least recently used. The bucket is held.
void DiscardNameCacheSlot(uint32_t bucket, uint32_t slot);

// Marks a slot stale (rebuilt at its next open); needs no lock.
void MarkNameCacheSlotStale(NameCacheSlot& slot);
bool IsNameCacheSlotStale(NameCacheSlot& slot);

// Evicts one directory in every bucket: in the buckets of `held` at once, in the others only when
// their lock is free. The victim is the least recently used slot in use that is not pinned.
void EvictForPageBudget(NameCacheBucketSet held);
