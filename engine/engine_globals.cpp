#include "engine_globals.h"

#include "settings.h"
#include "settings_read.h"

EngineGlobals g_engine;

void EngineReadSettings() {
  PlatformServices& platform = Platform();
  uint32_t value;
  g_engine.ntUpcasedOemCompare = 1;
  if (ReadSettingOfWidth(platform, kPomeridgeKey, "NTUpcasedOemCompare", 4, &value)) g_engine.ntUpcasedOemCompare = value;
  g_engine.enableSequoiaSupport = 1;
  g_engine.defaultTextEncodingBase = 0;
  if (ReadSettingOfWidth(platform, kPomeridgeKey, "EnableSequoiaSupport", 4, &value)) g_engine.enableSequoiaSupport = value;
  if (ReadSettingOfWidth(platform, kPomeridgeKey, "DefaultTextEncodingBase", 4, &value))
    g_engine.defaultTextEncodingBase = value;
}

void EngineInitialize(PlatformServices* platform, CachedStreamFactory* streams) {
  g_engine.platform = platform;
  g_engine.streams = streams;
  if (!g_engine.mountMutex) g_engine.mountMutex = platform->CreateMutex();
  EngineReadSettings();
}

void EngineShutdown() {
  if (g_engine.mountMutex) g_engine.platform->DestroyMutex(g_engine.mountMutex);
  g_engine = EngineGlobals{};
}
