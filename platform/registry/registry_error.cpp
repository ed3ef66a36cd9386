#include "registry_error.h"

namespace {

std::string Describe(const std::string& source, int line, const std::string& message) {
  std::string text = source;
  if (line > 0) text += ":" + std::to_string(line);
  return text + ": " + message;
}

}  // namespace

RegistryError::RegistryError(const std::string& source, int line, const std::string& message)
    : std::runtime_error(Describe(source, line, message)), line_(line) {}
