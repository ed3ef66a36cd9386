// The Linux host the fuzz target and the walk tool start the engine on, with the
// "EnableSequoiaSupport" setting served from memory so that one process can mount a wrapped
// volume both ways.
#pragma once
#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "engine_globals.h"
#include "host_platform_services.h"
#include "page_cache_stream.h"
#include "settings.h"

class WalkHost {
 public:
  WalkHost()
      : platform_([this](std::string_view key, std::string_view name)
                      -> std::optional<std::pair<uint32_t, std::vector<uint8_t>>> {
          if (key != kPomeridgeKey || name != "EnableSequoiaSupport") return std::nullopt;
          std::vector<uint8_t> bytes(4);
          for (int i = 0; i < 4; ++i) bytes[i] = static_cast<uint8_t>(sequoia_ >> (8 * i));
          return std::make_pair(REG_DWORD, bytes);
        }) {
    EngineInitialize(&platform_, &streams_);
  }
  ~WalkHost() { EngineShutdown(); }
  WalkHost(const WalkHost&) = delete;
  WalkHost& operator=(const WalkHost&) = delete;

  // Changes the setting and lets the engine read its settings again.
  void SetSequoiaSupport(uint32_t value) {
    sequoia_ = value;
    EngineReadSettings();
  }

 private:
  uint32_t sequoia_ = 1;
  HostPlatformServices platform_;
  PageCacheStreamFactory streams_;
};

// True when the bytes hold an HFS volume header that announces an embedded HFS+ volume, so
// that the mount result depends on "EnableSequoiaSupport".
inline bool LooksLikeHfsWrapper(const uint8_t* data, size_t size) {
  constexpr size_t kMdb = 1024;
  return size >= kMdb + 126 && data[kMdb] == 'B' && data[kMdb + 1] == 'D' && data[kMdb + 124] == 'H' &&
         data[kMdb + 125] == '+';
}
