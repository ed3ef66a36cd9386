// The registry read the drivers' hosts offer: raw bytes with the value's length and type.
#include <algorithm>
#include <cstring>

#include "registry.h"

NTSTATUS ReadRegistryValueFrom(const Registry& registry, const char* keyPath, const char* valueName, void* buffer,
                               uint32_t size, uint32_t* type, uint32_t* length) {
  if (type != nullptr) *type = REG_NONE;
  if (length != nullptr) *length = 0;
  if (keyPath == nullptr || valueName == nullptr || (buffer == nullptr && size != 0)) {
    return STATUS_INVALID_PARAMETER;
  }
  const auto value = registry.QueryValue(keyPath, valueName);
  if (!value) return STATUS_OBJECT_NAME_NOT_FOUND;
  const size_t copied = std::min<size_t>(size, value->data.size());
  if (copied > 0) std::memcpy(buffer, value->data.data(), copied);
  if (type != nullptr) *type = value->type;
  if (length != nullptr) *length = static_cast<uint32_t>(value->data.size());
  return value->data.size() > size ? STATUS_BUFFER_OVERFLOW : STATUS_SUCCESS;
}
