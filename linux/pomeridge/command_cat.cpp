// pomeridge cat [--rsrc] [--mac] IMAGE PATH
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iostream>

#include "cli_arguments.h"
#include "cli_error.h"
#include "commands.h"
#include "mac_path.h"
#include "machine.h"
#include "mounted_volume.h"
#include "name_session.h"
#include "volume_names.h"

namespace {

const char* kUsage = "pomeridge cat [--rsrc] [--registry FILE] [--mac] IMAGE PATH";

void WriteAll(int fd, const uint8_t* data, size_t length) {
  while (length > 0) {
    ssize_t written = ::write(fd, data, length);
    if (written < 0) {
      if (errno == EINTR) continue;
      throw CliError(std::string("standard output: ") + std::strerror(errno));
    }
    data += written;
    length -= static_cast<size_t>(written);
  }
}

}  // namespace

int CommandCat(int argc, char** argv) {
  CliArguments args(argc, argv, 0, {"--rsrc", "--mac", "--help"}, {"--registry"});
  if (args.Has("--help")) {
    std::cout << "usage: " << kUsage
              << "\nWrites a file's data fork (resource fork with --rsrc) to standard output.\n";
    return 0;
  }
  args.RequirePositional(2, 2, kUsage);
  Machine machine(args.Option("--registry"));
  NameSession nameSession(machine.Platform());
  MountedVolume volume(args.Positional()[0], false);
  VolumeNames names(volume, args.Has("--mac"));
  const std::string& path = args.Positional()[1];
  ResolvedNode node = names.Resolve(path);
  if (!node.info.isFile) throw CliError(path + ": is a folder");
  volume.ReadFork(node, args.Has("--rsrc"), [](const uint8_t* data, size_t length) { WriteAll(1, data, length); });
  return 0;
}
