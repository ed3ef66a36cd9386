// pomeridge check [--json] IMAGE
#include <iostream>

#include "cli_arguments.h"
#include "cli_error.h"
#include "commands.h"
#include "machine.h"
#include "volume_check.h"
#include "volume_finder.h"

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
  // The volume is found as the other commands find it: bare, or the partition asked for.
  Machine machine(args.Option("--registry"));
  const std::string& image = args.Positional()[0];
  FoundVolume found;
  try {
    found = FindVolume(image, CommandImageOptions(), machine.Platform());
  } catch (const CliError&) {
    // An image without a recognisable volume is checked whole: the findings say what is wrong.
    if (CommandImageOptions().partition != 0) throw;
  }
  if (found.range) return RunCheckCommand(image, args.Has("--json"), std::cout, found.range->offset, found.range->length);
  return RunCheckCommand(image, args.Has("--json"), std::cout);
}
