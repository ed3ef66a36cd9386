#include "write_commands.h"

#include <chrono>
#include <cstdio>
#include <ctime>

#include "charset.h"
#include "cli_error.h"
#include "mac_path.h"
#include "utf8.h"

void PutFourCharCode(uint32_t code, uint8_t out[4]) {
  for (int i = 0; i < 4; ++i) out[i] = static_cast<uint8_t>(code >> (24 - 8 * i));
}

void ParseFourCharCode(const std::string& text, const char* what, uint8_t out[4]) {
  std::vector<std::u16string> names = ParseMacPath(text);
  std::u16string units = names.size() == 1 ? names[0] : std::u16string();
  size_t length = 0, position = 0;
  uint8_t bytes[8] = {};
  if (units.empty() || UnicodeToMacRoman(units.data(), units.size() * 2, bytes, 4, &length, &position) != 0 ||
      length != 4)
    throw CliError(std::string(what) + " must be four Mac Roman characters: '" + text + "'", EXIT_USAGE);
  std::copy(bytes, bytes + 4, out);
}

uint64_t HostNow() {
  using namespace std::chrono;
  constexpr int64_t kSecondsFrom1601To1970 = 11644473600;
  auto since1970 = duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
  return static_cast<uint64_t>(since1970 * 10 + kSecondsFrom1601To1970 * 10000000);
}

uint64_t ParseTime(const std::string& text) {
  if (text == "now") return HostNow();
  struct tm parts = {};
  int consumed = 0;
  if (std::sscanf(text.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d%n", &parts.tm_year, &parts.tm_mon, &parts.tm_mday,
                  &parts.tm_hour, &parts.tm_min, &parts.tm_sec, &consumed) != 6 ||
      (text.c_str()[consumed] != '\0' && std::string(text.c_str() + consumed) != "Z"))
    throw CliError("a time must look like 2024-01-31T12:00:00Z: '" + text + "'", EXIT_USAGE);
  parts.tm_year -= 1900;
  parts.tm_mon -= 1;
  int64_t seconds = timegm(&parts);
  constexpr int64_t kSecondsFrom1601To1970 = 11644473600;
  constexpr int64_t kUnixTimeOf1904 = -2082844800;  // Mac dates count 32-bit seconds from 1904
  if (seconds <= kUnixTimeOf1904 || seconds > kUnixTimeOf1904 + int64_t{UINT32_MAX})
    throw CliError("Mac dates run from 1904 to 2040: '" + text + "'", EXIT_USAGE);
  return static_cast<uint64_t>(seconds + kSecondsFrom1601To1970) * 10000000;
}
