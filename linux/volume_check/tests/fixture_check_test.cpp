// Volumes made by Apple's tools, by a Mac and by hfsutils are consistent: the checker must
// find nothing in them, and must see what they hold.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "base_images.h"
#include "check_test_support.h"
#include "finding_codes.h"

namespace {

struct FixtureExpectation {
  const char* name;
  const char* format;
  uint32_t files;
  uint32_t folders;  // root excluded
  // Free B-tree nodes all zero. The util-linux HFS image keeps a stale copy of its root leaf
  // (the volume was once named "AAA") in free catalog node 2; HFS allows that.
  bool freeNodesZero;
};

const FixtureExpectation kFixtures[] = {
    // Files and folders of a Mac-made volume, counted as TN1150 says: folderCount excludes the
    // root but includes the two private metadata folders, which the root's valence counts too.
    {"dfvfs-hfsplus.raw", "HFS+", 8, 4, true},
    {"utillinux-hfs.img", "HFS", 0, 0, false},
    {"utillinux-hfsplus.img", "HFS+", 0, 0, true},
    {"opf-artefactual-hello-world-untitled-volume.img", "HFS", 1, 0, true},
    {"made-hfsplus-wrapped-empty.img", "HFS+ in HFS wrapper", 0, 0, true},
    {"made-hfsplus-journaled-empty.img", "HFS+", 2, 0, true},  // the journal's two hidden files
    {"made-hfs-floppy800.img", "HFS", 2, 0, true},
};

TEST(FixtureCheck, EveryBundledImageChecksClean) {
  int checked = 0;
  for (const auto& entry : std::filesystem::directory_iterator(POMERIDGE_FIXTURES)) {
    if (entry.path().extension() != ".xz") continue;
    const std::string name = entry.path().stem().string();
    SCOPED_TRACE(name);
    ScratchImage image = ScratchImage::FromFixture(name);
    CheckReport report = CheckImage(image.path(), LenientOptions());
    EXPECT_TRUE(report.Clean()) << FindingList(report);
    EXPECT_NE(report.summary.format, "unknown");
    ++checked;
  }
  EXPECT_GE(checked, 7);
}

TEST(FixtureCheck, SummaryMatchesWhatTheImagesHold) {
  for (const FixtureExpectation& f : kFixtures) {
    SCOPED_TRACE(f.name);
    ScratchImage image = ScratchImage::FromFixture(f.name);
    CheckReport report = CheckImage(image.path());
    EXPECT_EQ(report.summary.format, f.format);
    EXPECT_EQ(report.summary.files, f.files);
    EXPECT_EQ(report.summary.folders, f.folders);
    EXPECT_EQ(report.summary.freeBlocksInBitmap, report.summary.freeBlocksInHeader);
    EXPECT_GT(report.summary.catalogLeafRecords, 0u);
    if (f.freeNodesZero) {
      EXPECT_TRUE(report.Clean()) << FindingList(report);
    } else {
      ASSERT_EQ(report.findings.size(), 1u) << FindingList(report);
      EXPECT_EQ(report.findings[0].code, finding::kBtreeFreeNodeNotZero);
      EXPECT_EQ(report.findings[0].node, 2u);
    }
  }
}

TEST(FixtureCheck, VolumeInsideALargerImageIsCheckedInItsRange) {
  std::vector<uint8_t> floppy = FixtureBytes("made-hfs-floppy800.img");
  std::vector<uint8_t> disk(64 * 1024 + floppy.size() + 32 * 1024, 0xE5);
  std::copy(floppy.begin(), floppy.end(), disk.begin() + 64 * 1024);
  MemoryDevice device(disk);
  CheckReport report = CheckVolume(device, 64 * 1024, floppy.size(), CheckOptions{});
  EXPECT_TRUE(report.Clean()) << FindingList(report);
  EXPECT_EQ(report.summary.files, 2u);
  // The same bytes checked from the start of the disk are no volume at all.
  EXPECT_TRUE(CheckVolume(device, 0, 0, CheckOptions{}).Has(finding::kVolumeSignature));
}

struct HfsutilsVolume {
  const char* name;
  uint32_t sizeKb;
  const char* setup;
  const char* commands;
  bool freeNodesZero;  // hdel leaves freed catalog nodes as they were
};

const HfsutilsVolume kHfsutilsVolumes[] = {
    {"freshly formatted", 800, "", "", true},
    {"folders and files", 1600, "printf 'hello\\n' > \"$SRC/a\"; yes data | head -c 100000 > \"$SRC/b\"",
     "hmkdir :One :One:Two :One:Two:Three :Other\n"
     "hcopy -r \"$SRC/a\" \":One:Two:Three:A File\"\n"
     "hcopy -r \"$SRC/b\" \":Other:Larger\"\n"
     "hcopy -r \"$SRC/a\" \":Top\"\n"
     "hattrib -t TEXT -c ttxt \":Top\"",
     true},
    {"files and folders deleted", 1600, "for i in $(seq -w 1 30); do printf 'n %s\\n' $i > \"$SRC/f$i\"; done",
     "hmkdir :Keep :Gone :Gone:Inner\n"
     "hcopy -r \"$SRC\"/f* :Keep\n"
     "hcopy -r \"$SRC/f01\" :Gone:Inner:x\n"
     "hdel :Gone:Inner:x\n"
     "hrmdir :Gone:Inner :Gone\n"
     "hdel $(for i in $(seq -w 1 2 30); do echo \":Keep:f$i\"; done)",
     false},
};

TEST(FixtureCheck, HfsutilsVolumesCheckClean) {
  if (!HaveHfsutils()) GTEST_SKIP() << "hfsutils is not installed";
  for (const HfsutilsVolume& v : kHfsutilsVolumes) {
    SCOPED_TRACE(v.name);
    ScratchImage image = ScratchImage::FromHfsutils(v.sizeKb, "Made", v.setup, v.commands);
    CheckOptions options;
    options.freeNodesMustBeZero = v.freeNodesZero;
    CheckReport report = CheckImage(image.path(), options);
    EXPECT_TRUE(report.Clean()) << FindingList(report);
    EXPECT_EQ(report.summary.format, "HFS");
  }
}

TEST(FixtureCheck, BaseImagesCheckCleanAndHaveTheirShape) {
  if (!HaveHfsutils()) GTEST_SKIP() << "hfsutils is not installed";
  CheckReport fresh = CheckBytes(FreshHfsImage());
  EXPECT_TRUE(fresh.Clean()) << FindingList(fresh);
  EXPECT_EQ(fresh.summary.files, 42u);
  EXPECT_EQ(fresh.summary.folders, 3u);
  EXPECT_GE(fresh.summary.catalogNodesInUse, 10u);  // several leaves and index nodes
  CheckReport fragmented = CheckBytes(FragmentedHfsImage(), LenientOptions());
  EXPECT_TRUE(fragmented.Clean()) << FindingList(fragmented);
  EXPECT_GE(fragmented.summary.extentsLeafRecords, 1u);
}

}  // namespace
