// A registry file that cannot be read, parsed or written.
#pragma once
#include <stdexcept>
#include <string>

class RegistryError : public std::runtime_error {
 public:
  // `line` is the 1-based line of a malformed file, 0 when the error has no line.
  RegistryError(const std::string& source, int line, const std::string& message);

  int line() const { return line_; }

 private:
  int line_;
};
