// Deleting a node or truncating a file's forks (operation 14).
#include "big_endian.h"
#include "catalog_change.h"
#include "engine_ops.h"
#include "fork_size.h"
#include "hfs_fork.h"
#include "hfs_volume.h"
#include "raise_status.h"
#include "volume_header_io.h"

void DeleteNode(DeleteRequest* request) {
  auto* volume = static_cast<HfsVolume*>(request->target);
  uint16_t flags = request->flags;
  if (flags & DELETE_FLAG_ALL) flags |= DELETE_FLAG_TRUNCATE_DATA | DELETE_FLAG_TRUNCATE_RSRC | DELETE_FLAG_REMOVE_ENTRY;
  VolumeChange change(volume);
  FolderKey(volume, request->parentId);
  uint8_t data[PLUS_FILE_RECORD_SIZE] = {};
  uint32_t size = LookupRecord(volume, request->parentId, &request->name, data, sizeof data, true, false);
  RequireDisk(size >= 2);
  const uint16_t type = CatalogRecordType(data);
  RequireDisk(size >= FileOrFolderRecordSize(type));
  CatalogInfo info;
  RecordToCatalogInfo(volume, data, size, &info);
  if (request->info) *request->info = info;
  const uint32_t nodeId = info.nodeId;

  if (IsFileRecord(type)) {
    if (FindOpenFork(volume, nodeId, FORK_DATA) || FindOpenFork(volume, nodeId, FORK_RESOURCE))
      RaiseStatus(STATUS_ACCESS_DENIED);
    bool dataEmptied = false, rsrcEmptied = false;
    if ((flags & DELETE_FLAG_TRUNCATE_DATA) || info.valenceOrDataLogical == 0) {
      TruncateClosedFork(volume, request->parentId, &request->name, nodeId, FORK_DATA, data);
      dataEmptied = true;
    }
    if ((flags & DELETE_FLAG_TRUNCATE_RSRC) || info.rsrcLogical == 0) {
      TruncateClosedFork(volume, request->parentId, &request->name, nodeId, FORK_RESOURCE, data);
      rsrcEmptied = true;
    }
    if (!(flags & DELETE_FLAG_REMOVE_ENTRY) || !dataEmptied || !rsrcEmptied) {
      change.Finish();
      return;
    }
  } else {
    if (!(request->flags & DELETE_FLAG_ALL)) RaiseStatus(STATUS_INVALID_PARAMETER);
    if (info.valenceOrDataLogical != 0) RaiseStatus(STATUS_HFS_FOLDER_NOT_EMPTY);
  }
  BTreeRequest remove = CatalogRequest(volume, BTreeDeleteRecord, request->parentId, &request->name);
  RunCatalogRequest(&remove);
  if (RecordHasThread(data, type)) {
    EngineName noName;
    BTreeRequest thread = CatalogRequest(volume, BTreeDeleteRecord, nodeId, &noName);
    RunCatalogRequest(&thread);
  }
  AdjustFolder(volume, request->parentId, IsFileRecord(type), -1);
  change.Finish();
  RaiseStatus(STATUS_HFS_ENTRY_REMOVED);
}
