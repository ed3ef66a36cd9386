// The "pomeridge check" command's output and exit status.
#include <gtest/gtest.h>

#include <sstream>

#include "base_images.h"
#include "check_test_support.h"
#include "finding_codes.h"

namespace {

TEST(CheckCommand, CleanVolumeExitsZeroWithASummary) {
  ScratchImage image = ScratchImage::FromFixture("dfvfs-hfsplus.raw");
  std::ostringstream out;
  EXPECT_EQ(RunCheckCommand(image.path().string(), false, out), 0);
  EXPECT_EQ(out.str(), "HFS+ volume: 8 files, 4 folders, 1014 blocks of 4096 bytes, 971 free; no problems found\n");
}

TEST(CheckCommand, StaleFreeNodesOfOtherSystemsAreNoProblem) {
  ScratchImage image = ScratchImage::FromFixture("utillinux-hfs.img");
  std::ostringstream out;
  EXPECT_EQ(RunCheckCommand(image.path().string(), false, out), 0) << out.str();
}

TEST(CheckCommand, FindingsArePrintedOneALine) {
  std::vector<uint8_t> bytes = FixtureBytes("made-hfs-floppy800.img");
  bytes[1024 + 84 + 3] += 1;  // fileCount
  bytes[1024 + 34 + 1] -= 1;  // freeBlocks
  ScratchImage image = ScratchImage::FromBytes(bytes);
  std::ostringstream out;
  EXPECT_EQ(RunCheckCommand(image.path().string(), false, out), 1);
  const std::string text = out.str();
  EXPECT_EQ(
      text.rfind("catalog.file-count: catalog: fileCount 3 in the volume header, but the catalog holds 2 files\n", 0),
      0u)
      << text;
  EXPECT_NE(text.find("\nalloc.free-blocks: freeBlocks 1566 but the bitmap has 1567 free blocks\n"), std::string::npos)
      << text;
  EXPECT_NE(text.find("; 2 problems found\n"), std::string::npos) << text;
}

TEST(CheckCommand, JsonReportHasFormatFindingsAndFigures) {
  std::vector<uint8_t> bytes = FixtureBytes("made-hfs-floppy800.img");
  bytes[1024 + 84 + 3] += 1;
  ScratchImage image = ScratchImage::FromBytes(bytes);
  std::ostringstream out;
  EXPECT_EQ(RunCheckCommand(image.path().string(), true, out), 1);
  const std::string json = out.str();
  EXPECT_EQ(json.rfind("{\"format\": \"HFS\", \"clean\": false, \"blockSize\": 512, ", 0), 0u) << json;
  EXPECT_NE(json.find("\"files\": 2, \"folders\": 0"), std::string::npos) << json;
  EXPECT_NE(json.find("\"findings\": [{\"code\": \"catalog.file-count\", \"message\": \"catalog: fileCount 3 in the "
                      "volume header, but the catalog holds 2 files\"}]}\n"),
            std::string::npos)
      << json;
}

TEST(CheckCommand, JsonEscapesNamesInMessages) {
  std::vector<uint8_t> bytes = FixtureBytes("dfvfs-hfsplus.raw");
  bytes[1024 + 36 + 3] += 1;  // folderCount
  ScratchImage image = ScratchImage::FromBytes(bytes);
  std::ostringstream out;
  RunCheckCommand(image.path().string(), true, out);
  EXPECT_NE(out.str().find("\"code\": \"catalog.folder-count\""), std::string::npos) << out.str();
  EXPECT_EQ(out.str().find('\n'), out.str().size() - 1);  // one line
}

TEST(CheckCommand, MissingImageIsAFinding) {
  std::ostringstream out;
  EXPECT_EQ(RunCheckCommand("/nonexistent/disk.img", false, out), 1);
  EXPECT_EQ(out.str().rfind("volume.unreadable: /nonexistent/disk.img: ", 0), 0u) << out.str();
  std::ostringstream json;
  EXPECT_EQ(RunCheckCommand("/nonexistent/disk.img", true, json), 1);
  EXPECT_NE(json.str().find("\"code\": \"volume.unreadable\""), std::string::npos) << json.str();
}

}  // namespace
