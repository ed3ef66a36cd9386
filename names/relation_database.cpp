#include "relation_database.h"

#include <algorithm>
#include <new>

#include "name_characters.h"
#include "name_layer.h"
#include "name_service.h"
#include "platform_services.h"
#include "settings.h"
#include "settings_read.h"

namespace {

// The published database. Kept as plain data: it outlives no platform, since shutdown frees it.
struct RelationDatabase {
  PlatformResource* lock = nullptr;
  RelationEntry* records = nullptr;  // platform memory, normalised, never changed once published
  uint32_t count = 0;
  RelationEntry defaultEntry = BuiltInDefaultRelation();
};

RelationDatabase g_relations;

// The database lock for a scope (nothing to hold while no lock exists).
class RelationLock {
 public:
  explicit RelationLock(bool exclusive) : lock_(g_relations.lock) {
    if (lock_ != nullptr) NamePlatform().AcquireResource(lock_, exclusive, true);
  }
  ~RelationLock() {
    if (lock_ != nullptr) NamePlatform().ReleaseResource(lock_);
  }
  RelationLock(const RelationLock&) = delete;
  RelationLock& operator=(const RelationLock&) = delete;

 private:
  PlatformResource* lock_;
};

// Platform memory freed on scope exit unless released.
class PlatformBlock {
 public:
  explicit PlatformBlock(size_t bytes) : block_(NamePlatform().Allocate(bytes, 0)) {}
  ~PlatformBlock() {
    if (block_ != nullptr) NamePlatform().Free(block_);
  }
  PlatformBlock(const PlatformBlock&) = delete;
  PlatformBlock& operator=(const PlatformBlock&) = delete;
  void* get() const { return block_; }
  void* release() {
    void* block = block_;
    block_ = nullptr;
    return block;
  }

 private:
  void* block_;
};

// Swaps in a new default and record array (ownership passes to the database) and frees the old.
void Publish(const RelationEntry& defaultEntry, RelationEntry* records, uint32_t count) {
  RelationEntry* old;
  {
    RelationLock exclusive(true);
    old = g_relations.records;
    g_relations.records = records;
    g_relations.count = count;
    g_relations.defaultEntry = defaultEntry;
  }
  if (old != nullptr) NamePlatform().Free(old);
}

// "SuffixDefault", normalised, when it is exactly one record; else the entry is left alone.
void ReadSuffixDefault(PlatformServices& platform, RelationEntry* defaultEntry) {
  uint8_t bytes[kRelationEntryBytes];
  if (!ReadSettingBytesOfWidth(platform, kPomCommonKey, kSuffixDefaultValue, bytes, kRelationEntryBytes)) return;
  RelationEntry entry = RelationEntryFromBytes(bytes);
  NormalizeRelationEntry(entry);
  *defaultEntry = entry;
}

// The whole records of "RelationData", normalised, in a new platform block (null when none).
RelationEntry* ReadRelationData(PlatformServices& platform, uint32_t* count) {
  *count = 0;
  uint32_t length = 0;
  if (!ReadSettingPrefix(platform, kPomCommonKey, kRelationDataValue, nullptr, 0, &length)) return nullptr;
  if (length < kRelationEntryBytes) return nullptr;

  // The whole value is read (not only its whole records), so that a host that refuses partial
  // reads still gives the records; a value that changed between the two reads gives the records
  // of what was read.
  PlatformBlock raw(length);
  uint32_t readLength = 0;
  if (!ReadSettingPrefix(platform, kPomCommonKey, kRelationDataValue, static_cast<uint8_t*>(raw.get()), length,
                         &readLength)) {
    return nullptr;
  }
  const uint32_t records = std::min(length, readLength) / kRelationEntryBytes;
  if (records == 0) return nullptr;

  PlatformBlock array(size_t{records} * sizeof(RelationEntry));
  auto* entries = static_cast<RelationEntry*>(array.get());
  const auto* bytes = static_cast<const uint8_t*>(raw.get());
  for (uint32_t i = 0; i < records; ++i) {
    new (&entries[i]) RelationEntry(RelationEntryFromBytes(bytes + size_t{i} * kRelationEntryBytes));
    NormalizeRelationEntry(entries[i]);
  }
  *count = records;
  return static_cast<RelationEntry*>(array.release());
}

// PC to Mac: the first usable record whose extension (without '.') equals `extension`.
const RelationEntry* FindByExtension(const char16_t* extension, size_t extensionBytes, bool shortColumn) {
  for (uint32_t i = 0; i < g_relations.count; ++i) {
    const RelationEntry& entry = g_relations.records[i];
    if (entry.flags & RELATION_NOT_PC_TO_MAC) continue;
    const size_t bytes = shortColumn ? entry.shortExtensionLength : entry.longExtensionLength;
    const char16_t* text = shortColumn ? entry.shortExtension : entry.longExtension;
    if (bytes == extensionBytes && NamesEqual(text, extension, bytes)) return &entry;
  }
  return nullptr;
}

// Mac to PC: an exact type and creator match, else the first record of the type for any creator.
const RelationEntry* FindByType(uint32_t type, uint32_t creator) {
  const RelationEntry* anyCreator = nullptr;
  for (uint32_t i = 0; i < g_relations.count; ++i) {
    const RelationEntry& entry = g_relations.records[i];
    if ((entry.flags & RELATION_NOT_MAC_TO_PC) || entry.type != type) continue;
    if (entry.creator == creator) return &entry;
    if (entry.creator == kAnyCreator && anyCreator == nullptr) anyCreator = &entry;
  }
  return anyCreator;
}

// '.' and the extension into `buffer` when there is one and `*capacityInLengthOut` holds it;
// otherwise the length comes back 0.
void CopyExtension(const char16_t* extension, uint16_t extensionBytes, char16_t* buffer,
                   uint16_t* capacityInLengthOut) {
  const uint16_t needed = static_cast<uint16_t>(extensionBytes + 2);
  if (extensionBytes == 0 || buffer == nullptr || *capacityInLengthOut < needed) {
    *capacityInLengthOut = 0;
    return;
  }
  buffer[0] = u'.';
  std::copy(extension, extension + extensionBytes / 2, buffer + 1);
  *capacityInLengthOut = needed;
}

}  // namespace

void RelationDatabaseStart() {
  if (g_relations.records != nullptr) NamePlatform().Free(g_relations.records);
  g_relations = RelationDatabase{};
  g_relations.lock = NamePlatform().CreateResource();
}

void RelationDatabaseReload() {
  PlatformServices& platform = NamePlatform();
  RelationEntry defaultEntry = BuiltInDefaultRelation();
  NormalizeRelationEntry(defaultEntry);
  RelationEntry* records = nullptr;
  uint32_t count = 0;
  try {
    ReadSuffixDefault(platform, &defaultEntry);
    records = ReadRelationData(platform, &count);
  } catch (...) {
    // What was read up to the failure is kept: the default, and no records.
    Publish(defaultEntry, nullptr, 0);
    throw;
  }
  Publish(defaultEntry, records, count);
}

void RelationDatabaseShutdown() {
  Publish(BuiltInDefaultRelation(), nullptr, 0);
  if (g_relations.lock != nullptr) NamePlatform().DestroyResource(g_relations.lock);
  g_relations.lock = nullptr;
}

void LookupRelationByExtension(LookupRelationByExtensionRequest* request) {
  RunNameService(request, [request]() -> NTSTATUS {
    const uint16_t length = request->extensionLength;
    if (length % 2 != 0 || (length != 0 && request->extension == nullptr)) return STATUS_INVALID_PARAMETER;
    const bool shortColumn = (request->flags & RELATION_LOOKUP_SHORT_COLUMN) != 0;

    RelationLock shared(false);
    const RelationEntry* found =
        length == 0 ? nullptr : FindByExtension(request->extension + 1, length - 2u, shortColumn);
    const RelationEntry& entry = found != nullptr ? *found : g_relations.defaultEntry;
    request->entryFlags = entry.flags;
    request->type = entry.type;
    request->creator = entry.creator == kAnyCreator ? g_relations.defaultEntry.creator : entry.creator;
    return found != nullptr ? STATUS_SUCCESS : RELATION_DEFAULT_USED;
  });
}

void LookupRelationByType(LookupRelationByTypeRequest* request) {
  RunNameService(request, [request]() -> NTSTATUS {
    RelationLock shared(false);
    const RelationEntry* found = FindByType(request->type, request->creator);
    const RelationEntry& entry = found != nullptr ? *found : g_relations.defaultEntry;
    request->entryFlags = entry.flags;
    CopyExtension(entry.longExtension, entry.longExtensionLength, request->longExtension,
                  &request->longExtensionLength);
    CopyExtension(entry.shortExtension, entry.shortExtensionLength, request->shortExtension,
                  &request->shortExtensionLength);
    return found != nullptr ? STATUS_SUCCESS : RELATION_DEFAULT_USED;
  });
}

void NormalizeRelationEntry(NormalizeRelationEntryRequest* request) {
  RunNameService(request, [request]() -> NTSTATUS {
    if (request->entry == nullptr) return STATUS_INVALID_PARAMETER;
    NormalizeRelationEntry(*request->entry);
    return STATUS_SUCCESS;
  });
}
