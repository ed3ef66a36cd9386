// pomeridge mkdir / rmdir / rm / mv: folders and names.
#include <iostream>

#include "cli_arguments.h"
#include "cli_error.h"
#include "commands.h"
#include "mac_path.h"
#include "machine.h"
#include "mounted_volume.h"
#include "name_session.h"
#include "volume_names.h"
#include "write_commands.h"

namespace {

struct EditCommand {
  const char* name;
  const char* usage;
  const char* help;
};

// Parses the common options and returns the arguments, or nothing after --help.
std::optional<CliArguments> Arguments(int argc, char** argv, const EditCommand& command, size_t positional) {
  CliArguments args(argc, argv, 0, {"--mac", "--help"}, {"--registry"});
  if (args.Has("--help")) {
    std::cout << "usage: " << command.usage << "\n" << command.help << "\n";
    return std::nullopt;
  }
  args.RequirePositional(positional, positional, command.usage);
  return args;
}

}  // namespace

int CommandMkdir(int argc, char** argv) {
  const EditCommand command{"mkdir", "pomeridge mkdir [--registry FILE] [--mac] IMAGE PATH", "Creates a folder."};
  auto args = Arguments(argc, argv, command, 2);
  if (!args) return 0;
  Machine machine(args->Option("--registry"));
  NameSession nameSession(machine.Platform());
  MountedVolume volume(args->Positional()[0], true);
  VolumeNames names(volume, args->Has("--mac"));
  const std::string& path = args->Positional()[1];
  NewItem target = names.ResolveNew(path, true);
  CatalogInfo initial;
  initial.createDate = initial.modifyDate = HostNow();
  names.Create(target.parent.info.nodeId, target.macName, initial, path);
  volume.Commit();
  return 0;
}

int CommandRemove(int argc, char** argv, bool folder) {
  const EditCommand command = folder ? EditCommand{"rmdir", "pomeridge rmdir [--registry FILE] [--mac] IMAGE PATH",
                                                   "Removes an empty folder."}
                                     : EditCommand{"rm", "pomeridge rm [--registry FILE] [--mac] IMAGE PATH",
                                                   "Removes a file (both forks)."};
  auto args = Arguments(argc, argv, command, 2);
  if (!args) return 0;
  Machine machine(args->Option("--registry"));
  NameSession nameSession(machine.Platform());
  MountedVolume volume(args->Positional()[0], true);
  VolumeNames names(volume, args->Has("--mac"));
  const std::string& path = args->Positional()[1];
  ResolvedNode node = names.Resolve(path);
  if (node.isRoot) throw CliError(path + ": the root folder cannot be removed");
  if (folder && node.info.isFile) throw CliError(path + ": " + StatusText(STATUS_NOT_A_DIRECTORY));
  if (!folder && !node.info.isFile) throw CliError(path + ": is a folder (use rmdir)");
  volume.Delete(node, folder ? DELETE_FLAG_ALL
                             : DELETE_FLAG_TRUNCATE_DATA | DELETE_FLAG_TRUNCATE_RSRC | DELETE_FLAG_REMOVE_ENTRY,
                path);
  volume.Commit();
  return 0;
}

int CommandRmdir(int argc, char** argv) { return CommandRemove(argc, argv, true); }
int CommandRm(int argc, char** argv) { return CommandRemove(argc, argv, false); }

int CommandMv(int argc, char** argv) {
  const EditCommand command{"mv", "pomeridge mv [--registry FILE] [--mac] IMAGE OLDPATH NEWPATH",
                            "Renames and/or moves a file or folder. When NEWPATH is an existing folder, the node "
                            "moves into it under its own name."};
  auto args = Arguments(argc, argv, command, 3);
  if (!args) return 0;
  Machine machine(args->Option("--registry"));
  NameSession nameSession(machine.Platform());
  MountedVolume volume(args->Positional()[0], true);
  VolumeNames names(volume, args->Has("--mac"));
  const std::string& from = args->Positional()[1];
  const std::string& to = args->Positional()[2];
  ResolvedNode node = names.Resolve(from);
  if (node.isRoot) throw CliError(from + ": the root folder cannot be moved (use label to rename the volume)");
  uint32_t newParent;
  std::u16string newName;
  bool intoFolder = false;
  try {
    ResolvedNode existing = names.Resolve(to);
    intoFolder = !existing.info.isFile && existing.info.nodeId != node.info.nodeId;
    if (intoFolder) {
      newParent = existing.info.nodeId;
      newName = node.name;
    }
  } catch (const CliError&) {
  }
  if (!intoFolder) {
    NewItem target = names.ResolveNew(to, !node.info.isFile);
    newParent = target.parent.info.nodeId;
    newName = target.macName;
  }
  names.Move(node, newParent, newName, from);
  volume.Commit();
  return 0;
}
