// Windows character rules: extension start, long and short name conversion, name comparison and
// device names.
#include <gtest/gtest.h>

#include <string>

#include "name_characters.h"
#include "name_test_support.h"
#include "raise_status.h"

namespace {

// The helpers call the character routines with byte lengths and return the text, cut to the
// reported length, together with the result code.
class NameCharactersTest : public NameLayerTest {
 protected:
  struct Converted {
    std::u16string text;
    int32_t result;
  };
  // The default capacity of 512 bytes is the size of out. A truncated conversion skips
  // FinishLongName. Otherwise the finishing result replaces the conversion result only when that
  // was 0, so an earlier NAME_LOSSY is kept.
  Converted Long(const std::u16string& source, size_t capacity = 512) {
    char16_t out[256];
    size_t length = 0;
    int32_t result = ConvertLongNameCharacters(source.data(), source.size() * 2, out, capacity, &length);
    if (result != NAME_TRUNCATED) {
      int32_t finished = FinishLongName(out, capacity, &length);
      if (result == 0) result = finished;
    }
    return {std::u16string(out, length / 2), result};
  }
  // out holds 12 units, room for eight characters, a dot and three more. An empty extension is
  // passed as nullptr with length 0.
  Converted Short(const std::u16string& base, const std::u16string& extension) {
    char16_t out[12];
    size_t length = 0;
    int32_t result = BuildShortName(base.data(), base.size() * 2, extension.empty() ? nullptr : extension.data(),
                                    extension.size() * 2, out, &length);
    return {std::u16string(out, length / 2), result};
  }
};

// Positions are given in units and doubled to get the byte offset that ExtensionStart returns. For
// example, "archive.tar.gz" gives 11, the last dot.
TEST_F(NameCharactersTest, ExtensionStartFindsTheLastUsableDot) {
  struct Case {
    std::u16string name;
    size_t expectedUnits;  // position of the '.', or the whole length
  } cases[] = {
      {u"archive.tar.gz", 11},
      {u".profile", 8},                // a '.' first: no extension
      {u"a.verylongextension", 19},    // more than 10 characters after the '.'
      {u"a.tenletters", 1},            // exactly 10 is still an extension
      {u"name.", 4},                   // empty extension
      {u". .txt", 6},                  // only '.' and spaces before it
      {u"plain", 5},
      {u"", 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ExtensionStart(static_cast<uint16_t>(c.name.size() * 2), c.name.data()), c.expectedUnits * 2)
        << std::string(c.name.begin(), c.name.end());
  }
}

// Every replacement or trim reports NAME_LOSSY. A result that is empty, from the start or after
// trimming, becomes "Empty".
TEST_F(NameCharactersTest, LongNamesReplaceWhatWindowsRefuses) {
  struct Case {
    std::u16string source;
    std::u16string expected;
    int32_t result;
  } cases[] = {
      {u"a*b", u"a_b", NAME_LOSSY},
      {u"a\"b\\c/d:e|f<g>h?i", u"a_b_c_d_e_f_g_h_i", NAME_LOSSY},
      {u"caf\u00e9", u"caf\u00e9", 0},            // in the allowed list
      {u"\u0100tre", u"_tre", NAME_LOSSY},         // extended, not allowed
      {u"Icon\r", u"Icon_", NAME_LOSSY},           // control characters are refused too
      {u"[a+b=c;d,e]", u"[a+b=c;d,e]", 0},         // valid in long names
      {u"Read Me.", u"Read Me", NAME_LOSSY},       // trailing '.' removed
      {u"x . .", u"x", NAME_LOSSY},
      {u"", u"Empty", NAME_LOSSY},
      {u"...", u"Empty", NAME_LOSSY},              // converted, then emptied by the trimming
  };
  for (const Case& c : cases) {
    Converted converted = Long(c.source);
    EXPECT_EQ(converted.text, c.expected) << std::string(c.source.begin(), c.source.end());
    EXPECT_EQ(converted.result, c.result) << std::string(c.source.begin(), c.source.end());
  }
}

TEST_F(NameCharactersTest, PrivateUseModeKeepsEveryCharacter) {
  // This fixture's SetDword only writes the registry, so Reload is needed before the mode applies.
  SetDword("MapSfmCompatible", 1);
  Reload();
  struct Case {
    std::u16string source;
    std::u16string expected;
  } cases[] = {
      {u"a*b", u"a\uf021b"},
      {u"\"*/<>?\\|", u"\uf020\uf021\uf022\uf023\uf024\uf025\uf026\uf027"},
      {u"Icon\r", u"Icon\uf00d"},
      {u"Read Me.", u"Read Me\uf029"},
      {u"trailing ", u"trailing\uf028"},
      {u"apple\uf8ff", u"apple\uf02a"},
  };
  for (const Case& c : cases) {
    Converted converted = Long(c.source);
    EXPECT_EQ(converted.text, c.expected);
    EXPECT_EQ(converted.result, 0);
  }
}

TEST_F(NameCharactersTest, SettingsChangeTheLongNameRules) {
  SetDword("RestrictExtendedChars", 0);
  // The data is pairs of little-endian units, source then replacement. '*' is paired with zero,
  // which removes it.
  SetBinary("CharMap2PCData", {':', 0, '-', 0, '*', 0, 0, 0});  // ':' -> '-', '*' removed
  SetBinary("CharInvalidPc", {'#', 0});
  Reload();
  EXPECT_EQ(Long(u"\u0100tre").text, u"\u0100tre");
  EXPECT_EQ(Long(u"a:b").text, u"a-b");
  EXPECT_EQ(Long(u"a*b").text, u"ab");
  EXPECT_EQ(Long(u"a?b").text, u"a#b");
}

// The 8-byte capacity holds 4 units, so the 12-byte "abcdef" stops after "abcd". With a zero
// length, FinishLongName would need the 5-unit "Empty" (10 bytes), so it raises
// STATUS_BUFFER_OVERFLOW instead of returning a code.
TEST_F(NameCharactersTest, LongConversionStopsAtTheCapacity) {
  char16_t out[4];
  size_t length = 0;
  EXPECT_EQ(ConvertLongNameCharacters(u"abcdef", 12, out, 8, &length), NAME_TRUNCATED);
  EXPECT_EQ(std::u16string(out, length / 2), u"abcd");
  length = 0;
  try {
    FinishLongName(out, 8, &length);
    ADD_FAILURE() << "an empty name in a small buffer must fail";
  } catch (const StatusException& e) {
    EXPECT_EQ(e.status, STATUS_BUFFER_OVERFLOW);
  }
}

// For example, "letter to bob" with "text": the spaces are dropped, the base is cut to the eight
// letters "LETTERTO" and the extension to "TEX", so the result is NAME_TRUNCATED.
TEST_F(NameCharactersTest, ShortNamesAreEightDotThree) {
  struct Case {
    std::u16string base, extension, expected;
    int32_t result;
  } cases[] = {
      {u"letter to bob", u"text", u"LETTERTO.TEX", NAME_TRUNCATED},
      {u"Report", u"txt", u"REPORT.TXT", 0},
      {u"Budget 1/2", u"", u"BUDGET1_", NAME_TRUNCATED},
      {u"a+b", u"c", u"A_B.C", NAME_LOSSY},
      {u"readme", u"t x", u"README.TX", NAME_LOSSY},
      {u"", u"txt", u"EMPTY.TXT", NAME_LOSSY},
      {u"name", u" ", u"NAME", NAME_LOSSY},  // no '.' is left at the end
      {u"caf\u00e9", u"", u"CAF\u00c9", 0},
  };
  for (const Case& c : cases) {
    Converted converted = Short(c.base, c.extension);
    EXPECT_EQ(converted.text, c.expected) << std::string(c.base.begin(), c.base.end());
    EXPECT_EQ(converted.result, c.result) << std::string(c.base.begin(), c.base.end());
  }
}

// The same cases run again with NTUpcasedOemCompare set to 0, and every expectation stays the
// same.
TEST_F(NameCharactersTest, WindowsNamesCompareWithoutCase) {
  struct Case {
    std::u16string a, b;
    bool equal;
  } cases[] = {
      {u"Report.TXT", u"report.txt", true}, {u"caf\u00e9", u"CAF\u00c9", true}, {u"abc", u"abd", false},
      {u"\u0101", u"\u0100", true},  // no OEM form: the case-insensitive comparison decides
      {u"", u"", true},
  };
  for (const Case& c : cases) EXPECT_EQ(NamesEqual(c.a.data(), c.b.data(), c.a.size() * 2), c.equal);
  SetDword("NTUpcasedOemCompare", 0);
  Reload();
  for (const Case& c : cases) EXPECT_EQ(NamesEqual(c.a.data(), c.b.data(), c.a.size() * 2), c.equal);
}

// A device name is reserved alone or followed by a '.'. A longer word such as "CONSOLE" is not,
// and neither is a number beyond the range, such as "COM10".
TEST_F(NameCharactersTest, DeviceNamesAloneOrBeforeADotAreReserved) {
  struct Case {
    std::u16string name;
    bool reserved;
  } cases[] = {
      {u"CON", true},      {u"con.txt", true},  {u"CON.old.txt", true}, {u"CONSOLE", false},
      {u"LPT9.x", true},   {u"COM10", false},   {u"clock$", true},      {u"NUL.", true},
      {u"AUXILIARY", false}, {u"PR", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(IsReservedDeviceName(c.name.data(), c.name.size() * 2), c.reserved)
        << std::string(c.name.begin(), c.name.end());
}

}  // namespace
