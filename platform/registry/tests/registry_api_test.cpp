// The registry's key and value operations and its raw value read.
#include <gtest/gtest.h>

#include "registry.h"

namespace {

const char kKey[] = "Software\\Kestrova Inc.\\Pomeridge";

TEST(RegistryApi, SetCreatesTheKeysAbove) {
  Registry registry;
  EXPECT_FALSE(registry.KeyExists("Software"));
  registry.SetValue(kKey, "A", MakeDwordValue(1));
  EXPECT_TRUE(registry.KeyExists("Software"));
  EXPECT_TRUE(registry.KeyExists("SOFTWARE\\kestrova inc."));
  EXPECT_TRUE(registry.KeyExists(""));
  EXPECT_EQ(registry.QueryValue("software\\KESTROVA INC.\\pomeridge", "a"), MakeDwordValue(1));
  EXPECT_FALSE(registry.QueryValue(kKey, "B").has_value());
  EXPECT_FALSE(registry.QueryValue("Software\\Other", "A").has_value());
  EXPECT_FALSE(registry.QueryValue("Software\\\\Kestrova Inc.", "A").has_value());
}

TEST(RegistryApi, ReplacingAValueKeepsItsNameAndPlace) {
  Registry registry;
  registry.SetValue(kKey, "First", MakeDwordValue(1));
  registry.SetValue(kKey, "Second", MakeDwordValue(2));
  registry.SetValue(kKey, "FIRST", MakeBinaryValue({7}));
  const auto values = registry.EnumerateValues(kKey);
  ASSERT_EQ(values.size(), 2u);
  EXPECT_EQ(values[0], (NamedRegistryValue{"First", MakeBinaryValue({7})}));
  EXPECT_EQ(values[1].name, "Second");
}

TEST(RegistryApi, DeletesValuesAndWholeKeys) {
  Registry registry;
  registry.SetValue(kKey, "A", MakeDwordValue(1));
  registry.SetValue(std::string(kKey) + "\\Sub\\Deeper", "B", MakeDwordValue(2));
  EXPECT_TRUE(registry.DeleteValue(kKey, "a"));
  EXPECT_FALSE(registry.DeleteValue(kKey, "a"));
  EXPECT_FALSE(registry.DeleteValue("Software\\Missing", "a"));
  EXPECT_TRUE(registry.DeleteKey("software\\kestrova inc.\\pomeridge\\SUB"));
  EXPECT_FALSE(registry.KeyExists(std::string(kKey) + "\\Sub\\Deeper"));
  EXPECT_TRUE(registry.KeyExists(kKey));
  EXPECT_FALSE(registry.DeleteKey("Software\\Missing\\Key"));
  EXPECT_THROW(registry.DeleteKey(""), std::invalid_argument);
}

TEST(RegistryApi, EnumeratesSubkeysInNameOrder) {
  Registry registry;
  registry.CreateKey("Software\\beta");
  registry.CreateKey("Software\\Alpha");
  registry.CreateKey("Software\\Gamma\\Below");
  EXPECT_EQ(registry.EnumerateKeys("Software"), (std::vector<std::string>{"Alpha", "beta", "Gamma"}));
  EXPECT_TRUE(registry.EnumerateKeys("Nowhere").empty());
  EXPECT_TRUE(registry.EnumerateValues("Nowhere").empty());
}

TEST(RegistryApi, RejectsNamesThatCannotBeWritten) {
  Registry registry;
  EXPECT_THROW(registry.CreateKey("Software\\\\X"), std::invalid_argument);
  EXPECT_THROW(registry.CreateKey("\\Software"), std::invalid_argument);
  EXPECT_THROW(registry.SetValue("Software", "line\nbreak", MakeDwordValue(1)), std::invalid_argument);
  EXPECT_THROW(registry.SetValue("Soft\rware", "x", MakeDwordValue(1)), std::invalid_argument);
  EXPECT_THROW(registry.SetValue("Software", "\xC3", MakeDwordValue(1)), std::invalid_argument);
  EXPECT_THROW(MakeStringValue("\xFF"), std::invalid_argument);
  EXPECT_EQ(registry, Registry());
}

TEST(RegistryRead, CopiesAtMostTheBufferAndReportsTheFullLength) {
  Registry registry;
  registry.SetValue(kKey, "Eight", REG_QWORD, {1, 2, 3, 4, 5, 6, 7, 8});
  registry.SetValue(kKey, "Four", MakeDwordValue(0x04030201));

  uint8_t buffer[6] = {0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE};
  uint32_t type = 0, length = 0;
  EXPECT_EQ(ReadRegistryValueFrom(registry, kKey, "Eight", buffer, 4, &type, &length), STATUS_BUFFER_OVERFLOW);
  EXPECT_EQ(type, REG_QWORD);
  EXPECT_EQ(length, 8u);
  EXPECT_EQ(std::vector<uint8_t>(buffer, buffer + 6), (std::vector<uint8_t>{1, 2, 3, 4, 0xEE, 0xEE}));

  EXPECT_EQ(ReadRegistryValueFrom(registry, kKey, "Four", buffer, 6, &type, &length), STATUS_SUCCESS);
  EXPECT_EQ(type, REG_DWORD);
  EXPECT_EQ(length, 4u);
  EXPECT_EQ(std::vector<uint8_t>(buffer, buffer + 6), (std::vector<uint8_t>{1, 2, 3, 4, 0xEE, 0xEE}));

  EXPECT_EQ(ReadRegistryValueFrom(registry, kKey, "Four", nullptr, 0, &type, &length), STATUS_BUFFER_OVERFLOW);
  EXPECT_EQ(length, 4u);

  EXPECT_EQ(ReadRegistryValueFrom(registry, kKey, "Missing", buffer, 6, &type, &length), STATUS_OBJECT_NAME_NOT_FOUND);
  EXPECT_EQ(type, REG_NONE);
  EXPECT_EQ(length, 0u);
  EXPECT_EQ(ReadRegistryValueFrom(registry, "Software\\Missing", "Four", buffer, 6, &type, &length),
            STATUS_OBJECT_NAME_NOT_FOUND);
}

}  // namespace
