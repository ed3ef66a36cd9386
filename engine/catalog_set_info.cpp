// Setting catalog information (operation 16 with a set mask).
#include "btree.h"
#include "catalog_change.h"
#include "engine_ops.h"
#include "hfs_fork.h"
#include "hfs_volume.h"
#include "raise_status.h"
#include "volume_header_io.h"

void SetCatalogInfo(CatalogInfoRequest* request) {
  if (!request->info) RaiseStatus(STATUS_INVALID_PARAMETER);
  auto* volume = static_cast<HfsVolume*>(request->target);
  const uint16_t mask = request->flags & CATINFO_SET_MASK;
  VolumeChange change(volume);
  NameBuffer name{};
  EngineName key = request->name;
  uint32_t parentId = request->parentId;
  const bool byId = request->flags & CATINFO_FLAG_BY_ID;
  if (byId) {
    LookupThread(volume, request->info->nodeId, true, &parentId, &name);
    request->parentId = parentId;
    key = EngineName{name.units, sizeof name.units, static_cast<uint16_t>(name.bytes), name.encoding};
  }
  uint8_t data[PLUS_FILE_RECORD_SIZE] = {};
  uint32_t size = LookupRecord(volume, parentId, &key, data, sizeof data, true, false);
  RequireDisk(size >= 2);
  const uint16_t type = CatalogRecordType(data);
  const uint32_t dataSize = FileOrFolderRecordSize(type);
  RequireDisk(size >= dataSize);
  if (IsFileRecord(type) != (request->info->isFile != 0)) RaiseStatus(STATUS_INVALID_PARAMETER);
  ApplySetMask(volume, data, type, mask, *request->info);
  RecordToCatalogInfo(volume, data, dataSize, request->info);
  bool nameCut = false;
  if (byId && request->name.buffer) {
    if (volume->isHfsPlus) name.encoding = EncodingHintOfRecord(data);
    nameCut = !CopyNameOut(name, &request->name);
  }
  for (HfsFork* fork = volume->openForks; fork; fork = fork->link) {
    if (fork->fileId != request->info->nodeId) continue;
    fork->attributes = request->info->attributes;
    fork->createDate = request->info->createDate;
    if (mask & SET_MODIFY_DATE) fork->modifyDate = request->info->modifyDate;
  }
  BTreeRequest write = CatalogRequest(volume, BTreeWriteRecord, parentId, &key);
  write.dataBuffer = data;
  write.dataLength = dataSize;
  RunCatalogRequest(&write);
  change.Finish();
  if (nameCut) RaiseStatus(STATUS_HFS_NAME_BUFFER_TOO_SMALL);
}
