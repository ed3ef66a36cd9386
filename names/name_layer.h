// Driver-wide state of the name layer: the host services, the driver's settings (read a word
// at a time through the interlocked operations), which driver it runs in, and the open/closed
// state. The character tables live in the settings and are read under their lock; the extension
// mapping database and the directory name cache keep their own state (relation_database.h,
// directory_name_cache.h).
#pragma once
#include <cstdint>

#include "platform_services.h"
#include "settings.h"

// Which driver the layer runs in: the Windows name comparison and the settings reload differ.
enum class NameHost { Nt, Win9x };

struct NameLayerGlobals {
  PlatformServices* platform = nullptr;
  Settings* settings = nullptr;
  NameHost host = NameHost::Nt;
  bool open = false;  // false before start and after shutdown: every service is refused
};

extern NameLayerGlobals g_names;

inline PlatformServices& NamePlatform() { return *g_names.platform; }

// Reads one setting word atomically.
inline uint32_t SettingWord(uint32_t& word) {
  return g_names.platform->Interlocked(InterlockedOp::Read, &word, 32, 0);
}
inline uint8_t SettingByte(uint8_t& byte) {
  return static_cast<uint8_t>(g_names.platform->Interlocked(InterlockedOp::Read, &byte, 8, 0));
}

// Driver start: the settings hold their defaults (the registry is not read), the tables lock,
// the mapping database (built-in default, no records) and the name cache are created.
void NameLayerStart(PlatformServices& platform, Settings& settings, NameHost host);
// The settings reload of the running driver: every setting, then the mapping database; also
// marks every cached directory stale so that names are made again with the new rules.
void NameLayerReload();
// Unload: frees the database and the cache and closes the services.
void NameLayerShutdown();

// Shared-lock guard of the character tables (a no-op while no lock exists).
class CharacterTablesReadGuard {
 public:
  CharacterTablesReadGuard();
  ~CharacterTablesReadGuard();
  CharacterTablesReadGuard(const CharacterTablesReadGuard&) = delete;
  CharacterTablesReadGuard& operator=(const CharacterTablesReadGuard&) = delete;

 private:
  PlatformResource* lock_;
};
