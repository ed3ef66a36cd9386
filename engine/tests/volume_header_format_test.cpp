// Volume header conversions and key/record-data positions.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "big_endian.h"
#include "btree_node.h"
#include "engine_test_support.h"
#include "volume_header_format.h"

namespace {

std::vector<uint8_t> HeaderSector(const std::string& fixture) {
  std::vector<uint8_t> image = TempImage::FromFixture(fixture).Read();
  return std::vector<uint8_t>(image.begin() + 1024, image.begin() + 1536);
}

TEST(VolumeHeaderFormat, MdbRoundTripRaisesOnlyTheWriteCount) {
  std::vector<uint8_t> disk = HeaderSector("made-hfs-floppy800.img");
  MasterDirectoryBlock mdb = MdbFromDisk(disk.data());
  std::vector<uint8_t> written(512, 0);
  MdbToDisk(mdb, written.data());
  EXPECT_EQ(Get32(written.data() + 70), Get32(disk.data() + 70) + 1);
  Put32(written.data() + 70, Get32(disk.data() + 70));
  EXPECT_TRUE(std::equal(written.begin(), written.begin() + MDB_SIZE, disk.begin()));
}

TEST(VolumeHeaderFormat, HfsPlusHeaderIsStampedWithOurMountVersion) {
  std::vector<uint8_t> disk = HeaderSector("dfvfs-hfsplus.raw");
  ASSERT_NE(std::memcmp(disk.data() + 8, "8.10", 4), 0);  // last mounted by another system
  VolumeHeader header = VolumeHeaderFromDisk(disk.data());
  std::vector<uint8_t> written(512, 0);
  VolumeHeaderToDisk(header, written.data());
  EXPECT_EQ(std::memcmp(written.data() + 8, "8.10", 4), 0);
  std::memcpy(written.data() + 8, disk.data() + 8, 4);
  EXPECT_EQ(written, disk);
}

TEST(VolumeHeaderFormat, RecordDataStartsAtTheFirstEvenOffsetAfterTheKey) {
  struct Case {
    uint32_t keyLength;
    bool bigKeys;
    uint32_t dataOffset;
  } cases[] = {
      {37, false, 38},  // HFS key of a 31-character name
      {36, false, 38},  // 30 characters
      {7, false, 8},    // HFS extents key
      {6, false, 8},    // HFS thread key (empty name)
      {10, true, 12},   // HFS+ extents key
      {6, true, 8},     // HFS+ thread key
      {6 + 2 * 255, true, 518},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> record(c.keyLength + 8, 0);
    if (c.bigKeys)
      Put16(record.data(), static_cast<uint16_t>(c.keyLength));
    else
      record[0] = static_cast<uint8_t>(c.keyLength);
    EXPECT_EQ(RecordDataOffset(record.data(), static_cast<uint32_t>(record.size()), c.bigKeys), c.dataOffset)
        << c.keyLength;
  }
}

}  // namespace
