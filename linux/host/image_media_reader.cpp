/*
 * Opens an image file or block device through FileBlockDevice and serves every request from one
 * size, the whole-sector device length computed at construction. Reads are clamped and zero-padded
 * against it, writes are refused past it, and the geometry is derived from it.
 */
#include "image_media_reader.h"

#include <algorithm>
#include <cstring>

std::unique_ptr<ImageMediaReader> ImageMediaReader::Open(const std::string& path, const ImageMediaOptions& options) {
  // The check runs before the file is opened, so a bad sector size never opens it; rejecting zero
  // also keeps the division in the constructor defined.
  if (options.bytesPerSector == 0 || options.bytesPerSector % 512 != 0)
    throw DeviceOpenError(STATUS_INVALID_PARAMETER,
                          "cannot open " + path + ": the sector size must be a multiple of 512 bytes");
  return std::unique_ptr<ImageMediaReader>(new ImageMediaReader(FileBlockDevice::Open(path, options.writable), options));
}

ImageMediaReader::ImageMediaReader(std::unique_ptr<FileBlockDevice> file, const ImageMediaOptions& options)
    : file_(std::move(file)),
      options_(options),
      deviceBytes_(file_->PartitionBytes() / options.bytesPerSector * options.bytesPerSector) {}

NTSTATUS ImageMediaReader::ReadChunk(uint64_t byteOffset, uint8_t* buffer) {
  if (byteOffset >= deviceBytes_) return STATUS_END_OF_FILE;
  // Only the last chunk is clamped: with 999,424 device bytes, a read at 998,400 gets 1024 bytes.
  const uint32_t length = static_cast<uint32_t>(std::min<uint64_t>(MEDIA_CHUNK_SIZE, deviceBytes_ - byteOffset));
  const NTSTATUS status = file_->Transfer(buffer, 0, byteOffset, length, TRANSFER_READ, nullptr);
  if (!NT_SUCCESS(status)) return status;
  // Continuing the example above, the remaining 3072 bytes of the chunk are zeroed.
  std::memset(buffer + length, 0, MEDIA_CHUNK_SIZE - length);
  return STATUS_SUCCESS;
}

NTSTATUS ImageMediaReader::QueryGeometry(DriveGeometry* geometry) {
  // The four fields multiply back to deviceBytes_ exactly, since each cylinder holds one sector.
  geometry->cylinders = deviceBytes_ / options_.bytesPerSector;
  geometry->tracksPerCylinder = 1;
  geometry->sectorsPerTrack = 1;
  geometry->bytesPerSector = options_.bytesPerSector;
  return STATUS_SUCCESS;
}

NTSTATUS ImageMediaReader::QueryLength(uint64_t* bytes) {
  *bytes = deviceBytes_;
  return STATUS_SUCCESS;
}

NTSTATUS ImageMediaReader::QueryPartitionInformation(PartitionInformation*, uint32_t* returnedBytes) {
  *returnedBytes = 0;
  return STATUS_INVALID_DEVICE_REQUEST;
}

NTSTATUS ImageMediaReader::WriteBytes(uint64_t byteOffset, const uint8_t* data, uint32_t length) {
  // The first test keeps the subtraction from wrapping, and comparing against the remainder avoids
  // overflow in byteOffset + length.
  if (byteOffset > deviceBytes_ || length > deviceBytes_ - byteOffset) return STATUS_END_OF_FILE;
  return file_->Transfer(const_cast<uint8_t*>(data), 0, byteOffset, length, TRANSFER_WRITE, nullptr);
}
