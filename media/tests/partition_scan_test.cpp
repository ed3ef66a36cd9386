// The partition scan: bare volumes, the choice of the map's block size, the walks over the
// map, and damaged maps, each against a small in-memory device.
#include <gtest/gtest.h>

#include <cctype>
#include <string>

#include <algorithm>
#include <optional>
#include <vector>

#include "media_test_images.h"
#include "partition_map_format.h"
#include "partition_map_write.h"
#include "partition_scan.h"
#include "settings.h"

namespace {

constexpr uint64_t kMiB = 1 << 20;
// 262144 bytes, where the written map places its HFS partition (512 blocks of 512).
constexpr uint64_t kHfsAt = 262144;

// Turns a brace list into a vector that can be compared with scan.extents.
std::vector<PartitionExtent> Extents(std::initializer_list<PartitionExtent> list) { return list; }

// Uses EXPECT rather than ASSERT, so a wrong status still returns whatever the scan filled in, and
// the caller's checks run.
PartitionScan ScanOk(MediaReader& device, const Settings& settings = {}, ScanOptions options = {}) {
  PartitionScan scan;
  EXPECT_EQ(ScanPartitions(device, settings, options, &scan), STATUS_SUCCESS);
  return scan;
}

// The scan signature is expected to be the header checksum of the 512 bytes at entry 1, which lies
// one map block past the base.
uint32_t EntryOneChecksum(const MemoryMedia& device, uint64_t entryOne) {
  const std::vector<uint8_t> block = device.Get(entryOne, 512);
  return HeaderChecksum(block.data());
}

// The map the program writes, with the placeholder, is found again for every sector size.
TEST(PartitionScan, FindsTheHfsPartitionOfTheWrittenMap) {
  const std::pair<uint32_t, uint64_t> cases[] = {{512, 204800}, {1024, 4096}, {2048, 2048}, {4096, 1024}};
  for (auto [sectorSize, blocks] : cases) {
    // The 2048-byte case is a CD-ROM kind; every case keeps the default geometry, which matches
    // the declared length exactly.
    MemoryMedia device(blocks * sectorSize, sectorSize, sectorSize == 2048 ? MediaDeviceKind::CdRom : MediaDeviceKind::Disk);
    ASSERT_EQ(WriteNewMap(device, blocks, sectorSize), STATUS_SUCCESS);
    uint8_t placeholder[HFS_PLACEHOLDER_SIZE];
    BuildHfsPlaceholderBlock(placeholder);
    // The placeholder puts "BD" 1024 bytes into the HFS partition, which makes the partition count
    // as holding a volume.
    device.Put(NEW_MAP_HFS_PARTITION_OFFSET, placeholder, sizeof placeholder);

    const PartitionScan scan = ScanOk(device);
    // One extent from 262144 to the device end; for B = 512 that is 204800 × 512 − 262144 bytes.
    EXPECT_EQ(scan.extents, Extents({{kHfsAt, kHfsAt, blocks * sectorSize - kHfsAt}})) << "B = " << sectorSize;
    EXPECT_EQ(scan.scanSignature, EntryOneChecksum(device, sectorSize)) << "B = " << sectorSize;
  }
}

// descriptorBlockSize is written into an "ER" block 0, and requireEr and substitute go into the
// Settings fields set below.
struct BlockSizeCase {
  const char* what;
  int descriptorBlockSize;  // -1: block 0 has no "ER"
  uint32_t spacing;         // where the entries really lie
  uint32_t requireEr;
  uint32_t substitute;
  uint32_t deviceSectorSize;
  bool found;
};

// The case names tell which walk finds entry 1: one at the block size taken from "ER" or the
// settings, one at 512, and a third at the device's sector size. The descriptor's size is rounded
// down (100 to 0, 2100 to 2048), and a size of 0 leaves only the 512 walk.
const BlockSizeCase kBlockSizeCases[] = {
    {"ER 512", 512, 512, 0, 0, 512, true},
    {"ER 2048 with entries at 512-byte spacing", 2048, 512, 0, 0, 2048, true},
    {"ER 2048 with entries at 2048-byte spacing", 2048, 2048, 0, 0, 2048, true},
    {"no ER, Block0RequireERSignature 1", -1, 512, 1, 0, 512, false},
    {"no ER, Block0RequireERSignature 2 (only 1 counts)", -1, 512, 2, 0, 512, true},
    {"no ER, substitute 1024", -1, 1024, 0, 1024, 512, true},
    {"no ER, substitute below 512: the device's sector size", -1, 2048, 0, 511, 2048, true},
    {"no ER, substitute 2048 on a 1024-byte device: third walk", -1, 1024, 0, 2048, 1024, true},
    {"ER 4096 on a 2048-byte device: third walk", 4096, 2048, 0, 0, 2048, true},
    {"ER block size 0: 512 walk", 0, 512, 0, 0, 512, true},
    {"ER block size 100 rounds down to 0: 512 walk", 100, 512, 0, 0, 512, true},
    {"ER block size 2100 rounds down to 2048", 2100, 2048, 0, 0, 512, true},
    {"substitute 0xFFFFFFFF: first walk beyond the device, then 512", -1, 512, 0, 0xFFFFFFFF, 512, true},
    {"ER 1024 with entries at 2048 on a 512-byte device", 1024, 2048, 0, 0, 512, false},
};

class ScanBlockSize : public ::testing::TestWithParam<BlockSizeCase> {};

TEST_P(ScanBlockSize, ChoosesTheBlockSizeAndFallsBack) {
  const BlockSizeCase& c = GetParam();
  MemoryMedia device(4 * kMiB, c.deviceSectorSize);
  // A value of -1 leaves block 0 without "ER".
  if (c.descriptorBlockSize >= 0) PutDriverDescriptor(device, static_cast<uint16_t>(c.descriptorBlockSize));
  // Entry 1 starts at byte 262144 whatever the spacing (block 128 at 2048-byte spacing) and spans
  // 1000 blocks.
  PutEntries(device, c.spacing, {{static_cast<uint32_t>(kHfsAt / c.spacing), 1000}});
  PutVolumeSignature(device, kHfsAt);
  Settings settings;
  settings.Block0RequireERSignature = c.requireEr;
  settings.Block0SubstituteBlockSize = c.substitute;

  const PartitionScan scan = ScanOk(device, settings);
  if (c.found) {
    EXPECT_EQ(scan.extents, Extents({{kHfsAt, kHfsAt, 1000ull * c.spacing}}));
    EXPECT_EQ(scan.scanSignature, EntryOneChecksum(device, c.spacing));
  } else {
    EXPECT_TRUE(scan.extents.empty());
    EXPECT_EQ(scan.scanSignature, 0u);
  }
  // Even when a walk's block size points past the device, every issued read is chunk-aligned and
  // inside it.
  for (uint64_t offset : device.reads) {
    EXPECT_EQ(offset % MEDIA_CHUNK_SIZE, 0u);
    EXPECT_LT(offset, device.length);
  }
}

// Test names carry each case's description.
std::string CaseName(const char* what, size_t index) {
  std::string name;
  for (const char* p = what; *p; ++p) name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
  return std::to_string(index) + "_" + name;
}

INSTANTIATE_TEST_SUITE_P(Cases, ScanBlockSize, ::testing::ValuesIn(kBlockSizeCases),
                         [](const auto& info) { return CaseName(info.param.what, info.index); });

TEST(PartitionScan, SubstituteFromAFailingGeometryIsTheScansError) {
  MemoryMedia device(kMiB);
  // Without "ER" and with substitute 0, the block size would come from the geometry, and that
  // query's failure becomes the scan's status.
  device.geometry.reset();
  PartitionScan scan;
  EXPECT_EQ(ScanPartitions(device, Settings{}, {}, &scan), STATUS_INVALID_DEVICE_REQUEST);
  // With "ER" no geometry is needed; without extents the third walk is skipped.
  PutDriverDescriptor(device, 512);
  EXPECT_EQ(ScanPartitions(device, Settings{}, {}, &scan), STATUS_SUCCESS);
  EXPECT_TRUE(scan.extents.empty());
}

struct BareCase {
  const char* what;
  MediaDeviceKind kind;
  std::optional<DriveGeometry> geometry;  // the device is 8 MB; default geometry says so
  std::optional<PartitionInformation> partition;
  uint32_t partitionBytes;
  bool queryPartition;
  uint64_t base;
  uint32_t mdbBlockSize;
  PartitionExtent expected;
};

// PutHfsVolume's length counts blockSize / 512 sectors per allocation block, plus the 10 passed
// and 2 more: 4096-byte blocks give 8 × 1000 + 12 sectors.
constexpr uint64_t kVolumeBytes = (8 * 1000 + 10 + 2) * 512;  // 4096-byte blocks: 8 sectors each
const DriveGeometry kExact{8 * kMiB / 512, 1, 1, 512};

// In these cases a geometry at least as large as the volume gives the length. A too-small CD
// geometry or a failed query falls back to the volume's own length. Partition information counts
// only when asked for, with 32 bytes returned and a nonzero length. A base offset takes the
// geometry's remaining bytes (8 MiB − 1 MiB) unless it lies past the geometry. An overflowing
// geometry product is capped at UINT64_MAX.
const BareCase kBareCases[] = {
    {"geometry larger than the volume", MediaDeviceKind::Disk, kExact, {}, 0, false, 0, 4096, {0, 0, 8 * kMiB}},
    {"CD whose geometry is too small", MediaDeviceKind::CdRom, DriveGeometry{10, 1, 1, 2048}, {}, 0, false, 0, 4096,
     {0, 0, kVolumeBytes}},
    {"geometry fails", MediaDeviceKind::Disk, std::nullopt, {}, 0, false, 0, 4096, {0, 0, kVolumeBytes}},
    {"partition information", MediaDeviceKind::Disk, kExact, PartitionInformation{0x100000, 0x500000}, 32, true, 0,
     4096, {0, 0x100000, 0x500000}},
    {"partition information of 28 bytes", MediaDeviceKind::Disk, kExact, PartitionInformation{0x100000, 0x500000},
     28, true, 0, 4096, {0, 0, 8 * kMiB}},
    {"partition length 0", MediaDeviceKind::Disk, kExact, PartitionInformation{0x100000, 0}, 32, true, 0, 4096,
     {0, 0, 8 * kMiB}},
    {"partition information not asked for", MediaDeviceKind::Disk, kExact, PartitionInformation{0x100000, 0x500000},
     32, false, 0, 4096, {0, 0, 8 * kMiB}},
    {"base offset 1 MB", MediaDeviceKind::Disk, kExact, {}, 0, false, kMiB, 4096, {kMiB, kMiB, 7 * kMiB}},
    {"base offset beyond the geometry", MediaDeviceKind::Disk, DriveGeometry{1024, 1, 1, 512}, {}, 0, false, kMiB,
     4096, {kMiB, kMiB, kVolumeBytes}},
    {"block size not a multiple of 512 (integer division)", MediaDeviceKind::Disk, std::nullopt, {}, 0, false, 0,
     1000, {0, 0, (1 * 1000 + 10 + 2) * 512}},
    {"geometry product beyond 64 bits", MediaDeviceKind::Disk, DriveGeometry{UINT64_MAX / 2, 255, 63, 512}, {}, 0,
     false, 0, 4096, {0, 0, UINT64_MAX}},
};

class ScanBareVolume : public ::testing::TestWithParam<BareCase> {};

TEST_P(ScanBareVolume, LengthFromPartitionGeometryOrVolume) {
  const BareCase& c = GetParam();
  // CD devices get 2048-byte sectors, so the CD geometry of 10 sectors covers only 20480 bytes.
  MemoryMedia device(8 * kMiB, c.kind == MediaDeviceKind::CdRom ? 2048 : 512, c.kind);
  device.geometry = c.geometry;
  device.partitionInformation = c.partition;
  device.partitionInformationBytes = c.partitionBytes;
  PutHfsVolume(device, c.base, c.mdbBlockSize, 1000, 10);
  ScanOptions options;
  options.baseOffset = c.base;
  options.queryPartitionInformation = c.queryPartition;
  const PartitionScan scan = ScanOk(device, Settings{}, options);
  EXPECT_EQ(scan.extents, Extents({c.expected}));
  // A bare volume comes without a map, so the signature stays 0.
  EXPECT_EQ(scan.scanSignature, 0u);
}

INSTANTIATE_TEST_SUITE_P(Cases, ScanBareVolume, ::testing::ValuesIn(kBareCases),
                         [](const auto& info) { return CaseName(info.param.what, info.index); });

TEST(PartitionScan, BareVolumeIsFoundByTheHfsSignatureOnly) {
  // An unwrapped HFS+ volume header at 1024 is not a bare volume; nor is a map found there.
  MemoryMedia device(kMiB);
  // "H+" at offset 1024 of block 0 alone yields no extent.
  PutVolumeSignature(device, 0, "H+");
  EXPECT_TRUE(ScanOk(device).extents.empty());
  // A bare volume wins over a map in the same block 0.
  MemoryMedia both(kMiB);
  PutDriverDescriptor(both, 512);
  PutEntries(both, 512, {{512, 100}});
  PutVolumeSignature(both, kHfsAt);
  PutHfsVolume(both, 0, 512, 100, 4);
  // Block 0 carries both "ER" and a volume; the single extent is the whole 1 MiB device from the
  // exact geometry, not the mapped partition.
  EXPECT_EQ(ScanOk(both).extents, Extents({{0, 0, kMiB}}));
}

TEST(PartitionScan, EntryOneLimitsTheWalk) {
  struct Case {
    const char* what;
    int64_t mapCount;
    size_t entriesPresent;
    size_t expectedExtents;
  };
  // Entry 1's map count bounds the walk. Counts of 128 or more leave only entry 1 read. A count of
  // 127 lets the walk run until an entry lacks "PM" (here after 3). A count of 0 yields no extent.
  const Case cases[] = {
      {"200 entries claimed: only entry 1", 200, 3, 1},
      {"128 entries claimed: only entry 1", 128, 3, 1},
      {"0xFFFFFFFF entries claimed: only entry 1", 0xFFFFFFFF, 3, 1},
      {"127 entries claimed: the walk ends at the first entry without PM", 127, 3, 3},
      {"2 entries claimed of 3 present", 2, 3, 2},
      {"1 entry claimed", 1, 3, 1},
      {"0 entries claimed", 0, 3, 0},
  };
  for (const Case& c : cases) {
    MemoryMedia device(4 * kMiB);
    PutDriverDescriptor(device, 512);
    std::vector<TestEntry> entries;
    for (size_t i = 0; i < c.entriesPresent; ++i) {
      // Partitions of 1024 blocks are laid end to end from block 512, and each gets a volume
      // signature.
      const uint32_t start = static_cast<uint32_t>(512 + 1024 * i);
      entries.push_back({start, 1024});
      PutVolumeSignature(device, start * 512ull);
    }
    PutEntries(device, 512, entries, c.mapCount);
    const PartitionScan scan = ScanOk(device);
    ASSERT_EQ(scan.extents.size(), c.expectedExtents) << c.what;
    for (size_t i = 0; i < scan.extents.size(); ++i)
      EXPECT_EQ(scan.extents[i], (PartitionExtent{entries[i].start * 512ull, entries[i].start * 512ull, 1024 * 512}))
          << c.what;
  }
}

TEST(PartitionScan, WalkCoversAtMost127EntriesOfALongMap) {
  // 200 "PM" entries all naming the same HFS partition; entry 1 claims 127.
  MemoryMedia device(4 * kMiB);
  PutDriverDescriptor(device, 512);
  // All 200 entries name the same partition, so the number of extents shows how many entries were
  // walked.
  std::vector<TestEntry> entries(200, TestEntry{1024, 100});
  PutEntries(device, 512, entries, 127);
  PutVolumeSignature(device, 1024 * 512);
  const PartitionScan scan = ScanOk(device);
  EXPECT_EQ(scan.extents.size(), 127u);
  // At most two reads per walked entry plus two, so the far entries are never read.
  EXPECT_LE(device.reads.size(), 2u * 127 + 2);
}

TEST(PartitionScan, ExaminesOnlyAppleHfTypesWithAVolumeInside) {
  struct Case {
    const char* type;
    const char* signature;  // at data start + 1024
    bool found;
  };
  // Only types starting with "Apple_HF" that have "BD" or "H+" at data start + 1024 are found;
  // "HX", zeros, other types and lower case give nothing.
  const Case cases[] = {
      {"Apple_HFS", "BD", true},        {"Apple_HFS", "H+", true},       {"Apple_HFSX", "H+", true},
      {"Apple_HF", "BD", true},         {"Apple_HFS_Mine", "BD", true},  {"Apple_HFS", "HX", false},
      {"Apple_HFS", "\0\0", false},     {"Apple_Free", "BD", false},     {"Apple_UNIX_SVR2", "BD", false},
      {"apple_hfs", "BD", false},
  };
  for (const Case& c : cases) {
    MemoryMedia device(kMiB);
    PutDriverDescriptor(device, 512);
    PutEntries(device, 512, {{512, 1024, c.type}});
    device.Put(kHfsAt + 1024, c.signature, 2);
    EXPECT_EQ(ScanOk(device).extents.size(), c.found ? 1u : 0u) << c.type << " with " << c.signature;
  }
}

TEST(PartitionScan, LogicalDataStartMovesTheDataArea) {
  MemoryMedia device(kMiB);
  PutDriverDescriptor(device, 512);
  // Entry 1 has start 500, 1000 blocks and data start 12, so its data begins at block 512 (byte
  // 262144) and runs 988 blocks. Entry 2 has data start 11, which exceeds its 10 blocks.
  PutEntries(device, 512, {{500, 1000, "Apple_HFS", 12}, {1000, 10, "Apple_HFS", 11}});
  PutVolumeSignature(device, 512 * 512);
  PutVolumeSignature(device, 1011 * 512);
  // Entry 2's data area would start beyond its partition: it is passed over.
  EXPECT_EQ(ScanOk(device).extents, Extents({{512 * 512, 512 * 512, 988 * 512}}));
}

TEST(PartitionScan, PcFormattedPartitionsOnlyWhenAskedOnWindowsXp) {
  struct Case {
    uint8_t firstByte;
    bool bootSignature;
    bool accept;
    bool xp;
    bool found;
  };
  // Found only with a first byte of 0xEB or 0xE9, 0x55AA at offset 510,
  // acceptPcFormattedPartitions set and IsWindowsXpOrLater true; each other row clears exactly one
  // of these.
  const Case cases[] = {
      {0xEB, true, true, true, true},   {0xE9, true, true, true, true},   {0x00, true, true, true, false},
      {0xEB, false, true, true, false}, {0xEB, true, false, true, false}, {0xEB, true, true, false, false},
  };
  for (const Case& c : cases) {
    MemoryMedia device(kMiB);
    device.windowsXpOrLater = c.xp;
    PutDriverDescriptor(device, 512);
    PutEntries(device, 512, {{512, 1024}});
    device.Put(kHfsAt, &c.firstByte, 1);
    // Put16 is big-endian, so 0x55 goes to 510 and 0xAA to 511.
    if (c.bootSignature) device.Put16(kHfsAt + 510, 0x55AA);
    ScanOptions options;
    options.acceptPcFormattedPartitions = c.accept;
    EXPECT_EQ(ScanOk(device, Settings{}, options).extents.size(), c.found ? 1u : 0u)
        << std::hex << int(c.firstByte) << " boot " << c.bootSignature << " accept " << c.accept << " xp " << c.xp;
  }
}

TEST(PartitionScan, WalkEndsAtTheFirstEntryWithoutPm) {
  MemoryMedia device(kMiB);
  PutDriverDescriptor(device, 512);
  // Entry 2 lacks "PM", so the walk stops there and entry 3's volume is never seen; entry 1 is
  // free space.
  PutEntries(device, 512, {{512, 10, "Apple_Free"}, {600, 10, "Apple_HFS", 0, false}, {700, 10}});
  PutVolumeSignature(device, 600 * 512);
  PutVolumeSignature(device, 700 * 512);
  EXPECT_TRUE(ScanOk(device).extents.empty());
}

TEST(PartitionScan, ReadsEachChunkOnceWhileItHoldsTheNextEntry) {
  // Entries that need no data read: 512-byte entries share chunk 0, 2048-byte ones pair up
  // (and the 512-byte walk that follows finds block 0's chunk gone and reads it again).
  const std::pair<uint32_t, std::vector<uint64_t>> cases[] = {{512, {0}}, {2048, {0, 4096, 0}}};
  for (const auto& [spacing, expectedReads] : cases) {
    MemoryMedia device(kMiB, spacing);
    PutDriverDescriptor(device, static_cast<uint16_t>(spacing));
    PutEntries(device, spacing, {{1, 10, "Apple_Free"}, {11, 10, "Apple_Free"}, {21, 10, "Apple_Free"}});
    ScanOk(device);
    // The exact list fixes both the number and the order of chunk reads.
    EXPECT_EQ(device.reads, expectedReads) << "spacing " << spacing;
  }
}

TEST(PartitionScan, UsesTheCallersBufferAndTheBaseOffset) {
  const uint64_t base = 3 * kMiB + 512;  // not even 4096-aligned
  MemoryMedia device(8 * kMiB);
  PutDriverDescriptor(device, 512, base);
  PutEntries(device, 512, {{512, 100}, {1024, 200}}, -1, base);
  PutVolumeSignature(device, base + 512 * 512);
  PutVolumeSignature(device, base + 1024 * 512);
  // Every read must land in this caller's buffer.
  std::vector<uint8_t> buffer(MEDIA_CHUNK_SIZE);
  ScanOptions options;
  options.baseOffset = base;
  options.buffer = buffer.data();
  const PartitionScan scan = ScanOk(device, Settings{}, options);
  EXPECT_EQ(scan.extents, Extents({{base + 512 * 512, base + 512 * 512, 100 * 512},
                                   {base + 1024 * 512, base + 1024 * 512, 200 * 512}}));
  // Entry 1 sits one 512-byte block past the base.
  EXPECT_EQ(scan.scanSignature, EntryOneChecksum(device, base + 512));
  for (size_t i = 0; i < device.reads.size(); ++i) {
    // Reads are aligned to chunks counted from the base, not from device offset 0.
    EXPECT_EQ((device.reads[i] - base) % MEDIA_CHUNK_SIZE, 0u);
    EXPECT_EQ(device.readBuffers[i], buffer.data());
  }
}

TEST(PartitionScan, ReadErrorsEndTheScan) {
  struct Case {
    const char* what;
    uint64_t failingOffset;
  };
  // Entries at 2048-byte spacing: entry 1 in chunk 0, entry 2 in chunk 4096; the data
  // area of entry 1 in the chunk at 262144.
  const Case cases[] = {{"block 0", 0}, {"entry chunk", 4096}, {"data area", kHfsAt}};
  // Each case fails one read: block 0's chunk, the chunk holding entry 2, or the chunk of entry
  // 1's data at 128 × 2048 = 262144. The error ends the scan and is returned.
  for (const Case& c : cases) {
    MemoryMedia device(kMiB, 2048);
    PutDriverDescriptor(device, 2048);
    PutEntries(device, 2048, {{128, 100}, {200, 100, "Apple_Free"}});
    PutVolumeSignature(device, kHfsAt);
    device.failingRead = {{c.failingOffset, STATUS_IO_DEVICE_ERROR}};
    PartitionScan scan;
    EXPECT_EQ(ScanPartitions(device, Settings{}, {}, &scan), STATUS_IO_DEVICE_ERROR) << c.what;
  }
}

TEST(PartitionScan, DamagedMapsGiveASaneResult) {
  struct Case {
    const char* what;
    std::vector<TestEntry> entries;
    bool lengthKnown;
    NTSTATUS status;
    std::vector<PartitionExtent> expected;
  };
  // Entry 1's data lies past the 2 MiB device, either at block 0x10000000 or at block 4094, where
  // the signature at +1024 lands exactly on the end. Or entry 1's start and data start are
  // 0xFFFFFFFF. Such entries are passed over, and entry 2 is still found. A block count of
  // 0xFFFFFFFF is reported as given, not clipped to the device.
  const uint64_t end = 2 * kMiB;
  const Case cases[] = {
      {"data area beyond the device", {{0x10000000, 100}, {512, 100}}, true, STATUS_SUCCESS,
       {{kHfsAt, kHfsAt, 100 * 512}}},
      {"data area just past the end", {{static_cast<uint32_t>(end / 512 - 2), 100}, {512, 100}}, true,
       STATUS_SUCCESS, {{kHfsAt, kHfsAt, 100 * 512}}},
      {"start and data start at their largest", {{0xFFFFFFFF, 0xFFFFFFFF, "Apple_HFS", 0xFFFFFFFF}, {512, 100}},
       true, STATUS_SUCCESS, {{kHfsAt, kHfsAt, 100 * 512}}},
      {"block count 0xFFFFFFFF", {{512, 0xFFFFFFFF}}, true, STATUS_SUCCESS,
       {{kHfsAt, kHfsAt, 0xFFFFFFFFull * 512}}},
      {"device that does not tell its length: the read fails", {{0x10000000, 100}, {512, 100}}, false,
       STATUS_END_OF_FILE, {}},
  };
  for (const Case& c : cases) {
    MemoryMedia device(end);
    // Without a known length the far entry's read is still issued, and its STATUS_END_OF_FILE ends
    // the scan.
    device.lengthKnown = c.lengthKnown;
    PutDriverDescriptor(device, 512);
    PutEntries(device, 512, c.entries);
    PutVolumeSignature(device, kHfsAt);
    PartitionScan scan;
    EXPECT_EQ(ScanPartitions(device, Settings{}, {}, &scan), c.status) << c.what;
    if (c.status == STATUS_SUCCESS) {
      EXPECT_EQ(scan.extents, c.expected) << c.what;
    }
    // Reads are checked against the end only when the device reports its length.
    if (c.lengthKnown) {
      for (uint64_t offset : device.reads) EXPECT_LT(offset, end) << c.what;
    }
  }
}

TEST(PartitionScan, PositionsNearTheTopOfTheAddressSpaceDoNotWrap) {
  // A huge block size from the settings and a base offset high up: the data offset of the
  // entry does not fit 64 bits and is passed over; no read lands below the base.
  const uint64_t base = uint64_t{1} << 63;
  MemoryMedia device(UINT64_MAX);
  // The substitute 0xFFFFFFFF rounded down to a multiple of 512; entry 1 is placed one such block
  // past the base.
  const uint32_t blockSize = 0xFFFFFE00;
  device.PutText(base + blockSize, "PM");
  device.Put32(base + blockSize + 4, 1);
  // A physical start of 0xFFFFFFFF times 0xFFFFFE00, plus 2^63, exceeds 64 bits.
  device.Put32(base + blockSize + 8, 0xFFFFFFFF);
  device.Put32(base + blockSize + 12, 0xFFFFFFFF);
  device.PutText(base + blockSize + 48, "Apple_HFS");
  Settings settings;
  settings.Block0SubstituteBlockSize = 0xFFFFFFFF;
  ScanOptions options;
  options.baseOffset = base;
  EXPECT_TRUE(ScanOk(device, settings, options).extents.empty());
  for (uint64_t offset : device.reads) EXPECT_GE(offset, base);
  EXPECT_GE(device.reads.size(), 2u);  // block 0 and entry 1 were read

  // A base offset beyond the device.
  MemoryMedia small(kMiB);
  options.baseOffset = 2 * kMiB;
  PartitionScan scan;
  // The base lies past the device's 1 MiB, so the scan returns STATUS_END_OF_FILE before any read.
  EXPECT_EQ(ScanPartitions(small, Settings{}, options, &scan), STATUS_END_OF_FILE);
  EXPECT_TRUE(small.reads.empty());
}

TEST(PartitionScan, SignatureComesFromTheWalkThatFoundTheFirstExtent) {
  // "ER" 2048 with a stray "PM" entry at 2048 that finds nothing, and the real map at 512.
  MemoryMedia device(kMiB, 2048);
  PutDriverDescriptor(device, 2048);
  PutEntries(device, 512, {{512, 100}});
  PutVolumeSignature(device, kHfsAt);
  // The stray entry at 2048 claims a 1-entry map and is free space, so the 2048 walk finds no
  // extent.
  device.PutText(2048, "PM");
  device.Put32(2048 + 4, 1);
  device.PutText(2048 + 48, "Apple_Free");
  const PartitionScan scan = ScanOk(device);
  EXPECT_EQ(scan.extents.size(), 1u);
  // The signature is that of the 512 walk's entry 1.
  EXPECT_EQ(scan.scanSignature, EntryOneChecksum(device, 512));
  EXPECT_NE(scan.scanSignature, EntryOneChecksum(device, 2048));
}

}  // namespace
