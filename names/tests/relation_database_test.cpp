// The extension mapping database: the stored record layout, normalisation, the reload of
// "SuffixDefault" and "RelationData", and the lookups in both directions.
#include "relation_database.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "name_layer.h"
#include "raise_status.h"
#include "relation_test_support.h"
#include "settings_fake_platform.h"

namespace {

// Puts RELATION_REMOVE_WHEN_MATCHED into the top byte of the flags, the byte that holds remove
// rule 0x01 in 0x01040000.
constexpr uint32_t kRemoveWhenMatched = uint32_t{RELATION_REMOVE_WHEN_MATCHED} << 24;
constexpr uint32_t kBuiltInFlags = 0x01040000;  // append unless the same, leave the extension

// ---------------------------------------------------------------------------------------------
// The stored form

TEST(RelationEntryLayout, ReadsAndWritesTheFortyTwoStoredBytes) {
  const std::vector<uint8_t> stored = {
      0x03, 0x00, 0x04, 0x02,                          // flags 0x02040003
      'T',  'E',  'X',  'T',                           // type
      'P',  'D',  'F',  0x00,                          // creator, padded with a zero byte
      0x04, 0x00,                                      // long extension: 4 bytes
      't',  0x00, 0x16, 0x04, 0,    0, 0, 0, 0, 0,  // "t" U+0416, then zeros to 20 bytes
      0,    0,    0,    0,    0,    0, 0, 0, 0, 0,  //
      0x06, 0x00,                                      // short extension: 6 bytes
      'T',  0x00, 'X',  0x00, 'T',  0x00,              // "TXT"
  };
  // Checked first, so a change in the entry size stops the test before the field checks below.
  ASSERT_EQ(stored.size(), kRelationEntryBytes);

  const RelationEntry entry = RelationEntryFromBytes(stored.data());
  EXPECT_EQ(entry.flags, 0x02040003u);
  EXPECT_EQ(entry.type, 0x54455854u);
  EXPECT_EQ(entry.type, FourCharCode("TEXT"));
  EXPECT_EQ(entry.creator, 0x50444600u);
  EXPECT_EQ(entry.longExtensionLength, 4);
  EXPECT_EQ(entry.longExtension[0], u't');
  EXPECT_EQ(entry.longExtension[1], u'\u0416');
  EXPECT_EQ(entry.shortExtensionLength, 6);
  EXPECT_EQ(std::u16string(entry.shortExtension, 3), u"TXT");

  // Filled with 0xEE, so any byte the writer leaves untouched makes the comparison with stored
  // fail.
  std::vector<uint8_t> written(kRelationEntryBytes, 0xEE);
  RelationEntryToBytes(entry, written.data());
  EXPECT_EQ(written, stored);
}

// The built-in fallback carries no extension, so lookups that fall back to it give none.
TEST(RelationEntryLayout, TheBuiltInDefaultIsTextMdosAppendingUnlessTheSame) {
  const RelationEntry entry = BuiltInDefaultRelation();
  EXPECT_EQ(entry.flags, kBuiltInFlags);
  EXPECT_EQ(RelationAppendRule(entry.flags), RELATION_APPEND_UNLESS_SAME);
  EXPECT_EQ(RelationRemoveRule(entry.flags), RELATION_REMOVE_NEVER);
  EXPECT_EQ(CodeText(entry.type), "'TEXT'");
  EXPECT_EQ(CodeText(entry.creator), "'mdos'");
  EXPECT_EQ(entry.longExtensionLength, 0);
  EXPECT_EQ(entry.shortExtensionLength, 0);
}

// ---------------------------------------------------------------------------------------------
// Normalisation

struct NormalizeCase {
  const char* what;
  uint32_t flags;
  std::u16string_view stored;  // up to 10 units
  uint16_t storedLength;       // bytes, as stored (may be wrong)
  uint32_t expectedFlags;
  std::u16string_view expectedLong;
  std::u16string_view expectedShort;
};

// Copies at most kRelationLongExtensionUnits units but stores length as given, so a case can give
// a length that is odd, shorter than the text, or longer than the field. The short extension is
// seeded with "ZZ" so that its rebuilding shows.
RelationEntry EntryOf(uint32_t flags, std::u16string_view extension, uint16_t length) {
  RelationEntry entry;
  entry.flags = flags;
  entry.type = FourCharCode("TEXT");
  entry.creator = FourCharCode("ttxt");
  for (size_t i = 0; i < extension.size() && i < kRelationLongExtensionUnits; ++i)
    entry.longExtension[i] = extension[i];
  entry.longExtensionLength = length;
  // Whatever the record held as its short extension is replaced.
  entry.shortExtension[0] = u'Z';
  entry.shortExtension[1] = u'Z';
  entry.shortExtensionLength = 4;
  return entry;
}

// The record normalisation is expected to give: the extensions in place, every unused unit zero.
RelationEntry ExpectedEntry(uint32_t flags, std::u16string_view longExtension, std::u16string_view shortExtension) {
  RelationEntry entry;
  entry.flags = flags;
  entry.type = FourCharCode("TEXT");
  entry.creator = FourCharCode("ttxt");
  for (size_t i = 0; i < longExtension.size(); ++i) entry.longExtension[i] = longExtension[i];
  entry.longExtensionLength = static_cast<uint16_t>(2 * longExtension.size());
  for (size_t i = 0; i < shortExtension.size(); ++i) entry.shortExtension[i] = shortExtension[i];
  entry.shortExtensionLength = static_cast<uint16_t>(2 * shortExtension.size());
  return entry;
}

// The field checks go through Utf8 so that failures print readable text. The final whole-entry
// comparison also catches stray units past the lengths.
void ExpectNormalizedAs(const NormalizeCase& c) {
  RelationEntry entry = EntryOf(c.flags, c.stored, c.storedLength);
  NormalizeRelationEntryRequest request;
  request.entry = &entry;
  NameServiceRequest(&request);
  EXPECT_EQ(request.status, STATUS_SUCCESS) << c.what;
  const RelationEntry expected = ExpectedEntry(c.expectedFlags, c.expectedLong, c.expectedShort);
  EXPECT_EQ(entry.flags, expected.flags) << c.what;
  EXPECT_EQ(Utf8(std::u16string_view(entry.longExtension, entry.longExtensionLength / 2)), Utf8(c.expectedLong))
      << c.what;
  EXPECT_EQ(Utf8(std::u16string_view(entry.shortExtension, entry.shortExtensionLength / 2)), Utf8(c.expectedShort))
      << c.what;
  EXPECT_TRUE(entry == expected) << c.what << ": unused units are not zero";
}

// Examples: for "html" the long extension stays and the short one is cut to "HTM", so only the
// short-altered flag is set. A stored length of 5 bytes covers "ab" plus half a unit and counts as
// altered. Trailing dots and spaces are trimmed with no flag.
TEST(NormalizeRelationEntry, ConvertsTheExtensionsAndFlagsWhatItAltered) {
  const NormalizeCase cases[] = {
      {"plain", 0, u"txt", 6, 0, u"txt", u"TXT"},
      {"long extension cut to 3 for the short one", 0, u"html", 8, RELATION_SHORT_EXTENSION_ALTERED, u"html",
       u"HTM"},
      {"':' is invalid on Windows", 0, u"a:b", 6, RELATION_LONG_EXTENSION_ALTERED, u"a_b", u"A_B"},
      {"invalid in both", 0, u"a*b?", 8, RELATION_LONG_EXTENSION_ALTERED | RELATION_SHORT_EXTENSION_ALTERED, u"a_b_",
       u"A_B"},
      {"a control character", 0, u"x\x0Dy", 6, RELATION_LONG_EXTENSION_ALTERED, u"x_y", u"X_Y"},
      {"'+' is valid in long names only", 0, u"c++", 6, RELATION_SHORT_EXTENSION_ALTERED, u"c++", u"C__"},
      {"'.' kept inside, dropped from the short one", 0, u"tar.gz", 12, RELATION_SHORT_EXTENSION_ALTERED, u"tar.gz",
       u"TAR"},
      {"trailing dots and spaces removed without a flag", 0, u"txt. .", 12, 0, u"txt", u"TXT"},
      {"only dots", 0, u"...", 6, 0, u"", u""},
      {"empty", 0, u"", 0, 0, u"", u""},
      {"letters of the allowed list", 0, u"\u00e9t\u00e9", 6, 0, u"\u00e9t\u00e9", u"\u00c9T\u00c9"},
      {"a letter outside the allowed list", 0, u"\u0416", 2, RELATION_LONG_EXTENSION_ALTERED, u"_", u"_"},
      {"units past the stored length are ignored", 0, u"abc", 2, 0, u"a", u"A"},
      {"odd stored length", 0, u"abc", 5, RELATION_LONG_EXTENSION_ALTERED, u"ab", u"AB"},
      {"stored length beyond the field", 0, u"abcdefghij", 30,
       RELATION_LONG_EXTENSION_ALTERED | RELATION_SHORT_EXTENSION_ALTERED, u"abcdefghij", u"ABC"},
      {"only the meaningful flags are kept", 0xFFFFFFF0, u"txt", 6, 0x030F0000, u"txt", u"TXT"},
      {"directions kept", 0x00000003, u"txt", 6, 0x00000003, u"txt", u"TXT"},
      {"stale altered flags are cleared", RELATION_LONG_EXTENSION_ALTERED | RELATION_SHORT_EXTENSION_ALTERED, u"txt", 6,
       0, u"txt", u"TXT"},
  };
  // The machine's lifetime keeps the name services running for the cases; the closed-state test
  // shows they are refused once it is gone.
  RelationMachine machine;
  for (const NormalizeCase& c : cases) ExpectNormalizedAs(c);
}

TEST(NormalizeRelationEntry, FollowsTheCharacterSettings) {
  struct Case {
    const char* what;
    const char* value;
    std::vector<uint8_t> data;
    NormalizeCase normalize;
  };
  const Case cases[] = {
      {"CharInvalidPc '-'", "CharInvalidPc", {0x2D, 0x00},
       {"", 0, u"a:b", 6, RELATION_LONG_EXTENSION_ALTERED, u"a-b", u"A-B"}},
      {"CharMap2PCData ':' to '!'", "CharMap2PCData", {':', 0x00, '!', 0x00},
       {"", 0, u"a:b", 6, RELATION_LONG_EXTENSION_ALTERED, u"a!b", u"A!B"}},
      {"MapSfmCompatible keeps '*' as a private-use character", "MapSfmCompatible", {1, 0, 0, 0},
       {"", 0, u"a*b", 6, RELATION_SHORT_EXTENSION_ALTERED, u"a\uF021b", u"A_B"}},
      {"RestrictExtendedChars 0 lets every letter through", "RestrictExtendedChars", {0, 0, 0, 0},
       {"", 0, u"\u0436", 2, 0, u"\u0436", u"\u0416"}},
  };
  for (const Case& c : cases) {
    // A fresh machine for each case, so a setting does not carry into the next. Every value is
    // written as binary, four bytes for the numeric settings, and applied by Reload.
    RelationMachine machine;
    machine.registry.SetValue(kPomeridgeKey, c.value, REG_BINARY, c.data);
    machine.Reload();
    NormalizeCase normalize = c.normalize;
    normalize.what = c.what;
    ExpectNormalizedAs(normalize);
  }
}

// A default request has no entry. The error comes back in status, and with NAME_CONTROL_RAISE the
// same status is thrown as a StatusException.
TEST(NormalizeRelationEntry, ANullRecordIsAnInvalidParameter) {
  RelationMachine machine;
  NormalizeRelationEntryRequest request;
  NameServiceRequest(&request);
  EXPECT_EQ(request.status, STATUS_INVALID_PARAMETER);

  request.control = NAME_CONTROL_RAISE;
  try {
    NameServiceRequest(&request);
    ADD_FAILURE() << "no exception";
  } catch (const StatusException& failure) {
    EXPECT_EQ(failure.status, STATUS_INVALID_PARAMETER);
  }
}

// ---------------------------------------------------------------------------------------------
// Lookups

const std::vector<StoredRelation> kLookupRecords = {
    {kRemoveWhenMatched, "TEXT", "****", u"txt"},
    {0, "TEXT", "ttxt", u"doc"},  // exact match, after a wildcard of the same type
    {0, "W8BN", "MSWD", u"doc"},  // the same extension again: never reached from a PC name
    {RELATION_NOT_MAC_TO_PC, "GIFf", "8BIM", u"gif"},
    {0, "GIFf", "****", u"giff"},
    {RELATION_NOT_PC_TO_MAC, "PNGf", "8BIM", u"png"},
    {0, "PNGf", "ogle", u"png"},
    {0, "JPEG", "****", u"jpeg"},
    {0, "BINA", "hDmp", u""},
    {0, "ODD ", "ball", u"a:b"},
    {RELATION_NOT_MAC_TO_PC | RELATION_NOT_PC_TO_MAC, "XXXX", "****", u"off"},
    {0, "SIT!", "****", u"sit"},
    {0, "SIT!", "****", u"sea"},  // a later wildcard of the same type
    {0, "HTML", "MOSS", u"html"},
};

class RelationLookupTest : public ::testing::Test {
 protected:
  // Each test starts with kLookupRecords loaded by a reload and the built-in default in force.
  void SetUp() override {
    machine_.SetRelationData(RelationBytes(kLookupRecords));
    machine_.Reload();
  }
  RelationMachine machine_;
};

// shortColumn matches the extension against the short extensions of the records instead of the
// long ones.
struct ExtensionCase {
  std::u16string_view extension;  // with its '.'
  bool shortColumn;
  NTSTATUS status;
  uint32_t flags;
  const char* type;
  const char* creator;
};

// For example, ".off" matches only a record barred in both directions. That record is skipped, and
// the built-in default comes back with RELATION_DEFAULT_USED. ".jpeg" in the short column misses
// because that column holds the derived "JPE", and ".giff" reports
// RELATION_SHORT_EXTENSION_ALTERED because its short form was cut to three letters.
TEST_F(RelationLookupTest, ByExtensionFindsTheFirstUsableRecordIgnoringCase) {
  const NTSTATUS kDefault = RELATION_DEFAULT_USED;
  const ExtensionCase cases[] = {
      // A wildcard creator comes back as the default's creator.
      {u".txt", false, 0, kRemoveWhenMatched, "TEXT", "mdos"},
      {u".TXT", false, 0, kRemoveWhenMatched, "TEXT", "mdos"},
      {u".tXt", true, 0, kRemoveWhenMatched, "TEXT", "mdos"},
      // Two records with the same extension: the first wins.
      {u".doc", false, 0, 0, "TEXT", "ttxt"},
      // Going PC to Mac only is used here; going Mac to PC only is not.
      {u".gif", false, 0, RELATION_NOT_MAC_TO_PC, "GIFf", "8BIM"},
      {u".png", false, 0, 0, "PNGf", "ogle"},
      {u".off", false, kDefault, kBuiltInFlags, "TEXT", "mdos"},
      // The long and the short column.
      {u".jpeg", false, 0, RELATION_SHORT_EXTENSION_ALTERED, "JPEG", "mdos"},
      {u".JPE", true, 0, RELATION_SHORT_EXTENSION_ALTERED, "JPEG", "mdos"},
      {u".jpeg", true, kDefault, kBuiltInFlags, "TEXT", "mdos"},
      {u".jpe", false, kDefault, kBuiltInFlags, "TEXT", "mdos"},
      {u".HTM", true, 0, RELATION_SHORT_EXTENSION_ALTERED, "HTML", "MOSS"},
      // A name ending in '.' matches the first record without an extension.
      {u".", false, 0, 0, "BINA", "hDmp"},
      // No extension at all: the default.
      {u"", false, kDefault, kBuiltInFlags, "TEXT", "mdos"},
      // The record's ':' was stored as '_'.
      {u".a_b", false, 0, RELATION_LONG_EXTENSION_ALTERED, "ODD ", "ball"},
      {u".a:b", false, kDefault, kBuiltInFlags, "TEXT", "mdos"},
      // Lengths must agree.
      {u".tx", false, kDefault, kBuiltInFlags, "TEXT", "mdos"},
      {u".txtx", false, kDefault, kBuiltInFlags, "TEXT", "mdos"},
      {u".xyz", false, kDefault, kBuiltInFlags, "TEXT", "mdos"},
      {u".giff", false, 0, RELATION_SHORT_EXTENSION_ALTERED, "GIFf", "mdos"},
  };
  for (const ExtensionCase& c : cases) {
    const std::string what = Utf8(c.extension) + (c.shortColumn ? " (short column)" : "");
    const ByExtensionResult result = LookUpExtension(c.extension, c.shortColumn);
    EXPECT_EQ(result.status, c.status) << what;
    EXPECT_EQ(result.flags, c.flags) << what;
    EXPECT_EQ(CodeText(result.type), CodeText(Code(c.type))) << what;
    EXPECT_EQ(CodeText(result.creator), CodeText(Code(c.creator))) << what;
  }
}

struct TypeCase {
  const char* type;
  const char* creator;
  NTSTATUS status;
  uint32_t flags;
  std::u16string_view longExtension;
  std::u16string_view shortExtension;
};

// Within a type, an exact creator beats any wildcard, even an earlier one. A creator with no exact
// record, such as "R*ch" for TEXT, falls to the first usable wildcard. The PNGf record barred from
// PC to Mac is still used in this direction, while the GIFf record barred from Mac to PC is
// skipped.
TEST_F(RelationLookupTest, ByTypeTakesAnExactMatchOverAWildcard) {
  const NTSTATUS kDefault = RELATION_DEFAULT_USED;
  const uint32_t kShortAltered = RELATION_SHORT_EXTENSION_ALTERED;
  const TypeCase cases[] = {
      {"TEXT", "ttxt", 0, 0, u".doc", u".DOC"},  // exact beats the earlier wildcard
      {"TEXT", "R*ch", 0, kRemoveWhenMatched, u".txt", u".TXT"},
      {"W8BN", "MSWD", 0, 0, u".doc", u".DOC"},
      // The exact record is going PC to Mac only: the wildcard after it is used.
      {"GIFf", "8BIM", 0, kShortAltered, u".giff", u".GIF"},
      {"PNGf", "8BIM", 0, RELATION_NOT_PC_TO_MAC, u".png", u".PNG"},
      {"JPEG", "ogle", 0, kShortAltered, u".jpeg", u".JPE"},
      {"ODD ", "ball", 0, RELATION_LONG_EXTENSION_ALTERED, u".a_b", u".A_B"},
      // A record without extensions gives none.
      {"BINA", "hDmp", 0, 0, u"", u""},
      // The first of two wildcards of the same type.
      {"SIT!", "SITx", 0, 0, u".sit", u".SIT"},
      // Don't use.
      {"XXXX", "ttxt", kDefault, kBuiltInFlags, u"", u""},
      // Type and creator compare exactly.
      {"text", "ttxt", kDefault, kBuiltInFlags, u"", u""},
      {"ttxt", "TEXT", kDefault, kBuiltInFlags, u"", u""},
      {"HTML", "moss", kDefault, kBuiltInFlags, u"", u""},
  };
  for (const TypeCase& c : cases) {
    const std::string what = std::string(c.type) + "/" + c.creator;
    const ByTypeResult result = LookUpType(Code(c.type), Code(c.creator));
    EXPECT_EQ(result.status, c.status) << what;
    EXPECT_EQ(result.flags, c.flags) << what;
    EXPECT_EQ(Utf8(result.longExtension), Utf8(c.longExtension)) << what;
    EXPECT_EQ(Utf8(result.shortExtension), Utf8(c.shortExtension)) << what;
  }
}

// Capacities are in bytes and must hold the dot as well. ".html" is 5 units, or 10 bytes, so a
// capacity of 9 gives nothing, and ".HTM" needs 8. A buffer that is too small empties only that
// extension, and the status stays a success.
TEST_F(RelationLookupTest, ByTypeGivesAnExtensionOnlyWhenTheBufferHoldsItWithItsDot) {
  struct Case {
    uint16_t longCapacity;
    uint16_t shortCapacity;
    std::u16string_view longExtension;
    std::u16string_view shortExtension;
  };
  const Case cases[] = {
      {22, 8, u".html", u".HTM"},
      {10, 8, u".html", u".HTM"},
      {9, 7, u"", u""},
      {0, 0, u"", u""},
  };
  for (const Case& c : cases) {
    const ByTypeResult result = LookUpType(Code("HTML"), Code("MOSS"), c.longCapacity, c.shortCapacity);
    EXPECT_EQ(result.status, STATUS_SUCCESS);
    EXPECT_EQ(Utf8(result.longExtension), Utf8(c.longExtension)) << c.longCapacity;
    EXPECT_EQ(Utf8(result.shortExtension), Utf8(c.shortExtension)) << c.shortCapacity;
  }

  // Capacities are given but no buffers: the lookup still succeeds and reports both lengths as 0.
  LookupRelationByTypeRequest request;
  request.type = Code("HTML");
  request.creator = Code("MOSS");
  request.longExtensionLength = 22;  // capacity without a buffer
  request.shortExtensionLength = 8;
  NameServiceRequest(&request);
  EXPECT_EQ(request.status, STATUS_SUCCESS);
  EXPECT_EQ(request.longExtensionLength, 0);
  EXPECT_EQ(request.shortExtensionLength, 0);
}

// A length of 3 bytes ends in half a unit, and a null pointer with length 8 has no text. Both are
// refused with STATUS_INVALID_PARAMETER.
TEST_F(RelationLookupTest, AnExtensionOfOddLengthOrWithoutTextIsAnInvalidParameter) {
  const char16_t dot[] = u".txt";
  struct Case {
    uint16_t length;
    const char16_t* extension;
  };
  for (const Case& c : {Case{3, dot}, Case{8, nullptr}}) {
    LookupRelationByExtensionRequest request;
    request.extensionLength = c.length;
    request.extension = c.extension;
    NameServiceRequest(&request);
    EXPECT_EQ(request.status, STATUS_INVALID_PARAMETER) << c.length;
  }
}

// ---------------------------------------------------------------------------------------------
// Reload

const StoredRelation kText = {kRemoveWhenMatched, "TEXT", "ttxt", u"txt"};
const StoredRelation kDoc = {0, "W8BN", "MSWD", u"doc"};
const StoredRelation kGif = {0, "GIFf", "ogle", u"gif"};

// resize cuts the bytes, or pads them with zeros when length is larger.
std::vector<uint8_t> Cut(std::vector<uint8_t> bytes, size_t length) {
  bytes.resize(length);
  return bytes;
}

// Records are 42 bytes, and a partial one is ignored. 41 bytes give none; 100 give two, using 84;
// 125 still give two; 126 give all three.
TEST(RelationDatabaseReload, TakesOnlyWholeRecordsOfRelationData) {
  struct Case {
    const char* what;
    bool present;
    std::vector<uint8_t> data;
    bool txt, doc, gif;  // which records are found afterwards
  };
  const std::vector<uint8_t> three = RelationBytes({kText, kDoc, kGif});
  const Case cases[] = {
      {"missing", false, {}, false, false, false},
      {"empty", true, {}, false, false, false},
      {"41 bytes", true, Cut(three, 41), false, false, false},
      {"42 bytes", true, Cut(three, 42), true, false, false},
      {"100 bytes", true, Cut(three, 100), true, true, false},
      {"125 bytes", true, Cut(three, 125), true, true, false},
      {"126 bytes", true, three, true, true, true},
  };
  for (const Case& c : cases) {
    RelationMachine machine;
    if (c.present) machine.SetRelationData(c.data);
    machine.Reload();
    EXPECT_EQ(LookUpExtension(u".txt").status == STATUS_SUCCESS, c.txt) << c.what;
    EXPECT_EQ(LookUpExtension(u".doc").status == STATUS_SUCCESS, c.doc) << c.what;
    EXPECT_EQ(LookUpExtension(u".gif").status == STATUS_SUCCESS, c.gif) << c.what;
    EXPECT_EQ(LookUpType(Code("GIFf"), Code("ogle")).status == STATUS_SUCCESS, c.gif) << c.what;
  }
}

TEST(RelationDatabaseReload, UsesSuffixDefaultOnlyWhenItIsExactlyOneRecord) {
  // The flags 0xFFFFFFFF are masked by normalisation to the 0x030F0003 checked below.
  const std::vector<uint8_t> binary = RelationBytes({0xFFFFFFFF, "BINA", "????", u"bin"});
  struct Case {
    const char* what;
    bool present;
    std::vector<uint8_t> data;
    bool used;
  };
  std::vector<uint8_t> longer = binary;
  longer.push_back(0);
  const Case cases[] = {
      {"missing", false, {}, false},
      {"41 bytes", true, Cut(binary, 41), false},
      {"42 bytes", true, binary, true},
      {"43 bytes", true, longer, false},
      {"two records", true, RelationBytes({{0, "BINA", "????", u"bin"}, kText}), false},
  };
  for (const Case& c : cases) {
    RelationMachine machine;
    if (c.present) machine.SetSuffixDefault(c.data);
    machine.Reload();
    const ByExtensionResult byExtension = LookUpExtension(u".xyz");
    const ByTypeResult byType = LookUpType(Code("????"), Code("????"));
    EXPECT_EQ(byExtension.status, RELATION_DEFAULT_USED) << c.what;
    EXPECT_EQ(byType.status, RELATION_DEFAULT_USED) << c.what;
    if (c.used) {
      // Normalised: flags masked, short extension derived.
      EXPECT_EQ(byExtension.flags, 0x030F0003u) << c.what;
      EXPECT_EQ(CodeText(byExtension.type), "'BINA'") << c.what;
      EXPECT_EQ(CodeText(byExtension.creator), CodeText(Code("????"))) << c.what;
      EXPECT_EQ(Utf8(byType.longExtension), ".bin") << c.what;
      EXPECT_EQ(Utf8(byType.shortExtension), ".BIN") << c.what;
    } else {
      EXPECT_EQ(byExtension.flags, kBuiltInFlags) << c.what;
      EXPECT_EQ(CodeText(byExtension.type), "'TEXT'") << c.what;
      EXPECT_EQ(CodeText(byExtension.creator), "'mdos'") << c.what;
      EXPECT_EQ(Utf8(byType.longExtension), "") << c.what;
    }
  }
}

// The record's "****" creator is reported as the creator of the SuffixDefault read in the same
// reload, not mdos.
TEST(RelationDatabaseReload, AWildcardCreatorBecomesTheCurrentDefaultsCreator) {
  RelationMachine machine;
  machine.SetRelationData(RelationBytes({{0, "TEXT", "****", u"txt"}}));
  machine.SetSuffixDefault(RelationBytes({0x01040000, "TEXT", "R*ch", u""}));
  machine.Reload();
  EXPECT_EQ(CodeText(LookUpExtension(u".txt").creator), "'R*ch'");
}

// Each reload drops whatever the registry no longer holds. Deleting SuffixDefault brings back the
// built-in TEXT default, and deleting RelationData leaves no records.
TEST(RelationDatabaseReload, ReplacesEverythingEachTime) {
  RelationMachine machine;
  machine.SetRelationData(RelationBytes({kText, kDoc}));
  machine.SetSuffixDefault(RelationBytes({0, "BINA", "????", u""}));
  machine.Reload();
  ASSERT_EQ(LookUpExtension(u".doc").status, STATUS_SUCCESS);
  ASSERT_EQ(CodeText(LookUpExtension(u".xyz").type), "'BINA'");

  machine.SetRelationData(RelationBytes({kGif}));
  machine.registry.DeleteValue(kPomCommonKey, kSuffixDefaultValue);
  machine.Reload();
  EXPECT_EQ(LookUpExtension(u".doc").status, RELATION_DEFAULT_USED);
  EXPECT_EQ(LookUpExtension(u".gif").status, STATUS_SUCCESS);
  EXPECT_EQ(CodeText(LookUpExtension(u".xyz").type), "'TEXT'");

  machine.registry.DeleteValue(kPomCommonKey, kRelationDataValue);
  machine.Reload();
  EXPECT_EQ(LookUpExtension(u".gif").status, RELATION_DEFAULT_USED);
}

// A host whose allocations fail on demand.
class FailingAllocationPlatform : public SettingsFakePlatform {
 public:
  using SettingsFakePlatform::SettingsFakePlatform;
  // Set between reloads to make every later allocation raise STATUS_INSUFFICIENT_RESOURCES.
  bool failAllocations = false;
  void* Allocate(size_t size, uint32_t flags) override {
    if (failAllocations) RaiseStatus(STATUS_INSUFFICIENT_RESOURCES);
    return SettingsFakePlatform::Allocate(size, flags);
  }
};

// The second reload reads the new BINA default and then fails to allocate. Afterwards the old
// records are gone and the new default answers. A later reload with allocations working restores
// the records.
TEST(RelationDatabaseReload, OutOfMemoryLeavesTheNewDefaultAndNoRecords) {
  Registry registry;
  registry.SetValue(kPomCommonKey, kRelationDataValue, REG_BINARY, RelationBytes({kText, kDoc}));
  FailingAllocationPlatform platform(registry);
  Settings settings;
  NameLayerStart(platform, settings, NameHost::Nt);
  // This first reload runs with allocations working and loads both records.
  RelationDatabaseReload();
  ASSERT_EQ(LookUpExtension(u".doc").status, STATUS_SUCCESS);

  registry.SetValue(kPomCommonKey, kSuffixDefaultValue, REG_BINARY, RelationBytes({0, "BINA", "????", u""}));
  platform.failAllocations = true;
  try {
    RelationDatabaseReload();
    ADD_FAILURE() << "the reload did not fail";
  } catch (const StatusException& failure) {
    EXPECT_EQ(failure.status, STATUS_INSUFFICIENT_RESOURCES);
  }
  platform.failAllocations = false;
  EXPECT_EQ(LookUpExtension(u".doc").status, RELATION_DEFAULT_USED);
  EXPECT_EQ(CodeText(LookUpExtension(u".doc").type), "'BINA'");

  RelationDatabaseReload();
  EXPECT_EQ(LookUpExtension(u".doc").status, STATUS_SUCCESS);
  NameLayerShutdown();
}

// The hook replaces RelationData at its second read, after the first read has reported the length.
// The expectations take records from the second read, limited to the length seen first. Growing
// from one record to two keeps only kDoc; shrinking from two to kGif gives kGif; deletion leaves
// none.
TEST(RelationDatabaseReload, TakesTheRecordsReadWhenRelationDataChangesDuringTheReload) {
  struct Case {
    const char* what;
    std::vector<StoredRelation> before, after;  // before: when its length is asked for
    bool txt, doc, gif;
  };
  const Case cases[] = {
      {"grew", {kText}, {kDoc, kGif}, false, true, false},
      {"shrank", {kText, kDoc}, {kGif}, false, false, true},
      {"deleted", {kText, kDoc}, {}, false, false, false},
  };
  for (const Case& c : cases) {
    Registry registry;
    registry.SetValue(kPomCommonKey, kRelationDataValue, REG_BINARY, RelationBytes(c.before));
    SettingsFakePlatform platform(registry);
    int reads = 0;
    platform.beforeRead = [&](const char* name) {
      // Counts only reads of RelationData and acts on the second one.
      if (std::string(name) != kRelationDataValue || ++reads != 2) return;
      if (c.after.empty()) {
        registry.DeleteValue(kPomCommonKey, kRelationDataValue);
      } else {
        registry.SetValue(kPomCommonKey, kRelationDataValue, REG_BINARY, RelationBytes(c.after));
      }
    };
    Settings settings;
    NameLayerStart(platform, settings, NameHost::Nt);
    RelationDatabaseReload();
    EXPECT_EQ(reads, 2) << c.what;
    EXPECT_EQ(LookUpExtension(u".txt").status == STATUS_SUCCESS, c.txt) << c.what;
    EXPECT_EQ(LookUpExtension(u".doc").status == STATUS_SUCCESS, c.doc) << c.what;
    EXPECT_EQ(LookUpExtension(u".gif").status == STATUS_SUCCESS, c.gif) << c.what;
    NameLayerShutdown();
  }
}

// ---------------------------------------------------------------------------------------------
// Closed state

TEST(RelationServices, AreRefusedAfterShutdown) {
  {
    RelationMachine machine;
    machine.SetRelationData(RelationBytes({kText}));
    machine.Reload();
    ASSERT_EQ(LookUpExtension(u".txt").status, STATUS_SUCCESS);
  }
  // Once the machine is destroyed, every relation service, normalisation included, answers
  // STATUS_ACCESS_DENIED.
  EXPECT_EQ(LookUpExtension(u".txt").status, STATUS_ACCESS_DENIED);
  EXPECT_EQ(LookUpType(Code("TEXT"), Code("ttxt")).status, STATUS_ACCESS_DENIED);
  RelationEntry entry;
  NormalizeRelationEntryRequest normalize;
  normalize.entry = &entry;
  NameServiceRequest(&normalize);
  EXPECT_EQ(normalize.status, STATUS_ACCESS_DENIED);

  LookupRelationByTypeRequest raising;
  raising.control = NAME_CONTROL_RAISE;
  // With NAME_CONTROL_RAISE the refusal is thrown instead of being stored in status.
  EXPECT_THROW(NameServiceRequest(&raising), StatusException);

  // A new start has the built-in default and no records until it reloads.
  RelationMachine machine;
  EXPECT_EQ(LookUpExtension(u".txt").status, RELATION_DEFAULT_USED);
}

}  // namespace
