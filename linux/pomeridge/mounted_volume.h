// A volume of an image file mounted through engine requests for one command.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine_request.h"
#include "file_block_device.h"

struct FolderEntry {
  std::u16string name;
  CatalogInfo info;
};

// Where a path leads: the node's parent and name (its catalog key) and its information.
struct ResolvedNode {
  uint32_t parentId = 0;
  std::u16string name;
  CatalogInfo info;
  bool isRoot = false;
};

enum class VolumeFormat { Hfs, HfsPlus, WrappedHfsPlus };

class MountedVolume {
 public:
  MountedVolume(const std::string& image, bool writable);
  ~MountedVolume();
  MountedVolume(const MountedVolume&) = delete;
  MountedVolume& operator=(const MountedVolume&) = delete;

  VolumeInfoRequest Information();
  VolumeFormat Format();
  std::u16string VolumeName();
  // Follows names from the root folder; throws CliError naming the path when one is missing.
  ResolvedNode Resolve(const std::vector<std::u16string>& names, const std::string& shownPath);
  std::vector<FolderEntry> ListFolder(uint32_t folderId);
  // Streams a fork to `sink` in chunks.
  void ReadFork(const ResolvedNode& file, bool resource,
                const std::function<void(const uint8_t*, size_t)>& sink);

 private:
  void Run(EngineRequest& request, const std::string& what);

  std::string image_;
  std::unique_ptr<FileBlockDevice> device_;
  HfsVolume* volume_ = nullptr;
};
