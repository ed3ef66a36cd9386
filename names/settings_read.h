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

// Reads a value that must be exactly `width` bytes into `buffer` (any width); true only when it is.
// The buffer may have been written to even when the answer is false.
bool ReadSettingBytesOfWidth(PlatformServices& services, const char* key, const char* name, uint8_t* buffer,
                             uint32_t width);

// Reads a value of any length: copies at most `size` bytes into `buffer` (which may be null when
// `size` is 0) and gives the value's full length in `*fullLength`. True when the value exists and
// was read, even when it was longer than `size` (only the first `size` bytes are then copied);
// with `size` 0 this asks for the length alone.
bool ReadSettingPrefix(PlatformServices& services, const char* key, const char* name, uint8_t* buffer,
                       uint32_t size, uint32_t* fullLength);
