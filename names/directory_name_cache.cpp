// The services of the directory name cache.
#include "directory_name_cache.h"

#include <cstring>

#include "name_cache_buckets.h"
#include "name_cache_entry.h"
#include "name_cache_pages.h"
#include "name_cache_pin.h"
#include "name_characters.h"
#include "name_service.h"
#include "windows_names.h"

namespace {

constexpr char16_t kResourceFolderLongName[] = u"Resource.frk";
constexpr char16_t kResourceFolderShortName[] = u"RESOURCE.FRK";
constexpr uint16_t kResourceFolderNameBytes = 24;

void Require(bool condition) {
  if (!condition) RaiseStatus(STATUS_INVALID_PARAMETER);
}

// A name argument: UTF-16 (an even byte count) with a buffer whenever it is not empty.
bool IsNameArgument(const char16_t* name, uint16_t lengthBytes) {
  return lengthBytes % 2 == 0 && (name != nullptr || lengthBytes == 0);
}

// Copies a name out to a buffer of `*capacityInLengthOut` bytes; the capacity must hold it. No
// buffer asks for the length alone.
void CopyNameOut(const char16_t* name, uint16_t lengthBytes, char16_t* buffer, uint16_t* capacityInLengthOut) {
  if (buffer) {
    Require(*capacityInLengthOut >= lengthBytes);
    if (lengthBytes) std::memcpy(buffer, name, lengthBytes);
  }
  *capacityInLengthOut = lengthBytes;
}

bool DeviceNamesReserved() { return SettingWord(g_names.settings->PreventDosDeviceNames) == 1; }

// Discards the cached names of a folder that left the directory pinned in `bucket`: at once when
// they are in the same bucket (only marked stale while pinned), otherwise only when that bucket's
// lock is free.
void DiscardRemovedFolder(uint32_t pinnedBucket, uintptr_t volumeKey, uint32_t folderId) {
  const uint32_t bucket = NameCacheBucketOf(volumeKey, folderId);
  if (bucket == pinnedBucket) {
    const int slot = FindNameCacheSlot(bucket, volumeKey, folderId);
    if (slot < 0) return;
    if (g_nameCache.buckets[bucket].pinned & (1u << slot))
      MarkNameCacheSlotStale(g_nameCache.buckets[bucket].slots[slot]);
    else
      DiscardNameCacheSlot(bucket, static_cast<uint32_t>(slot));
    return;
  }
  if (!TryLockNameCacheBucket(bucket)) return;
  const int slot = FindNameCacheSlot(bucket, volumeKey, folderId);
  if (slot >= 0) DiscardNameCacheSlot(bucket, static_cast<uint32_t>(slot));
  UnlockNameCacheBucket(bucket);
}

NTSTATUS AddName(AddDirectoryNameRequest* request) {
  NameCacheSlot& slot = PinnedNameCacheSlot(request->handle);
  const bool shortGiven = request->shortNameLength != 0;
  Require(request->macNameLength <= kMacNameMaxBytes && request->longNameLength <= kLongNameCapacity &&
          request->shortNameLength <= kShortNameCapacity);
  Require(IsNameArgument(request->macName, request->macNameLength) &&
          IsNameArgument(request->longName, request->longNameLength) &&
          IsNameArgument(request->shortName, request->shortNameLength));
  Require(request->longNameLength != 0 || shortGiven);

  if (request->longNameLength && PinnedDirectoryHasName(request->handle, request->longName, request->longNameLength))
    return STATUS_ACCESS_DENIED;
  if (shortGiven && PinnedDirectoryHasName(request->handle, request->shortName, request->shortNameLength))
    return STATUS_ACCESS_DENIED;

  char16_t made[kShortNameCapacity / 2] = {};
  NameEntryFields fields;
  fields.flags = (request->flags & ADDNAME_FLAG_FOLDER) ? kNameEntryFolder : 0;
  fields.nodeId = request->nodeId;
  fields.textEncoding = request->textEncoding;
  fields.macName = request->macName;
  fields.macLength = request->macNameLength;
  fields.shortName = request->shortName;
  fields.shortLength = request->shortNameLength;
  fields.longName = request->longName;
  fields.longLength = request->longNameLength;
  if (!shortGiven) {
    const uint16_t extensionStart = request->extensionStart <= request->longNameLength ? request->extensionStart
                                                                                      : request->longNameLength;
    const uint16_t madeLength = MakeShortNameForLongName(request->longName, request->longNameLength, extensionStart,
                                                         request->handle, request->firstEnumerationNumber, made);
    if (madeLength > kShortNameCapacity) RaiseStatus(STATUS_DRIVER_INTERNAL_ERROR);
    fields.shortName = made;
    fields.shortLength = madeLength;
    if (request->shortName) std::memcpy(request->shortName, made, madeLength);
    request->shortNameLength = madeLength;
  } else if (!request->longNameLength) {
    fields.longName = request->shortName;
    fields.longLength = request->shortNameLength;
  }

  uint8_t record[kNameCacheEntryMax];
  uint32_t bucket, slotNumber;
  DecodeNameCacheHandle(request->handle, &bucket, &slotNumber);
  AppendNameEntry(slot, record, WriteNameEntry(record, fields), BucketBit(bucket));
  return STATUS_SUCCESS;
}

}  // namespace

bool PinnedDirectoryHasName(uint32_t handle, const char16_t* name, uint16_t lengthBytes) {
  const NameCacheSlot& slot = PinnedNameCacheSlot(handle);
  if (DeviceNamesReserved() && IsReservedDeviceName(name, lengthBytes)) return true;
  return FindNameEntry(slot, name, lengthBytes, 0) != nullptr;
}

void OpenDirectoryNames(OpenDirectoryNamesRequest* request) {
  RunNameService(request, [&]() -> NTSTATUS {
    request->handle = request->secondHandle = 0;
    Require(request->volumeKey != 0 && request->directoryId != 0 &&
            request->secondDirectoryId != request->directoryId);
    DirectoryPin pin;
    pin.Pin(request->volumeKey, request->directoryId, request->secondDirectoryId);
    request->handle = pin.Handle(0);
    if (request->secondDirectoryId) request->secondHandle = pin.Handle(1);
    pin.HandOver();
    return STATUS_SUCCESS;
  });
}

void LookupWindowsName(LookupWindowsNameRequest* request) {
  RunNameService(request, [&]() -> NTSTATUS {
    Require(request->volumeKey != 0 && request->directoryId != 0 &&
            IsNameArgument(request->name, request->nameLength));
    DirectoryPin pin;
    pin.Pin(request->volumeKey, request->directoryId, 0);
    const uint8_t* entry = FindNameEntry(pin.Slot(0), request->name, request->nameLength, 0);
    if (!entry) return STATUS_OBJECT_NAME_NOT_FOUND;
    const uint16_t flags = EntryFlags(entry);
    if (flags & kNameEntryResourceFolder)
      return (request->flags & LOOKUP_FLAG_NO_RESOURCE_FOLDER) ? STATUS_OBJECT_NAME_NOT_FOUND : NAME_IS_RESOURCE_FOLDER;
    const uint16_t macLength = EntryMacLength(entry);
    if (request->macNameLength != 0 && request->macName) {
      Require(request->macNameLength >= macLength);
      if (macLength) std::memcpy(request->macName, EntryMacName(entry), macLength);
    }
    request->macNameLength = macLength;
    request->textEncoding = EntryTextEncoding(entry);
    request->nodeId = EntryNodeId(entry);
    return (flags & kNameEntryFolder) ? NAME_IS_FOLDER : STATUS_SUCCESS;
  });
}

void LookupNamesById(LookupNamesByIdRequest* request) {
  RunNameService(request, [&]() -> NTSTATUS {
    if (request->flags & LOOKUPID_FLAG_RESOURCE_FOLDER) {
      Require((!request->longName || request->longNameLength >= kResourceFolderNameBytes) &&
              (!request->shortName || request->shortNameLength >= kResourceFolderNameBytes));
      CopyNameOut(kResourceFolderLongName, kResourceFolderNameBytes, request->longName, &request->longNameLength);
      CopyNameOut(kResourceFolderShortName, kResourceFolderNameBytes, request->shortName, &request->shortNameLength);
      return STATUS_SUCCESS;
    }
    Require(request->volumeKey != 0 && request->directoryId != 0 && request->nodeId != 0);
    DirectoryPin pin;
    pin.Pin(request->volumeKey, request->directoryId, 0);
    const uint8_t* entry = FindNameEntry(pin.Slot(0), nullptr, 0, request->nodeId);
    if (!entry) return STATUS_NOT_FOUND;
    Require((!request->longName || request->longNameLength >= EntryLongLength(entry)) &&
            (!request->shortName || request->shortNameLength >= EntryShortLength(entry)));
    CopyNameOut(EntryLongName(entry), EntryLongLength(entry), request->longName, &request->longNameLength);
    CopyNameOut(EntryShortName(entry), EntryShortLength(entry), request->shortName, &request->shortNameLength);
    return STATUS_SUCCESS;
  });
}

void AddDirectoryName(AddDirectoryNameRequest* request) {
  RunNameService(request, [&]() -> NTSTATUS { return AddName(request); });
}

void RemoveDirectoryName(RemoveDirectoryNameRequest* request) {
  RunNameService(request, [&]() -> NTSTATUS {
    NameCacheSlot& slot = PinnedNameCacheSlot(request->handle);
    Require(request->nodeId != 0);
    uint16_t flags = 0;
    if (!RemoveNameEntry(slot, request->nodeId, &flags)) return STATUS_NOT_FOUND;
    if (flags & kNameEntryFolder) {
      uint32_t bucket, slotNumber;
      DecodeNameCacheHandle(request->handle, &bucket, &slotNumber);
      DiscardRemovedFolder(bucket, slot.volumeKey, request->nodeId);
    }
    return STATUS_SUCCESS;
  });
}

void ReleaseDirectoryNames(ReleaseDirectoryNamesRequest* request) {
  RunNameService(request, [&]() -> NTSTATUS {
    const uint32_t handles[2] = {request->handle, request->secondHandle};
    uint32_t buckets[2] = {}, slots[2] = {};
    for (int i = 0; i < 2; ++i)
      if (handles[i]) {
        Require(DecodeNameCacheHandle(handles[i], &buckets[i], &slots[i]));
        Require((g_nameCache.buckets[buckets[i]].pinned >> slots[i]) & 1u);
      }
    if (request->flags & RELEASE_FLAG_DISCARD)
      for (int i = 0; i < 2; ++i)
        if (handles[i]) DiscardNameCacheSlot(buckets[i], slots[i]);
    if (handles[0]) UnlockNameCacheBucket(buckets[0]);
    if (handles[1] && !(handles[0] && buckets[1] == buckets[0])) UnlockNameCacheBucket(buckets[1]);
    return STATUS_SUCCESS;
  });
}

void InvalidateDirectoryNames(InvalidateDirectoryNamesRequest* request) {
  RunNameService(request, [&]() -> NTSTATUS {
    const bool wait = !(request->flags & INVALIDATE_FLAG_NO_WAIT);
    for (uint32_t bucket = 0; bucket < kNameCacheBucketCount; ++bucket) {
      NameCacheBucket& b = g_nameCache.buckets[bucket];
      if (wait) {
        LockNameCacheBucket(bucket);
      } else if (!TryLockNameCacheBucket(bucket)) {
        // Another thread holds the bucket, so its slots cannot be read: every slot is marked
        // stale and rebuilt at its next open.
        for (NameCacheSlot& slot : b.slots) MarkNameCacheSlotStale(slot);
        continue;
      }
      for (uint32_t slot = 0; slot < kNameCacheSlotsPerBucket; ++slot) {
        const NameCacheSlot& s = b.slots[slot];
        if (s.volumeKey == 0) continue;
        const bool matches = (request->volumeKey == 0 || s.volumeKey == request->volumeKey) &&
                             (request->directoryId == 0 || s.directoryId == request->directoryId);
        if (matches || IsNameCacheSlotStale(b.slots[slot])) DiscardNameCacheSlot(bucket, slot);
      }
      UnlockNameCacheBucket(bucket);
    }
    return STATUS_SUCCESS;
  });
}

void NameCacheStart() {
  g_nameCache = DirectoryNameCache{};
  for (uint32_t bucket = 0; bucket < kNameCacheBucketCount; ++bucket) {
    try {
      g_nameCache.buckets[bucket].lock = NamePlatform().CreateMutex();
    } catch (...) {
      for (uint32_t made = 0; made < bucket; ++made) NamePlatform().DestroyMutex(g_nameCache.buckets[made].lock);
      g_nameCache = DirectoryNameCache{};
      throw;
    }
  }
}

void NameCacheShutdown() {
  for (uint32_t bucket = 0; bucket < kNameCacheBucketCount; ++bucket) {
    NameCacheBucket& b = g_nameCache.buckets[bucket];
    for (NameCacheSlot& slot : b.slots) FreeNamePages(slot);
    if (b.lock) NamePlatform().DestroyMutex(b.lock);
  }
  g_nameCache = DirectoryNameCache{};
}
