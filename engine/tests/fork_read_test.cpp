// Forks: reading through the first extent record and the extents tree, the complete map,
// shared fork objects and clamping at the logical size.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "engine_test_support.h"
#include "hfs_volume.h"
#include "hfs_fork.h"

namespace {

// Counts device transfers.
class CountingDevice : public BlockDevice {
 public:
  // Forwards every call to the wrapped device unchanged and only counts `Transfer` calls. Tests
  // read `transfers` before and after a request to learn how many device accesses it cost.
  explicit CountingDevice(BlockDevice& inner) : inner_(inner) {}
  NTSTATUS Transfer(void* buffer, uint64_t bufferOffset, uint64_t offset, uint32_t length, uint32_t flags,
                    uint32_t* transferred) override {
    ++transfers;
    return inner_.Transfer(buffer, bufferOffset, offset, length, flags, transferred);
  }
  uint64_t Length() override { return inner_.Length(); }
  void RememberHeaderSector(uint64_t sector) override { inner_.RememberHeaderSector(sector); }
  int transfers = 0;

 private:
  BlockDevice& inner_;
};

// A fixed seed and wrapping 32-bit arithmetic give the same bytes on every run, so a mismatch
// points at the same offset each time. Each byte takes bits 16–23 of the state.
std::vector<uint8_t> Pattern(size_t size) {
  std::vector<uint8_t> bytes(size);
  uint32_t x = 12345;
  for (auto& b : bytes) {
    x = x * 1103515245 + 12345;
    b = static_cast<uint8_t>(x >> 16);
  }
  return bytes;
}

// An HFS volume whose file "big" is scattered over many extents (so most live in the
// extents tree), plus a small file.
class ForkReadTest : public ::testing::Test {
 protected:
  // The 100 small files of 6000 bytes fill the volume in order. Deleting the odd-numbered ones
  // leaves a row of holes between survivors, and "big" (300 KB) is then copied into those holes
  // piece by piece. That spreads it over more extents than one HFS extent record holds. The volume
  // is mounted through the counting device so every transfer is seen.
  void SetUp() override {
    image_ = std::make_unique<TempImage>(TempImage::FromBytes({}));
    source_ = Pattern(300 * 1024);
    std::filesystem::path sourceFile = image_->path().string() + ".big";
    {
      std::ofstream out(sourceFile, std::ios::binary);
      out.write(reinterpret_cast<const char*>(source_.data()), static_cast<std::streamsize>(source_.size()));
    }
    std::string commands =
        "head -c 6000 /dev/zero > small\n"
        "for i in $(seq 1 100); do hcopy -r small \":f$i\"; done\n"
        "for i in $(seq 1 2 100); do hdel \":f$i\"; done\n"
        "hcopy -r '" + sourceFile.string() + "' ':big'\n"
        "echo hello > hello; hcopy -r hello ':hello'";
    bool made = MakeHfsImage(image_->path(), 800, "Forks", commands);
    // The side file is removed before the skip check, so it is not left behind either way.
    std::filesystem::remove(sourceFile);
    if (!made) GTEST_SKIP() << "hfsutils is not installed";
    device_ = FileBlockDevice::Open(image_->path().string(), false);
    counting_ = std::make_unique<CountingDevice>(*device_);
    MountRequest mount;
    mount.operation = EngineMountVolume;
    mount.target = counting_.get();
    HfsEngineRequest(&mount);
    ASSERT_EQ(mount.status, STATUS_SUCCESS);
    // `volume_` is set only after a successful mount. `TearDown` relies on it staying null to skip
    // the unmount when `SetUp` skipped or failed.
    volume_ = mount.volume;
  }
  void TearDown() override {
    if (!volume_) return;
    UnmountRequest unmount;
    unmount.operation = EngineUnmountVolume;
    unmount.target = volume_;
    HfsEngineRequest(&unmount);
  }
  HfsFork* Open(const std::u16string& name) {
    std::u16string copy = name;
    OpenForkRequest open;
    open.operation = EngineOpenFork;
    open.target = volume_;
    open.parentId = 2;
    open.name = EngineNameOf(copy);
    HfsEngineRequest(&open);
    EXPECT_EQ(open.status, STATUS_SUCCESS);
    return open.fork;
  }
  void Close(HfsFork* fork) {
    CloseForkRequest close;
    close.operation = EngineCloseFork;
    close.target = fork;
    HfsEngineRequest(&close);
    EXPECT_EQ(close.status, STATUS_SUCCESS);
  }
  // The length comes from the buffer size. The whole request is returned so callers can check both
  // `status` and `transferred`.
  ForkIoRequest Read(HfsFork* fork, uint64_t offset, std::vector<uint8_t>& buffer, uint16_t flags = 0) {
    ForkIoRequest read;
    read.operation = EngineReadFork;
    read.flags = flags;
    read.target = fork;
    read.offset = offset;
    read.length = static_cast<uint32_t>(buffer.size());
    read.buffer = buffer.data();
    HfsEngineRequest(&read);
    return read;
  }
  uint32_t SetMode(HfsFork* fork, uint32_t mode) {
    MappingModeRequest request;
    request.operation = EngineSetMappingMode;
    request.flags = MAPPING_FLAG_CHANGE;
    request.target = fork;
    request.mode = mode;
    HfsEngineRequest(&request);
    EXPECT_EQ(request.status, STATUS_SUCCESS);
    return request.mode;
  }

  TestEngine engine_;
  std::unique_ptr<TempImage> image_;
  std::vector<uint8_t> source_;
  std::unique_ptr<FileBlockDevice> device_;
  std::unique_ptr<CountingDevice> counting_;
  HfsVolume* volume_ = nullptr;
};

// An HFS extent record holds three extents, so the first record covers less than the fork and the
// rest must come from extents-tree records. Both mapping modes must return identical bytes. The
// buffer is 1000 bytes larger than the fork to check that the read stops at the logical size.
TEST_F(ForkReadTest, ScatteredForkReadsBackThroughTheExtentsTree) {
  HfsFork* fork = Open(u"big");
  ASSERT_NE(fork, nullptr);
  uint64_t inFirstRecord = 0;
  for (uint32_t i = 0; i < fork->firstRecordMap.count; ++i) inFirstRecord += fork->firstRecordMap.entries[i].length;
  ASSERT_EQ(fork->firstRecordMap.count, 3u);
  ASSERT_LT(inFirstRecord, source_.size());  // the rest is in extents-tree records
  for (uint32_t mode : {MAPPING_MODE_FIRST_RECORDS, MAPPING_MODE_COMPLETE}) {
    EXPECT_EQ(SetMode(fork, mode), mode);
    std::vector<uint8_t> whole(source_.size() + 1000);
    ForkIoRequest read = Read(fork, 0, whole);
    ASSERT_EQ(read.status, STATUS_SUCCESS);
    ASSERT_EQ(read.transferred, source_.size());
    whole.resize(read.transferred);
    EXPECT_EQ(whole, source_);
    // Reads at odd offsets and sizes, including ones inside overflow records.
    for (uint64_t offset : {1ull, 5999ull, 100000ull, 299999ull}) {
      std::vector<uint8_t> piece(777);
      read = Read(fork, offset, piece);
      ASSERT_EQ(read.status, STATUS_SUCCESS);
      // The fork is 307200 bytes, so even at offset 299999 there are 7201 bytes left, and each
      // piece expects the full 777.
      size_t expected = std::min<size_t>(777, source_.size() - offset);
      ASSERT_EQ(read.transferred, expected);
      EXPECT_TRUE(std::equal(piece.begin(), piece.begin() + expected, source_.begin() + offset)) << offset;
    }
  }
  Close(fork);
}

// `boundary` is the byte length of the first extent. Reading 100 bytes from 50 before it takes 50
// bytes from each of two extents, and each extent costs one device transfer.
TEST_F(ForkReadTest, CrossingIntoTheNextExtentTakesTwoTransfers) {
  HfsFork* fork = Open(u"big");
  const uint64_t boundary = fork->firstRecordMap.entries[0].length;
  std::vector<uint8_t> piece(100);
  int before = counting_->transfers;
  ForkIoRequest read = Read(fork, boundary - 50, piece);
  ASSERT_EQ(read.status, STATUS_SUCCESS);
  EXPECT_EQ(counting_->transfers - before, 2);
  EXPECT_TRUE(std::equal(piece.begin(), piece.end(), source_.begin() + boundary - 50));
  Close(fork);
}

// The fork holds "hello\n", which is 6 bytes. Offsets 6, 7 and 2^40 are at or past the end and
// return success with zero bytes. Offset 4 returns only the 2 bytes that remain.
TEST_F(ForkReadTest, ReadingAtOrPastTheEndReturnsNothing) {
  HfsFork* fork = Open(u"hello");
  std::vector<uint8_t> buffer(10);
  for (uint64_t offset : {6ull, 7ull, 1ull << 40}) {
    ForkIoRequest read = Read(fork, offset, buffer);
    EXPECT_EQ(read.status, STATUS_SUCCESS);
    EXPECT_EQ(read.transferred, 0u);
  }
  ForkIoRequest read = Read(fork, 4, buffer);
  EXPECT_EQ(read.transferred, 2u);  // "o\n"
  Close(fork);
}

// The name lookup ignores case, so "HELLO" finds the same file and the engine hands back the same
// fork object with its open count raised. After the first close, the second pointer must still
// read.
TEST_F(ForkReadTest, OpenersShareOneForkObject) {
  HfsFork* first = Open(u"hello");
  HfsFork* second = Open(u"HELLO");
  ASSERT_EQ(first, second);
  EXPECT_EQ(first->openCount, 2u);
  Close(first);
  std::vector<uint8_t> buffer(6);
  EXPECT_EQ(Read(second, 0, buffer).status, STATUS_SUCCESS);
  Close(second);
  // The last close removed the object from the volume's list.
  EXPECT_EQ(volume_->openForks, nullptr);
}

// The in-memory physical size is raised by one block, so the extents no longer cover it. Building
// the complete map must then report corruption instead of mapping short.
TEST_F(ForkReadTest, CompleteMapRefusesExtentsShortOfThePhysicalSize) {
  HfsFork* fork = Open(u"big");
  fork->physicalSize += volume_->blockSize;
  MappingModeRequest request;
  request.operation = EngineSetMappingMode;
  request.flags = MAPPING_FLAG_CHANGE;
  request.target = fork;
  request.mode = MAPPING_MODE_COMPLETE;
  HfsEngineRequest(&request);
  EXPECT_EQ(request.status, STATUS_DISK_CORRUPT_ERROR);
  Close(fork);
}

// In HFS the root folder's own record is keyed under parent 1 with the volume name, so this names
// the root folder.
TEST_F(ForkReadTest, FoldersHaveNoForks) {
  std::u16string name = u"Forks";
  OpenForkRequest open;
  open.operation = EngineOpenFork;
  open.target = volume_;
  open.parentId = 1;
  open.name = EngineNameOf(name);
  HfsEngineRequest(&open);
  EXPECT_EQ(open.status, STATUS_FILE_IS_A_DIRECTORY);
}

}  // namespace
