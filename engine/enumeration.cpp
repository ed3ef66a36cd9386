// Directory enumeration: a context that remembers its position by name, so a folder can be
// listed in catalog order across requests while it changes.
#include <cstring>

#include "big_endian.h"
#include "btree.h"
#include "catalog.h"
#include "engine_ops.h"
#include "hfs_volume.h"
#include "mutex_guard.h"
#include "raise_status.h"

constexpr uint16_t ENUMERATION_SIGNATURE = 0x456E;  // "En"

enum EnumerationState : uint8_t { EnumStart = 1, EnumAtName = 2, EnumAtNode = 3, EnumPastEnd = 4, EnumAtEnd = 5 };

struct EnumerationContext {
  PlatformMutex* mutex = nullptr;
  HfsVolume* volume = nullptr;
  uint32_t directoryId = 0;
  uint16_t signature = 0;
  uint8_t state = EnumStart;
  uint8_t filter = ENUM_FILTER_ALL;
  char16_t savedName[520] = {};
  EngineName saved;
  uint8_t record[CATALOG_RECORD_BUFFER] = {};
};

namespace {


EnumerationContext* CheckContext(void* target) {
  auto* context = static_cast<EnumerationContext*>(target);
  if (!context || context->signature != ENUMERATION_SIGNATURE) RaiseStatus(STATUS_INVALID_PARAMETER);
  return context;
}

// The record type of a leaf record, or 0 when the record has no room for one.
uint16_t LeafRecordType(BTreeRequest* request, const uint8_t* record, uint32_t recordSize) {
  uint32_t dataOffset = RecordDataOffset(record, recordSize, TreeHasBigKeys(request->tree));
  if (dataOffset + 2 > recordSize) return 0;
  return CatalogRecordType(record + dataOffset);
}

// Accepts files and folders under the context's filter; thread records are never entries.
bool EnumerationVisitor(BTreeRequest* request, const uint8_t* record, uint32_t recordSize, int) {
  const auto* context = static_cast<const EnumerationContext*>(request->visitorContext);
  uint16_t type = LeafRecordType(request, record, recordSize);
  if (!IsFileRecord(type) && !IsFolderRecord(type)) return false;
  if (context->filter == ENUM_FILTER_FOLDERS) return IsFolderRecord(type);
  if (context->filter == ENUM_FILTER_FILES) return IsFileRecord(type);
  return true;
}

BTreeRequest CatalogSearch(EnumerationContext* context, uint8_t mode, void* buffer, uint32_t length,
                           uint32_t dataOffset) {
  BTreeRequest request;
  request.tree = &context->volume->catalog.tree;
  request.operation = BTreeReadRecord;
  request.dataOffset = dataOffset;
  request.dataBuffer = buffer;
  request.dataLength = length;
  request.visitor = EnumerationVisitor;
  request.visitorContext = context;
  request.catalogKey.matchMode = mode;
  request.catalogKey.parentId = context->directoryId;
  request.catalogKey.name = &context->saved;
  BTreeOperation(&request);
  return request;
}

void SaveName(EnumerationContext* context, const char16_t* units, uint32_t bytes, uint32_t encoding) {
  bytes = std::min<uint32_t>(bytes, sizeof context->savedName);
  if (bytes && units) std::memcpy(context->savedName, units, bytes);
  context->saved.buffer = context->savedName;
  context->saved.capacity = sizeof context->savedName;
  context->saved.length = static_cast<uint16_t>(bytes);
  context->saved.encoding = encoding;
}

// The node ID of the entry after the saved name, or 15 when none follows.
uint32_t FollowingNodeId(EnumerationContext* context) {
  uint8_t data[24] = {};
  BTreeRequest request = CatalogSearch(context, 2, data, sizeof data, 0);
  if (!NT_SUCCESS(request.status)) return ENUM_NO_FOLLOWING_NODE;
  const uint16_t type = CatalogRecordType(data);
  RequireDisk(request.recordSize - request.recordDataOffset >= FileOrFolderRecordSize(type));
  return RecordNodeId(data, type);
}

}  // namespace

void OpenEnumeration(OpenEnumerationRequest* request) {
  auto* context = PoolNew<EnumerationContext>(0);
  try {
    context->mutex = Platform().CreateMutex();
  } catch (...) {
    PoolDelete(context);
    throw;
  }
  context->volume = static_cast<HfsVolume*>(request->target);
  context->directoryId = request->directoryId;
  context->filter = request->filter;
  context->state = EnumStart;
  SaveName(context, nullptr, 0, 0);
  context->signature = ENUMERATION_SIGNATURE;
  request->context = context;
}

void ReadNextEntry(ReadNextEntryRequest* request) {
  EnumerationContext* context = CheckContext(request->target);
  MutexGuard contextGuard(context->mutex);
  HfsVolume* volume = context->volume;
  VolumeGuard volumeGuard(volume, false);
  const bool forward = request->flags & READNEXT_FLAG_FORWARD;
  const uint8_t state = context->state;
  if (state == EnumAtEnd || (state == EnumPastEnd && forward) ||
      ((state == EnumStart || state == EnumAtNode) && (request->flags & READNEXT_FLAG_END_AT_START)))
    RaiseStatus(STATUS_NO_MORE_FILES);
  if (state == EnumStart) SaveName(context, nullptr, 0, 0);

  const uint8_t mode = forward && state != EnumAtNode ? 2 : 1;
  BTreeRequest search = CatalogSearch(context, mode, context->record, sizeof context->record, BTREE_OFFSET_FROM_KEY);
  if (search.status == STATUS_NOT_FOUND && forward) {
    context->state = EnumPastEnd;
    RaiseStatus(STATUS_NO_MORE_FILES);
  }
  if (!NT_SUCCESS(search.status)) RaiseStatus(search.status);
  context->state = EnumAtName;

  const uint32_t recordBytes = std::min(search.transferred, search.recordSize);
  const uint32_t keySize = KeySize(context->record, recordBytes, TreeHasBigKeys(&volume->catalog.tree));
  const uint8_t* data = context->record + search.recordDataOffset;
  RequireDisk(search.recordDataOffset <= recordBytes);
  const uint32_t dataSize = recordBytes - search.recordDataOffset;
  CatalogInfo info;
  RecordToCatalogInfo(volume, data, dataSize, &info);

  NameBuffer name;
  KeyNameToUnicode(volume, context->record, keySize, &name);
  if (volume->isHfsPlus) name.encoding = EncodingHintOfRecord(data);
  if (request->name.buffer && request->name.capacity < name.bytes) RaiseStatus(STATUS_HFS_NAME_BUFFER_TOO_SMALL);
  CopyNameOut(name, &request->name);
  if (request->info) *request->info = info;
  SaveName(context, name.units, name.bytes, name.encoding);
  request->followingNodeId = FollowingNodeId(context);
}

namespace {

struct FindNodeContext {
  EnumerationContext* context;
  uint32_t nodeId;
};

bool FindNodeVisitor(BTreeRequest* request, const uint8_t* record, uint32_t recordSize, int) {
  const auto* find = static_cast<const FindNodeContext*>(request->visitorContext);
  uint32_t dataOffset = RecordDataOffset(record, recordSize, TreeHasBigKeys(request->tree));
  if (dataOffset + 2 > recordSize) return false;
  uint16_t type = CatalogRecordType(record + dataOffset);
  if (!IsFileRecord(type) && !IsFolderRecord(type)) return false;
  if (dataOffset + FileOrFolderRecordSize(type) > recordSize) return false;
  return RecordNodeId(record + dataOffset, type) == find->nodeId;
}

}  // namespace

void RepositionEnumeration(RepositionRequest* request) {
  EnumerationContext* context = CheckContext(request->target);
  MutexGuard contextGuard(context->mutex);
  HfsVolume* volume = context->volume;
  VolumeGuard volumeGuard(volume, false);
  if (request->flags & REPOSITION_FLAG_BY_NAME) {
    SaveName(context, request->name.buffer, request->name.buffer ? request->name.length : 0, request->name.encoding);
    context->state = EnumAtName;
    return;
  }
  if (request->nodeId == ENUM_NO_FOLLOWING_NODE) {
    context->state = EnumAtEnd;
    return;
  }
  NameBuffer name;
  if (volume->isHfsPlus) {
    uint32_t parentId;
    LookupThread(volume, request->nodeId, false, &parentId, &name);
  } else {
    uint8_t key[38] = {};
    FindNodeContext find{context, request->nodeId};
    BTreeRequest search;
    search.tree = &volume->catalog.tree;
    search.operation = BTreeReadRecord;
    search.dataOffset = BTREE_OFFSET_FROM_KEY | 6;
    search.dataBuffer = key;
    search.dataLength = sizeof key;
    search.visitor = FindNodeVisitor;
    search.visitorContext = &find;
    search.catalogKey.matchMode = 2;
    search.catalogKey.parentId = context->directoryId;
    EngineName empty;
    search.catalogKey.name = &empty;
    BTreeOperation(&search);
    if (!NT_SUCCESS(search.status)) RaiseStatus(search.status);
    RequireDisk(search.transferred >= 1u + key[0] && 7u + key[0] <= search.recordSize);
    uint8_t rebuilt[40] = {};
    rebuilt[0] = static_cast<uint8_t>(6 + key[0]);
    std::memcpy(rebuilt + 6, key, 1u + key[0]);
    KeyNameToUnicode(volume, rebuilt, 7u + key[0], &name);
  }
  SaveName(context, name.units, name.bytes, name.encoding);
  context->state = EnumAtNode;
}

void CloseEnumeration(CloseEnumerationRequest* request) {
  EnumerationContext* context = CheckContext(request->target);
  Platform().DestroyMutex(context->mutex);
  context->signature = 0;
  PoolDelete(context);
}
