// The alternate copy of the volume header (1024 bytes before the volume's end) follows the
// primary one: when the B-tree files grow and at every flush of a changed volume. Apple's systems
// take the B-tree files' extents of an HFS volume from it, and compare it on HFS+.
#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include "apple_checker.h"
#include "big_endian.h"
#include "engine_test_support.h"
#include "hfs_volume.h"
#include "volume_check.h"
#include "volume_header_format.h"

namespace {

// One parameter row: a null fixture makes a fresh hfsutils volume of hfsSizeKb instead, and items
// entries named namePrefix plus their index are created in the root, as folders when folders is
// set.
struct GrowthCase {
  const char* title;
  // An image: a fixture's name, or a size in KB of a fresh hfsutils volume.
  const char* fixture;
  uint32_t hfsSizeKb;
  uint32_t items;
  bool folders;
  const char* namePrefix;
};

// Where the volume lies in the image (an HFS+ volume inside a wrapper starts inside it).
struct VolumePlace {
  uint64_t offset = 0;
  uint64_t length = 0;
  bool hfsPlus = false;
};

VolumePlace PlaceOf(const std::vector<uint8_t>& image) {
  // The length is rounded down to whole 512-byte sectors, so the alternate header lands 1024 bytes
  // before the end of the last full sector.
  VolumePlace place{0, image.size() / 512 * 512, Get16(image.data() + 1024) == SIGNATURE_HFS_PLUS};
  const MasterDirectoryBlock mdb = MdbFromDisk(image.data() + 1024);
  // An HFS volume that embeds HFS+ is replaced by the embedded volume, for example
  // firstBlockSector 16, embedStartBlock 2 and blockSize 4096 give offset 8192 + 8192 = 16384.
  if (!place.hfsPlus && mdb.embedSignature == SIGNATURE_HFS_PLUS) {
    place.offset = uint64_t{mdb.firstBlockSector} * 512 + uint64_t{mdb.embedStartBlock} * mdb.blockSize;
    place.length = uint64_t{mdb.embedBlockCount} * mdb.blockSize;
    place.hfsPlus = true;
  }
  return place;
}

std::string Findings(const CheckReport& report) {
  std::string text;
  for (const Finding& f : report.findings) text += "  " + f.code + ": " + f.message + "\n";
  return text;
}

class AlternateHeaderTest : public testing::TestWithParam<GrowthCase> {};

TEST_P(AlternateHeaderTest, FollowsThePrimaryWhenTheCatalogGrows) {
  const GrowthCase& c = GetParam();
  TestEngine engine;
  std::optional<TempImage> image;
  if (c.fixture) {
    image.emplace(TempImage::FromFixture(c.fixture));
  } else {
    // An empty image that MakeHfsImage fills; the test is skipped when hfsutils cannot make it.
    image.emplace(TempImage::FromBytes({}));
    if (!MakeHfsImage(image->path(), c.hfsSizeKb, "Grown", "")) GTEST_SKIP() << "hfsutils is not installed";
  }
  const VolumePlace place = PlaceOf(image->Read());
  // The same 32-bit field is read again after the writes, so the growth check compares like with
  // like for each format.
  const uint32_t catalogSizeBefore = [&] {
    const std::vector<uint8_t> bytes = image->Read();
    const uint8_t* header = bytes.data() + place.offset + 1024;
    return place.hfsPlus ? Get32(header + 272 + 12) : Get32(header + 146);
  }();
  {
    // The volume lives in its own scope, so it is closed and released before the image is read
    // back.
    auto volume = TestVolume::Writable(image->path());
    ASSERT_EQ(volume->mountStatus(), STATUS_SUCCESS);
    for (uint32_t i = 0; i < c.items; ++i) {
      const std::string name = c.namePrefix + std::to_string(i);
      ASSERT_EQ(volume->Create(ROOT_FOLDER_ID, std::u16string(name.begin(), name.end()), !c.folders), STATUS_SUCCESS)
          << name;
    }
    // Closing flushes the changed volume, which is when the alternate copy must be written.
    ASSERT_EQ(volume->Close(), STATUS_SUCCESS);
  }
  const std::vector<uint8_t> bytes = image->Read();
  const uint8_t* primary = bytes.data() + place.offset + 1024;
  // The alternate copy is taken from the volume's own end, not the image's, which matters for a
  // wrapped HFS+ volume.
  const uint8_t* alternate = bytes.data() + place.offset + place.length - 1024;
  const uint32_t catalogSize = place.hfsPlus ? Get32(primary + 272 + 12) : Get32(primary + 146);
  ASSERT_GT(catalogSize, catalogSizeBefore) << "the catalog file did not grow";
  // Only the header's own length is compared, since the bytes after it in the sector are not part
  // of it.
  const size_t length = place.hfsPlus ? VOLUME_HEADER_SIZE : MDB_SIZE;
  EXPECT_EQ(std::memcmp(primary, alternate, length), 0) << "the alternate header differs from the primary one";

  auto device = FileBlockDevice::Open(image->path().string(), false);
  const CheckReport report = CheckVolume(*device, 0, 0, CheckOptions{});
  // The engine's checker must report no findings, and each one is listed when it does.
  EXPECT_TRUE(report.Clean()) << Findings(report);
  // Offset and length let the Apple checker read just the embedded volume.
  ExpectAppleCheckerAccepts(image->path(), c.title, place.offset, place.length);
}

INSTANTIATE_TEST_SUITE_P(
    Volumes, AlternateHeaderTest,
    testing::Values(GrowthCase{"HFS floppy, 300 files", nullptr, 1440, 300, false, "file "},
                    GrowthCase{"HFS of 800 KB, 40 folders", nullptr, 800, 40, true, "a folder with a long name "},
                    GrowthCase{"HFS+, 300 files", "utillinux-hfsplus.img", 0, 300, false,
                               "a file with a rather longer name "},
                    GrowthCase{"HFS+ in an HFS wrapper, 300 files", "made-hfsplus-wrapped-empty.img", 0, 300, false,
                               "a file with a rather longer name "}),
    [](const testing::TestParamInfo<GrowthCase>& info) {
      // Test names keep only the title's letters and digits, so "HFS floppy, 300 files" becomes
      // "HFSfloppy300files".
      std::string name;
      for (const char* p = info.param.title; *p; ++p)
        if (std::isalnum(static_cast<unsigned char>(*p))) name += *p;
      return name;
    });

}  // namespace
