// Block allocation and fork extents: the bitmap scan, marking ranges, growing and shrinking
// forks through their first record and the extents tree, B-tree file extents and the tree
// reservations. Results are checked in the image file itself (bitmap, free count) and, for
// HFS, with hfsutils reading the files back.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <ostream>
#include <thread>

#include "allocation.h"
#include "big_endian.h"
#include "btree.h"
#include "catalog.h"
#include "engine_test_support.h"
#include "extent_map.h"
#include "hfs_volume.h"
#include "raise_status.h"
#include "volume_header_io.h"

namespace {

// A run of allocation blocks.
struct BlockRun {
  uint32_t start;
  uint32_t count;
  bool operator==(const BlockRun&) const = default;
};
std::ostream& operator<<(std::ostream& out, const BlockRun& run) {
  return out << "[" << run.start << "+" << run.count << "]";
}
using Runs = std::vector<BlockRun>;

std::vector<uint8_t> ReadFile(const std::filesystem::path& path) {
  std::vector<uint8_t> bytes(std::filesystem::file_size(path));
  std::ifstream in(path, std::ios::binary);
  in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return bytes;
}

// The bitmap and the header counters of an image, read from and written to the file directly.
class DiskBitmap {
 public:
  explicit DiskBitmap(std::filesystem::path image) : path_(std::move(image)) {
    bytes_ = ReadFile(path_);
    const uint8_t* h = Header();
    plus_ = Get16(h) == 0x482B;
    if (plus_) {
      blockSize_ = Get32(h + 40);
      total_ = Get32(h + 44);
      bitmapAt_ = uint64_t{Get32(h + 112 + 16)} * blockSize_;  // first extent of the allocation file
    } else {
      blockSize_ = Get32(h + 20);
      total_ = Get16(h + 18);
      bitmapAt_ = uint64_t{Get16(h + 14)} * 512;
    }
  }
  uint32_t totalBlocks() const { return total_; }
  uint32_t freeBlocks() const { return plus_ ? Get32(Header() + 48) : Get16(Header() + 34); }
  uint32_t nextAllocation() const { return plus_ ? Get32(Header() + 52) : Get16(Header() + 16); }
  bool InUse(uint32_t block) const { return bytes_.at(bitmapAt_ + block / 8) & (0x80 >> (block % 8)); }
  void Set(uint32_t block, bool inUse) {
    uint8_t& byte = bytes_.at(bitmapAt_ + block / 8);
    byte = static_cast<uint8_t>(inUse ? byte | (0x80 >> (block % 8)) : byte & ~(0x80 >> (block % 8)));
  }
  uint32_t CountClear() const {
    uint32_t clear = 0;
    for (uint32_t b = 0; b < total_; ++b) clear += !InUse(b);
    return clear;
  }
  uint32_t FirstClear() const {
    for (uint32_t b = 0; b < total_; ++b)
      if (!InUse(b)) return b;
    return total_;
  }
  std::vector<uint8_t> Bits() const {
    return {bytes_.begin() + static_cast<std::ptrdiff_t>(bitmapAt_),
            bytes_.begin() + static_cast<std::ptrdiff_t>(bitmapAt_ + (total_ + 7) / 8)};
  }
  bool AllInUse(const Runs& runs) const {
    for (const BlockRun& r : runs)
      for (uint32_t b = r.start; b < r.start + r.count; ++b)
        if (!InUse(b)) return false;
    return true;
  }
  bool AllClear(const Runs& runs) const {
    for (const BlockRun& r : runs)
      for (uint32_t b = r.start; b < r.start + r.count; ++b)
        if (InUse(b)) return false;
    return true;
  }
  // Every block in use except `runs`; the bits past the volume end are cleared (they must
  // never be handed out); the header's free count follows.
  void KeepOnlyFree(const Runs& runs) {
    for (uint32_t b = 0; b < total_; ++b) Set(b, true);
    for (uint32_t b = total_; b < (total_ + 7) / 8 * 8; ++b) Set(b, false);
    for (const BlockRun& r : runs)
      for (uint32_t b = r.start; b < r.start + r.count; ++b) Set(b, false);
    SetFreeBlocks(CountClear());
  }
  void SetFreeBlocks(uint32_t count) {
    if (plus_)
      Put32(Header() + 48, count);
    else
      Put16(Header() + 34, static_cast<uint16_t>(count));
  }
  void Save() const {
    std::ofstream out(path_, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes_.data()), static_cast<std::streamsize>(bytes_.size()));
  }

 private:
  uint8_t* Header() { return bytes_.data() + 1024; }
  const uint8_t* Header() const { return bytes_.data() + 1024; }
  std::filesystem::path path_;
  std::vector<uint8_t> bytes_;
  bool plus_ = false;
  uint32_t blockSize_ = 0;
  uint32_t total_ = 0;
  uint64_t bitmapAt_ = 0;
};

// An image mounted writable through the engine; unmounting flushes its streams.
class WritableVolume {
 public:
  explicit WritableVolume(const std::filesystem::path& image) {
    device_ = FileBlockDevice::Open(image.string(), true);
    MountRequest mount;
    mount.operation = EngineMountVolume;
    mount.target = device_.get();
    HfsEngineRequest(&mount);
    status_ = mount.status;
    volume_ = mount.volume;
  }
  ~WritableVolume() { Unmount(); }
  WritableVolume(const WritableVolume&) = delete;
  WritableVolume& operator=(const WritableVolume&) = delete;
  NTSTATUS status() const { return status_; }
  HfsVolume* get() const { return volume_; }
  void Unmount() {
    if (volume_) {
      FlushVolumeRequest flush;
      flush.operation = EngineFlushVolume;
      flush.target = volume_;
      HfsEngineRequest(&flush);
      EXPECT_EQ(flush.status, STATUS_SUCCESS);
      UnmountRequest unmount;
      unmount.operation = EngineUnmountVolume;
      unmount.target = volume_;
      HfsEngineRequest(&unmount);
      EXPECT_EQ(unmount.status, STATUS_SUCCESS);
      volume_ = nullptr;
    }
    device_.reset();
  }

 private:
  std::unique_ptr<FileBlockDevice> device_;
  HfsVolume* volume_ = nullptr;
  NTSTATUS status_ = 0;
};

NTSTATUS StatusOf(const std::function<void()>& body) {
  try {
    body();
  } catch (const StatusException& e) {
    return e.status;
  }
  return STATUS_SUCCESS;
}

uint32_t BlockOf(const HfsVolume* volume, uint64_t partitionOffset) {
  return static_cast<uint32_t>((partitionOffset - volume->BlockZeroOffset()) / volume->blockSize);
}
uint64_t OffsetOf(const HfsVolume* volume, uint32_t block) {
  return volume->BlockZeroOffset() + uint64_t{block} * volume->blockSize;
}
VolumeRange RangeOf(const HfsVolume* volume, BlockRun run) {
  return {OffsetOf(volume, run.start), uint64_t{run.count} * volume->blockSize};
}
Runs RunsOf(const HfsVolume* volume, const ExtentMap& map) {
  Runs runs;
  for (uint32_t i = 0; i < map.count; ++i)
    runs.push_back({BlockOf(volume, map.entries[i].partitionOffset),
                    static_cast<uint32_t>(map.entries[i].length / volume->blockSize)});
  return runs;
}

// A fork as grow and shrink see it, taken from the file's catalog record.
struct ForkUnderTest {
  std::u16string nameText;
  EngineName name{};
  ExtentMap first;
  SizeChange change;
};

constexpr uint32_t kRecordBuffer = PLUS_FILE_RECORD_SIZE;

void ReadFileRecord(HfsVolume* volume, ForkUnderTest& fork, uint8_t* record) {
  LookupRecord(volume, fork.change.parentId, &fork.name, record, kRecordBuffer, false, false);
}

uint32_t FirstRecordOffset(const HfsVolume* volume, bool resource) {
  return volume->isHfsPlus ? (resource ? 184 : 104) : (resource ? 86 : 74);
}

std::unique_ptr<ForkUnderTest> FindFork(HfsVolume* volume, uint32_t parentId, const std::u16string& name,
                                        bool resource) {
  auto fork = std::make_unique<ForkUnderTest>();
  fork->nameText = name;
  fork->name = EngineNameOf(fork->nameText);
  SizeChange& c = fork->change;
  c.volume = volume;
  c.parentId = parentId;
  c.name = &fork->name;
  c.forkType = resource ? FORK_RESOURCE : FORK_DATA;
  uint8_t record[kRecordBuffer] = {};
  ReadFileRecord(volume, *fork, record);
  if (volume->isHfsPlus) {
    const uint8_t* data = record + (resource ? 168 : 88);
    c.fileId = Get32(record + 8);
    c.logicalSize = Get64(data);
    c.physicalSize = uint64_t{Get32(data + 12)} * volume->blockSize;
  } else {
    c.fileId = Get32(record + 20);
    c.logicalSize = Get32(record + (resource ? 36 : 26));
    c.physicalSize = Get32(record + (resource ? 40 : 30));
  }
  fork->first = ExtentRecordToMap(volume, record + FirstRecordOffset(volume, resource), 0);
  c.firstRecordMap = &fork->first;
  return fork;
}

// The descriptors stored in the catalog record right now.
Runs CatalogRecordRuns(HfsVolume* volume, ForkUnderTest& fork) {
  uint8_t record[kRecordBuffer] = {};
  ReadFileRecord(volume, fork, record);
  const ExtentMap map =
      ExtentRecordToMap(volume, record + FirstRecordOffset(volume, fork.change.forkType == FORK_RESOURCE), 0);
  return RunsOf(volume, map);
}

// All extents of the fork, first record and extents tree, in fork order.
Runs ForkRuns(HfsVolume* volume, ForkUnderTest& fork) {
  CompleteMap map;
  BuildCompleteMap(volume, fork.change.fileId, fork.change.forkType, fork.first, fork.change.physicalSize, &map);
  Runs runs;
  for (const ExtentEntry& e : map)
    runs.push_back({BlockOf(volume, e.partitionOffset), static_cast<uint32_t>(e.length / volume->blockSize)});
  return runs;
}

// Runs `body` inside a catalog change as the size change does; a full disk still commits.
NTSTATUS InCatalogChange(HfsVolume* volume, const std::function<NTSTATUS()>& body) {
  AcquireVolumeForChange(volume);
  NTSTATUS status;
  try {
    status = body();
  } catch (const StatusException& e) {
    status = e.status;
  }
  const NTSTATUS ended =
      ReleaseVolumeAfterChange(volume, status == STATUS_DISK_FULL ? STATUS_SUCCESS : status);
  return NT_SUCCESS(status) ? ended : status;
}

NTSTATUS Grow(ForkUnderTest& fork, uint32_t blocks) {
  return InCatalogChange(fork.change.volume, [&] { return GrowFork(&fork.change, blocks); });
}
NTSTATUS Shrink(ForkUnderTest& fork, uint32_t blocks) {
  return InCatalogChange(fork.change.volume, [&] {
    ShrinkFork(&fork.change, blocks);
    return STATUS_SUCCESS;
  });
}
uint32_t Blocks(const ForkUnderTest& fork) {
  return static_cast<uint32_t>(fork.change.physicalSize / fork.change.volume->blockSize);
}

// Writes the fork's sizes into its catalog record (logical as given, physical as allocated).
NTSTATUS WriteSizes(ForkUnderTest& fork, uint64_t logical) {
  HfsVolume* volume = fork.change.volume;
  const bool resource = fork.change.forkType == FORK_RESOURCE;
  auto write = [&](uint32_t offset, uint8_t* bytes, uint32_t length) {
    BTreeRequest request;
    request.tree = &volume->catalog.tree;
    request.operation = BTreeWriteRecord;
    request.lockHeld = true;
    request.catalogKey.parentId = fork.change.parentId;
    request.catalogKey.name = &fork.name;
    request.dataOffset = offset;
    request.dataBuffer = bytes;
    request.dataLength = length;
    BTreeOperation(&request);
    if (!NT_SUCCESS(request.status)) RaiseStatus(request.status);
  };
  return InCatalogChange(volume, [&] {
    uint8_t bytes[8] = {};
    if (volume->isHfsPlus) {
      Put64(bytes, logical);
      write(resource ? 168 : 88, bytes, 8);
      Put32(bytes, Blocks(fork));
      write(resource ? 180 : 100, bytes, 4);
    } else {
      Put32(bytes, static_cast<uint32_t>(logical));
      Put32(bytes + 4, static_cast<uint32_t>(fork.change.physicalSize));
      write(resource ? 36 : 26, bytes, 8);
    }
    fork.change.logicalSize = logical;
    return STATUS_SUCCESS;
  });
}

// Writes `data` over the start of the fork's blocks, then records it as the logical size.
void WriteForkData(ForkUnderTest& fork, const std::vector<uint8_t>& data) {
  HfsVolume* volume = fork.change.volume;
  CompleteMap map;
  BuildCompleteMap(volume, fork.change.fileId, fork.change.forkType, fork.first, fork.change.physicalSize, &map);
  uint64_t done = 0;
  for (const ExtentEntry& e : map) {
    if (done == data.size()) break;
    const uint64_t piece = std::min<uint64_t>(e.length, data.size() - done);
    VolumeTransfer(volume, const_cast<uint8_t*>(data.data()) + done, e.partitionOffset, static_cast<uint32_t>(piece),
                   true);
    done += piece;
  }
  ASSERT_EQ(done, data.size());
  ASSERT_EQ(WriteSizes(fork, data.size()), STATUS_SUCCESS);
}

std::vector<uint8_t> Pattern(size_t size, uint32_t seed) {
  std::vector<uint8_t> bytes(size);
  for (auto& b : bytes) {
    seed = seed * 1103515245 + 12345;
    b = static_cast<uint8_t>(seed >> 16);
  }
  return bytes;
}


// The data fork of an HFS file as hfsutils reads it.
std::vector<uint8_t> HcopyRead(const std::filesystem::path& image, const std::string& name) {
  const std::filesystem::path home = image.string() + ".hcopy";
  std::filesystem::create_directories(home);
  const std::filesystem::path out = home / "out";
  const int status = Shell("cd '" + home.string() + "' && export HOME='" + home.string() + "' && hmount '" +
                           image.string() + "' >/dev/null && hcopy -r ':" + name + "' '" + out.string() +
                           "' && humount >/dev/null");
  std::vector<uint8_t> bytes = status == 0 ? ReadFile(out) : std::vector<uint8_t>{};
  std::filesystem::remove_all(home);
  EXPECT_EQ(status, 0) << "hcopy -r :" << name;
  return bytes;
}

// The fork as the engine's own read path (a fresh read-only mount) returns it.
std::vector<uint8_t> EngineRead(const std::filesystem::path& image, uint32_t parentId, const std::u16string& name,
                                bool resource) {
  TestVolume volume(image);
  EXPECT_EQ(volume.mountStatus(), STATUS_SUCCESS);
  NTSTATUS status = 0;
  std::vector<uint8_t> bytes = volume.ReadFork(parentId, name, resource, &status);
  EXPECT_EQ(status, STATUS_SUCCESS);
  return bytes;
}

void ExpectFreeCountMatchesBitmap(const std::filesystem::path& image) {
  DiskBitmap disk(image);
  EXPECT_EQ(disk.freeBlocks(), disk.CountClear());
}

// Forces the tree's (loaded) header to report `freeNodes`, so that the reservation rule fires.
void ForceFreeNodes(BTreeControl* tree, uint32_t freeNodes) {
  LoadTreeHeader(tree);
  tree->header.freeNodes = freeNodes;
}

// ---------------------------------------------------------------------------------------
// HFS: a 4 MB volume made by hfsutils (512-byte blocks, 8185 of them: four bitmap chunks),
// with a 2048-byte file "a" and an empty file "e".

class HfsAllocationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    image_ = std::make_unique<TempImage>(TempImage::FromBytes({}));
    if (!MakeHfsImage(path(), 4096, "Alloc", "head -c 2048 /dev/urandom > a; hcopy -r a :a\n: > e; hcopy -r e :e"))
      GTEST_SKIP() << "hfsutils is not installed";
  }
  const std::filesystem::path& path() const { return image_->path(); }
  void Mount() {
    volume_ = std::make_unique<WritableVolume>(path());
    ASSERT_EQ(volume_->status(), STATUS_SUCCESS);
  }
  void Unmount() { volume_.reset(); }
  HfsVolume* volume() const { return volume_->get(); }
  // The extents of "a" as made by hfsutils (one extent).
  BlockRun ExtentOfA() {
    Mount();
    auto a = FindFork(volume(), ROOT_FOLDER_ID, u"a", false);
    Runs runs = ForkRuns(volume(), *a);
    Unmount();
    EXPECT_EQ(runs.size(), 1u);
    return runs.empty() ? BlockRun{0, 0} : runs[0];
  }
  void ShapeFreeSpace(const Runs& runs) {
    DiskBitmap disk(path());
    disk.KeepOnlyFree(runs);
    disk.Save();
  }

  TestEngine engine_;
  std::unique_ptr<TempImage> image_;
  std::unique_ptr<WritableVolume> volume_;
};

struct GrowCase {
  const char* title;
  bool forkA;             // grow "a" (one extent) rather than the empty "e"
  uint32_t freeAfterA;    // free blocks right after a's extent
  Runs freeRuns;          // other free runs
  uint32_t growBy;
  Runs expectedNew;       // a's extent lengthened by `lengthenedBy`, then these extents
  uint32_t lengthenedBy;
};

TEST_F(HfsAllocationTest, GrowPlacesBlocksInPlaceThenAtTheFirstRunThatFits) {
  const GrowCase cases[] = {
      {"2 free after the last extent, growing by 3: lengthened by 2, then the first free block", true, 2,
       {{1500, 1}, {3000, 10}}, 3, {{1500, 1}}, 2},
      {"enough free after the last extent: lengthened only", true, 5, {{1500, 1}}, 3, {}, 3},
      {"runs 2, 6, 4: a fork without extents growing by 4 takes the start of the 6-run", false, 0,
       {{1000, 2}, {2045, 6}, {5000, 4}}, 4, {{2045, 4}}, 0},
      {"runs 2, 6, 4: growing by 2 takes the first run", false, 0, {{1000, 2}, {2045, 6}, {5000, 4}}, 2,
       {{1000, 2}}, 0},
      {"runs 2, 6, 4: growing by 7 takes the longest run, then the first free block", false, 0,
       {{1000, 2}, {2045, 6}, {5000, 4}}, 7, {{2045, 6}, {1000, 1}}, 0},
      {"runs of equal length: the earlier one is kept as the longest", false, 0, {{1000, 2}, {1500, 2}}, 3,
       {{1000, 2}, {1500, 1}}, 0},
      {"a run across two bitmap chunks", false, 0, {{2040, 20}}, 20, {{2040, 20}}, 0},
  };
  for (const GrowCase& c : cases) {
    SCOPED_TRACE(c.title);
    SetUp();
    if (IsSkipped()) return;
    const BlockRun a = ExtentOfA();
    Runs free = c.freeRuns;
    if (c.freeAfterA) free.push_back({a.start + a.count, c.freeAfterA});
    ShapeFreeSpace(free);
    const uint32_t freeBefore = DiskBitmap(path()).freeBlocks();

    Mount();
    auto fork = FindFork(volume(), ROOT_FOLDER_ID, c.forkA ? u"a" : u"e", false);
    const uint32_t startBlocks = Blocks(*fork);
    ASSERT_EQ(Grow(*fork, startBlocks + c.growBy), STATUS_SUCCESS);
    Runs expected;
    if (c.forkA) expected.push_back({a.start, a.count + c.lengthenedBy});
    expected.insert(expected.end(), c.expectedNew.begin(), c.expectedNew.end());
    EXPECT_EQ(ForkRuns(volume(), *fork), expected);
    EXPECT_EQ(CatalogRecordRuns(volume(), *fork), expected);
    EXPECT_EQ(Blocks(*fork), startBlocks + c.growBy);
    EXPECT_EQ(volume()->FreeBlocks(), freeBefore - c.growBy);
    Unmount();

    DiskBitmap disk(path());
    EXPECT_TRUE(disk.AllInUse(expected));
    EXPECT_EQ(disk.freeBlocks(), freeBefore - c.growBy);
    EXPECT_EQ(disk.freeBlocks(), disk.CountClear());
  }
}

TEST_F(HfsAllocationTest, GrowWithTooFewFreeBlocksFailsAtOnceAndChangesNothing) {
  ShapeFreeSpace({{1000, 2}, {3000, 3}});
  const std::vector<uint8_t> bitsBefore = DiskBitmap(path()).Bits();
  Mount();
  auto fork = FindFork(volume(), ROOT_FOLDER_ID, u"e", false);
  EXPECT_EQ(Grow(*fork, 6), STATUS_DISK_FULL);
  EXPECT_EQ(fork->change.physicalSize, 0u);
  EXPECT_EQ(fork->first.count, 0u);
  EXPECT_EQ(CatalogRecordRuns(volume(), *fork), Runs{});
  EXPECT_EQ(volume()->FreeBlocks(), 5u);
  Unmount();
  DiskBitmap disk(path());
  EXPECT_EQ(disk.Bits(), bitsBefore);
  EXPECT_EQ(disk.freeBlocks(), 5u);
}

TEST_F(HfsAllocationTest, GrowThatRunsOutOfRunsKeepsWhatItAddedForTheCallerToGiveBack) {
  // The header claims more free blocks than the bitmap has: the scan runs dry part way.
  ShapeFreeSpace({{1000, 2}});
  {
    DiskBitmap disk(path());
    disk.SetFreeBlocks(10);
    disk.Save();
  }
  Mount();
  auto fork = FindFork(volume(), ROOT_FOLDER_ID, u"e", false);
  EXPECT_EQ(Grow(*fork, 5), STATUS_DISK_FULL);
  EXPECT_EQ(ForkRuns(volume(), *fork), (Runs{{1000, 2}}));
  EXPECT_EQ(Blocks(*fork), 2u);
  ASSERT_EQ(Shrink(*fork, 0), STATUS_SUCCESS);
  EXPECT_EQ(fork->change.physicalSize, 0u);
  EXPECT_EQ(volume()->FreeBlocks(), 10u);
  Unmount();
  EXPECT_TRUE(DiskBitmap(path()).AllClear({{1000, 2}}));
}

TEST_F(HfsAllocationTest, FreeingBelowTheSearchStartLowersItAndTheNextSearchStartsThere) {
  const BlockRun a = ExtentOfA();
  ShapeFreeSpace({{1000, 2}, {2045, 6}});
  Mount();
  auto e = FindFork(volume(), ROOT_FOLDER_ID, u"e", false);
  ASSERT_EQ(Grow(*e, 4), STATUS_SUCCESS);
  EXPECT_EQ(ForkRuns(volume(), *e), (Runs{{2045, 4}}));
  EXPECT_EQ(volume()->freeSearchStart, 1000u);  // the first clear bit the scan met

  const uint32_t hintBefore = volume()->mdb.nextAllocation;
  auto forkA = FindFork(volume(), ROOT_FOLDER_ID, u"a", false);
  ASSERT_EQ(Shrink(*forkA, a.count - 1), STATUS_SUCCESS);
  const uint32_t freed = a.start + a.count - 1;
  EXPECT_EQ(volume()->freeSearchStart, freed);
  EXPECT_EQ(volume()->mdb.nextAllocation, std::min(hintBefore, freed));
  EXPECT_EQ(CatalogRecordRuns(volume(), *forkA), (Runs{{a.start, a.count - 1}}));

  // The resource fork of "e" has no extents: its first block comes from the freed one.
  auto rsrc = FindFork(volume(), ROOT_FOLDER_ID, u"e", true);
  ASSERT_EQ(Grow(*rsrc, 1), STATUS_SUCCESS);
  EXPECT_EQ(CatalogRecordRuns(volume(), *rsrc), (Runs{{freed, 1}}));
  EXPECT_EQ(CatalogRecordRuns(volume(), *e), (Runs{{2045, 4}}));  // the data fork's descriptors are untouched
  Unmount();
  ExpectFreeCountMatchesBitmap(path());
}

TEST_F(HfsAllocationTest, ThirdExtentGoesInTheCatalogRecordAndTheFourthStartsAnExtentsRecord) {
  const BlockRun a = ExtentOfA();
  ASSERT_EQ(a.count, 4u);
  ShapeFreeSpace({{1000, 1}, {2000, 1}, {3000, 1}});
  Mount();
  auto fork = FindFork(volume(), ROOT_FOLDER_ID, u"a", false);
  ASSERT_EQ(Grow(*fork, 7), STATUS_SUCCESS);
  EXPECT_EQ(CatalogRecordRuns(volume(), *fork), (Runs{{a.start, 4}, {1000, 1}, {2000, 1}}));
  ExtentMap overflow;
  ASSERT_TRUE(LookupOverflowExtents(volume(), fork->change.fileId, FORK_DATA, 6 * 512, false, &overflow));
  EXPECT_EQ(overflow.forkOffset, 6u * 512);  // keyed at the total blocks of the first record
  EXPECT_EQ(RunsOf(volume(), overflow), (Runs{{3000, 1}}));
  const std::vector<uint8_t> data = Pattern(7 * 512, 7);
  WriteForkData(*fork, data);
  EXPECT_EQ(volume()->FreeBlocks(), 0u);
  Unmount();
  ExpectFreeCountMatchesBitmap(path());
  EXPECT_EQ(HcopyRead(path(), "a"), data);

  // Removing the only extent of the extents record deletes the record.
  Mount();
  fork = FindFork(volume(), ROOT_FOLDER_ID, u"a", false);
  ASSERT_EQ(Shrink(*fork, 6), STATUS_SUCCESS);
  EXPECT_FALSE(LookupOverflowExtents(volume(), fork->change.fileId, FORK_DATA, 5 * 512, false, &overflow));
  LoadTreeHeader(&volume()->extents.tree);
  EXPECT_EQ(volume()->extents.tree.header.leafRecords, 0u);
  EXPECT_EQ(volume()->extents.tree.header.treeDepth, 0u);
  ASSERT_EQ(WriteSizes(*fork, 6 * 512), STATUS_SUCCESS);
  Unmount();
  DiskBitmap disk(path());
  EXPECT_TRUE(disk.AllClear({{3000, 1}}));
  EXPECT_EQ(disk.freeBlocks(), 1u);
  EXPECT_EQ(disk.freeBlocks(), disk.CountClear());
  EXPECT_EQ(HcopyRead(path(), "a"), std::vector<uint8_t>(data.begin(), data.begin() + 6 * 512));

  // Shrinking to 0 frees everything.
  Mount();
  fork = FindFork(volume(), ROOT_FOLDER_ID, u"a", false);
  ASSERT_EQ(Shrink(*fork, 0), STATUS_SUCCESS);
  EXPECT_EQ(fork->change.physicalSize, 0u);
  EXPECT_EQ(fork->first.count, 0u);
  EXPECT_EQ(CatalogRecordRuns(volume(), *fork), Runs{});
  ASSERT_EQ(WriteSizes(*fork, 0), STATUS_SUCCESS);
  Unmount();
  DiskBitmap after(path());
  EXPECT_TRUE(after.AllClear({{a.start, 4}, {1000, 1}, {2000, 1}, {3000, 1}}));
  EXPECT_EQ(after.freeBlocks(), 7u);
  EXPECT_EQ(after.freeBlocks(), after.CountClear());
  EXPECT_EQ(HcopyRead(path(), "a"), std::vector<uint8_t>{});
}

TEST_F(HfsAllocationTest, ManyExtentsGrowAndShrinkThroughSeveralExtentsRecords) {
  // Single free blocks two apart: every block added is an extent of its own.
  Runs free;
  for (uint32_t i = 0; i < 12; ++i) free.push_back({1000 + 2 * i, 1});
  ShapeFreeSpace(free);
  Mount();
  auto fork = FindFork(volume(), ROOT_FOLDER_ID, u"e", false);
  ASSERT_EQ(Grow(*fork, 12), STATUS_SUCCESS);
  EXPECT_EQ(ForkRuns(volume(), *fork), free);
  EXPECT_EQ(CatalogRecordRuns(volume(), *fork), Runs(free.begin(), free.begin() + 3));
  // Records of three extents each, keyed at blocks 3, 6 and 9.
  for (uint32_t start : {3u, 6u, 9u}) {
    ExtentMap record;
    ASSERT_TRUE(LookupOverflowExtents(volume(), fork->change.fileId, FORK_DATA, uint64_t{start} * 512, false, &record));
    EXPECT_EQ(record.forkOffset, uint64_t{start} * 512);
    EXPECT_EQ(RunsOf(volume(), record), Runs(free.begin() + start, free.begin() + start + 3));
  }
  const std::vector<uint8_t> data = Pattern(12 * 512 - 100, 12);
  WriteForkData(*fork, data);
  Unmount();
  ExpectFreeCountMatchesBitmap(path());
  EXPECT_EQ(HcopyRead(path(), "e"), data);

  // Back to 4 blocks: the records at 6 and 9 go, the one at 3 keeps its first descriptor.
  Mount();
  fork = FindFork(volume(), ROOT_FOLDER_ID, u"e", false);
  ASSERT_EQ(Shrink(*fork, 4), STATUS_SUCCESS);
  EXPECT_EQ(ForkRuns(volume(), *fork), Runs(free.begin(), free.begin() + 4));
  ExtentMap record;
  ASSERT_TRUE(LookupOverflowExtents(volume(), fork->change.fileId, FORK_DATA, 3 * 512, false, &record));
  EXPECT_EQ(record.count, 1u);
  EXPECT_FALSE(LookupOverflowExtents(volume(), fork->change.fileId, FORK_DATA, 6 * 512, false, &record));
  ASSERT_EQ(WriteSizes(*fork, 4 * 512), STATUS_SUCCESS);
  Unmount();
  DiskBitmap disk(path());
  EXPECT_EQ(disk.freeBlocks(), 8u);
  EXPECT_EQ(disk.freeBlocks(), disk.CountClear());
  EXPECT_TRUE(disk.AllClear(Runs(free.begin() + 4, free.end())));
  EXPECT_EQ(HcopyRead(path(), "e"), std::vector<uint8_t>(data.begin(), data.begin() + 4 * 512));
}

TEST_F(HfsAllocationTest, ShrinkingShortensTheLastExtentOfAnExtentsRecord) {
  ShapeFreeSpace({{1000, 1}, {1010, 1}, {1020, 1}, {1030, 5}});
  Mount();
  auto fork = FindFork(volume(), ROOT_FOLDER_ID, u"e", false);
  // Growing one block at a time takes the single blocks in order; the last step needs 5.
  for (uint32_t blocks : {1u, 2u, 3u, 8u}) ASSERT_EQ(Grow(*fork, blocks), STATUS_SUCCESS);
  EXPECT_EQ(CatalogRecordRuns(volume(), *fork), (Runs{{1000, 1}, {1010, 1}, {1020, 1}}));
  ExtentMap record;
  ASSERT_TRUE(LookupOverflowExtents(volume(), fork->change.fileId, FORK_DATA, 3 * 512, false, &record));
  EXPECT_EQ(RunsOf(volume(), record), (Runs{{1030, 5}}));
  ASSERT_EQ(Shrink(*fork, 6), STATUS_SUCCESS);
  ASSERT_TRUE(LookupOverflowExtents(volume(), fork->change.fileId, FORK_DATA, 3 * 512, false, &record));
  EXPECT_EQ(RunsOf(volume(), record), (Runs{{1030, 3}}));
  const std::vector<uint8_t> data = Pattern(6 * 512, 6);
  WriteForkData(*fork, data);
  Unmount();
  DiskBitmap disk(path());
  EXPECT_TRUE(disk.AllInUse({{1030, 3}}));
  EXPECT_TRUE(disk.AllClear({{1033, 2}}));
  EXPECT_EQ(disk.freeBlocks(), 2u);
  EXPECT_EQ(disk.freeBlocks(), disk.CountClear());
  EXPECT_EQ(HcopyRead(path(), "e"), data);
}

TEST_F(HfsAllocationTest, ShrinkingReleasesOnlyTheTailOfALongerExtent) {
  ShapeFreeSpace({{1000, 10}});
  Mount();
  auto fork = FindFork(volume(), ROOT_FOLDER_ID, u"e", false);
  ASSERT_EQ(Grow(*fork, 10), STATUS_SUCCESS);
  ASSERT_EQ(Shrink(*fork, 3), STATUS_SUCCESS);
  EXPECT_EQ(CatalogRecordRuns(volume(), *fork), (Runs{{1000, 3}}));
  EXPECT_EQ(volume()->FreeBlocks(), 7u);
  EXPECT_EQ(volume()->freeSearchStart, 1000u);  // allocating never raises it; freeing above it leaves it
  BeginAllocation(volume(), 0);
  EXPECT_EQ(FindFreeSpace(volume(), 512).offset, OffsetOf(volume(), 1003));
  EndAllocation(volume(), STATUS_SUCCESS);
  Unmount();
  DiskBitmap disk(path());
  EXPECT_TRUE(disk.AllInUse({{1000, 3}}));
  EXPECT_TRUE(disk.AllClear({{1003, 7}}));
  EXPECT_EQ(disk.freeBlocks(), disk.CountClear());
}

struct MarkCase {
  const char* title;
  int64_t firstFromEnd;  // start block, counted back from totalBlocks
  uint32_t count;
  bool allocate;
  int32_t freeBlocksOverride;  // < 0: keep
  uint32_t misalignBy;
};

TEST_F(HfsAllocationTest, MarkRefusesRangesAndCountsThatDoNotFitTheVolume) {
  const MarkCase cases[] = {
      {"a range running past the last block", 1, 2, true, -1, 0},
      {"a range starting past the last block", 0, 1, false, -1, 0},
      {"an allocation taking freeBlocks below 0", 10, 3, true, 2, 0},
      {"a free taking freeBlocks above totalBlocks", 20, 2, false, 8184, 0},
      {"a range off the block boundaries", 10, 1, true, -1, 100},
  };
  ShapeFreeSpace({{8175, 10}});
  Mount();
  HfsVolume* v = volume();
  const uint32_t total = v->TotalBlocks();
  ASSERT_EQ(total, 8185u);
  const uint16_t freeBefore = v->mdb.freeBlocks;
  for (const MarkCase& c : cases) {
    SCOPED_TRACE(c.title);
    v->mdb.freeBlocks = c.freeBlocksOverride < 0 ? freeBefore : static_cast<uint16_t>(c.freeBlocksOverride);
    const uint16_t countBefore = v->mdb.freeBlocks;
    VolumeRange range = RangeOf(v, {static_cast<uint32_t>(total - c.firstFromEnd), c.count});
    range.offset += c.misalignBy;
    BeginAllocation(v, 0);
    EXPECT_EQ(StatusOf([&] { MarkRange(v, range, c.allocate); }), STATUS_DISK_CORRUPT_ERROR);
    EndAllocation(v, STATUS_SUCCESS);
    EXPECT_EQ(v->mdb.freeBlocks, countBefore);
  }
  v->mdb.freeBlocks = freeBefore;
  WriteVolumeHeader(v);
  Unmount();
  DiskBitmap disk(path());
  EXPECT_TRUE(disk.AllClear({{8175, 10}}));
  EXPECT_EQ(disk.freeBlocks(), 10u);
  EXPECT_EQ(disk.CountClear(), 10u);
}

TEST_F(HfsAllocationTest, SearchesNeverHandOutTheLastBlockNorBitsPastIt) {
  // The last two blocks are free; the seven bits after the last in the same byte are clear too.
  // Apple's checker refuses an HFS extent that reaches the last block, so it stays free.
  ShapeFreeSpace({{8183, 2}});
  Mount();
  HfsVolume* v = volume();
  EXPECT_EQ(AllocatableBlocks(v), 8184u);
  BeginAllocation(v, 0);
  EXPECT_EQ(CountFreeRun(v, OffsetOf(v, 8183), 8 * 512), 512u);
  EXPECT_EQ(CountFreeRun(v, OffsetOf(v, 8184), 8 * 512), 0u);
  const VolumeRange found = FindFreeSpace(v, 4 * 512);
  EXPECT_EQ(found.offset, OffsetOf(v, 8183));
  EXPECT_EQ(found.length, 512u);
  MarkRange(v, found, true);
  EXPECT_EQ(FindFreeSpace(v, 512).length, 0u);
  EndAllocation(v, STATUS_SUCCESS);
  EXPECT_EQ(v->FreeBlocks(), 1u);
  WriteVolumeHeader(v);
  Unmount();
  DiskBitmap disk(path());
  EXPECT_EQ(disk.CountClear(), 1u);
  EXPECT_EQ(disk.freeBlocks(), 1u);
}

// ---------------------------------------------------------------------------------------
// Tree reservations and the extents of the B-tree files.

TEST_F(HfsAllocationTest, BeginAllocationReservesExtentsTreeGrowthOnlyForAMultipleOfTheRecordSize) {
  const uint32_t firstFree = DiskBitmap(path()).FirstClear();
  Mount();
  HfsVolume* v = volume();
  const uint32_t freeBefore = v->FreeBlocks();
  const struct {
    uint32_t extents;
    bool reserves;
  } cases[] = {{0, false}, {1, false}, {2, false}, {3, true}, {4, false}, {6, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.extents);
    ForceFreeNodes(&v->extents.tree, 0);
    BeginAllocation(v, c.extents);
    EXPECT_EQ(v->extents.reservationPending, c.reserves);
    if (c.reserves) {
      // The extents file is followed by the catalog file: the clump (63 blocks) comes from
      // the first free run.
      EXPECT_EQ(v->extents.reservationOffset, OffsetOf(v, firstFree));
      EXPECT_EQ(v->extents.reservationLength, uint64_t{v->mdb.extentsClumpSize});
      EXPECT_EQ(v->FreeBlocks(), freeBefore - v->mdb.extentsClumpSize / 512);
    }
    EndAllocation(v, STATUS_UNSUCCESSFUL);  // the header is read again
    EXPECT_FALSE(v->extents.reservationPending);
    EXPECT_EQ(v->FreeBlocks(), freeBefore);
  }
  // Nested allocations keep the reservation until the outermost ends.
  ForceFreeNodes(&v->extents.tree, 0);
  BeginAllocation(v, 0);
  BeginAllocation(v, 3);
  EndAllocation(v, STATUS_SUCCESS);
  EXPECT_TRUE(v->extents.reservationPending);
  EndAllocation(v, STATUS_UNSUCCESSFUL);
  EXPECT_FALSE(v->extents.reservationPending);
  EXPECT_EQ(v->extents.allocationDepth, 0u);
  EXPECT_EQ(v->FreeBlocks(), freeBefore);
  WriteVolumeHeader(v);
  Unmount();
  ExpectFreeCountMatchesBitmap(path());
}

TEST_F(HfsAllocationTest, AFailedReservationIsADiskFullThatLeavesNothingHeld) {
  // Four single free blocks: no run can take the extents tree's growth.
  const Runs free{{1000, 1}, {1002, 1}, {1004, 1}, {1006, 1}};
  ShapeFreeSpace(free);
  Mount();
  HfsVolume* v = volume();
  ForceFreeNodes(&v->extents.tree, 0);
  EXPECT_EQ(StatusOf([&] { BeginAllocation(v, 3); }), STATUS_DISK_FULL);
  EXPECT_EQ(v->extents.allocationDepth, 0u);
  EXPECT_FALSE(v->extents.reservationPending);
  EXPECT_EQ(v->FreeBlocks(), 4u);
  // Another thread can take the extents tree lock at once.
  bool taken = false;
  std::thread other([&] {
    taken = Platform().AcquireResource(v->extents.tree.treeLock, true, false);
    if (taken) Platform().ReleaseResource(v->extents.tree.treeLock);
  });
  other.join();
  EXPECT_TRUE(taken);
  // A grow whose fourth extent needs a new extents record reports the full disk without
  // throwing, keeping the three extents it added for the caller to give back.
  auto fork = FindFork(v, ROOT_FOLDER_ID, u"e", false);
  ForceFreeNodes(&v->extents.tree, 0);
  bool threw = false;
  NTSTATUS returned = STATUS_SUCCESS;
  InCatalogChange(v, [&] {
    try {
      returned = GrowFork(&fork->change, 4);
    } catch (const StatusException&) {
      threw = true;
      throw;
    }
    return returned;
  });
  EXPECT_FALSE(threw);
  EXPECT_EQ(returned, STATUS_DISK_FULL);
  EXPECT_EQ(ForkRuns(v, *fork), Runs(free.begin(), free.begin() + 3));
  EXPECT_EQ(v->extents.allocationDepth, 0u);
  ASSERT_EQ(Shrink(*fork, 0), STATUS_SUCCESS);
  EXPECT_EQ(v->FreeBlocks(), 4u);
  Unmount();
  DiskBitmap disk(path());
  EXPECT_TRUE(disk.AllClear(free));
  EXPECT_EQ(disk.freeBlocks(), disk.CountClear());
}

TEST(TreeReservationTest, CatalogReservationGrowsInPlaceUpToTheClump) {
  TestEngine engine;
  TempImage image = TempImage::FromBytes({});
  if (!MakeHfsImage(image.path(), 4096, "Empty", "")) GTEST_SKIP() << "hfsutils is not installed";
  {
    // A free run before the catalog's end (its bits only; nothing else is written) must not
    // be taken while the blocks right after the catalog file are free.
    DiskBitmap disk(image.path());
    disk.KeepOnlyFree({{100, 20}, {126, 500}});
    disk.Save();
  }
  WritableVolume mounted(image.path());
  ASSERT_EQ(mounted.status(), STATUS_SUCCESS);
  HfsVolume* v = mounted.get();
  const ExtentMap catalog = ExtentRecordToMap(v, v->mdb.catalogFileExtents, 0);
  ASSERT_EQ(catalog.count, 1u);
  const uint64_t catalogEnd = catalog.entries[0].partitionOffset + catalog.entries[0].length;
  const uint32_t freeBefore = v->FreeBlocks();
  LoadTreeHeader(&v->catalog.tree);
  // With no free node the tree needs treeDepth + 3 nodes: a step smaller than that is raised to it.
  const uint64_t needed = (v->catalog.tree.header.treeDepth + 3u) * 512u;
  ASSERT_LT(needed, 4096u);
  const struct {
    uint32_t cap;
    uint64_t expected;
  } cases[] = {{0, v->mdb.catalogClumpSize}, {4096, 4096}, {1000, needed}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cap);
    BeginTreeChange(&v->catalog.tree);
    ForceFreeNodes(&v->catalog.tree, 0);
    ReserveTreeGrowth(v, &v->catalog, c.cap);
    EXPECT_TRUE(v->catalog.reservationPending);
    EXPECT_EQ(v->catalog.reservationOffset, catalogEnd);
    EXPECT_EQ(v->catalog.reservationLength, c.expected);
    EXPECT_EQ(v->FreeBlocks(), freeBefore - c.expected / 512);
    ReleaseTreeReservation(v, &v->catalog);
    EXPECT_FALSE(v->catalog.reservationPending);
    EXPECT_EQ(v->FreeBlocks(), freeBefore);
    EndTreeChange(&v->catalog.tree, STATUS_UNSUCCESSFUL);
  }
  // Enough free nodes: nothing is reserved.
  BeginTreeChange(&v->catalog.tree);
  ReserveTreeGrowth(v, &v->catalog, 0);
  EXPECT_FALSE(v->catalog.reservationPending);
  EndTreeChange(&v->catalog.tree, STATUS_UNSUCCESSFUL);
}

TEST(TreeFileExtentsTest, AppendExtentKeepsTheTreeFilesFirstRecordInTheVolumeHeader) {
  TestEngine engine;
  TempImage image = TempImage::FromBytes({});
  if (!MakeHfsImage(image.path(), 4096, "Empty", "")) GTEST_SKIP() << "hfsutils is not installed";
  WritableVolume mounted(image.path());
  ASSERT_EQ(mounted.status(), STATUS_SUCCESS);
  HfsVolume* v = mounted.get();
  const Runs catalogBefore = RunsOf(v, ExtentRecordToMap(v, v->mdb.catalogFileExtents, 0));
  ASSERT_EQ(catalogBefore.size(), 1u);
  const BlockRun c0 = catalogBefore[0];
  SizeChange change;
  change.volume = v;
  change.fileId = CATALOG_FILE_ID;
  change.physicalSize = v->mdb.catalogFileSize;
  BeginAllocation(v, 0);
  const struct {
    BlockRun range;
    Runs header;
    Runs overflow;  // the catalog file's extents record starting after the header's blocks
  } steps[] = {
      {{c0.start + c0.count, 2}, {{c0.start, c0.count + 2}}, {}},
      {{3000, 1}, {{c0.start, c0.count + 2}, {3000, 1}}, {}},
      {{3100, 1}, {{c0.start, c0.count + 2}, {3000, 1}, {3100, 1}}, {}},
      {{3200, 1}, {{c0.start, c0.count + 2}, {3000, 1}, {3100, 1}}, {{3200, 1}}},
      {{3201, 4}, {{c0.start, c0.count + 2}, {3000, 1}, {3100, 1}}, {{3200, 5}}},
      {{3300, 1}, {{c0.start, c0.count + 2}, {3000, 1}, {3100, 1}}, {{3200, 5}, {3300, 1}}},
  };
  uint64_t blocks = c0.count;
  for (const auto& step : steps) {
    SCOPED_TRACE(step.range);
    AppendExtent(&change, RangeOf(v, step.range));
    blocks += step.range.count;
    EXPECT_EQ(change.physicalSize, blocks * 512);
    EXPECT_EQ(RunsOf(v, ExtentRecordToMap(v, v->mdb.catalogFileExtents, 0)), step.header);
    ExtentMap record;
    const bool found = LookupOverflowExtents(v, CATALOG_FILE_ID, FORK_DATA, (blocks - 1) * 512, true, &record);
    EXPECT_EQ(found, !step.overflow.empty());
    if (found) {
      EXPECT_EQ(record.forkOffset, (c0.count + 4) * 512u);
      EXPECT_EQ(RunsOf(v, record), step.overflow);
    }
    ExtentEntry last;
    bool inOverflow = false;
    ASSERT_TRUE(FindLastExtent(&change, &last, nullptr, &inOverflow));
    EXPECT_EQ(inOverflow, !step.overflow.empty());
    EXPECT_EQ(last.partitionOffset + last.length, RangeOf(v, step.range).offset + RangeOf(v, step.range).length);
  }

  // The extents file has nowhere to put a fourth extent.
  SizeChange extentsFile;
  extentsFile.volume = v;
  extentsFile.fileId = EXTENTS_FILE_ID;
  extentsFile.physicalSize = v->mdb.extentsFileSize;
  AppendExtent(&extentsFile, RangeOf(v, {4000, 1}));
  AppendExtent(&extentsFile, RangeOf(v, {4100, 1}));
  uint8_t headerRecord[12];
  std::memcpy(headerRecord, v->mdb.extentsFileExtents, sizeof headerRecord);
  const uint64_t sizeBefore = extentsFile.physicalSize;
  EXPECT_EQ(StatusOf([&] { AppendExtent(&extentsFile, RangeOf(v, {4200, 1})); }), STATUS_DISK_CORRUPT_ERROR);
  EXPECT_EQ(std::memcmp(headerRecord, v->mdb.extentsFileExtents, sizeof headerRecord), 0);
  EXPECT_EQ(extentsFile.physicalSize, sizeBefore);
  // Only the extents file's last extent can still be lengthened.
  AppendExtent(&extentsFile, RangeOf(v, {4101, 1}));
  EXPECT_EQ(RunsOf(v, ExtentRecordToMap(v, v->mdb.extentsFileExtents, 0)).back(), (BlockRun{4100, 2}));
  EndAllocation(v, STATUS_UNSUCCESSFUL);
  // Nothing of this test may reach the image: the header copy is not written.
}

TEST(ForkExtentsTest, DamagedForkDescriptionsAreRefused) {
  TestEngine engine;
  TempImage image = TempImage::FromBytes({});
  if (!MakeHfsImage(image.path(), 800, "Damaged", "head -c 2048 /dev/urandom > a; hcopy -r a :a"))
    GTEST_SKIP() << "hfsutils is not installed";
  WritableVolume mounted(image.path());
  ASSERT_EQ(mounted.status(), STATUS_SUCCESS);
  HfsVolume* v = mounted.get();
  const struct {
    const char* title;
    std::function<void(ForkUnderTest&)> damage;
    NTSTATUS grow;
  } cases[] = {
      {"physical size not a whole number of blocks", [](ForkUnderTest& f) { f.change.physicalSize += 100; },
       STATUS_DISK_CORRUPT_ERROR},
      {"extents but physical size 0", [](ForkUnderTest& f) { f.change.physicalSize = 0; }, STATUS_DISK_CORRUPT_ERROR},
      {"extents shorter than the physical size, no extents record",
       [](ForkUnderTest& f) { f.change.physicalSize += 512; }, STATUS_DISK_CORRUPT_ERROR},
      {"extents longer than the physical size", [](ForkUnderTest& f) { f.change.physicalSize -= 512; },
       STATUS_DISK_CORRUPT_ERROR},
      {"a catalog fork claiming the catalog file's ID", [](ForkUnderTest& f) { f.change.fileId = CATALOG_FILE_ID; },
       STATUS_DISK_CORRUPT_ERROR},
      {"a catalog record of another file", [](ForkUnderTest& f) { f.change.fileId += 1; }, STATUS_DISK_CORRUPT_ERROR},
  };
  const uint32_t freeBefore = v->FreeBlocks();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title);
    auto fork = FindFork(v, ROOT_FOLDER_ID, u"a", false);
    c.damage(*fork);
    EXPECT_EQ(Grow(*fork, Blocks(*fork) + 2), c.grow);
    auto again = FindFork(v, ROOT_FOLDER_ID, u"a", false);
    c.damage(*again);
    EXPECT_EQ(Shrink(*again, 0), STATUS_DISK_CORRUPT_ERROR);
    EXPECT_EQ(v->extents.allocationDepth, 0u);
  }
  // Each refusal came before any block changed hands.
  EXPECT_EQ(v->FreeBlocks(), freeBefore);
  auto fork = FindFork(v, ROOT_FOLDER_ID, u"a", false);
  EXPECT_EQ(ForkRuns(v, *fork).size(), 1u);
}

// ---------------------------------------------------------------------------------------
// HFS+: the dfvfs image (4096-byte blocks, 1014 of them).

class HfsPlusAllocationTest : public ::testing::Test {
 protected:
  void SetUp() override { image_ = std::make_unique<TempImage>(TempImage::FromFixture("dfvfs-hfsplus.raw")); }
  const std::filesystem::path& path() const { return image_->path(); }
  TestEngine engine_;
  std::unique_ptr<TempImage> image_;
};

TEST_F(HfsPlusAllocationTest, NinthExtentStartsAnExtentsRecordAtTheSumOfTheFirstEight) {
  Runs free;
  for (uint32_t i = 0; i < 9; ++i) free.push_back({600 + 3 * i, 1});
  {
    DiskBitmap disk(path());
    disk.KeepOnlyFree(free);
    disk.Save();
  }
  std::vector<uint8_t> data;
  {
    WritableVolume mounted(path());
    ASSERT_EQ(mounted.status(), STATUS_SUCCESS);
    HfsVolume* v = mounted.get();
    auto fork = FindFork(v, ROOT_FOLDER_ID, u"passwords.txt", false);
    ASSERT_EQ(fork->first.count, 1u);
    const BlockRun original = RunsOf(v, fork->first)[0];
    ASSERT_EQ(Grow(*fork, 10), STATUS_SUCCESS);
    Runs expected{original};
    expected.insert(expected.end(), free.begin(), free.end());
    EXPECT_EQ(ForkRuns(v, *fork), expected);
    EXPECT_EQ(CatalogRecordRuns(v, *fork), Runs(expected.begin(), expected.begin() + 8));
    ExtentMap record;
    ASSERT_TRUE(LookupOverflowExtents(v, fork->change.fileId, FORK_DATA, 8 * 4096, false, &record));
    EXPECT_EQ(record.forkOffset, 8u * 4096);
    EXPECT_EQ(RunsOf(v, record), (Runs{free[7], free[8]}));
    data = Pattern(10 * 4096 - 5, 9);
    WriteForkData(*fork, data);
    EXPECT_EQ(v->FreeBlocks(), 0u);
  }
  ExpectFreeCountMatchesBitmap(path());
  EXPECT_EQ(EngineRead(path(), ROOT_FOLDER_ID, u"passwords.txt", false), data);

  {
    WritableVolume mounted(path());
    ASSERT_EQ(mounted.status(), STATUS_SUCCESS);
    HfsVolume* v = mounted.get();
    auto fork = FindFork(v, ROOT_FOLDER_ID, u"passwords.txt", false);
    ASSERT_EQ(Shrink(*fork, 9), STATUS_SUCCESS);
    ExtentMap record;
    ASSERT_TRUE(LookupOverflowExtents(v, fork->change.fileId, FORK_DATA, 8 * 4096, false, &record));
    EXPECT_EQ(RunsOf(v, record), (Runs{free[7]}));
    ASSERT_EQ(Shrink(*fork, 8), STATUS_SUCCESS);
    EXPECT_FALSE(LookupOverflowExtents(v, fork->change.fileId, FORK_DATA, 7 * 4096, false, &record));
    ASSERT_EQ(WriteSizes(*fork, 8 * 4096), STATUS_SUCCESS);
  }
  DiskBitmap disk(path());
  EXPECT_TRUE(disk.AllClear({free[7], free[8]}));
  EXPECT_EQ(disk.freeBlocks(), 2u);
  EXPECT_EQ(disk.freeBlocks(), disk.CountClear());
  EXPECT_EQ(EngineRead(path(), ROOT_FOLDER_ID, u"passwords.txt", false),
            std::vector<uint8_t>(data.begin(), data.begin() + 8 * 4096));
}

TEST_F(HfsPlusAllocationTest, DataAndResourceForksKeepTheirOwnDescriptors) {
  const struct {
    uint32_t parentId;
    const char16_t* name;
    bool resource;
  } forks[] = {{18, u"a_resourcefork", true}, {18, u"a_resourcefork", false}, {ROOT_FOLDER_ID, u"passwords.txt", true}};
  std::vector<std::vector<uint8_t>> written;
  {
    WritableVolume mounted(path());
    ASSERT_EQ(mounted.status(), STATUS_SUCCESS);
    HfsVolume* v = mounted.get();
    uint32_t seed = 1;
    for (const auto& f : forks) {
      SCOPED_TRACE(std::string(f.resource ? "resource " : "data ") + std::to_string(f.parentId));
      auto fork = FindFork(v, f.parentId, f.name, f.resource);
      const uint32_t blocks = Blocks(*fork);
      const Runs before = CatalogRecordRuns(v, *fork);
      ASSERT_EQ(Grow(*fork, blocks + 2), STATUS_SUCCESS);
      const Runs after = CatalogRecordRuns(v, *fork);
      EXPECT_EQ(ForkRuns(v, *fork), after);
      EXPECT_EQ(Blocks(*fork), blocks + 2);
      EXPECT_TRUE(std::equal(before.begin(), before.end() - (before.empty() ? 0 : 1), after.begin()));
      written.push_back(Pattern((blocks + 2) * 4096 - 17, seed++));
      WriteForkData(*fork, written.back());
    }
    // The other fork of each file is as it was.
    auto other = FindFork(v, ROOT_FOLDER_ID, u"passwords.txt", false);
    EXPECT_EQ(other->change.logicalSize, 116u);
  }
  ExpectFreeCountMatchesBitmap(path());
  for (size_t i = 0; i < std::size(forks); ++i)
    EXPECT_EQ(EngineRead(path(), forks[i].parentId, forks[i].name, forks[i].resource), written[i]) << i;
}

}  // namespace
