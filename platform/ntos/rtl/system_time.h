// Host time: UTC in 100-nanosecond units since 1601-01-01, and its conversion to and from
// local wall-clock time in the process time zone (TZ; call tzset() after changing it).
#pragma once
#include <cstdint>

namespace ntos {

constexpr uint64_t kHostUnitsPerSecond = 10'000'000;
// Seconds from 1601-01-01 to 1970-01-01.
constexpr int64_t kSecondsFrom1601To1970 = 11'644'473'600;

uint64_t CurrentHostTime();

// UTC -> local wall time, with the UTC offset in force at that instant.
uint64_t UtcToLocalHostTime(uint64_t utcTime);

// Local wall time -> UTC, with the offset in force at that wall time. A wall time that occurs
// twice (when clocks go back) gives the earlier instant; a wall time that never occurs (when
// clocks go forward) is read with the offset in force before the change, so it lands after
// the change by the length of the gap, as a clock that was not yet put forward would show.
uint64_t LocalToUtcHostTime(uint64_t localTime);

}  // namespace ntos
