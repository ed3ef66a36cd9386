// Counting the combining marks that follow a character.
#pragma once

#include <cstddef>

// The number of combining marks at units[first], units[first + 1], ... before the first unit that
// is no mark or the end of the text (count units).
size_t CountCombiningMarks(const char16_t* units, size_t count, size_t first);
