// Tests of the character-set layer: Mac Roman conversion, composition, combining marks, the colon
// scan and the HFS and HFS+ name orderings.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "charset.h"
#include "hfs_plus_case_folding.h"

using namespace std::string_literals;

namespace {

using Bytes = std::vector<uint8_t>;

constexpr char16_t kSentinel = 0xDEAD;
constexpr uint8_t kByteSentinel = 0xEE;

size_t ByteLength(const std::u16string& text) { return text.size() * sizeof(char16_t); }

std::string Hex(const std::u16string& text)
{
    std::string out;
    char buffer[8];
    for (char16_t unit : text) {
        snprintf(buffer, sizeof buffer, "%04X ", static_cast<unsigned>(unit));
        out += buffer;
    }
    return out;
}

int Sign(int value) { return (value > 0) - (value < 0); }

// One accented letter of the Mac Roman repertoire as the character set lists it: the base, the
// combining mark and the byte.
struct DecomposedByte {
    char16_t base;
    char16_t mark;
    uint8_t byte;
};

constexpr DecomposedByte kDecomposedBytes[] = {
    {u'A', 0x0300, 0xCB}, {u'A', 0x0301, 0xE7}, {u'A', 0x0302, 0xE5}, {u'A', 0x0303, 0xCC}, {u'A', 0x0308, 0x80},
    {u'A', 0x030A, 0x81}, {u'C', 0x0327, 0x82}, {u'E', 0x0300, 0xE9}, {u'E', 0x0301, 0x83}, {u'E', 0x0302, 0xE6},
    {u'E', 0x0308, 0xE8}, {u'I', 0x0300, 0xED}, {u'I', 0x0301, 0xEA}, {u'I', 0x0302, 0xEB}, {u'I', 0x0308, 0xEC},
    {u'N', 0x0303, 0x84}, {u'O', 0x0300, 0xF1}, {u'O', 0x0301, 0xEE}, {u'O', 0x0302, 0xEF}, {u'O', 0x0303, 0xCD},
    {u'O', 0x0308, 0x85}, {u'U', 0x0300, 0xF4}, {u'U', 0x0301, 0xF2}, {u'U', 0x0302, 0xF3}, {u'U', 0x0308, 0x86},
    {u'Y', 0x0308, 0xD9}, {u'a', 0x0300, 0x88}, {u'a', 0x0301, 0x87}, {u'a', 0x0302, 0x89}, {u'a', 0x0303, 0x8B},
    {u'a', 0x0308, 0x8A}, {u'a', 0x030A, 0x8C}, {u'c', 0x0327, 0x8D}, {u'e', 0x0300, 0x8F}, {u'e', 0x0301, 0x8E},
    {u'e', 0x0302, 0x90}, {u'e', 0x0308, 0x91}, {u'i', 0x0300, 0x93}, {u'i', 0x0301, 0x92}, {u'i', 0x0302, 0x94},
    {u'i', 0x0308, 0x95}, {u'n', 0x0303, 0x96}, {u'o', 0x0300, 0x98}, {u'o', 0x0301, 0x97}, {u'o', 0x0302, 0x99},
    {u'o', 0x0303, 0x9B}, {u'o', 0x0308, 0x9A}, {u'u', 0x0300, 0x9D}, {u'u', 0x0301, 0x9C}, {u'u', 0x0302, 0x9E},
    {u'u', 0x0308, 0x9F}, {u'y', 0x0308, 0xD8},
};

// Apple's Mac OS Roman mapping of bytes 0x80 to 0xFF in precomposed form, with the euro sign at
// 0xDB, GREEK CAPITAL LETTER OMEGA at 0xBD and the Apple logo at 0xF0.
constexpr char16_t kMacRomanPrecomposed[128] = {
    0x00C4, 0x00C5, 0x00C7, 0x00C9, 0x00D1, 0x00D6, 0x00DC, 0x00E1,  // 80
    0x00E0, 0x00E2, 0x00E4, 0x00E3, 0x00E5, 0x00E7, 0x00E9, 0x00E8,  // 88
    0x00EA, 0x00EB, 0x00ED, 0x00EC, 0x00EE, 0x00EF, 0x00F1, 0x00F3,  // 90
    0x00F2, 0x00F4, 0x00F6, 0x00F5, 0x00FA, 0x00F9, 0x00FB, 0x00FC,  // 98
    0x2020, 0x00B0, 0x00A2, 0x00A3, 0x00A7, 0x2022, 0x00B6, 0x00DF,  // A0
    0x00AE, 0x00A9, 0x2122, 0x00B4, 0x00A8, 0x2260, 0x00C6, 0x00D8,  // A8
    0x221E, 0x00B1, 0x2264, 0x2265, 0x00A5, 0x00B5, 0x2202, 0x2211,  // B0
    0x220F, 0x03C0, 0x222B, 0x00AA, 0x00BA, 0x03A9, 0x00E6, 0x00F8,  // B8
    0x00BF, 0x00A1, 0x00AC, 0x221A, 0x0192, 0x2248, 0x2206, 0x00AB,  // C0
    0x00BB, 0x2026, 0x00A0, 0x00C0, 0x00C3, 0x00D5, 0x0152, 0x0153,  // C8
    0x2013, 0x2014, 0x201C, 0x201D, 0x2018, 0x2019, 0x00F7, 0x25CA,  // D0
    0x00FF, 0x0178, 0x2044, 0x20AC, 0x2039, 0x203A, 0xFB01, 0xFB02,  // D8
    0x2021, 0x00B7, 0x201A, 0x201E, 0x2030, 0x00C2, 0x00CA, 0x00C1,  // E0
    0x00CB, 0x00C8, 0x00CD, 0x00CE, 0x00CF, 0x00CC, 0x00D3, 0x00D4,  // E8
    0xF8FF, 0x00D2, 0x00DA, 0x00DB, 0x00D9, 0x0131, 0x02C6, 0x02DC,  // F0
    0x00AF, 0x02D8, 0x02D9, 0x02DA, 0x00B8, 0x02DD, 0x02DB, 0x02C7,  // F8
};

const DecomposedByte* FindDecomposedByte(uint8_t byte)
{
    for (const DecomposedByte& entry : kDecomposedBytes) {
        if (entry.byte == byte) {
            return &entry;
        }
    }
    return nullptr;
}

// --- Mac Roman to Unicode -----------------------------------------------------------------------

struct MacRomanToUnicodeCase {
    const char* what;
    Bytes source;
    size_t capacityBytes;
    std::u16string expected;
    int32_t result;
};

TEST(MacRomanToUnicode, ConvertsAndStopsWhenACharacterDoesNotFit)
{
    const MacRomanToUnicodeCase cases[] = {
        {"ascii", {'a', 'b', 'c'}, 310, u"abc", 0},
        {"empty", {}, 0, u"", 0},
        {"A diaeresis is a pair", {0x80}, 310, u"A\u0308", 0},
        {"pair fits exactly", {0x80}, 4, u"A\u0308", 0},
        {"pair needs 4 bytes, 2 left", {0x80}, 2, u"", NAME_TRUNCATED},
        {"pair after a character, 2 left", {'x', 0x80}, 4, u"x", NAME_TRUNCATED},
        {"single character does not fit", {'a', 'b', 'c'}, 4, u"ab", NAME_TRUNCATED},
        {"odd capacity holds whole units only", {'a', 'b', 'c'}, 5, u"ab", NAME_TRUNCATED},
        {"euro sign", {0xDB}, 310, u"\u20AC", 0},
        {"omega, not the ohm sign", {0xBD}, 310, u"\u03A9", 0},
        {"Apple logo", {0xF0}, 310, u"\uF8FF", 0},
        {"no-break space", {0xCA}, 310, u"\u00A0", 0},
        {"not-equal stays one character", {0xAD}, 310, u"\u2260", 0},
        {"ligatures", {0xDE, 0xDF}, 310, u"\uFB01\uFB02", 0},
        {"Y and y diaeresis", {0xD9, 0xD8}, 310, u"Y\u0308y\u0308", 0},
        {"accented name", {'r', 0x8E, 's', 'u', 'm', 0x8E}, 310, u"re\u0301sume\u0301", 0},
    };
    for (const MacRomanToUnicodeCase& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<char16_t> buffer(c.capacityBytes / 2 + 2, kSentinel);
        size_t written = 999;
        EXPECT_EQ(MacRomanToUnicode(c.source.data(), c.source.size(), buffer.data(), c.capacityBytes, &written),
                  c.result);
        ASSERT_EQ(written, ByteLength(c.expected));
        EXPECT_EQ(Hex(std::u16string(buffer.data(), written / 2)), Hex(c.expected));
        EXPECT_EQ(buffer[written / 2], kSentinel) << "wrote past the characters it reported";
    }
}

TEST(MacRomanToUnicode, EveryHighByteMatchesApplesMappingInDecomposedForm)
{
    ASSERT_EQ(std::size(kDecomposedBytes), 52u);
    for (unsigned byte = 0x80; byte <= 0xFF; ++byte) {
        SCOPED_TRACE(byte);
        const uint8_t source = static_cast<uint8_t>(byte);
        char16_t buffer[2] = {kSentinel, kSentinel};
        size_t written = 0;
        ASSERT_EQ(MacRomanToUnicode(&source, 1, buffer, sizeof buffer, &written), 0);

        const DecomposedByte* pair = FindDecomposedByte(source);
        const std::u16string expected = pair != nullptr ? std::u16string{pair->base, pair->mark}
                                                        : std::u16string{kMacRomanPrecomposed[byte - 0x80]};
        EXPECT_EQ(Hex(std::u16string(buffer, written / 2)), Hex(expected));

        // Composing the decomposed form gives Apple's precomposed letter back (the omega is shown
        // as the ohm sign).
        char16_t composed[2] = {};
        size_t composedBytes = 0;
        ASSERT_EQ(ComposeName(buffer, written, composed, sizeof composed, &composedBytes, nullptr), 0);
        ASSERT_EQ(composedBytes, 2u);
        EXPECT_EQ(composed[0], byte == 0xBD ? u'\u2126' : kMacRomanPrecomposed[byte - 0x80]);
    }
}

TEST(MacRomanToUnicode, LowBytesStandForTheSameCodePoint)
{
    for (unsigned byte = 0; byte < 0x80; ++byte) {
        const uint8_t source = static_cast<uint8_t>(byte);
        char16_t unit = kSentinel;
        size_t written = 0;
        ASSERT_EQ(MacRomanToUnicode(&source, 1, &unit, 2, &written), 0);
        EXPECT_EQ(written, 2u);
        EXPECT_EQ(unit, static_cast<char16_t>(byte));
    }
}

// --- Round trip ---------------------------------------------------------------------------------

TEST(MacRomanRoundTrip, AllBytesComeBackUnchanged)
{
    Bytes all(256);
    for (unsigned i = 0; i < 256; ++i) {
        all[i] = static_cast<uint8_t>(i);
    }
    std::vector<char16_t> unicode(512);
    size_t unicodeBytes = 0;
    ASSERT_EQ(MacRomanToUnicode(all.data(), all.size(), unicode.data(), unicode.size() * 2, &unicodeBytes), 0);
    EXPECT_EQ(unicodeBytes, (256 + 52) * 2u);

    Bytes back(256, kByteSentinel);
    size_t backLength = 0;
    size_t position = 0;
    ASSERT_EQ(UnicodeToMacRoman(unicode.data(), unicodeBytes, back.data(), back.size(), &backLength, &position), 0);
    EXPECT_EQ(backLength, 256u);
    EXPECT_EQ(position, unicodeBytes);
    EXPECT_EQ(back, all);

    // Each byte alone, too, so that no neighbour can hide a wrong mapping.
    for (unsigned i = 0; i < 256; ++i) {
        SCOPED_TRACE(i);
        char16_t units[2];
        size_t bytes = 0;
        ASSERT_EQ(MacRomanToUnicode(&all[i], 1, units, sizeof units, &bytes), 0);
        uint8_t single = kByteSentinel;
        size_t length = 0;
        ASSERT_EQ(UnicodeToMacRoman(units, bytes, &single, 1, &length, &position), 0);
        EXPECT_EQ(length, 1u);
        EXPECT_EQ(single, all[i]);
    }
}

TEST(MacRomanRoundTrip, WindowsNameSurvivesTheWayToAnHfsVolumeAndBack)
{
    const std::u16string windowsNames[] = {u"Caf\u00E9 \u2126.txt", u"\u00C5ngstr\u00F6m", u"\u0178es\u00FF",
                                           u"\u20AC \uF8FF \uFB01"};
    for (const std::u16string& name : windowsNames) {
        SCOPED_TRACE(Hex(name));
        char16_t decomposed[64];
        size_t decomposedBytes = 0;
        ASSERT_EQ(DecomposeName(name.data(), ByteLength(name), decomposed, sizeof decomposed, &decomposedBytes), 0);
        uint8_t macRoman[31];
        size_t macRomanLength = 0;
        size_t position = 0;
        ASSERT_EQ(UnicodeToMacRoman(decomposed, decomposedBytes, macRoman, 31, &macRomanLength, &position), 0);
        char16_t fromVolume[64];
        size_t fromVolumeBytes = 0;
        ASSERT_EQ(MacRomanToUnicode(macRoman, macRomanLength, fromVolume, 310, &fromVolumeBytes), 0);
        EXPECT_EQ(Hex(std::u16string(fromVolume, fromVolumeBytes / 2)),
                  Hex(std::u16string(decomposed, decomposedBytes / 2)));
        char16_t composed[64];
        size_t composedBytes = 0;
        ASSERT_EQ(ComposeName(fromVolume, fromVolumeBytes, composed, sizeof composed, &composedBytes, nullptr), 0);
        EXPECT_EQ(Hex(std::u16string(composed, composedBytes / 2)), Hex(name));
    }
}

// --- Unicode to Mac Roman -----------------------------------------------------------------------

struct UnicodeToMacRomanCase {
    const char* what;
    std::u16string source;
    size_t capacityChars;
    Bytes expected;
    int32_t result;
    size_t positionBytes;
};

TEST(UnicodeToMacRoman, ConvertsOrReportsThePositionOfTheFailure)
{
    const UnicodeToMacRomanCase cases[] = {
        {"ascii", u"abc", 31, {'a', 'b', 'c'}, 0, 6},
        {"empty", u"", 0, {}, 0, 0},
        {"base and mark", u"e\u0301", 31, {0x8E}, 0, 4},
        {"capital Y diaeresis", u"Y\u0308", 31, {0xD9}, 0, 4},
        {"two marks", u"e\u0301\u0323", 31, {}, NAME_UNREPRESENTABLE, 0},
        {"two marks after a letter", u"xe\u0301\u0323", 31, {'x'}, NAME_UNREPRESENTABLE, 2},
        {"precomposed letter", u"\u00E9", 31, {}, NAME_UNREPRESENTABLE, 0},
        {"ohm sign", u"a\u2126", 31, {'a'}, NAME_UNREPRESENTABLE, 2},
        {"omega", u"\u03A9", 31, {0xBD}, 0, 2},
        {"pair outside the set", u"A\u0323", 31, {}, NAME_UNREPRESENTABLE, 0},
        {"mark without a base", u"\u0301", 31, {}, NAME_UNREPRESENTABLE, 0},
        {"old currency sign is gone", u"\u00A4", 31, {}, NAME_UNREPRESENTABLE, 0},
        {"singles of the set",
         u"\u00A0\u2260\u20AC\u03A9\uF8FF\uFB01\uFB02\u0131",
         31,
         {0xCA, 0xAD, 0xDB, 0xBD, 0xF0, 0xDE, 0xDF, 0xF5},
         0,
         16},
        {"full to capacity", u"abc", 3, {'a', 'b', 'c'}, 0, 6},
        {"one character too many", u"abcd", 3, {'a', 'b', 'c'}, NAME_TRUNCATED, 6},
        {"pair does not fit", u"abe\u0301", 2, {'a', 'b'}, NAME_TRUNCATED, 4},
        {"capacity checked before the character", u"abc\u00E9", 3, {'a', 'b', 'c'}, NAME_TRUNCATED, 6},
        {"zero capacity", u"a", 0, {}, NAME_TRUNCATED, 0},
        {"unrepresentable before the end", u"ab\u4E00cd", 31, {'a', 'b'}, NAME_UNREPRESENTABLE, 4},
    };
    for (const UnicodeToMacRomanCase& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes buffer(c.capacityChars + 1, kByteSentinel);
        size_t length = 999;
        size_t position = 999;
        EXPECT_EQ(UnicodeToMacRoman(c.source.data(), ByteLength(c.source), buffer.data(), c.capacityChars, &length,
                                    &position),
                  c.result);
        EXPECT_EQ(position, c.positionBytes);
        ASSERT_EQ(length, c.expected.size());
        EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + length), c.expected);
        EXPECT_EQ(buffer[length], kByteSentinel);
    }
}

TEST(UnicodeToMacRoman, IgnoresAnOddTrailingByte)
{
    const std::u16string source = u"ab";
    uint8_t buffer[4] = {};
    size_t length = 0;
    size_t position = 0;
    EXPECT_EQ(UnicodeToMacRoman(source.data(), 3, buffer, 4, &length, &position), 0);
    EXPECT_EQ(length, 1u);
    EXPECT_EQ(position, 2u);
}

// --- Compose and decompose ----------------------------------------------------------------------

struct ComposeCase {
    const char* what;
    std::u16string source;
    size_t capacityBytes;
    std::u16string expected;
    int32_t result;
    size_t positionBytes;
};

TEST(ComposeName, ComposesOnlyTheMacRomanPairs)
{
    const ComposeCase cases[] = {
        {"A ring", u"A\u030A", 512, u"\u00C5", 0, 4},
        {"pair outside the table", u"A\u0323", 512, u"A\u0323", 0, 4},
        {"omega alone becomes the ohm sign", u"\u03A9", 512, u"\u2126", 0, 2},
        {"omega with a mark stays", u"\u03A9\u0301", 512, u"\u03A9\u0301", 0, 4},
        {"two marks stay", u"e\u0301\u0323", 512, u"e\u0301\u0323", 0, 6},
        {"Y and y diaeresis", u"Y\u0308y\u0308", 512, u"\u0178\u00FF", 0, 8},
        {"name", u"re\u0301sume\u0301.txt", 512, u"r\u00E9sum\u00E9.txt", 0, 24},
        {"already precomposed stays", u"\u00E9\u0107", 512, u"\u00E9\u0107", 0, 4},
        {"empty", u"", 0, u"", 0, 0},
        {"character does not fit", u"abc", 4, u"ab", NAME_TRUNCATED, 4},
        {"composed letter does not fit", u"xA\u030A", 2, u"x", NAME_TRUNCATED, 2},
        {"composed letter fits exactly", u"xA\u030A", 4, u"x\u00C5", 0, 6},
        {"copied marks stop unit by unit", u"xe\u0301\u0323", 4, u"xe", NAME_TRUNCATED, 4},
        {"odd capacity", u"abc", 5, u"ab", NAME_TRUNCATED, 4},
    };
    for (const ComposeCase& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<char16_t> buffer(c.capacityBytes / 2 + 1, kSentinel);
        size_t written = 999;
        size_t position = 999;
        EXPECT_EQ(ComposeName(c.source.data(), ByteLength(c.source), buffer.data(), c.capacityBytes, &written,
                              &position),
                  c.result);
        EXPECT_EQ(position, c.positionBytes);
        ASSERT_EQ(written, ByteLength(c.expected));
        EXPECT_EQ(Hex(std::u16string(buffer.data(), written / 2)), Hex(c.expected));
        EXPECT_EQ(buffer[written / 2], kSentinel);
    }
}

TEST(ComposeName, AcceptsANullSourcePosition)
{
    const std::u16string source = u"abc";
    char16_t buffer[2];
    size_t written = 0;
    EXPECT_EQ(ComposeName(source.data(), ByteLength(source), buffer, sizeof buffer, &written, nullptr), NAME_TRUNCATED);
    EXPECT_EQ(written, 4u);
}

struct DecomposeCase {
    const char* what;
    std::u16string source;
    size_t capacityBytes;
    std::u16string expected;
    int32_t result;
};

TEST(DecomposeName, DecomposesOnlyTheMacRomanLetters)
{
    const DecomposeCase cases[] = {
        {"ohm sign", u"\u2126", 512, u"\u03A9", 0},
        {"omega stays", u"\u03A9", 512, u"\u03A9", 0},
        {"A ring", u"\u00C5", 512, u"A\u030A", 0},
        {"capital Y diaeresis", u"\u0178", 512, u"Y\u0308", 0},
        {"small y diaeresis", u"\u00FF", 512, u"y\u0308", 0},
        {"letter outside the set stays", u"\u0107", 512, u"\u0107", 0},
        {"AE ligature stays", u"\u00C6", 512, u"\u00C6", 0},
        {"decomposed input stays", u"e\u0301", 512, u"e\u0301", 0},
        {"name", u"r\u00E9sum\u00E9.txt", 512, u"re\u0301sume\u0301.txt", 0},
        {"empty", u"", 0, u"", 0},
        {"pair needs 4 bytes", u"\u00C5", 2, u"", NAME_TRUNCATED},
        {"pair after a character", u"x\u00C5", 4, u"x", NAME_TRUNCATED},
        {"pair fits exactly", u"x\u00C5", 6, u"xA\u030A", 0},
        {"single does not fit", u"abc", 4, u"ab", NAME_TRUNCATED},
    };
    for (const DecomposeCase& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<char16_t> buffer(c.capacityBytes / 2 + 1, kSentinel);
        size_t written = 999;
        EXPECT_EQ(DecomposeName(c.source.data(), ByteLength(c.source), buffer.data(), c.capacityBytes, &written),
                  c.result);
        ASSERT_EQ(written, ByteLength(c.expected));
        EXPECT_EQ(Hex(std::u16string(buffer.data(), written / 2)), Hex(c.expected));
        EXPECT_EQ(buffer[written / 2], kSentinel);
    }
}

TEST(ComposeAndDecompose, EveryMacRomanPairGoesBothWays)
{
    for (const DecomposedByte& pair : kDecomposedBytes) {
        SCOPED_TRACE(pair.byte);
        const char16_t decomposed[2] = {pair.base, pair.mark};
        char16_t composed[2] = {kSentinel, kSentinel};
        size_t composedBytes = 0;
        ASSERT_EQ(ComposeName(decomposed, sizeof decomposed, composed, sizeof composed, &composedBytes, nullptr), 0);
        ASSERT_EQ(composedBytes, 2u);
        EXPECT_EQ(composed[0], kMacRomanPrecomposed[pair.byte - 0x80]);

        char16_t back[2] = {kSentinel, kSentinel};
        size_t backBytes = 0;
        ASSERT_EQ(DecomposeName(composed, composedBytes, back, sizeof back, &backBytes), 0);
        ASSERT_EQ(backBytes, 4u);
        EXPECT_EQ(back[0], pair.base);
        EXPECT_EQ(back[1], pair.mark);
    }
}

// --- Combining marks ----------------------------------------------------------------------------

TEST(IsCombiningMark, RangeEdges)
{
    const std::pair<char16_t, bool> cases[] = {
        {u'a', false},   {0x02FF, false}, {0x0300, true},  {0x0345, true},  {0x0346, false}, {0x035F, false},
        {0x0360, true},  {0x0361, true},  {0x0362, false}, {0x0482, false}, {0x0483, true},  {0x0486, true},
        {0x0487, false}, {0x0591, true},  {0x05A1, true},  {0x05A2, false}, {0x05A3, true},  {0x05BA, false},
        {0x05BF, true},  {0x05C0, false}, {0x05C3, false}, {0x05C4, true},  {0x05C5, false}, {0x064B, true},
        {0x0670, true},  {0x06E5, false}, {0x06E9, false}, {0x06ED, true},  {0x06EE, false}, {0x0900, false},
        {0x0901, true},  {0x0904, false}, {0x093C, true},  {0x0B57, true},  {0x0E31, true},  {0x0E32, false},
        {0x0F36, false}, {0x0F85, false}, {0x0FB8, false}, {0x0FB9, true},  {0x0FBA, false}, {0x20CF, false},
        {0x20D0, true},  {0x20E1, true},  {0x20E2, false}, {0x3029, false}, {0x302A, true},  {0x302F, true},
        {0x3030, false}, {0x3098, false}, {0x3099, true},  {0x309A, true},  {0x309B, false}, {0xFB1D, false},
        {0xFB1E, true},  {0xFB1F, false}, {0xFE1F, false}, {0xFE20, true},  {0xFE23, true},  {0xFE24, false},
        {0xFFFF, false}, {0x2126, false}, {0x00E9, false},
    };
    for (const auto& [unit, isMark] : cases) {
        EXPECT_EQ(IsCombiningMark(unit), isMark) << std::hex << unsigned(unit);
    }
}

struct SkipCase {
    std::u16string name;
    size_t positionBytes;
    size_t expectedBytes;
};

TEST(SkipCombiningMarks, MovesPastTheCharacterAndItsMarks)
{
    const std::u16string marked = u"e\u0301\u0323x";
    const SkipCase cases[] = {
        {u"abc", 0, 2},     {u"abc", 4, 6},     {marked, 0, 6},     {marked, 2, 6},
        {marked, 6, 8},     {marked, 8, 8},     {marked, 100, 8},   {marked, 1, 6},
        {u"", 0, 0},        {u"\u0301\u0301", 0, 4},
    };
    for (const SkipCase& c : cases) {
        EXPECT_EQ(SkipCombiningMarks(c.name.data(), ByteLength(c.name), c.positionBytes), c.expectedBytes)
            << Hex(c.name) << "at " << c.positionBytes;
    }
}

// --- Colon scan ---------------------------------------------------------------------------------

TEST(ScanForColon, ReportsTheFirstColon)
{
    const struct {
        std::u16string name;
        int32_t result;
        size_t positionBytes;
    } cases[] = {
        {u"abc", 0, 6},
        {u"", 0, 0},
        {u"a:b", NAME_UNREPRESENTABLE, 2},
        {u":", NAME_UNREPRESENTABLE, 0},
        {u"a:b:c", NAME_UNREPRESENTABLE, 2},
        {u"ab\uFF1A", 0, 6},  // the full-width colon is an ordinary character
    };
    for (const auto& c : cases) {
        size_t position = 999;
        EXPECT_EQ(ScanForColon(c.name.data(), ByteLength(c.name), &position), c.result) << Hex(c.name);
        EXPECT_EQ(position, c.positionBytes) << Hex(c.name);
    }
}

// --- HFS+ case folding --------------------------------------------------------------------------

// The TN1150 table described by what it changes: unit first + k * step folds to
// folded + k * step for first + k * step <= last. Every other unit folds to itself, except U+0000
// (to 0xFFFF) and the ignorable units (to 0).
struct FoldRun {
    char16_t first;
    char16_t last;
    unsigned step;
    char16_t folded;
};

constexpr FoldRun kFoldRuns[] = {
    {0x0041, 0x005A, 1, 0x0061}, {0x00C6, 0x00C6, 1, 0x00E6}, {0x00D0, 0x00D0, 1, 0x00F0},
    {0x00D8, 0x00D8, 1, 0x00F8}, {0x00DE, 0x00DE, 1, 0x00FE}, {0x0110, 0x0110, 1, 0x0111},
    {0x0126, 0x0126, 1, 0x0127}, {0x0132, 0x0132, 1, 0x0133}, {0x013F, 0x0141, 2, 0x0140},
    {0x014A, 0x014A, 1, 0x014B}, {0x0152, 0x0152, 1, 0x0153}, {0x0166, 0x0166, 1, 0x0167},
    {0x0181, 0x0181, 1, 0x0253}, {0x0182, 0x0184, 2, 0x0183}, {0x0186, 0x0186, 1, 0x0254},
    {0x0187, 0x0187, 1, 0x0188}, {0x0189, 0x018A, 1, 0x0256}, {0x018B, 0x018B, 1, 0x018C},
    {0x018E, 0x018E, 1, 0x01DD}, {0x018F, 0x018F, 1, 0x0259}, {0x0190, 0x0190, 1, 0x025B},
    {0x0191, 0x0191, 1, 0x0192}, {0x0193, 0x0193, 1, 0x0260}, {0x0194, 0x0194, 1, 0x0263},
    {0x0196, 0x0196, 1, 0x0269}, {0x0197, 0x0197, 1, 0x0268}, {0x0198, 0x0198, 1, 0x0199},
    {0x019C, 0x019C, 1, 0x026F}, {0x019D, 0x019D, 1, 0x0272}, {0x019F, 0x019F, 1, 0x0275},
    {0x01A2, 0x01A4, 2, 0x01A3}, {0x01A7, 0x01A7, 1, 0x01A8}, {0x01A9, 0x01A9, 1, 0x0283},
    {0x01AC, 0x01AC, 1, 0x01AD}, {0x01AE, 0x01AE, 1, 0x0288}, {0x01B1, 0x01B2, 1, 0x028A},
    {0x01B3, 0x01B5, 2, 0x01B4}, {0x01B7, 0x01B7, 1, 0x0292}, {0x01B8, 0x01B8, 1, 0x01B9},
    {0x01BC, 0x01BC, 1, 0x01BD}, {0x01C4, 0x01C4, 1, 0x01C6}, {0x01C5, 0x01C5, 1, 0x01C6},
    {0x01C7, 0x01C7, 1, 0x01C9}, {0x01C8, 0x01C8, 1, 0x01C9}, {0x01CA, 0x01CA, 1, 0x01CC},
    {0x01CB, 0x01CB, 1, 0x01CC}, {0x01E4, 0x01E4, 1, 0x01E5}, {0x01F1, 0x01F1, 1, 0x01F3},
    {0x01F2, 0x01F2, 1, 0x01F3}, {0x0391, 0x03A1, 1, 0x03B1}, {0x03A3, 0x03A9, 1, 0x03C3},
    {0x03E2, 0x03EE, 2, 0x03E3}, {0x0402, 0x0404, 2, 0x0452}, {0x0405, 0x0406, 1, 0x0455},
    {0x0408, 0x040B, 1, 0x0458}, {0x040F, 0x040F, 1, 0x045F}, {0x0410, 0x0418, 1, 0x0430},
    {0x041A, 0x042F, 1, 0x043A}, {0x0460, 0x0474, 2, 0x0461}, {0x0478, 0x0480, 2, 0x0479},
    {0x0490, 0x04BE, 2, 0x0491}, {0x04C3, 0x04C3, 1, 0x04C4}, {0x04C7, 0x04C7, 1, 0x04C8},
    {0x04CB, 0x04CB, 1, 0x04CC}, {0x0531, 0x0556, 1, 0x0561}, {0x10A0, 0x10C5, 1, 0x10D0},
    {0x2160, 0x216F, 1, 0x2170}, {0xFF21, 0xFF3A, 1, 0xFF41},
};

constexpr std::pair<char16_t, char16_t> kIgnorableRanges[] = {
    {0x200C, 0x200F}, {0x202A, 0x202E}, {0x206A, 0x206F}, {0xFEFF, 0xFEFF}};

std::vector<char16_t> ExpectedFolding()
{
    std::vector<char16_t> expected(0x10000);
    for (unsigned unit = 0; unit < 0x10000; ++unit) {
        expected[unit] = static_cast<char16_t>(unit);
    }
    for (const FoldRun& run : kFoldRuns) {
        for (unsigned unit = run.first; unit <= run.last; unit += run.step) {
            expected[unit] = static_cast<char16_t>(run.folded + (unit - run.first));
        }
    }
    for (const auto& [first, last] : kIgnorableRanges) {
        for (unsigned unit = first; unit <= last; ++unit) {
            expected[unit] = 0;
        }
    }
    expected[0] = 0xFFFF;
    return expected;
}

TEST(FoldHfsPlusUnit, SpotChecks)
{
    const std::pair<char16_t, char16_t> cases[] = {
        {u'A', u'a'},     {u'Z', u'z'},     {u'a', u'a'},     {u'@', u'@'},     {u'[', u'['},
        {0x0000, 0xFFFF}, {0x200C, 0},      {0x200F, 0},      {0x202A, 0},      {0x202E, 0},
        {0x206A, 0},      {0x206F, 0},      {0xFEFF, 0},      {0x2010, 0x2010}, {0x00C6, 0x00E6},
        {0x00D0, 0x00F0}, {0x00D8, 0x00F8}, {0x00DE, 0x00FE}, {0x00D7, 0x00D7}, {0x00DF, 0x00DF},
        // Letters that HFS+ keeps decomposed are not in the table.
        {0x00C0, 0x00C0}, {0x00C9, 0x00C9}, {0x0178, 0x0178},
        {0x0391, 0x03B1}, {0x03A3, 0x03C3}, {0x03A9, 0x03C9}, {0x03A2, 0x03A2}, {0x2126, 0x2126},
        {0x0410, 0x0430}, {0x0419, 0x0419}, {0x0402, 0x0452}, {0x10A0, 0x10D0}, {0x2160, 0x2170},
        {0xFF21, 0xFF41}, {0xFF3A, 0xFF5A}, {0xFF41, 0xFF41}, {0xFFFF, 0xFFFF}, {0x4E00, 0x4E00},
    };
    for (const auto& [unit, folded] : cases) {
        EXPECT_EQ(FoldHfsPlusUnit(unit), folded) << std::hex << unsigned(unit);
    }
}

TEST(FoldHfsPlusUnit, WholeTableMatchesTheTechnicalNote)
{
    const std::vector<char16_t> expected = ExpectedFolding();
    unsigned mismatches = 0;
    for (unsigned unit = 0; unit < 0x10000; ++unit) {
        const char16_t folded = FoldHfsPlusUnit(static_cast<char16_t>(unit));
        if (folded != expected[unit] && ++mismatches <= 20) {
            ADD_FAILURE() << std::hex << "U+" << unit << " folds to " << unsigned(folded) << ", expected "
                          << unsigned(expected[unit]);
        }
    }
    EXPECT_EQ(mismatches, 0u);
}

TEST(FoldHfsPlusUnit, TableHasTenSubtablesForTheListedHighBytes)
{
    const std::vector<unsigned> withSubtable = {0x00, 0x01, 0x03, 0x04, 0x05, 0x10, 0x20, 0x21, 0xFE, 0xFF};
    std::vector<unsigned> found;
    for (unsigned high = 0; high < 256; ++high) {
        if (HfsPlusCaseFoldTable[high] != 0) {
            found.push_back(high);
            EXPECT_EQ(HfsPlusCaseFoldTable[high], 0x100 * found.size()) << std::hex << high;
        }
    }
    EXPECT_EQ(found, withSubtable);
}

// --- HFS+ order ---------------------------------------------------------------------------------

struct OrderCase {
    const char* what;
    std::u16string a;
    std::u16string b;
    int expected;
};

TEST(CompareHfsPlusNames, FoldsCaseAndSkipsIgnorableUnits)
{
    const OrderCase cases[] = {
        {"case", u"Zebra", u"zebra", 0},
        {"zero-width joiner", u"ab\u200Dc", u"abc", 0},
        {"only ignorables", u"\u200D\uFEFF", u"", 0},
        {"prefix", u"abc", u"abcd", -1},
        {"empty names", u"", u"", 0},
        {"empty first", u"", u"a", -1},
        {"letters", u"a", u"b", -1},
        {"capital folds before comparing", u"B", u"a", 1},
        {"underscore before folded capital", u"_", u"A", -1},
        {"nul sorts last", u"a\0"s, u"ab", 1},
        {"nul longer than name", u"a\0"s, u"a", 1},
        {"AE ligature", u"\u00C6on", u"\u00E6ON", 0},
        {"decomposed before precomposed", u"e\u0301", u"\u00E9", -1},
        {"accent after base", u"resume", u"re\u0301sume\u0301", -1},
        {"full-width capital", u"\uFF21", u"\uFF41", 0},
        {"unsigned comparison", u"\uFF41", u"z", 1},
        {"greek", u"\u03A3\u03A9", u"\u03C3\u03C9", 0},
    };
    for (const OrderCase& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(Sign(CompareHfsPlusNames(c.a.data(), c.a.size(), c.b.data(), c.b.size())), c.expected);
        EXPECT_EQ(Sign(CompareHfsPlusNames(c.b.data(), c.b.size(), c.a.data(), c.a.size())), -c.expected);

        // A search key folded once gives the same order against names folded on the fly.
        std::vector<char16_t> folded(c.a.size() + 1, kSentinel);
        const size_t foldedUnits = FoldHfsPlusName(c.a.data(), c.a.size(), folded.data());
        EXPECT_LE(foldedUnits, c.a.size());
        EXPECT_EQ(folded[foldedUnits], kSentinel);
        EXPECT_EQ(Sign(CompareFoldedHfsPlusName(folded.data(), foldedUnits, c.b.data(), c.b.size())), c.expected);
    }
}

TEST(FoldHfsPlusName, FoldsAndDropsIgnorableUnits)
{
    const std::u16string name = u"\u200EAb\u200Dc\0"s;
    std::vector<char16_t> folded(name.size());
    const size_t units = FoldHfsPlusName(name.data(), name.size(), folded.data());
    EXPECT_EQ(Hex(std::u16string(folded.data(), units)), Hex(u"abc\uFFFF"));
}

// --- HFS order ----------------------------------------------------------------------------------

struct HfsOrderCase {
    const char* what;
    Bytes a;
    Bytes b;
    int expected;
};

TEST(CompareHfsNames, OrdersBySortWeight)
{
    const HfsOrderCase cases[] = {
        {"accented after plain", {'r', 0x8E, 's', 'u', 'm', 0x8E}, {'r', 'e', 's', 'u', 'm', 'e'}, 1},
        {"accents equal in both cases", {'r', 0x8E, 's', 'u', 'm', 0x8E}, {'R', 0x83, 'S', 'U', 'M', 0x83}, 0},
        {"case", {'Z', 'e', 'b', 'r', 'a'}, {'z', 'e', 'b', 'r', 'a'}, 0},
        {"prefix", {'a', 'b', 'c'}, {'a', 'b', 'c', 'd'}, -1},
        {"empty names", {}, {}, 0},
        {"empty first", {}, {0x00}, -1},
        {"first difference decides", {'a', 'z'}, {'b', 'a'}, -1},
        {"grave accent after A", {'`'}, {'A'}, 1},
        {"grave accent before a acute", {'`'}, {0x87}, -1},
        {"accented before next letter", {0x8A}, {'b'}, -1},
        {"no-break space equals space", {'a', 0xCA, 'b'}, {'a', ' ', 'b'}, 0},
        {"y diaeresis after y", {0xD8}, {'y'}, 1},
        {"AE ligature in both cases", {0xAE}, {0xBE}, 0},
        {"bracket after letters", {'['}, {'z'}, 1},
    };
    for (const HfsOrderCase& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(Sign(CompareHfsNames(c.a.data(), c.a.size(), c.b.data(), c.b.size())), c.expected);
        EXPECT_EQ(Sign(CompareHfsNames(c.b.data(), c.b.size(), c.a.data(), c.a.size())), -c.expected);
    }
}

TEST(HfsOrderWeight, ListedWeightsAndTheDefault)
{
    const std::pair<uint8_t, uint16_t> cases[] = {
        {0x00, 0x0000}, {0x20, 0x2000}, {0x41, 0x4100}, {0x5A, 0x5A00}, {0x5F, 0x5F00}, {0x60, 0x4180},
        {0x61, 0x4100}, {0x7A, 0x5A00}, {0x7B, 0x7B00}, {0x80, 0x4108}, {0x8A, 0x4108}, {0x9F, 0x5508},
        {0xA0, 0xA000}, {0xA7, 0x5382}, {0xC7, 0x2206}, {0xC8, 0x2208}, {0xC9, 0xC900}, {0xCA, 0x2000},
        {0xD2, 0x2202}, {0xD5, 0x2704}, {0xD8, 0x5988}, {0xD9, 0xD900}, {0xFF, 0xFF00},
    };
    for (const auto& [byte, weight] : cases) {
        EXPECT_EQ(HfsOrderWeight(byte), weight) << std::hex << unsigned(byte);
    }
}

}  // namespace
