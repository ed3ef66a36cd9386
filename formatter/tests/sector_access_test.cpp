// The formatter's sector access: 64 one-sector write-back slots between the engine and the area.
#include <gtest/gtest.h>

#include <numeric>

#include "format_test_support.h"
#include "sector_access.h"

namespace {

std::vector<uint8_t> Pattern(size_t size, uint8_t seed) {
  std::vector<uint8_t> bytes(size);
  std::iota(bytes.begin(), bytes.end(), seed);
  return bytes;
}

NTSTATUS Write(SectorAccess& access, uint64_t offset, std::vector<uint8_t> bytes) {
  return access.Transfer(bytes.data(), 0, offset, static_cast<uint32_t>(bytes.size()), TRANSFER_WRITE, nullptr);
}

std::vector<uint8_t> Read(SectorAccess& access, uint64_t offset, uint32_t length, NTSTATUS* status = nullptr) {
  std::vector<uint8_t> bytes(length);
  NTSTATUS s = access.Transfer(bytes.data(), 0, offset, length, TRANSFER_READ, nullptr);
  if (status) *status = s;
  return bytes;
}

TEST(SectorAccessTest, WritesStayInTheirSlotsUntilFlushed) {
  MemoryDevice device(1000);
  const std::vector<uint8_t> original = Pattern(4096, 7);
  device.Write(0, original);
  SectorAccess access(device, 1000);
  EXPECT_EQ(access.Length(), 1000u);
  // Unaligned, across three sectors.
  ASSERT_EQ(Write(access, 700, Pattern(900, 100)), STATUS_SUCCESS);
  EXPECT_EQ(device.writes(), 0u);
  EXPECT_EQ(access.DirtySlots(), 3u);
  EXPECT_EQ(device.Read(700, 900), std::vector<uint8_t>(original.begin() + 700, original.begin() + 1600));
  EXPECT_EQ(Read(access, 700, 900), Pattern(900, 100)) << "reads see the cached sectors";
  EXPECT_EQ(Read(access, 512, 188), std::vector<uint8_t>(original.begin() + 512, original.begin() + 700))
      << "the rest of a partly written sector keeps its old bytes";
  ASSERT_EQ(access.Flush(), STATUS_SUCCESS);
  EXPECT_EQ(device.writes(), 3u) << "one write a dirty sector";
  EXPECT_EQ(access.DirtySlots(), 0u);
  EXPECT_EQ(device.Read(700, 900), Pattern(900, 100));
  ASSERT_EQ(access.Flush(), STATUS_SUCCESS);
  EXPECT_EQ(device.writes(), 3u) << "nothing left to write";
}

TEST(SectorAccessTest, WhenEverySlotIsDirtyPiecesGoStraightToTheDevice) {
  MemoryDevice device(1000);
  SectorAccess access(device, 1000);
  for (uint64_t sector = 0; sector < SectorAccess::kSlots; ++sector)
    ASSERT_EQ(Write(access, sector * 512, std::vector<uint8_t>(512, static_cast<uint8_t>(sector))), STATUS_SUCCESS);
  EXPECT_EQ(device.writes(), 0u);
  ASSERT_EQ(Write(access, 100 * 512 + 10, std::vector<uint8_t>(20, 0xAB)), STATUS_SUCCESS);
  EXPECT_EQ(device.writes(), 1u);
  EXPECT_EQ(device.Read(100 * 512 + 10, 20), std::vector<uint8_t>(20, 0xAB));
  EXPECT_EQ(Read(access, 100 * 512 + 10, 20), std::vector<uint8_t>(20, 0xAB)) << "read straight from the device";
  ASSERT_EQ(access.Flush(), STATUS_SUCCESS);
  EXPECT_EQ(device.writes(), 65u);
  for (uint64_t sector = 0; sector < SectorAccess::kSlots; ++sector)
    ASSERT_EQ(device.Read(sector * 512, 512), std::vector<uint8_t>(512, static_cast<uint8_t>(sector)));
}

TEST(SectorAccessTest, CleanSlotsAreReusedForNewSectors) {
  MemoryDevice device(1000);
  device.Write(200 * 512, std::vector<uint8_t>(512, 0x5A));
  SectorAccess access(device, 1000);
  for (uint64_t sector = 0; sector < SectorAccess::kSlots; ++sector) Read(access, sector * 512, 512);
  const uint64_t readsBefore = device.reads();
  EXPECT_EQ(Read(access, 200 * 512, 512), std::vector<uint8_t>(512, 0x5A));
  EXPECT_EQ(device.reads(), readsBefore + 1);
  EXPECT_EQ(Read(access, 200 * 512, 512), std::vector<uint8_t>(512, 0x5A));
  EXPECT_EQ(device.reads(), readsBefore + 1) << "the sector is now held by a slot";
}

TEST(SectorAccessTest, RangesAtAndPastTheEnd) {
  MemoryDevice device(100);
  SectorAccess access(device, 10);  // the engine sees 10 sectors of a larger device
  NTSTATUS status;
  Read(access, 5120, 1, &status);
  EXPECT_EQ(status, STATUS_END_OF_FILE);
  Read(access, 5000, 200, &status);
  EXPECT_EQ(status, STATUS_END_OF_FILE) << "past the end without a transferred count";
  std::vector<uint8_t> bytes(200);
  uint32_t transferred = 0;
  EXPECT_EQ(access.Transfer(bytes.data(), 0, 5000, 200, TRANSFER_READ, &transferred), STATUS_SUCCESS);
  EXPECT_EQ(transferred, 120u) << "cut at the end";
  EXPECT_EQ(access.Transfer(bytes.data(), 0, 0, 10, TRANSFER_READ | TRANSFER_MEMORY_DESCRIPTOR, nullptr),
            STATUS_INVALID_PARAMETER);
}

TEST(SectorAccessTest, DeviceFailuresReachTheEngineAsAccessDenied) {
  MemoryDevice device(1000);
  SectorAccess access(device, 1000);
  ASSERT_EQ(Write(access, 0, std::vector<uint8_t>(512, 1)), STATUS_SUCCESS);
  device.FailWritesAfter(0, STATUS_MEDIA_WRITE_PROTECTED);
  EXPECT_EQ(access.DeviceStatus(), STATUS_SUCCESS);
  EXPECT_EQ(access.Flush(), STATUS_MEDIA_WRITE_PROTECTED) << "a failed flush is reported, not hidden";
  EXPECT_EQ(access.DirtySlots(), 1u) << "the sector stays dirty";
  EXPECT_EQ(access.DeviceStatus(), STATUS_MEDIA_WRITE_PROTECTED);
  for (uint64_t sector = 1; sector < SectorAccess::kSlots; ++sector) Write(access, sector * 512, {1});
  EXPECT_EQ(Write(access, 100 * 512, {2}), STATUS_ACCESS_DENIED) << "a direct write that fails";
}

}  // namespace
