// The acceptance rule of the configuration store: how one value is read and when it is used.
#pragma once
#include <cstdint>

class PlatformServices;

enum class SettingsDriver { Nt, Win9x };

// Reads a value that must be exactly `width` bytes (1, 2 or 4); true with `*value` set to
// its little-endian number only when it is. The registry type is not looked at.
bool ReadSettingOfWidth(PlatformServices& services, const char* key, const char* name, uint32_t width, uint32_t* value);

// Reads a table of up to `maxBytes` into `buffer`; true with the usable length in `*length`.
// A longer value is cut to `maxBytes` for the NT driver and counts as missing for Win9x.
bool ReadSettingTable(PlatformServices& services, const char* key, const char* name, SettingsDriver driver,
                      uint8_t* buffer, uint32_t maxBytes, uint32_t* length);
