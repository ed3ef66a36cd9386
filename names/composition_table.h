// Base letter, combining mark and precomposed letter of the accented letters that Mac Roman holds.
#pragma once

struct CompositionTriple {
    char16_t base;
    char16_t mark;
    char16_t precomposed;
};

// Base value of the triple that ends CompositionTable.
constexpr char16_t kCompositionTableEnd = 0xFFFE;

// The 52 triples, then the end triple. No (base, mark) pair and no precomposed letter repeats,
// so the order of the triples does not matter.
extern const CompositionTriple CompositionTable[53];

// The precomposed letter of a base and mark, or 0 when the pair is not in the table.
char16_t FindPrecomposed(char16_t base, char16_t mark);

// The triple whose precomposed letter is unit, or null.
const CompositionTriple* FindDecomposition(char16_t unit);
