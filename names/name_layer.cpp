/*
 * Holds g_names and runs the layer's life cycle. Start fills the globals, restores the default
 * settings, creates the tables lock if none exists, starts the database and the cache, and only
 * then marks the layer open. Reload rereads the settings and marks cached directories stale, and
 * shutdown undoes start once.
 */
#include "name_layer.h"

#include "directory_name_cache.h"
#include "relation_database.h"

NameLayerGlobals g_names;

CharacterTablesReadGuard::CharacterTablesReadGuard()
    : lock_(g_names.settings ? g_names.settings->CharacterTablesLock : nullptr) {
  if (lock_) g_names.platform->AcquireResource(lock_, false, true);
}

CharacterTablesReadGuard::~CharacterTablesReadGuard() {
  if (lock_) g_names.platform->ReleaseResource(lock_);
}

void NameLayerStart(PlatformServices& platform, Settings& settings, NameHost host) {
  g_names.platform = &platform;
  g_names.settings = &settings;
  g_names.host = host;
  RestoreDefaults(settings);
  // An existing lock is kept, so only the first start creates one.
  if (!settings.CharacterTablesLock) settings.CharacterTablesLock = platform.CreateResource();
  RelationDatabaseStart();
  NameCacheStart();
  // Set last, so services are refused until every part has started.
  g_names.open = true;
}

void NameLayerReload() {
  PlatformServices& platform = NamePlatform();
  Settings& settings = *g_names.settings;
  if (g_names.host == NameHost::Nt)
    ReloadSettingsNt(platform, settings, RelationDatabaseReload);
  else
    ReloadSettingsWin9x(platform, settings, RelationDatabaseReload);
  InvalidateDirectoryNamesRequest invalidate;
  // Runs after the settings and the database have been reloaded, so directories are rebuilt with
  // the new rules.
  InvalidateDirectoryNames(&invalidate);
}

void NameLayerShutdown() {
  // A second shutdown, or one without a start, returns here. `open` is cleared first.
  if (!g_names.open) return;
  g_names.open = false;
  NameCacheShutdown();
  RelationDatabaseShutdown();
  // The lock goes only after the cache and the database have been shut down. It is set to null so
  // that a later start creates a new one.
  if (g_names.settings && g_names.settings->CharacterTablesLock) {
    g_names.platform->DestroyResource(g_names.settings->CharacterTablesLock);
    g_names.settings->CharacterTablesLock = nullptr;
  }
}
