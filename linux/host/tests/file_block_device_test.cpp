/*
 * Exercises FileBlockDevice on a scratch image that a position pattern makes byte-distinguishable.
 * Reads and writes are tried at and beyond the edges of a partition, checking the status, the
 * moved count and which image bytes changed. Further cases cover write protection, rejected flags,
 * sector counting, partition bounds, the locking between openings, error messages for missing
 * paths, and injected write faults.
 */
#include "file_block_device.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

// 16484 bytes are 32 whole sectors plus 100 bytes, so Length of the whole file is 32.
constexpr uint64_t kImageBytes = 16384 + 100;  // not a whole number of sectors
// 8192 bytes starting 1024 bytes into the image: 16 sectors.
constexpr PartitionRange kPartition{1024, 8192};

// Example: position 1024 gives 7168 + 4 = 7172, which truncates to the byte 4.
uint8_t PatternByte(uint64_t position) { return static_cast<uint8_t>(position * 7 + position / 251); }

// A scratch image filled with a position-dependent pattern.
class FileBlockDeviceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the X characters in place, which is why it is given the string's writable
    // buffer.
    std::string dir = ::testing::TempDir() + "pom_fbd_XXXXXX";
    ASSERT_NE(mkdtemp(dir.data()), nullptr);
    dir_ = dir;
    image_ = dir_ / "disk.img";
    std::vector<uint8_t> bytes(kImageBytes);
    for (uint64_t i = 0; i < kImageBytes; ++i) bytes[i] = PatternByte(i);
    WriteImage(bytes);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  void WriteImage(const std::vector<uint8_t>& bytes) {
    std::ofstream out(image_, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }
  std::vector<uint8_t> ImageBytes() const {
    std::ifstream in(image_, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  std::unique_ptr<FileBlockDevice> Open(bool writable, std::optional<PartitionRange> range = {}) {
    return FileBlockDevice::Open(image_.string(), writable, range);
  }
  // The status with which opening fails, or STATUS_SUCCESS.
  NTSTATUS OpenFailure(bool writable, std::optional<PartitionRange> range = {},
                       std::string* message = nullptr) {
    try {
      // The returned device is destroyed at once, so the file is closed again before the next
      // opening.
      Open(writable, range);
      return STATUS_SUCCESS;
    } catch (const DeviceOpenError& error) {
      if (message != nullptr) *message = error.what();
      return error.status();
    }
  }

  std::filesystem::path dir_;
  std::filesystem::path image_;
};

// askCount says whether a moved counter is passed; moved is the count that is expected then.
struct EdgeCase {
  const char* what;
  uint64_t offset;
  uint32_t length;
  bool askCount;
  NTSTATUS status;
  uint32_t moved;
};

// Offsets relative to a partition of 8192 bytes.
const EdgeCase kEdgeCases[] = {
    {"inside", 0, 512, false, STATUS_SUCCESS, 512},
    {"unaligned inside", 100, 1000, true, STATUS_SUCCESS, 1000},
    {"last byte", 8191, 1, false, STATUS_SUCCESS, 1},
    {"ends exactly at the end", 7680, 512, false, STATUS_SUCCESS, 512},
    {"empty inside", 10, 0, true, STATUS_SUCCESS, 0},
    {"starts at the end", 8192, 1, false, STATUS_END_OF_FILE, 0},
    {"starts at the end with count", 8192, 1, true, STATUS_END_OF_FILE, 0},
    {"empty at the end", 8192, 0, true, STATUS_END_OF_FILE, 0},
    {"starts beyond the end", 9000, 10, true, STATUS_END_OF_FILE, 0},
    {"offset near 2^64", UINT64_MAX - 5, 100, true, STATUS_END_OF_FILE, 0},
    {"runs past without count", 8000, 400, false, STATUS_END_OF_FILE, 0},
    {"runs past with count is cut", 8000, 400, true, STATUS_SUCCESS, 192},
};

TEST_F(FileBlockDeviceTest, ReadsAtThePartitionEdges) {
  auto device = Open(false, kPartition);
  for (const EdgeCase& c : kEdgeCases) {
    SCOPED_TRACE(c.what);
    // The 16 leading bytes and the 0xEE fill show any byte the read should not have written.
    std::vector<uint8_t> buffer(16 + c.length, 0xEE);
    // The 12345 start value makes an unwritten counter visible.
    uint32_t moved = 12345;
    EXPECT_EQ(device->Transfer(buffer.data(), 16, c.offset, c.length, TRANSFER_READ,
                               c.askCount ? &moved : nullptr),
              c.status);
    if (c.askCount) {
      EXPECT_EQ(moved, c.moved);
    }
    // A failed transfer must copy nothing, even where a count would have allowed part of it.
    const uint32_t expectMoved = NT_SUCCESS(c.status) ? c.moved : 0;
    for (uint32_t i = 0; i < 16; ++i) ASSERT_EQ(buffer[i], 0xEE) << "before bufferOffset";
    for (uint32_t i = 0; i < c.length; ++i) {
      const uint8_t expected =
          i < expectMoved ? PatternByte(kPartition.offset + c.offset + i) : uint8_t{0xEE};
      ASSERT_EQ(buffer[16 + i], expected) << "byte " << i;
    }
  }
}

TEST_F(FileBlockDeviceTest, WritesAtThePartitionEdgesTouchOnlyThePartition) {
  for (const EdgeCase& c : kEdgeCases) {
    SCOPED_TRACE(c.what);
    // Cases run against the same image, so the expected bytes are reread before each one.
    std::vector<uint8_t> expected = ImageBytes();
    {
      auto device = Open(true, kPartition);
      std::vector<uint8_t> data(c.length);
      for (uint32_t i = 0; i < c.length; ++i) data[i] = static_cast<uint8_t>(~PatternByte(i));
      uint32_t moved = 12345;
      EXPECT_EQ(device->Transfer(data.data(), 0, c.offset, c.length, TRANSFER_WRITE,
                                 c.askCount ? &moved : nullptr),
                c.status);
      if (c.askCount) {
      EXPECT_EQ(moved, c.moved);
    }
      if (NT_SUCCESS(c.status)) {
        for (uint32_t i = 0; i < c.moved; ++i) expected[kPartition.offset + c.offset + i] = data[i];
      }
    }
    // Comparing the whole image shows that nothing outside the moved range changed, including
    // bytes outside the partition.
    ASSERT_EQ(ImageBytes(), expected);
  }
}

TEST_F(FileBlockDeviceTest, ReadOnlyOpeningRefusesWritesAsWriteProtected) {
  auto device = Open(false);
  EXPECT_FALSE(device->IsWritable());
  std::vector<uint8_t> data(512, 0);
  uint32_t moved = 7;
  EXPECT_EQ(device->Transfer(data.data(), 0, 0, 512, TRANSFER_WRITE, &moved),
            STATUS_MEDIA_WRITE_PROTECTED);
  // A refused write still sets the moved counter to 0.
  EXPECT_EQ(moved, 0u);
  EXPECT_EQ(ImageBytes()[0], PatternByte(0));
}

TEST_F(FileBlockDeviceTest, MemoryDescriptorsAndUnknownFlagsAreRejected) {
  auto device = Open(true);
  std::vector<uint8_t> data(512, 0);
  for (uint32_t flags : {TRANSFER_MEMORY_DESCRIPTOR, TRANSFER_MEMORY_DESCRIPTOR | TRANSFER_WRITE,
                         uint32_t{0x100}}) {
    EXPECT_EQ(device->Transfer(data.data(), 0, 0, 512, flags, nullptr), STATUS_INVALID_PARAMETER)
        << flags;
  }
  EXPECT_EQ(ImageBytes()[0], PatternByte(0));
}

TEST_F(FileBlockDeviceTest, LengthCountsWholeSectorsOfFileOrPartition) {
  EXPECT_EQ(Open(false)->Length(), kImageBytes / 512);
  EXPECT_EQ(Open(false, kPartition)->Length(), 16u);
  // A 1000-byte partition holds one whole sector; the partial sector is not counted.
  EXPECT_EQ(Open(false, PartitionRange{512, 1000})->Length(), 1u);
  // An empty partition at the very end of the file is accepted and has no sectors.
  EXPECT_EQ(Open(false, PartitionRange{kImageBytes, 0})->Length(), 0u);
}

TEST_F(FileBlockDeviceTest, PartitionMustLieInsideTheFile) {
  // Each range ends past the file; the last two also overflow 64 bits when offset and length are
  // added.
  const PartitionRange outside[] = {
      {0, kImageBytes + 1},
      {kImageBytes + 1, 0},
      {1024, kImageBytes},
      {UINT64_MAX, 2},
      {2, UINT64_MAX},
  };
  for (const PartitionRange& range : outside) {
    std::string message;
    EXPECT_EQ(OpenFailure(false, range, &message), STATUS_INVALID_PARAMETER)
        << range.offset << "+" << range.length;
    EXPECT_NE(message.find("partition"), std::string::npos) << message;
  }
}

TEST_F(FileBlockDeviceTest, OpeningsShareReadingButNeverWriting) {
  struct Case {
    const char* what;
    bool firstWritable;
    bool secondWritable;
    bool secondOpens;
  };
  // Only two read-only openings coexist; any writable opening excludes the other, reported as
  // access denied with a message naming the lock and the path.
  const Case cases[] = {
      {"two readers", false, false, true},
      {"writer after reader", false, true, false},
      {"reader after writer", true, false, false},
      {"two writers", true, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto first = Open(c.firstWritable);
    std::string message;
    const NTSTATUS second = OpenFailure(c.secondWritable, {}, &message);
    if (c.secondOpens) {
      EXPECT_EQ(second, STATUS_SUCCESS);
    } else {
      EXPECT_EQ(second, STATUS_ACCESS_DENIED);
      EXPECT_NE(message.find("locked"), std::string::npos) << message;
      EXPECT_NE(message.find(image_.string()), std::string::npos) << message;
    }
    // Closing the first opening lets the same second opening succeed.
    first.reset();
    EXPECT_EQ(OpenFailure(c.secondWritable), STATUS_SUCCESS) << "after the first closed";
  }
}

TEST_F(FileBlockDeviceTest, MissingFilesAndDirectoriesGiveClearErrors) {
  std::string message;
  image_ = dir_ / "absent.img";
  EXPECT_EQ(OpenFailure(false, {}, &message), STATUS_OBJECT_NAME_NOT_FOUND);
  EXPECT_NE(message.find("absent.img"), std::string::npos) << message;
  // A directory as the image path must fail in both modes; the status is not pinned.
  image_ = dir_;
  EXPECT_NE(OpenFailure(false), STATUS_SUCCESS);
  EXPECT_NE(OpenFailure(true), STATUS_SUCCESS);
}

TEST_F(FileBlockDeviceTest, InjectedWriteFaultsFailLaterWritesWithoutTouchingTheMedium) {
  auto device = Open(true);
  // The first two writes succeed and every later one fails with STATUS_IO_DEVICE_ERROR.
  device->FailWriteAfter(2);
  std::vector<uint8_t> block(512);
  for (int write = 0; write < 4; ++write) {
    std::fill(block.begin(), block.end(), static_cast<uint8_t>(0x10 + write));
    const NTSTATUS expected = write < 2 ? STATUS_SUCCESS : STATUS_IO_DEVICE_ERROR;
    EXPECT_EQ(device->Transfer(block.data(), 0, write * 512, 512, TRANSFER_WRITE, nullptr), expected)
        << "write " << write;
  }
  // Reads are unaffected and show the two writes that went through.
  std::vector<uint8_t> readBack(2048);
  ASSERT_EQ(device->Transfer(readBack.data(), 0, 0, 2048, TRANSFER_READ, nullptr), STATUS_SUCCESS);
  for (uint64_t i = 0; i < 2048; ++i) {
    // Bytes 0–511 and 512–1023 hold the two successful writes; from 1024 on the pattern remains,
    // so the failed writes left the medium unchanged.
    const uint8_t expected = i < 512 ? 0x10 : i < 1024 ? 0x11 : PatternByte(i);
    ASSERT_EQ(readBack[i], expected) << "byte " << i;
  }
  // Asking again starts a new count.
  device->FailWriteAfter(0);
  EXPECT_EQ(device->Transfer(block.data(), 0, 0, 512, TRANSFER_WRITE, nullptr), STATUS_IO_DEVICE_ERROR);
}

}  // namespace
