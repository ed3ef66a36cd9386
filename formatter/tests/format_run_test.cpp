// Whole format runs on in-memory areas: the exact fields of the volumes they leave, the wrapper
// and its HFS+ volume, bad blocks, and what failed or stopped runs leave behind.
#include <gtest/gtest.h>

#include <cstring>

#include "big_endian.h"
#include "btree_node.h"
#include "engine_globals.h"
#include "format_messages.h"
#include "format_mount.h"
#include "format_error.h"
#include "format_test_support.h"
#include "hfs_layout.h"
#include "hfs_plus_layout.h"

namespace {

// MDB attribute bits that the expectations below combine.
constexpr uint16_t ATTR_UNMOUNTED = 0x0100;
constexpr uint16_t ATTR_SPARED = 0x0200;
constexpr uint16_t ATTR_LOCKED = 0x8000;

// Volume names are Pascal strings: a length byte, then that many bytes.
std::string NameOf(const MasterDirectoryBlock& mdb) {
  return std::string(reinterpret_cast<const char*>(mdb.volumeName + 1), mdb.volumeName[0]);
}

using Extent = std::pair<uint16_t, uint16_t>;
// Reads only the first big-endian descriptor of an extent record: start block, then block count.
Extent FirstExtent(const uint8_t* record) { return {Get16(record), Get16(record + 2)}; }
// Truncates both values to 16 bits, the width of an HFS extent descriptor.
Extent MakeExtent(uint32_t start, uint32_t count) { return {static_cast<uint16_t>(start), static_cast<uint16_t>(count)}; }

// Bits run from the most significant bit of each byte: bit 9 is byte 1, mask 0x40.
bool BitSet(const std::vector<uint8_t>& bytes, uint32_t bit) { return bytes[bit / 8] & (0x80 >> (bit % 8)); }

class FormatRunTest : public testing::Test {
 protected:
  // Tests set options_ fields such as floppy before calling, and read context_ afterwards for the
  // summary, the embed fields and the write flag.
  FormatResult Format(MemoryDevice& device, bool hfsPlus, const std::string& label, FormatProgress* progress = nullptr) {
    options_.label = Label(label);
    options_.hfsPlus = hfsPlus;
    return FormatVolume(device, options_, context_, progress);
  }
  // Runs the external pomeridge checker; its output is printed only when it reports a problem.
  void ExpectChecked(const MemoryDevice& device) {
    bool clean = false;
    std::string output = CheckWithPomeridge(device, &clean);
    EXPECT_TRUE(clean) << output;
  }
  // The primary MDB sector and its copy at S - 2 are the same bytes.
  void ExpectAlternateMdb(const MemoryDevice& device, uint32_t sectors) {
    // For 2880 sectors the copy sits at sector 2878, byte 1473536.
    EXPECT_EQ(device.Read(1024, 512), device.Read(uint64_t{sectors - 2} * 512, 512)) << "alternate MDB";
  }

  // Held by pointer so that a test can destroy it and start an engine with other settings. The old
  // engine is reset before the new one is built.
  std::unique_ptr<TestEngine> engine_ = std::make_unique<TestEngine>();
  FormatOptions options_;
  FormatContext context_;
};

// On 2880 sectors, the boot blocks, MDB and one bitmap sector put the first block at sector 4.
// 2874 blocks end at sector 2877, and two sectors remain for the alternate and the last. Trees of
// 22 blocks each use 44, so 2830 are free. The system area is (4 + 44 + 2) * 512 bytes, out of a
// total of 2880 * 512.
TEST_F(FormatRunTest, FloppyGetsTheClassicLayout) {
  MemoryDevice device(2880);
  options_.floppy = true;
  RecordingProgress progress;
  FormatResult result = Format(device, false, "Floppy", &progress);
  ASSERT_TRUE(result.success) << result.messageId;
  EXPECT_EQ(device.Read(0, 1024), std::vector<uint8_t>(1024, 0xF6)) << "boot blocks of a floppy";
  MasterDirectoryBlock m = ReadMdb(device);
  EXPECT_EQ(m.signature, 0x4244);
  EXPECT_EQ(m.attributes, ATTR_UNMOUNTED);
  EXPECT_EQ(m.rootFileCount, 0);
  EXPECT_EQ(m.bitmapStartSector, 3);
  EXPECT_EQ(m.nextAllocation, 0);
  EXPECT_EQ(m.totalBlocks, 2874);
  EXPECT_EQ(m.blockSize, 512u);
  EXPECT_EQ(m.defaultClumpSize, 2048u);
  EXPECT_EQ(m.firstBlockSector, 4);
  EXPECT_EQ(m.nextCatalogId, 17u);
  EXPECT_EQ(m.freeBlocks, 2830);
  EXPECT_EQ(NameOf(m), "Floppy");
  EXPECT_EQ(m.backupDate, 0u);
  EXPECT_EQ(m.sequenceNumber, 0);
  EXPECT_EQ(m.extentsClumpSize, 22u * 512);
  EXPECT_EQ(m.catalogClumpSize, 22u * 512);
  EXPECT_EQ(m.extentsFileSize, 22u * 512);
  EXPECT_EQ(m.catalogFileSize, 22u * 512);
  EXPECT_EQ(m.rootFolderCount, 0);
  EXPECT_EQ(m.fileCount, 0u);
  EXPECT_EQ(m.folderCount, 0u);
  EXPECT_EQ(m.embedSignature, 0);
  EXPECT_EQ(FirstExtent(m.extentsFileExtents), MakeExtent(0, 22));
  EXPECT_EQ(FirstExtent(m.catalogFileExtents), MakeExtent(22, 22));
  EXPECT_NE(m.createDate, 0u);
  ExpectAlternateMdb(device, 2880);
  EXPECT_EQ(ReadMdb(device, 2878).totalBlocks, 2874) << "the alternate at sector 2878";
  std::vector<uint8_t> bitmap = device.Read(3 * 512, 512);
  // Checks all 4096 bits of the bitmap sector: only the 44 tree blocks are marked.
  for (uint32_t b = 0; b < 512 * 8; ++b) ASSERT_EQ(BitSet(bitmap, b), b < 44) << "bitmap bit " << b;
  EXPECT_EQ(context_.summary.total, 1474560u);
  EXPECT_EQ(context_.summary.system, (4u + 44 + 2) * 512);
  EXPECT_EQ(context_.summary.bad, 0u);
  EXPECT_EQ(context_.summary.available, 2830u * 512);
  std::vector<uint32_t> steps;
  // Collapses consecutive reports of the same step, so that only the order of the steps is
  // compared.
  for (auto [step, value] : progress.reports)
    if (steps.empty() || steps.back() != step) steps.push_back(step);
  EXPECT_EQ(steps, (std::vector<uint32_t>{STEP_SECTOR_ACCESS, STEP_SYSTEM_AREA, STEP_ROOT_FOLDER, STEP_FINISHED}));
  EXPECT_EQ(progress.reports[1], std::make_pair(uint32_t{STEP_SYSTEM_AREA}, int64_t{-(4 + 44)}))
      << "the clearing's range: boot blocks, MDB, bitmap and both trees";
  ExpectChecked(device);
}

// a is sectors per allocation block, n the block count, and e the size of each tree in sectors.
struct PlainCase {
  uint32_t sectors;
  uint32_t a, n, e;
};

class PlainSizesTest : public FormatRunTest, public testing::WithParamInterface<PlainCase> {};

TEST_P(PlainSizesTest, FieldsFollowTheLayout) {
  const PlainCase& c = GetParam();
  MemoryDevice device(c.sectors);
  ASSERT_TRUE(Format(device, false, "Plain").success);
  MasterDirectoryBlock m = ReadMdb(device);
  // For 196096 sectors, a = 3 and e = 1530, so each tree has 510 blocks.
  const uint32_t treeBlocks = c.e / c.a;
  EXPECT_EQ(m.blockSize, c.a * 512);
  EXPECT_EQ(m.defaultClumpSize, DefaultClumpBytes(c.a * 512));
  EXPECT_EQ(m.totalBlocks, c.n);
  EXPECT_EQ(m.extentsFileSize, c.e * 512);
  EXPECT_EQ(m.catalogFileSize, c.e * 512);
  EXPECT_EQ(FirstExtent(m.extentsFileExtents), MakeExtent(0, treeBlocks));
  EXPECT_EQ(FirstExtent(m.catalogFileExtents), MakeExtent(treeBlocks, treeBlocks));
  EXPECT_EQ(m.freeBlocks, c.n - 2 * treeBlocks);
  // Below 65530 sectors, the formula allows one bitmap sector per 4096 sectors, rounded up: 1600
  // gives 5690 / 4096 + 3 = 4, and 65529 gives 19. Larger volumes stay at 19.
  EXPECT_EQ(m.firstBlockSector, c.sectors < 65530 ? (c.sectors + 4090) / 4096 + 3 : 19);
  EXPECT_EQ(NameOf(m), "Plain");
  ExpectAlternateMdb(device, c.sectors);
  EXPECT_EQ(context_.summary.available, uint64_t{c.n - 2 * treeBlocks} * c.a * 512);
  ExpectChecked(device);
}

// 65529 is the last size with one-sector blocks and 65530 the first with two. Each n stays below
// 65536.
INSTANTIATE_TEST_SUITE_P(Sizes, PlainSizesTest,
                         testing::Values(PlainCase{1600, 1, 1594, 12}, PlainCase{65529, 1, 65508, 511},
                                         PlainCase{65530, 2, 32754, 510}, PlainCase{196096, 3, 65358, 1530},
                                         PlainCase{8388096, 129, 65023, 1935},
                                         PlainCase{83886080, 1281, 65484, 2562}),  // map nodes in both trees
                         [](const auto& info) { return "sectors_" + std::to_string(info.param.sectors); });

// 83886080 sectors give trees of 2562 nodes. The header node's forward link (its first 4 bytes) is
// 1, and node 1's kind byte at offset 8 marks a map node. Of the nodes, 2560 are free: the header
// and that map node are in use.
TEST_F(FormatRunTest, LargeTreesGetMapNodesTheEngineFollows) {
  MemoryDevice device(83886080);
  ASSERT_TRUE(Format(device, false, "Huge").success);
  const MasterDirectoryBlock m = ReadMdb(device);
  std::vector<uint8_t> header = device.Read(uint64_t{m.firstBlockSector} * 512, 512);
  EXPECT_EQ(Get32(header.data()), 1u) << "the extents tree's first map node";
  HeaderRecord h = HeaderRecordFromDisk(header.data() + 14);
  EXPECT_EQ(h.totalNodes, 2562u);
  EXPECT_EQ(h.freeNodes, 2560u);
  std::vector<uint8_t> map = device.Read(uint64_t{m.firstBlockSector} * 512 + 512, 512);
  EXPECT_EQ(static_cast<int8_t>(map[8]), NODE_KIND_MAP);
}

// The wrapper has 4096-byte blocks from sector 24. 24508 blocks end at sector 196088 (24 + 24508 *
// 8), leaving the last 8 sectors. The embedded volume starts at byte 24*512 + 5*4096 = 32768.
TEST_F(FormatRunTest, WrappedVolumeCarriesItsHfsPlusVolume) {
  const uint32_t sectors = 196096;
  MemoryDevice device(sectors);
  RecordingProgress progress;
  ASSERT_TRUE(Format(device, true, "Wrapped", &progress).success);
  MasterDirectoryBlock m = ReadMdb(device);
  EXPECT_EQ(m.blockSize, 4096u) << "4 KB blocks";
  EXPECT_EQ(m.firstBlockSector, 24);
  EXPECT_EQ(m.extentsFileSize, 8192u) << "8 KB trees";
  EXPECT_EQ(m.catalogFileSize, 8192u);
  EXPECT_EQ(m.totalBlocks, 24508);
  EXPECT_EQ(m.attributes, ATTR_UNMOUNTED | ATTR_SPARED | ATTR_LOCKED);
  EXPECT_EQ(m.embedSignature, 0x482B);
  EXPECT_EQ(m.embedStartBlock, 5) << "after both trees (2 blocks each) and the note (1 block)";
  EXPECT_EQ(m.embedBlockCount, 24508 - 5);
  EXPECT_EQ(m.freeBlocks, 0);
  EXPECT_EQ(m.fileCount, 1u);
  EXPECT_EQ(m.rootFileCount, 1);
  EXPECT_EQ(NameOf(m), "Wrapped");
  ExpectAlternateMdb(device, sectors);
  EXPECT_EQ(ReadMdb(device, sectors - 2).embedSignature, 0x482B) << "the alternate carries the embed fields";

  const uint64_t start = 24 * 512 + 5 * 4096;
  const uint64_t length = uint64_t{24503} * 4096;
  EXPECT_EQ(context_.embedOffset, start);
  EXPECT_EQ(context_.embedLength, length);
  const HfsPlusLayout layout = ComputeHfsPlusLayout(length);
  // An HFS+ volume header sits 1024 bytes into the embedded volume.
  VolumeHeader h = ReadVolumeHeader(device, start + 1024);
  EXPECT_EQ(h.signature, 0x482B);
  EXPECT_EQ(h.version, 4);
  EXPECT_EQ(h.attributes, 0x100u);
  EXPECT_EQ(std::memcmp(h.lastMountVersion, "8.10", 4), 0);
  EXPECT_EQ(h.journalInfoBlock, 0u);
  EXPECT_EQ(h.backupDate, 0u);
  EXPECT_EQ(h.fileCount, 0u);
  EXPECT_EQ(h.folderCount, 0u);
  EXPECT_EQ(h.blockSize, layout.f * 512);
  EXPECT_EQ(h.totalBlocks, layout.N);
  EXPECT_EQ(h.freeBlocks, layout.FreeBlocks());
  EXPECT_EQ(h.nextAllocation, 0u);
  EXPECT_EQ(h.rsrcClumpSize, 4 * layout.f * 512);
  EXPECT_EQ(h.dataClumpSize, 4 * layout.f * 512);
  EXPECT_EQ(h.nextCatalogId, 17u);
  EXPECT_EQ(h.writeCount, 1u);
  EXPECT_EQ(h.encodingsBitmap, 1u);
  // The HFS+ creation date is the wrapper's date passed through the platform's conversion both
  // ways, with opposite flags.
  EXPECT_EQ(h.createDate, Platform().HostTimeToMacTime(Platform().MacTimeToHostTime(m.createDate, true), false))
      << "the wrapper's creation date";
  // Expected position of each special file, in sectors relative to the embedded volume. Each must
  // start at sector / f, span sectors / f blocks, and leave its second extent empty.
  struct Fork {
    const ForkData& fork;
    uint32_t sector, sectors;
  };
  for (const Fork& f : {Fork{h.allocationFile, layout.R, layout.P}, Fork{h.extentsFile, layout.R + layout.P, layout.T},
                        Fork{h.catalogFile, layout.R + layout.P + layout.T, layout.T}}) {
    EXPECT_EQ(f.fork.logicalSize, uint64_t{f.sectors} * 512);
    EXPECT_EQ(f.fork.clumpSize, f.sectors * 512);
    EXPECT_EQ(f.fork.totalBlocks, f.sectors / layout.f);
    EXPECT_EQ(Get32(f.fork.extents), f.sector / layout.f);
    EXPECT_EQ(Get32(f.fork.extents + 4), f.sectors / layout.f);
    EXPECT_EQ(Get32(f.fork.extents + 8), 0u);
  }
  // Bytes 352 to 511 of the header hold the attributes and startup forks, which must stay all
  // zero.
  for (uint8_t byte : device.Read(start + 1024 + 352, 160)) ASSERT_EQ(byte, 0) << "attributes and startup files";
  // The alternate header sits 1024 bytes before the end of the embedded volume.
  EXPECT_EQ(device.Read(start + 1024, 512), device.Read(start + length - 1024, 512)) << "alternate volume header";
  EXPECT_EQ(device.Read(start, 1024), std::vector<uint8_t>(1024, 0));
  // The extents tree of the HFS+ volume: 1024-byte nodes, big keys; the catalog: 4096, 516, 6.
  HeaderRecord extents = HeaderRecordFromDisk(device.Read(start + uint64_t{layout.R + layout.P} * 512 + 14, 106).data());
  EXPECT_EQ(extents.nodeSize, 1024);
  EXPECT_EQ(extents.maxKeyLength, 10);
  EXPECT_EQ(extents.attributes, 2u);
  EXPECT_EQ(extents.totalNodes, layout.T * 512 / 1024);
  HeaderRecord catalog =
      HeaderRecordFromDisk(device.Read(start + uint64_t{layout.R + layout.P + layout.T} * 512 + 14, 106).data());
  EXPECT_EQ(catalog.nodeSize, 4096);
  EXPECT_EQ(catalog.maxKeyLength, 516);
  EXPECT_EQ(catalog.attributes, 6u);
  EXPECT_GT(catalog.leafRecords, 0u) << "the root folder and its thread";

  EXPECT_EQ(context_.summary.total, uint64_t{sectors} * 512);
  EXPECT_EQ(context_.summary.available, uint64_t{layout.FreeBlocks()} * layout.f * 512);
  // Everything not available counts as system space here, because no blocks are bad.
  EXPECT_EQ(context_.summary.system, context_.summary.total - context_.summary.available);
  EXPECT_EQ(context_.summary.bad, 0u);
  std::vector<uint32_t> steps;
  for (auto [step, value] : progress.reports)
    if (steps.empty() || steps.back() != step) steps.push_back(step);
  EXPECT_EQ(steps, (std::vector<uint32_t>{STEP_SECTOR_ACCESS, STEP_SYSTEM_AREA, STEP_ROOT_FOLDER, STEP_FRAME_VOLUME,
                                          STEP_SYSTEM_AREA, STEP_HFS_PLUS_ROOT, STEP_FINISHED}));
  ExpectChecked(device);
}

// With HFS+ turned off, the mount sees the locked wrapper itself. The wrapper's root folder (ID 2)
// holds the note file, whose finder info and data size are checked.
TEST_F(FormatRunTest, WrapperShowsItsNoteWhenHfsPlusIsOff) {
  MemoryDevice device(204800);
  ASSERT_TRUE(Format(device, true, "Noted").success);
  engine_.reset();
  engine_ = std::make_unique<TestEngine>(std::map<std::string, uint32_t>{{"EnableSequoiaSupport", 0}});
  FormatMount mount(device, 204800, MSG_UNEXPECTED);
  VolumeInfoRequest info = mount.GetInformation(MSG_UNEXPECTED);
  EXPECT_FALSE(info.volumeFlags & VOLUME_FLAG_HFS_PLUS) << "the wrapper itself";
  EXPECT_TRUE(info.volumeFlags & VOLUME_FLAG_LOCKED);
  std::u16string name = u"Where_have_all_my_files_gone?";
  CatalogInfo file;
  CatalogInfoRequest lookup;
  lookup.operation = EngineCatalogInfo;
  lookup.target = mount.volume();
  lookup.parentId = 2;
  lookup.name = {name.data(), static_cast<uint16_t>(name.size() * 2), static_cast<uint16_t>(name.size() * 2), 0};
  lookup.info = &file;
  HfsEngineRequest(&lookup);
  ASSERT_EQ(lookup.status, STATUS_SUCCESS);
  EXPECT_TRUE(file.isFile);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(file.finderInfo), 8), "ttxtttro");
  EXPECT_EQ(file.valenceOrDataLogical, 1940u);
  EXPECT_EQ(file.rsrcLogical, 0u);
}

// On 8 GB, the wrapper's blocks are 264 sectors, while the HFS+ volume inside uses f = 8 sectors,
// so 4096-byte blocks.
TEST_F(FormatRunTest, LargeWrappedVolumeUsesFourKilobyteBlocks) {
  const uint32_t sectors = 16777216;  // 8 GB
  MemoryDevice device(sectors);
  ASSERT_TRUE(Format(device, true, "Eight").success);
  MasterDirectoryBlock m = ReadMdb(device);
  EXPECT_EQ(m.blockSize, 264u * 512);
  const HfsPlusLayout layout = ComputeHfsPlusLayout(context_.embedLength);
  EXPECT_EQ(layout.f, 8u);
  EXPECT_EQ(layout.T, 8192u);
  VolumeHeader h = ReadVolumeHeader(device, context_.embedOffset + 1024);
  EXPECT_EQ(h.blockSize, 4096u);
  EXPECT_EQ(h.totalBlocks, layout.N);
  EXPECT_EQ(h.freeBlocks, layout.FreeBlocks());
  ExpectAlternateMdb(device, sectors);
  ExpectChecked(device);
}

// A setting of 2 does not allow HFS+ (see the query test), so an HFS+ run fails with
// MSG_UNEXPECTED.
TEST_F(FormatRunTest, HfsPlusIsRefusedWhereMountWouldNotFindIt) {
  engine_.reset();
  engine_ = std::make_unique<TestEngine>(std::map<std::string, uint32_t>{{"EnableSequoiaSupport", 2}});
  MemoryDevice device(204800);
  FormatResult result = Format(device, true, "Nope");
  EXPECT_FALSE(result.success);
  EXPECT_EQ(result.messageId, MSG_UNEXPECTED);
}

// HFS+ is asked for, but bad blocks on a floppy give a plain HFS volume. The five bad blocks are
// marked allocated and kept out of the free count. One bad-block record, for file 5 from block 0,
// holds the extents (100, 4) and (200, 1), then an empty third extent.
TEST_F(FormatRunTest, BadBlocksAreRecordedAndNotAvailable) {
  MemoryDevice device(2880);
  options_.floppy = true;
  context_.badSectorFlag = true;
  context_.scanLayout = ComputeHfsLayout(2880, false);
  for (uint32_t b : {100u, 101u, 102u, 103u, 200u}) context_.badBlocks.Set(b);
  FormatResult result = Format(device, true, "Spared");  // Mac OS Extended is dropped
  ASSERT_TRUE(result.success);
  MasterDirectoryBlock m = ReadMdb(device);
  EXPECT_EQ(m.attributes, ATTR_UNMOUNTED | ATTR_SPARED);
  EXPECT_EQ(m.freeBlocks, 2830 - 5);
  EXPECT_EQ(m.embedSignature, 0) << "no wrapper on a disk with bad blocks";
  // The extents tree starts at sector 4; 1024 bytes cover its header node and its leaf.
  std::vector<uint8_t> extents = device.Read(4 * 512, 1024);
  HeaderRecord h = HeaderRecordFromDisk(extents.data() + 14);
  EXPECT_EQ(h.treeDepth, 1);
  EXPECT_EQ(h.leafRecords, 1u);
  const uint8_t* record = extents.data() + 512 + 14;
  const uint8_t expected[20] = {7, 0, 0, 0, 0, 5, 0, 0, 0, 100, 0, 4, 0, 200, 0, 1, 0, 0, 0, 0};
  EXPECT_EQ(std::memcmp(record, expected, 20), 0) << "one record: (100, 4) and (200, 1) from block 0";
  std::vector<uint8_t> bitmap = device.Read(3 * 512, 512);
  for (uint32_t b : {100u, 101u, 102u, 103u, 200u}) EXPECT_TRUE(BitSet(bitmap, b)) << b;
  EXPECT_FALSE(BitSet(bitmap, 104));
  EXPECT_EQ(context_.summary.bad, 5u * 512);
  EXPECT_EQ(context_.summary.available, (2830u - 5) * 512);
  ExpectChecked(device);
}

// Blocks 0 and 43 lie in the trees, and 2874 and 65535 are at or past totalBlocks, so all four are
// ignored. Only block 300 becomes a one-block extent in a single record.
TEST_F(FormatRunTest, TreeBlocksAndBlocksPastTheEndAreNeverBad) {
  MemoryDevice device(2880);
  options_.floppy = true;
  context_.badSectorFlag = true;
  context_.scanLayout = ComputeHfsLayout(2880, false);
  for (uint32_t b : {0u, 43u, 300u, 2874u, 65535u}) context_.badBlocks.Set(b);
  ASSERT_TRUE(Format(device, false, "Edges").success);
  EXPECT_EQ(ReadMdb(device).freeBlocks, 2830 - 1) << "only block 300 counts";
  std::vector<uint8_t> leaf = device.Read(4 * 512 + 512, 512);
  EXPECT_EQ(Get16(leaf.data() + 10), 1);
  EXPECT_EQ(Get16(leaf.data() + 14 + 8), 300);
  EXPECT_EQ(Get16(leaf.data() + 14 + 10), 1);
  EXPECT_EQ(Get16(leaf.data() + 14 + 12), 0) << "no second extent";
  ExpectChecked(device);
}

// On SuperDisk media the boot blocks are all zero except a 14-byte mark at offset 39.
TEST_F(FormatRunTest, SuperDiskMediaKeepTheirSignature) {
  MemoryDevice device(246528);
  options_.superDisk = true;
  ASSERT_TRUE(Format(device, false, "Super").success);
  std::vector<uint8_t> boot = device.Read(0, 1024);
  const uint8_t mark[] = {0x11, 0x09, 0x25, 0x2E, 'S', 'u', 'p', 'e', 'r', 'D', 'i', 's', 'k', 0};
  EXPECT_EQ(std::memcmp(boot.data() + 39, mark, sizeof mark), 0);
  for (size_t i = 0; i < boot.size(); ++i) {
    if (i < 39 || i >= 39 + sizeof mark) {
      ASSERT_EQ(boot[i], 0) << i;
    }
  }
}

// wrote tells whether the run had written to the area before it refused.
struct RefusedCase {
  uint64_t sectors;
  uint32_t message;
  bool wrote;
};

class RefusedSizeTest : public FormatRunTest, public testing::WithParamInterface<RefusedCase> {};

TEST_P(RefusedSizeTest, GivesItsMessage) {
  MemoryDevice device(GetParam().sectors);
  FormatResult result = Format(device, false, "Size");
  EXPECT_FALSE(result.success);
  EXPECT_EQ(result.messageId, GetParam().message);
  EXPECT_EQ(context_.wroteToArea, GetParam().wrote);
  // Clearing must succeed whether or not anything was written, and must leave no signature at byte
  // 1024.
  EXPECT_EQ(ClearVolumeSignatures(device, context_), STATUS_SUCCESS);
  EXPECT_EQ(Get16(device.Read(1024, 2).data()), 0) << "no signature left";
}

// 99 sectors and the too-large size are refused before any write. 200 sectors gets as far as
// writing and is then refused.
INSTANTIATE_TEST_SUITE_P(Sizes, RefusedSizeTest,
                         testing::Values(RefusedCase{99, MSG_UNEXPECTED, false},
                                         RefusedCase{0x7D000001ull, MSG_VOLUME_TOO_LARGE, false},
                                         RefusedCase{200, MSG_UNEXPECTED, true}),  // trees of 1 sector
                         [](const auto& info) { return "sectors_" + std::to_string(info.param.sectors); });

struct FailureCase {
  const char* name;
  bool hfsPlus;
  // Writes that succeed before the device fails: counted from the start, or back from the
  // number of writes a whole run makes.
  uint64_t writes;
  bool fromEnd;
  NTSTATUS failure;
  uint32_t stopAtStep;
  uint32_t message;
};

class FailedRunTest : public FormatRunTest, public testing::WithParamInterface<FailureCase> {};

TEST_P(FailedRunTest, LeavesNoVolumeSignature) {
  const FailureCase& c = GetParam();
  const uint32_t sectors = 204800;
  uint64_t allowed = c.writes;
  // A dry run on a separate device counts a whole run's writes. Failing after total minus writes
  // lets only the last few fail: 1000 total with 3 gives failure after 997. The runs must write
  // the same sequence for this to work.
  if (c.fromEnd) {
    MemoryDevice whole(sectors);
    FormatContext context;
    FormatOptions options;
    options.label = Label("Whole");
    options.hfsPlus = c.hfsPlus;
    ASSERT_TRUE(FormatVolume(whole, options, context, nullptr).success);
    ASSERT_GT(whole.writes(), c.writes);
    allowed = whole.writes() - c.writes;
  }
  MemoryDevice device(sectors);
  // Cases without a failure status never fail writes and rely on the progress stop instead.
  if (c.failure) device.FailWritesAfter(allowed, c.failure);
  RecordingProgress progress(c.stopAtStep);
  FormatResult result = Format(device, c.hfsPlus, "Broken", &progress);
  ASSERT_FALSE(result.success);
  EXPECT_EQ(result.messageId, c.message);
  // Lifts the failure so that ClearVolumeSignatures can write.
  device.FailWritesAfter(UINT64_MAX);
  ASSERT_EQ(ClearVolumeSignatures(device, context_), STATUS_SUCCESS);
  // Both the primary MDB and its alternate at S - 2 must have lost their signature.
  for (uint64_t offset : {uint64_t{1024}, uint64_t{sectors - 2} * 512})
    EXPECT_EQ(Get16(device.Read(offset, 2).data()), 0) << offset;
  // A failure among an HFS+ run's last writes happens after the embed, so context_ must record it.
  if (c.hfsPlus && c.fromEnd) {
    EXPECT_TRUE(context_.embedded);
  }
  // An embedded volume loses the signatures of both its headers as well.
  if (context_.embedded) {
    EXPECT_EQ(Get16(device.Read(context_.embedOffset + 1024, 2).data()), 0);
    EXPECT_EQ(Get16(device.Read(context_.embedOffset + context_.embedLength - 1024, 2).data()), 0);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Failures, FailedRunTest,
    testing::Values(
        FailureCase{"first_write_protected", false, 0, false, STATUS_MEDIA_WRITE_PROTECTED, UINT32_MAX, MSG_WRITE_PROTECTED},
        FailureCase{"fails_while_clearing", false, 5, false, STATUS_IO_DEVICE_ERROR, UINT32_MAX, MSG_DEVICE_ACCESS},
        // The last writes: the sector cache written back after the unmount, then the alternate.
        FailureCase{"fails_writing_back_the_cache", false, 3, true, STATUS_IO_DEVICE_ERROR, UINT32_MAX, MSG_DEVICE_ACCESS},
        FailureCase{"fails_rewriting_the_alternate", false, 1, true, STATUS_IO_DEVICE_ERROR, UINT32_MAX, MSG_DEVICE_ACCESS},
        FailureCase{"fails_in_the_hfs_plus_volume", true, 3, true, STATUS_IO_DEVICE_ERROR, UINT32_MAX, MSG_DEVICE_ACCESS},
        FailureCase{"stopped_before_the_root_folder", false, 0, false, 0, STEP_ROOT_FOLDER, MSG_ABORTED},
        FailureCase{"stopped_after_the_embed", true, 0, false, 0, STEP_HFS_PLUS_ROOT, MSG_ABORTED},
        FailureCase{"stopped_at_the_very_end", true, 0, false, 0, STEP_FINISHED, MSG_ABORTED}),
    [](const auto& info) { return std::string(info.param.name); });

// 8388096 sectors, yet fewer bytes are written than twice the system area plus 64 sectors.
TEST_F(FormatRunTest, OnlyTheSystemAreaIsWritten) {
  MemoryDevice device(8388096);
  ASSERT_TRUE(Format(device, false, "Sparse").success);
  const HfsLayout layout = ComputeHfsLayout(8388096, false);
  // Every write lies in the system area, in the root folder's nodes or at the alternate MDB.
  EXPECT_LT(device.bytesWritten(), uint64_t{SystemAreaSectors(layout, false) + 64} * 512 * 2);
}

// The file's sectors are still in the sector cache when writes start to fail. Finish must then
// throw with MSG_DEVICE_ACCESS instead of reporting success, and no write reaches the device.
TEST_F(FormatRunTest, FailedWriteBackOfTheSectorCacheFailsTheUnmount) {
  MemoryDevice device(2880);
  options_.floppy = true;
  ASSERT_TRUE(Format(device, false, "Cache").success);
  FormatMount mount(device, 2880, MSG_UNEXPECTED);
  mount.CreateFile(u"Note", reinterpret_cast<const uint8_t*>("TEXTttxt"), std::vector<uint8_t>(100, 'x'), {},
                   Platform().CurrentTime(), MSG_UNEXPECTED);
  const uint64_t writes = device.writes();
  device.FailWritesAfter(0, STATUS_IO_DEVICE_ERROR);
  try {
    mount.Finish(MSG_UNEXPECTED);
    ADD_FAILURE() << "the unmount reported success";
  } catch (const FormatError& e) {
    EXPECT_EQ(e.messageId, MSG_DEVICE_ACCESS);
  }
  EXPECT_EQ(device.writes(), writes) << "nothing reached the device";
}

}  // namespace
