// The HFS+ case-folding table of Apple Technical Note TN1150 (the table of FastUnicodeCompare).
#pragma once

#include <cstddef>
#include <cstdint>

constexpr size_t kHfsPlusCaseFoldTableSize = 256 + 10 * 256;

// Entries 0 to 255: by high byte, the offset in this table of a 256-entry subtable, or 0 when
// every unit with that high byte folds to itself. Then ten subtables, for high bytes 00, 01, 03,
// 04, 05, 10, 20, 21, FE and FF, giving the folded unit by low byte (0: ignorable).
extern const uint16_t HfsPlusCaseFoldTable[kHfsPlusCaseFoldTableSize];
