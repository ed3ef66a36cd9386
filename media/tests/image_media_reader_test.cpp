// The image-file device of the scan: its size, geometry and edges, and a map written and
// scanned through a real file.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <vector>

#include "dual_media.h"
#include "image_media_reader.h"
#include "partition_map_write.h"
#include "settings.h"

namespace {

// A temporary file of a set size, removed when the object goes out of scope.
class ImageFile {
 public:
  explicit ImageFile(uint64_t size) {
    // mkstemp replaces the X characters in place, so the name must be a writable array.
    char name[] = "/tmp/pomeridge-media-XXXXXX";
    const int fd = mkstemp(name);
    // ftruncate fills the new file with zero bytes; a test cannot go on without its file, so any
    // failure aborts.
    if (fd < 0 || ftruncate(fd, static_cast<off_t>(size)) != 0) std::abort();
    close(fd);
    path_ = name;
  }
  ~ImageFile() { std::filesystem::remove(path_); }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

TEST(ImageMediaReader, DeviceIsTheWholeSectorsOfTheFile) {
  // 100 bytes past 1 MiB: less than one sector of either size.
  const uint64_t size = (1 << 20) + 100;
  ImageFile file(size);
  struct Case {
    uint32_t sectorSize;
    MediaDeviceKind kind;
  };
  for (Case c : {Case{512, MediaDeviceKind::Disk}, Case{2048, MediaDeviceKind::CdRom}}) {
    ImageMediaOptions options;
    options.bytesPerSector = c.sectorSize;
    options.kind = c.kind;
    auto reader = ImageMediaReader::Open(file.path(), options);
    EXPECT_EQ(reader->FileBytes(), size);
    // Only whole sectors make up the device, so the 100 trailing bytes fall away for 512 and for
    // 2048.
    EXPECT_EQ(reader->DeviceBytes(), uint64_t{1} << 20);
    DriveGeometry geometry;
    ASSERT_EQ(reader->QueryGeometry(&geometry), STATUS_SUCCESS);
    // The geometry's product gives back the same 1 MiB.
    EXPECT_EQ(geometry.cylinders * geometry.tracksPerCylinder * geometry.sectorsPerTrack * geometry.bytesPerSector,
              uint64_t{1} << 20);
    EXPECT_EQ(geometry.bytesPerSector, c.sectorSize);
    uint64_t length = 0;
    ASSERT_EQ(reader->QueryLength(&length), STATUS_SUCCESS);
    EXPECT_EQ(length, uint64_t{1} << 20);
    PartitionInformation information;
    // Starting at 99 shows that a failed query still sets the count to 0.
    uint32_t returned = 99;
    EXPECT_FALSE(NT_SUCCESS(reader->QueryPartitionInformation(&information, &returned)));
    EXPECT_EQ(returned, 0u);
    EXPECT_EQ(reader->DeviceKind(), c.kind);
  }
}

TEST(ImageMediaReader, ChunksAtTheEndAndWrites) {
  ImageFile file(6144);  // one and a half chunks
  {
    std::fstream f(file.path(), std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(4096);
    f.write("tail", 4);
  }
  ImageMediaOptions options;
  options.writable = true;
  auto reader = ImageMediaReader::Open(file.path(), options);
  // The 0xEE fill shows which bytes the read overwrote.
  std::vector<uint8_t> chunk(MEDIA_CHUNK_SIZE, 0xEE);
  ASSERT_EQ(reader->ReadChunk(4096, chunk.data()), STATUS_SUCCESS);
  EXPECT_EQ(std::string(chunk.begin(), chunk.begin() + 4), "tail");
  // File bytes after "tail" up to 6143 are the zeros ftruncate left.
  EXPECT_EQ(chunk[2047], 0);
  EXPECT_EQ(chunk[2048], 0) << "beyond the end reads as zeros";
  EXPECT_EQ(chunk[4095], 0);
  // A chunk starting exactly at the end of the file is refused.
  EXPECT_EQ(reader->ReadChunk(6144, chunk.data()), STATUS_END_OF_FILE);

  const uint8_t data[4] = {1, 2, 3, 4};
  // 6140 + 4 ends exactly at 6144, the file's end; one byte later does not fit, and a position
  // whose end would wrap past UINT64_MAX is refused the same way.
  EXPECT_EQ(reader->WriteBytes(6140, data, 4), STATUS_SUCCESS);
  EXPECT_EQ(reader->WriteBytes(6141, data, 4), STATUS_END_OF_FILE);
  EXPECT_EQ(reader->WriteBytes(UINT64_MAX - 1, data, 4), STATUS_END_OF_FILE);
  // The writable reader is closed before the file is opened again.
  reader.reset();
  // Default options open the file read-only, so writes are refused as write-protected.
  auto readOnly = ImageMediaReader::Open(file.path(), ImageMediaOptions{});
  EXPECT_EQ(readOnly->WriteBytes(0, data, 4), STATUS_MEDIA_WRITE_PROTECTED);
}

TEST(ImageMediaReader, RefusesSectorSizesThatAreNotMultiplesOf512) {
  ImageFile file(8192);
  // 0 is refused along with sizes that are not whole multiples of 512.
  for (uint32_t size : {0u, 100u, 1000u}) {
    ImageMediaOptions options;
    options.bytesPerSector = size;
    EXPECT_THROW(ImageMediaReader::Open(file.path(), options), DeviceOpenError) << size;
  }
}

TEST(ImageMediaReader, MapWrittenToAFileIsRecognisedThere) {
  for (uint32_t sectorSize : {512u, 2048u}) {
    const uint64_t size = 4 << 20;
    ImageFile file(size);
    ImageMediaOptions options;
    options.bytesPerSector = sectorSize;
    // Floppies and CDs are the kinds on which a partitioned medium mounts, per the RecognizeVolume
    // tests.
    options.kind = sectorSize == 2048 ? MediaDeviceKind::CdRom : MediaDeviceKind::Floppy;
    options.writable = true;
    auto device = ImageMediaReader::Open(file.path(), options);
    // The map covers the whole 4 MiB: 8192 blocks of 512 or 2048 blocks of 2048.
    ASSERT_EQ(WriteNewMap(*device, size / sectorSize, sectorSize), STATUS_SUCCESS);
    uint8_t placeholder[HFS_PLACEHOLDER_SIZE];
    BuildHfsPlaceholderBlock(placeholder);
    // The placeholder goes to the new map's HFS partition so that recognition finds a volume
    // there.
    ASSERT_EQ(device->WriteBytes(NEW_MAP_HFS_PARTITION_OFFSET, placeholder, sizeof placeholder), STATUS_SUCCESS);
    PartitionExtent volume;
    ASSERT_EQ(RecognizeVolume(*device, Settings{}, &volume), STATUS_SUCCESS);
    // Expected from byte 262144 to the end: 4194304 - 262144 = 3932160 bytes.
    EXPECT_EQ(volume, (PartitionExtent{262144, 262144, size - 262144})) << sectorSize;
  }
}

}  // namespace
