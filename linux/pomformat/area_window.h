// A byte range of a device seen as a device of its own: the volume area inside an image that
// also carries a partition map.
#pragma once
#include <cstdint>

#include "block_device.h"

class AreaWindow final : public BlockDevice {
 public:
  AreaWindow(BlockDevice& device, uint64_t offset, uint64_t length) : device_(device), offset_(offset), length_(length) {}
  NTSTATUS Transfer(void* buffer, uint64_t bufferOffset, uint64_t partitionOffset, uint32_t length, uint32_t flags,
                    uint32_t* transferred) override;
  uint64_t Length() override { return length_ / 512; }
  void RememberHeaderSector(uint64_t sector) override { device_.RememberHeaderSector(offset_ / 512 + sector); }

 private:
  BlockDevice& device_;
  const uint64_t offset_;
  const uint64_t length_;
};
