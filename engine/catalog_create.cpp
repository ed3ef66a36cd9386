// Creating a file or folder (operation 13).
#include <cstring>

#include "big_endian.h"
#include "catalog_change.h"
#include "engine_ops.h"
#include "hfs_volume.h"
#include "raise_status.h"
#include "volume_header_io.h"

namespace {

uint32_t TakeNodeId(HfsVolume* volume) {
  uint32_t* next = volume->isHfsPlus ? &volume->vh.nextCatalogId : &volume->mdb.nextCatalogId;
  uint32_t id = Platform().Interlocked(InterlockedOp::Add, next, 32, 1);
  RequireDisk(id >= 16);
  return id;
}

// A new, zeroed record of the right type with the node ID in place.
RecordBytes NewRecord(const HfsVolume* volume, bool isFile, uint32_t nodeId, uint32_t encoding) {
  RecordBytes data;
  if (volume->isHfsPlus) {
    data.resize(isFile ? PLUS_FILE_RECORD_SIZE : PLUS_FOLDER_RECORD_SIZE, 0);
    Put16(data.data(), isFile ? RECORD_PLUS_FILE : RECORD_PLUS_FOLDER);
    Put32(data.data() + 8, nodeId);
    Put32(data.data() + 80, encoding == 152 ? 8 : encoding);
    // Every HFS+ file has a thread record; the flag says so.
    if (isFile) Put16(data.data() + 2, 0x0002);
  } else {
    data.resize(isFile ? HFS_FILE_RECORD_SIZE : HFS_FOLDER_RECORD_SIZE, 0);
    Put16(data.data(), isFile ? RECORD_HFS_FILE : RECORD_HFS_FOLDER);
    Put32(data.data() + (isFile ? 20 : 6), nodeId);
  }
  return data;
}

}  // namespace

void CreateNode(CreateRequest* request) {
  auto* volume = static_cast<HfsVolume*>(request->target);
  if (!request->info) RaiseStatus(STATUS_INVALID_PARAMETER);
  VolumeChange change(volume);
  const bool root = request->flags & CREATE_FLAG_ROOT_FOLDER;
  const bool isFile = request->info->isFile != 0;
  if (root && isFile) RaiseStatus(STATUS_INVALID_PARAMETER);
  VolumeName name = CheckName(volume, request->name, false);
  uint32_t parentId = request->parentId;
  uint32_t nodeId;
  if (root) {
    parentId = ROOT_PARENT_ID;
    nodeId = ROOT_FOLDER_ID;
  } else {
    FolderKey(volume, parentId);  // the parent must exist
    nodeId = TakeNodeId(volume);
  }
  RecordBytes data = NewRecord(volume, isFile, nodeId, request->name.encoding);
  if (volume->isHfsPlus) StoreTextEncoding(volume, data.data(), request->name.encoding);
  CatalogInfo info = *request->info;
  if (!volume->isHfsPlus) info.attributeMask = 0xFFFFFFFFu;
  ApplySetMask(volume, data.data(), CatalogRecordType(data.data()), SET_ALL, info);
  RecordToCatalogInfo(volume, data.data(), static_cast<uint32_t>(data.size()), request->info);

  RecordBytes record = BuildCatalogKey(volume, parentId, name);
  record.insert(record.end(), data.begin(), data.end());
  BTreeRequest insert = CatalogRequest(volume, BTreeInsertRecord, parentId, &request->name);
  insert.dataBuffer = record.data();
  insert.dataLength = static_cast<uint32_t>(record.size());
  RunCatalogRequest(&insert);
  if (!isFile || volume->isHfsPlus) InsertThread(volume, nodeId, isFile, parentId, name);
  if (root) {
    if (!volume->isHfsPlus) {
      volume->mdb.volumeName[0] = static_cast<uint8_t>(name.macLength);
      std::memcpy(volume->mdb.volumeName + 1, name.mac, name.macLength);
    }
  } else {
    AdjustFolder(volume, parentId, isFile, +1);
  }
  change.Finish();
}
