/*
 * Adapts a host-supplied RegistryReader to a buffer-and-status call. It checks the arguments and
 * runs the reader, turning a StatusException or an allocation failure into a status. It then
 * copies as much of the value as fits and reports the value's type and full length.
 */
#include "registry_value_read.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>

#include "raise_status.h"

namespace host {

NTSTATUS ReadRegistryValueThrough(const RegistryReader& reader, const char* keyPath,
                                  const char* valueName, void* buffer, uint32_t size,
                                  uint32_t* type, uint32_t* length) {
  // The outputs are cleared first, so every early return leaves them at REG_NONE and 0.
  if (type != nullptr) *type = REG_NONE;
  if (length != nullptr) *length = 0;
  if (keyPath == nullptr || valueName == nullptr) return STATUS_INVALID_PARAMETER;
  if (buffer == nullptr && size != 0) return STATUS_INVALID_PARAMETER;
  if (!reader) return STATUS_OBJECT_NAME_NOT_FOUND;

  std::optional<std::pair<uint32_t, std::vector<uint8_t>>> value;
  try {
    value = reader(keyPath, valueName);
  } catch (const StatusException& failure) {
    return failure.status;
  } catch (const std::bad_alloc&) {
    return STATUS_INSUFFICIENT_RESOURCES;
  }
  if (!value) return STATUS_OBJECT_NAME_NOT_FOUND;

  const std::vector<uint8_t>& data = value->second;
  // A registry value is far below 4 GiB; a longer one is reported as the longest length.
  const uint32_t fullLength = static_cast<uint32_t>(
      std::min<size_t>(data.size(), std::numeric_limits<uint32_t>::max()));
  const uint32_t copied = std::min(size, fullLength);
  if (copied != 0) std::memcpy(buffer, data.data(), copied);
  if (type != nullptr) *type = value->first;
  if (length != nullptr) *length = fullLength;
  // Example: a 10-byte value read with size 4 copies 4 bytes, reports length 10 and returns
  // STATUS_BUFFER_OVERFLOW. With size 0 and a null buffer, only the type and length come back, and
  // the result is the same.
  return data.size() > size ? STATUS_BUFFER_OVERFLOW : STATUS_SUCCESS;
}

}  // namespace host
