// A volume of an image file mounted through engine requests for one command.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine_request.h"
#include "file_block_device.h"
#include "journaled_block_device.h"
#include "volume_finder.h"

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
  // Finds the volume in the image (a bare volume, or a partition chosen by the command's
  // image options: see volume_finder.h) and mounts it. A writable volume keeps its structure
  // changes in memory until Commit(); without it (a failed command) the image keeps its old
  // structures. Each partition has its own rollback journal.
  MountedVolume(const std::string& image, bool writable);
  ~MountedVolume();
  // Flushes the volume, unmounts it and puts its changes on the image, all or none.
  void Commit();
  MountedVolume(const MountedVolume&) = delete;
  MountedVolume& operator=(const MountedVolume&) = delete;

  // The volumes found in the image and the one mounted.
  const FoundVolume& Location() const { return location_; }
  VolumeInfoRequest Information();
  VolumeFormat Format();
  // The engine's handle of the mounted volume (the name layer's volume key).
  HfsVolume* Handle() const { return volume_; }
  std::u16string VolumeName();
  // Follows names from the root folder; throws CliError naming the path when one is missing.
  ResolvedNode Resolve(const std::vector<std::u16string>& names, const std::string& shownPath);
  std::vector<FolderEntry> ListFolder(uint32_t folderId);
  // The item of a folder with this stored name, if there is one.
  std::optional<CatalogInfo> Lookup(uint32_t parentId, const std::u16string& macName);
  // Streams a fork to `sink` in chunks.
  void ReadFork(const ResolvedNode& file, bool resource,
                const std::function<void(const uint8_t*, size_t)>& sink);
  // Replaces a fork's contents with what `source` yields (it returns 0 at the end).
  void WriteFork(const ResolvedNode& file, bool resource, const std::function<size_t(uint8_t*, size_t)>& source);

  // Catalog changes; `shownPath` names the node in messages.
  CatalogInfo Create(uint32_t parentId, const std::u16string& name, CatalogInfo initial, const std::string& shownPath);
  void Delete(const ResolvedNode& node, uint16_t flags, const std::string& shownPath);
  void Move(const ResolvedNode& node, uint32_t newParentId, const std::u16string& newName, const std::string& shownPath);
  void SetInfo(const ResolvedNode& node, uint16_t mask, const CatalogInfo& info, const std::string& shownPath);
  void Rename(const std::u16string& newName);

 private:
  void Run(EngineRequest& request, const std::string& what);
  void Unmount();

  std::string image_;
  FoundVolume location_;
  std::unique_ptr<FileBlockDevice> file_;
  std::unique_ptr<JournaledBlockDevice> journaled_;
  BlockDevice* device_ = nullptr;
  HfsVolume* volume_ = nullptr;
};
