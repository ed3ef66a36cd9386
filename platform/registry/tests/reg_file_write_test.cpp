// Writing registry files: the exact text, and read-back of every kind of value.
#include <gtest/gtest.h>

#include <string>

#include "registry.h"

namespace {

const char kKey[] = "Software\\Kestrova Inc.\\Pomeridge";

std::vector<uint8_t> Sequence(size_t count) {
  std::vector<uint8_t> bytes(count);
  for (size_t i = 0; i < count; ++i) bytes[i] = static_cast<uint8_t>(i);
  return bytes;
}

TEST(RegFileWrite, WritesTheExportFormat) {
  Registry registry;
  registry.SetValue(kKey, "EnumLimit", MakeDwordValue(10));
  registry.SetValue(kKey, "ResourceMode", MakeBinaryValue({2}));
  registry.SetValue(kKey, "Path", MakeStringValue("C:\\x \"q\" \xC3\xA9"));
  registry.SetValue(kKey, "", MakeStringValue("default"));
  registry.SetValue(kKey, "Multi", REG_MULTI_SZ, {0x61, 0, 0, 0, 0, 0});
  registry.SetValue(kKey, "Q", REG_QWORD, {1, 0, 0, 0, 0, 0, 0, 0});
  registry.SetValue(kKey, "ShortDword", REG_DWORD, {1, 2});
  registry.SetValue(kKey, "NoTerminator", REG_SZ, {'a', 0});
  registry.SetValue(kKey, "LineBreak", MakeStringValue("a\nb"));
  registry.SetValue(kKey, "Empty", MakeBinaryValue({}));
  registry.CreateKey("Software\\Kestrova Inc.\\PomCommon\\Empty Leaf");

  EXPECT_EQ(registry.ToText(),
            "Windows Registry Editor Version 5.00\n"
            "\n"
            "[HKEY_LOCAL_MACHINE\\Software\\Kestrova Inc.\\PomCommon\\Empty Leaf]\n"
            "\n"
            "[HKEY_LOCAL_MACHINE\\Software\\Kestrova Inc.\\Pomeridge]\n"
            "\"EnumLimit\"=dword:0000000a\n"
            "\"ResourceMode\"=hex:02\n"
            "\"Path\"=\"C:\\\\x \\\"q\\\" \xC3\xA9\"\n"
            "@=\"default\"\n"
            "\"Multi\"=hex(7):61,00,00,00,00,00\n"
            "\"Q\"=hex(b):01,00,00,00,00,00,00,00\n"
            "\"ShortDword\"=hex(4):01,02\n"
            "\"NoTerminator\"=hex(1):61,00\n"
            "\"LineBreak\"=hex(1):61,00,0a,00,62,00,00,00\n"
            "\"Empty\"=hex:\n"
            "\n");
}

TEST(RegFileWrite, WrapsLongBinaryLinesLikeRegedit) {
  Registry registry;
  registry.SetValue("K", "BinaryValue", MakeBinaryValue(Sequence(50)));
  EXPECT_EQ(registry.ToText(),
            "Windows Registry Editor Version 5.00\n\n"
            "[HKEY_LOCAL_MACHINE\\K]\n"
            "\"BinaryValue\"=hex:00,01,02,03,04,05,06,07,08,09,0a,0b,0c,0d,0e,0f,10,11,12,13,\\\n"
            "  14,15,16,17,18,19,1a,1b,1c,1d,1e,1f,20,21,22,23,24,25,26,27,28,29,2a,2b,2c,\\\n"
            "  2d,2e,2f,30,31\n\n");
}

TEST(RegFileWrite, EveryKindOfValueReadsBackUnchanged) {
  Registry registry;
  registry.SetValue(kKey, "Dword", MakeDwordValue(0x89ABCDEF));
  registry.SetValue(kKey, "Text", MakeStringValue("a\\b\"c\" \xC3\xA9 \xF0\x9F\x98\x80 ;[x]"));
  registry.SetValue(kKey, "EmptyText", MakeStringValue(""));
  registry.SetValue(kKey, "", MakeDwordValue(1));
  registry.SetValue(kKey, "@", MakeDwordValue(2));
  registry.SetValue(kKey, "Name \"quoted\" \\ back", MakeDwordValue(3));
  registry.SetValue(kKey, "Long", MakeBinaryValue(Sequence(1000)));
  registry.SetValue(kKey, "Empty", MakeBinaryValue({}));
  registry.SetValue(kKey, "Expand", REG_EXPAND_SZ, {0x25, 0, 0x41, 0, 0x25, 0, 0, 0});
  registry.SetValue(kKey, "Multi", REG_MULTI_SZ, {0x61, 0, 0, 0, 0x62, 0, 0, 0, 0, 0});
  registry.SetValue(kKey, "Qword", REG_QWORD, {1, 2, 3, 4, 5, 6, 7, 8});
  registry.SetValue(kKey, "None", REG_NONE, {9});
  registry.SetValue(kKey, "HugeType", 0xFFFFFFFF, {1});
  registry.SetValue(kKey, "OddString", REG_SZ, {'a', 0, 'b'});
  registry.SetValue(kKey, "EmbeddedNul", REG_SZ, {'a', 0, 0, 0, 'b', 0, 0, 0});
  registry.SetValue(kKey, "LoneSurrogate", REG_SZ, {0x00, 0xD8, 0, 0});
  registry.SetValue(kKey, "DwordOfFive", REG_DWORD, {1, 2, 3, 4, 5});
  registry.SetValue(std::string(kKey) + "\\Sub key ]", "X", MakeDwordValue(4));
  registry.CreateKey("Software\\Empty");

  const std::string text = registry.ToText();
  const Registry reread = Registry::Parse(text);
  EXPECT_EQ(reread, registry) << text;
  EXPECT_EQ(reread.ToText(), text);
}

}  // namespace
