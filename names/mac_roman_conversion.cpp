// Conversion between the Mac Roman bytes of classic HFS names and decomposed UTF-16.
#include "charset.h"
#include "combining_marks.h"
#include "mac_roman_table.h"
#include "utf16_units.h"

int32_t MacRomanToUnicode(const uint8_t* source, size_t sourceLength, char16_t* destination, size_t capacityBytes,
                          size_t* destinationBytes)
{
    const size_t capacity = UnitsInBytes(capacityBytes);
    size_t written = 0;
    int32_t result = 0;

    for (size_t i = 0; i < sourceLength; ++i) {
        const uint8_t byte = source[i];
        const MacRomanEntry entry = byte < kMacRomanFirstHighByte
                                        ? MacRomanEntry{byte, kMacRomanSingleCharacter}
                                        : MacRomanHighTable[byte - kMacRomanFirstHighByte];
        const size_t units = entry.mark == kMacRomanSingleCharacter ? 1 : 2;
        if (capacity - written < units) {
            result = NAME_TRUNCATED;
            break;
        }
        destination[written++] = entry.base;
        if (units == 2) {
            destination[written++] = entry.mark;
        }
    }

    *destinationBytes = BytesOfUnits(written);
    return result;
}

int32_t UnicodeToMacRoman(const char16_t* source, size_t sourceBytes, uint8_t* destination, size_t capacityChars,
                          size_t* destinationLength, size_t* sourcePositionBytes)
{
    const size_t count = UnitsInBytes(sourceBytes);
    size_t position = 0;
    size_t written = 0;
    int32_t result = 0;

    while (position < count) {
        if (written == capacityChars) {
            result = NAME_TRUNCATED;
            break;
        }
        // A character takes at most one mark in Mac Roman, and only as one of the listed pairs.
        const size_t marks = CountCombiningMarks(source, count, position + 1);
        const char16_t mark = marks == 1 ? source[position + 1] : kMacRomanSingleCharacter;
        uint8_t byte = 0;
        if (marks > 1 || !EncodeMacRomanCharacter(source[position], mark, &byte)) {
            result = NAME_UNREPRESENTABLE;
            break;
        }
        destination[written++] = byte;
        position += 1 + marks;
    }

    *destinationLength = written;
    *sourcePositionBytes = BytesOfUnits(position);
    return result;
}
