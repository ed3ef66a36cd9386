// The HFS+ (and HFSX) volume check: volume header, the special files, both B-trees and the
// attributes tree, the catalog's contents, the journal and the allocation file.
#include <algorithm>
#include <optional>

#include "allocation_check.h"
#include "attribute_forks.h"
#include "big_endian.h"
#include "btree_check.h"
#include "catalog_check.h"
#include "finding_codes.h"
#include "fork_extents.h"
#include "volume_checks.h"
#include "volume_header_format.h"

using namespace finding;

namespace {

constexpr uint16_t kSignatureHfsx = 0x4858;  // "HX"
constexpr uint32_t kExtentsFileId = 3;
constexpr uint32_t kCatalogFileId = 4;
constexpr uint32_t kBadBlocksFileId = 5;
constexpr uint32_t kAllocationFileId = 6;
constexpr uint32_t kStartupFileId = 7;
constexpr uint32_t kAttributesFileId = 8;
constexpr uint32_t kAttrJournaled = 1u << 13;
constexpr uint32_t kAttrIdsReused = 1u << 12;
constexpr uint8_t kKeyCompareBinary = 0xBC;
constexpr uint32_t kMaxCatalogKeyLength = 516;
constexpr uint32_t kMaxExtentsKeyLength = 10;

struct SpecialFile {
  uint32_t fileId;
  const char* name;
  uint32_t headerOffset;  // of its ForkData in the volume header
};

constexpr SpecialFile kAllocationFile{kAllocationFileId, "allocation", 112};
constexpr SpecialFile kExtentsFile{kExtentsFileId, "extents overflow", 192};
constexpr SpecialFile kCatalogFile{kCatalogFileId, "catalog", 272};
constexpr SpecialFile kAttributesFile{kAttributesFileId, "attributes", 352};
constexpr SpecialFile kStartupFile{kStartupFileId, "startup", 432};

ForkEntry SpecialFork(const SpecialFile& file, const uint8_t* header) {
  const uint8_t* forkData = header + file.headerOffset;
  ForkEntry fork;
  fork.fileId = file.fileId;
  fork.owner = std::string("the ") + file.name + " file";
  fork.logicalSize = Get64(forkData);
  fork.physicalBlocks = Get32(forkData + 12);
  fork.firstRecord = forkData + 16;
  fork.mayOverflow = file.fileId != kExtentsFileId;
  return fork;
}

// The catalog's name order: HFS+ folds case; HFSX says in its header record which it uses.
KeyKind CatalogKeyKind(bool hfsx, const ForkReader& catalog) {
  if (!hfsx) return KeyKind::HfsPlusCatalog;
  uint8_t compareType = 0;
  if (catalog.Read(NODE_DESCRIPTOR_SIZE + 37, &compareType, 1) && compareType == kKeyCompareBinary)
    return KeyKind::HfsxCatalogBinary;
  return KeyKind::HfsPlusCatalog;
}

// The first 1536 bytes (reserved area and the volume header) and the last 1024 (the alternate
// header and the reserved sector after it) are in use whether or not a file holds them.
void ClaimHeaderAreas(AllocationCheck& allocation, const VolumeReader& volume, uint32_t blockSize,
                      uint32_t totalBlocks) {
  allocation.ClaimRange(0, (1536 + blockSize - 1) / blockSize, "the volume header");
  if (volume.Size() < 1024) return;
  const uint64_t first = (volume.Size() - 1024) / blockSize;
  const uint64_t end = std::min<uint64_t>(totalBlocks, (volume.Size() + blockSize - 1) / blockSize);
  if (first < end)
    allocation.ClaimRange(static_cast<uint32_t>(first), static_cast<uint32_t>(end - first),
                          "the alternate volume header");
}

// Checks the attributes tree and claims the blocks of its attribute forks. Returns whether the
// tree could be read (a missing tree reads as empty).
bool CheckAttributesTree(const ForkReader& file, const ForkEntry& fork, uint32_t blockSize, const CheckOptions& options,
                         AllocationCheck& allocation, FindingSink& sink) {
  if (fork.logicalSize == 0 && fork.physicalBlocks == 0) return true;
  TreeTraits traits{"attributes", KeyKind::HfsPlusAttributes, true, 0, 0, options.freeNodesMustBeZero};
  TreeContents tree = CheckBTree(file, traits, sink);
  for (const auto& [attributeFork, extents] : AttributeForks(tree, blockSize, sink))
    allocation.Claim(extents, attributeFork.owner, attributeFork.fileId);
  return tree.usable;
}

// The allocation file's first totalBlocks bits, or nothing (reported) when they cannot be read.
std::optional<std::vector<uint8_t>> ReadBitmap(const ForkReader& allocationFile, uint32_t totalBlocks,
                                               FindingSink& sink) {
  const uint64_t bytes = (uint64_t{totalBlocks} + 7) / 8;
  if (allocationFile.Size() < bytes) {
    sink.Add(kVolumeLayout, "the allocation file's " + std::to_string(allocationFile.Size()) +
                                " readable bytes cannot hold a bit for each of " + std::to_string(totalBlocks) +
                                " blocks");
    return std::nullopt;
  }
  std::vector<uint8_t> bitmap(bytes);
  if (!allocationFile.Read(0, bitmap.data(), bitmap.size())) {
    sink.Add(kVolumeUnreadable, "the allocation file cannot be read");
    return std::nullopt;
  }
  return bitmap;
}

}  // namespace

void CheckHfsPlusVolume(const VolumeReader& volume, const CheckOptions& options, FindingSink& sink,
                        CheckSummary& summary) {
  uint8_t raw[VOLUME_HEADER_SIZE];
  if (!volume.Read(VOLUME_HEADER_OFFSET, raw, sizeof raw)) {
    sink.Add(kVolumeUnreadable, "the volume header cannot be read");
    return;
  }
  const VolumeHeader header = VolumeHeaderFromDisk(raw);
  CheckAlternateHeader(volume, raw, true, sink);
  const bool hfsx = header.signature == kSignatureHfsx;
  summary.format = hfsx ? "HFSX" : "HFS+";
  summary.blockSize = header.blockSize;
  summary.totalBlocks = header.totalBlocks;
  summary.freeBlocksInHeader = header.freeBlocks;
  const uint32_t bs = header.blockSize;
  if (bs < 512 || bs > (1u << 30) || (bs & (bs - 1)) != 0) {
    sink.Add(kVolumeBlockSize, "allocation block size " + std::to_string(bs) +
                                   " is not a power of two of at least 512; nothing further can be checked");
    return;
  }
  const BlockGeometry geometry{0, bs, header.totalBlocks};
  const uint64_t volumeBytes = uint64_t{header.totalBlocks} * bs;
  if (volumeBytes > volume.Size())
    sink.Add(kVolumeSize, std::to_string(header.totalBlocks) + " blocks of " + std::to_string(bs) +
                              " bytes exceed the volume's " + std::to_string(volume.Size()) + " bytes");

  OverflowIndex none;
  ForkEntry extentsFork = SpecialFork(kExtentsFile, raw);
  std::vector<Extent> extentsExtents = AssembleFork(extentsFork, true, bs, none, sink);
  TreeTraits extentsTraits{"extents", KeyKind::HfsPlusExtents, true,
                           0,         kMaxExtentsKeyLength,    options.freeNodesMustBeZero};
  TreeContents extentsTree =
      CheckBTree(ForkReader(volume, geometry, extentsExtents, extentsFork.logicalSize), extentsTraits, sink);
  summary.extentsLeafRecords = static_cast<uint32_t>(extentsTree.records.size());
  summary.extentsNodesInUse = extentsTree.nodesInUse;
  OverflowIndex overflow(extentsTree, KeyKind::HfsPlusExtents, sink);

  AllocationCheck allocation(header.totalBlocks);
  allocation.Claim(extentsExtents, extentsFork.owner, kExtentsFileId);
  ClaimHeaderAreas(allocation, volume, bs, header.totalBlocks);

  std::vector<Extent> fileExtents[4];
  const SpecialFile* others[] = {&kCatalogFile, &kAllocationFile, &kAttributesFile, &kStartupFile};
  ForkEntry forks[4];
  for (int i = 0; i < 4; ++i) {
    forks[i] = SpecialFork(*others[i], raw);
    fileExtents[i] = AssembleFork(forks[i], true, bs, overflow, sink);
    allocation.Claim(fileExtents[i], forks[i].owner, forks[i].fileId);
  }
  for (const OverflowRecord* r : overflow.TakeAll(kBadBlocksFileId, FORK_DATA))
    allocation.Claim(r->extents.extents, "the bad block file", kBadBlocksFileId, OwnerKind::BadBlocks);

  const ForkReader catalogFile(volume, geometry, fileExtents[0], forks[0].logicalSize);
  const KeyRules catalogKeys(CatalogKeyKind(hfsx, catalogFile));
  TreeTraits catalogTraits{"catalog", catalogKeys.kind(), true, 0, kMaxCatalogKeyLength, options.freeNodesMustBeZero};
  TreeContents catalogTree = CheckBTree(catalogFile, catalogTraits, sink);
  summary.catalogLeafRecords = static_cast<uint32_t>(catalogTree.records.size());
  summary.catalogNodesInUse = catalogTree.nodesInUse;

  const bool attributesKnown = CheckAttributesTree(ForkReader(volume, geometry, fileExtents[2], forks[2].logicalSize),
                                                   forks[2], bs, options, allocation, sink);

  if (header.attributes & kAttrJournaled) CheckJournal(volume, bs, header.journalInfoBlock, sink);

  if (!catalogTree.usable) {
    sink.Add(kCheckSkipped, "the catalog cannot be read, so neither its contents nor the bitmap are checked");
    return;
  }
  CatalogExpectations expect;
  expect.hfsPlus = true;
  expect.blockSize = bs;
  expect.fileCount = header.fileCount;
  expect.folderCount = header.folderCount;
  expect.nextCatalogId = header.nextCatalogId;
  expect.idsMayBeReused = header.attributes & kAttrIdsReused;
  CatalogContents catalog = CheckCatalog(catalogTree, catalogKeys, expect, sink);
  summary.files = catalog.files;
  summary.folders = catalog.folders;
  for (const ForkEntry& fork : catalog.forks)
    allocation.Claim(AssembleFork(fork, true, bs, overflow, sink), fork.owner, fork.fileId);
  overflow.ReportUnused(sink);

  if (!extentsTree.usable || !attributesKnown) {
    sink.Add(kCheckSkipped, std::string("the ") + (extentsTree.usable ? "attributes" : "extents overflow") +
                                " tree cannot be read, so the bitmap is not checked");
    return;
  }
  const ForkReader allocationFile(volume, geometry, fileExtents[1], forks[1].logicalSize);
  if (std::optional<std::vector<uint8_t>> bitmap = ReadBitmap(allocationFile, header.totalBlocks, sink))
    summary.freeBlocksInBitmap = allocation.Compare(*bitmap, header.freeBlocks, sink);
}
