// The map this system writes: the exact bytes of the image for every sector size, the
// writing order of the 4096-byte buffer, failures, and the placeholder block.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "memory_media.h"
#include "partition_map_write.h"

namespace {

// Narrows each int to a byte, so characters and computed values can share one list.
std::vector<uint8_t> Bytes(std::initializer_list<int> values) {
  std::vector<uint8_t> out;
  for (int v : values) out.push_back(static_cast<uint8_t>(v));
  return out;
}

std::vector<uint8_t> BigEndian32(uint32_t v) {
  return Bytes({int(v >> 24), int((v >> 16) & 0xFF), int((v >> 8) & 0xFF), int(v & 0xFF)});
}

// A 32-byte field with the text at the start and zeros after it.
std::vector<uint8_t> Padded(const std::string& text) {
  std::vector<uint8_t> field(32, 0);
  std::memcpy(field.data(), text.data(), text.size());
  return field;
}

// The 92 bytes of one written entry, spelt out field by field.
std::vector<uint8_t> EntryBytes(uint32_t start, uint32_t count, const std::string& name, const std::string& type,
                                uint32_t status) {
  // Every entry claims a 3-entry map, a logical data start of 0 and a data block count equal to
  // its block count: 4 + 3 * 4 + 32 + 32 + 3 * 4 = 92 bytes.
  std::vector<uint8_t> out = Bytes({'P', 'M', 0, 0});
  for (auto part : {BigEndian32(3), BigEndian32(start), BigEndian32(count), Padded(name), Padded(type),
                    BigEndian32(0), BigEndian32(count), BigEndian32(status)})
    out.insert(out.end(), part.begin(), part.end());
  return out;
}

// For each sector size B, entry 1 covers blocks 1 to mapCount, the free entry runs from byte 32768
// to 262144 and HFS fills the rest; for B = 512, 1 + 63 = 64 blocks = 32768 bytes and 64 + 448 =
// 512 blocks = 262144 bytes.
struct MapCase {
  uint32_t sectorSize;
  uint64_t blockCount;
  uint32_t freeStart, freeCount, hfsStart, hfsCount, mapCount;
};

// B = 512 is the 100 MB disk (204800 sectors); every HFS partition starts at byte 262144.
const MapCase kMapCases[] = {
    {512, 204800, 64, 448, 512, 204288, 63},
    {1024, 102400, 32, 224, 256, 102144, 31},
    {2048, 51200, 16, 112, 128, 51072, 15},
    {4096, 25600, 8, 56, 64, 25536, 7},
};

class NewMapImage : public ::testing::TestWithParam<MapCase> {};

TEST_P(NewMapImage, HoldsExactlyTheDescriptorAndThreeEntries) {
  const MapCase& c = GetParam();
  // 16 spare 0xEE bytes past the given size catch any write beyond it.
  std::vector<uint8_t> image(NEW_MAP_IMAGE_SIZE + 16, 0xEE);
  ASSERT_EQ(BuildNewMapImage(image.data(), NEW_MAP_IMAGE_SIZE, c.blockCount, c.sectorSize), STATUS_SUCCESS);

  std::vector<uint8_t> expected(NEW_MAP_IMAGE_SIZE, 0);
  auto place = [&](size_t at, const std::vector<uint8_t>& bytes) { std::copy(bytes.begin(), bytes.end(), expected.begin() + at); };
  // Block 0 holds "ER", the sector size and the block count, both big-endian; the rest of the
  // image stays zero.
  place(0, Bytes({'E', 'R', int(c.sectorSize >> 8), int(c.sectorSize & 0xFF)}));
  place(4, BigEndian32(static_cast<uint32_t>(c.blockCount)));
  // The entries sit in blocks 1 to 3, with status 0x37 for the map and free entries and 0xBF for
  // HFS.
  place(1 * c.sectorSize, EntryBytes(1, c.mapCount, "Apple", "Apple_partition_map", 0x37));
  place(2 * c.sectorSize, EntryBytes(c.freeStart, c.freeCount, "Empty", "Apple_Free", 0x37));
  place(3 * c.sectorSize, EntryBytes(c.hfsStart, c.hfsCount, "MacOS", "Apple_HFS", 0xBF));
  EXPECT_EQ(std::vector<uint8_t>(image.begin(), image.begin() + NEW_MAP_IMAGE_SIZE), expected);
  EXPECT_EQ(uint64_t{c.hfsStart} * c.sectorSize, NEW_MAP_HFS_PARTITION_OFFSET);
  // The HFS partition ends at the device's last block.
  EXPECT_EQ(uint64_t{c.hfsStart} + c.hfsCount, c.blockCount);
  // Nothing beyond the image size given is touched.
  EXPECT_EQ(image[NEW_MAP_IMAGE_SIZE], 0xEE);
}

// The driver's way of writing: one 4096-byte buffer, written at its place each time a block
// ends a stretch, and after the last block when that one did not.
TEST_P(NewMapImage, WriterPutsTheSameBytesInFourKilobyteStretches) {
  const MapCase& c = GetParam();
  MemoryMedia device(c.blockCount * c.sectorSize, c.sectorSize);
  ASSERT_EQ(WriteNewMap(device, c.blockCount, c.sectorSize), STATUS_SUCCESS);

  std::vector<uint64_t> expectedOffsets;
  // Only the first four sectors hold data: B = 512 or 1024 gives one write at 0, while B = 4096
  // gives writes at 0, 4096, 8192 and 12288.
  for (uint64_t at = 0; at < 4ull * c.sectorSize; at += MEDIA_CHUNK_SIZE) expectedOffsets.push_back(at);
  std::vector<uint64_t> offsets;
  for (const auto& w : device.writes) {
    offsets.push_back(w.offset);
    EXPECT_EQ(w.data.size(), MEDIA_CHUNK_SIZE);
  }
  EXPECT_EQ(offsets, expectedOffsets);

  std::vector<uint8_t> image(NEW_MAP_IMAGE_SIZE);
  ASSERT_EQ(BuildNewMapImage(image.data(), image.size(), c.blockCount, c.sectorSize), STATUS_SUCCESS);
  // Each written stretch must equal the same slice of the built image, so the writer and the
  // builder agree byte for byte.
  for (const auto& w : device.writes)
    EXPECT_EQ(w.data, std::vector<uint8_t>(image.begin() + w.offset, image.begin() + w.offset + MEDIA_CHUNK_SIZE))
        << "stretch at " << w.offset;
}

INSTANTIATE_TEST_SUITE_P(SectorSizes, NewMapImage, ::testing::ValuesIn(kMapCases),
                         [](const auto& info) { return "B" + std::to_string(info.param.sectorSize); });

// Refused: sector sizes 768, 8192 and 0, an image one byte short, a count beyond 32 bits, and
// devices ending exactly at byte 262144 (512 × 512 and 128 × 2048) that leave no block for HFS.
TEST(NewMapImage, RefusesWhatCannotHoldTheMap) {
  struct Case {
    const char* what;
    size_t imageSize;
    uint64_t blockCount;
    uint32_t sectorSize;
  };
  const Case cases[] = {
      {"sector size 768", NEW_MAP_IMAGE_SIZE, 100000, 768},
      {"sector size 8192", NEW_MAP_IMAGE_SIZE, 100000, 8192},
      {"sector size 0", NEW_MAP_IMAGE_SIZE, 100000, 0},
      {"image too small", NEW_MAP_IMAGE_SIZE - 1, 100000, 512},
      {"block count beyond 32 bits", NEW_MAP_IMAGE_SIZE, 0x100000000ull, 512},
      {"no room after 256 KB (512)", NEW_MAP_IMAGE_SIZE, 512, 512},
      {"no room after 256 KB (2048)", NEW_MAP_IMAGE_SIZE, 128, 2048},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> image(NEW_MAP_IMAGE_SIZE, 0xEE);
    EXPECT_EQ(BuildNewMapImage(image.data(), c.imageSize, c.blockCount, c.sectorSize), STATUS_INVALID_PARAMETER)
        << c.what;
    // A refusal leaves the image untouched.
    EXPECT_EQ(image[0], 0xEE) << c.what << ": nothing written";
    MemoryMedia device(1 << 20);
    // WriteNewMap takes no image size, so the short-image case succeeds there and every other case
    // is refused.
    EXPECT_EQ(WriteNewMap(device, c.blockCount, c.sectorSize),
              c.imageSize < NEW_MAP_IMAGE_SIZE ? STATUS_SUCCESS : STATUS_INVALID_PARAMETER)
        << c.what;
  }
  // The smallest device: one block after the first 256 KB.
  std::vector<uint8_t> image(NEW_MAP_IMAGE_SIZE);
  // 513 blocks of 512 leave exactly one HFS block, and 0xFFFFFFFF is the largest count that fits
  // 32 bits.
  EXPECT_EQ(BuildNewMapImage(image.data(), image.size(), 513, 512), STATUS_SUCCESS);
  EXPECT_EQ(BuildNewMapImage(image.data(), image.size(), 0xFFFFFFFFull, 512), STATUS_SUCCESS);
}

TEST(NewMapWriter, FirstFailingWriteEndsTheWritingAndIsReturned) {
  // With B = 2048 the map takes two writes, and failing either one stops the writer. The failed
  // write is itself logged, so writes.size() is failing + 1.
  for (size_t failing : {0u, 1u}) {
    MemoryMedia device(51200ull * 2048, 2048);
    device.failingWrite = {failing, STATUS_MEDIA_WRITE_PROTECTED};
    EXPECT_EQ(WriteNewMap(device, 51200, 2048), STATUS_MEDIA_WRITE_PROTECTED);
    EXPECT_EQ(device.writes.size(), failing + 1) << "write " << failing << " failed";
  }
}

TEST(HfsPlaceholder, IsZeroExceptBdAt1024) {
  std::vector<uint8_t> block(HFS_PLACEHOLDER_SIZE, 0xEE);
  BuildHfsPlaceholderBlock(block.data());
  std::vector<uint8_t> expected(HFS_PLACEHOLDER_SIZE, 0);
  // 1024 is the offset at which the scan tests look for the HFS signature.
  expected[1024] = 'B';
  expected[1025] = 'D';
  EXPECT_EQ(block, expected);
}

}  // namespace
