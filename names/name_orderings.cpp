// The two orders of catalog keys: HFS+ names compare case-insensitively through the TN1150
// folding table with ignorable units skipped (FastUnicodeCompare); classic HFS names compare by
// the sort weights of their Mac Roman bytes.
#include <algorithm>

#include "charset.h"
#include "hfs_order_table.h"
#include "hfs_plus_case_folding.h"

namespace {

// End-of-name marker in the comparisons: no folded unit is 0, so a name that ends first sorts
// before any longer name.
constexpr char16_t kEndOfName = 0;

// The next folded, non-ignorable unit of name at or after *index, or kEndOfName.
char16_t NextFoldedUnit(const char16_t* name, size_t units, size_t* index)
{
    while (*index < units) {
        const char16_t folded = FoldHfsPlusUnit(name[(*index)++]);
        if (folded != 0) {
            return folded;
        }
    }
    return kEndOfName;
}

// The next unit of an already folded key; those hold no ignorable units.
char16_t NextUnit(const char16_t* folded, size_t units, size_t* index)
{
    return *index < units ? folded[(*index)++] : kEndOfName;
}

int Order(char16_t a, char16_t b) { return a < b ? -1 : 1; }

}  // namespace

char16_t FoldHfsPlusUnit(char16_t unit)
{
    const uint16_t subtable = HfsPlusCaseFoldTable[unit >> 8];
    return subtable == 0 ? unit : HfsPlusCaseFoldTable[subtable + (unit & 0xFF)];
}

int CompareHfsPlusNames(const char16_t* a, size_t aUnits, const char16_t* b, size_t bUnits)
{
    size_t i = 0;
    size_t j = 0;
    for (;;) {
        const char16_t ca = NextFoldedUnit(a, aUnits, &i);
        const char16_t cb = NextFoldedUnit(b, bUnits, &j);
        if (ca != cb) {
            return Order(ca, cb);
        }
        if (ca == kEndOfName) {
            return 0;
        }
    }
}

size_t FoldHfsPlusName(const char16_t* name, size_t nameUnits, char16_t* folded)
{
    size_t index = 0;
    size_t written = 0;
    for (char16_t unit; (unit = NextFoldedUnit(name, nameUnits, &index)) != kEndOfName;) {
        folded[written++] = unit;
    }
    return written;
}

int CompareFoldedHfsPlusName(const char16_t* folded, size_t foldedUnits, const char16_t* name, size_t nameUnits)
{
    size_t i = 0;
    size_t j = 0;
    for (;;) {
        const char16_t ca = NextUnit(folded, foldedUnits, &i);
        const char16_t cb = NextFoldedUnit(name, nameUnits, &j);
        if (ca != cb) {
            return Order(ca, cb);
        }
        if (ca == kEndOfName) {
            return 0;
        }
    }
}

uint16_t HfsOrderWeight(uint8_t byte) { return HfsOrderTable[byte]; }

int CompareHfsNames(const uint8_t* a, size_t aLength, const uint8_t* b, size_t bLength)
{
    const size_t common = std::min(aLength, bLength);
    for (size_t i = 0; i < common; ++i) {
        const uint16_t wa = HfsOrderWeight(a[i]);
        const uint16_t wb = HfsOrderWeight(b[i]);
        if (wa != wb) {
            return wa < wb ? -1 : 1;
        }
    }
    if (aLength == bLength) {
        return 0;
    }
    return aLength < bLength ? -1 : 1;
}
