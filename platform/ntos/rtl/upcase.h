// Upper-case mapping of one UTF-16 unit (Basic Multilingual Plane).
//
// The mapping comes from the C library's Unicode tables: towupper_l in a UTF-8 LC_CTYPE
// locale ("C.UTF-8", else "en_US.UTF-8") opened privately, so the process's global locale
// is neither needed nor changed. When no UTF-8 locale exists, ASCII and Latin-1 are mapped
// by rule (a-z, U+00E0-U+00FE except U+00F7, U+00B5 -> U+039C, U+00FF -> U+0178) and every
// other unit is returned unchanged. Surrogate units are never changed, and a mapping that
// would leave the BMP keeps the unit as it is.
#pragma once

namespace ntos {

char16_t HostUpcaseCharacter(char16_t c);

// Whether the full Unicode mapping (a UTF-8 locale) is in use rather than the Latin-1 rules.
bool HostUpcaseUsesUnicodeTables();

// The Latin-1 rules on their own.
char16_t Latin1UpcaseCharacter(char16_t c);

}  // namespace ntos
