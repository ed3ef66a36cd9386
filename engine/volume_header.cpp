// Reading the volume header into the volume's host-order copy, and volume locking.
#include <cstring>

#include "big_endian.h"
#include "engine_globals.h"
#include "hfs_volume.h"
#include "mutex_guard.h"
#include "raise_status.h"

namespace {


bool IsValidBlockSize(uint32_t blockSize) { return blockSize != 0 && (blockSize & 0xFF) == 0; }

}  // namespace

void ReadVolumeHeader(HfsVolume* volume) {
  if (volume->headerValid) return;
  MutexGuard guard(volume->headerMutex);
  if (volume->headerValid) return;
  uint8_t sector[512];
  if (volume->mounted)
    volume->bitmapStream->Read(0, sizeof sector, sector);
  else
    VolumeTransfer(volume, sector, VOLUME_HEADER_OFFSET, sizeof sector, false);
  switch (Get16(sector)) {
    case SIGNATURE_HFS_PLUS: {
      VolumeHeader header = VolumeHeaderFromDisk(sector);
      if (!IsValidBlockSize(header.blockSize)) RaiseStatus(STATUS_UNRECOGNIZED_VOLUME);
      volume->vh = header;
      volume->isHfsPlus = true;
      volume->blockSize = header.blockSize;
      volume->extentsPerRecord = 8;
      break;
    }
    case SIGNATURE_HFS: {
      MasterDirectoryBlock mdb = MdbFromDisk(sector);
      if (!IsValidBlockSize(mdb.blockSize)) RaiseStatus(STATUS_UNRECOGNIZED_VOLUME);
      volume->mdb = mdb;
      volume->isHfsPlus = false;
      volume->blockSize = mdb.blockSize;
      volume->extentsPerRecord = 3;
      break;
    }
    default:
      RaiseStatus(STATUS_UNRECOGNIZED_VOLUME);
  }
  volume->headerValid = true;
  volume->freeSearchStart = 0;
}

void AcquireVolume(HfsVolume* volume, bool exclusive) {
  if (!volume || volume->signature != HFS_VOLUME_SIGNATURE) RaiseStatus(STATUS_INVALID_PARAMETER);
  Platform().AcquireResource(volume->volumeLock, exclusive, true);
  try {
    ReadVolumeHeader(volume);
  } catch (...) {
    Platform().ReleaseResource(volume->volumeLock);
    throw;
  }
}

void ReleaseVolume(HfsVolume* volume) { Platform().ReleaseResource(volume->volumeLock); }
