#include "system_time.h"

#include <time.h>

#include <chrono>
#include <limits>
#include <optional>

namespace ntos {
namespace {

// Offset of local time from UTC (seconds east) at a UTC instant given in seconds since 1970.
int64_t UtcOffsetAt(int64_t unixSeconds) {
  const time_t instant = static_cast<time_t>(unixSeconds);
  struct tm parts {};
  if (localtime_r(&instant, &parts) == nullptr) return 0;
  return parts.tm_gmtoff;
}

// Whole seconds since 1601 plus the sub-second remainder in host units.
struct SplitTime {
  int64_t seconds;
  uint64_t fraction;
};

SplitTime Split(uint64_t time) {
  return {static_cast<int64_t>(time / kHostUnitsPerSecond), time % kHostUnitsPerSecond};
}

// Joins seconds since 1601 and a remainder, clamped to the range of host time.
uint64_t Join(int64_t seconds, uint64_t fraction) {
  if (seconds < 0) return 0;
  const uint64_t whole = static_cast<uint64_t>(seconds);
  const uint64_t limit = std::numeric_limits<uint64_t>::max();
  if (whole > (limit - fraction) / kHostUnitsPerSecond) return limit;
  return whole * kHostUnitsPerSecond + fraction;
}

// The UTC instant (seconds since 1970) at which local clocks show `wall` (seconds since 1970
// counted on the local wall clock).
int64_t WallToUtc(int64_t wall) {
  constexpr int64_t kDay = 86'400;
  // A day on either side covers any single offset change near the wall time.
  const int64_t before = UtcOffsetAt(wall - kDay);
  const int64_t candidates[] = {before, UtcOffsetAt(wall), UtcOffsetAt(wall + kDay)};
  std::optional<int64_t> earliest;
  for (int64_t offset : candidates) {
    const int64_t instant = wall - offset;
    if (UtcOffsetAt(instant) == offset && (!earliest || instant < *earliest)) earliest = instant;
  }
  return earliest ? *earliest : wall - before;
}

}  // namespace

uint64_t CurrentHostTime() {
  using HostUnits = std::chrono::duration<int64_t, std::ratio<1, kHostUnitsPerSecond>>;
  const auto sinceUnixEpoch =
      std::chrono::duration_cast<HostUnits>(std::chrono::system_clock::now().time_since_epoch());
  return static_cast<uint64_t>(sinceUnixEpoch.count() +
                               kSecondsFrom1601To1970 * static_cast<int64_t>(kHostUnitsPerSecond));
}

uint64_t UtcToLocalHostTime(uint64_t utcTime) {
  const SplitTime utc = Split(utcTime);
  const int64_t offset = UtcOffsetAt(utc.seconds - kSecondsFrom1601To1970);
  return Join(utc.seconds + offset, utc.fraction);
}

uint64_t LocalToUtcHostTime(uint64_t localTime) {
  const SplitTime local = Split(localTime);
  const int64_t utcUnix = WallToUtc(local.seconds - kSecondsFrom1601To1970);
  return Join(utcUnix + kSecondsFrom1601To1970, local.fraction);
}

}  // namespace ntos
