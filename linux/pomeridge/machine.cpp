#include "machine.h"

#include "cli_error.h"
#include "engine_globals.h"
#include "registry_location.h"

namespace {

Registry LoadRegistry(const std::optional<std::string>& option) {
  std::filesystem::path file = LocateRegistryFile(option ? option->c_str() : nullptr);
  try {
    return Registry::Load(file);
  } catch (const std::exception& e) {
    throw CliError(std::string("registry ") + file.string() + ": " + e.what());
  }
}

}  // namespace

Machine::Machine(const std::optional<std::string>& registryOption) : registry_(LoadRegistry(registryOption)) {
  platform_ = std::make_unique<HostPlatformServices>(
      [this](std::string_view key, std::string_view name) -> std::optional<std::pair<uint32_t, std::vector<uint8_t>>> {
        auto value = registry_.QueryValue(key, name);
        if (!value) return std::nullopt;
        return std::make_pair(value->type, value->data);
      });
  EngineInitialize(platform_.get(), &streams_);
}

Machine::~Machine() { EngineShutdown(); }
