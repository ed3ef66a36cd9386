// The catalog tree: key order, lookups by name and by node ID, and catalog records.
#pragma once
#include <cstdint>

#include "engine_request.h"

struct BTreeRequest;
struct HfsVolume;

// Catalog record types as the u16 at the start of the record.
constexpr uint16_t RECORD_PLUS_FOLDER = 1;
constexpr uint16_t RECORD_PLUS_FILE = 2;
constexpr uint16_t RECORD_PLUS_FOLDER_THREAD = 3;
constexpr uint16_t RECORD_PLUS_FILE_THREAD = 4;
constexpr uint16_t RECORD_HFS_FOLDER = 0x0100;
constexpr uint16_t RECORD_HFS_FILE = 0x0200;
constexpr uint16_t RECORD_HFS_FOLDER_THREAD = 0x0300;
constexpr uint16_t RECORD_HFS_FILE_THREAD = 0x0400;

constexpr uint32_t PLUS_FOLDER_RECORD_SIZE = 88;
constexpr uint32_t PLUS_FILE_RECORD_SIZE = 248;
constexpr uint32_t HFS_FOLDER_RECORD_SIZE = 70;
constexpr uint32_t HFS_FILE_RECORD_SIZE = 102;
constexpr uint32_t HFS_THREAD_RECORD_SIZE = 46;

// Largest key plus record of either format.
constexpr uint32_t CATALOG_RECORD_BUFFER = 1038;
// Largest name the engine hands out: 255 UTF-16 units (HFS+), 31 Mac Roman bytes (HFS, up to 310 bytes of UTF-16).
constexpr uint32_t MAX_NAME_BYTES = 510;

// Hooks of the catalog tree.
void CatalogPreSearch(BTreeRequest* request);
void CatalogPostOperation(BTreeRequest* request);
int CompareCatalogKeys(BTreeRequest* request, const uint8_t* record, uint32_t recordSize);

uint16_t CatalogRecordType(const uint8_t* data);
// Minimum size of a record of this type; raises STATUS_DISK_CORRUPT_ERROR for a type that
// is neither a file nor a folder.
uint32_t FileOrFolderRecordSize(uint16_t type);
bool IsFolderRecord(uint16_t type);
bool IsFileRecord(uint16_t type);
uint32_t RecordNodeId(const uint8_t* data, uint16_t type);
// Fills a CatalogInfo from a file or folder record of `size` valid bytes.
void RecordToCatalogInfo(const HfsVolume* volume, const uint8_t* data, uint32_t size, CatalogInfo* info);

// A name as stored in a key, converted to UTF-16 (host order) in `name`.
struct NameBuffer {
  char16_t units[MAX_NAME_BYTES / 2];
  uint32_t bytes;
  uint32_t encoding;
};
// Converts the name of a catalog key (record starts with the key).
void KeyNameToUnicode(const HfsVolume* volume, const uint8_t* key, uint32_t keySize, NameBuffer* name);
// Converts a thread record's name (at its offset) to UTF-16.
void ThreadNameToUnicode(const HfsVolume* volume, const uint8_t* data, uint32_t size, uint32_t* parentId,
                         NameBuffer* name);

// Exact search for (parentId, name); reads `size` bytes of the record from its data start (or
// from its key start when `fromKey`). Returns the record's size from the read start. Throws on failure.
uint32_t LookupRecord(HfsVolume* volume, uint32_t parentId, const EngineName* name, uint8_t* buffer, uint32_t size,
                      bool lockHeld, bool fromKey);
// Parent and name of a node through its thread record. Throws on failure (STATUS_NOT_FOUND).
void LookupThread(HfsVolume* volume, uint32_t nodeId, bool lockHeld, uint32_t* parentId, NameBuffer* name);

// Raises STATUS_NOT_IMPLEMENTED when names cannot be converted to/from Mac Roman.
void RequireMacRomanEncoding();
// Text encoding hint of an HFS+ file or folder record (8 on disk is presented as 152).
uint32_t EncodingHintOfRecord(const uint8_t* data);
// Copies `name` into an EngineName owned by the caller (capacity checked).
bool CopyNameOut(const NameBuffer& name, EngineName* out);
