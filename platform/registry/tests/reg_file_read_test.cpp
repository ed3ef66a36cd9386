// Reading registry files: every kind of line, the accepted encodings and malformed input.
#include <gtest/gtest.h>

#include <string>

#include "registry.h"
#include "utf_text.h"

namespace {

using namespace std::literals;

const char kKey[] = "Software\\Kestrova Inc.\\Pomeridge";

std::string File(const std::string& body) {
  return "Windows Registry Editor Version 5.00\r\n\r\n[HKEY_LOCAL_MACHINE\\Software\\Kestrova Inc.\\Pomeridge]\r\n" +
         body;
}

RegistryValue Value(uint32_t type, std::vector<uint8_t> data) { return RegistryValue{type, std::move(data)}; }

std::vector<uint8_t> Utf16Bytes(std::u16string_view text) {
  std::vector<uint8_t> bytes;
  for (char16_t c : text) {
    bytes.push_back(static_cast<uint8_t>(c));
    bytes.push_back(static_cast<uint8_t>(c >> 8));
  }
  return bytes;
}

struct ValueCase {
  const char* line;
  const char* name;
  RegistryValue expected;
};

void PrintTo(const ValueCase& c, std::ostream* os) { *os << c.line; }

class ValueLineTest : public testing::TestWithParam<ValueCase> {};

TEST_P(ValueLineTest, ReadsTypeAndBytes) {
  const auto& c = GetParam();
  const Registry registry = Registry::Parse(File(std::string(c.line) + "\r\n"));
  const auto value = registry.QueryValue(kKey, c.name);
  ASSERT_TRUE(value.has_value()) << c.line;
  EXPECT_EQ(*value, c.expected) << c.line;
}

INSTANTIATE_TEST_SUITE_P(
    EveryKind, ValueLineTest,
    testing::Values(
        ValueCase{"\"EnumLimit\"=dword:0000000a", "EnumLimit", Value(REG_DWORD, {0x0A, 0, 0, 0})},
        ValueCase{"\"Big\"=dword:FFFFFFFE", "Big", Value(REG_DWORD, {0xFE, 0xFF, 0xFF, 0xFF})},
        ValueCase{"\"Short\"=dword:7", "Short", Value(REG_DWORD, {7, 0, 0, 0})},
        ValueCase{"\"ResourceMode\"=hex:02", "ResourceMode", Value(REG_BINARY, {2})},
        ValueCase{"\"Empty\"=hex:", "Empty", Value(REG_BINARY, {})},
        ValueCase{"\"Spaced\" = hex: 01 , 2 ,ff,", "Spaced", Value(REG_BINARY, {1, 2, 0xFF})},
        ValueCase{"\"Text\"=\"abc\"", "Text", Value(REG_SZ, {'a', 0, 'b', 0, 'c', 0, 0, 0})},
        ValueCase{"\"EmptyText\"=\"\"", "EmptyText", Value(REG_SZ, {0, 0})},
        ValueCase{"\"Esc\"=\"C:\\\\dir \\\"x\\\"\"", "Esc", Value(REG_SZ, Utf16Bytes(u"C:\\dir \"x\"\0"sv))},
        ValueCase{"\"Accent\"=\"\xC3\xA9\xF0\x9F\x98\x80\"", "Accent",
                  Value(REG_SZ, Utf16Bytes(u"\u00E9\U0001F600\0"sv))},
        ValueCase{"\"Quote\\\"d \\\\name\"=dword:1", "Quote\"d \\name", Value(REG_DWORD, {1, 0, 0, 0})},
        ValueCase{"@=\"default\"", "", Value(REG_SZ, Utf16Bytes(u"default\0"sv))},
        ValueCase{"\"Expand\"=hex(2):25,00,00,00", "Expand", Value(REG_EXPAND_SZ, {0x25, 0, 0, 0})},
        ValueCase{"\"Multi\"=hex(7):61,00,00,00,00,00", "Multi", Value(REG_MULTI_SZ, {0x61, 0, 0, 0, 0, 0})},
        ValueCase{"\"Q\"=hex(b):01,00,00,00,00,00,00,80", "Q", Value(REG_QWORD, {1, 0, 0, 0, 0, 0, 0, 0x80})},
        ValueCase{"\"None\"=hex(0):", "None", Value(REG_NONE, {})},
        ValueCase{"\"Odd\"=HEX(FFFF0001):aa", "Odd", Value(0xFFFF0001u, {0xAA})},
        ValueCase{"\"DwordAsHex\"=hex(4):01,02,03", "DwordAsHex", Value(REG_DWORD, {1, 2, 3})},
        ValueCase{"\"Wrapped\"=hex:01,02,\\\r\n  03,04,\\\n  05", "Wrapped", Value(REG_BINARY, {1, 2, 3, 4, 5})},
        ValueCase{"\"NoComma\"=hex(3):01\\\n02", "NoComma", Value(REG_BINARY, {1, 2})},
        ValueCase{"\"Trailing\"=hex:01,\\\n", "Trailing", Value(REG_BINARY, {1})}));

TEST(RegFileRead, EmptyAndMissingFilesAreEmptyRegistries) {
  EXPECT_EQ(Registry::Parse(""), Registry());
  EXPECT_EQ(Registry::Parse(" \r\n\n"), Registry());
  EXPECT_EQ(Registry::Parse("Windows Registry Editor Version 5.00\n"), Registry());
}

TEST(RegFileRead, NamesAreCaseInsensitiveAndKeepTheirCase) {
  const Registry registry =
      Registry::Parse(File("\"EnumLimit\"=dword:1\n[hklm\\SOFTWARE\\kestrova inc.\\POMERIDGE]\n"
                           "\"enumlimit\"=dword:2\n\"Other\"=dword:3\n"));
  const auto values = registry.EnumerateValues("software\\KESTROVA INC.\\pomeridge");
  ASSERT_EQ(values.size(), 2u);
  EXPECT_EQ(values[0].name, "EnumLimit");
  EXPECT_EQ(values[0].value, MakeDwordValue(2));
  EXPECT_EQ(registry.EnumerateKeys("Software"), std::vector<std::string>{"Kestrova Inc."});
}

TEST(RegFileRead, DeletionLinesAndCommentsApplyInOrder) {
  const Registry registry =
      Registry::Parse(File("; a comment\n"
                           "\"Gone\"=dword:1\n"
                           "\"Kept\"=dword:2\n"
                           "   ; an indented comment\n"
                           "\"Gone\"=-\n"
                           "[HKEY_LOCAL_MACHINE\\Software\\Kestrova Inc.\\Pomeridge\\Sub]\n"
                           "\"X\"=dword:1\n"
                           "[HKEY_LOCAL_MACHINE\\Software\\Kestrova Inc.\\Pomeridge\\Sub\\Deeper]\n"
                           "[-HKEY_LOCAL_MACHINE\\Software\\Kestrova Inc.\\Pomeridge\\Sub]\n"
                           "[-HKEY_LOCAL_MACHINE\\Software\\Nothing\\Here]\n"));
  EXPECT_FALSE(registry.QueryValue(kKey, "Gone").has_value());
  EXPECT_EQ(registry.QueryValue(kKey, "Kept"), MakeDwordValue(2));
  EXPECT_FALSE(registry.KeyExists("Software\\Kestrova Inc.\\Pomeridge\\Sub"));
  EXPECT_FALSE(registry.KeyExists("Software\\Nothing"));
}

TEST(RegFileRead, KeysOfOtherRootsAreKeptApart) {
  const Registry registry = Registry::Parse(
      "Windows Registry Editor Version 5.00\n\n[HKEY_CURRENT_USER\\Software\\Kestrova "
      "Inc.\\Pomeridge]\n\"A\"=dword:1\n");
  EXPECT_FALSE(registry.KeyExists("Software"));
  EXPECT_NE(registry.ToText().find("[HKEY_CURRENT_USER\\Software\\Kestrova Inc.\\Pomeridge]"), std::string::npos);
}

TEST(RegFileRead, AcceptsBomsAndUtf16) {
  const std::string text = File("\"Name\"=\"\xC3\xA9t\xC3\xA9\"\r\n\"Bin\"=hex:01,\\\r\n  02\r\n");
  const Registry expected = Registry::Parse(text);
  EXPECT_EQ(expected.QueryValue(kKey, "Name"), MakeStringValue("\xC3\xA9t\xC3\xA9"));

  EXPECT_EQ(Registry::Parse("\xEF\xBB\xBF" + text), expected);

  std::string utf16 = "\xFF\xFE";
  const std::u16string units = *Utf8ToUtf16(text);
  for (char16_t c : units) {
    utf16 += static_cast<char>(c & 0xFF);
    utf16 += static_cast<char>(c >> 8);
  }
  EXPECT_EQ(Registry::Parse(utf16), expected);
}

struct MalformedCase {
  std::string text;
  int line;
  const char* message;  // a part of the error message
};

void PrintTo(const MalformedCase& c, std::ostream* os) { *os << testing::PrintToString(c.text); }

class MalformedFileTest : public testing::TestWithParam<MalformedCase> {};

TEST_P(MalformedFileTest, ReportsTheLine) {
  const auto& c = GetParam();
  try {
    Registry::Parse(c.text, "machine.reg");
    FAIL() << "accepted: " << c.text;
  } catch (const RegistryError& e) {
    EXPECT_EQ(e.line(), c.line) << e.what();
    EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
    EXPECT_EQ(std::string(e.what()).rfind("machine.reg", 0), 0u) << e.what();
  }
}

const std::string kHead = "Windows Registry Editor Version 5.00\n\n[HKLM\\Software\\K]\n";

INSTANTIATE_TEST_SUITE_P(
    Cases, MalformedFileTest,
    testing::Values(
        MalformedCase{"REGEDIT4\n", 1, "REGEDIT4"}, MalformedCase{"[HKLM\\A]\n", 1, "first line"},
        MalformedCase{"Windows Registry Editor Version 5.00\n\"A\"=dword:1\n", 2, "before the first key"},
        MalformedCase{kHead + "[HKLM\\Software\\K\n", 4, "closing ']'"},
        MalformedCase{kHead + "[HKLM\\\\K]\n", 4, "empty key name"},
        MalformedCase{kHead + "[HKLM\\K\\]\n", 4, "empty key name"}, MalformedCase{kHead + "[]\n", 4, "empty key name"},
        MalformedCase{kHead + "[HKEY_NOWHERE\\K]\n", 4, "unknown root key"},
        MalformedCase{kHead + "[-HKLM]\n", 4, "root key"},
        MalformedCase{kHead + "[-HKLM\\Software\\K]\n\"A\"=dword:1\n", 5, "key deletion"},
        MalformedCase{kHead + "\"A\"=dword:123456789\n", 4, "dword"},
        MalformedCase{kHead + "\"A\"=dword:\n", 4, "dword"}, MalformedCase{kHead + "\"A\"=dword:12g4\n", 4, "dword"},
        MalformedCase{kHead + "\"A\"=hex:01,zz\n", 4, "\"zz\""},
        MalformedCase{kHead + "\"A\"=hex:01,,02\n", 4, "empty byte"},
        MalformedCase{kHead + "\"A\"=hex:123\n", 4, "\"123\""},
        MalformedCase{kHead + "\"A\"=hex:01,\\\n  02,\\\n  0x\n", 6, "\"0x\""},
        MalformedCase{kHead + "\"A\"=hex:01,\\\n", 4, "past the end"},
        MalformedCase{kHead + "\"A\"=hex(zz):01\n", 4, "hex(N)"},
        MalformedCase{kHead + "\"A\"=hex(1:01\n", 4, "hex(N)"},
        MalformedCase{kHead + "\"A\"=\"abc\n", 4, "closing quote"},
        MalformedCase{kHead + "\"A\"=\"a\\b\"\n", 4, "escape"},
        MalformedCase{kHead + "\"A\"=\"a\" x\n", 4, "after the closing quote"},
        MalformedCase{kHead + "\"A=dword:1\n", 4, "closing quote"}, MalformedCase{kHead + "\"A\" dword:1\n", 4, "'='"},
        MalformedCase{kHead + "\"A\"=\n", 4, "unrecognised"},
        MalformedCase{kHead + "\"A\"=qword:1\n", 4, "unrecognised"},
        MalformedCase{kHead + "A=dword:1\n", 4, "unexpected text"},
        MalformedCase{kHead + "\"A\"=\"\xC3\x28\"\n", 4, "UTF-8"},
        MalformedCase{kHead + "\n\n\"A\"=\"a\0b\"\n"s, 6, "NUL"}, MalformedCase{"\xFE\xFF\0W"s, 0, "big-endian"},
        MalformedCase{"\xFF\xFEW\0\n\0\x00\xD8\n\0"s, 2, "surrogate"},
        MalformedCase{"\xFF\xFEW\0\n\0X"s, 2, "middle of a character"}));

}  // namespace
