// pomeridge setinfo / label: Finder information, flags and dates; the volume name.
#include <iostream>

#include "cli_arguments.h"
#include "cli_error.h"
#include "commands.h"
#include "mac_path.h"
#include "machine.h"
#include "mounted_volume.h"
#include "name_session.h"
#include "volume_names.h"
#include "utf8.h"
#include "write_commands.h"

namespace {

const char* kSetinfoUsage =
    "pomeridge setinfo [--type T] [--creator C] [--flags N] [--locked on|off] [--created TIME] [--modified TIME] "
    "[--registry FILE] [--mac] IMAGE PATH";
const char* kLabelUsage = "pomeridge label [--registry FILE] IMAGE NAME";

uint32_t ParseFlags(const std::string& text) {
  try {
    size_t used = 0;
    unsigned long value = std::stoul(text, &used, 0);
    if (used == text.size() && value <= 0xFFFF) return static_cast<uint32_t>(value);
  } catch (const std::exception&) {
  }
  throw CliError("--flags must be a number from 0 to 0xFFFF: '" + text + "'", EXIT_USAGE);
}

}  // namespace

int CommandSetinfo(int argc, char** argv) {
  CliArguments args(argc, argv, 0, {"--mac", "--help"},
                    {"--registry", "--type", "--creator", "--flags", "--locked", "--created", "--modified"});
  if (args.Has("--help")) {
    std::cout << "usage: " << kSetinfoUsage
              << "\nSets the type and creator (files), the Finder flags, the locked flag (files) and the dates.\n"
                 "TIME is 2024-01-31T12:00:00Z (UTC) or now.\n";
    return 0;
  }
  args.RequirePositional(2, 2, kSetinfoUsage);
  Machine machine(args.Option("--registry"));
  NameSession nameSession(machine.Platform());
  MountedVolume volume(args.Positional()[0], true);
  VolumeNames names(volume, args.Has("--mac"));
  const std::string& path = args.Positional()[1];
  ResolvedNode node = names.Resolve(path);
  CatalogInfo info = node.info;
  uint16_t mask = 0;
  if (auto type = args.Option("--type")) {
    if (!info.isFile) throw CliError(path + ": folders have no type", EXIT_USAGE);
    ParseFourCharCode(*type, "--type", info.finderInfo);
    mask |= 0x008;
  }
  if (auto creator = args.Option("--creator")) {
    if (!info.isFile) throw CliError(path + ": folders have no creator", EXIT_USAGE);
    ParseFourCharCode(*creator, "--creator", info.finderInfo + 4);
    mask |= 0x010;
  }
  info.attributeMask = 0;
  if (auto flags = args.Option("--flags")) {
    info.attributes = (info.attributes & ~0xFFFFu) | ParseFlags(*flags);
    info.attributeMask |= 0xFFFF;
    mask |= SET_FLAGS;
  }
  if (auto locked = args.Option("--locked")) {
    if (!info.isFile) throw CliError(path + ": only files can be locked", EXIT_USAGE);
    if (*locked != "on" && *locked != "off") throw CliError("--locked takes on or off", EXIT_USAGE);
    info.attributes = *locked == "on" ? (info.attributes | CATALOG_ATTR_LOCKED) : (info.attributes & ~CATALOG_ATTR_LOCKED);
    info.attributeMask |= CATALOG_ATTR_LOCKED;
    mask |= SET_FLAGS;
  }
  const bool localDates = volume.Format() == VolumeFormat::Hfs;
  if (auto created = args.Option("--created")) {
    info.createDate = ParseTime(*created);
    RequireMacDate(info.createDate, localDates, *created);
    mask |= SET_CREATE_DATE;
  }
  if (auto modified = args.Option("--modified")) {
    info.modifyDate = ParseTime(*modified);
    RequireMacDate(info.modifyDate, localDates, *modified);
    mask |= SET_MODIFY_DATE;
  }
  if (mask == 0) throw CliError("nothing to set (see pomeridge setinfo --help)", EXIT_USAGE);
  volume.SetInfo(node, mask, info, path);
  volume.Commit();
  return 0;
}

int CommandLabel(int argc, char** argv) {
  CliArguments args(argc, argv, 0, {"--help"}, {"--registry"});
  if (args.Has("--help")) {
    std::cout << "usage: " << kLabelUsage
              << "\nRenames the volume (at most 27 Mac Roman characters, also on HFS+).\n";
    return 0;
  }
  args.RequirePositional(2, 2, kLabelUsage);
  Machine machine(args.Option("--registry"));
  MountedVolume volume(args.Positional()[0], true);
  const std::string& label = args.Positional()[1];
  std::vector<std::u16string> names = ParseMacPath(label);
  if (names.empty()) throw CliError("the volume name is empty: give one of 1 to 27 Mac Roman characters", EXIT_USAGE);
  if (names.size() != 1) throw CliError("a volume name cannot contain '/' (give '/' as ':')", EXIT_USAGE);
  volume.Rename(names[0]);
  volume.Commit();
  return 0;
}
