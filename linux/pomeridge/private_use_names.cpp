#include "private_use_names.h"

namespace {

constexpr char16_t kFirstPrivate = 0xF000;
// U+F020 onwards, in order: the characters a Windows name cannot hold besides control characters.
constexpr char16_t kMappedCharacters[] = u"\"*:<>?\\|";
constexpr char16_t kLastMapped = kFirstPrivate + 0x27;

}  // namespace

std::u16string LinuxToWindowsName(std::u16string name) {
  for (char16_t& c : name) {
    if (c >= 0x01 && c <= 0x1F) {
      c = static_cast<char16_t>(kFirstPrivate + c);
      continue;
    }
    for (size_t i = 0; kMappedCharacters[i]; ++i)
      if (c == kMappedCharacters[i]) c = static_cast<char16_t>(kFirstPrivate + 0x20 + i);
  }
  return name;
}

std::u16string WindowsToLinuxName(std::u16string name) {
  for (char16_t& c : name) {
    if (c >= kFirstPrivate + 0x01 && c <= kFirstPrivate + 0x1F)
      c = static_cast<char16_t>(c - kFirstPrivate);
    else if (c >= kFirstPrivate + 0x20 && c <= kLastMapped)
      c = kMappedCharacters[c - kFirstPrivate - 0x20];
  }
  return name;
}

bool HoldsMappedCharacters(const std::u16string& name) {
  for (char16_t c : name)
    if (c >= kFirstPrivate + 0x01 && c <= kLastMapped) return true;
  return false;
}
