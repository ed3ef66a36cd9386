#include "format_test_support.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <random>


NTSTATUS MemoryDevice::Transfer(void* buffer, uint64_t bufferOffset, uint64_t partitionOffset, uint32_t length,
                                uint32_t flags, uint32_t* transferred) {
  if (transferred) *transferred = 0;
  const uint64_t end = sectors_ * 512;
  if (partitionOffset >= end) return STATUS_END_OF_FILE;
  if (length > end - partitionOffset) {
    if (!transferred) return STATUS_END_OF_FILE;
    length = static_cast<uint32_t>(end - partitionOffset);
  }
  auto* bytes = static_cast<uint8_t*>(buffer) + bufferOffset;
  if (flags & TRANSFER_WRITE) {
    if (writesLeft_ == 0) return failure_;
    if (writesLeft_ != UINT64_MAX) --writesLeft_;
    ++writes_;
    bytesWritten_ += length;
    Write(partitionOffset, std::vector<uint8_t>(bytes, bytes + length));
  } else {
    ++reads_;
    std::vector<uint8_t> read = Read(partitionOffset, length);
    std::memcpy(bytes, read.data(), length);
  }
  if (transferred) *transferred = length;
  return STATUS_SUCCESS;
}

std::vector<uint8_t> MemoryDevice::Read(uint64_t offset, uint32_t length) const {
  std::vector<uint8_t> out(length, 0);
  for (uint32_t done = 0; done < length;) {
    const uint64_t sector = (offset + done) / 512;
    const uint32_t within = static_cast<uint32_t>((offset + done) % 512);
    const uint32_t piece = std::min<uint32_t>(512 - within, length - done);
    auto it = data_.find(sector);
    if (it != data_.end()) std::memcpy(out.data() + done, it->second.data() + within, piece);
    done += piece;
  }
  return out;
}

void MemoryDevice::Write(uint64_t offset, const std::vector<uint8_t>& bytes) {
  for (uint32_t done = 0; done < bytes.size();) {
    const uint64_t sector = (offset + done) / 512;
    const uint32_t within = static_cast<uint32_t>((offset + done) % 512);
    const uint32_t piece = std::min<uint32_t>(512 - within, static_cast<uint32_t>(bytes.size()) - done);
    auto& stored = data_[sector];
    stored.resize(512, 0);
    std::memcpy(stored.data() + within, bytes.data() + done, piece);
    done += piece;
  }
}

void MemoryDevice::SaveTo(const std::filesystem::path& path) const {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) throw std::runtime_error("cannot write " + path.string());
  bool ok = ::ftruncate(fd, static_cast<off_t>(sectors_ * 512)) == 0;
  for (const auto& [sector, bytes] : data_)
    ok = ok && ::pwrite(fd, bytes.data(), 512, static_cast<off_t>(sector * 512)) == 512;
  ::close(fd);
  if (!ok) throw std::runtime_error("cannot write " + path.string());
}

std::u16string Label(const std::string& ascii) { return std::u16string(ascii.begin(), ascii.end()); }

MasterDirectoryBlock ReadMdb(const MemoryDevice& device, uint64_t sector) {
  return MdbFromDisk(device.Read(sector * 512, 512).data());
}

VolumeHeader ReadVolumeHeader(const MemoryDevice& device, uint64_t offset) {
  return VolumeHeaderFromDisk(device.Read(offset, 512).data());
}

std::filesystem::path TempPath(const std::string& suffix) {
  static std::mt19937_64 random{std::random_device{}()};
  return std::filesystem::temp_directory_path() /
         ("pomformat-test-" + std::to_string(getpid()) + "-" + std::to_string(random()) + suffix);
}

std::string CheckWithPomeridge(const MemoryDevice& device, bool* clean) {
  const std::filesystem::path image = TempPath(".img");
  device.SaveTo(image);
  std::string output;
  const std::string command = std::string(POMERIDGE_BIN) + " check '" + image.string() + "' 2>&1";
  int status = -1;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, n);
    status = pclose(pipe);
  }
  std::filesystem::remove(image);
  *clean = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return output;
}
