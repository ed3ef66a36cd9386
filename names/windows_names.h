// Windows long and short names for Mac names, and Mac names, types and creators for Windows names.
#pragma once
#include <cstddef>
#include <cstdint>

#include "name_request.h"

// The name services of this file (status stored in the request, thrown when asked).
void QueryNameModes(QueryNameModesRequest* request);
void ToWindowsName(ToWindowsNameRequest* request);
void FromWindowsName(FromWindowsNameRequest* request);

// When the engine refuses a name at `positionBytes` (a character the Mac volume cannot store),
// replaces that character and the combining marks after it by its CharMap2MacData pair or
// CharInvalidMac; `lengthBytes` shrinks accordingly. STATUS_OBJECT_NAME_INVALID is raised when
// the position does not hold a whole character.
void ReplaceUnrepresentableChar(size_t capacityBytes, size_t* lengthBytes, char16_t* name, size_t positionBytes);

// When the engine refuses a name as too long: moves the extension (with its '.') so that it ends
// at `fittingBytes` when the name has one and there is room for 16 bytes of base; the caller then
// uses the first `fittingBytes` bytes of the name.
void ShortenKeepingExtension(size_t fullBytes, char16_t* name, size_t fittingBytes);

// 32-bit hash of a name's bytes: xor (mode 1) or add (mode 0) of its little-endian words.
uint32_t NameHash(const void* bytes, size_t length, int mode);

// The short name of a long name (split at extensionStart; no extension when extensionStart + 4
// exceeds the length), made unique in the pinned directory `handle` from `firstNumber` (0 = 1).
// Writes at most 12 units to `shortName` and returns its length in bytes. Used by the name cache
// when a front end adds a name without a short name.
uint16_t MakeShortNameForLongName(const char16_t* longName, uint16_t longLength, uint16_t extensionStart,
                                  uint32_t handle, uint16_t firstNumber, char16_t* shortName);
