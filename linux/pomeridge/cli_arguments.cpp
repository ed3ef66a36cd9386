#include "cli_arguments.h"

#include "cli_error.h"
#include "image_options.h"

CliArguments::CliArguments(int argc, char** argv, int first, const std::set<std::string>& flags,
                           const std::set<std::string>& commandOptions) {
  // Every command takes the options that say which volume of an image it works on.
  std::set<std::string> options = commandOptions;
  options.insert({kPartitionOption, kSectorSizeOption});
  bool onlyPositional = false;
  for (int i = first; i < argc; ++i) {
    std::string arg = argv[i];
    if (onlyPositional || arg == "-" || arg.empty() || arg[0] != '-') {
      positional_.push_back(arg);
      continue;
    }
    if (arg == "--") {
      onlyPositional = true;
      continue;
    }
    std::string value;
    bool hasValue = false;
    if (auto eq = arg.find('='); arg.rfind("--", 0) == 0 && eq != std::string::npos) {
      value = arg.substr(eq + 1);
      arg = arg.substr(0, eq);
      hasValue = true;
    }
    if (flags.count(arg) && !hasValue) {
      flags_.insert(arg);
    } else if (options.count(arg)) {
      if (!hasValue) {
        if (i + 1 >= argc) throw CliError("option " + arg + " needs a value", EXIT_USAGE);
        value = argv[++i];
      }
      options_[arg] = value;
    } else if (arg.size() > 2 && arg[1] != '-') {
      // Combined short flags such as -lR.
      for (size_t k = 1; k < arg.size(); ++k) {
        std::string one = std::string("-") + arg[k];
        if (!flags.count(one)) throw CliError("unknown option " + one, EXIT_USAGE);
        flags_.insert(one);
      }
    } else {
      throw CliError("unknown option " + arg, EXIT_USAGE);
    }
  }
  SetCommandImageOptions(ParseImageOptions(Option(kPartitionOption), Option(kSectorSizeOption)));
}

std::optional<std::string> CliArguments::Option(const std::string& name) const {
  auto it = options_.find(name);
  if (it == options_.end()) return std::nullopt;
  return it->second;
}

void CliArguments::RequirePositional(size_t min, size_t max, const std::string& usage) const {
  if (positional_.size() < min || positional_.size() > max) throw CliError("usage: " + usage, EXIT_USAGE);
}
