// The operations only the formatter's engine build answers: 0 (may HFS+ be used), 7 (embed an
// HFS+ volume in a fresh HFS volume) and 8 (check a name without a volume).
#include <gtest/gtest.h>

#include <cstring>

#include "big_endian.h"
#include "format_messages.h"
#include "format_mount.h"
#include "format_requests.h"
#include "format_test_support.h"

namespace {

// No setting reports 1 and allows HFS+. Any value given is reported back as it stands, and only 1
// allows HFS+.
TEST(QuerySequoiaSupportTest, OnlyTheValueOneAllowsHfsPlus) {
  struct Case {
    std::optional<uint32_t> setting;
    uint32_t reported;
    bool allowed;
  };
  // A nullopt case leaves EnableSequoiaSupport out of the settings map.
  for (Case c : {Case{std::nullopt, 1, true}, Case{1, 1, true}, Case{0, 0, false}, Case{2, 2, false}}) {
    std::map<std::string, uint32_t> settings;
    if (c.setting) settings["EnableSequoiaSupport"] = *c.setting;
    TestEngine engine(settings);
    SequoiaSupportRequest query;
    query.operation = EngineQuerySequoiaSupport;
    HfsEngineRequest(&query);
    EXPECT_EQ(query.status, STATUS_SUCCESS);
    EXPECT_EQ(query.setting, c.reported);
    EXPECT_EQ(query.hfsPlusAllowed != 0, c.allowed) << c.reported;
  }
}

// The copy keeps the buffer alive while the request points into it. Both length fields are in
// bytes, two per UTF-16 unit: "Untitled" has 8 units, so 16 bytes.
NTSTATUS CheckName(const std::u16string& text, uint16_t flags) {
  std::u16string name = text;
  CheckNameRequest check;
  check.operation = EngineCheckName;
  check.flags = flags;
  check.name = {name.data(), static_cast<uint16_t>(name.size() * 2), static_cast<uint16_t>(name.size() * 2), 0};
  HfsEngineRequest(&check);
  return check.status;
}

// The limits tested: volume names allow 27 units with or without the HFS+ flag, HFS file names 31
// and HFS+ file names 255. A colon is refused, as is a character outside Mac Roman in a volume
// name. That same character is accepted as an HFS+ file name, and an empty name is an invalid
// parameter.
TEST(CheckNameTest, FollowsTheRulesOfCreate) {
  TestEngine engine;
  const uint16_t volume = CHECKNAME_FLAG_VOLUME_NAME, plus = CHECKNAME_FLAG_HFS_PLUS;
  struct Case {
    const char* what;
    std::u16string name;
    uint16_t flags;
    NTSTATUS status;
  };
  const Case cases[] = {
      {"a plain label", u"Untitled", volume, STATUS_SUCCESS},
      {"27 characters fit a volume name", std::u16string(27, u'a'), volume, STATUS_SUCCESS},
      {"28 do not", std::u16string(28, u'a'), volume, STATUS_HFS_NAME_TOO_LONG},
      {"28 do not on HFS+ either", std::u16string(28, u'a'), volume | plus, STATUS_HFS_NAME_TOO_LONG},
      {"31 fit an HFS file name", std::u16string(31, u'a'), 0, STATUS_SUCCESS},
      {"32 do not", std::u16string(32, u'a'), 0, STATUS_HFS_NAME_TOO_LONG},
      {"255 units fit an HFS+ file name", std::u16string(255, u'a'), plus, STATUS_SUCCESS},
      {"256 do not", std::u16string(256, u'a'), plus, STATUS_HFS_NAME_TOO_LONG},
      {"a colon", u"Disk:1", volume, STATUS_HFS_NAME_UNREPRESENTABLE},
      {"a colon in an HFS+ file name", u"a:b", plus, STATUS_HFS_NAME_UNREPRESENTABLE},
      {"not Mac Roman, as a volume name", u"\u4E00", volume | plus, STATUS_HFS_NAME_UNREPRESENTABLE},
      {"not Mac Roman, as an HFS+ file name", u"\u4E00", plus, STATUS_SUCCESS},
      {"a decomposed accent", u"Cafe\u0301", volume, STATUS_SUCCESS},
      {"empty", u"", volume, STATUS_INVALID_PARAMETER},
  };
  for (const Case& c : cases) EXPECT_EQ(CheckName(c.name, c.flags), c.status) << c.what;
}

// A default text encoding base of 1 makes the check answer STATUS_NOT_IMPLEMENTED even for a plain
// ASCII label.
TEST(CheckNameTest, NeedsMacRomanAsTheDefaultEncoding) {
  TestEngine engine({{"DefaultTextEncodingBase", 1}});
  EXPECT_EQ(CheckName(u"Untitled", CHECKNAME_FLAG_VOLUME_NAME), STATUS_NOT_IMPLEMENTED);
}

// A plain HFS volume over a memory device, formatted by a run.
class EmbedTest : public testing::Test {
 protected:
  // Each call replaces device_ with a fresh, zeroed memory device of the given size, then formats
  // it with the label "Embed".
  void FormatPlain(uint32_t sectors, FormatContext context = {}) {
    device_ = std::make_unique<MemoryDevice>(sectors);
    FormatOptions options;
    options.label = Label("Embed");
    ASSERT_TRUE(FormatVolume(*device_, options, context, nullptr).success);
  }
  // The default 0x482B is the value the tests expect in the MDB's embed signature. 0x4244, the
  // signature a plain HFS MDB carries, is the refused case.
  NTSTATUS Embed(FormatMount& mount, EmbedVolumeRequest* request, uint16_t signature = 0x482B) {
    request->operation = EngineEmbedVolume;
    request->target = mount.volume();
    request->embedSignature = signature;
    HfsEngineRequest(request);
    return request->status;
  }

  // Lives for the whole fixture, so every request in a test goes to the same engine.
  TestEngine engine_;
  std::unique_ptr<MemoryDevice> device_;
};

// With 20000 sectors, both trees take 156 one-sector blocks each, so 312 blocks. The only free run
// is 312 to the end, so the embed takes it all and freeBlocks drops to 0. The byte offset is
// (firstBlockSector + 312) * 512.
TEST_F(EmbedTest, TakesTheLargestFreeExtentForTheBadBlockFile) {
  FormatPlain(20000);  // 512-byte blocks, 19990 of them, trees of 156 sectors
  EmbedVolumeRequest embed;
  {
    FormatMount mount(*device_, 20000, MSG_UNEXPECTED);
    ASSERT_EQ(Embed(mount, &embed), STATUS_SUCCESS);
    mount.Finish(MSG_UNEXPECTED);
  }
  const MasterDirectoryBlock m = ReadMdb(*device_);
  EXPECT_EQ(m.embedSignature, 0x482B);
  EXPECT_EQ(m.embedStartBlock, 312);
  EXPECT_EQ(m.embedBlockCount, m.totalBlocks - 312);
  EXPECT_EQ(m.freeBlocks, 0);
  EXPECT_EQ(embed.embedStartBlock, 312);
  EXPECT_EQ(embed.embedBlockCount, m.embedBlockCount);
  EXPECT_EQ(embed.embedOffset, uint64_t{m.firstBlockSector} * 512 + 312 * 512);
  EXPECT_EQ(embed.embedLength, uint64_t{m.embedBlockCount} * 512);
  // The extents tree holds the extent as the bad-block file's first record.
  std::vector<uint8_t> leaf = device_->Read((uint64_t{m.firstBlockSector} + 1) * 512, 512);
  const uint8_t key[8] = {7, 0, 0, 0, 0, 5, 0, 0};
  EXPECT_EQ(std::memcmp(leaf.data() + 14, key, 8), 0);
  EXPECT_EQ(Get16(leaf.data() + 22), 312);
  EXPECT_EQ(Get16(leaf.data() + 24), m.embedBlockCount);
  // Allocated in the bitmap, so that HFS never hands it out.
  std::vector<uint8_t> bitmap = device_->Read(3 * 512, uint32_t{m.firstBlockSector - 3u} * 512);
  for (uint32_t block = 0; block < m.totalBlocks; ++block)
    ASSERT_TRUE(bitmap[block / 8] & (0x80 >> (block % 8))) << block;
}

// Bad blocks 1000 to 1009 split the free space into 312..999 (688 blocks) and 1010 to the end, and
// the longer run wins. The bad-block file then needs a second record. Its key, 20 bytes after the
// first record, starts at file block 10, and its extent starts at 1010.
TEST_F(EmbedTest, FollowsBadBlocksAlreadyInTheFile) {
  FormatContext context;
  context.badSectorFlag = true;
  context.scanLayout = ComputeHfsLayout(20000, false);
  for (uint32_t b = 1000; b < 1010; ++b) context.badBlocks.Set(b);
  FormatPlain(20000, context);
  EmbedVolumeRequest embed;
  FormatMount mount(*device_, 20000, MSG_UNEXPECTED);
  ASSERT_EQ(Embed(mount, &embed), STATUS_SUCCESS);
  EXPECT_EQ(embed.embedStartBlock, 1010) << "the run after the bad blocks is the longest";
  mount.Finish(MSG_UNEXPECTED);
  const MasterDirectoryBlock m = ReadMdb(*device_);
  std::vector<uint8_t> leaf = device_->Read((uint64_t{m.firstBlockSector} + 1) * 512, 512);
  ASSERT_EQ(Get16(leaf.data() + 10), 2) << "two records of the bad-block file";
  EXPECT_EQ(Get16(leaf.data() + 14 + 20 + 6), 10) << "the second starts after the 10 bad blocks";
  EXPECT_EQ(Get16(leaf.data() + 14 + 20 + 8), 1010);
}

// A signature other than 0x482B is refused. So is a second embed into a volume that already
// carries one.
TEST_F(EmbedTest, RefusesWhatCannotTakeAnEmbeddedVolume) {
  FormatPlain(20000);
  FormatMount mount(*device_, 20000, MSG_UNEXPECTED);
  EmbedVolumeRequest embed;
  EXPECT_EQ(Embed(mount, &embed, 0x4244), STATUS_INVALID_PARAMETER) << "only the HFS+ signature";
  ASSERT_EQ(Embed(mount, &embed), STATUS_SUCCESS);
  EXPECT_EQ(Embed(mount, &embed), STATUS_INVALID_PARAMETER) << "a volume embeds once";
  mount.Finish(MSG_UNEXPECTED);
}

// Marks every block after the two trees as bad, which leaves no free extent. The embed then
// reports corruption and leaves the MDB's embed signature at 0.
TEST_F(EmbedTest, NoFreeSpaceIsACorruptVolume) {
  FormatContext context;
  context.badSectorFlag = true;
  context.scanLayout = ComputeHfsLayout(2000, false);
  for (uint32_t b = 2 * TreeFileBlocks(context.scanLayout); b < context.scanLayout.n; ++b) context.badBlocks.Set(b);
  FormatPlain(2000, context);
  FormatMount mount(*device_, 2000, MSG_UNEXPECTED);
  EmbedVolumeRequest embed;
  EXPECT_EQ(Embed(mount, &embed), STATUS_DISK_CORRUPT_ERROR);
  mount.Finish(MSG_UNEXPECTED);
  EXPECT_EQ(ReadMdb(*device_).embedSignature, 0);
}

// An HFS+ volume has no HFS wrapper to embed into, so the request is refused.
TEST_F(EmbedTest, AnHfsPlusVolumeIsRefused) {
  device_ = std::make_unique<MemoryDevice>(204800);
  FormatOptions options;
  options.label = Label("Plus");
  options.hfsPlus = true;
  FormatContext context;
  ASSERT_TRUE(FormatVolume(*device_, options, context, nullptr).success);
  FormatMount mount(*device_, 204800, MSG_UNEXPECTED);
  EmbedVolumeRequest embed;
  EXPECT_EQ(Embed(mount, &embed), STATUS_INVALID_PARAMETER);
}

}  // namespace
