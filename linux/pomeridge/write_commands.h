// Pieces shared by the commands that change a volume.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "mounted_volume.h"

// A four-character code as the name layer carries it ('TEXT' = 0x54455854), as four bytes.
void PutFourCharCode(uint32_t code, uint8_t out[4]);
// A four-character code given on the command line (UTF-8 of four Mac Roman characters).
void ParseFourCharCode(const std::string& text, const char* what, uint8_t out[4]);
// An ISO 8601 UTC time ("2024-01-31T12:00:00Z") or "now", as host time.
uint64_t ParseTime(const std::string& text);
// Refuses a time that the volume cannot keep: HFS keeps local time (`localTime`) in 32 bits of
// seconds from 1904, so near 1904 and 2040 a time zone can push a date out of that range.
void RequireMacDate(uint64_t hostTime, bool localTime, const std::string& text);
// The host's current time.
uint64_t HostNow();
