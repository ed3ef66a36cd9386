// The sample machine registry (samples/pomeridge-sample.reg): its mapping database loads and maps
// common files both ways, and its documentation of the driver settings names every setting with
// the value that is its default.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "relation_database.h"
#include "relation_test_support.h"
#include "settings_fake_platform.h"

namespace {

const std::string kSample = std::string(POMERIDGE_SAMPLES_DIR) + "/pomeridge-sample.reg";

// Reads the file in binary mode so that line endings reach UncommentSettings exactly as they are
// stored.
std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

class SampleRegistryTest : public ::testing::Test {
 protected:
  // The registry must be loaded before Reload, because Reload rebuilds the machine's mapping state
  // from machine_.registry.
  void SetUp() override {
    machine_.registry = Registry::Load(kSample);
    machine_.Reload();
  }
  RelationMachine machine_;
};

TEST_F(SampleRegistryTest, MapsCommonPcFilesToTypesAndCreators) {
  struct Case {
    std::u16string_view extension;
    bool shortColumn;
    const char* type;
    const char* creator;
  };
  // Each row gives an extension, whether it is looked up as a short name, and the type and creator
  // it must map to. The short-name rows use upper-case extensions such as .JPG and .HTM.
  const Case cases[] = {
      {u".jpg", false, "JPEG", "ogle"},   {u".JPG", true, "JPEG", "ogle"},   {u".jpeg", false, "JPEG", "ogle"},
      {u".txt", false, "TEXT", "ttxt"},   {u".html", false, "TEXT", "MOSS"}, {u".HTM", true, "TEXT", "MOSS"},
      {u".pdf", false, "PDF ", "CARO"},   {u".ai", false, "PDF ", "ART5"},   {u".doc", false, "W8BN", "MSWD"},
      {u".docx", false, "WXBN", "MSWD"},  {u".xls", false, "XLS8", "XCEL"},  {u".sit", false, "SIT!", "SITx"},
      {u".hqx", false, "TEXT", "BnHq"},   {u".mp3", false, "MPG3", "hook"},  {u".tiff", false, "TIFF", "ogle"},
      {u".psd", false, "8BPS", "8BIM"},   {u".ttf", false, "tfil", "movr"},  {u".exe", false, "DEXE", "mdos"},
  };
  // Every listed extension must be found outright, must map to its expected codes and must carry
  // the never-remove rule.
  for (const Case& c : cases) {
    const ByExtensionResult result = LookUpExtension(c.extension, c.shortColumn);
    EXPECT_EQ(result.status, STATUS_SUCCESS) << Utf8(c.extension);
    EXPECT_EQ(CodeText(result.type), CodeText(Code(c.type))) << Utf8(c.extension);
    EXPECT_EQ(CodeText(result.creator), CodeText(Code(c.creator))) << Utf8(c.extension);
    EXPECT_EQ(RelationRemoveRule(result.flags), RELATION_REMOVE_NEVER) << Utf8(c.extension);
  }
  // An extension with no record still answers, with RELATION_DEFAULT_USED and the sample's default
  // type and creator.
  const ByExtensionResult unknown = LookUpExtension(u".xyz");
  EXPECT_EQ(unknown.status, RELATION_DEFAULT_USED);
  EXPECT_EQ(CodeText(unknown.type), "'TEXT'");
  EXPECT_EQ(CodeText(unknown.creator), "'mdos'");
}

TEST_F(SampleRegistryTest, MapsCommonMacFilesToExtensions) {
  struct Case {
    const char* type;
    const char* creator;
    std::u16string_view longExtension;
    std::u16string_view shortExtension;
  };
  const Case cases[] = {
      {"TEXT", "ttxt", u".txt", u".TXT"},   {"TEXT", "R*ch", u".txt", u".TXT"},  // any creator
      {"ttro", "ttxt", u".txt", u".TXT"},   {"TEXT", "MOSS", u".html", u".HTM"},
      {"JPEG", "8BIM", u".jpg", u".JPG"},   {"PDF ", "CARO", u".pdf", u".PDF"},
      {"PDF ", "ART5", u".ai", u".AI"},     {"PDF ", "prvw", u".pdf", u".PDF"},
      {"WDBN", "MSWD", u".doc", u".DOC"},   {"W8BN", "MSWD", u".doc", u".DOC"},
      {"XLSX", "XCEL", u".xlsx", u".XLS"},  {"CWSS", "BOBO", u".cwk", u".CWK"},
      {"SIT!", "SIT!", u".sit", u".SIT"},   {"MooV", "TVOD", u".mov", u".MOV"},
      {"AIFF", "SNDM", u".aif", u".AIF"},   {"IDd3", "InDn", u".indd", u".IND"},
  };
  for (const Case& c : cases) {
    const std::string what = std::string(c.type) + "/" + c.creator;
    // The lookup must give both extension forms, for example TEXT/MOSS gives .html as the long
    // form and .HTM as the short form.
    const ByTypeResult result = LookUpType(Code(c.type), Code(c.creator));
    EXPECT_EQ(result.status, STATUS_SUCCESS) << what;
    EXPECT_EQ(Utf8(result.longExtension), Utf8(c.longExtension)) << what;
    EXPECT_EQ(Utf8(result.shortExtension), Utf8(c.shortExtension)) << what;
    // Only a name without an extension gets one, so a file put under a Windows name keeps it.
    EXPECT_EQ(RelationAppendRule(result.flags), RELATION_APPEND_IF_NONE) << what;
  }
  // No record matches type APPL, even with a creator that other records use, so the default
  // applies.
  EXPECT_EQ(LookUpType(Code("APPL"), Code("ttxt")).status, RELATION_DEFAULT_USED);
  // What a PC file of no known kind gets shows no extension (not the "TEXT ****" record's .txt).
  const ByTypeResult fromPc = LookUpType(Code("TEXT"), Code("mdos"));
  EXPECT_EQ(fromPc.status, STATUS_SUCCESS);
  EXPECT_EQ(Utf8(fromPc.longExtension), "");
}

TEST_F(SampleRegistryTest, EveryRecordIsValidAsStoredAndHasADisplayName) {
  // Three values under the common key: the packed records, their parallel display names, and the
  // single fallback record.
  const std::optional<RegistryValue> data = machine_.registry.QueryValue(kPomCommonKey, kRelationDataValue);
  const std::optional<RegistryValue> names = machine_.registry.QueryValue(kPomCommonKey, kRelationDescValue);
  const std::optional<RegistryValue> fallback = machine_.registry.QueryValue(kPomCommonKey, kSuffixDefaultValue);
  ASSERT_TRUE(data && names && fallback);
  EXPECT_EQ(data->type, REG_BINARY);
  // The record blob must be a whole number of fixed-size entries. Its entry count then fixes the
  // exact size the name table must have.
  ASSERT_EQ(data->data.size() % kRelationEntryBytes, 0u);
  const size_t count = data->data.size() / kRelationEntryBytes;
  EXPECT_GE(count, 40u);
  ASSERT_EQ(names->data.size(), count * kRelationDescBytes);
  EXPECT_EQ(fallback->data.size(), kRelationEntryBytes);

  std::set<std::string> pairs;
  for (size_t i = 0; i < count; ++i) {
    // Each entry is decoded from its own fixed-size slice of the blob.
    const RelationEntry stored = RelationEntryFromBytes(data->data.data() + i * kRelationEntryBytes);
    RelationEntry normalized = stored;
    NormalizeRelationEntry(normalized);
    const std::string what = "record " + std::to_string(i);
    // Normalizing may set only the short-extension-altered bit. Any other flag change means the
    // stored record was not already in normal form.
    EXPECT_EQ(normalized.flags & ~RELATION_SHORT_EXTENSION_ALTERED, stored.flags) << what;
    // Record 0 alone has no extension: it shows the default type and creator without one.
    EXPECT_EQ(stored.longExtensionLength == 0, i == 0) << what;
    // Extension lengths are byte counts of UTF-16 text, so halving them gives the character count.
    // A length of 6 is three characters, such as "txt".
    EXPECT_EQ(std::u16string_view(normalized.longExtension, normalized.longExtensionLength / 2),
              std::u16string_view(stored.longExtension, stored.longExtensionLength / 2))
        << what;
    EXPECT_EQ(stored.shortExtensionLength, 0) << what << ": the drivers derive the short extension";

    const uint8_t* name = names->data.data() + i * kRelationDescBytes;
    // The scan stops at 65 bytes. A name with no zero in its first 65 bytes comes out 65 long,
    // which the next check rejects.
    const std::string text(reinterpret_cast<const char*>(name), strnlen(reinterpret_cast<const char*>(name), 65));
    EXPECT_FALSE(text.empty()) << what;
    EXPECT_LT(text.size(), 65u) << what << ": no terminating zero";

    // Each record usable from the Mac is reached by its own type and creator (no record hides a
    // later one with the same pair).
    if (!(stored.flags & RELATION_NOT_MAC_TO_PC)) {
      // Both codes are joined into one key. If the set already holds that key, insert returns
      // false and the test reports the repeat.
      const std::string pair = CodeText(stored.type) + CodeText(stored.creator);
      EXPECT_TRUE(pairs.insert(pair).second) << what << " repeats " << pair;
      const ByTypeResult result = LookUpType(stored.type, stored.creator);
      // Record 0 must look up with no extension. Every other record must give its stored extension
      // with a dot in front, so a stored "pdf" yields ".pdf".
      EXPECT_EQ(Utf8(result.longExtension),
                i == 0 ? "" : "." + Utf8(std::u16string_view(stored.longExtension, stored.longExtensionLength / 2)))
          << what;
    }
  }
}

// The sample's commented-out setting lines, with their ';' removed (continuation lines of a
// commented value too).
std::string UncommentSettings(const std::string& text) {
  std::istringstream in(text);
  std::string line, out;
  bool continuing = false;
  while (std::getline(in, line)) {
    const bool valueLine = line.rfind(";\"", 0) == 0;
    if (valueLine || (continuing && line.rfind(";", 0) == 0)) {
      line.erase(0, 1);
      continuing = !line.empty() && line.back() == '\\';
    } else {
      // Any other line ends a continuation, so a ; comment after a finished value stays commented.
      continuing = false;
    }
    out += line + "\n";
  }
  return out;
}

// Holds the settings a driver produced along with every value it asked the fake platform for.
struct Reloaded {
  Settings settings;
  std::vector<std::string> reads;  // "key|name"
};

// The NT driver reads its general settings first and its service settings second, both into the
// same Settings. Win9x has only the first step.
Reloaded ReloadFrom(Registry& registry, bool nt) {
  SettingsFakePlatform platform(registry);
  Reloaded result;
  if (nt) {
    ReloadSettingsNt(platform, result.settings);
    ReadNtServiceSettings(platform, result.settings);
  } else {
    ReloadSettingsWin9x(platform, result.settings);
  }
  result.reads = platform.reads;
  return result;
}

TEST(SampleRegistrySettings, DocumentEverySettingWithItsDefault) {
  // kSample is passed as the source name for the parsed text.
  Registry uncommented = Registry::Parse(UncommentSettings(ReadText(kSample)), kSample);
  for (const bool nt : {true, false}) {
    const char* driver = nt ? "NT" : "Win9x";
    const Reloaded all = ReloadFrom(uncommented, nt);
    // With every documented value uncommented, the result must still equal a default-constructed
    // Settings. This shows that each documented value is its default.
    EXPECT_TRUE(all.settings == Settings{}) << driver << ": a documented value is not the default";
    // With no reads, the loop below would check nothing.
    ASSERT_FALSE(all.reads.empty());

    // Every value the driver reads is documented, at a length the driver accepts: the same value
    // with its first byte changed, alone in the registry, changes a setting.
    for (const std::string& read : all.reads) {
      // Each read is split at its first '|' into a key and a value name.
      const std::string key = read.substr(0, read.find('|'));
      const std::string name = read.substr(read.find('|') + 1);
      std::optional<RegistryValue> value = uncommented.QueryValue(key, name);
      if (!value) {
        ADD_FAILURE() << driver << " reads " << read << ", which the sample does not document";
        continue;
      }
      if (value->data.empty()) continue;  // an empty table: nothing to change
      // Flipping the low bit always changes the byte, for example 0x00 becomes 0x01. The value
      // keeps its length, so the driver still accepts its size.
      value->data[0] ^= 0x01;
      // The registry holds only this value, so any difference from the defaults can come only from
      // it.
      Registry one;
      one.SetValue(key, name, *value);
      EXPECT_FALSE(ReloadFrom(one, nt).settings == Settings{})
          << driver << " ignores " << read << " as the sample documents it";
    }
  }
}

TEST(SampleRegistrySettings, AsShippedChangesNoSetting) {
  const Registry sample = Registry::Load(kSample);
  // In the sample as shipped, every setting is commented out, so neither settings key holds a
  // value.
  EXPECT_TRUE(sample.EnumerateValues(kPomeridgeKey).empty());
  EXPECT_TRUE(sample.EnumerateValues(kPomedrvServiceKey).empty());
}

}  // namespace
