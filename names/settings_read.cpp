#include "settings_read.h"

#include <algorithm>

#include "platform_services.h"
#include "settings.h"

bool ReadSettingOfWidth(PlatformServices& services, const char* key, const char* name, uint32_t width,
                        uint32_t* value) {
  uint8_t bytes[4] = {};
  uint32_t type = REG_NONE;
  uint32_t length = 0;
  const NTSTATUS status = services.ReadRegistryValue(key, name, bytes, width, &type, &length);
  if (!NT_SUCCESS(status) || length != width) return false;
  uint32_t number = 0;
  for (uint32_t i = width; i > 0; --i) number = (number << 8) | bytes[i - 1];
  *value = number;
  return true;
}

bool ReadSettingTable(PlatformServices& services, const char* key, const char* name, SettingsDriver driver,
                      uint8_t* buffer, uint32_t maxBytes, uint32_t* length) {
  uint32_t type = REG_NONE;
  uint32_t fullLength = 0;
  const NTSTATUS status = services.ReadRegistryValue(key, name, buffer, maxBytes, &type, &fullLength);
  if (NT_SUCCESS(status)) {
    *length = std::min(fullLength, maxBytes);
    return true;
  }
  if (status == STATUS_BUFFER_OVERFLOW && driver == SettingsDriver::Nt) {
    *length = maxBytes;
    return true;
  }
  return false;
}

bool ReadSettingDword(PlatformServices& services, const char* key, const char* name, uint32_t* value) {
  return ReadSettingOfWidth(services, key, name, 4, value);
}

bool ReadSettingBytesOfWidth(PlatformServices& services, const char* key, const char* name, uint8_t* buffer,
                             uint32_t width) {
  uint32_t type = REG_NONE;
  uint32_t length = 0;
  const NTSTATUS status = services.ReadRegistryValue(key, name, buffer, width, &type, &length);
  return NT_SUCCESS(status) && length == width;
}

bool ReadSettingPrefix(PlatformServices& services, const char* key, const char* name, uint8_t* buffer,
                       uint32_t size, uint32_t* fullLength) {
  uint32_t type = REG_NONE;
  uint32_t length = 0;
  const NTSTATUS status = services.ReadRegistryValue(key, name, size != 0 ? buffer : nullptr, size, &type, &length);
  if (!NT_SUCCESS(status) && status != STATUS_BUFFER_OVERFLOW) return false;
  *fullLength = length;
  return true;
}
