// Growing a B-tree file into the space reserved for it, and the catalog tree's reservation
// around inserts and replacements.
#include <cstring>

#include "allocation.h"
#include "btree.h"
#include "catalog.h"
#include "hfs_volume.h"
#include "raise_status.h"
#include "tree_growth.h"
#include "volume_header_io.h"

namespace {

ForkData& TreeForkData(HfsVolume* volume, TreeFile* file) {
  return file->fileId == CATALOG_FILE_ID ? volume->vh.catalogFile : volume->vh.extentsFile;
}

uint8_t* TreeFirstRecord(HfsVolume* volume, TreeFile* file) {
  if (volume->isHfsPlus) return TreeForkData(volume, file).extents;
  return file->fileId == CATALOG_FILE_ID ? volume->mdb.catalogFileExtents : volume->mdb.extentsFileExtents;
}

uint32_t ExtentCount(const HfsVolume* volume, const uint8_t* record) {
  uint32_t count = 0;
  for (uint32_t i = 0; i < volume->extentsPerRecord; ++i) {
    uint32_t blocks = volume->isHfsPlus ? (uint32_t{record[8 * i + 4]} << 24 | uint32_t{record[8 * i + 5]} << 16 |
                                           uint32_t{record[8 * i + 6]} << 8 | record[8 * i + 7])
                                        : (uint32_t{record[4 * i + 2]} << 8 | record[4 * i + 3]);
    if (blocks == 0) break;
    ++count;
  }
  return count;
}

// The file's growth stays even when the change that asked for it is rolled back, so the header
// node outside the change (as the file holds it) learns of the new free nodes at once.
void CountGrowthInCommittedHeader(BTreeControl* tree, uint32_t added) {
  PoolBuffer committed(tree->nodeSize);
  tree->hooks.nodeIo(tree, 0, 0, committed.get(), tree->nodeSize, true);
  HeaderRecord header = HeaderRecordFromDisk(committed.get() + NODE_DESCRIPTOR_SIZE);
  header.totalNodes += added;
  header.freeNodes += added;
  HeaderRecordToDisk(header, committed.get() + NODE_DESCRIPTOR_SIZE);
  tree->hooks.nodeIo(tree, 0, 0, committed.get(), tree->nodeSize, false);
}

}  // namespace

void ExtendTreeFile(BTreeControl* tree) {
  auto* file = static_cast<TreeFile*>(tree->owner);
  HfsVolume* volume = file->volume;
  if (!file->reservationPending) RaiseStatus(STATUS_DISK_CORRUPT_ERROR);
  const VolumeRange range{file->reservationOffset, file->reservationLength};
  const uint32_t added = static_cast<uint32_t>(range.length / tree->nodeSize);
  RequireDisk(added > 0);
  file->reservationPending = false;

  // The file's extents: first record in the volume header, the rest in the extents tree.
  ExtentMap first = ExtentRecordToMap(volume, TreeFirstRecord(volume, file), 0);
  SizeChange change;
  change.volume = volume;
  change.fileId = file->fileId;
  change.forkType = FORK_DATA;
  change.logicalSize = file->size;
  change.physicalSize = volume->isHfsPlus ? uint64_t{TreeForkData(volume, file).totalBlocks} * volume->blockSize
                                          : file->size;
  change.firstRecordMap = &first;
  AppendExtent(&change, range);

  const uint64_t newSize = file->size + range.length;
  if (volume->isHfsPlus) {
    ForkData& fork = TreeForkData(volume, file);
    fork.logicalSize = newSize;
    fork.totalBlocks += static_cast<uint32_t>(range.length / volume->blockSize);
  } else {
    RequireDisk(newSize <= UINT32_MAX);
    (file->fileId == CATALOG_FILE_ID ? volume->mdb.catalogFileSize : volume->mdb.extentsFileSize) =
        static_cast<uint32_t>(newSize);
  }
  file->size = newSize;
  // The new map first: growing the stream may read its old last page through it.
  file->mapBuilt = false;
  tree->hooks.refreshFileGeometry(tree);
  file->stream->Lock(true);
  try {
    file->stream->SetSize(newSize);
  } catch (...) {
    file->stream->Unlock();
    throw;
  }
  file->stream->Unlock();
  WriteVolumeHeaderAtOnce(volume);

  const uint32_t firstNew = tree->header.totalNodes;
  tree->header.totalNodes += added;
  tree->header.freeNodes = added;
  tree->headerDirty = true;
  PoolBuffer zeros(tree->nodeSize);
  for (uint32_t node = firstNew; node < firstNew + added; ++node)
    tree->hooks.nodeIo(tree, node, 0, zeros.get(), tree->nodeSize, false);
  CountGrowthInCommittedHeader(tree, added);
}

void ReserveCatalogGrowth(BTreeRequest* request) {
  auto* file = static_cast<TreeFile*>(request->tree->owner);
  HfsVolume* volume = file->volume;
  BeginAllocation(volume, ExtentCount(volume, TreeFirstRecord(volume, file)));
  request->catalogKey.allocationBegun = true;
  ReserveTreeGrowth(volume, file, 0);
}

void ReleaseCatalogGrowth(BTreeRequest* request) {
  if (!request->catalogKey.allocationBegun) return;
  auto* file = static_cast<TreeFile*>(request->tree->owner);
  HfsVolume* volume = file->volume;
  request->catalogKey.allocationBegun = false;
  NTSTATUS status = request->status;
  try {
    ReleaseTreeReservation(volume, file);
  } catch (const StatusException& e) {
    if (NT_SUCCESS(status)) status = e.status;
  }
  EndAllocation(volume, status);
  if (NT_SUCCESS(request->status) && !NT_SUCCESS(status)) request->status = status;
}
