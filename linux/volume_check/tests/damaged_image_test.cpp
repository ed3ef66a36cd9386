// Garbage never crashes the checker or makes it hang: every damaged structure is a finding.
// (Run under the sanitizer configuration, these also catch reads outside buffers.)
#include <gtest/gtest.h>

#include <random>

#include "base_images.h"
#include "check_test_support.h"
#include "finding_codes.h"

namespace {

using namespace finding;

// Header fields the checker verifies: changing any of their bytes must be noticed.
struct Field {
  uint32_t offset;
  uint32_t size;
  const char* name;
};

const Field kMdbFields[] = {
    {0, 2, "signature"},
    {12, 2, "rootFileCount"},
    {14, 2, "bitmapStartSector"},
    {18, 2, "totalBlocks"},
    {20, 4, "blockSize"},
    {28, 2, "firstBlockSector"},
    {34, 2, "freeBlocks"},
    {36, 1, "volume name length"},
    {82, 2, "rootFolderCount"},
    {84, 4, "fileCount"},
    {88, 4, "folderCount"},
    {130, 4, "extentsFileSize"},
    {134, 12, "extentsFileExtents"},
    {146, 4, "catalogFileSize"},
    {150, 12, "catalogFileExtents"},
};

// HFS+ header fields; of each special file's fork data all but the clump size (bytes 8-11).
std::vector<Field> VolumeHeaderFields() {
  std::vector<Field> fields = {{0, 2, "signature"},  {32, 4, "fileCount"},   {36, 4, "folderCount"},
                               {40, 4, "blockSize"}, {44, 4, "totalBlocks"}, {48, 4, "freeBlocks"}};
  for (uint32_t fork : {112u, 192u, 272u, 352u, 432u}) {
    fields.push_back({fork, 8, "fork logicalSize"});
    fields.push_back({fork + 12, 4 + 64, "fork totalBlocks and extents"});
  }
  return fields;
}

TEST(DamagedImage, EveryByteOfACheckedHeaderFieldIsNoticed) {
  struct Volume {
    const char* fixture;
    std::vector<Field> fields;
  };
  const Volume volumes[] = {
      {"made-hfs-floppy800.img", std::vector<Field>(std::begin(kMdbFields), std::end(kMdbFields))},
      {"dfvfs-hfsplus.raw", VolumeHeaderFields()},
  };
  for (const Volume& v : volumes) {
    std::vector<uint8_t> image = FixtureBytes(v.fixture);
    for (const Field& field : v.fields) {
      for (uint32_t at = 1024 + field.offset; at < 1024 + field.offset + field.size; ++at) {
        const uint8_t original = image[at];
        for (uint8_t value : {uint8_t{0x00}, uint8_t{0xFF}, static_cast<uint8_t>(original ^ 0x01)}) {
          if (value == original) continue;
          image[at] = value;
          CheckReport report = CheckBytes(image);
          image[at] = original;
          EXPECT_FALSE(report.Clean()) << v.fixture << ": " << field.name << " byte " << (at - 1024 - field.offset)
                                       << " set to " << int{value};
        }
      }
    }
  }
}

TEST(DamagedImage, RandomDamageToMetadataIsSurvived) {
  std::mt19937 random(20240611);
  for (const char* name : {"made-hfs-floppy800.img", "dfvfs-hfsplus.raw", "made-hfsplus-journaled-empty.img",
                           "made-hfsplus-wrapped-empty.img", "opf-artefactual-hello-world-untitled-volume.img"}) {
    SCOPED_TRACE(name);
    std::vector<uint8_t> image = FixtureBytes(name);
    // The metadata of these small volumes lies in their first 1.5 MB.
    const size_t span = std::min<size_t>(image.size(), 1536 * 1024);
    for (int round = 0; round < 150; ++round) {
      std::vector<std::pair<size_t, uint8_t>> saved;
      const int changes = 1 + static_cast<int>(random() % 64);
      for (int i = 0; i < changes; ++i) {
        const size_t at = random() % span;
        saved.emplace_back(at, image[at]);
        image[at] = static_cast<uint8_t>(random());
      }
      // The same bytes give the same report: nothing depends on memory the checker did not fill.
      CheckReport report = CheckBytes(image);
      CheckReport again = CheckBytes(image);
      EXPECT_EQ(FindingList(report), FindingList(again));
      for (auto it = saved.rbegin(); it != saved.rend(); ++it) image[it->first] = it->second;
    }
  }
}

TEST(DamagedImage, CatalogNodesFilledWithGarbageAreReported) {
  std::mt19937 random(7);
  std::vector<uint8_t> image = FixtureBytes("dfvfs-hfsplus.raw");
  // The catalog file of this volume starts at block 186 of 4096 bytes; fill its root leaf.
  for (size_t i = 0; i < 4096; ++i) image[186 * 4096 + 4096 + i] = static_cast<uint8_t>(random());
  CheckReport report = CheckBytes(image);
  EXPECT_FALSE(report.Clean());
}

TEST(DamagedImage, TruncatedImagesAreReported) {
  const std::vector<uint8_t> image = FixtureBytes("dfvfs-hfsplus.raw");
  for (size_t size :
       {size_t{0}, size_t{512}, size_t{1536}, size_t{4096}, size_t{65536}, size_t{800 * 1024}, image.size() - 4096}) {
    SCOPED_TRACE(size);
    std::vector<uint8_t> cut(image.begin(), image.begin() + size);
    CheckReport report = CheckBytes(cut);
    EXPECT_FALSE(report.Clean()) << "a volume cut at " << size << " bytes";
  }
}

TEST(DamagedImage, ImagesWithoutAVolumeAreReported) {
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    const char* expected;
  };
  std::mt19937 random(3);
  std::vector<uint8_t> noise(1 << 20);
  for (uint8_t& b : noise) b = static_cast<uint8_t>(random());
  std::vector<uint8_t> hfsNoise = noise;
  hfsNoise[1024] = 'B';
  hfsNoise[1025] = 'D';
  hfsNoise[1024 + 124] = 0;  // no embedded volume
  std::vector<uint8_t> plusNoise = noise;
  plusNoise[1024] = 'H';
  plusNoise[1025] = '+';
  std::vector<uint8_t> wrapperNoise = hfsNoise;
  wrapperNoise[1024 + 124] = 'H';
  wrapperNoise[1024 + 125] = '+';
  const std::vector<Case> cases = {
      {"zeros", std::vector<uint8_t>(1 << 20, 0), kVolumeSignature},
      {"noise", noise, kVolumeSignature},
      {"HFS signature over noise", hfsNoise, nullptr},
      {"HFS+ signature over noise", plusNoise, nullptr},
      {"wrapper signature over noise", wrapperNoise, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CheckReport report = CheckBytes(c.bytes);
    EXPECT_FALSE(report.Clean());
    if (c.expected) {
      EXPECT_TRUE(report.Has(c.expected)) << FindingList(report);
    }
  }
}

TEST(DamagedImage, FindingsBeyondTheLimitAreCountedNotKept) {
  std::vector<uint8_t> image = FixtureBytes("made-hfs-floppy800.img");
  // Every bitmap bit set: each free run is a leak.
  const size_t bitmapStart = 3 * 512;
  for (size_t i = 0; i < 200; ++i) image[bitmapStart + i] = static_cast<uint8_t>(i % 2 ? 0xAA : 0x55);
  CheckOptions options;
  options.maxFindings = 3;
  CheckReport report = CheckBytes(image, options);
  ASSERT_EQ(report.findings.size(), 4u) << FindingList(report);
  EXPECT_EQ(report.findings.back().code, kCheckTruncated);
}

}  // namespace
