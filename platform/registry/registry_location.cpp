#include "registry_location.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>
#include <vector>

namespace {

const char* NonEmptyEnvironment(const char* name) {
  const char* value = std::getenv(name);
  return (value != nullptr && *value != '\0') ? value : nullptr;
}

std::filesystem::path HomeDirectory() {
  if (const char* home = NonEmptyEnvironment("HOME")) return home;
  std::vector<char> buffer(16384);
  passwd entry;
  passwd* found = nullptr;
  if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
      found->pw_dir != nullptr && *found->pw_dir != '\0') {
    return found->pw_dir;
  }
  throw std::runtime_error("no home directory: set HOME or POMERIDGE_MACHINE_DIR");
}

}  // namespace

std::filesystem::path LocateMachineDirectory() {
  if (const char* directory = NonEmptyEnvironment("POMERIDGE_MACHINE_DIR")) return directory;
  return HomeDirectory() / ".local" / "share" / "pomeridge";
}

std::filesystem::path LocateRegistryFile(const char* optionValue) {
  if (optionValue != nullptr && *optionValue != '\0') return optionValue;
  if (const char* file = NonEmptyEnvironment("POMERIDGE_REGISTRY")) return file;
  return LocateMachineDirectory() / "registry.reg";
}
