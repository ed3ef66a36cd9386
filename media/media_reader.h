// The device access the partition scan and the map writer run against. The NT media layer
// implements it over the lower device object; on Linux an image file does.
#pragma once
#include <cstdint>

#include "ntstatus.h"

// Every read of the scan moves this many bytes at a multiple of it (plus the scan's base
// offset), so that every supported sector size (512, 1024, 2048, 4096) divides it.
constexpr uint32_t MEDIA_CHUNK_SIZE = 4096;

enum class MediaDeviceKind { Disk, CdRom, Floppy };

// What a drive-geometry request reports.
struct DriveGeometry {
  uint64_t cylinders = 0;
  uint32_t tracksPerCylinder = 0;
  uint32_t sectorsPerTrack = 0;
  uint32_t bytesPerSector = 0;
};

// What a partition-information request reports about a partition device.
struct PartitionInformation {
  uint64_t startingOffset = 0;  // of the partition on the whole disk, in bytes
  uint64_t partitionLength = 0;
};

// The size of the answer to a partition-information request that carries both fields.
constexpr uint32_t PARTITION_INFORMATION_SIZE = 32;

class MediaReader {
 public:
  virtual ~MediaReader() = default;

  // Reads MEDIA_CHUNK_SIZE bytes at `byteOffset` into `buffer`. A read that starts at or
  // beyond the end of the device fails (STATUS_END_OF_FILE); so may any other.
  virtual NTSTATUS ReadChunk(uint64_t byteOffset, uint8_t* buffer) = 0;
  // The drive geometry, which carries the device's bytes per sector; may fail.
  virtual NTSTATUS QueryGeometry(DriveGeometry* geometry) = 0;
  // The device's length in bytes; may fail (the length is then unknown).
  virtual NTSTATUS QueryLength(uint64_t* bytes) = 0;
  // The partition information of a partition device; fails where there is none.
  // `returnedBytes` is the size of the answer (PARTITION_INFORMATION_SIZE when complete).
  virtual NTSTATUS QueryPartitionInformation(PartitionInformation* information, uint32_t* returnedBytes) = 0;
  virtual MediaDeviceKind DeviceKind() = 0;
  // Windows XP or later: PC-formatted Apple partitions may be accepted (see the scan).
  virtual bool IsWindowsXpOrLater() = 0;
};

class MediaWriter {
 public:
  virtual ~MediaWriter() = default;
  // Writes `length` bytes at `byteOffset`; the map writer passes whole 4096-byte stretches.
  virtual NTSTATUS WriteBytes(uint64_t byteOffset, const uint8_t* data, uint32_t length) = 0;
};
