// Catalog information of one node, found by parent and name or by node ID.
#include "btree.h"
#include "catalog.h"
#include "engine_ops.h"
#include "hfs_fork.h"
#include "hfs_volume.h"
#include "raise_status.h"

void GetCatalogInfo(CatalogInfoRequest* request) {
  if (!request->info) RaiseStatus(STATUS_INVALID_PARAMETER);
  auto* volume = static_cast<HfsVolume*>(request->target);
  VolumeGuard guard(volume, false);
  const bool byId = request->flags & CATINFO_FLAG_BY_ID;
  uint8_t record[CATALOG_RECORD_BUFFER] = {};
  CatalogInfo info;
  bool nameCut = false;
  if (byId) {
    NameBuffer name;
    uint32_t parentId;
    LookupThread(volume, request->info->nodeId, false, &parentId, &name);
    request->parentId = parentId;
    EngineName key{name.units, sizeof name.units, static_cast<uint16_t>(name.bytes), name.encoding};
    uint32_t size = LookupRecord(volume, parentId, &key, record, volume->isHfsPlus ? 766 : 140, false, true);
    uint32_t dataOffset = RecordDataOffset(record, size, TreeHasBigKeys(&volume->catalog.tree));
    RecordToCatalogInfo(volume, record + dataOffset, size - dataOffset, &info);
    if (request->name.buffer) {
      if (volume->isHfsPlus) name.encoding = EncodingHintOfRecord(record + dataOffset);
      nameCut = !CopyNameOut(name, &request->name);
    }
  } else {
    uint32_t size = LookupRecord(volume, request->parentId, &request->name, record,
                                 volume->isHfsPlus ? PLUS_FILE_RECORD_SIZE : HFS_FILE_RECORD_SIZE, false, false);
    RecordToCatalogInfo(volume, record, size, &info);
  }
  *request->info = info;
  for (HfsFork* fork = volume->openForks; fork; fork = fork->link) {
    if (fork->fileId != info.nodeId) continue;
    fork->attributes = info.attributes;
    fork->createDate = info.createDate;
  }
  if (nameCut) RaiseStatus(STATUS_HFS_NAME_BUFFER_TOO_SMALL);
}
