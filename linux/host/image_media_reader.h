// The media reader and writer of the partition scan and the map writer over an image file
// or a Linux block device, seen as a whole disk or CD-ROM.
//
// The device has whole sectors of the chosen size (512 by default, 2048 for CD images); a
// trailing partial sector is not part of it. Its geometry is one sector per track and one
// track per cylinder, with as many cylinders as sectors, so that the geometry gives exactly
// the device's size. It has no partition information (it is the whole medium). A read of a
// 4096-byte chunk that starts inside the device but runs past its end reads zeros beyond
// the end; one that starts at or past the end fails with STATUS_END_OF_FILE. Writes must lie
// inside the device.
#pragma once
#include <cstdint>
#include <memory>
#include <string>

#include "file_block_device.h"
#include "media_reader.h"

struct ImageMediaOptions {
  uint32_t bytesPerSector = 512;  // a multiple of 512
  MediaDeviceKind kind = MediaDeviceKind::Disk;
  bool writable = false;
  bool windowsXpOrLater = true;
};

class ImageMediaReader final : public MediaReader, public MediaWriter {
 public:
  // Throws DeviceOpenError as FileBlockDevice::Open does, and with STATUS_INVALID_PARAMETER
  // for a sector size that is not a non-zero multiple of 512.
  static std::unique_ptr<ImageMediaReader> Open(const std::string& path, const ImageMediaOptions& options);

  NTSTATUS ReadChunk(uint64_t byteOffset, uint8_t* buffer) override;
  NTSTATUS QueryGeometry(DriveGeometry* geometry) override;
  NTSTATUS QueryLength(uint64_t* bytes) override;
  NTSTATUS QueryPartitionInformation(PartitionInformation* information, uint32_t* returnedBytes) override;
  MediaDeviceKind DeviceKind() override { return options_.kind; }
  bool IsWindowsXpOrLater() override { return options_.windowsXpOrLater; }

  NTSTATUS WriteBytes(uint64_t byteOffset, const uint8_t* data, uint32_t length) override;

  // The device's size in bytes (whole sectors).
  uint64_t DeviceBytes() const { return deviceBytes_; }
  // The size of the image file itself.
  uint64_t FileBytes() const { return file_->PartitionBytes(); }

 private:
  ImageMediaReader(std::unique_ptr<FileBlockDevice> file, const ImageMediaOptions& options);

  std::unique_ptr<FileBlockDevice> file_;
  ImageMediaOptions options_;
  uint64_t deviceBytes_;
};
