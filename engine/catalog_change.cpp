#include "catalog_change.h"

#include <cstring>

#include "big_endian.h"
#include "charset.h"
#include "hfs_volume.h"
#include "raise_status.h"

VolumeName CheckName(const HfsVolume* volume, const EngineName& name, bool volumeName) {
  if (name.length == 0 || (name.length & 1) || !name.buffer) RaiseStatus(STATUS_INVALID_PARAMETER);
  size_t position = 0;
  if (ScanForColon(name.buffer, name.length, &position) != 0) RaiseStatus(STATUS_HFS_NAME_UNREPRESENTABLE);
  VolumeName checked;
  checked.units = name.buffer;
  checked.unitCount = name.length / 2u;
  checked.encoding = name.encoding;
  if (volume->isHfsPlus && !volumeName) {
    if (checked.unitCount > 255) RaiseStatus(STATUS_HFS_NAME_TOO_LONG);
    return checked;
  }
  RequireMacRomanEncoding();
  size_t length = 0;
  int32_t result =
      UnicodeToMacRoman(name.buffer, name.length, checked.mac, volumeName ? 27 : 31, &length, &position);
  if (result == NAME_UNREPRESENTABLE) RaiseStatus(STATUS_HFS_NAME_UNREPRESENTABLE);
  if (result == NAME_TRUNCATED) RaiseStatus(STATUS_HFS_NAME_TOO_LONG);
  checked.macLength = static_cast<uint32_t>(length);
  if (volume->isHfsPlus && checked.unitCount > 255) RaiseStatus(STATUS_HFS_NAME_TOO_LONG);
  return checked;
}

RecordBytes BuildCatalogKey(const HfsVolume* volume, uint32_t parentId, const VolumeName& name) {
  RecordBytes key;
  if (volume->isHfsPlus) {
    key.resize(8 + 2 * name.unitCount);
    Put16(key.data(), static_cast<uint16_t>(6 + 2 * name.unitCount));
    Put32(key.data() + 2, parentId);
    Put16(key.data() + 6, static_cast<uint16_t>(name.unitCount));
    for (uint32_t i = 0; i < name.unitCount; ++i) Put16(key.data() + 8 + 2 * i, name.units[i]);
  } else {
    key.resize(7 + name.macLength);
    key[0] = static_cast<uint8_t>(6 + name.macLength);
    key[1] = 0;
    Put32(key.data() + 2, parentId);
    key[6] = static_cast<uint8_t>(name.macLength);
    std::memcpy(key.data() + 7, name.mac, name.macLength);
  }
  if (key.size() % 2) key.push_back(0);
  return key;
}

BTreeRequest CatalogRequest(HfsVolume* volume, uint32_t operation, uint32_t parentId, const EngineName* name) {
  BTreeRequest request;
  request.tree = &volume->catalog.tree;
  request.operation = operation;
  request.lockHeld = true;
  request.catalogKey.matchMode = 1;
  request.catalogKey.parentId = parentId;
  request.catalogKey.name = name;
  return request;
}

void RunCatalogRequest(BTreeRequest* request) {
  BTreeOperation(request);
  if (!NT_SUCCESS(request->status)) RaiseStatus(request->status);
}

NodeKey FolderKey(HfsVolume* volume, uint32_t folderId) {
  NodeKey key;
  LookupThread(volume, folderId, true, &key.parentId, &key.name);
  return key;
}

void AddToCounter32(uint32_t* counter, int delta) {
  Platform().Interlocked(InterlockedOp::Add, counter, 32, static_cast<uint32_t>(delta));
}

void AddToCounter16(uint16_t* counter, int delta) {
  Platform().Interlocked(InterlockedOp::Add, counter, 16, static_cast<uint32_t>(delta));
}

void AdjustFolder(HfsVolume* volume, uint32_t folderId, bool isFile, int delta) {
  NodeKey key = FolderKey(volume, folderId);
  EngineName name = key.AsEngineName();
  uint8_t record[PLUS_FOLDER_RECORD_SIZE] = {};
  BTreeRequest read = CatalogRequest(volume, BTreeReadRecord, key.parentId, &name);
  read.dataBuffer = record;
  read.dataLength = 8;
  RunCatalogRequest(&read);
  RequireDisk(read.transferred >= 8);
  const uint16_t type = CatalogRecordType(record);
  uint8_t valence[4];
  uint32_t length;
  if (type == RECORD_PLUS_FOLDER) {
    Put32(valence, Get32(record + 4) + static_cast<uint32_t>(delta));
    length = 4;
  } else if (type == RECORD_HFS_FOLDER) {
    Put16(valence, static_cast<uint16_t>(Get16(record + 4) + delta));
    length = 2;
  } else {
    RaiseStatus(STATUS_DISK_CORRUPT_ERROR);
  }
  BTreeRequest write = CatalogRequest(volume, BTreeWriteRecord, key.parentId, &name);
  write.dataOffset = 4;
  write.dataBuffer = valence;
  write.dataLength = length;
  RunCatalogRequest(&write);
  if (volume->isHfsPlus) {
    AddToCounter32(isFile ? &volume->vh.fileCount : &volume->vh.folderCount, delta);
    return;
  }
  if (key.parentId == ROOT_PARENT_ID)
    AddToCounter16(isFile ? &volume->mdb.rootFileCount : &volume->mdb.rootFolderCount, delta);
  AddToCounter32(isFile ? &volume->mdb.fileCount : &volume->mdb.folderCount, delta);
}

namespace {

RecordBytes ThreadData(const HfsVolume* volume, bool isFile, uint32_t parentId, const VolumeName& name) {
  RecordBytes data;
  if (volume->isHfsPlus) {
    data.resize(10 + 2 * name.unitCount);
    Put16(data.data(), isFile ? RECORD_PLUS_FILE_THREAD : RECORD_PLUS_FOLDER_THREAD);
    Put32(data.data() + 4, parentId);
    Put16(data.data() + 8, static_cast<uint16_t>(name.unitCount));
    for (uint32_t i = 0; i < name.unitCount; ++i) Put16(data.data() + 10 + 2 * i, name.units[i]);
  } else {
    data.resize(HFS_THREAD_RECORD_SIZE);
    Put16(data.data(), isFile ? RECORD_HFS_FILE_THREAD : RECORD_HFS_FOLDER_THREAD);
    Put32(data.data() + 10, parentId);
    data[14] = static_cast<uint8_t>(name.macLength);
    std::memcpy(data.data() + 15, name.mac, name.macLength);
  }
  return data;
}

}  // namespace

void InsertThread(HfsVolume* volume, uint32_t nodeId, bool isFile, uint32_t parentId, const VolumeName& name) {
  VolumeName empty;
  RecordBytes record = BuildCatalogKey(volume, nodeId, empty);
  RecordBytes data = ThreadData(volume, isFile, parentId, name);
  record.insert(record.end(), data.begin(), data.end());
  EngineName noName;
  BTreeRequest insert = CatalogRequest(volume, BTreeInsertRecord, nodeId, &noName);
  insert.dataBuffer = record.data();
  insert.dataLength = static_cast<uint32_t>(record.size());
  RunCatalogRequest(&insert);
}

void RewriteThread(HfsVolume* volume, uint32_t nodeId, uint32_t parentId, const VolumeName& name) {
  RecordBytes data = ThreadData(volume, false, parentId, name);
  EngineName noName;
  BTreeRequest replace = CatalogRequest(volume, BTreeReplaceRecord, nodeId, &noName);
  replace.dataBuffer = data.data();
  replace.dataLength = static_cast<uint32_t>(data.size());
  replace.keepBytes = volume->isHfsPlus ? 4 : 10;
  RunCatalogRequest(&replace);
}

bool RecordHasThread(const uint8_t* data, uint16_t type) {
  if (type == RECORD_HFS_FILE) return data[2] & 0x02;
  return IsFileRecord(type) || IsFolderRecord(type);
}

namespace {

// Copies `length` bytes of the FinderInfo (or ExtendedFinderInfo) at `from` into the record.
void Copy(uint8_t* data, uint32_t at, const uint8_t* source, uint32_t from, uint32_t length) {
  std::memcpy(data + at, source + from, length);
}

}  // namespace

void ApplySetMask(const HfsVolume* volume, uint8_t* d, uint16_t type, uint16_t mask, const CatalogInfo& info) {
  const bool plus = volume->isHfsPlus;
  const bool file = IsFileRecord(type);
  const uint8_t* fi = info.finderInfo;
  const uint8_t* xi = info.extFinderInfo;
  PlatformServices& platform = Platform();
  // Offsets of the dates, the FinderInfo and the ExtendedFinderInfo in each kind of record.
  uint32_t createAt, modifyAt, finderAt, extendedAt, flagsAt;
  if (plus) {
    createAt = 12, modifyAt = 16, finderAt = 48, extendedAt = 64;
  } else if (file) {
    createAt = 44, modifyAt = 48, finderAt = 4, extendedAt = 56;
  } else {
    createAt = 10, modifyAt = 14, finderAt = 22, extendedAt = 38;
  }
  flagsAt = finderAt + 8;
  if (mask & SET_CREATE_DATE) Put32(d + createAt, platform.HostTimeToMacTime(info.createDate, !plus));
  if (mask & SET_MODIFY_DATE) Put32(d + modifyAt, platform.HostTimeToMacTime(info.modifyDate, !plus));
  if (mask & SET_FLAGS) {
    uint16_t finderFlags = Get16(d + flagsAt);
    uint16_t change = static_cast<uint16_t>(info.attributeMask & 0xFFFF);
    finderFlags = static_cast<uint16_t>((finderFlags & ~change) | (info.attributes & change));
    Put16(d + flagsAt, finderFlags);
    if (file) {
      uint16_t flags = plus ? Get16(d + 2) : d[2];
      if (info.attributeMask & CATALOG_ATTR_LOCKED)
        flags = static_cast<uint16_t>((flags & ~0x01) | ((info.attributes & CATALOG_ATTR_LOCKED) ? 0x01 : 0));
      if (info.attributeMask & CATALOG_ATTR_FLAG6)
        flags = static_cast<uint16_t>((flags & ~0x40) | ((info.attributes & CATALOG_ATTR_FLAG6) ? 0x40 : 0));
      if (plus)
        Put16(d + 2, flags & 0x00FF);
      else
        d[2] = static_cast<uint8_t>(flags);
    }
  }
  if (file) {
    if (mask & 0x008) Copy(d, finderAt, fi, 0, 4);       // fileType
    if (mask & 0x010) Copy(d, finderAt + 4, fi, 4, 4);   // creator
    if (mask & 0x020) Copy(d, finderAt + 10, fi, 10, 4); // location
    if (mask & 0x040) Copy(d, extendedAt, xi, 0, 2);     // iconID
    if (mask & 0x080) Copy(d, extendedAt + 9, xi, 9, 1); // extendedFlags
    if (mask & 0x100) Copy(d, extendedAt + 10, xi, 10, 2);  // comment
    if (mask & 0x200) Copy(d, extendedAt + 12, xi, 12, 4);  // putAwayFolder
  } else {
    if (mask & 0x008) Copy(d, finderAt, fi, 0, 8);       // windowRect
    if (mask & 0x010) Copy(d, finderAt + 10, fi, 10, 4); // location
    if (mask & 0x020) Copy(d, finderAt + 14, fi, 14, 2); // view
    if (mask & 0x040) Copy(d, extendedAt, xi, 0, 4);     // scrollPosition
    if (mask & 0x080) Copy(d, extendedAt + 4, xi, 4, 4); // openChain
    if (mask & 0x100) Copy(d, extendedAt + 9, xi, 9, 1); // extendedFlags
    if (mask & 0x200) Copy(d, extendedAt + 10, xi, 10, 2);  // comment
    if (mask & 0x400) Copy(d, extendedAt + 12, xi, 12, 4);  // putAwayFolder
  }
}

void StoreTextEncoding(HfsVolume* volume, uint8_t* data, uint32_t encoding) {
  const uint32_t stored = encoding == 152 ? 8 : encoding;
  Put32(data + 80, stored);
  // The bitmap's bit of an encoding: its number below 64; Ukrainian (152) and Farsi (140) take
  // bits 48 and 49; others have none.
  const uint32_t bit = stored == 152 ? 48 : stored == 140 ? 49 : stored;
  if (bit < 64) volume->vh.encodingsBitmap |= uint64_t{1} << bit;
}
