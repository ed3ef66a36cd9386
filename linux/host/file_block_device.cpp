#include "file_block_device.h"

#include <errno.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <utility>

namespace {

constexpr uint64_t kSectorSize = 512;

NTSTATUS StatusForOpenErrno(int error) {
  switch (error) {
    case ENOENT:
    case ENOTDIR:
      return STATUS_OBJECT_NAME_NOT_FOUND;
    case EACCES:
    case EPERM:
      return STATUS_ACCESS_DENIED;
    case EROFS:
      return STATUS_MEDIA_WRITE_PROTECTED;
    case EISDIR:
      return STATUS_FILE_IS_A_DIRECTORY;
    default:
      return STATUS_IO_DEVICE_ERROR;
  }
}

[[noreturn]] void ThrowOpenError(NTSTATUS status, const std::string& path, const std::string& why) {
  throw DeviceOpenError(status, "cannot open " + path + ": " + why);
}

// Closes the descriptor unless ownership was handed on.
class FdHolder {
 public:
  explicit FdHolder(int fd) : fd_(fd) {}
  ~FdHolder() {
    if (fd_ >= 0) close(fd_);
  }
  FdHolder(const FdHolder&) = delete;
  FdHolder& operator=(const FdHolder&) = delete;
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

void LockOrThrow(int fd, bool writable, const std::string& path) {
  int result;
  do {
    result = flock(fd, (writable ? LOCK_EX : LOCK_SH) | LOCK_NB);
  } while (result != 0 && errno == EINTR);
  if (result == 0) return;
  if (errno == EWOULDBLOCK) {
    ThrowOpenError(STATUS_ACCESS_DENIED, path,
                   writable ? "it is in use by another process (locked)"
                            : "it is being written by another process (locked)");
  }
  ThrowOpenError(STATUS_IO_DEVICE_ERROR, path, std::string("cannot lock: ") + std::strerror(errno));
}

uint64_t MediumSizeOrThrow(int fd, const std::string& path) {
  struct stat info {};
  if (fstat(fd, &info) != 0) {
    ThrowOpenError(STATUS_IO_DEVICE_ERROR, path, std::strerror(errno));
  }
  if (S_ISREG(info.st_mode)) return static_cast<uint64_t>(info.st_size);
  if (S_ISBLK(info.st_mode)) {
    uint64_t bytes = 0;
    if (ioctl(fd, BLKGETSIZE64, &bytes) != 0) {
      ThrowOpenError(STATUS_IO_DEVICE_ERROR, path,
                     std::string("cannot read the device size: ") + std::strerror(errno));
    }
    return bytes;
  }
  ThrowOpenError(STATUS_INVALID_PARAMETER, path, "not a regular file or block device");
}

}  // namespace

std::unique_ptr<FileBlockDevice> FileBlockDevice::Open(const std::string& path, bool writable,
                                                       std::optional<PartitionRange> partition) {
  FdHolder fd(open(path.c_str(), (writable ? O_RDWR : O_RDONLY) | O_CLOEXEC));
  if (fd.get() < 0) {
    const int error = errno;
    ThrowOpenError(StatusForOpenErrno(error), path, std::strerror(error));
  }
  LockOrThrow(fd.get(), writable, path);
  const uint64_t mediumBytes = MediumSizeOrThrow(fd.get(), path);

  PartitionRange range = partition.value_or(PartitionRange{0, mediumBytes});
  if (range.offset > mediumBytes || range.length > mediumBytes - range.offset) {
    ThrowOpenError(STATUS_INVALID_PARAMETER, path,
                   "the partition (" + std::to_string(range.length) + " bytes at offset " +
                       std::to_string(range.offset) + ") does not lie inside its " +
                       std::to_string(mediumBytes) + " bytes");
  }
  return std::unique_ptr<FileBlockDevice>(
      new FileBlockDevice(fd.release(), writable, range.offset, range.length));
}

FileBlockDevice::FileBlockDevice(int fd, bool writable, uint64_t partitionStart,
                                 uint64_t partitionLength)
    : fd_(fd), writable_(writable), partitionStart_(partitionStart), partitionLength_(partitionLength) {}

FileBlockDevice::~FileBlockDevice() { close(fd_); }  // also drops the lock

NTSTATUS FileBlockDevice::Transfer(void* buffer, uint64_t bufferOffset, uint64_t partitionOffset,
                                   uint32_t length, uint32_t flags, uint32_t* transferred) {
  if (transferred != nullptr) *transferred = 0;
  if ((flags & ~(TRANSFER_WRITE | TRANSFER_MEMORY_DESCRIPTOR | TRANSFER_STRUCTURE)) != 0 ||
      (flags & TRANSFER_MEMORY_DESCRIPTOR) != 0) {
    return STATUS_INVALID_PARAMETER;
  }
  const bool write = (flags & TRANSFER_WRITE) != 0;
  if (write && !writable_) return STATUS_MEDIA_WRITE_PROTECTED;
  if (partitionOffset >= partitionLength_) return STATUS_END_OF_FILE;

  uint32_t count = length;
  const uint64_t room = partitionLength_ - partitionOffset;
  if (count > room) {
    if (transferred == nullptr) return STATUS_END_OF_FILE;
    count = static_cast<uint32_t>(room);
  }
  if (buffer == nullptr && count != 0) return STATUS_INVALID_PARAMETER;
  if (write && WriteFaultInjected()) return STATUS_IO_DEVICE_ERROR;

  uint8_t* data = static_cast<uint8_t*>(buffer) + bufferOffset;
  return MoveBytes(data, partitionStart_ + partitionOffset, count, write, transferred);
}

// pread/pwrite until every byte has moved: interrupted calls are repeated, short ones
// continued. The medium ending early (a file truncated behind our back) is a device error.
NTSTATUS FileBlockDevice::MoveBytes(uint8_t* data, uint64_t filePosition, uint32_t length,
                                    bool write, uint32_t* moved) {
  uint32_t done = 0;
  NTSTATUS status = STATUS_SUCCESS;
  while (done < length) {
    const off_t position = static_cast<off_t>(filePosition + done);
    const ssize_t result = write ? pwrite(fd_, data + done, length - done, position)
                                 : pread(fd_, data + done, length - done, position);
    if (result < 0 && errno == EINTR) continue;
    if (result <= 0) {
      if (write && result < 0 && (errno == ENOSPC || errno == EDQUOT)) hostDiskFull_.store(true);
      status = STATUS_IO_DEVICE_ERROR;
      break;
    }
    done += static_cast<uint32_t>(result);
  }
  if (moved != nullptr) *moved = done;
  return status;
}

bool FileBlockDevice::WriteFaultInjected() {
  return writesSeen_.fetch_add(1) >= writesAllowed_.load();
}

void FileBlockDevice::FailWriteAfter(uint64_t n) {
  writesAllowed_.store(kNoWriteFault);
  writesSeen_.store(0);
  writesAllowed_.store(n);
}

uint64_t FileBlockDevice::Length() { return partitionLength_ / kSectorSize; }

void FileBlockDevice::RememberHeaderSector(uint64_t sector) { headerSector_.store(sector); }

std::optional<uint64_t> FileBlockDevice::RememberedHeaderSector() const {
  const uint64_t sector = headerSector_.load();
  if (sector == UINT64_MAX) return std::nullopt;
  return sector;
}

NTSTATUS FileBlockDevice::Sync() {
  if (fsync(fd_) == 0) return STATUS_SUCCESS;
  if (errno == ENOSPC || errno == EDQUOT) hostDiskFull_.store(true);
  return STATUS_IO_DEVICE_ERROR;
}
