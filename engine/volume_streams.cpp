// The cached streams behind a volume: one per B-tree file and one over the volume header
// sector and the allocation bitmap. Their page transfers come back here and go to the device.
#include <algorithm>

#include "block_device.h"
#include "catalog.h"
#include "engine_globals.h"
#include "extents_tree.h"
#include "hfs_volume.h"
#include "raise_status.h"
#include "tree_growth.h"

void VolumeTransfer(HfsVolume* volume, void* buffer, uint64_t offset, uint32_t length, bool write) {
  NTSTATUS status = volume->device->Transfer(buffer, 0, volume->partitionOffset + offset, length,
                                             (write ? TRANSFER_WRITE : TRANSFER_READ) | TRANSFER_STRUCTURE, nullptr);
  if (!NT_SUCCESS(status)) RaiseStatus(status);
}

namespace {

// Transfers stream bytes [offset, offset + length) of a fork laid out by `map`.
NTSTATUS TransferThroughMap(HfsVolume* volume, const CompleteMap& map, uint64_t offset, uint32_t length,
                            uint8_t* buffer, bool isDescriptor, uint32_t* transferred, bool write) {
  uint32_t done = 0;
  uint64_t extentStart = 0;
  const uint32_t flags = (write ? TRANSFER_WRITE : TRANSFER_READ) | TRANSFER_STRUCTURE |
                         (isDescriptor ? TRANSFER_MEMORY_DESCRIPTOR : 0);
  for (const ExtentEntry& entry : map) {
    if (done == length) break;
    uint64_t position = offset + done;
    if (position >= extentStart + entry.length) {
      extentStart += entry.length;
      continue;
    }
    uint64_t within = position - extentStart;
    uint32_t piece = static_cast<uint32_t>(std::min<uint64_t>(entry.length - within, length - done));
    NTSTATUS status = volume->device->Transfer(buffer, done, volume->partitionOffset + entry.partitionOffset + within,
                                               piece, flags, nullptr);
    if (!NT_SUCCESS(status)) return status;
    done += piece;
    extentStart += entry.length;
  }
  if (transferred) *transferred = done;
  if (done == length || (transferred && done > 0)) return STATUS_SUCCESS;
  return STATUS_END_OF_FILE;
}

NTSTATUS TreeStreamTransfer(void* context, uint64_t offset, uint32_t length, void* buffer, bool isDescriptor,
                            uint32_t* transferred, bool write) {
  auto* file = static_cast<TreeFile*>(context);
  return TransferThroughMap(file->volume, file->map, offset, length, static_cast<uint8_t*>(buffer), isDescriptor,
                            transferred, write);
}

NTSTATUS TreeStreamRead(void* c, uint64_t o, uint32_t n, void* b, bool d, uint32_t* t) {
  return TreeStreamTransfer(c, o, n, b, d, t, false);
}
NTSTATUS TreeStreamWrite(void* c, uint64_t o, uint32_t n, void* b, bool d, uint32_t* t) {
  return TreeStreamTransfer(c, o, n, b, d, t, true);
}

// Bitmap stream: bytes [0, 512) are the volume header sector, the rest the bitmap.
NTSTATUS BitmapStreamTransfer(void* context, uint64_t offset, uint32_t length, void* buffer, bool isDescriptor,
                              uint32_t* transferred, bool write) {
  auto* volume = static_cast<HfsVolume*>(context);
  auto* bytes = static_cast<uint8_t*>(buffer);
  const uint32_t flags = (write ? TRANSFER_WRITE : TRANSFER_READ) | TRANSFER_STRUCTURE |
                         (isDescriptor ? TRANSFER_MEMORY_DESCRIPTOR : 0);
  uint32_t done = 0;
  if (offset < 512) {
    uint32_t piece = static_cast<uint32_t>(std::min<uint64_t>(512 - offset, length));
    NTSTATUS status =
        volume->device->Transfer(bytes, 0, volume->partitionOffset + VOLUME_HEADER_OFFSET + offset, piece, flags, nullptr);
    if (!NT_SUCCESS(status)) return status;
    done = piece;
  }
  if (done < length) {
    uint64_t bitmapOffset = offset + done - 512;
    uint32_t rest = length - done;
    uint32_t moved = 0;
    NTSTATUS status;
    if (volume->isHfsPlus) {
      status = TransferThroughMap(volume, volume->allocationMap, bitmapOffset, rest, bytes + done, isDescriptor,
                                  &moved, write);
      if (NT_SUCCESS(status) && moved < rest && !transferred) status = STATUS_END_OF_FILE;
    } else {
      const uint64_t bitmapSize =
          (uint64_t{volume->mdb.firstBlockSector} - volume->mdb.bitmapStartSector) * 512;
      if (bitmapOffset >= bitmapSize) {
        status = STATUS_END_OF_FILE;
      } else {
        moved = static_cast<uint32_t>(std::min<uint64_t>(rest, bitmapSize - bitmapOffset));
        status = volume->device->Transfer(
            bytes, done, volume->partitionOffset + uint64_t{volume->mdb.bitmapStartSector} * 512 + bitmapOffset,
            moved, flags, nullptr);
        if (NT_SUCCESS(status) && moved < rest && !transferred) status = STATUS_END_OF_FILE;
      }
    }
    if (!NT_SUCCESS(status)) return status;
    done += moved;
  }
  if (transferred) *transferred = done;
  return STATUS_SUCCESS;
}

NTSTATUS BitmapStreamRead(void* c, uint64_t o, uint32_t n, void* b, bool d, uint32_t* t) {
  return BitmapStreamTransfer(c, o, n, b, d, t, false);
}
NTSTATUS BitmapStreamWrite(void* c, uint64_t o, uint32_t n, void* b, bool d, uint32_t* t) {
  return BitmapStreamTransfer(c, o, n, b, d, t, true);
}

// Node I/O hook over the tree file's cached stream.
void TreeNodeIo(BTreeControl* tree, uint32_t node, uint32_t offset, void* buffer, uint32_t length, bool read) {
  auto* file = static_cast<TreeFile*>(tree->owner);
  const uint64_t nodeSize = tree->nodeSize ? tree->nodeSize : 0;
  uint64_t position = uint64_t{node} * nodeSize + offset;
  RequireDisk(position + length <= file->size);
  file->stream->Lock(false);
  try {
    if (read)
      file->stream->Read(position, length, buffer);
    else
      file->stream->Write(position, length, buffer);
  } catch (...) {
    file->stream->Unlock();
    throw;
  }
  file->stream->Unlock();
}

// Brings the tree file's size, clump size and complete map up to date from the header copy.
void RefreshTreeGeometry(BTreeControl* tree) {
  auto* file = static_cast<TreeFile*>(tree->owner);
  HfsVolume* volume = file->volume;
  const bool catalog = file->fileId == CATALOG_FILE_ID;
  const uint8_t* firstRecord;
  uint64_t physical;
  if (volume->isHfsPlus) {
    const ForkData& fork = catalog ? volume->vh.catalogFile : volume->vh.extentsFile;
    RequireDisk(fork.logicalSize <= UINT32_MAX);
    file->clumpSize = fork.clumpSize;
    file->size = fork.logicalSize;
    firstRecord = fork.extents;
    physical = uint64_t{fork.totalBlocks} * volume->blockSize;
  } else {
    file->clumpSize = catalog ? volume->mdb.catalogClumpSize : volume->mdb.extentsClumpSize;
    file->size = catalog ? volume->mdb.catalogFileSize : volume->mdb.extentsFileSize;
    firstRecord = catalog ? volume->mdb.catalogFileExtents : volume->mdb.extentsFileExtents;
    physical = file->size;
  }
  if (!file->mapBuilt) {
    BuildCompleteMap(volume, file->fileId, FORK_DATA, ExtentRecordToMap(volume, firstRecord, 0), physical, &file->map);
    file->mapBuilt = true;
  }
}

}  // namespace

void OpenTreeFile(HfsVolume* volume, TreeFile* file, uint32_t fileId) {
  file->volume = volume;
  file->fileId = fileId;
  uint64_t size;
  if (volume->isHfsPlus) {
    const ForkData& fork = fileId == CATALOG_FILE_ID ? volume->vh.catalogFile : volume->vh.extentsFile;
    RequireDisk(fork.logicalSize <= UINT32_MAX);
    size = fork.logicalSize;
  } else {
    size = fileId == CATALOG_FILE_ID ? volume->mdb.catalogFileSize : volume->mdb.extentsFileSize;
  }
  RequireDisk(size <= volume->partitionLength);  // a tree file lies inside its volume
  file->size = size;
  file->stream = g_engine.streams->Create(volume->device, size, TreeStreamRead, TreeStreamWrite, file);
  BTreeHooks hooks{};
  hooks.extendFile = ExtendTreeFile;
  hooks.refreshFileGeometry = RefreshTreeGeometry;
  hooks.nodeIo = TreeNodeIo;
  if (fileId == CATALOG_FILE_ID) {
    hooks.preSearch = CatalogPreSearch;
    hooks.postOperation = CatalogPostOperation;
    hooks.compareKeys = CompareCatalogKeys;
  } else {
    hooks.compareKeys = CompareExtentsKeys;
  }
  OpenTree(&file->tree, hooks, file);
  // Node numbers are checked against totalNodes and a leaf chain may visit totalNodes leaves:
  // a header that claims more nodes than the file holds would let a looping chain run for hours.
  RequireDisk(uint64_t{file->tree.header.totalNodes} * file->tree.nodeSize <= file->size);
}

void CloseTreeFile(TreeFile* file) {
  CloseTree(&file->tree);
  if (file->stream) g_engine.streams->Close(file->stream);
  file->stream = nullptr;
  CompleteMap().swap(file->map);
  file->mapBuilt = false;
}

void CreateBitmapStream(HfsVolume* volume) {
  uint64_t bitmapSize;
  if (volume->isHfsPlus) {
    bitmapSize = volume->vh.allocationFile.logicalSize;
  } else {
    RequireDisk(volume->mdb.firstBlockSector > volume->mdb.bitmapStartSector);
    bitmapSize = (uint64_t{volume->mdb.firstBlockSector} - volume->mdb.bitmapStartSector) * 512;
  }
  volume->bitmapStream =
      g_engine.streams->Create(volume->device, 512 + bitmapSize, BitmapStreamRead, BitmapStreamWrite, volume);
}
