// The accented letters shared by Mac Roman, Latin-1 and the decomposed form of HFS+ names. Every
// precomposed letter is its Latin-1 letter, except Y with diaeresis, which Latin-1 lacks in
// capitals (U+0178).
#include "composition_table.h"

const CompositionTriple CompositionTable[53] = {
    {u'A', 0x0300, 0x00C0}, {u'A', 0x0301, 0x00C1}, {u'A', 0x0302, 0x00C2}, {u'A', 0x0303, 0x00C3},
    {u'A', 0x0308, 0x00C4}, {u'A', 0x030A, 0x00C5}, {u'C', 0x0327, 0x00C7}, {u'E', 0x0300, 0x00C8},
    {u'E', 0x0301, 0x00C9}, {u'E', 0x0302, 0x00CA}, {u'E', 0x0308, 0x00CB}, {u'I', 0x0300, 0x00CC},
    {u'I', 0x0301, 0x00CD}, {u'I', 0x0302, 0x00CE}, {u'I', 0x0308, 0x00CF}, {u'N', 0x0303, 0x00D1},
    {u'O', 0x0300, 0x00D2}, {u'O', 0x0301, 0x00D3}, {u'O', 0x0302, 0x00D4}, {u'O', 0x0303, 0x00D5},
    {u'O', 0x0308, 0x00D6}, {u'U', 0x0300, 0x00D9}, {u'U', 0x0301, 0x00DA}, {u'U', 0x0302, 0x00DB},
    {u'U', 0x0308, 0x00DC}, {u'Y', 0x0308, 0x0178},
    {u'a', 0x0300, 0x00E0}, {u'a', 0x0301, 0x00E1}, {u'a', 0x0302, 0x00E2}, {u'a', 0x0303, 0x00E3},
    {u'a', 0x0308, 0x00E4}, {u'a', 0x030A, 0x00E5}, {u'c', 0x0327, 0x00E7}, {u'e', 0x0300, 0x00E8},
    {u'e', 0x0301, 0x00E9}, {u'e', 0x0302, 0x00EA}, {u'e', 0x0308, 0x00EB}, {u'i', 0x0300, 0x00EC},
    {u'i', 0x0301, 0x00ED}, {u'i', 0x0302, 0x00EE}, {u'i', 0x0308, 0x00EF}, {u'n', 0x0303, 0x00F1},
    {u'o', 0x0300, 0x00F2}, {u'o', 0x0301, 0x00F3}, {u'o', 0x0302, 0x00F4}, {u'o', 0x0303, 0x00F5},
    {u'o', 0x0308, 0x00F6}, {u'u', 0x0300, 0x00F9}, {u'u', 0x0301, 0x00FA}, {u'u', 0x0302, 0x00FB},
    {u'u', 0x0308, 0x00FC}, {u'y', 0x0308, 0x00FF},
    {kCompositionTableEnd, 0, 0},
};

char16_t FindPrecomposed(char16_t base, char16_t mark)
{
    for (const CompositionTriple* triple = CompositionTable; triple->base != kCompositionTableEnd; ++triple) {
        if (triple->base == base && triple->mark == mark) {
            return triple->precomposed;
        }
    }
    return 0;
}

const CompositionTriple* FindDecomposition(char16_t unit)
{
    for (const CompositionTriple* triple = CompositionTable; triple->base != kCompositionTableEnd; ++triple) {
        if (triple->precomposed == unit) {
            return triple;
        }
    }
    return nullptr;
}
