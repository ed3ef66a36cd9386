// Case mapping of ANSI text (UTF-8 here): ASCII letters only.
#include <cstdint>

#include "win32/character_functions.h"

namespace {

char UpperAscii(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

}  // namespace

UINT WINAPI GetACP() { return CP_UTF8; }

LPSTR WINAPI CharUpperA(LPSTR text) {
  const auto value = reinterpret_cast<uintptr_t>(text);
  if (value >> 16 == 0) {
    // A single character in the low word, answered the same way.
    const char upper = UpperAscii(static_cast<char>(value & 0xFF));
    return reinterpret_cast<LPSTR>(static_cast<uintptr_t>(static_cast<unsigned char>(upper)));
  }
  for (char* p = text; *p; ++p) *p = UpperAscii(*p);
  return text;
}
