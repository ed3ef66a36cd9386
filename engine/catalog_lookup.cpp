// Finding catalog records by (parent, name) and nodes by ID through their thread records.
#include "btree.h"
#include "catalog.h"
#include "hfs_volume.h"
#include "raise_status.h"

uint32_t LookupRecord(HfsVolume* volume, uint32_t parentId, const EngineName* name, uint8_t* buffer, uint32_t size,
                      bool lockHeld, bool fromKey) {
  BTreeRequest request;
  request.tree = &volume->catalog.tree;
  request.operation = BTreeReadRecord;
  request.dataOffset = fromKey ? BTREE_OFFSET_FROM_KEY : 0;
  request.dataBuffer = buffer;
  request.dataLength = size;
  request.lockHeld = lockHeld;
  request.catalogKey.matchMode = 1;
  request.catalogKey.parentId = parentId;
  request.catalogKey.name = name;
  BTreeOperation(&request);
  if (!NT_SUCCESS(request.status)) RaiseStatus(request.status);
  // Bytes of the record that were actually read (the window may run past the record).
  uint32_t recordBytes = fromKey ? request.recordSize : request.recordSize - request.recordDataOffset;
  return request.transferred < recordBytes ? request.transferred : recordBytes;
}

void LookupThread(HfsVolume* volume, uint32_t nodeId, bool lockHeld, uint32_t* parentId, NameBuffer* name) {
  uint8_t buffer[520] = {};
  EngineName empty;
  uint32_t size = LookupRecord(volume, nodeId, &empty, buffer, volume->isHfsPlus ? 520 : HFS_THREAD_RECORD_SIZE,
                               lockHeld, false);
  ThreadNameToUnicode(volume, buffer, size, parentId, name);
}
