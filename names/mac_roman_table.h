// The Mac OS Roman character set, bytes 0x80 to 0xFF, in decomposed UTF-16.
#pragma once

#include <cstdint>

// Marks a table entry that is a single character rather than a base and a combining mark.
constexpr char16_t kMacRomanSingleCharacter = 0xFFFF;

struct MacRomanEntry {
    char16_t base;
    char16_t mark;  // combining mark, or kMacRomanSingleCharacter
};

constexpr unsigned kMacRomanFirstHighByte = 0x80;

// Entry i is byte 0x80 + i. Bytes 0x00 to 0x7F stand for the same code point.
extern const MacRomanEntry MacRomanHighTable[128];

// The Mac Roman byte of a single character (mark == kMacRomanSingleCharacter) or of a base and
// mark pair. False when the character set has none.
bool EncodeMacRomanCharacter(char16_t base, char16_t mark, uint8_t* byte);
