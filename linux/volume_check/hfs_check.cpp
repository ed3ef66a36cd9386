// The HFS volume check: master directory block, both B-trees, the catalog's contents and the
// volume bitmap.
#include <algorithm>

#include "allocation_check.h"
#include "big_endian.h"
#include "btree_check.h"
#include "catalog_check.h"
#include "finding_codes.h"
#include "fork_extents.h"
#include "volume_checks.h"
#include "volume_header_format.h"

using namespace finding;

namespace {

constexpr uint32_t kExtentsFileId = 3;
constexpr uint32_t kCatalogFileId = 4;
constexpr uint32_t kBadBlocksFileId = 5;
constexpr uint8_t kMdbExtentsRecordOffset = 134;
constexpr uint8_t kMdbCatalogRecordOffset = 150;

ForkEntry TreeFork(uint32_t fileId, const char* name, uint32_t size, const uint8_t* record, uint32_t blockSize,
                   FindingSink& sink) {
  ForkEntry fork;
  fork.fileId = fileId;
  fork.owner = std::string("the ") + name + " file";
  fork.logicalSize = size;
  fork.physicalBlocks = size / blockSize;
  fork.firstRecord = record;
  fork.mayOverflow = fileId != kExtentsFileId;
  if (size % blockSize != 0)
    sink.Add(kForkPhysicalSize, fork.owner + ": size " + std::to_string(size) + " is not a whole number of blocks", {},
             fileId);
  return fork;
}

}  // namespace

void CheckHfsVolume(const VolumeReader& volume, std::optional<Extent> embedded, const CheckOptions& options,
                    FindingSink& sink, CheckSummary& summary) {
  uint8_t raw[MDB_SIZE];
  if (!volume.Read(VOLUME_HEADER_OFFSET, raw, sizeof raw)) {
    sink.Add(kVolumeUnreadable, "the master directory block cannot be read");
    return;
  }
  const MasterDirectoryBlock mdb = MdbFromDisk(raw);
  CheckAlternateHeader(volume, raw, false, sink);
  summary.format = "HFS";
  summary.blockSize = mdb.blockSize;
  summary.totalBlocks = mdb.totalBlocks;
  summary.freeBlocksInHeader = mdb.freeBlocks;
  if (mdb.blockSize == 0 || mdb.blockSize % 512 != 0 || mdb.blockSize > (1u << 30)) {
    sink.Add(kVolumeBlockSize, "allocation block size " + std::to_string(mdb.blockSize) +
                                   " is not a multiple of 512 bytes; nothing further can be checked");
    return;
  }
  BlockGeometry geometry{uint64_t{mdb.firstBlockSector} * 512, mdb.blockSize, mdb.totalBlocks};
  const uint64_t end = geometry.firstBlockOffset + uint64_t{mdb.totalBlocks} * mdb.blockSize;
  if (end > volume.Size())
    sink.Add(kVolumeSize, std::to_string(mdb.totalBlocks) + " blocks from sector " +
                              std::to_string(mdb.firstBlockSector) + " end at byte " + std::to_string(end) +
                              ", beyond the volume's " + std::to_string(volume.Size()));

  // The bitmap lies between the master directory block and the first allocation block.
  const uint64_t bitmapOffset = uint64_t{mdb.bitmapStartSector} * 512;
  const uint64_t bitmapBytes = (uint64_t{mdb.totalBlocks} + 7) / 8;
  const bool bitmapPlaced = mdb.bitmapStartSector >= 3 && bitmapOffset + bitmapBytes <= geometry.firstBlockOffset;
  if (!bitmapPlaced)
    sink.Add(kVolumeLayout, "the bitmap at sector " + std::to_string(mdb.bitmapStartSector) + " (" +
                                std::to_string(bitmapBytes) + " bytes) does not lie between the master directory " +
                                "block and the first allocation block at sector " +
                                std::to_string(mdb.firstBlockSector));
  std::vector<uint8_t> bitmap(bitmapBytes);
  const bool haveBitmap = volume.Read(bitmapOffset, bitmap.data(), bitmap.size());
  if (!haveBitmap) sink.Add(kVolumeUnreadable, "the volume bitmap cannot be read");

  // Extents overflow tree: its file cannot continue in itself.
  OverflowIndex none;
  ForkEntry extentsFork = TreeFork(kExtentsFileId, "extents overflow", mdb.extentsFileSize,
                                   raw + kMdbExtentsRecordOffset, mdb.blockSize, sink);
  std::vector<Extent> extentsExtents = AssembleFork(extentsFork, false, mdb.blockSize, none, sink);
  TreeTraits extentsTraits{"extents", KeyKind::HfsExtents, false, 512, 7, options.freeNodesMustBeZero};
  TreeContents extentsTree =
      CheckBTree(ForkReader(volume, geometry, extentsExtents, mdb.extentsFileSize), extentsTraits, sink);
  summary.extentsLeafRecords = static_cast<uint32_t>(extentsTree.records.size());
  summary.extentsNodesInUse = extentsTree.nodesInUse;
  OverflowIndex overflow(extentsTree, KeyKind::HfsExtents, sink);

  ForkEntry catalogFork =
      TreeFork(kCatalogFileId, "catalog", mdb.catalogFileSize, raw + kMdbCatalogRecordOffset, mdb.blockSize, sink);
  std::vector<Extent> catalogExtents = AssembleFork(catalogFork, false, mdb.blockSize, overflow, sink);
  TreeTraits catalogTraits{"catalog", KeyKind::HfsCatalog, false, 512, 37, options.freeNodesMustBeZero};
  TreeContents catalogTree =
      CheckBTree(ForkReader(volume, geometry, catalogExtents, mdb.catalogFileSize), catalogTraits, sink);
  summary.catalogLeafRecords = static_cast<uint32_t>(catalogTree.records.size());
  summary.catalogNodesInUse = catalogTree.nodesInUse;

  AllocationCheck allocation(mdb.totalBlocks);
  allocation.Claim(extentsExtents, extentsFork.owner, kExtentsFileId);
  allocation.Claim(catalogExtents, catalogFork.owner, kCatalogFileId);
  for (const OverflowRecord* r : overflow.TakeAll(kBadBlocksFileId, FORK_DATA))
    allocation.Claim(r->extents.extents, "the bad block file", kBadBlocksFileId, OwnerKind::BadBlocks);
  if (embedded)
    allocation.ClaimRange(embedded->start, embedded->count, "the embedded HFS+ volume", 0, OwnerKind::EmbeddedVolume);

  if (!catalogTree.usable) {
    sink.Add(kCheckSkipped, "the catalog cannot be read, so neither its contents nor the bitmap are checked");
    return;
  }
  CatalogExpectations expect;
  expect.blockSize = mdb.blockSize;
  expect.fileCount = mdb.fileCount;
  expect.folderCount = mdb.folderCount;
  expect.nextCatalogId = mdb.nextCatalogId;
  expect.rootFileCount = mdb.rootFileCount;
  expect.rootFolderCount = mdb.rootFolderCount;
  expect.volumeName = raw + 36;
  const KeyRules keys(KeyKind::HfsCatalog);
  CatalogContents catalog = CheckCatalog(catalogTree, keys, expect, sink);
  summary.files = catalog.files;
  summary.folders = catalog.folders;
  for (const ForkEntry& fork : catalog.forks)
    allocation.Claim(AssembleFork(fork, false, mdb.blockSize, overflow, sink), fork.owner, fork.fileId);
  overflow.ReportUnused(sink);

  if (!extentsTree.usable) {
    sink.Add(kCheckSkipped, "the extents overflow tree cannot be read, so the bitmap is not checked");
    return;
  }
  if (!bitmapPlaced) {
    sink.Add(kCheckSkipped, "the bitmap is misplaced, so it is not compared with the blocks in use");
    return;
  }
  if (haveBitmap) summary.freeBlocksInBitmap = allocation.Compare(bitmap, mdb.freeBlocks, sink);
}
