// A BlockDevice over an image file or a Linux block device, optionally limited to a
// partition (a byte range inside it).
//
// Two openings never write one image at once: a writable opening holds an exclusive
// advisory lock (flock) on the file, a read-only opening a shared one; both are taken
// without waiting, so an image in use gives a clear error instead of a hang.
#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "block_device.h"

// Why a device could not be opened: a message for people and the matching status.
class DeviceOpenError : public std::runtime_error {
 public:
  DeviceOpenError(NTSTATUS status, const std::string& message)
      : std::runtime_error(message), status_(status) {}
  NTSTATUS status() const { return status_; }

 private:
  NTSTATUS status_;
};

// A partition inside the file: where it starts and how long it is, in bytes.
struct PartitionRange {
  uint64_t offset = 0;
  uint64_t length = 0;
};

class FileBlockDevice final : public BlockDevice {
 public:
  // Opens read-only unless `writable`. Throws DeviceOpenError when the file cannot be
  // opened, is locked by another opening, is neither a regular file nor a block device, or
  // when the partition range does not lie inside it.
  static std::unique_ptr<FileBlockDevice> Open(const std::string& path, bool writable,
                                               std::optional<PartitionRange> partition = {});
  ~FileBlockDevice() override;
  FileBlockDevice(const FileBlockDevice&) = delete;
  FileBlockDevice& operator=(const FileBlockDevice&) = delete;

  // Offsets are relative to the partition start and need no alignment. Returns
  // STATUS_END_OF_FILE for a range that starts at or beyond the partition end, or that runs
  // past it when `transferred` is null (with `transferred` the range is cut at the end);
  // STATUS_MEDIA_WRITE_PROTECTED for a write to a read-only opening; STATUS_IO_DEVICE_ERROR
  // when the medium fails; STATUS_INVALID_PARAMETER for TRANSFER_MEMORY_DESCRIPTOR, which
  // this host does not use.
  NTSTATUS Transfer(void* buffer, uint64_t bufferOffset, uint64_t partitionOffset, uint32_t length,
                    uint32_t flags, uint32_t* transferred) override;
  // Whole 512-byte sectors of the partition (of the whole file without a range).
  uint64_t Length() override;
  void RememberHeaderSector(uint64_t sector) override;

  std::optional<uint64_t> RememberedHeaderSector() const;
  bool IsWritable() const { return writable_; }
  uint64_t PartitionBytes() const { return partitionLength_; }

  // Makes the written data durable (fsync); STATUS_IO_DEVICE_ERROR when that fails.
  NTSTATUS Sync();
  // Whether a write or sync failed because the file system that holds the image is full (the
  // failure itself is STATUS_IO_DEVICE_ERROR, as for any other device error).
  bool HostDiskFull() const { return hostDiskFull_.load(); }

  // Fault injection for tests: after this call, `n` more write requests succeed and every
  // later one fails with STATUS_IO_DEVICE_ERROR without touching the medium.
  void FailWriteAfter(uint64_t n);

 private:
  FileBlockDevice(int fd, bool writable, uint64_t partitionStart, uint64_t partitionLength);
  bool WriteFaultInjected();
  NTSTATUS MoveBytes(uint8_t* data, uint64_t filePosition, uint32_t length, bool write,
                     uint32_t* moved);

  static constexpr uint64_t kNoWriteFault = UINT64_MAX;

  const int fd_;
  const bool writable_;
  const uint64_t partitionStart_;
  const uint64_t partitionLength_;
  std::atomic<uint64_t> headerSector_{UINT64_MAX};
  std::atomic<uint64_t> writesAllowed_{kNoWriteFault};
  std::atomic<uint64_t> writesSeen_{0};
  std::atomic<bool> hostDiskFull_{false};
};
