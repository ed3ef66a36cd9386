#include "registry_value.h"

#include <stdexcept>

#include "utf_text.h"

RegistryValue MakeDwordValue(uint32_t value) {
  return RegistryValue{REG_DWORD,
                       {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
                        static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 24)}};
}

RegistryValue MakeStringValue(std::string_view utf8) {
  const auto utf16 = Utf8ToUtf16(utf8);
  if (!utf16) throw std::invalid_argument("registry string is not valid UTF-8");
  RegistryValue value{REG_SZ, {}};
  value.data.reserve((utf16->size() + 1) * 2);
  for (char16_t unit : *utf16) {
    value.data.push_back(static_cast<uint8_t>(unit));
    value.data.push_back(static_cast<uint8_t>(unit >> 8));
  }
  value.data.push_back(0);
  value.data.push_back(0);
  return value;
}

RegistryValue MakeBinaryValue(std::vector<uint8_t> bytes) { return RegistryValue{REG_BINARY, std::move(bytes)}; }
