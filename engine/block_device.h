// Byte-addressed transfers to the medium that holds a volume, supplied by the media layer.
#pragma once
#include <cstdint>

#include "ntstatus.h"

constexpr uint32_t TRANSFER_READ = 0x0;
constexpr uint32_t TRANSFER_WRITE = 0x1;
constexpr uint32_t TRANSFER_MEMORY_DESCRIPTOR = 0x2;  // buffer is a memory descriptor
// The transfer moves volume structures (volume header, bitmap, B-tree nodes), not fork data.
// A device may use it to make the structure writes of one command reach the medium together.
constexpr uint32_t TRANSFER_STRUCTURE = 0x4;

class BlockDevice {
 public:
  virtual ~BlockDevice() = default;
  // Moves `length` bytes between buffer + bufferOffset and the medium at `partitionOffset`.
  // A range at or beyond the end is STATUS_END_OF_FILE; a range running past the end is
  // STATUS_END_OF_FILE unless `transferred` is given, in which case it is cut at the end.
  virtual NTSTATUS Transfer(void* buffer, uint64_t bufferOffset, uint64_t partitionOffset,
                            uint32_t length, uint32_t flags, uint32_t* transferred) = 0;
  // Number of 512-byte sectors.
  virtual uint64_t Length() = 0;
  // The absolute sector of a mounted HFS+ volume header, kept for media-change checks.
  virtual void RememberHeaderSector(uint64_t sector) = 0;
};
