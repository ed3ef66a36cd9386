#include "text_format.h"

#include <ctime>

#include "charset.h"
#include "utf8.h"

std::string IsoTime(uint64_t hostTime) {
  if (hostTime == 0) return "";
  constexpr int64_t kSecondsFrom1601To1970 = 11644473600;
  time_t seconds = static_cast<time_t>(static_cast<int64_t>(hostTime / 10000000) - kSecondsFrom1601To1970);
  struct tm utc;
  gmtime_r(&seconds, &utc);
  char text[32];
  strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
  return text;
}

std::string FourCharCode(const uint8_t* bytes) {
  char16_t units[8];
  size_t length = 0;
  MacRomanToUnicode(bytes, 4, units, sizeof units, &length);
  char16_t composed[8];
  size_t composedLength = 0;
  ComposeName(units, length, composed, sizeof composed, &composedLength, nullptr);
  return Utf16ToTerminal(std::u16string_view(composed, composedLength / 2));
}
