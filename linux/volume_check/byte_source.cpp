#include "byte_source.h"

#include <algorithm>

bool VolumeReader::Read(uint64_t offset, uint8_t* buffer, size_t length) const {
  if (offset > length_ || length > length_ - offset) return false;
  while (length > 0) {
    const uint32_t piece = static_cast<uint32_t>(std::min<size_t>(length, 1u << 20));
    uint32_t moved = 0;
    NTSTATUS status = device_->Transfer(buffer, 0, start_ + offset, piece, TRANSFER_READ, &moved);
    if (!NT_SUCCESS(status) || moved != piece) return false;
    buffer += piece;
    offset += piece;
    length -= piece;
  }
  return true;
}

VolumeReader VolumeReader::Range(uint64_t offset, uint64_t length) const {
  offset = std::min(offset, length_);
  length = std::min(length, length_ - offset);
  return VolumeReader(*device_, start_ + offset, length);
}

ForkReader::ForkReader(const VolumeReader& volume, const BlockGeometry& geometry, std::vector<Extent> extents,
                       uint64_t size)
    : volume_(volume), geometry_(geometry), extents_(std::move(extents)) {
  // Only the extents up to the first one that leaves the volume can be read.
  uint64_t covered = 0;
  for (const Extent& e : extents_) {
    const uint64_t end = geometry_.firstBlockOffset + (uint64_t{e.start} + e.count) * geometry_.blockSize;
    if (end > volume_.Size()) break;
    covered += uint64_t{e.count} * geometry_.blockSize;
  }
  size_ = std::min(size, covered);
}

bool ForkReader::Read(uint64_t offset, uint8_t* buffer, size_t length) const {
  if (offset > size_ || length > size_ - offset) return false;
  uint64_t extentStart = 0;  // fork offset of the current extent
  for (const Extent& e : extents_) {
    if (length == 0) break;
    const uint64_t extentBytes = uint64_t{e.count} * geometry_.blockSize;
    if (offset < extentStart + extentBytes) {
      const uint64_t within = offset - extentStart;
      const size_t piece = static_cast<size_t>(std::min<uint64_t>(length, extentBytes - within));
      const uint64_t volumeOffset = geometry_.firstBlockOffset + uint64_t{e.start} * geometry_.blockSize + within;
      if (!volume_.Read(volumeOffset, buffer, piece)) return false;
      buffer += piece;
      offset += piece;
      length -= piece;
    }
    extentStart += extentBytes;
  }
  return length == 0;
}
