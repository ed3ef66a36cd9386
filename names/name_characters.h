// Windows-side character rules: where an extension starts, which characters are valid in long
// and short names, what invalid ones become, and when two Windows names are equal.
//
// Conversions write into a buffer of fixed capacity (bytes) and give 0, NAME_LOSSY (characters
// were replaced or dropped) or NAME_TRUNCATED (the next character did not fit; what fitted is
// kept). Lengths are byte counts of UTF-16 text without terminator.
#pragma once
#include <cstddef>
#include <cstdint>

#include "charset.h"

// Byte position of the '.' that starts the name's extension, or `length` when there is none:
// no '.', a '.' as first character, more than 10 characters after it, or only '.' and space
// before it. A name ending in '.' has an extension start with an empty extension.
uint16_t ExtensionStart(uint16_t length, const char16_t* name);

// Mac to Windows, one character at a time (long names): invalid characters (the first 10 of the
// invalid list, control characters, and characters from U+0080 not in the allowed list while
// RestrictExtendedChars is on) are replaced by their CharMap2PCData pair or CharInvalidPc, a
// replacement of U+0000 removing the character; in the MapSfmCompatible mode the private-use
// mapping applies instead and nothing is lossy.
int32_t ConvertLongNameCharacters(const char16_t* source, size_t sourceBytes, char16_t* destination,
                                  size_t capacityBytes, size_t* destinationBytes);

// Finishes a converted long name in place: trailing '.' and spaces are removed (normal mode) or
// the last one mapped to U+F028/U+F029 (MapSfmCompatible); a name left empty becomes "Empty"
// (STATUS_BUFFER_OVERFLOW is raised when the capacity is under 10 bytes). Gives 0 or NAME_LOSSY.
int32_t FinishLongName(char16_t* name, size_t capacityBytes, size_t* lengthBytes);

// Short-name characters: '.' and space dropped, the rest upper-cased; characters invalid in short
// names (all 18 of the invalid list, extended characters not allowed) replaced by the upper-cased
// CharMap2PCData pair or CharInvalidPc; a replacement of U+0000 dropped.
int32_t ConvertShortNameCharacters(const char16_t* source, size_t sourceBytes, char16_t* destination,
                                   size_t capacityBytes, size_t* destinationBytes);

// The 8.3 name of a base and an extension (extension may be null/empty: no '.'), into a buffer of
// at least 24 bytes. An empty base becomes "EMPTY"; an extension that converts to nothing leaves
// no '.'. Gives 0, NAME_LOSSY or NAME_TRUNCATED.
int32_t BuildShortName(const char16_t* base, size_t baseBytes, const char16_t* extension, size_t extensionBytes,
                       char16_t* destination, size_t* destinationBytes);

// The Windows name comparison of the running driver, for two names of `lengthBytes` each
// (length 0 is equal): case-insensitive.
bool NamesEqual(const char16_t* a, const char16_t* b, size_t lengthBytes);

// When the name begins with one of the device names (AUX, CLOCK$, CON, NUL, PRN, COM1-COM9,
// LPT1-LPT9; compared with NamesEqual), the byte length of that device name, else 0.
size_t DeviceNamePrefixLength(const char16_t* name, size_t lengthBytes);

// True when the name is a device name alone or a device name followed by '.': such a name counts
// as taken in every directory while PreventDosDeviceNames is on.
bool IsReservedDeviceName(const char16_t* name, size_t lengthBytes);

// The replacement of a Windows character the Mac volume cannot store: its CharMap2MacData pair,
// else CharInvalidMac.
char16_t MacReplacementCharacter(char16_t c);

// The private-use form of the MapSfmCompatible mode, undone: U+F000-U+F01F, U+F020-U+F02A back to
// the characters they stand for; any other unit is returned unchanged.
char16_t ReversePrivateUseCharacter(char16_t c);
