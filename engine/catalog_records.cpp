// Catalog records: types, node IDs, conversion to CatalogInfo and names from keys and threads.
#include <cstring>

#include "big_endian.h"
#include "catalog.h"
#include "charset.h"
#include "hfs_volume.h"
#include "raise_status.h"

uint16_t CatalogRecordType(const uint8_t* data) { return Get16(data); }

bool IsFolderRecord(uint16_t type) { return type == RECORD_PLUS_FOLDER || type == RECORD_HFS_FOLDER; }
bool IsFileRecord(uint16_t type) { return type == RECORD_PLUS_FILE || type == RECORD_HFS_FILE; }

uint32_t FileOrFolderRecordSize(uint16_t type) {
  switch (type) {
    case RECORD_PLUS_FOLDER: return PLUS_FOLDER_RECORD_SIZE;
    case RECORD_PLUS_FILE: return PLUS_FILE_RECORD_SIZE;
    case RECORD_HFS_FOLDER: return HFS_FOLDER_RECORD_SIZE;
    case RECORD_HFS_FILE: return HFS_FILE_RECORD_SIZE;
    default: RaiseStatus(STATUS_DISK_CORRUPT_ERROR);
  }
}

uint32_t RecordNodeId(const uint8_t* data, uint16_t type) {
  switch (type) {
    case RECORD_PLUS_FOLDER:
    case RECORD_PLUS_FILE: return Get32(data + 8);
    case RECORD_HFS_FOLDER: return Get32(data + 6);
    case RECORD_HFS_FILE: return Get32(data + 20);
    default: return 0;
  }
}

void RecordToCatalogInfo(const HfsVolume* volume, const uint8_t* d, uint32_t size, CatalogInfo* info) {
  const uint16_t type = CatalogRecordType(d);
  RequireDisk(size >= FileOrFolderRecordSize(type));
  *info = CatalogInfo{};
  info->nodeId = RecordNodeId(d, type);
  PlatformServices& platform = Platform();
  switch (type) {
    case RECORD_PLUS_FOLDER:
    case RECORD_PLUS_FILE: {
      std::memcpy(info->finderInfo, d + 48, 16);
      std::memcpy(info->extFinderInfo, d + 64, 16);
      info->attributes = Get16(d + 56);
      info->createDate = platform.MacTimeToHostTime(Get32(d + 12), false);
      info->modifyDate = platform.MacTimeToHostTime(Get32(d + 16), false);
      if (type == RECORD_PLUS_FOLDER) {
        info->valenceOrDataLogical = Get32(d + 4);
        break;
      }
      info->isFile = 1;
      uint16_t flags = Get16(d + 2);
      if (flags & 0x01) info->attributes |= CATALOG_ATTR_LOCKED;
      if (flags & 0x40) info->attributes |= CATALOG_ATTR_FLAG6;
      info->valenceOrDataLogical = Get64(d + 88);
      info->dataPhysical = uint64_t{Get32(d + 88 + 12)} * volume->blockSize;
      info->rsrcLogical = Get64(d + 168);
      info->rsrcPhysical = uint64_t{Get32(d + 168 + 12)} * volume->blockSize;
      break;
    }
    case RECORD_HFS_FOLDER:
      std::memcpy(info->finderInfo, d + 22, 16);
      std::memcpy(info->extFinderInfo, d + 38, 16);
      info->attributes = Get16(d + 30);
      info->valenceOrDataLogical = Get16(d + 4);
      info->createDate = platform.MacTimeToHostTime(Get32(d + 10), true);
      info->modifyDate = platform.MacTimeToHostTime(Get32(d + 14), true);
      break;
    case RECORD_HFS_FILE: {
      info->isFile = 1;
      std::memcpy(info->finderInfo, d + 4, 16);
      std::memcpy(info->extFinderInfo, d + 56, 16);
      info->attributes = Get16(d + 12);
      uint8_t flags = d[2];
      if (flags & 0x01) info->attributes |= CATALOG_ATTR_LOCKED;
      if (flags & 0x40) info->attributes |= CATALOG_ATTR_FLAG6;
      info->valenceOrDataLogical = Get32(d + 26);
      info->dataPhysical = Get32(d + 30);
      info->rsrcLogical = Get32(d + 36);
      info->rsrcPhysical = Get32(d + 40);
      info->createDate = platform.MacTimeToHostTime(Get32(d + 44), true);
      info->modifyDate = platform.MacTimeToHostTime(Get32(d + 48), true);
      break;
    }
  }
}

namespace {

void MacRomanNameToUnicode(const uint8_t* bytes, uint32_t length, NameBuffer* name) {
  RequireMacRomanEncoding();
  size_t written = 0;
  // 31 bytes expand to at most 310 bytes of UTF-16; a longer name on disk is damage.
  RequireDisk(length <= 31);
  MacRomanToUnicode(bytes, length, name->units, 310, &written);
  name->bytes = static_cast<uint32_t>(written);
  name->encoding = g_engine.defaultTextEncodingBase;
}

uint32_t EncodingHintFromDisk(uint32_t value) { return value == 8 ? 152 : value; }

}  // namespace

void KeyNameToUnicode(const HfsVolume* volume, const uint8_t* key, uint32_t keySize, NameBuffer* name) {
  if (volume->isHfsPlus) {
    RequireDisk(keySize >= 8);
    uint32_t units = Get16(key + 6);
    RequireDisk(units <= 255 && 8 + 2 * units <= keySize);
    for (uint32_t i = 0; i < units; ++i) name->units[i] = Get16(key + 8 + 2 * i);
    name->bytes = 2 * units;
    name->encoding = 0;
    return;
  }
  RequireDisk(keySize >= 7 && 7u + key[6] <= keySize);
  MacRomanNameToUnicode(key + 7, key[6], name);
}

void ThreadNameToUnicode(const HfsVolume* volume, const uint8_t* d, uint32_t size, uint32_t* parentId,
                         NameBuffer* name) {
  if (volume->isHfsPlus) {
    RequireDisk(size >= 10);
    uint16_t type = Get16(d);
    RequireDisk(type == RECORD_PLUS_FOLDER_THREAD || type == RECORD_PLUS_FILE_THREAD);
    *parentId = Get32(d + 4);
    uint32_t units = Get16(d + 8);
    RequireDisk(units <= 255 && 10 + 2 * units <= size);
    for (uint32_t i = 0; i < units; ++i) name->units[i] = Get16(d + 10 + 2 * i);
    name->bytes = 2 * units;
    name->encoding = 0;
    return;
  }
  RequireDisk(size >= HFS_THREAD_RECORD_SIZE);
  uint16_t type = Get16(d);
  RequireDisk(type == RECORD_HFS_FOLDER_THREAD || type == RECORD_HFS_FILE_THREAD);
  *parentId = Get32(d + 10);
  MacRomanNameToUnicode(d + 15, d[14], name);
}

uint32_t EncodingHintOfRecord(const uint8_t* data) { return EncodingHintFromDisk(Get32(data + 80)); }

bool CopyNameOut(const NameBuffer& name, EngineName* out) {
  if (!out || !out->buffer) return true;
  uint32_t copy = name.bytes <= out->capacity ? name.bytes : out->capacity & ~1u;
  std::memcpy(out->buffer, name.units, copy);
  out->length = static_cast<uint16_t>(copy);
  out->encoding = name.encoding;
  return copy == name.bytes;
}
