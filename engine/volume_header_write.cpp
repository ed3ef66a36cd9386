// Writing the volume header copy back, and the catalog change bracket around every change.
#include <algorithm>
#include <cstring>
#include <exception>

#include "big_endian.h"
#include "block_device.h"
#include "btree.h"
#include "catalog.h"
#include "hfs_volume.h"
#include "raise_status.h"
#include "volume_header_io.h"

namespace {

// The header copy in disk order; the HFS conversion raises writeCount.
uint32_t HeaderToDisk(HfsVolume* volume, uint8_t* sector) {
  std::memset(sector, 0, 512);
  if (volume->isHfsPlus) {
    VolumeHeaderToDisk(volume->vh, sector);
    return VOLUME_HEADER_SIZE;
  }
  MdbToDisk(volume->mdb, sector);
  return MDB_SIZE;
}

// The root folder's modification date follows the volume's.
void StampRootFolder(HfsVolume* volume, uint32_t date) {
  NameBuffer name;
  uint32_t parentId;
  BTreeControl* tree = &volume->catalog.tree;
  const bool inChange = tree->changeOpen;
  LookupThread(volume, ROOT_FOLDER_ID, inChange, &parentId, &name);
  EngineName key{name.units, sizeof name.units, static_cast<uint16_t>(name.bytes), name.encoding};
  uint8_t bytes[4];
  Put32(bytes, date);
  BTreeRequest request;
  request.tree = tree;
  request.operation = BTreeWriteRecord;
  request.dataOffset = volume->isHfsPlus ? 16 : 14;
  request.dataBuffer = bytes;
  request.dataLength = 4;
  request.lockHeld = inChange;
  request.catalogKey.parentId = parentId;
  request.catalogKey.name = &key;
  BTreeOperation(&request);
  if (!NT_SUCCESS(request.status)) RaiseStatus(request.status);
}

uint32_t HeaderLength(const HfsVolume* volume) { return volume->isHfsPlus ? VOLUME_HEADER_SIZE : MDB_SIZE; }

// Writes header bytes in disk order to the alternate place, when the volume has one.
void WriteAlternateCopy(HfsVolume* volume, uint8_t* sector, uint32_t length) {
  uint64_t offset;
  if (AlternateHeaderOffset(volume, &offset)) VolumeTransfer(volume, sector, offset, length, true);
  volume->alternateHeaderStale = false;
}

}  // namespace

bool AlternateHeaderOffset(const HfsVolume* volume, uint64_t* offset) {
  constexpr uint64_t kFromEnd = 1024;
  const uint64_t wholeSectors = volume->partitionLength / 512 * 512;
  if (wholeSectors < VOLUME_HEADER_OFFSET + 512 + kFromEnd) return false;
  const uint64_t at = wholeSectors - kFromEnd;
  uint64_t earliest;
  if (volume->isHfsPlus)  // in the blocks that end the volume, which are kept in use for it
    earliest = std::max<uint64_t>(uint64_t{volume->vh.totalBlocks} * volume->blockSize, kFromEnd) - kFromEnd;
  else
    earliest = volume->BlockZeroOffset() + uint64_t{volume->mdb.totalBlocks} * volume->blockSize;
  if (at < std::max<uint64_t>(earliest, VOLUME_HEADER_OFFSET + 512)) return false;
  *offset = at;
  return true;
}

void WriteAlternateHeader(HfsVolume* volume) {
  if (!volume->alternateHeaderStale || !volume->mounted || !volume->bitmapStream) return;
  uint8_t sector[512];
  const uint32_t length = HeaderLength(volume);
  volume->bitmapStream->Lock(false);
  try {
    volume->bitmapStream->Read(0, length, sector);
  } catch (...) {
    volume->bitmapStream->Unlock();
    throw;
  }
  volume->bitmapStream->Unlock();
  WriteAlternateCopy(volume, sector, length);
}

void WriteAlternateHeaders(HfsVolume* volume) {
  WriteAlternateHeader(volume);
  if (HfsVolume* wrapper = volume->wrapper) {
    VolumeGuard guard(wrapper, false);
    WriteAlternateHeader(wrapper);
  }
}

void WriteVolumeHeader(HfsVolume* volume) {
  if (!volume->headerValid) return;
  const uint32_t now = Platform().HostTimeToMacTime(Platform().CurrentTime(), !volume->isHfsPlus);
  (volume->isHfsPlus ? volume->vh.modifyDate : volume->mdb.modifyDate) = now;
  StampRootFolder(volume, now);
  uint8_t sector[512];
  uint32_t length = HeaderToDisk(volume, sector);
  volume->bitmapStream->Lock(false);
  try {
    volume->bitmapStream->Write(0, length, sector);
  } catch (...) {
    volume->bitmapStream->Unlock();
    throw;
  }
  volume->bitmapStream->Unlock();
  volume->alternateHeaderStale = true;
  if (HfsVolume* wrapper = volume->wrapper) {
    VolumeGuard guard(wrapper, false);
    WriteVolumeHeader(wrapper);
  }
}

void WriteVolumeHeaderAtOnce(HfsVolume* volume) {
  uint8_t sector[512];
  uint32_t length = HeaderToDisk(volume, sector);
  // Keep the cached copy in step, so a later flush of the stream does not bring back an older header.
  volume->bitmapStream->Lock(false);
  try {
    volume->bitmapStream->Write(0, length, sector);
  } catch (...) {
    volume->bitmapStream->Unlock();
    throw;
  }
  volume->bitmapStream->Unlock();
  VolumeTransfer(volume, sector, VOLUME_HEADER_OFFSET, length, true);
  // The B-tree files' sizes and extents changed: the alternate copy follows at once.
  WriteAlternateCopy(volume, sector, length);
}

void AcquireVolumeForChange(HfsVolume* volume) {
  AcquireVolume(volume, false);
  try {
    if (volume->Attributes() & VOLUME_ATTR_SOFTWARE_LOCK) RaiseStatus(STATUS_MEDIA_WRITE_PROTECTED);
    BeginTreeChange(&volume->catalog.tree);
  } catch (...) {
    ReleaseVolume(volume);
    throw;
  }
}

NTSTATUS ReleaseVolumeAfterChange(HfsVolume* volume, NTSTATUS status) {
  status = EndTreeChange(&volume->catalog.tree, status);
  if (NT_SUCCESS(status)) {
    try {
      WriteVolumeHeader(volume);
    } catch (const StatusException& e) {
      status = e.status;
    }
  }
  ReleaseVolume(volume);
  return status;
}

VolumeChange::VolumeChange(HfsVolume* volume) : volume_(volume) { AcquireVolumeForChange(volume); }

VolumeChange::~VolumeChange() {
  if (open_) ReleaseVolumeAfterChange(volume_, std::uncaught_exceptions() ? STATUS_UNSUCCESSFUL : status);
}

void VolumeChange::Finish() {
  open_ = false;
  NTSTATUS result = ReleaseVolumeAfterChange(volume_, status);
  if (!NT_SUCCESS(result)) RaiseStatus(result);
}
