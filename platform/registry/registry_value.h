// One typed registry value, exactly as the registry stores it: a REG_* type and raw bytes.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "ntstatus.h"

struct RegistryValue {
  uint32_t type = REG_NONE;
  std::vector<uint8_t> data;

  bool operator==(const RegistryValue&) const = default;
};

struct NamedRegistryValue {
  std::string name;  // UTF-8; empty for the key's default value
  RegistryValue value;

  bool operator==(const NamedRegistryValue&) const = default;
};

// REG_DWORD, 4 bytes little-endian.
RegistryValue MakeDwordValue(uint32_t value);
// REG_SZ: the UTF-8 text as UTF-16LE with its terminator. Throws std::invalid_argument
// when the text is not valid UTF-8.
RegistryValue MakeStringValue(std::string_view utf8);
// REG_BINARY.
RegistryValue MakeBinaryValue(std::vector<uint8_t> bytes);
