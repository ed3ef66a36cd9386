// pomeridge check [--json] IMAGE
#include <iostream>

#include "cli_arguments.h"
#include "commands.h"
#include "volume_check.h"

int CommandCheck(int argc, char** argv) {
  const char* usage = "pomeridge check [--json] IMAGE";
  CliArguments args(argc, argv, 0, {"--json", "--help"}, {"--registry"});
  if (args.Has("--help")) {
    std::cout << "usage: " << usage
              << "\nVerifies a volume: both B-trees, the allocation bitmap against every extent, folder valences,\n"
                 "file and folder counts, thread records and node IDs. Exit status 0 only when nothing is wrong.\n";
    return 0;
  }
  args.RequirePositional(1, 1, usage);
  return RunCheckCommand(args.Positional()[0], args.Has("--json"), std::cout);
}
