// The drivers' build of the engine does not answer the formatter's operations 0, 7 and 8.
#include <gtest/gtest.h>

#include "engine_test_support.h"
#include "format_requests.h"
#include "volume_header_format.h"

namespace {

TEST(DriversBuildTest, RefusesTheFormatterOperations) {
  TestEngine engine;
  SequoiaSupportRequest query;
  query.operation = EngineQuerySequoiaSupport;
  HfsEngineRequest(&query);
  EXPECT_EQ(query.status, STATUS_INVALID_PARAMETER);

  std::u16string name = u"Untitled";
  CheckNameRequest check;
  check.operation = EngineCheckName;
  check.flags = CHECKNAME_FLAG_VOLUME_NAME;
  check.name = EngineNameOf(name);
  HfsEngineRequest(&check);
  EXPECT_EQ(check.status, STATUS_INVALID_PARAMETER);

  // A real HFS volume with free space: the drivers' build still refuses to embed.
  TempImage image = TempImage::FromFixture("made-hfs-floppy800.img");
  {
    auto volume = TestVolume::Writable(image.path());
    ASSERT_EQ(volume->mountStatus(), STATUS_SUCCESS);
    EmbedVolumeRequest embed;
    embed.operation = EngineEmbedVolume;
    embed.target = volume->volume();
    embed.embedSignature = SIGNATURE_HFS_PLUS;
    HfsEngineRequest(&embed);
    EXPECT_EQ(embed.status, STATUS_INVALID_PARAMETER);
    EXPECT_EQ(volume->Close(), STATUS_SUCCESS);
  }
  std::vector<uint8_t> bytes = image.Read();
  EXPECT_EQ(bytes[1024 + 124], 0) << "no embed signature";
}

}  // namespace
