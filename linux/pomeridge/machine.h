// The stand-in machine a command runs on: its registry, the host services and the engine.
#pragma once
#include <memory>
#include <optional>
#include <string>

#include "host_platform_services.h"
#include "page_cache_stream.h"
#include "registry.h"

class Machine {
 public:
  // Loads the registry (--registry FILE, else $POMERIDGE_REGISTRY, else the machine directory's)
  // and starts the engine with its settings.
  explicit Machine(const std::optional<std::string>& registryOption);
  ~Machine();
  Machine(const Machine&) = delete;
  Machine& operator=(const Machine&) = delete;

  PlatformServices& Platform() { return *platform_; }

 private:
  Registry registry_;
  std::unique_ptr<HostPlatformServices> platform_;
  PageCacheStreamFactory streams_;
};
