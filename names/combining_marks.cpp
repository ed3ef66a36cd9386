// The combining-mark test shared by every name conversion.
//
// The set is close to the combining marks of the Unicode 3 character data for these blocks and
// is fixed here on purpose: names already on volumes were decomposed against it. Three dense
// blocks are looked up in byte tables built at compile time from the range list (0xFF: not a
// mark); the few marks elsewhere are tested directly. Only mark versus not-a-mark matters: the
// marks are never reordered, so no combining classes are kept.
#include <array>
#include <cstdint>

#include "charset.h"
#include "combining_marks.h"
#include "utf16_units.h"

namespace {

struct UnitRange {
    char16_t first;
    char16_t last;
};

constexpr uint8_t kNotAMark = 0xFF;
constexpr uint8_t kMark = 0x00;

constexpr UnitRange kMarkRanges[] = {
    // Combining diacritics, Cyrillic, Hebrew, Arabic.
    {0x0300, 0x0345}, {0x0360, 0x0361}, {0x0483, 0x0486}, {0x0591, 0x05A1}, {0x05A3, 0x05B9},
    {0x05BB, 0x05BD}, {0x05BF, 0x05BF}, {0x05C1, 0x05C2}, {0x05C4, 0x05C4}, {0x064B, 0x0652},
    {0x0670, 0x0670}, {0x06D6, 0x06E4}, {0x06E7, 0x06E8}, {0x06EA, 0x06ED},
    // Indic scripts, Thai, Lao, Tibetan.
    {0x0901, 0x0903}, {0x093C, 0x093C}, {0x093E, 0x094D}, {0x0951, 0x0954}, {0x0962, 0x0963},
    {0x0981, 0x0983}, {0x09BC, 0x09BC}, {0x09BE, 0x09C4}, {0x09C7, 0x09C8}, {0x09CB, 0x09CD},
    {0x09D7, 0x09D7}, {0x09E2, 0x09E3}, {0x0A02, 0x0A02}, {0x0A3C, 0x0A3C}, {0x0A3E, 0x0A42},
    {0x0A47, 0x0A48}, {0x0A4B, 0x0A4D}, {0x0A70, 0x0A71}, {0x0A81, 0x0A83}, {0x0ABC, 0x0ABC},
    {0x0ABE, 0x0AC5}, {0x0AC7, 0x0AC9}, {0x0ACB, 0x0ACD}, {0x0B01, 0x0B03}, {0x0B3C, 0x0B3C},
    {0x0B3E, 0x0B43}, {0x0B47, 0x0B48}, {0x0B4B, 0x0B4D}, {0x0B56, 0x0B57}, {0x0B82, 0x0B83},
    {0x0BBE, 0x0BC2}, {0x0BC6, 0x0BC8}, {0x0BCA, 0x0BCD}, {0x0BD7, 0x0BD7}, {0x0C01, 0x0C03},
    {0x0C3E, 0x0C44}, {0x0C46, 0x0C48}, {0x0C4A, 0x0C4D}, {0x0C55, 0x0C56}, {0x0C82, 0x0C83},
    {0x0CBE, 0x0CC4}, {0x0CC6, 0x0CC8}, {0x0CCA, 0x0CCD}, {0x0CD5, 0x0CD6}, {0x0D02, 0x0D03},
    {0x0D3E, 0x0D43}, {0x0D46, 0x0D48}, {0x0D4A, 0x0D4D}, {0x0D57, 0x0D57}, {0x0E31, 0x0E31},
    {0x0E34, 0x0E3A}, {0x0E47, 0x0E4E}, {0x0EB1, 0x0EB1}, {0x0EB4, 0x0EB9}, {0x0EBB, 0x0EBC},
    {0x0EC8, 0x0ECD}, {0x0F18, 0x0F19}, {0x0F35, 0x0F35}, {0x0F37, 0x0F37}, {0x0F39, 0x0F39},
    {0x0F3E, 0x0F3F}, {0x0F71, 0x0F84}, {0x0F86, 0x0F8B}, {0x0F90, 0x0F95}, {0x0F97, 0x0F97},
    {0x0F99, 0x0FAD}, {0x0FB1, 0x0FB7}, {0x0FB9, 0x0FB9},
    // Combining marks for symbols.
    {0x20D0, 0x20E1},
};

template <char16_t First, char16_t Last>
struct MarkBlock {
    static constexpr char16_t first = First;
    static constexpr char16_t last = Last;

    static constexpr std::array<uint8_t, Last - First + 1> Build()
    {
        std::array<uint8_t, Last - First + 1> table{};
        table.fill(kNotAMark);
        for (const UnitRange& range : kMarkRanges) {
            for (unsigned unit = range.first; unit <= range.last; ++unit) {
                if (unit >= First && unit <= Last) {
                    table[unit - First] = kMark;
                }
            }
        }
        return table;
    }

    static constexpr std::array<uint8_t, Last - First + 1> table = Build();

    static constexpr bool Contains(char16_t unit) { return unit >= First && unit <= Last; }
    static constexpr bool IsMark(char16_t unit) { return table[unit - First] != kNotAMark; }
};

using DiacriticalBlock = MarkBlock<0x0300, 0x06ED>;
using IndicBlock = MarkBlock<0x0901, 0x0FB9>;
using SymbolMarkBlock = MarkBlock<0x20D0, 0x20E1>;

// Every listed range must fall inside one of the three blocks, or the tables would miss it.
constexpr bool RangesInsideBlocks()
{
    for (const UnitRange& range : kMarkRanges) {
        const bool inside = (DiacriticalBlock::Contains(range.first) && DiacriticalBlock::Contains(range.last)) ||
                            (IndicBlock::Contains(range.first) && IndicBlock::Contains(range.last)) ||
                            (SymbolMarkBlock::Contains(range.first) && SymbolMarkBlock::Contains(range.last));
        if (!inside || range.first > range.last) {
            return false;
        }
    }
    return true;
}
static_assert(RangesInsideBlocks());

}  // namespace

bool IsCombiningMark(char16_t unit)
{
    if (unit < DiacriticalBlock::first) {
        return false;
    }
    if (DiacriticalBlock::Contains(unit)) {
        return DiacriticalBlock::IsMark(unit);
    }
    if (IndicBlock::Contains(unit)) {
        return IndicBlock::IsMark(unit);
    }
    if (SymbolMarkBlock::Contains(unit)) {
        return SymbolMarkBlock::IsMark(unit);
    }
    // Ideographic tone marks, kana voicing marks, the Hebrew judeo-spanish varika and the
    // combining half marks.
    return (unit >= 0x302A && unit <= 0x302F) || unit == 0x3099 || unit == 0x309A || unit == 0xFB1E ||
           (unit >= 0xFE20 && unit <= 0xFE23);
}

size_t CountCombiningMarks(const char16_t* units, size_t count, size_t first)
{
    size_t marks = 0;
    while (first + marks < count && IsCombiningMark(units[first + marks])) {
        ++marks;
    }
    return marks;
}

size_t SkipCombiningMarks(const char16_t* name, size_t nameBytes, size_t positionBytes)
{
    const size_t count = UnitsInBytes(nameBytes);
    const size_t position = UnitsInBytes(positionBytes);
    if (position >= count) {
        return BytesOfUnits(count);
    }
    return BytesOfUnits(position + 1 + CountCombiningMarks(name, count, position + 1));
}
