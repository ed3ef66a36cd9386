// A small command-line parser: flags, options with a value, and positional arguments.
#pragma once
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

class CliArguments {
 public:
  // `flags` take no value ("-l", "--json"); `options` take one ("--registry FILE"). The
  // image options (image_options.h) are taken too, and become the command's image options.
  CliArguments(int argc, char** argv, int first, const std::set<std::string>& flags,
               const std::set<std::string>& options);
  bool Has(const std::string& flag) const { return flags_.count(flag) != 0; }
  std::optional<std::string> Option(const std::string& name) const;
  const std::vector<std::string>& Positional() const { return positional_; }
  // Throws a usage error unless between min and max positional arguments were given.
  void RequirePositional(size_t min, size_t max, const std::string& usage) const;

 private:
  std::set<std::string> flags_;
  std::map<std::string, std::string> options_;
  std::vector<std::string> positional_;
};
