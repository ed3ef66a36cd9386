// Volumes that pomformat makes, used by the drivers' build of the engine: filled with files until
// the disk is full, emptied again, and found consistent by the volume checker at each stage.
#include <gtest/gtest.h>

#include <filesystem>

#include "apple_checker.h"
#include "engine_test_support.h"
#include "hfs_volume.h"
#include "volume_check.h"

namespace {

// One formatted image per case; the name goes into both the image's file name and the test's name.
struct FillCase {
  const char* name;
  std::string arguments;  // pomformat options
  // Given in bytes. When it is nonzero, the volume is mounted with MOUNT_FLAG_RANGE_GIVEN, and its
  // length is the rest of the image after this offset.
  uint64_t volumeOffset;  // where the volume starts in the image
  uint32_t fileBytes;     // size of each file written until the disk is full
};

// Counts the allocation blocks held by the extents and catalog trees. HFS+ sums the forks' block
// counts; HFS divides the summed byte sizes by the block size. Tree growth is subtracted when the
// freed blocks are counted back.
uint64_t TreeBlocks(const HfsVolume* volume) {
  if (volume->isHfsPlus) return uint64_t{volume->vh.extentsFile.totalBlocks} + volume->vh.catalogFile.totalBlocks;
  return (uint64_t{volume->mdb.extentsFileSize} + volume->mdb.catalogFileSize) / volume->blockSize;
}

// Each char is widened to one UTF-16 unit, so only ASCII prefixes give the intended name: "data ",
// 3 gives u"data 3".
std::u16string Named(const char* prefix, uint32_t index) {
  const std::string text = prefix + std::to_string(index);
  return std::u16string(text.begin(), text.end());
}

// Each file gets a repeatable pattern so that a reread can be compared with it. Byte i is index *
// 131 + i / 7, cut to 8 bits: index 1, i 14 gives 133.
std::vector<uint8_t> Contents(uint32_t index, uint32_t size) {
  std::vector<uint8_t> bytes(size);
  for (uint32_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(index * 131 + i / 7);
  return bytes;
}

// Runs both the test's own checker and the external checker on the same image. Each finding is
// written out as "code: message" so that a failure shows every finding.
void ExpectConsistent(FileBlockDevice& device, const std::filesystem::path& image, uint64_t offset,
                      const std::string& stage) {
  CheckReport report = CheckVolume(device, offset, 0, CheckOptions{});
  std::string findings;
  for (const Finding& f : report.findings) findings += f.code + ": " + f.message + "\n";
  EXPECT_TRUE(report.Clean()) << stage << "\n" << findings;
  // The volume's length is everything in the image after the offset; with offset 0 that is the
  // whole file.
  ExpectAppleCheckerAccepts(image, stage, offset, std::filesystem::file_size(image) - offset);
}

class FillAndEmptyTest : public testing::TestWithParam<FillCase> {};

TEST_P(FillAndEmptyTest, FillsUpAndEmptiesAgain) {
  const FillCase& c = GetParam();
  TestEngine engine;
  // The process id and the case name keep concurrent runs from sharing a file. Removing the file
  // first drops any leftover from an earlier run.
  const std::filesystem::path image = std::filesystem::temp_directory_path() /
                                      ("pomformat-fill-" + std::to_string(getpid()) + "-" + c.name + ".img");
  std::filesystem::remove(image);
  ASSERT_EQ(Shell(std::string(POMFORMAT_BIN) + " " + c.arguments + " '" + image.string() + "' >/dev/null"), 0);
  {
    // With no offset, the flags and the length are both 0 and the whole image is mounted.
    TestVolume volume(image, c.volumeOffset ? MOUNT_FLAG_RANGE_GIVEN : 0, c.volumeOffset,
                      c.volumeOffset ? std::filesystem::file_size(image) - c.volumeOffset : 0, true);
    ASSERT_EQ(volume.mountStatus(), STATUS_SUCCESS);
    const uint32_t freeAtStart = volume.Info().freeBlocks;
    const uint64_t treesAtStart = TreeBlocks(volume.volume());

    // Many empty files grow the catalog beyond its first clump; then data until the disk is full.
    std::vector<std::u16string> names;
    // Folder 2 is the parent of every file. Four hundred entries force the catalog past its first
    // clump before any data is written.
    for (uint32_t i = 0; i < 400; ++i) {
      names.push_back(Named("empty ", i));
      ASSERT_EQ(volume.Create(2, names.back(), true), STATUS_SUCCESS) << i;
    }
    uint32_t written = 0;
    // Only STATUS_DISK_FULL ends this loop; the bound of 100000 files stops a run that never fills
    // up.
    for (uint32_t i = 0;; ++i) {
      ASSERT_LT(i, 100000u);
      names.push_back(Named("data ", i));
      ASSERT_EQ(volume.Create(2, names.back(), true), STATUS_SUCCESS) << i;
      // A file whose write hits the full disk has already been created and stays in names, so it
      // is deleted with the rest.
      NTSTATUS status = volume.WriteFork(2, names.back(), false, Contents(i, c.fileBytes));
      if (status == STATUS_DISK_FULL) break;
      ASSERT_EQ(status, STATUS_SUCCESS) << i;
      ++written;
    }
    EXPECT_GT(written, 0u);
    // "Full" means fewer than 1% of the starting free blocks plus 2 are left.
    EXPECT_LT(volume.Info().freeBlocks, freeAtStart / 100 + 2) << "the disk is full";
    ASSERT_EQ(volume.Flush(), STATUS_SUCCESS);
    ExpectConsistent(volume.device(), image, c.volumeOffset, "full");
    // Samples the first, middle and last fully written files after the flush.
    for (uint32_t i : {0u, written / 2, written - 1}) {
      NTSTATUS status;
      EXPECT_EQ(volume.ReadFork(2, Named("data ", i), false, &status), Contents(i, c.fileBytes)) << i;
    }

    // Deletes every created name, including the last one whose data did not fit.
    for (const std::u16string& name : names) ASSERT_TRUE(NT_SUCCESS(volume.Delete(2, name, 0x7)));
    VolumeInfoRequest info = volume.Info();
    EXPECT_EQ(info.fileCount, 0u);
    // The test expects the trees to keep the blocks they grew into after the deletions. So the
    // free blocks plus that growth must equal the starting free count.
    EXPECT_EQ(info.freeBlocks + (TreeBlocks(volume.volume()) - treesAtStart), freeAtStart)
        << "every block back, but for what the trees grew by";
    ASSERT_EQ(volume.Close(), STATUS_SUCCESS);
  }
  // Reopens the image after Close, so that the check sees only what reached the file.
  auto device = FileBlockDevice::Open(image.string(), false);
  ExpectConsistent(*device, image, c.volumeOffset, "empty");
  // The device is released before the image file is removed.
  device.reset();
  std::filesystem::remove(image);
}

// The case's name doubles as the instantiated test's suffix.
INSTANTIATE_TEST_SUITE_P(
    Volumes, FillAndEmptyTest,
    testing::Values(FillCase{"hfs_floppy", "--floppy --label Floppy", 0, 20000},
                    FillCase{"hfs_20mb", "--size 20M --label Twenty", 0, 200000},
                    FillCase{"hfs_20mb_in_a_map", "--size 20M --partition-map --label Mapped", 262144, 200000},
                    FillCase{"hfsplus_40mb", "--hfsplus --size 40M --label Forty", 0, 400000},
                    FillCase{"hfsplus_in_a_2048_byte_map", "--hfsplus --size 40M --partition-map --sector-size 2048",
                             262144, 400000}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
