// Fork writes and size changes on HFS and HFS+ volumes: writes clamped to the logical size,
// the four kinds of set size, the modification date left alone on request, bytes a fork
// grows over reading as zeros, forks of hundreds of extents and a full disk. Each changed
// volume passes the volume checker and reads back the same in the independent tools.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <iostream>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "apple_checker.h"
#include "engine_test_support.h"
#include "oracle_tools.h"
#include "volume_check.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The volume checker's report; Apple's checker must accept the volume too.
CheckReport Check(const std::filesystem::path& image) {
  ExpectAppleCheckerAccepts(image);
  auto device = FileBlockDevice::Open(image.string(), false);
  return CheckVolume(*device, 0, 0, CheckOptions{});
}

std::string Findings(const CheckReport& report) {
  std::string text;
  for (size_t i = 0; i < report.findings.size() && i < 10; ++i)
    text += report.findings[i].code + ": " + report.findings[i].message + "\n";
  return text;
}

Bytes Pattern(size_t size, uint32_t seed) {
  std::mt19937 random(seed);
  Bytes bytes(size);
  for (uint8_t& b : bytes) b = static_cast<uint8_t>(random() | 1);  // never zero
  return bytes;
}

// An open fork and the requests on it.
class OpenFork {
 public:
  OpenFork(TestVolume& volume, uint32_t parentId, std::u16string name, bool resource = false) {
    OpenForkRequest open;
    open.operation = EngineOpenFork;
    open.target = volume.volume();
    open.parentId = parentId;
    open.name = EngineNameOf(name);
    open.forkSelector = resource ? FORK_SELECT_RESOURCE : 0;
    HfsEngineRequest(&open);
    status_ = open.status;
    fork_ = open.fork;
  }
  ~OpenFork() { Close(); }
  OpenFork(const OpenFork&) = delete;
  OpenFork& operator=(const OpenFork&) = delete;
  NTSTATUS status() const { return status_; }

  SetSizeRequest SetSize(uint32_t kind, uint64_t size) {
    SetSizeRequest request;
    request.operation = EngineSetForkSize;
    request.target = fork_;
    request.kind = kind;
    request.size = size;
    HfsEngineRequest(&request);
    return request;
  }
  ForkIoRequest Write(uint64_t offset, const Bytes& data, uint16_t flags = 0) {
    ForkIoRequest request;
    request.operation = EngineWriteFork;
    request.flags = flags;
    request.target = fork_;
    request.offset = offset;
    request.length = static_cast<uint32_t>(data.size());
    request.buffer = const_cast<uint8_t*>(data.data());
    HfsEngineRequest(&request);
    return request;
  }
  Bytes Read(uint64_t offset, uint32_t length, NTSTATUS* status) {
    Bytes data(length);
    ForkIoRequest request;
    request.operation = EngineReadFork;
    request.target = fork_;
    request.offset = offset;
    request.length = length;
    request.buffer = data.data();
    HfsEngineRequest(&request);
    *status = request.status;
    data.resize(request.transferred);
    return data;
  }
  NTSTATUS Flush() {
    FlushForkRequest request;
    request.operation = EngineFlushFork;
    request.target = fork_;
    HfsEngineRequest(&request);
    return request.status;
  }
  // Forgets the fork without closing it (its volume is about to be unmounted).
  void Abandon() { fork_ = nullptr; }
  NTSTATUS Close() {
    if (!fork_) return STATUS_SUCCESS;
    CloseForkRequest request;
    request.operation = EngineCloseFork;
    request.target = fork_;
    HfsEngineRequest(&request);
    fork_ = nullptr;
    return request.status;
  }

 private:
  HfsFork* fork_ = nullptr;
  NTSTATUS status_ = 0;
};

// The data fork as each independent tool reads it: hcopy (HFS); 7-Zip and icat (HFS+).
// A missing tool is reported and left out.
void ExpectToolsRead(const std::filesystem::path& image, bool hfsPlus, const std::string& name, uint32_t nodeId,
                     const Bytes& expected) {
  auto expectSame = [&](const std::optional<Bytes>& read, const char* tool) {
    if (!read) return (void)(std::cout << "[ SKIPPED  ] " << tool << " is not installed\n");
    EXPECT_EQ(read->size(), expected.size()) << tool << " " << name;
    EXPECT_TRUE(*read == expected) << tool << " reads other bytes of " << name;
  };
  if (!hfsPlus) return expectSame(oracle::HfsRead(image, ":" + name), "hcopy");
  expectSame(oracle::SevenZipRead(image, name), "7zz");
  expectSame(oracle::SleuthkitRead(image, nodeId), "icat");
}

class ForkWriteTest : public ::testing::TestWithParam<bool> {
 protected:
  bool hfsPlus() const { return GetParam(); }
  void SetUp() override {
    if (!hfsPlus() && !HaveTool("hformat")) GTEST_SKIP() << "hfsutils is not installed";
  }
  // An empty volume: HFS made by hfsutils (512-byte blocks), HFS+ from the fixture (4 KB blocks).
  TempImage NewVolume(uint32_t hfsKb = 4 * 1024) {
    if (hfsPlus()) return TempImage::FromFixture("utillinux-hfsplus.img");
    TempImage image = TempImage::FromBytes({});
    MakeHfsImage(image.path(), hfsKb, "Forks", "");
    return image;
  }
  TestEngine engine_;
};

std::string FormatName(const ::testing::TestParamInfo<bool>& info) { return info.param ? "hfsplus" : "hfs"; }

TEST_P(ForkWriteTest, WritesStopAtTheLogicalSize) {
  TempImage image = NewVolume();
  auto volume = TestVolume::Writable(image.path());
  CatalogInfo file;
  ASSERT_EQ(volume->Create(2, u"clamped", true, &file), STATUS_SUCCESS);
  const Bytes original = Pattern(1000, 1);
  ASSERT_EQ(volume->WriteFork(2, u"clamped", false, original), STATUS_SUCCESS);
  const uint32_t freeBlocks = volume->Info().freeBlocks;
  Bytes expected = original;
  {
    OpenFork fork(*volume, 2, u"clamped");
    ASSERT_EQ(fork.status(), STATUS_SUCCESS);
    struct Case {
      const char* what;
      uint64_t offset;
      uint32_t length;
      uint32_t written;
    } cases[] = {
        {"at the logical size", 1000, 100, 0},
        {"past the logical size", 5000, 100, 0},
        {"across the logical size", 900, 200, 100},
        {"inside", 10, 20, 20},
    };
    for (const Case& c : cases) {
      const Bytes data = Pattern(c.length, 100 + static_cast<uint32_t>(c.offset));
      ForkIoRequest write = fork.Write(c.offset, data);
      EXPECT_EQ(write.status, STATUS_SUCCESS) << c.what;
      EXPECT_EQ(write.transferred, c.written) << c.what;
      std::copy(data.begin(), data.begin() + c.written, expected.begin() + static_cast<std::ptrdiff_t>(c.offset));
    }
    NTSTATUS status;
    EXPECT_EQ(fork.Read(0, 4000, &status), expected);
  }
  EXPECT_EQ(volume->Info().freeBlocks, freeBlocks);
  CatalogInfo info;
  ASSERT_EQ(volume->Lookup(2, u"clamped", &info), STATUS_SUCCESS);
  EXPECT_EQ(info.valenceOrDataLogical, 1000u);
  ASSERT_EQ(volume->Close(), STATUS_SUCCESS);
  volume.reset();
  CheckReport report = Check(image.path());
  EXPECT_TRUE(report.Clean()) << Findings(report);
  ExpectToolsRead(image.path(), hfsPlus(), "clamped", file.nodeId, expected);
}

TEST_P(ForkWriteTest, SetSizeKindsChangeSizeAndAllocationAsAsked) {
  TempImage image = NewVolume();
  auto volume = TestVolume::Writable(image.path());
  const uint64_t B = volume->Info().sectorsPerBlock * 512ull;
  struct Case {
    const char* what;
    uint64_t logical, allocated;  // before: set end of file, then set allocation
    uint32_t kind;
    uint64_t size;
    NTSTATUS status;
    uint64_t newLogical, newAllocated;
  } cases[] = {
      {"kind 1 to 0 releases every block", 3 * B + 100, 4 * B, SetEndOfFile, 0, STATUS_SUCCESS, 0, 0},
      {"kind 1 grows", 100, B, SetEndOfFile, 5 * B - 1, STATUS_SUCCESS, 5 * B - 1, 5 * B},
      {"kind 1 shrinks", 5 * B, 8 * B, SetEndOfFile, B + 1, STATUS_SUCCESS, B + 1, 2 * B},
      {"kind 2 grows the allocation only", 100, B, SetAllocation, 4 * B, STATUS_SUCCESS, 100, 4 * B},
      {"kind 2 below the logical size cuts it", 3 * B, 3 * B, SetAllocation, B, STATUS_SUCCESS, B, B},
      {"kind 3 below the logical size", 2 * B, 4 * B, ExtendWithinAllocation, B, STATUS_SUCCESS, 2 * B, 4 * B},
      {"kind 3 inside the allocation", B, 10 * B, ExtendWithinAllocation, 5 * B, STATUS_SUCCESS, 5 * B, 5 * B},
      {"kind 3 beyond the allocation", B, 4 * B, ExtendWithinAllocation, 10 * B, STATUS_SUCCESS, 4 * B, 4 * B},
      {"kind 4 with the allocation ending after EOF", B + B / 2, 2 * B, ReleaseBeyondEndOfFile, 0, STATUS_SUCCESS,
       B + B / 2, 2 * B},
      {"kind 4 releases beyond EOF", B + 1, 10 * B, ReleaseBeyondEndOfFile, 0, STATUS_SUCCESS, B + 1, 2 * B},
      {"kind 5", B, B, 5, B, STATUS_INVALID_PARAMETER, B, B},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::u16string name = u"size ";
    name.push_back(static_cast<char16_t>(u'a' + n++));
    ASSERT_EQ(volume->Create(2, name, true), STATUS_SUCCESS);
    OpenFork fork(*volume, 2, name);
    ASSERT_EQ(fork.SetSize(SetEndOfFile, c.logical).status, STATUS_SUCCESS);
    const Bytes content = Pattern(c.logical, n);
    ASSERT_EQ(fork.Write(0, content).transferred, c.logical);
    SetSizeRequest setup = fork.SetSize(SetAllocation, c.allocated);
    ASSERT_EQ(setup.status, STATUS_SUCCESS);
    ASSERT_EQ(setup.logicalSize, c.logical);
    ASSERT_EQ(setup.physicalSize, c.allocated);
    const uint32_t freeBefore = volume->Info().freeBlocks;

    SetSizeRequest result = fork.SetSize(c.kind, c.size);
    EXPECT_EQ(result.status, c.status);
    if (NT_SUCCESS(c.status)) {
      EXPECT_EQ(result.logicalSize, c.newLogical);
      EXPECT_EQ(result.physicalSize, c.newAllocated);
    }
    EXPECT_EQ(int64_t{volume->Info().freeBlocks} - freeBefore, (int64_t(c.allocated) - int64_t(c.newAllocated)) / int64_t(B));
    // The catalog record holds the same sizes.
    CatalogInfo info;
    ASSERT_EQ(volume->Lookup(2, name, &info), STATUS_SUCCESS);
    EXPECT_EQ(info.valenceOrDataLogical, c.newLogical);
    EXPECT_EQ(info.dataPhysical, c.newAllocated);
    // What was written stays; what the fork grew over reads as zeros.
    Bytes expected(c.newLogical, 0);
    std::copy_n(content.begin(), std::min(c.logical, c.newLogical), expected.begin());
    NTSTATUS status;
    EXPECT_TRUE(fork.Read(0, static_cast<uint32_t>(c.newLogical) + 10, &status) == expected);
  }
  ASSERT_EQ(volume->Close(), STATUS_SUCCESS);
  volume.reset();
  CheckReport report = Check(image.path());
  EXPECT_TRUE(report.Clean()) << Findings(report);
}

TEST_P(ForkWriteTest, WriteThatKeepsTheDateLeavesTheCatalogDate) {
  struct Case {
    const char* what;
    uint16_t flags;
    bool dateChanges;
  } cases[] = {{"keep the date", FORKIO_FLAG_KEEP_DATE, false}, {"plain write", 0, true}};
  constexpr uint64_t kOldDate = 130000000000000000ull;  // 2012
  TempImage image = NewVolume();
  auto volume = TestVolume::Writable(image.path());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::u16string name = c.flags ? u"kept" : u"stamped";
    ASSERT_EQ(volume->Create(2, name, true), STATUS_SUCCESS);  // created with dates in 2012
    ASSERT_EQ(volume->WriteFork(2, name, false, Pattern(3000, 3)), STATUS_SUCCESS);
    // Put the old date back: the size change of the set-up stamped the record.
    std::u16string copy = name;
    CatalogInfo old;
    old.isFile = 1;
    old.modifyDate = kOldDate;
    CatalogInfoRequest set;
    set.operation = EngineCatalogInfo;
    set.flags = SET_MODIFY_DATE;
    set.target = volume->volume();
    set.parentId = 2;
    set.name = EngineNameOf(copy);
    set.info = &old;
    HfsEngineRequest(&set);
    ASSERT_EQ(set.status, STATUS_SUCCESS);
    {
      OpenFork fork(*volume, 2, name);
      ASSERT_EQ(fork.Write(100, Pattern(500, 4), c.flags).transferred, 500u);
      ASSERT_EQ(fork.Flush(), STATUS_SUCCESS);
      CatalogInfo info;
      ASSERT_EQ(volume->Lookup(2, name, &info), STATUS_SUCCESS);
      EXPECT_EQ(info.modifyDate != kOldDate, c.dateChanges);
    }
    ASSERT_EQ(volume->Flush(), STATUS_SUCCESS);
    CatalogInfo info;
    ASSERT_EQ(volume->Lookup(2, name, &info), STATUS_SUCCESS);
    EXPECT_EQ(info.modifyDate != kOldDate, c.dateChanges) << "after close and volume flush";
  }
  ASSERT_EQ(volume->Close(), STATUS_SUCCESS);
  volume.reset();
  CheckReport report = Check(image.path());
  EXPECT_TRUE(report.Clean()) << Findings(report);
}

// Blocks freed by a deleted file keep its bytes on the medium; a fork that takes them over
// must not show them, neither through the engine nor, after the close, on the medium.
TEST_P(ForkWriteTest, BytesTheForkGrowsOverAreZeros) {
  struct Case {
    const char* what;
    uint64_t offset;
    uint32_t length;  // written after the size was set; 0: nothing
    bool unmountWithForkOpen;
  } cases[] = {
      {"nothing written", 0, 0, false},
      {"only the start written", 0, 100, false},
      {"a piece in the middle", 20000, 300, false},
      {"only the last bytes", 39900, 100, false},
      {"a piece in the middle, unmounted with the fork open", 20000, 300, true},
  };
  constexpr uint64_t kSize = 40000;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempImage image = NewVolume();
    CatalogInfo file;
    Bytes expected(kSize, 0);
    {
      auto volume = TestVolume::Writable(image.path());
      ASSERT_EQ(volume->Create(2, u"junk", true), STATUS_SUCCESS);
      ASSERT_EQ(volume->WriteFork(2, u"junk", false, Bytes(32768, 0xAA)), STATUS_SUCCESS);
      ASSERT_EQ(volume->Delete(2, u"junk", DELETE_FLAG_ALL), STATUS_HFS_ENTRY_REMOVED);
      ASSERT_EQ(volume->Flush(), STATUS_SUCCESS);
      const Bytes withJunk = image.Read();
      ASSERT_TRUE(std::search_n(withJunk.begin(), withJunk.end(), 64, 0xAA) != withJunk.end());
      ASSERT_EQ(volume->Create(2, u"sparse", true, &file), STATUS_SUCCESS);
      OpenFork fork(*volume, 2, u"sparse");
      ASSERT_EQ(fork.SetSize(SetEndOfFile, kSize).status, STATUS_SUCCESS);
      if (c.length) {
        const Bytes data = Pattern(c.length, 5);
        ASSERT_EQ(fork.Write(c.offset, data).transferred, c.length);
        std::copy(data.begin(), data.end(), expected.begin() + static_cast<std::ptrdiff_t>(c.offset));
      }
      NTSTATUS status;
      EXPECT_TRUE(fork.Read(0, kSize, &status) == expected);
      if (c.unmountWithForkOpen) {
        // Unmount writes nothing for the fork, but its size is in the catalog already.
        fork.Abandon();
        volume.reset();
      } else {
        ASSERT_EQ(fork.Close(), STATUS_SUCCESS);
        ASSERT_EQ(volume->Close(), STATUS_SUCCESS);
      }
    }
    // The new fork took over every block of the old one: none of its bytes is left.
    const Bytes bytes = image.Read();
    EXPECT_TRUE(std::search_n(bytes.begin(), bytes.end(), 16, 0xAA) == bytes.end());
    CheckReport report = Check(image.path());
    EXPECT_TRUE(report.Clean()) << Findings(report);
    ExpectToolsRead(image.path(), hfsPlus(), "sparse", file.nodeId, expected);
    // A new mount reads the same.
    TestVolume volume(image.path());
    NTSTATUS status;
    EXPECT_TRUE(volume.ReadFork(2, u"sparse", false, &status) == expected);
  }
}

// Creates `count` files of one block each in a new folder and removes every other one, in
// the order they were made: the free space before the untouched rest of the volume is then
// a row of one-block holes. Returns the number of files made (fewer when the disk filled).
uint32_t PunchHoles(TestVolume& volume, uint32_t count) {
  const uint32_t blockSize = volume.Info().sectorsPerBlock * 512;
  CatalogInfo folder;
  if (volume.Create(2, u"filler", false, &folder) != STATUS_SUCCESS) return 0;
  std::vector<std::u16string> names;
  for (uint32_t i = 0; i < count; ++i) {
    std::u16string name = u"f";
    for (char ch : std::to_string(i)) name.push_back(static_cast<char16_t>(ch));
    if (volume.Create(folder.nodeId, name, true) != STATUS_SUCCESS) break;
    names.push_back(name);
    if (volume.WriteFork(folder.nodeId, name, false, Bytes(blockSize, 0x55)) != STATUS_SUCCESS) break;
  }
  for (size_t i = 0; i < names.size(); i += 2)
    if (volume.Delete(folder.nodeId, names[i], DELETE_FLAG_ALL) != STATUS_HFS_ENTRY_REMOVED) return 0;
  return static_cast<uint32_t>(names.size());
}

// A fork grown a block at a time over a row of holes has hundreds of extents, most of them
// in extents-tree records.
TEST_P(ForkWriteTest, ForkOfHundredsOfExtentsReadsBackAndShrinks) {
  TempImage image = NewVolume();
  auto volume = TestVolume::Writable(image.path());
  const uint32_t blockSize = volume->Info().sectorsPerBlock * 512;
  ASSERT_EQ(PunchHoles(*volume, 800), 800u);
  // Extents records of the volume's own files (the catalog file may have grown in pieces).
  ASSERT_EQ(volume->Close(), STATUS_SUCCESS);
  volume.reset();
  const uint32_t baseline = Check(image.path()).summary.extentsLeafRecords;
  volume = TestVolume::Writable(image.path());
  constexpr uint32_t kBlocks = 450;  // the 400 holes, then the free space after them
  CatalogInfo file;
  ASSERT_EQ(volume->Create(2, u"scattered", true, &file), STATUS_SUCCESS);
  const Bytes data = Pattern(uint64_t{kBlocks} * blockSize, 6);
  {
    OpenFork fork(*volume, 2, u"scattered");
    for (uint32_t blocks = 1; blocks <= kBlocks; ++blocks)
      ASSERT_EQ(fork.SetSize(SetEndOfFile, uint64_t{blocks} * blockSize).status, STATUS_SUCCESS) << blocks;
    ASSERT_EQ(fork.Write(0, data).transferred, data.size());
    NTSTATUS status;
    EXPECT_TRUE(fork.Read(0, static_cast<uint32_t>(data.size()), &status) == data);
  }
  NTSTATUS status;
  EXPECT_TRUE(volume->ReadFork(2, u"scattered", false, &status) == data);
  ASSERT_EQ(volume->Close(), STATUS_SUCCESS);
  volume.reset();
  CheckReport report = Check(image.path());
  EXPECT_TRUE(report.Clean()) << Findings(report);
  // 400 extents: 3 to a record on HFS, 8 on HFS+.
  EXPECT_GE(report.summary.extentsLeafRecords, baseline + (hfsPlus() ? 49u : 133u));
  ExpectToolsRead(image.path(), hfsPlus(), "scattered", file.nodeId, data);

  // Shrinking gives extents records back; removing the file gives back all of them.
  volume = TestVolume::Writable(image.path());
  {
    OpenFork fork(*volume, 2, u"scattered");
    ASSERT_EQ(fork.SetSize(SetEndOfFile, data.size() / 3).status, STATUS_SUCCESS);
  }
  const Bytes third(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(data.size() / 3));
  EXPECT_TRUE(volume->ReadFork(2, u"scattered", false, &status) == third);
  ASSERT_EQ(volume->Close(), STATUS_SUCCESS);
  volume.reset();
  CheckReport shrunk = Check(image.path());
  EXPECT_TRUE(shrunk.Clean()) << Findings(shrunk);
  EXPECT_LT(shrunk.summary.extentsLeafRecords, report.summary.extentsLeafRecords);
  EXPECT_GT(shrunk.summary.extentsLeafRecords, baseline);
  ExpectToolsRead(image.path(), hfsPlus(), "scattered", file.nodeId, third);
  volume = TestVolume::Writable(image.path());
  ASSERT_EQ(volume->Delete(2, u"scattered", DELETE_FLAG_ALL), STATUS_HFS_ENTRY_REMOVED);
  ASSERT_EQ(volume->Close(), STATUS_SUCCESS);
  volume.reset();
  CheckReport removed = Check(image.path());
  EXPECT_TRUE(removed.Clean()) << Findings(removed);
  EXPECT_EQ(removed.summary.extentsLeafRecords, baseline);
}

TEST_P(ForkWriteTest, FullDiskLeavesTheForkAsItWas) {
  TempImage image = NewVolume();
  auto volume = TestVolume::Writable(image.path());
  CatalogInfo file;
  ASSERT_EQ(volume->Create(2, u"growing", true, &file), STATUS_SUCCESS);
  const Bytes data = Pattern(10000, 7);
  ASSERT_EQ(volume->WriteFork(2, u"growing", false, data), STATUS_SUCCESS);
  CatalogInfo before;
  ASSERT_EQ(volume->Lookup(2, u"growing", &before), STATUS_SUCCESS);
  const VolumeInfoRequest info = volume->Info();
  const uint64_t blockSize = info.sectorsPerBlock * 512ull;
  struct Case {
    const char* what;
    uint32_t kind;
    uint64_t size;
  } cases[] = {
      {"end of file one block beyond the free space", SetEndOfFile, before.dataPhysical + (info.freeBlocks + 1) * blockSize},
      {"allocation one block beyond the free space", SetAllocation, before.dataPhysical + (info.freeBlocks + 1) * blockSize},
      // HFS forks stay below 2 GB of allocation.
      {"2 GB", SetEndOfFile, 1ull << 31},
  };
  for (const Case& c : cases) {
    if (hfsPlus() && c.size == (1ull << 31)) continue;
    OpenFork fork(*volume, 2, u"growing");
    SetSizeRequest result = fork.SetSize(c.kind, c.size);
    EXPECT_EQ(result.status, STATUS_DISK_FULL) << c.what;
    EXPECT_EQ(result.logicalSize, before.valenceOrDataLogical) << c.what;
    EXPECT_EQ(result.physicalSize, before.dataPhysical) << c.what;
    EXPECT_EQ(volume->Info().freeBlocks, info.freeBlocks) << c.what;
    CatalogInfo after;
    ASSERT_EQ(volume->Lookup(2, u"growing", &after), STATUS_SUCCESS);
    EXPECT_EQ(after.valenceOrDataLogical, before.valenceOrDataLogical) << c.what;
    EXPECT_EQ(after.dataPhysical, before.dataPhysical) << c.what;
  }
  NTSTATUS status;
  EXPECT_TRUE(volume->ReadFork(2, u"growing", false, &status) == data);
  ASSERT_EQ(volume->Close(), STATUS_SUCCESS);
  volume.reset();
  CheckReport report = Check(image.path());
  EXPECT_TRUE(report.Clean()) << Findings(report);
  ExpectToolsRead(image.path(), hfsPlus(), "growing", file.nodeId, data);
}

INSTANTIATE_TEST_SUITE_P(Formats, ForkWriteTest, ::testing::Values(false, true), FormatName);

// Free space only in one-block holes: the fork's new extents need extents-tree records, the
// tree needs room to grow, and no run of free blocks is long enough for it. The growth
// stops half-way with STATUS_DISK_FULL and gives every block and record back.
TEST(ForkGrowthTest, GrowthThatFindsNoRoomForItsExtentsGivesEverythingBack) {
  if (!HaveTool("hformat")) GTEST_SKIP() << "hfsutils is not installed";
  TestEngine engine;
  TempImage image = TempImage::FromBytes({});
  MakeHfsImage(image.path(), 1024, "Holes", "");
  auto volume = TestVolume::Writable(image.path());
  const uint32_t blockSize = volume->Info().sectorsPerBlock * 512;
  CatalogInfo file;
  ASSERT_EQ(volume->Create(2, u"growing", true, &file), STATUS_SUCCESS);
  const Bytes data = Pattern(3 * blockSize + 10, 8);
  ASSERT_EQ(volume->WriteFork(2, u"growing", false, data), STATUS_SUCCESS);
  // Fill the whole volume, then free every other block.
  const uint32_t made = PunchHoles(*volume, 100000);
  ASSERT_GT(made, 1000u);
  ASSERT_EQ(volume->Close(), STATUS_SUCCESS);
  volume.reset();
  const CheckReport before = Check(image.path());
  ASSERT_TRUE(before.Clean()) << Findings(before);

  volume = TestVolume::Writable(image.path());
  const uint32_t freeBlocks = volume->Info().freeBlocks;
  ASSERT_GT(freeBlocks, 500u);
  {
    OpenFork fork(*volume, 2, u"growing");
    SetSizeRequest result = fork.SetSize(SetEndOfFile, data.size() + uint64_t{freeBlocks - 2} * blockSize);
    EXPECT_EQ(result.status, STATUS_DISK_FULL);
    EXPECT_EQ(result.logicalSize, data.size());
    EXPECT_EQ(result.physicalSize, 4u * blockSize);
  }
  EXPECT_EQ(volume->Info().freeBlocks, freeBlocks);
  NTSTATUS status;
  EXPECT_TRUE(volume->ReadFork(2, u"growing", false, &status) == data);
  ASSERT_EQ(volume->Close(), STATUS_SUCCESS);
  volume.reset();
  const CheckReport after = Check(image.path());
  EXPECT_TRUE(after.Clean()) << Findings(after);
  EXPECT_EQ(after.summary.extentsLeafRecords, before.summary.extentsLeafRecords);
  EXPECT_EQ(after.summary.freeBlocksInBitmap, before.summary.freeBlocksInBitmap);
  ExpectToolsRead(image.path(), false, "growing", file.nodeId, data);
}

}  // namespace
