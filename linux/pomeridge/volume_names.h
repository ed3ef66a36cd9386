// The items of a mounted volume under the names a command line gives and shows: Windows long and
// short names through the name layer (the default), or the names stored on the volume (--mac).
//
// Windows paths separate names with '\' or '/' and match long or short names without regard to
// case, as Windows does; the directory name cache of the name layer resolves them.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "mounted_volume.h"

struct ShownNames {
  std::string longName;   // UTF-8
  std::string shortName;  // UTF-8
  std::string macName;    // the stored name in its --mac form
};

// A new item's parent and stored name, and for files the type and creator its Windows name maps to.
struct NewItem {
  ResolvedNode parent;
  std::u16string macName;
  uint32_t type = 0;
  uint32_t creator = 0;
};

class VolumeNames {
 public:
  VolumeNames(MountedVolume& volume, bool macNames) : volume_(volume), macNames_(macNames) {}

  bool MacNames() const { return macNames_; }
  // The node a path names; throws CliError naming the path when an element is missing.
  ResolvedNode Resolve(const std::string& path);
  // The folder a new item goes into and the item's stored name (through the extension mapping
  // database for files, unless --mac).
  NewItem ResolveNew(const std::string& path, bool folder);
  // The Windows and Mac names of an item of a folder.
  ShownNames NamesOf(uint32_t folderId, const FolderEntry& entry);
  // The name an item is shown by in this mode.
  std::string Shown(const ShownNames& names) const { return macNames_ ? names.macName : names.longName; }

  // Catalog changes. With Windows names, a stored name the volume would refuse is fitted first: a
  // character it cannot store is replaced and a name too long is shortened keeping its extension.
  // `macName` comes back as stored.
  CatalogInfo Create(uint32_t parentId, std::u16string& macName, CatalogInfo initial, const std::string& shownPath);
  void Move(const ResolvedNode& node, uint32_t newParentId, std::u16string macName, const std::string& shownPath);

 private:
  // `shownPath` names the path in messages.
  ResolvedNode Resolve(const std::string& path, const std::string& shownPath);
  std::vector<std::u16string> MacPathOf(const std::string& path, const std::string& shownPath);
  // The stored name of an item of a folder, with its node ID and whether it is a folder.
  std::u16string MacNameOf(uint32_t folderId, const std::u16string& windowsName, const std::string& path,
                           uint32_t* nodeId, bool* isFolder);
  // The item of a folder whose stored name is what the name layer makes of `windowsName`.
  std::optional<ResolvedNode> FindByStoredName(uint32_t folderId, const std::u16string& windowsName);

  MountedVolume& volume_;
  bool macNames_;
};

// Splits a Windows path at '\' and '/' (UTF-8 in, UTF-16 names out); empty parts and "." are skipped.
// Characters a Windows name cannot hold become the private-use characters of private_use_names.h.
std::vector<std::u16string> SplitWindowsPath(const std::string& path);
