// pomeridge: use Mac HFS and HFS+ volumes from Linux.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <exception>
#include <iostream>

#include "cli_error.h"
#include "commands.h"
#include "raise_status.h"

namespace {

const char* kHelp =
    "usage: pomeridge COMMAND [OPTIONS] ...\n"
    "Commands:\n"
    "  info [--json] IMAGE                          show the volume's format, name, size and counts\n"
    "  ls [-l] [-R] [--json] [--mac] IMAGE [PATH]   list a folder\n"
    "  cat [--rsrc] [--mac] IMAGE PATH              write a file's data (or resource) fork to standard output\n"
    "  get [--rsrc] [--mac] IMAGE PATH LOCALFILE    copy a fork to a local file\n"
    "  put [--rsrc] [--type T] [--creator C] [--mac] IMAGE LOCALFILE PATH   copy a local file into a fork\n"
    "  mkdir | rmdir | rm [--mac] IMAGE PATH        create a folder, remove an empty folder, remove a file\n"
    "  mv [--mac] IMAGE OLDPATH NEWPATH             rename and/or move\n"
    "  setinfo [--type T] [--creator C] [--flags N] [--locked on|off] [--created T] [--modified T] [--mac] IMAGE PATH\n"
    "  label IMAGE NAME                             rename the volume\n"
    "  check [--json] IMAGE                         verify the volume's structures\n"
    "Every command takes --registry FILE (default: $POMERIDGE_REGISTRY, else the machine directory's registry)\n"
    "and --help. PATH names items by their Windows long or short names, with '\\' or '/' between them and\n"
    "without regard to case; with --mac, by the names stored on the volume ('/' in a name given as ':').\n"
    "IMAGE may be a bare volume, a disk image with an Apple partition map or a CD image; commands\n"
    "that open a volume take --partition N (the Nth HFS volume found, from 1; default the first) and\n"
    "--sector-size 512|1024|2048|4096 (the image's sector size; 2048 reads it as a CD-ROM; default 512).\n";

struct Command {
  const char* name;
  int (*run)(int, char**);
};

const Command kCommands[] = {
    {"info", CommandInfo},   {"ls", CommandLs},       {"cat", CommandCat},         {"get", CommandGet},
    {"put", CommandPut},     {"mkdir", CommandMkdir}, {"rmdir", CommandRmdir},     {"rm", CommandRm},
    {"mv", CommandMv},       {"label", CommandLabel}, {"setinfo", CommandSetinfo}, {"check", CommandCheck},
};

// Everything written to standard output must reach it: a listing cut short by a full disk or a
// closed pipe is a failure, not a success.
int FinishOutput(int status) {
  errno = 0;
  std::cout.flush();
  int error = errno;
  bool failed = !std::cout.good();
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
    failed = true;
    if (error == 0) error = errno;
  }
  if (!failed) return status;
  std::cerr << "pomeridge: standard output: "
            << (error != 0 ? std::strerror(error) : "the output could not be written") << "\n";
  return status != 0 ? status : 1;
}

int RunCommand(int argc, char** argv) {
  try {
    for (const Command& command : kCommands)
      if (!std::strcmp(argv[1], command.name)) return command.run(argc - 2, argv + 2);
    throw CliError(std::string("unknown command '") + argv[1] + "' (see pomeridge --help)", EXIT_USAGE);
  } catch (const CliError& e) {
    std::cerr << "pomeridge: " << e.what() << "\n";
    return e.exitCode();
  } catch (const StatusException& e) {
    std::cerr << "pomeridge: " << StatusText(e.status) << "\n";
    return 1;
  } catch (const std::exception& e) {
    std::cerr << "pomeridge: " << e.what() << "\n";
    return 1;
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::signal(SIGPIPE, SIG_IGN);
  if (argc < 2 || !std::strcmp(argv[1], "--help") || !std::strcmp(argv[1], "-h")) {
    (argc < 2 ? std::cerr : std::cout) << kHelp;
    return FinishOutput(argc < 2 ? EXIT_USAGE : 0);
  }
  return FinishOutput(RunCommand(argc, argv));
}
