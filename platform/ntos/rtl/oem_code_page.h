// The OEM code page of the stand-in Windows machine: code page 437 (United States).
//
// Used for the Windows name comparison, which compares names through their upper-cased OEM form.
#pragma once
#include <cstdint>
#include <optional>

namespace ntos {

// The code page 437 byte of one UTF-16 unit, with the best-fit mapping of the full-width forms
// U+FF01-U+FF5E to their ASCII characters; nothing when the unit has no OEM equivalent.
std::optional<uint8_t> UnicodeToOem437(char16_t unit);

// The Unicode character of one code page 437 byte.
char16_t Oem437ToUnicode(uint8_t byte);

}  // namespace ntos
