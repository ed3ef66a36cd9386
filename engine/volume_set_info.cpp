// Setting volume information (operation 6): attributes, dates and the volume name.
#include <cstring>

#include "big_endian.h"
#include "catalog_change.h"
#include "engine_ops.h"
#include "hfs_volume.h"
#include "raise_status.h"
#include "volume_header_io.h"

namespace {

void ApplyAttributes(HfsVolume* volume, const VolumeInfoRequest* request) {
  uint32_t attributes = volume->Attributes();
  auto set = [&](uint32_t bit, bool value) { attributes = value ? (attributes | bit) : (attributes & ~bit); };
  const uint16_t flags = request->flags;
  const uint16_t wanted = request->volumeFlags;
  if (flags & 0x0001) set(VOLUME_ATTR_BIT14, wanted & VOLUME_FLAG_ATTRIBUTE14);
  if (flags & 0x0002) set(VOLUME_ATTR_SOFTWARE_LOCK, wanted & VOLUME_FLAG_LOCKED);
  if (flags & 0x0004) set(VOLUME_ATTR_UNMOUNTED, !(wanted & VOLUME_FLAG_DIRTY));
  if (flags & 0x0008) set(VOLUME_ATTR_BIT9, wanted & VOLUME_FLAG_ATTRIBUTE9);
  if (volume->isHfsPlus)
    volume->vh.attributes = attributes;
  else
    volume->mdb.attributes = static_cast<uint16_t>(attributes);
}

// Renames the root folder in place; on HFS the MDB carries the name too.
void RenameVolume(HfsVolume* volume, const EngineName& newName) {
  VolumeName name = CheckName(volume, newName, true);
  BeginTreeChange(&volume->catalog.tree);
  NTSTATUS status = STATUS_SUCCESS;
  try {
    NodeKey root = FolderKey(volume, ROOT_FOLDER_ID);
    EngineName oldName = root.AsEngineName();
    uint8_t record[CATALOG_RECORD_BUFFER] = {};
    uint32_t size = LookupRecord(volume, root.parentId, &oldName, record, sizeof record, true, true);
    const uint32_t dataOffset = RecordDataOffset(record, size, TreeHasBigKeys(&volume->catalog.tree));
    RequireDisk(size >= dataOffset + 2);
    const uint16_t type = CatalogRecordType(record + dataOffset);
    RequireDisk(IsFolderRecord(type) && size - dataOffset >= FileOrFolderRecordSize(type));
    const uint32_t dataSize = FileOrFolderRecordSize(type);
    BTreeRequest remove = CatalogRequest(volume, BTreeDeleteRecord, root.parentId, &oldName);
    RunCatalogRequest(&remove);
    RecordBytes renamed = BuildCatalogKey(volume, root.parentId, name);
    renamed.insert(renamed.end(), record + dataOffset, record + dataOffset + dataSize);
    BTreeRequest insert = CatalogRequest(volume, BTreeInsertRecord, root.parentId, &newName);
    insert.dataBuffer = renamed.data();
    insert.dataLength = static_cast<uint32_t>(renamed.size());
    RunCatalogRequest(&insert);
    RewriteThread(volume, ROOT_FOLDER_ID, root.parentId, name);
  } catch (const StatusException& e) {
    status = e.status;
  }
  status = EndTreeChange(&volume->catalog.tree, status);
  if (!NT_SUCCESS(status)) RaiseStatus(status);
  if (!volume->isHfsPlus) {
    std::memset(volume->mdb.volumeName, 0, sizeof volume->mdb.volumeName);
    volume->mdb.volumeName[0] = static_cast<uint8_t>(name.macLength);
    std::memcpy(volume->mdb.volumeName + 1, name.mac, name.macLength);
  }
}

// Writes both header dates into the root folder's record.
void StampRootDates(HfsVolume* volume) {
  NameBuffer name;
  uint32_t parentId;
  LookupThread(volume, ROOT_FOLDER_ID, false, &parentId, &name);
  EngineName key{name.units, sizeof name.units, static_cast<uint16_t>(name.bytes), name.encoding};
  uint8_t dates[8];
  Put32(dates, volume->CreateDate());
  Put32(dates + 4, volume->ModifyDate());
  BTreeRequest write;
  write.tree = &volume->catalog.tree;
  write.operation = BTreeWriteRecord;
  write.dataOffset = volume->isHfsPlus ? 12 : 10;
  write.dataBuffer = dates;
  write.dataLength = 8;
  write.catalogKey.parentId = parentId;
  write.catalogKey.name = &key;
  BTreeOperation(&write);
  if (!NT_SUCCESS(write.status)) RaiseStatus(write.status);
}

void SetVolumeInfoOnce(HfsVolume* volume, VolumeInfoRequest* request) {
  AcquireVolume(volume, true);
  NTSTATUS status = STATUS_SUCCESS;
  try {
    ApplyAttributes(volume, request);
    if (request->flags & VOLINFO_FLAG_RENAME) RenameVolume(volume, request->name);
    const bool local = !volume->isHfsPlus;
    if (request->flags & (VOLINFO_FLAG_SET_CREATED | VOLINFO_FLAG_SET_MODIFIED)) {
      if (request->flags & VOLINFO_FLAG_SET_CREATED) {
        uint32_t date = Platform().HostTimeToMacTime(request->createDate, local);
        (volume->isHfsPlus ? volume->vh.createDate : volume->mdb.createDate) = date;
      }
      if (request->flags & VOLINFO_FLAG_SET_MODIFIED) {
        uint32_t date = Platform().HostTimeToMacTime(request->modifyDate, local);
        (volume->isHfsPlus ? volume->vh.modifyDate : volume->mdb.modifyDate) = date;
      }
      StampRootDates(volume);
    }
    if (request->flags & VOLINFO_FLAG_SET_CREATED) WriteVolumeHeaderAtOnce(volume);
    WriteVolumeHeader(volume);
  } catch (const StatusException& e) {
    status = e.status;
    volume->headerValid = false;
  }
  ReleaseVolume(volume);
  if (!NT_SUCCESS(status)) RaiseStatus(status);
}

}  // namespace

void SetVolumeInfo(VolumeInfoRequest* request) {
  auto* volume = static_cast<HfsVolume*>(request->target);
  if (!volume || volume->signature != HFS_VOLUME_SIGNATURE) RaiseStatus(STATUS_INVALID_PARAMETER);
  SetVolumeInfoOnce(volume, request);
  if (volume->wrapper) {
    VolumeInfoRequest wrapperRequest = *request;
    wrapperRequest.target = volume->wrapper;
    SetVolumeInfoOnce(volume->wrapper, &wrapperRequest);
  }
  request->flags = 0;
  GetVolumeInfo(request);
}
