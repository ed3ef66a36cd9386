#include "fork_size.h"

#include <algorithm>
#include <cstring>

#include "big_endian.h"
#include "block_device.h"
#include "catalog_change.h"
#include "hfs_fork.h"
#include "hfs_volume.h"
#include "mutex_guard.h"
#include "raise_status.h"

namespace {

uint32_t BlocksFor(const HfsVolume* volume, uint64_t bytes) {
  uint64_t blocks = (bytes + volume->blockSize - 1) / volume->blockSize;
  if (blocks > UINT32_MAX) RaiseStatus(STATUS_DISK_FULL);
  return static_cast<uint32_t>(blocks);
}

void WriteSizesToRecord(const SizeChange& change) {
  HfsVolume* volume = change.volume;
  const bool resource = change.forkType == FORK_RESOURCE;
  uint8_t bytes[16];
  uint32_t offset, length;
  if (volume->isHfsPlus) {
    Put64(bytes, change.logicalSize);
    offset = resource ? 168 : 88;
    length = 8;
    BTreeRequest logical = CatalogRequest(volume, BTreeWriteRecord, change.parentId, change.name);
    logical.dataOffset = offset;
    logical.dataBuffer = bytes;
    logical.dataLength = length;
    RunCatalogRequest(&logical);
    Put32(bytes, static_cast<uint32_t>(change.physicalSize / volume->blockSize));
    BTreeRequest blocks = CatalogRequest(volume, BTreeWriteRecord, change.parentId, change.name);
    blocks.dataOffset = offset + 12;
    blocks.dataBuffer = bytes;
    blocks.dataLength = 4;
    RunCatalogRequest(&blocks);
    return;
  }
  RequireDisk(change.logicalSize <= UINT32_MAX && change.physicalSize <= UINT32_MAX);
  Put32(bytes, static_cast<uint32_t>(change.logicalSize));
  Put32(bytes + 4, static_cast<uint32_t>(change.physicalSize));
  BTreeRequest write = CatalogRequest(volume, BTreeWriteRecord, change.parentId, change.name);
  write.dataOffset = resource ? 36 : 26;
  write.dataBuffer = bytes;
  write.dataLength = 8;
  RunCatalogRequest(&write);
}


}  // namespace

void ChangeForkSize(SizeChange* change, std::optional<uint64_t> logical, std::optional<uint64_t> physical,
                    HfsFork* openFork) {
  HfsVolume* volume = change->volume;
  const uint32_t target = BlocksFor(volume, physical ? *physical : logical.value_or(change->logicalSize));
  const uint32_t current = static_cast<uint32_t>(change->physicalSize / volume->blockSize);
  NTSTATUS failure = STATUS_SUCCESS;
  if (target >= current) {
    if (!volume->isHfsPlus && uint64_t{target} * volume->blockSize >= (1ull << 31)) {
      failure = STATUS_DISK_FULL;
    } else if (GrowFork(change, target) == STATUS_DISK_FULL) {
      ShrinkFork(change, current);
      failure = STATUS_DISK_FULL;
    }
  } else {
    ShrinkFork(change, target);
    change->logicalSize = std::min(change->logicalSize, change->physicalSize);
  }
  if (logical && NT_SUCCESS(failure) && change->physicalSize >= *logical) change->logicalSize = *logical;
  WriteSizesToRecord(*change);
  if (openFork) {
    openFork->datePending = true;
    openFork->modifyDate = Platform().CurrentTime();
    MutexGuard guard(openFork->extentCacheMutex);
    openFork->hasOverflowMap = false;
    openFork->logicalSize = change->logicalSize;
    openFork->physicalSize = change->physicalSize;
    openFork->validDataLength = std::min(openFork->validDataLength, change->logicalSize);
    if (openFork->completeMapMode) {
      CompleteMap map;
      BuildCompleteMap(volume, openFork->fileId, openFork->forkType, openFork->firstRecordMap,
                       openFork->physicalSize, &map);
      openFork->completeMap.swap(map);
    }
  }
  if (!NT_SUCCESS(failure)) RaiseStatus(failure);
}

void TruncateClosedFork(HfsVolume* volume, uint32_t parentId, const EngineName* name, uint32_t fileId,
                        uint8_t forkType, const uint8_t* data) {
  const bool resource = forkType == FORK_RESOURCE;
  ExtentMap first;
  SizeChange change;
  change.volume = volume;
  change.parentId = parentId;
  change.name = name;
  change.fileId = fileId;
  change.forkType = forkType;
  if (volume->isHfsPlus) {
    const uint8_t* forkData = data + (resource ? 168 : 88);
    change.logicalSize = Get64(forkData);
    change.physicalSize = uint64_t{Get32(forkData + 12)} * volume->blockSize;
    first = ExtentRecordToMap(volume, forkData + 16, 0);
  } else {
    change.logicalSize = Get32(data + (resource ? 36 : 26));
    change.physicalSize = Get32(data + (resource ? 40 : 30));
    first = ExtentRecordToMap(volume, data + (resource ? 86 : 74), 0);
  }
  RequireDisk(change.physicalSize % volume->blockSize == 0);
  change.firstRecordMap = &first;
  ChangeForkSize(&change, 0, std::nullopt, nullptr);
}

void ZeroUnwrittenTail(HfsFork* fork) {
  if (fork->validDataLength >= fork->logicalSize) return;
  constexpr uint32_t kChunk = 1 << 20;
  PoolBuffer zeros(kChunk);
  uint64_t offset = fork->validDataLength;
  while (offset < fork->logicalSize) {
    uint32_t piece = static_cast<uint32_t>(std::min<uint64_t>(fork->logicalSize - offset, kChunk));
    TransferForkRange(fork, zeros.get(), offset, piece, TRANSFER_WRITE, false);
    offset += piece;
    fork->validDataLength = offset;
  }
}

void ZeroUnwrittenTails(HfsVolume* volume, HfsFork* held) {
  for (HfsFork* fork = volume->openForks; fork; fork = fork->link) {
    if (fork == held) {
      ZeroUnwrittenTail(fork);
      continue;
    }
    // A fork busy in another request is left to its own flush or close.
    if (!Platform().AcquireResource(fork->forkLock, true, false)) continue;
    try {
      ZeroUnwrittenTail(fork);
    } catch (...) {
      Platform().ReleaseResource(fork->forkLock);
      throw;
    }
    Platform().ReleaseResource(fork->forkLock);
  }
}
