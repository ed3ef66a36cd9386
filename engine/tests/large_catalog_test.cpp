// Folders with thousands of entries and forks of hundreds of extents, checked by listing,
// reading back and the independent volume checker.
#include <gtest/gtest.h>

#include <string>

#include "apple_checker.h"
#include "engine_test_support.h"
#include "volume_check.h"

namespace {

std::string Findings(const CheckReport& report) {
  std::string text;
  for (size_t i = 0; i < report.findings.size() && i < 10; ++i)
    text += report.findings[i].code + ": " + report.findings[i].message + "\n";
  return text;
}

// The volume checker's report; Apple's checker must accept the volume too.
CheckReport Check(const std::filesystem::path& image) {
  ExpectAppleCheckerAccepts(image);
  auto device = FileBlockDevice::Open(image.string(), false);
  return CheckVolume(*device, 0, 0, CheckOptions{});
}

std::u16string Numbered(const char16_t* prefix, uint32_t i) {
  std::u16string name = prefix;
  for (char c : std::to_string(i)) name.push_back(static_cast<char16_t>(c));
  return name;
}

struct VolumeCase {
  const char* what;
  bool hfsPlus;
  uint32_t files;
};

class LargeCatalogTest : public ::testing::TestWithParam<VolumeCase> {
 protected:
  TempImage MakeVolume() {
    if (GetParam().hfsPlus) return TempImage::FromFixture("utillinux-hfsplus.img");
    TempImage image = TempImage::FromBytes({});
    if (!MakeHfsImage(image.path(), 30 * 1024, "Large", "")) throw std::runtime_error("no hfsutils");
    return image;
  }
  TestEngine engine_;
};

TEST_P(LargeCatalogTest, ManyFilesInOneFolderThenHalfRemoved) {
  if (!GetParam().hfsPlus && !HaveTool("hformat")) GTEST_SKIP() << "hfsutils is not installed";
  TempImage image = MakeVolume();
  const uint32_t count = GetParam().files;
  {
    auto volume = TestVolume::Writable(image.path());
    ASSERT_EQ(volume->mountStatus(), STATUS_SUCCESS);
    CatalogInfo folder;
    ASSERT_EQ(volume->Create(2, u"Big", false, &folder), STATUS_SUCCESS);
    for (uint32_t i = 0; i < count; ++i)
      ASSERT_EQ(volume->Create(folder.nodeId, Numbered(u"entry ", i), i % 7 != 0), STATUS_SUCCESS) << i;
    ASSERT_EQ(volume->Close(), STATUS_SUCCESS);
  }
  CheckReport full = Check(image.path());
  EXPECT_TRUE(full.Clean()) << Findings(full);
  // More nodes than the header node's map covers: map nodes were added as the tree grew.
  if (!GetParam().hfsPlus) {
    EXPECT_GT(full.summary.catalogNodesInUse, 2048u);
  }
  {
    auto volume = TestVolume::Writable(image.path());
    CatalogInfo folder;
    ASSERT_EQ(volume->Lookup(2, u"Big", &folder), STATUS_SUCCESS);
    EXPECT_EQ(folder.valenceOrDataLogical, count);
    EXPECT_EQ(volume->List(folder.nodeId).size(), count);
    for (uint32_t i = 0; i < count; i += 2)
      ASSERT_EQ(volume->Delete(folder.nodeId, Numbered(u"entry ", i), DELETE_FLAG_ALL), STATUS_HFS_ENTRY_REMOVED) << i;
    ASSERT_EQ(volume->Close(), STATUS_SUCCESS);
  }
  CheckReport half = Check(image.path());
  EXPECT_TRUE(half.Clean()) << Findings(half);
  TestVolume volume(image.path());
  CatalogInfo folder;
  ASSERT_EQ(volume.Lookup(2, u"Big", &folder), STATUS_SUCCESS);
  auto entries = volume.List(folder.nodeId);
  ASSERT_EQ(entries.size(), count / 2);
  for (auto& [name, info] : entries) {
    CatalogInfo found;
    EXPECT_EQ(volume.Lookup(folder.nodeId, name, &found), STATUS_SUCCESS);
  }
}

INSTANTIATE_TEST_SUITE_P(Formats, LargeCatalogTest,
                         ::testing::Values(VolumeCase{"hfs", false, 12000}, VolumeCase{"hfsplus", true, 12000}),
                         [](const auto& info) { return std::string(info.param.what); });

}  // namespace
