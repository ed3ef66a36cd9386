// Current time and local <-> UTC conversion in the process time zone.
#include <gtest/gtest.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>

#include "host_platform_services.h"
#include "rtl/system_time.h"

namespace {

using std::chrono::sys_days;
using namespace std::chrono;

constexpr uint64_t kUnits = 10'000'000;

// Host time (100 ns since 1601) of a civil date and time, read as if it were UTC.
uint64_t HostTime(int year, unsigned month, unsigned day, int hour, int minute, int second) {
  const sys_days date = std::chrono::year{year} / std::chrono::month{month} / std::chrono::day{day};
  const int64_t seconds = date.time_since_epoch().count() * 86400 + hour * 3600 + minute * 60 + second;
  return static_cast<uint64_t>(seconds + ntos::kSecondsFrom1601To1970) * kUnits;
}

// Sets TZ for one test and puts the previous zone back afterwards.
class TimeZoneTest : public ::testing::Test {
 protected:
  void TearDown() override {
    if (saved_) {
      setenv("TZ", saved_->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }
  // Returns false when the zone is not installed on this machine.
  bool UseZone(const std::string& zone) {
    const char* old = std::getenv("TZ");
    if (old != nullptr && !saved_) saved_ = old;
    if (zone != "UTC" && access(("/usr/share/zoneinfo/" + zone).c_str(), R_OK) != 0) return false;
    setenv("TZ", zone.c_str(), 1);
    tzset();
    return true;
  }

  HostPlatformServices services_;

 private:
  std::optional<std::string> saved_;
};

struct Conversion {
  const char* what;
  uint64_t from;
  uint64_t expected;
};

TEST_F(TimeZoneTest, BerlinLocalToUtcAcrossBothChanges) {
  if (!UseZone("Europe/Berlin")) GTEST_SKIP() << "Europe/Berlin not installed";
  const Conversion cases[] = {
      {"winter", HostTime(2021, 1, 15, 12, 0, 0), HostTime(2021, 1, 15, 11, 0, 0)},
      {"summer", HostTime(2021, 7, 15, 12, 0, 0), HostTime(2021, 7, 15, 10, 0, 0)},
      {"last second before spring change", HostTime(2021, 3, 28, 1, 59, 59),
       HostTime(2021, 3, 28, 0, 59, 59)},
      {"in the spring gap", HostTime(2021, 3, 28, 2, 30, 0), HostTime(2021, 3, 28, 1, 30, 0)},
      {"first summer wall time", HostTime(2021, 3, 28, 3, 0, 0), HostTime(2021, 3, 28, 1, 0, 0)},
      {"before the repeated hour", HostTime(2021, 10, 31, 1, 59, 59),
       HostTime(2021, 10, 30, 23, 59, 59)},
      {"repeated hour gives the earlier instant", HostTime(2021, 10, 31, 2, 30, 0),
       HostTime(2021, 10, 31, 0, 30, 0)},
      {"after the repeated hour", HostTime(2021, 10, 31, 3, 0, 0), HostTime(2021, 10, 31, 2, 0, 0)},
      {"Mac epoch + 1 s", HostTime(1904, 1, 1, 0, 0, 1), HostTime(1903, 12, 31, 23, 0, 1)},
      {"before 1970", HostTime(1965, 6, 1, 12, 0, 0), HostTime(1965, 6, 1, 11, 0, 0)},
      {"sub-second units kept", HostTime(2021, 7, 15, 12, 0, 0) + 1234567,
       HostTime(2021, 7, 15, 10, 0, 0) + 1234567},
      {"clamped at the start of host time", 0, 0},
  };
  for (const Conversion& c : cases) {
    EXPECT_EQ(services_.LocalToUtc(c.from), c.expected) << c.what;
  }
}

TEST_F(TimeZoneTest, BerlinUtcToLocalAcrossBothChanges) {
  if (!UseZone("Europe/Berlin")) GTEST_SKIP() << "Europe/Berlin not installed";
  const Conversion cases[] = {
      {"winter", HostTime(2021, 1, 15, 11, 0, 0), HostTime(2021, 1, 15, 12, 0, 0)},
      {"summer", HostTime(2021, 7, 15, 10, 0, 0) + 99, HostTime(2021, 7, 15, 12, 0, 0) + 99},
      {"last winter second", HostTime(2021, 3, 28, 0, 59, 59), HostTime(2021, 3, 28, 1, 59, 59)},
      {"first summer second", HostTime(2021, 3, 28, 1, 0, 0), HostTime(2021, 3, 28, 3, 0, 0)},
      {"last summer second", HostTime(2021, 10, 31, 0, 59, 59), HostTime(2021, 10, 31, 2, 59, 59)},
      {"first winter second", HostTime(2021, 10, 31, 1, 0, 0), HostTime(2021, 10, 31, 2, 0, 0)},
      {"clamped at the end of host time", UINT64_MAX, UINT64_MAX},
  };
  for (const Conversion& c : cases) {
    EXPECT_EQ(services_.UtcToLocal(c.from), c.expected) << c.what;
  }
}

TEST_F(TimeZoneTest, BerlinRoundTripOverAYearExceptTheRepeatedHour) {
  if (!UseZone("Europe/Berlin")) GTEST_SKIP() << "Europe/Berlin not installed";
  const uint64_t repeatedStart = HostTime(2021, 10, 31, 1, 0, 0);
  const uint64_t repeatedEnd = HostTime(2021, 10, 31, 2, 0, 0);
  for (uint64_t utc = HostTime(2021, 1, 1, 0, 0, 0); utc < HostTime(2022, 1, 1, 0, 0, 0);
       utc += 15 * 60 * kUnits) {
    const uint64_t back = services_.LocalToUtc(services_.UtcToLocal(utc));
    // The second pass through the repeated hour reads back as the first.
    const uint64_t expected = utc >= repeatedStart && utc < repeatedEnd ? utc - 3600 * kUnits : utc;
    ASSERT_EQ(back, expected) << "UTC seconds " << utc / kUnits;
  }
}

TEST_F(TimeZoneTest, NewYorkHasANegativeOffset) {
  if (!UseZone("America/New_York")) GTEST_SKIP() << "America/New_York not installed";
  EXPECT_EQ(services_.LocalToUtc(HostTime(2021, 1, 15, 12, 0, 0)), HostTime(2021, 1, 15, 17, 0, 0));
  EXPECT_EQ(services_.UtcToLocal(HostTime(2021, 7, 15, 16, 0, 0)), HostTime(2021, 7, 15, 12, 0, 0));
  EXPECT_EQ(services_.UtcToLocal(0), 0u) << "clamped at the start of host time";
}

TEST_F(TimeZoneTest, UtcZoneConvertsToItself) {
  ASSERT_TRUE(UseZone("UTC"));
  for (uint64_t t : {uint64_t{0}, uint64_t{1}, HostTime(1904, 1, 1, 0, 0, 1),
                     HostTime(2021, 3, 28, 2, 30, 0) + 5, UINT64_MAX}) {
    EXPECT_EQ(services_.LocalToUtc(t), t);
    EXPECT_EQ(services_.UtcToLocal(t), t);
  }
}

TEST(CurrentTime, MatchesTheSystemClockIn100NanosecondUnitsSince1601) {
  HostPlatformServices services;
  const int64_t before = static_cast<int64_t>(time(nullptr));
  const uint64_t now = services.CurrentTime();
  const int64_t after = static_cast<int64_t>(time(nullptr));
  const int64_t seconds = static_cast<int64_t>(now / kUnits) - ntos::kSecondsFrom1601To1970;
  EXPECT_GE(seconds, before);
  EXPECT_LE(seconds, after);
  EXPECT_LE(now, services.CurrentTime());
}

}  // namespace
