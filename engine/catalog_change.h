// Shared pieces of the catalog changes: names going to the volume, keys, records, valences,
// thread records and the set mask.
#pragma once
#include <cstdint>

#include "btree.h"
#include "catalog.h"
#include "engine_request.h"

struct HfsVolume;

// A name checked for the volume: Mac Roman bytes for HFS (and volume names), UTF-16 for HFS+.
struct VolumeName {
  uint8_t mac[32] = {};
  uint32_t macLength = 0;
  const char16_t* units = nullptr;
  uint32_t unitCount = 0;
  uint32_t encoding = 0;
};
// Raises STATUS_INVALID_PARAMETER (empty or odd length), 0xE04E0012 (not representable),
// 0xE04E0013 (too long) or STATUS_NOT_IMPLEMENTED (names cannot go to Mac Roman).
VolumeName CheckName(const HfsVolume* volume, const EngineName& name, bool volumeName);

// A catalog key (with its padding to the record data) for (parent, name).
RecordBytes BuildCatalogKey(const HfsVolume* volume, uint32_t parentId, const VolumeName& name);

// A search request on the catalog tree for (parent, name), inside the open change.
BTreeRequest CatalogRequest(HfsVolume* volume, uint32_t operation, uint32_t parentId, const EngineName* name);
// Runs a request and raises its failure.
void RunCatalogRequest(BTreeRequest* request);

// The key (parent and name) of a folder, through its thread.
struct NodeKey {
  uint32_t parentId = 0;
  NameBuffer name{};
  EngineName AsEngineName() {
    return EngineName{name.units, sizeof name.units, static_cast<uint16_t>(name.bytes), name.encoding};
  }
};
NodeKey FolderKey(HfsVolume* volume, uint32_t folderId);

// Adds delta to a folder's valence and to the volume's file or folder counts.
void AdjustFolder(HfsVolume* volume, uint32_t folderId, bool isFile, int delta);
// Rewrites a node's thread record with a new parent and name.
void RewriteThread(HfsVolume* volume, uint32_t nodeId, uint32_t parentId, const VolumeName& name);
// Inserts the thread record of a new node.
void InsertThread(HfsVolume* volume, uint32_t nodeId, bool isFile, uint32_t parentId, const VolumeName& name);
// Whether a record has a thread.
bool RecordHasThread(const uint8_t* data, uint16_t type);

// Applies the set-mask fields of `info` to a record.
void ApplySetMask(const HfsVolume* volume, uint8_t* data, uint16_t type, uint16_t mask, const CatalogInfo& info);

// Interlocked change of a counter of the header copy.
// Stores a name's text encoding in an HFS+ catalog record (offset 80; 152 is kept as 8) and marks
// it in the volume header's encodingsBitmap, which must name every encoding the catalog uses.
void StoreTextEncoding(HfsVolume* volume, uint8_t* data, uint32_t encoding);
void AddToCounter32(uint32_t* counter, int delta);
void AddToCounter16(uint16_t* counter, int delta);
