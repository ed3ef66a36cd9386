// An in-memory device for the media tests: a sparse byte image with a declared length,
// settable geometry, length and partition answers, and a log of every read and write.
#pragma once
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "media_reader.h"

class MemoryMedia final : public MediaReader, public MediaWriter {
 public:
  // A device of `length` bytes whose sectors are `bytesPerSector` long; all zero at first.
  explicit MemoryMedia(uint64_t length, uint32_t bytesPerSector = 512,
                       MediaDeviceKind kind = MediaDeviceKind::Disk);

  // Test set-up. Writes are stored sparsely, so a device may be declared large.
  void Put(uint64_t offset, const void* data, size_t length);
  void PutText(uint64_t offset, const std::string& text) { Put(offset, text.data(), text.size()); }
  void Put16(uint64_t offset, uint16_t value);
  void Put32(uint64_t offset, uint32_t value);
  std::vector<uint8_t> Get(uint64_t offset, size_t length) const;

  // Answers of the device. The geometry defaults to exactly the declared length.
  std::optional<DriveGeometry> geometry;
  bool lengthKnown = true;
  std::optional<PartitionInformation> partitionInformation;
  uint32_t partitionInformationBytes = PARTITION_INFORMATION_SIZE;
  bool windowsXpOrLater = true;
  MediaDeviceKind kind;
  // The read at this offset fails with this status.
  std::optional<std::pair<uint64_t, NTSTATUS>> failingRead;
  // The write with this index (from 0) fails with this status.
  std::optional<std::pair<size_t, NTSTATUS>> failingWrite;

  // What the device saw.
  std::vector<uint64_t> reads;
  std::vector<const uint8_t*> readBuffers;
  struct Write {
    uint64_t offset;
    std::vector<uint8_t> data;
  };
  std::vector<Write> writes;

  NTSTATUS ReadChunk(uint64_t byteOffset, uint8_t* buffer) override;
  NTSTATUS QueryGeometry(DriveGeometry* geometry) override;
  NTSTATUS QueryLength(uint64_t* bytes) override;
  NTSTATUS QueryPartitionInformation(PartitionInformation* information, uint32_t* returnedBytes) override;
  MediaDeviceKind DeviceKind() override { return kind; }
  bool IsWindowsXpOrLater() override { return windowsXpOrLater; }
  NTSTATUS WriteBytes(uint64_t byteOffset, const uint8_t* data, uint32_t length) override;

  const uint64_t length;

 private:
  uint8_t ByteAt(uint64_t offset) const;
  std::map<uint64_t, uint8_t> bytes_;
};
