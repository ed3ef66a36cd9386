// Character sets of HFS and HFS+ names.
//
// Inside the volume engine every name is UTF-16 in canonical decomposed form, as HFS+ stores it
// (an accented letter is its base letter followed by a combining mark). This layer converts
// between that form and the Mac Roman bytes of classic HFS names, between that form and the
// precomposed form that Windows programs expect, and provides the two orderings of catalog keys.
//
// All operations are pure functions over caller buffers; none allocates and none throws. UTF-16
// lengths, positions and capacities are in bytes (two per code unit; an odd trailing byte is
// ignored); Mac Roman lengths and capacities are in bytes, one per character.
#pragma once

#include <cstddef>
#include <cstdint>

// Private status values with the customer bit set and success severity: non-negative, so a
// caller tells them apart from failures by sign.
constexpr int32_t NAME_UNREPRESENTABLE = 0x204D0001;  // no equivalent in the target set; position returned
constexpr int32_t NAME_TRUNCATED = 0x204D0002;        // output buffer too small; position reached returned
constexpr int32_t NAME_LOSSY = 0x204D0003;            // converted with characters replaced or removed

// Mac Roman bytes to decomposed UTF-16. Result 0, or NAME_TRUNCATED when a character (2 bytes) or
// a base-and-mark pair (4 bytes) does not fit; the destination then holds the characters before it.
int32_t MacRomanToUnicode(const uint8_t* source, size_t sourceLength, char16_t* destination,
                          size_t capacityBytes, size_t* destinationBytes);

// Decomposed UTF-16 to Mac Roman. Result 0; NAME_UNREPRESENTABLE with *sourcePositionBytes at the
// first character that has no Mac Roman byte; or NAME_TRUNCATED with *sourcePositionBytes at the
// first character that did not fit. Precomposed letters are unrepresentable: decompose first.
int32_t UnicodeToMacRoman(const char16_t* source, size_t sourceBytes, uint8_t* destination,
                          size_t capacityChars, size_t* destinationLength, size_t* sourcePositionBytes);

// Decomposed UTF-16 to the precomposed form shown to Windows: a base letter with exactly one mark
// of the Mac Roman repertoire becomes its Latin-1 letter (Y + diaeresis becomes U+0178), U+03A9
// becomes U+2126; everything else is copied. Result 0 or NAME_TRUNCATED; sourcePositionBytes
// (may be null) receives the source position reached.
int32_t ComposeName(const char16_t* source, size_t sourceBytes, char16_t* destination,
                    size_t capacityBytes, size_t* destinationBytes, size_t* sourcePositionBytes);

// The reverse of ComposeName: the 52 precomposed letters of the Mac Roman repertoire become base
// and mark, U+2126 becomes U+03A9, everything else is copied. Result 0 or NAME_TRUNCATED.
int32_t DecomposeName(const char16_t* source, size_t sourceBytes, char16_t* destination,
                      size_t capacityBytes, size_t* destinationBytes);

// True for a combining mark (a code unit that attaches to the character before it).
bool IsCombiningMark(char16_t unit);

// NAME_UNREPRESENTABLE with *positionBytes at the first ':' of the name, or 0 with *positionBytes
// set to the name length when the name holds no ':'.
int32_t ScanForColon(const char16_t* name, size_t nameBytes, size_t* positionBytes);

// The position just after the character at positionBytes and all combining marks following it;
// a position at or past the end gives the name length.
size_t SkipCombiningMarks(const char16_t* name, size_t nameBytes, size_t positionBytes);

// HFS+ case folding of one code unit: 0 for an ignorable unit, 0xFFFF for U+0000.
char16_t FoldHfsPlusUnit(char16_t unit);

// HFS+ catalog name order (case-insensitive, ignorable units skipped). Units in host order.
// Gives <0, 0 or >0.
int CompareHfsPlusNames(const char16_t* a, size_t aUnits, const char16_t* b, size_t bUnits);

// Folds a search key once before a search: every unit folded, ignorable units removed. folded
// must have room for nameUnits units; returns the number of units written.
size_t FoldHfsPlusName(const char16_t* name, size_t nameUnits, char16_t* folded);

// Compares a key folded by FoldHfsPlusName with an unfolded name read from the volume; gives the
// same answer as CompareHfsPlusNames on the unfolded key.
int CompareFoldedHfsPlusName(const char16_t* folded, size_t foldedUnits, const char16_t* name,
                             size_t nameUnits);

// Classic HFS sort weight of a Mac Roman byte.
uint16_t HfsOrderWeight(uint8_t byte);

// Classic HFS catalog name order of two Mac Roman names. Gives <0, 0 or >0.
int CompareHfsNames(const uint8_t* a, size_t aLength, const uint8_t* b, size_t bLength);
