// Writing fork data (19), setting a fork's size (20), flushing a fork (23) and the pending
// modification date.
#include <algorithm>

#include "big_endian.h"
#include "block_device.h"
#include "catalog_change.h"
#include "engine_ops.h"
#include "fork_size.h"
#include "hfs_fork.h"
#include "hfs_volume.h"
#include "raise_status.h"
#include "volume_header_io.h"

namespace {

// Holds the volume shared and a catalog change open; the change commits whatever the status.
class ForkChange {
 public:
  explicit ForkChange(HfsVolume* volume) : volume_(volume) {
    AcquireVolume(volume, false);
    try {
      BeginTreeChange(&volume->catalog.tree);
    } catch (...) {
      ReleaseVolume(volume);
      throw;
    }
  }
  ~ForkChange() {
    if (open_) End(false);
  }
  // Ends the change and releases the volume, writing the header when asked; returns the status of the end.
  NTSTATUS End(bool writeHeader) {
    open_ = false;
    NTSTATUS status = EndTreeChange(&volume_->catalog.tree, STATUS_SUCCESS);
    if (NT_SUCCESS(status) && writeHeader) {
      try {
        WriteVolumeHeader(volume_);
      } catch (const StatusException& e) {
        status = e.status;
      }
    }
    ReleaseVolume(volume_);
    return status;
  }
  ForkChange(const ForkChange&) = delete;
  ForkChange& operator=(const ForkChange&) = delete;

 private:
  HfsVolume* volume_;
  bool open_ = true;
};

void WriteMappedRange(HfsFork* fork, ForkIoRequest* request) {
  request->transferred = 0;
  if (request->offset >= fork->logicalSize) return;
  const uint32_t length =
      static_cast<uint32_t>(std::min<uint64_t>(request->length, fork->logicalSize - request->offset));
  const bool noLookup = request->flags & FORKIO_FLAG_NO_LOCKS;
  // Bytes between the written part and this write are zeroed first.
  if (request->offset > fork->validDataLength) {
    const uint64_t end = request->offset;
    const uint64_t logical = fork->logicalSize;
    fork->logicalSize = end;
    try {
      ZeroUnwrittenTail(fork);
    } catch (...) {
      fork->logicalSize = logical;
      throw;
    }
    fork->logicalSize = logical;
  }
  const uint32_t transferFlags =
      TRANSFER_WRITE | ((request->flags & FORKIO_FLAG_DESCRIPTOR) ? TRANSFER_MEMORY_DESCRIPTOR : 0);
  TransferForkRange(fork, request->buffer, request->offset, length, transferFlags, noLookup);
  const uint32_t done = length;
  request->transferred = done;
  fork->validDataLength = std::max(fork->validDataLength, request->offset + done);
  fork->written = true;
  if (!(request->flags & FORKIO_FLAG_KEEP_DATE)) {
    fork->modifyDate = Platform().CurrentTime();
    fork->datePending = true;
  }
}

}  // namespace

void WritePendingDate(HfsFork* fork) {
  HfsVolume* volume = fork->volume;
  ZeroUnwrittenTails(volume, fork);
  if (fork->datePending) {
    fork->datePending = false;
    uint8_t date[4];
    Put32(date, Platform().HostTimeToMacTime(fork->modifyDate, !volume->isHfsPlus));
    EngineName name{fork->nameUnits, sizeof fork->nameUnits, fork->nameBytes, fork->nameEncoding};
    BTreeRequest write = CatalogRequest(volume, BTreeWriteRecord, fork->parentId, &name);
    write.dataOffset = volume->isHfsPlus ? 16 : 48;
    write.dataBuffer = date;
    write.dataLength = 4;
    RunCatalogRequest(&write);
  }
  volume->extents.stream->Flush();
  volume->catalog.stream->Flush();
  volume->bitmapStream->Flush();
}

void WriteFork(ForkIoRequest* request) {
  HfsFork* fork = CheckFork(request->target);
  if (request->flags & FORKIO_FLAG_NO_LOCKS) {
    if (fork->volume->signature != HFS_VOLUME_SIGNATURE) RaiseStatus(STATUS_INVALID_PARAMETER);
    WriteMappedRange(fork, request);
    return;
  }
  VolumeGuard volumeGuard(fork->volume, false);
  ForkLockGuard forkGuard(fork, true);
  WriteMappedRange(fork, request);
}

void SetForkSize(SetSizeRequest* request) {
  HfsFork* fork = CheckFork(request->target);
  HfsVolume* volume = fork->volume;
  ForkChange change(volume);
  NTSTATUS status = STATUS_SUCCESS;
  {
    ForkLockGuard forkGuard(fork, true);
    const uint32_t blockSize = volume->blockSize;
    std::optional<uint64_t> logical, physical;
    bool act = true;
    switch (request->kind) {
      case SetEndOfFile:
        logical = request->size;
        break;
      case SetAllocation:
        physical = request->size;
        logical = std::min(fork->logicalSize, (request->size + blockSize - 1) / blockSize * blockSize);
        break;
      case ExtendWithinAllocation: {
        uint64_t size = std::min(request->size, fork->physicalSize);
        act = size > fork->logicalSize;
        logical = size;
        break;
      }
      case ReleaseBeyondEndOfFile: {
        uint64_t needed = (fork->logicalSize + blockSize - 1) / blockSize * blockSize;
        act = needed < fork->physicalSize;
        physical = needed;
        break;
      }
      default:
        RaiseStatus(STATUS_INVALID_PARAMETER);
    }
    if (act) {
      SizeChange size;
      size.volume = volume;
      size.parentId = fork->parentId;
      EngineName name{fork->nameUnits, sizeof fork->nameUnits, fork->nameBytes, fork->nameEncoding};
      size.name = &name;
      size.fileId = fork->fileId;
      size.forkType = fork->forkType;
      size.logicalSize = fork->logicalSize;
      size.physicalSize = fork->physicalSize;
      size.firstRecordMap = &fork->firstRecordMap;
      try {
        ChangeForkSize(&size, logical, physical, fork);
      } catch (const StatusException& e) {
        status = e.status;
      }
    }
    request->logicalSize = fork->logicalSize;
    request->physicalSize = fork->physicalSize;
  }
  // A refusal for lack of space has given back what it took, but a tree file that grew on
  // the way wrote the header at once, counting the blocks given back as used: the header is
  // written again so that it describes the volume as committed.
  NTSTATUS end = change.End(NT_SUCCESS(status) || status == STATUS_DISK_FULL);
  if (!NT_SUCCESS(status)) RaiseStatus(status);
  if (!NT_SUCCESS(end)) RaiseStatus(end);
}

void FlushFork(FlushForkRequest* request) {
  HfsFork* fork = CheckFork(request->target);
  HfsVolume* volume = fork->volume;
  ForkChange change(volume);
  NTSTATUS status = STATUS_SUCCESS;
  bool written;
  {
    ForkLockGuard forkGuard(fork, true);
    written = fork->written;
    fork->written = false;
    try {
      WritePendingDate(fork);
    } catch (const StatusException& e) {
      status = e.status;
    }
  }
  NTSTATUS end = change.End(written && NT_SUCCESS(status));
  if (NT_SUCCESS(status)) status = end;
  if (!NT_SUCCESS(status)) RaiseStatus(status);
}
