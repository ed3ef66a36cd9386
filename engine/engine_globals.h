// Driver-wide engine state: the host services, the settings the engine reads at start,
// the global mount mutex and the list of mounted volumes.
#pragma once
#include <cstdint>

#include "platform_services.h"

class CachedStreamFactory;
struct HfsVolume;

struct EngineGlobals {
  PlatformServices* platform = nullptr;
  CachedStreamFactory* streams = nullptr;
  PlatformMutex* mountMutex = nullptr;
  HfsVolume* volumeList = nullptr;
  uint32_t ntUpcasedOemCompare = 1;
  uint32_t enableSequoiaSupport = 1;
  uint32_t defaultTextEncodingBase = 0;
};

extern EngineGlobals g_engine;

inline PlatformServices& Platform() { return *g_engine.platform; }

// Sets the host services, the mount mutex and reads the engine's settings from the registry.
void EngineInitialize(PlatformServices* platform, CachedStreamFactory* streams);
// Re-reads the engine's settings (defaults first, then the registry values of exact width).
void EngineReadSettings();
void EngineShutdown();
