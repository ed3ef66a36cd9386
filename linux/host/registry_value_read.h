// Reading a registry value for the engine through a reader supplied by the host.
#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "ntstatus.h"

namespace host {

// Looks up a value (key path relative to HKEY_LOCAL_MACHINE, value name) and returns its
// type (REG_*) and raw bytes, or nothing when the key or value does not exist.
using RegistryReader = std::function<std::optional<std::pair<uint32_t, std::vector<uint8_t>>>(
    std::string_view keyPath, std::string_view name)>;

// Copies at most `size` bytes of the value into `buffer` and reports its type and full
// length. STATUS_SUCCESS when it fit, STATUS_BUFFER_OVERFLOW when it was longer,
// STATUS_OBJECT_NAME_NOT_FOUND when there is no such value (or no reader). `type` and
// `length` may be null.
NTSTATUS ReadRegistryValueThrough(const RegistryReader& reader, const char* keyPath,
                                  const char* valueName, void* buffer, uint32_t size,
                                  uint32_t* type, uint32_t* length);

}  // namespace host
