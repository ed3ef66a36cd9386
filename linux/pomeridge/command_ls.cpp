// pomeridge ls [-l] [-R] [--json] [--mac] IMAGE [PATH]
#include <unistd.h>

#include <cinttypes>
#include <cstdio>
#include <iostream>

#include "cli_arguments.h"
#include "cli_error.h"
#include "commands.h"
#include "json_text.h"
#include "mac_path.h"
#include "machine.h"
#include "mounted_volume.h"
#include "name_session.h"
#include "volume_names.h"
#include "terminal_quoting.h"
#include "text_format.h"

namespace {

const char* kUsage = "pomeridge ls [-l] [-R] [--json] [--registry FILE] [--mac] IMAGE [PATH]";

struct Listed {
  std::string path;  // relative to the listed folder, in the names of the mode
  ShownNames names;
  CatalogInfo info;
};

void Collect(MountedVolume& volume, VolumeNames& names, uint32_t folderId, const std::string& prefix,
             bool recursive, std::vector<Listed>& out) {
  for (FolderEntry& entry : volume.ListFolder(folderId)) {
    ShownNames shown = names.NamesOf(folderId, entry);
    Listed listed{prefix + names.Shown(shown), shown, entry.info};
    out.push_back(listed);
    if (recursive && !entry.info.isFile) Collect(volume, names, entry.info.nodeId, listed.path + "/", recursive, out);
  }
}

void PrintJson(const std::vector<Listed>& entries) {
  std::cout << "[";
  for (size_t i = 0; i < entries.size(); ++i) {
    const Listed& e = entries[i];
    const CatalogInfo& info = e.info;
    std::cout << (i ? ",\n " : "\n ") << "{\"path\": " << JsonString(e.path)
              << ", \"name\": " << JsonString(e.path.substr(e.path.rfind('/') + 1))
              << ", \"longName\": " << JsonString(e.names.longName) << ", \"shortName\": " << JsonString(e.names.shortName)
              << ", \"macName\": " << JsonString(e.names.macName) << ", \"kind\": " << (info.isFile ? "\"file\"" : "\"folder\"") << ", \"id\": " << info.nodeId;
    if (info.isFile) {
      std::cout << ", \"dataSize\": " << info.valenceOrDataLogical << ", \"rsrcSize\": " << info.rsrcLogical
                << ", \"type\": " << JsonString(FourCharCode(info.finderInfo))
                << ", \"creator\": " << JsonString(FourCharCode(info.finderInfo + 4));
    } else {
      std::cout << ", \"dataSize\": 0, \"rsrcSize\": 0, \"valence\": " << info.valenceOrDataLogical;
    }
    std::cout << ", \"flags\": " << (info.attributes & 0xFFFF)
              << ", \"locked\": " << ((info.attributes & CATALOG_ATTR_LOCKED) ? "true" : "false")
              << ", \"created\": " << JsonString(IsoTime(info.createDate))
              << ", \"modified\": " << JsonString(IsoTime(info.modifyDate)) << "}";
  }
  std::cout << (entries.empty() ? "]\n" : "\n]\n");
}

// On a terminal a name is quoted as ls quotes it, so no control character reaches the terminal;
// elsewhere it is written byte for byte.
std::string Shown(const std::string& name, bool terminal) { return terminal ? QuoteForTerminal(name) : name; }

void PrintLong(const std::vector<Listed>& entries, bool showShortNames, bool terminal) {
  for (const Listed& e : entries) {
    const CatalogInfo& info = e.info;
    char line[160];
    if (info.isFile) {
      std::snprintf(line, sizeof line, "file   %8u %12" PRIu64 " %10" PRIu64 " %-4s %-4s %04x ", info.nodeId,
                    info.valenceOrDataLogical, info.rsrcLogical, FourCharCode(info.finderInfo).c_str(),
                    FourCharCode(info.finderInfo + 4).c_str(), info.attributes & 0xFFFF);
    } else {
      std::snprintf(line, sizeof line, "folder %8u %12" PRIu64 " %10s %-4s %-4s %04x ", info.nodeId,
                    info.valenceOrDataLogical, "-", "-", "-", info.attributes & 0xFFFF);
    }
    std::cout << line << IsoTime(info.createDate) << " " << IsoTime(info.modifyDate) << " ";
    if (showShortNames) {
      char shortColumn[16];
      std::snprintf(shortColumn, sizeof shortColumn, "%-12s ", e.names.shortName.c_str());
      std::cout << shortColumn;
    }
    std::cout << Shown(e.path, terminal) << "\n";
  }
}

}  // namespace

int CommandLs(int argc, char** argv) {
  CliArguments args(argc, argv, 0, {"-l", "-R", "--json", "--mac", "--help"}, {"--registry"});
  if (args.Has("--help")) {
    std::cout << "usage: " << kUsage
              << "\nLists a folder of a Mac volume (the root folder by default).\n"
                 "  -l      kind, node ID, data and resource fork sizes (folders: item count), type, creator,\n"
                 "          Finder flags, creation and modification dates, and (without --mac) the 8.3 name\n"
                 "  -R      list subfolders too; paths are relative to the listed folder\n"
                 "  --json  a JSON array of entries (with each item's longName, shortName and macName)\n"
                 "  --mac   names are the names stored on the volume (UTF-8, '/' in a name shown as ':');\n"
                 "          without it they are the Windows long names ('\\' or '/' between names in PATH)\n"
                 "On a terminal, names with control or shell characters are quoted as ls quotes them\n"
                 "('a'$'\\033''b'); such a quoted form is also accepted as PATH.\n";
    return 0;
  }
  args.RequirePositional(1, 2, kUsage);
  Machine machine(args.Option("--registry"));
  NameSession nameSession(machine.Platform());
  MountedVolume volume(args.Positional()[0], false);
  VolumeNames names(volume, args.Has("--mac"));
  const std::string path = args.Positional().size() > 1 ? args.Positional()[1] : "";
  ResolvedNode node = names.Resolve(path);
  std::vector<Listed> entries;
  if (node.info.isFile) {
    ShownNames shown = names.NamesOf(node.parentId, FolderEntry{node.name, node.info});
    entries.push_back({names.Shown(shown), shown, node.info});
  } else {
    Collect(volume, names, node.info.nodeId, "", args.Has("-R"), entries);
  }
  if (args.Has("--json"))
    PrintJson(entries);
  else if (args.Has("-l"))
    PrintLong(entries, !names.MacNames(), isatty(STDOUT_FILENO));
  else
    for (const Listed& e : entries) std::cout << Shown(e.path, isatty(STDOUT_FILENO)) << "\n";
  return 0;
}
