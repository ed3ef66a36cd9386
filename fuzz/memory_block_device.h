// A read-only BlockDevice over bytes held in memory (a disk image given to the fuzzer or a
// stored damaged image in a test). The whole buffer is the partition.
#pragma once
#include <cstdint>
#include <cstring>
#include <optional>

#include "block_device.h"

class MemoryBlockDevice final : public BlockDevice {
 public:
  MemoryBlockDevice(const uint8_t* data, uint64_t size) : data_(data), size_(size) {}

  // A range that starts at or beyond the end is STATUS_END_OF_FILE; one that runs past the end
  // is cut there when `transferred` is given and STATUS_END_OF_FILE otherwise. The medium is
  // write-protected; memory descriptors are not used by this host; TRANSFER_STRUCTURE changes
  // nothing for reads.
  NTSTATUS Transfer(void* buffer, uint64_t bufferOffset, uint64_t partitionOffset, uint32_t length, uint32_t flags,
                    uint32_t* transferred) override {
    if (transferred) *transferred = 0;
    if ((flags & ~(TRANSFER_WRITE | TRANSFER_MEMORY_DESCRIPTOR | TRANSFER_STRUCTURE)) != 0 ||
        (flags & TRANSFER_MEMORY_DESCRIPTOR) != 0)
      return STATUS_INVALID_PARAMETER;
    if (flags & TRANSFER_WRITE) return STATUS_MEDIA_WRITE_PROTECTED;
    if (partitionOffset >= size_) return STATUS_END_OF_FILE;
    uint32_t count = length;
    if (count > size_ - partitionOffset) {
      if (!transferred) return STATUS_END_OF_FILE;
      count = static_cast<uint32_t>(size_ - partitionOffset);
    }
    if (count == 0) return STATUS_SUCCESS;
    if (!buffer) return STATUS_INVALID_PARAMETER;
    std::memcpy(static_cast<uint8_t*>(buffer) + bufferOffset, data_ + partitionOffset, count);
    if (transferred) *transferred = count;
    return STATUS_SUCCESS;
  }

  // Whole 512-byte sectors.
  uint64_t Length() override { return size_ / 512; }

  void RememberHeaderSector(uint64_t sector) override { headerSector_ = sector; }
  std::optional<uint64_t> RememberedHeaderSector() const { return headerSector_; }

 private:
  const uint8_t* data_;
  uint64_t size_;
  std::optional<uint64_t> headerSector_;
};
