/*
 * Turns command-line values into the forms the volume code takes. Four-character codes become four
 * Mac Roman bytes. ISO 8601 UTC times, or "now", become host time: 100-nanosecond units counted
 * from 1601. ParseTime refuses dates that do not exist and times outside the 32-bit
 * seconds-from-1904 range of Mac dates; RequireMacDate repeats that range test after a possible
 * shift to local time.
 */
#include "write_commands.h"

#include <chrono>
#include <cstdio>
#include <ctime>

#include "charset.h"
#include "engine_globals.h"
#include "cli_error.h"
#include "mac_path.h"
#include "utf8.h"

void PutFourCharCode(uint32_t code, uint8_t out[4]) {
  // Big-endian: byte 0 takes bits 24–31 and byte 3 takes bits 0–7.
  for (int i = 0; i < 4; ++i) out[i] = static_cast<uint8_t>(code >> (24 - 8 * i));
}

void ParseFourCharCode(const std::string& text, const char* what, uint8_t out[4]) {
  std::vector<std::u16string> names = ParseMacPath(text);
  // ParseMacPath reads the text the way --mac names are read; text that splits into more than one
  // name becomes empty and is refused.
  std::u16string units = names.size() == 1 ? names[0] : std::u16string();
  size_t length = 0, position = 0;
  uint8_t bytes[8] = {};
  // The conversion may write at most 4 bytes, so any nonzero result, or fewer than four bytes
  // written, is refused.
  if (units.empty() || UnicodeToMacRoman(units.data(), units.size() * 2, bytes, 4, &length, &position) != 0 ||
      length != 4)
    throw CliError(std::string(what) + " must be four Mac Roman characters: '" + text + "'", EXIT_USAGE);
  std::copy(bytes, bytes + 4, out);
}

uint64_t HostNow() {
  using namespace std::chrono;
  constexpr int64_t kSecondsFrom1601To1970 = 11644473600;
  auto since1970 = duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
  // Microseconds times 10 are 100-nanosecond units; adding the 1601-to-1970 seconds in those units
  // moves the epoch to 1601.
  return static_cast<uint64_t>(since1970 * 10 + kSecondsFrom1601To1970 * 10000000);
}

uint64_t ParseTime(const std::string& text) {
  if (text == "now") return HostNow();
  struct tm parts = {};
  int consumed = 0;
  // %n records where the fields ended, so only nothing or a single trailing 'Z' may follow.
  // "2024-01-31T12:00:00+01" is refused.
  if (std::sscanf(text.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d%n", &parts.tm_year, &parts.tm_mon, &parts.tm_mday,
                  &parts.tm_hour, &parts.tm_min, &parts.tm_sec, &consumed) != 6 ||
      (text.c_str()[consumed] != '\0' && std::string(text.c_str() + consumed) != "Z"))
    throw CliError("a time must look like 2024-01-31T12:00:00Z: '" + text + "'", EXIT_USAGE);
  const struct tm given = parts;
  // struct tm counts years from 1900 and months from 0, while `given` keeps the values as typed
  // for the round-trip check.
  parts.tm_year -= 1900;
  parts.tm_mon -= 1;
  const int64_t seconds = timegm(&parts);
  // timegm carries a day or an hour out of range into the next: 2024-02-30 would be March 1st.
  struct tm back = {};
  const time_t asTime = static_cast<time_t>(seconds);
  if (!gmtime_r(&asTime, &back) || back.tm_year + 1900 != given.tm_year || back.tm_mon + 1 != given.tm_mon ||
      back.tm_mday != given.tm_mday || back.tm_hour != given.tm_hour || back.tm_min != given.tm_min ||
      back.tm_sec != given.tm_sec)
    throw CliError("there is no such time: '" + text + "'", EXIT_USAGE);
  constexpr int64_t kSecondsFrom1601To1970 = 11644473600;
  constexpr int64_t kUnixTimeOf1904 = -2082844800;  // Mac dates count 32-bit seconds from 1904
  // Mac seconds must be 1 to UINT32_MAX after 1904, so the instant of 1904-01-01T00:00:00 itself
  // is refused.
  if (seconds <= kUnixTimeOf1904 || seconds > kUnixTimeOf1904 + int64_t{UINT32_MAX})
    throw CliError("Mac dates run from 1904-01-01T00:00:01Z to 2040-02-06T06:28:15Z: '" + text + "'", EXIT_USAGE);
  // Seconds since 1970 are moved to the 1601 epoch, then scaled to 100-nanosecond units.
  return static_cast<uint64_t>(seconds + kSecondsFrom1601To1970) * 10000000;
}

void RequireMacDate(uint64_t hostTime, bool localTime, const std::string& text) {
  constexpr uint64_t kUnitsPerSecond = 10000000;
  constexpr uint64_t kSecondsFrom1601To1904 = 9561628800;
  // With `localTime` the date is first shifted into the machine's zone, because that is what the
  // volume stores; otherwise it is tested as given.
  const uint64_t stored = localTime ? Platform().UtcToLocal(hostTime) : hostTime;
  const uint64_t seconds = stored / kUnitsPerSecond;
  // Seconds from 1601 minus the 1601-to-1904 span are Mac seconds; zero, anything earlier, or more
  // than UINT32_MAX cannot be stored.
  if (seconds <= kSecondsFrom1601To1904 || seconds - kSecondsFrom1601To1904 > UINT32_MAX)
    throw CliError("an HFS volume keeps dates in local time from 1904 to 2040, and '" + text +
                       "' falls outside them in this time zone",
                   EXIT_USAGE);
}
