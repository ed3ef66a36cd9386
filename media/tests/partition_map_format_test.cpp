// Byte layout of block 0 and the map entries, and the header checksum.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "partition_map_format.h"

namespace {

TEST(HeaderChecksum, RotatesTheSumOfLittleEndianWords) {
  struct Case {
    const char* what;
    std::vector<std::pair<size_t, uint32_t>> words;  // word index, little-endian value
    uint32_t expected;
  };
  // 128 rotations by 7 make 896 bits, a whole number of turns: a word added first comes
  // back unrotated, a word added last is rotated once.
  const Case cases[] = {
      {"all zero", {}, 0},
      {"first word 1", {{0, 1}}, 1},
      {"last word 1", {{127, 1}}, 0x80},
      {"last word wraps around", {{127, 0x02000000}}, 1},
      {"second to last", {{126, 1}}, 0x4000},
      {"sum carries out of 32 bits", {{126, 0xFFFFFFFF}, {127, 1}}, 0},
  };
  // Worked case: word 126 = 0xFFFFFFFF rotates to itself, adding word 127 = 1 carries out to 0,
  // and the final rotation leaves 0.
  for (const Case& c : cases) {
    uint8_t block[512] = {};
    // Little-endian: byte b of the value goes to block[index * 4 + b].
    for (auto [index, value] : c.words)
      for (int b = 0; b < 4; ++b) block[index * 4 + b] = static_cast<uint8_t>(value >> (8 * b));
    EXPECT_EQ(HeaderChecksum(block), c.expected) << c.what;
  }
}

TEST(HeaderChecksum, DependsOnByteOrderWithinWords) {
  uint8_t little[512] = {}, big[512] = {};
  // Setting byte 511 instead of 508 makes word 127 read as 0x01000000, and its one rotation by 7
  // moves bit 24 to bit 31.
  little[508] = 1;  // word 127 = 1
  big[511] = 1;     // word 127 = 0x01000000
  EXPECT_EQ(HeaderChecksum(little), 0x80u);
  EXPECT_EQ(HeaderChecksum(big), 0x80000000u);
}

TEST(PartitionMapFormat, EntryFieldsAreBigEndianAtTheirOffsets) {
  uint8_t block[512];
  // 0xEE marks bytes the writer must leave alone; the trailing 0xEE at offset 92 shows the entry
  // occupies exactly 92 bytes.
  std::memset(block, 0xEE, sizeof block);
  PartitionMapEntry entry;
  entry.signature = PARTITION_MAP_ENTRY_SIGNATURE;
  entry.mapBlockCount = 0x01020304;
  entry.physicalStart = 0x05060708;
  entry.blockCount = 0x090A0B0C;
  entry.name = PartitionText("MacOS");
  entry.type = PartitionText("Apple_HFS");
  entry.logicalDataStart = 0x11121314;
  entry.dataBlockCount = 0x15161718;
  entry.status = 0x000000BF;
  WritePartitionMapEntry(entry, block);
  // Signature at 0, two zero bytes, the three counts at 4, 8 and 12, and the name at 16; the NUL
  // after "MacOS" shows the 32-byte name field is zero-padded.
  const uint8_t expectedStart[] = {'P', 'M', 0, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 'M', 'a', 'c', 'O', 'S', 0};
  EXPECT_EQ(std::memcmp(block, expectedStart, sizeof expectedStart), 0);
  EXPECT_EQ(std::memcmp(block + 48, "Apple_HFS\0", 10), 0);
  // From offset 80: logical data start, data block count and status, each big-endian.
  const uint8_t expectedTail[] = {0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17, 0x18, 0, 0, 0, 0xBF, 0xEE};
  EXPECT_EQ(std::memcmp(block + 80, expectedTail, sizeof expectedTail), 0);

  const PartitionMapEntry back = ReadPartitionMapEntry(block);
  EXPECT_EQ(back.mapBlockCount, 0x01020304u);
  EXPECT_EQ(back.physicalStart, 0x05060708u);
  EXPECT_EQ(back.blockCount, 0x090A0B0Cu);
  EXPECT_EQ(back.logicalDataStart, 0x11121314u);
  EXPECT_EQ(back.dataBlockCount, 0x15161718u);
  EXPECT_EQ(back.status, 0xBFu);
  EXPECT_EQ(back.type, entry.type);
}

TEST(PartitionMapFormat, DriverDescriptorFieldsAreBigEndianAtTheirOffsets) {
  uint8_t block[32];
  // Expected layout: signature, block size at 2, block count at 4, device type at 8, id at 10,
  // data at 12, driver count at 16, and byte 18 left as 0xEE.
  std::memset(block, 0xEE, sizeof block);
  DriverDescriptor d;
  d.signature = DRIVER_DESCRIPTOR_SIGNATURE;
  d.blockSize = 0x0800;
  d.blockCount = 0x00012345;
  d.deviceType = 0x0102;
  d.deviceId = 0x0304;
  d.data = 0x05060708;
  d.driverCount = 0x090A;
  WriteDriverDescriptor(d, block);
  const uint8_t expected[] = {'E', 'R', 8, 0, 0, 1, 0x23, 0x45, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 0xEE};
  EXPECT_EQ(std::memcmp(block, expected, sizeof expected), 0);
  EXPECT_EQ(ReadDriverDescriptor(block).blockCount, 0x12345u);
}

TEST(PartitionMapFormat, AppleHfTypePrefix) {
  // The test is a case-sensitive prefix match on "Apple_HF"; shorter text such as "Apple_H" or an
  // empty type fails.
  const std::pair<const char*, bool> cases[] = {
      {"Apple_HFS", true},   {"Apple_HFSX", true},        {"Apple_HF", true},   {"Apple_HFS_Hidden", true},
      {"Apple_H", false},    {"apple_HFS", false},        {"Apple_Free", false}, {"Apple_partition_map", false},
      {"", false},           {"Apple_UFS", false},
  };
  for (auto [type, expected] : cases) {
    PartitionMapEntry entry;
    entry.type = PartitionText(type);
    EXPECT_EQ(HasAppleHfsType(entry), expected) << type;
  }
  PartitionMapEntry full;
  full.type = PartitionText("Apple_HFS_with_a_type_of_more_than_32_bytes");
  EXPECT_TRUE(HasAppleHfsType(full));
  // The text is cut to the 32-byte field, so index 31 holds the 'h' of "than" and no terminator is
  // written inside the field.
  EXPECT_EQ(full.type[31], 'h');  // cut at 32 bytes, not overrun
}

}  // namespace
