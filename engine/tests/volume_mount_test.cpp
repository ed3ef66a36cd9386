// Mounting: recognition, the HFS wrapper, derived ranges and volume information.
#include <gtest/gtest.h>

#include <cstring>

#include "big_endian.h"
#include "engine_test_support.h"
#include "raise_status.h"

namespace {

struct FixtureCase {
  const char* fixture;
  bool hfsPlus;
};

const FixtureCase kFixtures[] = {
    {"dfvfs-hfsplus.raw", true},
    {"made-hfs-floppy800.img", false},
    {"made-hfsplus-journaled-empty.img", true},
    {"made-hfsplus-wrapped-empty.img", true},
    {"opf-artefactual-hello-world-untitled-volume.img", false},
    {"utillinux-hfs.img", false},
    {"utillinux-hfsplus.img", true},
};

TEST(VolumeMount, EveryFixtureMountsAndListsItsRoot) {
  TestEngine engine;
  for (const FixtureCase& c : kFixtures) {
    TempImage image = TempImage::FromFixture(c.fixture);
    TestVolume volume(image.path());
    ASSERT_EQ(volume.mountStatus(), STATUS_SUCCESS) << c.fixture;
    VolumeInfoRequest info = volume.Info();
    ASSERT_EQ(info.status, STATUS_SUCCESS);
    EXPECT_EQ((info.volumeFlags & VOLUME_FLAG_HFS_PLUS) != 0, c.hfsPlus) << c.fixture;
    EXPECT_GE(info.totalBlocks, info.freeBlocks);
    NTSTATUS end = 0;
    volume.List(2, &end);
    EXPECT_EQ(end, STATUS_NO_MORE_FILES) << c.fixture;
  }
}

TEST(VolumeMount, WrapperOrEmbeddedVolumeBySetting) {
  TempImage image = TempImage::FromFixture("made-hfsplus-wrapped-empty.img");
  {
    TestEngine engine({{"EnableSequoiaSupport", 1}});
    TestVolume volume(image.path());
    ASSERT_EQ(volume.mountStatus(), STATUS_SUCCESS);
    EXPECT_TRUE(volume.Info().volumeFlags & VOLUME_FLAG_HFS_PLUS);
    // The embedded volume's header sector is remembered for media-change checks.
    auto sector = volume.device().RememberedHeaderSector();
    ASSERT_TRUE(sector.has_value());
    EXPECT_GT(*sector, 2u);
  }
  {
    TestEngine engine({{"EnableSequoiaSupport", 0}});
    TestVolume volume(image.path());
    ASSERT_EQ(volume.mountStatus(), STATUS_SUCCESS);
    EXPECT_FALSE(volume.Info().volumeFlags & VOLUME_FLAG_HFS_PLUS);
    auto entries = volume.List(2);
    EXPECT_FALSE(entries.empty());  // the wrapper's placeholder contents
  }
}

TEST(VolumeMount, RecognitionBySignatureAndBlockSize) {
  TestEngine engine;
  struct Case {
    const char* fixture;
    uint32_t offset;  // within the volume header
    std::vector<uint8_t> bytes;
    NTSTATUS expected;
  } cases[] = {
      {"utillinux-hfsplus.img", 0, {'H', 'X'}, STATUS_UNRECOGNIZED_VOLUME},
      {"utillinux-hfsplus.img", 0, {'B', 'B'}, STATUS_UNRECOGNIZED_VOLUME},
      {"utillinux-hfsplus.img", 0, {0, 0}, STATUS_UNRECOGNIZED_VOLUME},
      {"utillinux-hfsplus.img", 2, {0, 99}, STATUS_SUCCESS},            // any version
      {"utillinux-hfsplus.img", 40, {0, 0, 0, 0}, STATUS_UNRECOGNIZED_VOLUME},    // block size 0
      {"utillinux-hfsplus.img", 40, {0, 0, 0x10, 0x01}, STATUS_UNRECOGNIZED_VOLUME},  // low byte set
      {"utillinux-hfs.img", 0, {'B', 'E'}, STATUS_UNRECOGNIZED_VOLUME},
      {"utillinux-hfs.img", 20, {0, 0, 0, 0}, STATUS_UNRECOGNIZED_VOLUME},
      {"utillinux-hfs.img", 20, {0, 0, 0x02, 0x80}, STATUS_UNRECOGNIZED_VOLUME},
  };
  for (const Case& c : cases) {
    TempImage image = TempImage::FromFixture(c.fixture);
    std::vector<uint8_t> bytes = image.Read();
    std::copy(c.bytes.begin(), c.bytes.end(), bytes.begin() + 1024 + c.offset);
    image.Write(bytes);
    TestVolume volume(image.path());
    EXPECT_EQ(volume.mountStatus(), c.expected) << c.fixture << " @" << c.offset;
  }
}

TEST(VolumeMount, HfsTreesMustHaveSmallNodesAndTheClassicKeyLength) {
  TestEngine engine;
  TempImage image = TempImage::FromFixture("utillinux-hfs.img");
  std::vector<uint8_t> bytes = image.Read();
  // The catalog file's first extent gives node 0; its header record holds maxKeyLength at 14 + 20.
  const uint32_t blockSize = Get32(bytes.data() + 1024 + 20);
  const uint32_t firstBlockSector = Get16(bytes.data() + 1024 + 28);
  const uint32_t catalogStart = Get16(bytes.data() + 1024 + 150);
  const size_t node0 = size_t{firstBlockSector} * 512 + size_t{catalogStart} * blockSize;
  ASSERT_EQ(Get16(bytes.data() + node0 + 14 + 20), 37);
  Put16(bytes.data() + node0 + 14 + 20, 36);
  image.Write(bytes);
  TestVolume volume(image.path());
  EXPECT_EQ(volume.mountStatus(), STATUS_UNRECOGNIZED_VOLUME);
}

TEST(VolumeMount, ExplicitRangeWithZeroLengthIsTakenFromTheHeader) {
  TestEngine engine;
  TempImage image = TempImage::FromFixture("utillinux-hfsplus.img");
  // Put the volume 64 KB into a larger "disk".
  std::vector<uint8_t> bytes = image.Read();
  std::vector<uint8_t> disk(65536 + bytes.size(), 0);
  std::copy(bytes.begin(), bytes.end(), disk.begin() + 65536);
  TempImage shifted = TempImage::FromBytes(disk);
  TestVolume volume(shifted.path(), MOUNT_FLAG_RANGE_GIVEN, 65536, 0);
  ASSERT_EQ(volume.mountStatus(), STATUS_SUCCESS);
  EXPECT_EQ(volume.device().RememberedHeaderSector(), 65536 / 512 + 2);
  NTSTATUS end = 0;
  volume.List(2, &end);
  EXPECT_EQ(end, STATUS_NO_MORE_FILES);
}

TEST(VolumeMount, UnmountOfAnUnknownVolumeAndRequestsOnAClosedOne) {
  TestEngine engine;
  UnmountRequest unmount;
  unmount.operation = EngineUnmountVolume;
  unmount.target = reinterpret_cast<HfsVolume*>(&unmount);
  HfsEngineRequest(&unmount);
  EXPECT_EQ(unmount.status, STATUS_INVALID_HANDLE);

  VolumeInfoRequest info;
  info.operation = EngineGetVolumeInfo;
  info.target = nullptr;
  HfsEngineRequest(&info);
  EXPECT_EQ(info.status, STATUS_INVALID_PARAMETER);

  // Bit 15 re-throws the failure; without it nothing leaves the engine.
  info.flags = ENGINE_FLAG_RAISE;
  EXPECT_THROW(HfsEngineRequest(&info), StatusException);
  EngineRequest bogus;
  bogus.operation = 99;
  HfsEngineRequest(&bogus);
  EXPECT_EQ(bogus.status, STATUS_INVALID_PARAMETER);
}

TEST(VolumeMount, MountWithoutDevice) {
  TestEngine engine;
  MountRequest mount;
  mount.operation = EngineMountVolume;
  HfsEngineRequest(&mount);
  EXPECT_EQ(mount.status, STATUS_UNSUCCESSFUL);
}

}  // namespace
