// Dual media and the recognition at mount time.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "dual_media.h"
#include "media_test_images.h"
#include "partition_map_write.h"
#include "settings.h"

namespace {

constexpr uint64_t kMiB = 1 << 20;
// The HFS partition of the maps these tests write starts at this byte, and the expected extents
// start here too.
constexpr uint64_t kHfsAt = 262144;

// Each case puts five characters at byte `at` of a zeroed 2048-byte sector; only the listed
// identifiers at byte 1, or "CDROM" at byte 9, count, matched case-sensitively and at that exact
// offset.
TEST(IsDualFormatCd, KnowsTheStandardDescriptors) {
  struct Case {
    size_t at;
    const char* text;
    bool expected;
  };
  const Case cases[] = {
      {1, "CD001", true},  {1, "BEA01", true},  {1, "BOOT2", true}, {1, "CDW02", true}, {1, "NSR02", true},
      {1, "TEA01", true},  {9, "CDROM", true},  {1, "CD002", false}, {0, "CD001", false}, {1, "CDROM", false},
      {9, "CD001", false}, {1, "cd001", false}, {2, "CD001", false},
  };
  for (const Case& c : cases) {
    uint8_t sector[2048] = {};
    std::memcpy(sector + c.at, c.text, 5);
    EXPECT_EQ(IsDualFormatCd(sector), c.expected) << c.text << " at " << c.at;
  }
}

// A 2048-byte-sector CD with the written map and an HFS volume in its partition.
MemoryMedia MacCd(bool withIsoDescriptor) {
  // 4 MiB of 2048-byte sectors gives the map 2048 blocks of 2048 bytes; "BD" then goes 1024 bytes
  // into the partition at kHfsAt.
  MemoryMedia cd(4 * kMiB, 2048, MediaDeviceKind::CdRom);
  EXPECT_EQ(WriteNewMap(cd, 4 * kMiB / 2048, 2048), STATUS_SUCCESS);
  PutVolumeSignature(cd, kHfsAt);
  // An identifier at byte 1 of the descriptor sector makes the medium dual-format, as the
  // IsDualFormatCd cases show.
  if (withIsoDescriptor) cd.PutText(CD_VOLUME_DESCRIPTOR_OFFSET + 1, "CD001");
  return cd;
}

// Settings start from their defaults, so only PreferMacOnDualMedia differs between calls.
NTSTATUS Recognize(MediaReader& device, uint32_t preferMac, PartitionExtent* volume) {
  Settings settings;
  settings.PreferMacOnDualMedia = preferMac;
  return RecognizeVolume(device, settings, volume);
}

TEST(RecognizeVolume, DualFormatCdMountsAsHfsOnlyWhenMacIsPreferred) {
  // Any non-zero preference, up to 0xFFFFFFFF, acts like 1; only 0 leaves a dual-format CD
  // unrecognised.
  const std::pair<uint32_t, NTSTATUS> cases[] = {
      {0, STATUS_UNRECOGNIZED_VOLUME}, {1, STATUS_SUCCESS}, {2, STATUS_SUCCESS}, {0xFFFFFFFF, STATUS_SUCCESS}};
  for (auto [prefer, expected] : cases) {
    MemoryMedia cd = MacCd(true);
    PartitionExtent volume;
    EXPECT_EQ(Recognize(cd, prefer, &volume), expected) << "PreferMacOnDualMedia " << prefer;
    if (expected == STATUS_SUCCESS) {
      // The partition runs from kHfsAt to the end of the medium: 4194304 - 262144 = 3932160 bytes.
      EXPECT_EQ(volume, (PartitionExtent{kHfsAt, kHfsAt, 4 * kMiB - kHfsAt}));
    }
  }
  // Without the identifier the CD is plain HFS and is recognised even with preference 0.
  MemoryMedia plain = MacCd(false);
  PartitionExtent volume;
  EXPECT_EQ(Recognize(plain, 0, &volume), STATUS_SUCCESS);
}

TEST(RecognizeVolume, DiskWithAPcBootRecordIsLeftToTheSystem) {
  for (uint32_t prefer : {0u, 1u}) {
    MemoryMedia disk(kMiB);
    // A bare HFS volume of 1000 blocks of 512 bytes, first block at sector 4, whose sector 0 also
    // ends in the boot signature.
    PutHfsVolume(disk, 0, 512, 1000, 4);
    disk.Put16(510, 0x55AA);
    PartitionExtent volume;
    EXPECT_EQ(Recognize(disk, prefer, &volume), prefer ? STATUS_SUCCESS : STATUS_UNRECOGNIZED_VOLUME);
    if (prefer) {
      // The length is the 1 MiB device, larger than the volume's own 1000 x 512 / 512 + 4 + 2 =
      // 1006 sectors, as in AddBareVolume's maximum.
      EXPECT_EQ(volume, (PartitionExtent{0, 0, kMiB}));
    }
  }
  // Only 0x55 0xAA in that order counts.
  MemoryMedia swapped(kMiB);
  PutHfsVolume(swapped, 0, 512, 1000, 4);
  // Put16 writes the high byte first, so 0xAA55 puts 0xAA at byte 510 and 0x55 at byte 511.
  swapped.Put16(510, 0xAA55);
  PartitionExtent volume;
  EXPECT_EQ(Recognize(swapped, 0, &volume), STATUS_SUCCESS);
}

TEST(RecognizeVolume, PartitionedMediaMountOnlyOnCdsAndFloppies) {
  // A partitioned medium on a plain disk is left unrecognised; floppies and CDs mount it.
  const std::pair<MediaDeviceKind, NTSTATUS> cases[] = {{MediaDeviceKind::Disk, STATUS_UNRECOGNIZED_VOLUME},
                                                         {MediaDeviceKind::Floppy, STATUS_SUCCESS},
                                                         {MediaDeviceKind::CdRom, STATUS_SUCCESS}};
  for (auto [kind, expected] : cases) {
    MemoryMedia device(4 * kMiB, 512, kind);
    // 4 MiB of 512-byte blocks is 8192 blocks.
    ASSERT_EQ(WriteNewMap(device, 4 * kMiB / 512, 512), STATUS_SUCCESS);
    PutVolumeSignature(device, kHfsAt);
    PartitionExtent volume;
    EXPECT_EQ(Recognize(device, 0, &volume), expected) << int(kind);
    // The partitions are still found, for a host that gives each its own device.
    PartitionScan scan;
    EXPECT_EQ(FindVolumesForMount(device, Settings{}, &scan), STATUS_SUCCESS);
    // One extent: the single HFS partition of the written map.
    EXPECT_EQ(scan.extents.size(), 1u);
  }
}

TEST(RecognizeVolume, FirstExtentInMapOrderAndPartitionInformation) {
  // Two HFS partitions on a CD: the first in map order is the volume.
  MemoryMedia cd(4 * kMiB, 2048, MediaDeviceKind::CdRom);
  PutDriverDescriptor(cd, 2048);
  // Entry 1 at byte 2048 points to block 1000 and entry 2 at byte 4096 to block 200, each 100
  // blocks long.
  PutEntries(cd, 2048, {{1000, 100}, {200, 100}});
  PutVolumeSignature(cd, 1000 * 2048);
  PutVolumeSignature(cd, 200 * 2048);
  PartitionExtent volume;
  ASSERT_EQ(Recognize(cd, 0, &volume), STATUS_SUCCESS);
  // Entry 1 wins although its partition lies later: start 1000 x 2048 = 2048000, length 100 x 2048
  // = 204800.
  EXPECT_EQ(volume, (PartitionExtent{1000 * 2048, 1000 * 2048, 100 * 2048}));

  // A bare volume on a partition device takes the partition's place on the disk.
  MemoryMedia partition(kMiB);
  PutHfsVolume(partition, 0, 512, 1000, 4);
  partition.partitionInformation = PartitionInformation{kHfsAt, kMiB};
  ASSERT_EQ(Recognize(partition, 0, &volume), STATUS_SUCCESS);
  // start stays 0 on the partition device, while diskStart and length take the reported offset and
  // length, as AddBareVolume's partition branch pushes them.
  EXPECT_EQ(volume, (PartitionExtent{0, kHfsAt, kMiB}));
}

TEST(RecognizeVolume, RefusesPcFormattedPartitionsAndEmptyMedia) {
  MemoryMedia cd(4 * kMiB, 2048, MediaDeviceKind::CdRom);
  ASSERT_EQ(WriteNewMap(cd, 4 * kMiB / 2048, 2048), STATUS_SUCCESS);
  const uint8_t jump = 0xEB;
  // 0xEB as byte 0 and 0x55 0xAA at bytes 510 and 511 make the partition's first sector a PC boot
  // sector instead of an HFS volume.
  cd.Put(kHfsAt, &jump, 1);
  cd.Put16(kHfsAt + 510, 0x55AA);
  PartitionExtent volume;
  // With default settings such a partition is not accepted, so the CD yields no volume.
  EXPECT_EQ(Recognize(cd, 0, &volume), STATUS_UNRECOGNIZED_VOLUME);
  MemoryMedia empty(kMiB);
  // An all-zero medium has neither a volume signature nor a map.
  EXPECT_EQ(Recognize(empty, 0, &volume), STATUS_UNRECOGNIZED_VOLUME);
}

TEST(DualMediaTest, ReadsOfTheDescriptorSector) {
  // A CD too short to reach sector 16 has no descriptor; other read errors are returned.
  MemoryMedia shortCd(16 * 2048, 2048, MediaDeviceKind::CdRom);
  // The 40-block volume takes 46 sectors, 23552 bytes, inside the 32768-byte medium.
  PutHfsVolume(shortCd, 0, 512, 40, 4);
  PartitionExtent volume;
  EXPECT_EQ(Recognize(shortCd, 0, &volume), STATUS_SUCCESS);
  // The descriptor sector is the first read tried, and its lying past the short medium does not
  // end recognition with an error.
  EXPECT_EQ(shortCd.reads.front(), CD_VOLUME_DESCRIPTOR_OFFSET);

  MemoryMedia failing = MacCd(false);
  failing.failingRead = {{CD_VOLUME_DESCRIPTOR_OFFSET, STATUS_IO_DEVICE_ERROR}};
  // A device error at the descriptor sector is passed back unchanged when the preference is 0.
  EXPECT_EQ(Recognize(failing, 0, &volume), STATUS_IO_DEVICE_ERROR);
  // With Mac preferred the sector is not read at all.
  EXPECT_EQ(Recognize(failing, 1, &volume), STATUS_SUCCESS);
}

}  // namespace
