// Finding the machine's registry file from the option and the environment.
#include "registry_location.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace {

// Sets or clears one environment variable for the life of the object.
class ScopedEnvironment {
 public:
  ScopedEnvironment(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value != nullptr) {
      setenv(name, value, 1);
    } else {
      unsetenv(name);
    }
  }
  ~ScopedEnvironment() {
    if (old_) {
      setenv(name_, old_->c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

struct LocationCase {
  const char* option;
  const char* registryVariable;
  const char* machineDirectory;
  const char* home;
  const char* expected;
};

void PrintTo(const LocationCase& c, std::ostream* os) { *os << c.expected; }

class LocateRegistryFileTest : public testing::TestWithParam<LocationCase> {};

TEST_P(LocateRegistryFileTest, FollowsTheOrderOfPrecedence) {
  const auto& c = GetParam();
  ScopedEnvironment registry("POMERIDGE_REGISTRY", c.registryVariable);
  ScopedEnvironment machine("POMERIDGE_MACHINE_DIR", c.machineDirectory);
  ScopedEnvironment home("HOME", c.home);
  EXPECT_EQ(LocateRegistryFile(c.option), std::filesystem::path(c.expected));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LocateRegistryFileTest,
    testing::Values(LocationCase{"/opt/r.reg", "/env/r.reg", "/m", "/home/u", "/opt/r.reg"},
                    LocationCase{nullptr, "/env/r.reg", "/m", "/home/u", "/env/r.reg"},
                    LocationCase{"", "/env/r.reg", "/m", "/home/u", "/env/r.reg"},
                    LocationCase{nullptr, "", "/m", "/home/u", "/m/registry.reg"},
                    LocationCase{nullptr, nullptr, "/m", "/home/u", "/m/registry.reg"},
                    LocationCase{nullptr, nullptr, nullptr, "/home/u", "/home/u/.local/share/pomeridge/registry.reg"},
                    LocationCase{nullptr, nullptr, "", "/home/u", "/home/u/.local/share/pomeridge/registry.reg"}));

}  // namespace
