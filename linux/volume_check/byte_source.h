// Bounded readers: a byte range of the device that holds a volume, and a fork of that volume
// read through its extents. Every read is checked against its bounds; a read that leaves them
// or that the device fails returns false.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "block_device.h"
#include "extent_record.h"

class ByteSource {
 public:
  virtual ~ByteSource() = default;
  virtual uint64_t Size() const = 0;
  virtual bool Read(uint64_t offset, uint8_t* buffer, size_t length) const = 0;
};

// `length` bytes of a device starting at `start`.
class VolumeReader final : public ByteSource {
 public:
  VolumeReader(BlockDevice& device, uint64_t start, uint64_t length)
      : device_(&device), start_(start), length_(length) {}
  uint64_t Size() const override { return length_; }
  bool Read(uint64_t offset, uint8_t* buffer, size_t length) const override;
  // A sub-range, clipped to this one.
  VolumeReader Range(uint64_t offset, uint64_t length) const;
  uint64_t start() const { return start_; }

 private:
  BlockDevice* device_;
  uint64_t start_;
  uint64_t length_;
};

// Where allocation blocks lie in a volume.
struct BlockGeometry {
  uint64_t firstBlockOffset = 0;  // volume offset of allocation block 0
  uint32_t blockSize = 0;
  uint32_t totalBlocks = 0;
};

// The bytes of a fork: its extents in order, cut at `size`.
class ForkReader final : public ByteSource {
 public:
  ForkReader(const VolumeReader& volume, const BlockGeometry& geometry, std::vector<Extent> extents, uint64_t size);
  // The fork size, or less when the extents (up to the first that leaves the volume) cover less.
  uint64_t Size() const override { return size_; }
  bool Read(uint64_t offset, uint8_t* buffer, size_t length) const override;

 private:
  VolumeReader volume_;
  BlockGeometry geometry_;
  std::vector<Extent> extents_;
  uint64_t size_;
};
