#include "name_cache_build.h"

#include "engine_request.h"
#include "name_cache_entry.h"
#include "name_cache_pages.h"
#include "name_layer.h"
#include "name_request.h"
#include "raise_status.h"
#include "windows_names.h"

namespace {

// The 1064-byte record an entry is packed in before it is appended.
class WorkRecord {
 public:
  WorkRecord() : bytes_(static_cast<uint8_t*>(NamePlatform().Allocate(kNameCacheEntryMax, 0))) {}
  ~WorkRecord() { NamePlatform().Free(bytes_); }
  WorkRecord(const WorkRecord&) = delete;
  WorkRecord& operator=(const WorkRecord&) = delete;
  uint8_t* get() const { return bytes_; }

 private:
  uint8_t* bytes_;
};

// An engine enumeration of one directory, closed on every way out.
class DirectoryListing {
 public:
  DirectoryListing(uintptr_t volumeKey, uint32_t directoryId) {
    OpenEnumerationRequest open;
    open.operation = EngineOpenEnumeration;
    open.flags = ENGINE_FLAG_RAISE;
    open.target = reinterpret_cast<HfsVolume*>(volumeKey);
    open.directoryId = directoryId;
    open.filter = ENUM_FILTER_ALL;
    HfsEngineRequest(&open);
    context_ = open.context;
  }
  ~DirectoryListing() {
    CloseEnumerationRequest close;
    close.operation = EngineCloseEnumeration;
    close.target = context_;
    HfsEngineRequest(&close);
  }
  DirectoryListing(const DirectoryListing&) = delete;
  DirectoryListing& operator=(const DirectoryListing&) = delete;

  // The next item: false at the end of the listing; any other failure is raised.
  bool Next(char16_t* name, uint16_t capacity, ReadNextEntryRequest* next, CatalogInfo* info) {
    next->operation = EngineReadNextEntry;
    next->flags = READNEXT_FLAG_FORWARD;
    next->target = context_;
    next->name.buffer = name;
    next->name.capacity = capacity;
    next->info = info;
    HfsEngineRequest(next);
    if (next->status == STATUS_NO_MORE_FILES) return false;
    if (!NT_SUCCESS(next->status)) RaiseStatus(next->status);
    return true;
  }

 private:
  EnumerationContext* context_ = nullptr;
};

uint32_t BigEndian32(const uint8_t* p) {
  return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}

void AppendFixedEntry(NameCacheSlot& slot, uint8_t* record, const char16_t* text, uint16_t bytes, uint16_t flags,
                      NameCacheBucketSet held) {
  NameEntryFields fields;
  fields.flags = flags;
  fields.shortName = fields.longName = text;
  fields.shortLength = fields.longLength = bytes;
  AppendNameEntry(slot, record, WriteNameEntry(record, fields), held);
}

void AppendListedItems(NameCacheSlot& slot, uint32_t handle, uint8_t* record, NameCacheBucketSet held) {
  DirectoryListing listing(slot.volumeKey, slot.directoryId);
  char16_t macName[kMacNameMaxBytes / 2];
  CatalogInfo info;
  ReadNextEntryRequest next;
  while (listing.Next(macName, sizeof macName, &next, &info)) {
    ToWindowsNameRequest windows;
    windows.control = NAME_CONTROL_RAISE;
    windows.flags = info.isFile ? 0 : TOWIN_FLAG_FOLDER;
    windows.macNameLength = next.name.length;
    windows.macName = macName;
    if (info.isFile) {
      windows.type = BigEndian32(info.finderInfo);
      windows.creator = BigEndian32(info.finderInfo + 4);
    }
    windows.directoryHandle = handle;
    ToWindowsName(&windows);
    if (windows.longNameLength > kLongNameCapacity || windows.shortNameLength > kShortNameCapacity)
      RaiseStatus(STATUS_DRIVER_INTERNAL_ERROR);

    NameEntryFields fields;
    fields.flags = info.isFile ? 0 : kNameEntryFolder;
    fields.nodeId = info.nodeId;
    fields.textEncoding = next.name.encoding;
    fields.shortName = windows.shortName;
    fields.shortLength = windows.shortNameLength;
    fields.macName = macName;
    fields.macLength = next.name.length;
    fields.longName = windows.longName;
    fields.longLength = windows.longNameLength;
    AppendNameEntry(slot, record, WriteNameEntry(record, fields), held);
  }
}

}  // namespace

void BuildDirectoryNames(NameCacheSlot& slot, uint32_t handle, NameCacheBucketSet held) {
  WorkRecord record;
  try {
    AppendFixedEntry(slot, record.get(), u".", 2, kNameEntryFolder, held);
    AppendFixedEntry(slot, record.get(), u"..", 4, kNameEntryFolder, held);
    if (SettingByte(g_names.settings->ResourceMode) != 3)
      AppendFixedEntry(slot, record.get(), u"RESOURCE.FRK", 24, kNameEntryResourceFolder, held);
    AppendListedItems(slot, handle, record.get(), held);
  } catch (...) {
    FreeNamePages(slot);
    throw;
  }
}
