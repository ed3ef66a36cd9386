// The Windows name comparison of the stand-in NT host.
#include <optional>

#include "host_platform_services.h"
#include "rtl/upcase.h"
#include "rtl/oem_code_page.h"

namespace {

// The upper-cased OEM byte of one character; full-width small letters keep their case.
std::optional<uint8_t> UpcasedOemByte(char16_t c) {
  if (c >= 0xFF41 && c <= 0xFF5A) return ntos::UnicodeToOem437(c);
  return ntos::UnicodeToOem437(ntos::HostUpcaseCharacter(c));
}

bool EqualThroughOem(const char16_t* a, const char16_t* b, size_t units) {
  for (size_t i = 0; i < units; ++i) {
    std::optional<uint8_t> left = UpcasedOemByte(a[i]);
    std::optional<uint8_t> right = UpcasedOemByte(b[i]);
    if (!left || !right || *left != *right) return false;
  }
  return true;
}

bool EqualIgnoringCase(const char16_t* a, const char16_t* b, size_t units) {
  for (size_t i = 0; i < units; ++i) {
    if (a[i] != b[i] && ntos::HostUpcaseCharacter(a[i]) != ntos::HostUpcaseCharacter(b[i])) return false;
  }
  return true;
}

}  // namespace

bool HostPlatformServices::CompareWindowsNames(const char16_t* a, const char16_t* b, size_t lengthBytes,
                                               bool upcasedOem) {
  const size_t units = lengthBytes / 2;
  if (upcasedOem && EqualThroughOem(a, b, units)) return true;
  return EqualIgnoringCase(a, b, units);
}
