#include <gtest/gtest.h>

#include "host_platform_services.h"
#include "rtl/upcase.h"

namespace {

struct Mapping {
  char16_t from;
  char16_t to;
};

// Mappings both the Unicode tables and the Latin-1 rules give.
const Mapping kLatin1[] = {
    {u'a', u'A'},      {u'z', u'Z'},      {u'A', u'A'},      {u'0', u'0'},
    {u'{', u'{'},      {u'`', u'`'},      {0x00E9, 0x00C9},  {0x00E0, 0x00C0},
    {0x00FE, 0x00DE},  {0x00F7, 0x00F7},  {0x00DF, 0x00DF},  {0x00FF, 0x0178},
    {0x00B5, 0x039C},  {0x00AA, 0x00AA},  {0xD800, 0xD800},  {0xDFFF, 0xDFFF},
};

TEST(Upcase, AsciiAndLatin1) {
  HostPlatformServices services;
  for (const Mapping& m : kLatin1) {
    EXPECT_EQ(services.UpcaseCharacter(m.from), m.to) << std::hex << static_cast<int>(m.from);
    EXPECT_EQ(ntos::Latin1UpcaseCharacter(m.from), m.to) << std::hex << static_cast<int>(m.from);
  }
}

TEST(Upcase, LatinOneRulesLeaveOtherScriptsAlone) {
  for (char16_t c : {char16_t{0x03B1}, char16_t{0x0430}, char16_t{0xFF41}, char16_t{0x0101}}) {
    EXPECT_EQ(ntos::Latin1UpcaseCharacter(c), c);
  }
}

TEST(Upcase, OtherScriptsWithUnicodeTables) {
  if (!ntos::HostUpcaseUsesUnicodeTables()) GTEST_SKIP() << "no UTF-8 locale on this machine";
  HostPlatformServices services;
  const Mapping cases[] = {
      {0x0101, 0x0100},  // a with macron
      {0x03B1, 0x0391},  // Greek alpha
      {0x03C2, 0x03A3},  // final sigma
      {0x0430, 0x0410},  // Cyrillic a
      {0x0561, 0x0531},  // Armenian ayb
      {0xFF41, 0xFF21},  // full-width a
      {0x3042, 0x3042},  // Hiragana has no case
      {0x2170, 0x2160},  // small Roman numeral one
  };
  for (const Mapping& m : cases) {
    EXPECT_EQ(services.UpcaseCharacter(m.from), m.to) << std::hex << static_cast<int>(m.from);
  }
}

}  // namespace
