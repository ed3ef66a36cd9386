#include "journaled_block_device.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "file_block_device.h"

namespace {

using Bytes = std::vector<uint8_t>;

constexpr uint64_t kImageBytes = 64 * 1024;
constexpr int kDiedExitCode = 42;

Bytes Pattern(uint64_t seed, uint64_t length) {
  Bytes bytes(length);
  for (uint64_t i = 0; i < length; ++i) bytes[i] = static_cast<uint8_t>((i + 1) * (2 * seed + 1) + seed * 17 + i / 253);
  return bytes;
}

struct Write {
  uint64_t offset;
  uint32_t length;
  uint64_t seed;
};

// One command's structure writes: they overlap, split each other and reach the last byte of
// the medium, leaving six kept ranges.
const Write kChange[] = {
    {512, 1024, 1},    // [512, 1536)
    {600, 100, 2},     // splits it in three
    {4096, 4096, 3},   // [4096, 8192)
    {8000, 300, 4},    // replaces its tail and runs on
    {60000, 5536, 5},  // up to the end of the medium
};

Bytes Applied(Bytes image, const Write* writes, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    const Bytes data = Pattern(writes[i].seed, writes[i].length);
    std::copy(data.begin(), data.end(), image.begin() + static_cast<ptrdiff_t>(writes[i].offset));
  }
  return image;
}

NTSTATUS WriteStructure(BlockDevice& device, const Write& write) {
  Bytes data = Pattern(write.seed, write.length);
  return device.Transfer(data.data(), 0, write.offset, write.length, TRANSFER_WRITE | TRANSFER_STRUCTURE, nullptr);
}

void WriteChange(BlockDevice& device) {
  for (const Write& write : kChange) ASSERT_EQ(WriteStructure(device, write), STATUS_SUCCESS);
}

Bytes ReadBack(BlockDevice& device, uint64_t offset, uint32_t length, uint32_t flags) {
  Bytes buffer(length + 8, 0xEE);
  EXPECT_EQ(device.Transfer(buffer.data(), 8, offset, length, flags, nullptr), STATUS_SUCCESS);
  return Bytes(buffer.begin() + 8, buffer.end());
}

// Forwards to another device; counts writes and can fail one of them or end the process
// just before one, as a crash would.
class ScriptedDevice final : public BlockDevice {
 public:
  explicit ScriptedDevice(BlockDevice& inner) : inner_(inner) {}
  NTSTATUS Transfer(void* buffer, uint64_t bufferOffset, uint64_t offset, uint32_t length, uint32_t flags,
                    uint32_t* transferred) override {
    if ((flags & TRANSFER_WRITE) != 0) {
      const uint64_t index = writes++;
      if (exitBeforeWrite == index) _exit(kDiedExitCode);
      if (failWrite == index) return STATUS_IO_DEVICE_ERROR;
    }
    return inner_.Transfer(buffer, bufferOffset, offset, length, flags, transferred);
  }
  uint64_t Length() override { return inner_.Length(); }
  void RememberHeaderSector(uint64_t sector) override { inner_.RememberHeaderSector(sector); }

  uint64_t writes = 0;
  std::optional<uint64_t> failWrite;
  std::optional<uint64_t> exitBeforeWrite;

 private:
  BlockDevice& inner_;
};

// A scratch image with a pattern, and the journal path beside it.
class JournaledBlockDeviceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string dir = ::testing::TempDir() + "pom_jbd_XXXXXX";
    ASSERT_NE(mkdtemp(dir.data()), nullptr);
    dir_ = dir;
    image_ = dir_ / "disk.img";
    journal_ = JournalPathFor(image_);
    oldImage_ = Pattern(99, kImageBytes);
    newImage_ = Applied(oldImage_, kChange, std::size(kChange));
    WriteFile(image_, oldImage_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  static void WriteFile(const std::filesystem::path& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }
  static Bytes ReadFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  Bytes ImageBytes() const { return ReadFile(image_); }
  std::unique_ptr<FileBlockDevice> Open(bool writable = true) {
    return FileBlockDevice::Open(image_.string(), writable);
  }
  bool JournalExists() const { return std::filesystem::exists(journal_); }
  NTSTATUS RecoverImage(std::string* problem = nullptr) {
    auto device = Open();
    return JournaledBlockDevice::Recover(*device, journal_, problem);
  }

  // The number of writes a commit of kChange makes to the inner device.
  uint64_t CommitWrites() {
    const Bytes saved = ImageBytes();
    uint64_t writes = 0;
    {
      auto file = Open();
      ScriptedDevice counter(*file);
      JournaledBlockDevice device(counter, journal_);
      WriteChange(device);
      EXPECT_EQ(counter.writes, 0u) << "structure writes are kept until the commit";
      EXPECT_EQ(device.Commit(), STATUS_SUCCESS);
      writes = counter.writes;
    }
    WriteFile(image_, saved);
    return writes;
  }

  // Leaves behind the complete journal of a commit of kChange whose in-place writes all
  // failed; the image keeps its old bytes.
  Bytes LeaveJournal() {
    auto file = Open();
    JournaledBlockDevice device(*file, journal_);
    WriteChange(device);
    file->FailWriteAfter(0);
    EXPECT_EQ(device.Commit(), STATUS_IO_DEVICE_ERROR);
    EXPECT_TRUE(JournalExists());
    return ReadFile(journal_);
  }

  std::filesystem::path dir_;
  std::filesystem::path image_;
  std::filesystem::path journal_;
  Bytes oldImage_;
  Bytes newImage_;
};

TEST_F(JournaledBlockDeviceTest, ReadsSeeOverlappingKeptWritesAndCommitWritesExactlyThem) {
  auto file = Open();
  JournaledBlockDevice device(*file, journal_);
  Bytes model = oldImage_;
  std::mt19937 random(7);
  auto below = [&random](uint64_t limit) { return std::uniform_int_distribution<uint64_t>(0, limit - 1)(random); };

  // Writes crowd into a 6 KiB window so that they overlap, split and cover each other.
  for (uint64_t step = 0; step < 300; ++step) {
    const Write write{1000 + below(6000), static_cast<uint32_t>(1 + below(700)), step};
    ASSERT_EQ(WriteStructure(device, write), STATUS_SUCCESS);
    model = Applied(model, &write, 1);

    const uint64_t offset = 900 + below(6200);
    const uint32_t length = static_cast<uint32_t>(1 + below(1200));
    const uint32_t flags = step % 2 == 0 ? TRANSFER_STRUCTURE : TRANSFER_READ;
    const Bytes expected(model.begin() + static_cast<ptrdiff_t>(offset),
                         model.begin() + static_cast<ptrdiff_t>(offset + length));
    ASSERT_EQ(ReadBack(device, offset, length, flags), expected) << "step " << step;
  }
  EXPECT_EQ(ReadBack(device, 0, kImageBytes, TRANSFER_STRUCTURE), model);
  EXPECT_EQ(ImageBytes(), oldImage_) << "nothing reaches the medium before the commit";

  EXPECT_TRUE(device.HasPendingWrites());
  ASSERT_EQ(device.Commit(), STATUS_SUCCESS);
  EXPECT_FALSE(device.HasPendingWrites());
  EXPECT_FALSE(JournalExists());
  EXPECT_EQ(ImageBytes(), model);
  EXPECT_EQ(ReadBack(device, 0, kImageBytes, TRANSFER_STRUCTURE), model);
}

TEST_F(JournaledBlockDeviceTest, DiscardLeavesTheImageByteIdentical) {
  auto file = Open();
  JournaledBlockDevice device(*file, journal_);
  WriteChange(device);
  device.Discard();
  EXPECT_FALSE(device.HasPendingWrites());
  EXPECT_EQ(ReadBack(device, 0, kImageBytes, TRANSFER_STRUCTURE), oldImage_);
  EXPECT_EQ(device.Commit(), STATUS_SUCCESS);
  EXPECT_FALSE(JournalExists());
  EXPECT_EQ(ImageBytes(), oldImage_);
}

TEST_F(JournaledBlockDeviceTest, ForkDataGoesStraightToTheMedium) {
  auto file = Open();
  JournaledBlockDevice device(*file, journal_);
  WriteChange(device);

  // Outside the kept ranges: on the medium at once, and it stays there after a discard.
  Bytes data = Pattern(50, 2000);
  ASSERT_EQ(device.Transfer(data.data(), 0, 20000, 2000, TRANSFER_WRITE, nullptr), STATUS_SUCCESS);
  Bytes expected = oldImage_;
  std::copy(data.begin(), data.end(), expected.begin() + 20000);
  EXPECT_EQ(ImageBytes(), expected);

  // Over kept structure bytes: the later write wins, now and after the commit.
  Bytes over = Pattern(51, 200);
  ASSERT_EQ(device.Transfer(over.data(), 0, 1400, 200, TRANSFER_WRITE, nullptr), STATUS_SUCCESS);
  Bytes committed = Applied(expected, kChange, std::size(kChange));
  std::copy(over.begin(), over.end(), committed.begin() + 1400);
  EXPECT_EQ(ReadBack(device, 0, kImageBytes, TRANSFER_READ), committed);
  ASSERT_EQ(device.Commit(), STATUS_SUCCESS);
  EXPECT_EQ(ImageBytes(), committed);

  ASSERT_EQ(WriteStructure(device, {30000, 100, 52}), STATUS_SUCCESS);
  device.Discard();
  EXPECT_EQ(ImageBytes(), committed);
}

TEST_F(JournaledBlockDeviceTest, TransfersKeepTheDeviceContract) {
  auto file = Open();
  JournaledBlockDevice device(*file, journal_);
  EXPECT_EQ(device.Length(), kImageBytes / 512);
  device.RememberHeaderSector(2);
  EXPECT_EQ(file->RememberedHeaderSector(), std::optional<uint64_t>(2));

  struct Case {
    const char* what;
    uint64_t offset;
    uint32_t length;
    uint32_t flags;
    bool askCount;
    NTSTATUS status;
    uint32_t moved;
  };
  const uint32_t kWrite = TRANSFER_WRITE | TRANSFER_STRUCTURE;
  const Case cases[] = {
      {"structure write starting at the end", kImageBytes, 1, kWrite, true, STATUS_END_OF_FILE, 0},
      {"structure write near 2^64", UINT64_MAX - 3, 100, kWrite, true, STATUS_END_OF_FILE, 0},
      {"structure write running past", kImageBytes - 10, 20, kWrite, false, STATUS_END_OF_FILE, 0},
      {"structure write running past is cut", kImageBytes - 10, 20, kWrite, true, STATUS_SUCCESS, 10},
      {"memory descriptor", 0, 16, kWrite | TRANSFER_MEMORY_DESCRIPTOR, false, STATUS_INVALID_PARAMETER, 0},
      {"unknown flag", 0, 16, TRANSFER_READ | 0x100, false, STATUS_INVALID_PARAMETER, 0},
      {"read running past is cut", kImageBytes - 10, 20, TRANSFER_STRUCTURE, true, STATUS_SUCCESS, 10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes buffer = Pattern(60, c.length);
    uint32_t moved = 12345;
    EXPECT_EQ(device.Transfer(buffer.data(), 0, c.offset, c.length, c.flags, c.askCount ? &moved : nullptr),
              c.status);
    if (c.askCount) {
      EXPECT_EQ(moved, c.moved);
    }
  }
  Bytes expected = oldImage_;
  const Bytes tail = Pattern(60, 10);
  std::copy(tail.begin(), tail.end(), expected.end() - 10);
  EXPECT_EQ(ReadBack(device, 0, kImageBytes, TRANSFER_READ), expected);
  ASSERT_EQ(device.Commit(), STATUS_SUCCESS);
  EXPECT_EQ(ImageBytes(), expected);

}

TEST_F(JournaledBlockDeviceTest, StructureWritesToAReadOnlyImageAreRefused) {
  auto file = Open(false);
  JournaledBlockDevice device(*file, journal_);
  EXPECT_EQ(WriteStructure(device, {0, 10, 1}), STATUS_MEDIA_WRITE_PROTECTED);
  EXPECT_FALSE(device.HasPendingWrites());
}

// For every n, the device fails from its (n+1)-th write on, so the commit breaks off in its
// in-place writes and cannot undo them either. Opening the image again must give the old
// image (or the new one once every write got through), with no journal left.
TEST_F(JournaledBlockDeviceTest, EveryFailedWriteGivesTheOldOrTheNewImageAfterRecovery) {
  const uint64_t commitWrites = CommitWrites();
  ASSERT_EQ(commitWrites, 6u);
  for (uint64_t n = 0; n <= commitWrites; ++n) {
    SCOPED_TRACE("writes allowed: " + std::to_string(n));
    WriteFile(image_, oldImage_);
    const bool completes = n == commitWrites;
    {
      auto file = Open();
      JournaledBlockDevice device(*file, journal_);
      WriteChange(device);
      file->FailWriteAfter(n);
      EXPECT_EQ(device.Commit(), completes ? STATUS_SUCCESS : STATUS_IO_DEVICE_ERROR);
      EXPECT_EQ(JournalExists(), !completes) << "a commit that could not be undone leaves its journal";
    }
    std::string problem;
    EXPECT_EQ(RecoverImage(&problem), STATUS_SUCCESS) << problem;
    EXPECT_FALSE(JournalExists());
    EXPECT_TRUE(ImageBytes() == (completes ? newImage_ : oldImage_));
  }
}

// One write (or the sync) fails and the device then works again: the commit undoes its
// writes at once, leaves no journal, keeps the writes, and a second commit gets through.
TEST_F(JournaledBlockDeviceTest, ASingleFailureIsUndoneAtOnce) {
  const uint64_t commitWrites = CommitWrites();
  for (uint64_t failing = 0; failing <= commitWrites; ++failing) {
    const bool syncFails = failing == commitWrites;
    SCOPED_TRACE(syncFails ? std::string("sync fails") : "write " + std::to_string(failing) + " fails");
    WriteFile(image_, oldImage_);
    auto file = Open();
    ScriptedDevice scripted(*file);
    if (!syncFails) scripted.failWrite = failing;
    int syncs = 0;
    JournaledBlockDevice device(scripted, journal_, [&] {
      return syncFails && syncs++ == 0 ? STATUS_IO_DEVICE_ERROR : file->Sync();
    });
    WriteChange(device);
    EXPECT_EQ(device.Commit(), STATUS_IO_DEVICE_ERROR);
    EXPECT_FALSE(JournalExists());
    EXPECT_TRUE(ImageBytes() == oldImage_);
    EXPECT_TRUE(device.HasPendingWrites());
    EXPECT_EQ(ReadBack(device, 0, kImageBytes, TRANSFER_STRUCTURE), newImage_);

    EXPECT_EQ(device.Commit(), STATUS_SUCCESS);
    EXPECT_FALSE(JournalExists());
    EXPECT_TRUE(ImageBytes() == newImage_);
  }
}

// A child process commits and dies just before its k-th in-place write (or at the sync),
// with part of the new bytes on the medium; opening the image again gives the old image.
TEST_F(JournaledBlockDeviceTest, AProcessDyingMidCommitIsUndoneOnOpen) {
  const uint64_t commitWrites = CommitWrites();
  for (uint64_t k = 0; k <= commitWrites; ++k) {
    const bool diesAtSync = k == commitWrites;
    SCOPED_TRACE(diesAtSync ? std::string("dies at the sync") : "dies before write " + std::to_string(k));
    WriteFile(image_, oldImage_);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      auto file = Open();
      ScriptedDevice scripted(*file);
      if (!diesAtSync) scripted.exitBeforeWrite = k;
      JournaledBlockDevice device(scripted, journal_, [&]() -> NTSTATUS {
        if (diesAtSync) _exit(kDiedExitCode);
        return file->Sync();
      });
      for (const Write& write : kChange) {
        if (!NT_SUCCESS(WriteStructure(device, write))) _exit(1);
      }
      device.Commit();
      _exit(0);
    }
    int wstatus = 0;
    ASSERT_EQ(waitpid(child, &wstatus, 0), child);
    ASSERT_TRUE(WIFEXITED(wstatus));
    ASSERT_EQ(WEXITSTATUS(wstatus), kDiedExitCode);
    EXPECT_TRUE(JournalExists());
    if (k > 0) {
      EXPECT_FALSE(ImageBytes() == oldImage_) << "part of the change reached the medium";
    }

    std::string problem;
    EXPECT_EQ(RecoverImage(&problem), STATUS_SUCCESS) << problem;
    EXPECT_FALSE(JournalExists());
    EXPECT_TRUE(ImageBytes() == oldImage_);
  }
}

TEST_F(JournaledBlockDeviceTest, RecoveryWithoutAJournalChangesNothing) {
  EXPECT_EQ(RecoverImage(), STATUS_SUCCESS);
  EXPECT_EQ(ImageBytes(), oldImage_);
  EXPECT_FALSE(JournalExists());
}

// A journal cut short or damaged was never complete, so no in-place write began: it is
// removed and the image is left alone (here it holds the new bytes to show that).
TEST_F(JournaledBlockDeviceTest, ACutShortOrDamagedJournalIsRemovedWithoutTouchingTheImage) {
  const Bytes journal = LeaveJournal();
  WriteFile(image_, newImage_);

  auto expectRemovedUntouched = [&](const Bytes& damaged, const std::string& what) {
    SCOPED_TRACE(what);
    WriteFile(journal_, damaged);
    EXPECT_EQ(RecoverImage(), STATUS_SUCCESS);
    EXPECT_FALSE(JournalExists());
    EXPECT_TRUE(ImageBytes() == newImage_);
  };
  // Every byte of the header, the first record head and the trailer, and a spread between.
  std::vector<size_t> positions;
  for (size_t position = 0; position < journal.size(); ++position) {
    if (position < 48 || position % 331 == 0 || position + 32 >= journal.size()) positions.push_back(position);
  }
  for (size_t position : positions) {
    expectRemovedUntouched(Bytes(journal.begin(), journal.begin() + static_cast<ptrdiff_t>(position)),
                           "cut to " + std::to_string(position) + " bytes");
    Bytes damaged = journal;
    damaged[position] ^= 0x5A;
    expectRemovedUntouched(damaged, "byte " + std::to_string(position) + " changed");
  }
  Bytes longer = journal;
  longer.push_back(0);
  expectRemovedUntouched(longer, "a byte appended");

  // The whole journal does apply.
  WriteFile(journal_, journal);
  EXPECT_EQ(RecoverImage(), STATUS_SUCCESS);
  EXPECT_TRUE(ImageBytes() == oldImage_);
}

TEST_F(JournaledBlockDeviceTest, AJournalOfAnotherMediumSizeIsRefusedAndKept) {
  const Bytes journal = LeaveJournal();
  Bytes bigger = newImage_;
  bigger.resize(kImageBytes + 512, 0);
  WriteFile(image_, bigger);

  std::string problem;
  EXPECT_EQ(RecoverImage(&problem), STATUS_OBJECT_TYPE_MISMATCH);
  EXPECT_NE(problem.find("65536"), std::string::npos) << problem;
  EXPECT_NE(problem.find("66048"), std::string::npos) << problem;
  EXPECT_EQ(ReadFile(journal_), journal);
  EXPECT_TRUE(ImageBytes() == bigger);
}

// Written independently of the journal code: FNV-1a, 64-bit.
uint64_t Fnv1a(const Bytes& bytes, size_t count) {
  uint64_t hash = 0xcbf29ce484222325u;
  for (size_t i = 0; i < count; ++i) hash = (hash ^ bytes[i]) * 0x100000001b3u;
  return hash;
}

void PutLe(Bytes& bytes, size_t position, uint64_t value, int width) {
  for (int i = 0; i < width; ++i) bytes[position + i] = static_cast<uint8_t>(value >> (8 * i));
}

// A journal whose checksum holds was complete, so the image may be half written: one that
// cannot be used is kept and reported, never removed or applied.
TEST_F(JournaledBlockDeviceTest, ACompleteButUnusableJournalIsKept) {
  const Bytes journal = LeaveJournal();
  // The first record is the 88 bytes at 512; the trailer takes the last 24 bytes.
  ASSERT_EQ(journal[24], 1);
  ASSERT_EQ(journal[28], 88);
  struct Case {
    const char* what;
    std::function<void(Bytes&)> damage;
  };
  const Case cases[] = {
      {"another magic", [](Bytes& j) { j[0] = 'X'; }},
      {"another version", [](Bytes& j) { PutLe(j, 8, 2, 4); }},
      {"a record beyond the medium", [](Bytes& j) { PutLe(j, 32, kImageBytes - 40, 8); }},
      {"a record offset near 2^64", [](Bytes& j) { PutLe(j, 32, UINT64_MAX - 10, 8); }},
      {"a record longer than the file", [](Bytes& j) { PutLe(j, 28, 0xFFFFFFFF, 4); }},
      {"an empty record", [](Bytes& j) { PutLe(j, 28, 0, 4); }},
      {"an unknown record kind", [](Bytes& j) { PutLe(j, 24, 7, 4); }},
      {"another record count", [](Bytes& j) { PutLe(j, j.size() - 20, 5, 4); }},
      {"another journal size", [](Bytes& j) { PutLe(j, j.size() - 16, j.size() + 1, 8); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes damaged = journal;
    c.damage(damaged);
    PutLe(damaged, damaged.size() - 8, Fnv1a(damaged, damaged.size() - 8), 8);
    WriteFile(journal_, damaged);
    std::string problem;
    EXPECT_EQ(RecoverImage(&problem), STATUS_DISK_CORRUPT_ERROR);
    EXPECT_FALSE(problem.empty());
    EXPECT_EQ(ReadFile(journal_), damaged);
    EXPECT_TRUE(ImageBytes() == oldImage_);
  }
}

TEST_F(JournaledBlockDeviceTest, APendingJournalBlocksCommitsAndNeedsAWritableOpening) {
  const Bytes journal = LeaveJournal();
  {
    auto file = Open();
    JournaledBlockDevice device(*file, journal_);
    ASSERT_EQ(WriteStructure(device, {100, 50, 8}), STATUS_SUCCESS);
    EXPECT_EQ(device.Commit(), STATUS_OBJECT_NAME_COLLISION);
    EXPECT_EQ(ReadFile(journal_), journal);
    EXPECT_TRUE(ImageBytes() == oldImage_);
  }
  {
    auto readOnly = Open(false);
    std::string problem;
    EXPECT_EQ(JournaledBlockDevice::Recover(*readOnly, journal_, &problem), STATUS_MEDIA_WRITE_PROTECTED);
    EXPECT_FALSE(problem.empty());
    EXPECT_EQ(ReadFile(journal_), journal);
  }
}

TEST(JournalPathForTest, SitsBesideTheImageAndNamesThePartition) {
  EXPECT_EQ(JournalPathFor("/media/disks/disk.img"), "/media/disks/disk.img.pomeridge-journal");
  EXPECT_EQ(JournalPathFor("disk.img", 32768), "disk.img.32768.pomeridge-journal");
}

}  // namespace
