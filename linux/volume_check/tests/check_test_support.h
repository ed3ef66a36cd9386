// Shared pieces of the checker tests: private copies of images, hfsutils-made volumes and a
// shortcut that checks an image file.
#pragma once
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "block_device.h"
#include "volume_check.h"

// A private image file in the temporary folder, removed at destruction.
class ScratchImage {
 public:
  // Unpacks tests/fixtures/<name>.xz.
  static ScratchImage FromFixture(const std::string& name);
  static ScratchImage FromBytes(const std::vector<uint8_t>& bytes);
  // Formats a `sizeKb` HFS volume named `label` with hfsutils and runs `commands` (shell lines
  // that may use $IMG and the folder $SRC of files written by `setup`) with hfsutils' state in
  // a private HOME. Returns an empty image when hfsutils is missing.
  static ScratchImage FromHfsutils(uint32_t sizeKb, const std::string& label, const std::string& setup,
                                   const std::string& commands);

  ScratchImage(ScratchImage&& other) noexcept;
  ScratchImage& operator=(ScratchImage&& other) noexcept;
  ~ScratchImage();
  bool empty() const { return path_.empty(); }
  const std::filesystem::path& path() const { return path_; }
  std::vector<uint8_t> Read() const;
  void Write(const std::vector<uint8_t>& bytes) const;

 private:
  explicit ScratchImage(std::filesystem::path path) : path_(std::move(path)) {}
  std::filesystem::path path_;
};

bool HaveHfsutils();

// A device over bytes in memory.
class MemoryDevice final : public BlockDevice {
 public:
  explicit MemoryDevice(const std::vector<uint8_t>& bytes) : bytes_(bytes) {}
  NTSTATUS Transfer(void* buffer, uint64_t bufferOffset, uint64_t partitionOffset, uint32_t length, uint32_t flags,
                    uint32_t* transferred) override;
  uint64_t Length() override { return bytes_.size() / 512; }
  void RememberHeaderSector(uint64_t) override {}

 private:
  const std::vector<uint8_t>& bytes_;
};

// Checks the volume that fills the image file.
CheckReport CheckImage(const std::filesystem::path& image, const CheckOptions& options = {});
CheckReport CheckBytes(const std::vector<uint8_t>& image, const CheckOptions& options = {});

// The findings one a line, for failure messages.
std::string FindingList(const CheckReport& report);

// Options for volumes written by hfsutils or Mac OS, which leave the contents of freed B-tree
// nodes behind.
CheckOptions LenientOptions();
