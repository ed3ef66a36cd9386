// Byte counts and code unit counts of UTF-16 text.
#pragma once

#include <cstddef>

constexpr size_t kUtf16UnitBytes = sizeof(char16_t);

// Whole code units in a byte count; an odd trailing byte is no unit.
constexpr size_t UnitsInBytes(size_t bytes) { return bytes / kUtf16UnitBytes; }

constexpr size_t BytesOfUnits(size_t units) { return units * kUtf16UnitBytes; }
