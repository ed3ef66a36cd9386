#include "name_session.h"

#include "cli_error.h"
#include "name_layer.h"
#include "raise_status.h"

NameSession::NameSession(PlatformServices& platform) {
  NameLayerStart(platform, settings_, NameHost::Nt);
  try {
    NameLayerReload();
  } catch (const StatusException& e) {
    NameLayerShutdown();
    throw CliError("settings: " + StatusText(e.status));
  }
}

NameSession::~NameSession() { NameLayerShutdown(); }
