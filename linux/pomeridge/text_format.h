// Formatting of engine values for people and for JSON.
#pragma once
#include <cstdint>
#include <string>

// ISO 8601 UTC ("2024-01-31T12:00:00Z") of a host time; empty for the zero time.
std::string IsoTime(uint64_t hostTime);
// A four-character code (type or creator) from its Mac Roman bytes, as UTF-8.
std::string FourCharCode(const uint8_t* bytes);
