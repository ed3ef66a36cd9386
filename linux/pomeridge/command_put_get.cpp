// pomeridge put / get: copy a fork between a local file and the volume.
#include <fcntl.h>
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
#include "write_commands.h"

namespace {

const char* kPutUsage =
    "pomeridge put [--rsrc] [--type TYPE] [--creator CREA] [--registry FILE] [--mac] IMAGE LOCALFILE PATH";
const char* kGetUsage = "pomeridge get [--rsrc] [--registry FILE] [--mac] IMAGE PATH LOCALFILE";

class LocalFile {
 public:
  LocalFile(const std::string& path, bool write) : path_(path) {
    if (path == "-") {
      fd_ = write ? 1 : 0;
      return;
    }
    fd_ = write ? ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666) : ::open(path.c_str(), O_RDONLY);
    if (fd_ < 0) throw CliError(path + ": " + std::strerror(errno));
    owned_ = true;
  }
  ~LocalFile() {
    if (owned_) ::close(fd_);
  }
  size_t Read(uint8_t* buffer, size_t capacity) {
    size_t done = 0;
    while (done < capacity) {
      ssize_t n = ::read(fd_, buffer + done, capacity - done);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) throw CliError(path_ + ": " + std::strerror(errno));
      if (n == 0) break;
      done += static_cast<size_t>(n);
    }
    return done;
  }
  void Write(const uint8_t* data, size_t length) {
    while (length > 0) {
      ssize_t n = ::write(fd_, data, length);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) throw CliError(path_ + ": " + std::strerror(errno));
      data += n;
      length -= static_cast<size_t>(n);
    }
  }
  void Close() {
    if (owned_ && ::close(fd_) != 0) throw CliError(path_ + ": " + std::strerror(errno));
    owned_ = false;
  }

 private:
  std::string path_;
  int fd_ = -1;
  bool owned_ = false;
};

}  // namespace

int CommandPut(int argc, char** argv) {
  CliArguments args(argc, argv, 0, {"--rsrc", "--mac", "--help"}, {"--registry", "--type", "--creator"});
  if (args.Has("--help")) {
    std::cout << "usage: " << kPutUsage
              << "\nCopies a local file ('-' for standard input) into a fork of PATH, creating the file when it "
                 "does not exist\n(with --type and --creator) and replacing the fork's contents when it does.\n";
    return 0;
  }
  args.RequirePositional(3, 3, kPutUsage);
  uint8_t type[4] = {}, creator[4] = {};
  if (auto t = args.Option("--type")) ParseFourCharCode(*t, "--type", type);
  if (auto c = args.Option("--creator")) ParseFourCharCode(*c, "--creator", creator);
  LocalFile local(args.Positional()[1], false);
  Machine machine(args.Option("--registry"));
  NameSession nameSession(machine.Platform());
  MountedVolume volume(args.Positional()[0], true);
  VolumeNames names(volume, args.Has("--mac"));
  const std::string& path = args.Positional()[2];
  NewItem target = names.ResolveNew(path, false);
  ResolvedNode file;
  bool exists = true;
  try {
    file = names.Resolve(path);
  } catch (const CliError&) {
    exists = false;
  }
  if (exists && !file.info.isFile) throw CliError(path + ": is a folder");
  if (!exists) {
    // Without --type and --creator a new file takes those its Windows name maps to.
    if (!args.Option("--type")) PutFourCharCode(target.type, type);
    if (!args.Option("--creator")) PutFourCharCode(target.creator, creator);
    CatalogInfo initial;
    initial.isFile = 1;
    std::copy(type, type + 4, initial.finderInfo);
    std::copy(creator, creator + 4, initial.finderInfo + 4);
    initial.createDate = initial.modifyDate = HostNow();
    file.parentId = target.parent.info.nodeId;
    file.info = names.Create(file.parentId, target.macName, initial, path);
    file.name = target.macName;
  } else if (args.Option("--type") || args.Option("--creator")) {
    CatalogInfo info = file.info;
    uint16_t mask = 0;
    if (args.Option("--type")) std::copy(type, type + 4, info.finderInfo), mask |= 0x008;
    if (args.Option("--creator")) std::copy(creator, creator + 4, info.finderInfo + 4), mask |= 0x010;
    volume.SetInfo(file, mask, info, path);
  }
  volume.WriteFork(file, args.Has("--rsrc"), [&](uint8_t* buffer, size_t capacity) { return local.Read(buffer, capacity); });
  volume.Commit();
  return 0;
}

int CommandGet(int argc, char** argv) {
  CliArguments args(argc, argv, 0, {"--rsrc", "--mac", "--help"}, {"--registry"});
  if (args.Has("--help")) {
    std::cout << "usage: " << kGetUsage << "\nCopies a fork of PATH into a local file ('-' for standard output).\n";
    return 0;
  }
  args.RequirePositional(3, 3, kGetUsage);
  Machine machine(args.Option("--registry"));
  NameSession nameSession(machine.Platform());
  MountedVolume volume(args.Positional()[0], false);
  VolumeNames names(volume, args.Has("--mac"));
  const std::string& path = args.Positional()[1];
  ResolvedNode node = names.Resolve(path);
  if (!node.info.isFile) throw CliError(path + ": is a folder");
  LocalFile local(args.Positional()[2], true);
  volume.ReadFork(node, args.Has("--rsrc"), [&](const uint8_t* data, size_t length) { local.Write(data, length); });
  local.Close();
  return 0;
}
