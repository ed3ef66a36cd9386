/*
 * Translates command-line paths into the stored names of a mounted volume, and stored names back
 * into the names a listing shows. A Windows path is split into UTF-16 names, and each name is
 * looked up through the name service one folder at a time, starting at the root folder. A name
 * that is not found but holds mapped characters is tried again: it is converted to a stored name
 * and looked up in the catalog directly. With --mac the path is parsed as stored names and handed
 * to the volume unchanged. Before Create or Move, a name is fitted to what the volume accepts, and
 * errors name the path as the user typed it (`shownPath`).
 */
#include "volume_names.h"

#include "charset.h"
#include "cli_error.h"
#include "mac_path.h"
#include "name_request.h"
#include "private_use_names.h"
#include "raise_status.h"
#include "terminal_quoting.h"
#include "utf8.h"
#include "windows_names.h"

namespace {

// Catalog node ID of the volume's root folder; a Windows path is resolved element by element
// starting from it.
constexpr uint32_t kRootFolderId = 2;
// Byte capacity of a stored-name buffer; the char16_t arrays below hold half as many elements
// because each UTF-16 unit is two bytes.
constexpr size_t kStoredNameCapacity = kMacNameMaxBytes;

// The name service tells volumes apart by the address of the volume's handle, so the lookups here
// pass the same key for the same volume.
uintptr_t KeyOf(MountedVolume& volume) { return reinterpret_cast<uintptr_t>(volume.Handle()); }

// `bytes` is a byte count, the way the name service reports lengths; halving it gives UTF-16
// units.
std::string Utf8(const char16_t* text, size_t bytes) { return Utf16ToTerminal(std::u16string_view(text, bytes / 2)); }

// Makes a stored name acceptable to the volume as the engine checks it: a ':' or (on HFS) a
// character outside Mac Roman is replaced, a name too long is shortened keeping its extension.
void FitNameToVolume(std::u16string& name, bool hfsPlus, const std::string& shownPath) {
  // The name is clipped to the buffer and its real length is kept in bytes. The string is then
  // widened to full capacity, because the replace and shorten helpers rewrite the buffer in place
  // while `length` tracks the live part.
  name.resize(std::min(name.size(), kStoredNameCapacity / 2));
  size_t length = name.size() * 2;
  name.resize(kStoredNameCapacity / 2);
  // Every pass fixes one character or the length, so the passes are bounded by the name.
  for (size_t pass = 0; pass <= kStoredNameCapacity; ++pass) {
    size_t position = 0;
    try {
      // A ':' is checked first on both formats. ScanForColon reports its position, the replacement
      // rewrites it, and the loop then checks the whole name again.
      if (ScanForColon(name.data(), length, &position) != 0) {
        ReplaceUnrepresentableChar(kStoredNameCapacity, &length, name.data(), position);
        continue;
      }
      if (!hfsPlus) {
        uint8_t mac[31];
        size_t converted = 0;
        // HFS names are Mac Roman, at most 31 bytes. Converting into a 31-byte buffer tests each
        // character and finds where the name overflows. `position` is a byte offset into the
        // UTF-16 name, which is why it becomes the new `length` when the name is cut.
        const int32_t result = UnicodeToMacRoman(name.data(), length, mac, sizeof mac, &converted, &position);
        if (result == NAME_UNREPRESENTABLE) {
          ReplaceUnrepresentableChar(kStoredNameCapacity, &length, name.data(), position);
          continue;
        }
        if (result == NAME_TRUNCATED) {
          ShortenKeepingExtension(length, name.data(), position);
          length = position;
          continue;
        }
      } else if (length > 510) {
        ShortenKeepingExtension(length, name.data(), 510);
        length = 510;
        continue;
      }
    } catch (const StatusException& e) {
      throw CliError(shownPath + ": the name cannot be stored on this volume");
    }
    // No rule fired on this pass, so the name fits; the buffer is trimmed back to the live length.
    name.resize(length / 2);
    return;
  }
  // Reached only when every pass changed something and the name still did not settle.
  throw CliError(shownPath + ": the name cannot be stored on this volume");
}

}  // namespace

std::vector<std::u16string> SplitWindowsPath(const std::string& path) {
  std::vector<std::u16string> names;
  size_t start = 0;
  // `<=` lets the part after the last separator be taken. A trailing separator yields an empty
  // part, which is skipped: "a\b/" gives the names a and b.
  while (start <= path.size()) {
    size_t end = path.find_first_of("/\\", start);
    if (end == std::string::npos) end = path.size();
    std::string part = path.substr(start, end - start);
    // ".." is kept as a marker for MacPathOf to go up one level, not converted as a name.
    if (part == "..")
      names.push_back(u"..");
    else if (!part.empty() && part != ".")
      names.push_back(LinuxToWindowsName(TerminalToUtf16(part)));
    start = end + 1;
  }
  return names;
}

std::u16string VolumeNames::MacNameOf(uint32_t folderId, const std::u16string& windowsName, const std::string& path,
                                      uint32_t* nodeId, bool* isFolder) {
  char16_t mac[kStoredNameCapacity / 2];
  LookupWindowsNameRequest lookup;
  lookup.flags = LOOKUP_FLAG_NO_RESOURCE_FOLDER;
  lookup.volumeKey = KeyOf(volume_);
  lookup.directoryId = folderId;
  lookup.name = windowsName.data();
  // Lengths are byte counts in a 16-bit field; clamping at 0xFFFE stops an overlong name from
  // wrapping around to a short one.
  lookup.nameLength = static_cast<uint16_t>(std::min<size_t>(windowsName.size() * 2, 0xFFFE));
  lookup.macName = mac;
  lookup.macNameLength = sizeof mac;
  NameServiceRequest(&lookup);
  // Only a not-found result for a name holding mapped characters gets the second attempt; any
  // other failure goes on to CheckStatus.
  if (lookup.status == STATUS_OBJECT_NAME_NOT_FOUND && HoldsMappedCharacters(windowsName)) {
    // A name with characters Windows refuses is shown changed ('_' by default) unless the machine
    // maps them to private-use characters; the item it was created as is found by its Mac name.
    if (std::optional<ResolvedNode> node = FindByStoredName(folderId, windowsName)) {
      *isFolder = !node->info.isFile;
      *nodeId = node->info.nodeId;
      return node->name;
    }
  }
  // NAME_IS_FOLDER counts as success and also marks the item as a folder; any other status goes to
  // CheckStatus with the user's path.
  if (lookup.status != STATUS_SUCCESS && lookup.status != NAME_IS_FOLDER) CheckStatus(lookup.status, path);
  *isFolder = lookup.status == NAME_IS_FOLDER;
  *nodeId = lookup.nodeId;
  // On return, macNameLength holds the byte length of the stored name the service wrote.
  return std::u16string(mac, lookup.macNameLength / 2);
}

std::optional<ResolvedNode> VolumeNames::FindByStoredName(uint32_t folderId, const std::u16string& windowsName) {
  // As a file's name (its extension may map away) and as a folder's.
  for (uint8_t flags : {uint8_t{0}, uint8_t{FROMWIN_FLAG_NO_EXTENSION}}) {
    char16_t mac[kStoredNameCapacity / 2];
    FromWindowsNameRequest convert;
    convert.flags = flags;
    convert.name = windowsName.data();
    convert.nameLength = static_cast<uint16_t>(std::min<size_t>(windowsName.size() * 2, 0xFFFE));
    convert.macName = mac;
    convert.macNameLength = sizeof mac;
    NameServiceRequest(&convert);
    // A conversion that fails or yields an empty name is skipped. The first form the catalog holds
    // wins, so the file reading is tried before the folder reading.
    if (convert.status != STATUS_SUCCESS || convert.macNameLength == 0) continue;
    std::u16string macName(mac, convert.macNameLength / 2);
    if (std::optional<CatalogInfo> info = volume_.Lookup(folderId, macName)) {
      ResolvedNode node;
      node.parentId = folderId;
      node.name = macName;
      node.info = *info;
      return node;
    }
  }
  return std::nullopt;
}

std::vector<std::u16string> VolumeNames::MacPathOf(const std::string& path, const std::string& shownPath) {
  struct Level {
    std::u16string macName;
    uint32_t folderId;
  };
  // Each level pairs a stored name with the node ID found for it; that ID is the folder the next
  // element is looked up in.
  std::vector<Level> levels;
  bool atFile = false;
  for (const std::u16string& element : SplitWindowsPath(path)) {
    // An element after one that resolved to a file would be looked up inside a file, so the path
    // is refused.
    if (atFile) throw CliError(shownPath + ": " + StatusText(STATUS_NOT_A_DIRECTORY));
    if (element == u"..") {
      // ".." at the root stays at the root instead of failing.
      if (!levels.empty()) levels.pop_back();
      continue;
    }
    const uint32_t folderId = levels.empty() ? kRootFolderId : levels.back().folderId;
    bool isFolder = false;
    uint32_t nodeId = 0;
    std::u16string macName = MacNameOf(folderId, element, shownPath, &nodeId, &isFolder);
    levels.push_back({macName, nodeId});
    atFile = !isFolder;
  }
  std::vector<std::u16string> names;
  // Only the names go on to the volume's Resolve; the node IDs served only to chain the lookups.
  for (const Level& level : levels) names.push_back(level.macName);
  return names;
}

ResolvedNode VolumeNames::Resolve(const std::string& path) {
  try {
    return Resolve(path, path);
  } catch (const CliError&) {
    // A name as a terminal listing quotes it (control characters as $'\ooo') names the item too.
    const std::optional<std::string> unquoted = UnquoteTerminalForm(path);
    // If there is no unquoted form, or it is the same as what was typed, nothing else can be
    // tried, and the first error stands.
    if (!unquoted || *unquoted == path) throw;
    try {
      // The retry still shows the path as typed in any message.
      return Resolve(*unquoted, path);
    } catch (const CliError&) {
    }
    // If the unquoted form fails too, the first error is rethrown, because it describes the path
    // as the user typed it.
    throw;
  }
}

ResolvedNode VolumeNames::Resolve(const std::string& path, const std::string& shownPath) {
  // With --mac, the path is parsed straight into stored names; otherwise each element goes through
  // the name layer.
  return volume_.Resolve(macNames_ ? ParseMacPath(path) : MacPathOf(path, shownPath), shownPath);
}

NewItem VolumeNames::ResolveNew(const std::string& path, bool folder) {
  NewItem item;
  std::vector<std::u16string> parts = macNames_ ? ParseMacPath(path) : SplitWindowsPath(path);
  // The last element must be a real name; an empty path, or one ending in "..", names no new item.
  if (parts.empty() || parts.back() == u"..") throw CliError(path + ": give a name below the root folder", EXIT_USAGE);
  const std::u16string last = parts.back();
  // The parent is the text before the last separator, and '\' counts as one only for Windows
  // paths. "docs\new.txt" gives parent "docs"; a path with no separator gives an empty parent
  // path, which has no elements to resolve.
  const size_t cut = path.find_last_of(macNames_ ? "/" : "/\\");
  const std::string parentPath = cut == std::string::npos ? "" : path.substr(0, cut);
  item.parent = Resolve(parentPath, path);
  if (item.parent.info.isFile) throw CliError(path + ": " + StatusText(STATUS_NOT_A_DIRECTORY));
  if (macNames_) {
    item.macName = last;
    return item;
  }
  char16_t mac[kStoredNameCapacity / 2];
  FromWindowsNameRequest convert;
  // Folders are converted without extension mapping. For a file, the conversion also yields the
  // type and creator its extension maps to, which are copied below.
  convert.flags = folder ? FROMWIN_FLAG_NO_EXTENSION : 0;
  convert.name = last.data();
  convert.nameLength = static_cast<uint16_t>(std::min<size_t>(last.size() * 2, 0xFFFE));
  convert.macName = mac;
  convert.macNameLength = sizeof mac;
  NameServiceRequest(&convert);
  if (convert.status != STATUS_SUCCESS) throw CliError(path + ": the name is too long");
  item.macName.assign(mac, convert.macNameLength / 2);
  // A name that converts to nothing cannot be stored, so it is a usage error.
  if (item.macName.empty()) throw CliError(path + ": " + StatusText(STATUS_OBJECT_NAME_INVALID), EXIT_USAGE);
  item.type = convert.type;
  item.creator = convert.creator;
  return item;
}

ShownNames VolumeNames::NamesOf(uint32_t folderId, const FolderEntry& entry) {
  char16_t longName[kLongNameCapacity / 2];
  char16_t shortName[kShortNameCapacity / 2];
  LookupNamesByIdRequest lookup;
  lookup.volumeKey = KeyOf(volume_);
  lookup.directoryId = folderId;
  lookup.nodeId = entry.info.nodeId;
  lookup.longName = longName;
  lookup.longNameLength = sizeof longName;
  lookup.shortName = shortName;
  lookup.shortNameLength = sizeof shortName;
  // Both Windows names are asked for by node ID. The long name is mapped back to its Linux form;
  // the short name is converted as returned.
  NameServiceRequest(&lookup);
  // Errors name the item by its stored name, because its Windows names are what failed to come
  // back.
  CheckStatus(lookup.status, MacNameForDisplay(entry.name));
  return {Utf16ToTerminal(WindowsToLinuxName(std::u16string(longName, lookup.longNameLength / 2))),
          Utf8(shortName, lookup.shortNameLength), MacNameForDisplay(entry.name)};
}

CatalogInfo VolumeNames::Create(uint32_t parentId, std::u16string& macName, CatalogInfo initial,
                                const std::string& shownPath) {
  // Any format other than VolumeFormat::Hfs is fitted by the HFS+ rules. With --mac the user's
  // stored name is used unchanged.
  if (!macNames_) FitNameToVolume(macName, volume_.Format() != VolumeFormat::Hfs, shownPath);
  return volume_.Create(parentId, macName, initial, shownPath);
}

void VolumeNames::Move(const ResolvedNode& node, uint32_t newParentId, std::u16string macName,
                       const std::string& shownPath) {
  // Unlike Create, `macName` is taken by value here, so the fitted name does not reach the caller.
  if (!macNames_) FitNameToVolume(macName, volume_.Format() != VolumeFormat::Hfs, shownPath);
  volume_.Move(node, newParentId, macName, shownPath);
}
