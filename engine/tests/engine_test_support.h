// Shared pieces of the engine tests: a host machine with the engine started, unpacked
// fixture images, and small wrappers that run engine requests.
#pragma once
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine_request.h"
#include "engine_name_text.h"
#include "file_block_device.h"
#include "host_platform_services.h"
#include "page_cache_stream.h"

// Starts the engine on a host whose registry holds `values` under the product's settings key.
class TestEngine {
 public:
  explicit TestEngine(std::map<std::string, uint32_t> dwordSettings = {});
  ~TestEngine();

 private:
  std::map<std::string, uint32_t> settings_;
  std::unique_ptr<HostPlatformServices> platform_;
  PageCacheStreamFactory streams_;
};

// A private copy of an image file in a temporary folder (removed at destruction).
class TempImage {
 public:
  // Unpacks tests/fixtures/<name>.xz.
  static TempImage FromFixture(const std::string& name);
  // Writes the given bytes.
  static TempImage FromBytes(const std::vector<uint8_t>& bytes);
  TempImage(TempImage&&) noexcept;
  ~TempImage();
  const std::filesystem::path& path() const { return path_; }
  std::vector<uint8_t> Read() const;
  void Write(const std::vector<uint8_t>& bytes) const;

 private:
  explicit TempImage(std::filesystem::path path) : path_(std::move(path)) {}
  std::filesystem::path path_;
};

// A device plus the engine volume mounted on it.
class TestVolume {
 public:
  explicit TestVolume(const std::filesystem::path& image, uint16_t mountFlags = 0, uint64_t offset = 0,
                      uint64_t length = 0, bool writable = false);
  // Opens the image for writing.
  static std::unique_ptr<TestVolume> Writable(const std::filesystem::path& image) {
    return std::make_unique<TestVolume>(image, 0, 0, 0, true);
  }
  ~TestVolume();
  NTSTATUS mountStatus() const { return mountStatus_; }
  HfsVolume* volume() const { return volume_; }
  FileBlockDevice& device() { return *device_; }

  VolumeInfoRequest Info();
  NTSTATUS Lookup(uint32_t parentId, const std::u16string& name, CatalogInfo* info);
  // All entries of a folder by forward reads; the status that ended the listing is returned in `end`.
  std::vector<std::pair<std::u16string, CatalogInfo>> List(uint32_t folderId, NTSTATUS* end = nullptr,
                                                           uint8_t filter = ENUM_FILTER_ALL);
  // Reads a whole fork; `status` gets the first failure.
  std::vector<uint8_t> ReadFork(uint32_t parentId, const std::u16string& name, bool resource, NTSTATUS* status);

  // Changes, each returning the request's status.
  NTSTATUS Create(uint32_t parentId, const std::u16string& name, bool isFile, CatalogInfo* created = nullptr);
  NTSTATUS Delete(uint32_t parentId, const std::u16string& name, uint16_t flags);
  NTSTATUS Move(uint32_t parentId, const std::u16string& name, uint32_t newParentId, const std::u16string& newName);
  // Replaces a fork's contents (set size, then write).
  NTSTATUS WriteFork(uint32_t parentId, const std::u16string& name, bool resource, const std::vector<uint8_t>& data);
  NTSTATUS Flush();
  // Flushes and unmounts; further requests are not possible.
  NTSTATUS Close();

 private:
  std::unique_ptr<FileBlockDevice> device_;
  HfsVolume* volume_ = nullptr;
  NTSTATUS mountStatus_ = 0;
};

bool HaveTool(const char* name);
// Runs a shell command; returns its exit status.
int Shell(const std::string& command);

// Runs hfsutils commands (one per line, each may use $IMG) on a fresh HFS image of `sizeKb`
// named `label`; hfsutils keeps its state in a private HOME. Returns false when hfsutils is missing.
bool MakeHfsImage(const std::filesystem::path& image, uint32_t sizeKb, const std::string& label,
                  const std::string& commands);
