// The configuration store: defaults, the exact-width acceptance rule, character tables,
// the reload orders and what a reload does with deleted values.
#include "settings.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>

#include "registry.h"
#include "settings_fake_platform.h"

namespace {

enum class Driver { Nt, Win9x };

void Reload(Driver driver, PlatformServices& services, Settings& settings) {
  if (driver == Driver::Nt) {
    ReloadSettingsNt(services, settings);
  } else {
    ReloadSettingsWin9x(services, settings);
  }
}

std::string DriverName(Driver driver) { return driver == Driver::Nt ? "NT" : "Win9x"; }

// UTF-16LE bytes of `count` code units starting at `first`.
std::vector<uint8_t> Units(size_t count, char16_t first) {
  std::vector<uint8_t> bytes;
  for (size_t i = 0; i < count; ++i) {
    const char16_t unit = static_cast<char16_t>(first + i);
    bytes.push_back(static_cast<uint8_t>(unit));
    bytes.push_back(static_cast<uint8_t>(unit >> 8));
  }
  return bytes;
}

using Field = uint32_t (*)(const Settings&);
#define FIELD(member) [](const Settings& s) -> uint32_t { return s.member; }

TEST(SettingsDefaults, HoldTheDocumentedValues) {
  const Settings s;
  EXPECT_EQ(s.AllowedExtendedCharsLength, 49u);
  EXPECT_EQ(s.AllowedExtendedChars[0], 0x00C7);
  EXPECT_EQ(s.AllowedExtendedChars[43], 0x00DF);
  EXPECT_EQ(s.AllowedExtendedChars[48], 0x00B7);
  EXPECT_TRUE(std::all_of(s.AllowedExtendedChars.begin(), s.AllowedExtendedChars.begin() + 49,
                          [](char16_t c) { return c >= 0xA0 && c <= 0xFF; }));
  EXPECT_TRUE(std::all_of(s.AllowedExtendedChars.begin() + 49, s.AllowedExtendedChars.end(),
                          [](char16_t c) { return c == 0; }));
  EXPECT_EQ(s.CharMap2MacDataCount, 0u);
  EXPECT_EQ(s.CharMap2PCDataCount, 0u);
  EXPECT_EQ(s.CharInvalidPc, u'_');
  EXPECT_EQ(s.EnumDelimiter, u'~');
  EXPECT_EQ(s.VxDMaxVCacheDirtyBytes, 0x200000u);
  EXPECT_EQ(sizeof s.ResourceMode, 1u);
  EXPECT_EQ(sizeof s.ExtensionRelationMode, 1u);
  EXPECT_EQ(sizeof s.DeleteMode, 1u);
}

TEST(SettingsDefaults, RestoreDefaultsKeepsTheLock) {
  Settings s;
  auto* lock = reinterpret_cast<PlatformResource*>(&s);
  s.CharacterTablesLock = lock;
  s.EnumLimit = 77;
  s.ResourceMode = 3;
  s.AllowedExtendedCharsLength = 0;
  s.CharMap2PCData[0] = {u'*', u'x'};
  s.CharMap2PCDataCount = 1;
  RestoreDefaults(s);
  Settings expected;
  expected.CharacterTablesLock = lock;
  EXPECT_TRUE(s == expected);
}

TEST(SettingsDefaults, AnEmptyRegistryLeavesEveryDefault) {
  for (Driver driver : {Driver::Nt, Driver::Win9x}) {
    Registry registry;
    SettingsFakePlatform platform(registry);
    Settings s;
    Reload(driver, platform, s);
    EXPECT_TRUE(s == Settings{}) << DriverName(driver);
  }
}

struct AcceptanceCase {
  const char* description;
  const char* name;
  RegistryValue value;
  Field field;
  uint32_t expectedNt;
  uint32_t expectedWin9x;
};

void PrintTo(const AcceptanceCase& c, std::ostream* os) { *os << c.name << ": " << c.description; }

class SettingsAcceptance : public testing::TestWithParam<AcceptanceCase> {};

TEST_P(SettingsAcceptance, UsesOnlyTheExactWidth) {
  const auto& c = GetParam();
  for (Driver driver : {Driver::Nt, Driver::Win9x}) {
    Registry registry;
    registry.SetValue(kPomeridgeKey, c.name, c.value);
    SettingsFakePlatform platform(registry);
    Settings s;
    Reload(driver, platform, s);
    EXPECT_EQ(c.field(s), driver == Driver::Nt ? c.expectedNt : c.expectedWin9x)
        << c.description << " (" << DriverName(driver) << ")";
  }
}

const RegistryValue kDword0 = MakeDwordValue(0);
const RegistryValue kDword1 = MakeDwordValue(1);

INSTANTIATE_TEST_SUITE_P(
    Cases, SettingsAcceptance,
    testing::Values(
        AcceptanceCase{"1-byte setting as a DWORD is ignored", "ExtensionRelationMode", kDword1,
                       FIELD(ExtensionRelationMode), 2, 2},
        AcceptanceCase{"1-byte binary is accepted", "ExtensionRelationMode", MakeBinaryValue({1}),
                       FIELD(ExtensionRelationMode), 1, 1},
        AcceptanceCase{"the type is not looked at", "ExtensionRelationMode", RegistryValue{REG_SZ, {0}},
                       FIELD(ExtensionRelationMode), 0, 0},
        AcceptanceCase{"1-byte setting of 2 bytes", "ResourceMode", MakeBinaryValue({3, 0}), FIELD(ResourceMode), 2, 2},
        AcceptanceCase{"1-byte setting", "ResourceMode", MakeBinaryValue({3}), FIELD(ResourceMode), 3, 3},
        AcceptanceCase{"1-byte setting", "DeleteMode", MakeBinaryValue({0}), FIELD(DeleteMode), 0, 0},
        AcceptanceCase{"EnumLimit above the maximum", "EnumLimit", MakeDwordValue(100000), FIELD(EnumLimit), 9999,
                       9999},
        AcceptanceCase{"EnumLimit just above", "EnumLimit", MakeDwordValue(10000), FIELD(EnumLimit), 9999, 9999},
        AcceptanceCase{"EnumLimit at the maximum", "EnumLimit", MakeDwordValue(9999), FIELD(EnumLimit), 9999, 9999},
        AcceptanceCase{"EnumLimit highest bit", "EnumLimit", MakeDwordValue(0x80000000), FIELD(EnumLimit), 9999, 9999},
        AcceptanceCase{"EnumLimit zero", "EnumLimit", kDword0, FIELD(EnumLimit), 0, 0},
        AcceptanceCase{"EnumLimit as a QWORD (overflows the buffer)", "EnumLimit",
                       RegistryValue{REG_QWORD, {12, 0, 0, 0, 0, 0, 0, 0}}, FIELD(EnumLimit), 4, 4},
        AcceptanceCase{"EnumLimit of 3 bytes", "EnumLimit", RegistryValue{REG_DWORD, {12, 0, 0}}, FIELD(EnumLimit), 4,
                       4},
        AcceptanceCase{"CharInvalidPc as the string \"-\" (4 bytes)", "CharInvalidPc", MakeStringValue("-"),
                       FIELD(CharInvalidPc), u'_', u'_'},
        AcceptanceCase{"CharInvalidPc as binary 2D 00", "CharInvalidPc", MakeBinaryValue({0x2D, 0x00}),
                       FIELD(CharInvalidPc), u'-', u'-'},
        AcceptanceCase{"CharInvalidMac is little-endian", "CharInvalidMac", MakeBinaryValue({0x20, 0x30}),
                       FIELD(CharInvalidMac), 0x3020, 0x3020},
        AcceptanceCase{"CharInvalidMac as a DWORD", "CharInvalidMac", MakeDwordValue(u'-'), FIELD(CharInvalidMac), u'_',
                       u'_'},
        AcceptanceCase{"EnumDelimiter of 2 bytes", "EnumDelimiter", MakeBinaryValue({'!', 0}), FIELD(EnumDelimiter),
                       u'!', u'!'},
        AcceptanceCase{"a DWORD stored as binary", "MapSfmCompatible", MakeBinaryValue({1, 0, 0, 0}),
                       FIELD(MapSfmCompatible), 1, 1},
        AcceptanceCase{"all four bytes count", "NameCache4kPagesThreshold", MakeDwordValue(0x01020304),
                       FIELD(NameCache4kPagesThreshold), 0x01020304, 0x01020304},
        AcceptanceCase{"an empty value", "SkipTrash", MakeBinaryValue({}), FIELD(SkipTrash), 1, 1},
        AcceptanceCase{"NT only", "PretendNtfs", kDword1, FIELD(PretendNtfs), 1, 0},
        AcceptanceCase{"NT only", "NTUpcasedOemCompare", kDword0, FIELD(NTUpcasedOemCompare), 0, 1},
        AcceptanceCase{"NT only", "EnableAfpResource", kDword0, FIELD(EnableAfpResource), 0, 1},
        AcceptanceCase{"Win9x only", "EnableVxDVolIoctlGateway", kDword0, FIELD(EnableVxDVolIoctlGateway), 1, 0},
        AcceptanceCase{"Win9x only", "VxDMaxVCacheDirtyBytes", MakeDwordValue(4096), FIELD(VxDMaxVCacheDirtyBytes),
                       0x200000, 4096},
        AcceptanceCase{"NT reads it from the service key", "DisableAtapi2ZipAMode", kDword0,
                       FIELD(DisableAtapi2ZipAMode), 1, 0},
        AcceptanceCase{"any value but 0 keeps the VxD", "LoadPomedrvVxD", MakeDwordValue(7), FIELD(LoadPomedrvVxD), 1,
                       7},
        AcceptanceCase{"both", "DefaultTextEncodingBase", MakeDwordValue(3), FIELD(DefaultTextEncodingBase), 3, 3},
        AcceptanceCase{"both", "EnableSequoiaSupport", kDword0, FIELD(EnableSequoiaSupport), 0, 0},
        AcceptanceCase{"both", "Block0SubstituteBlockSize", MakeDwordValue(2048), FIELD(Block0SubstituteBlockSize),
                       2048, 2048}));

struct TableCase {
  const char* description;
  const char* name;
  std::vector<uint8_t> data;
  uint32_t expectedNt;     // characters or pairs used
  uint32_t expectedWin9x;  // characters or pairs used; kDefaultTable: the default
};
constexpr uint32_t kDefaultTable = 0xFFFFFFFF;

void PrintTo(const TableCase& c, std::ostream* os) { *os << c.name << ": " << c.description; }

class SettingsTables : public testing::TestWithParam<TableCase> {};

// The values are sequences of units from U+0100, so each used unit tells its position.
TEST_P(SettingsTables, UseAnyLengthUpToTheMaximum) {
  const auto& c = GetParam();
  const bool allowed = std::string(c.name) == "AllowedExtendedChars";
  for (Driver driver : {Driver::Nt, Driver::Win9x}) {
    Registry registry;
    registry.SetValue(kPomeridgeKey, c.name, MakeBinaryValue(c.data));
    SettingsFakePlatform platform(registry);
    Settings s;
    // A table read before must not survive a later reload.
    s.CharMap2PCData[0] = {1, 2};
    s.CharMap2PCDataCount = 1;
    s.CharMap2MacData[0] = {1, 2};
    s.CharMap2MacDataCount = 1;
    Reload(driver, platform, s);
    const uint32_t expected = driver == Driver::Nt ? c.expectedNt : c.expectedWin9x;
    const std::string where = std::string(c.description) + " (" + DriverName(driver) + ")";
    if (allowed) {
      if (expected == kDefaultTable) {
        EXPECT_EQ(s.AllowedExtendedCharsLength, 49u) << where;
        EXPECT_EQ(s.AllowedExtendedChars, kDefaultAllowedExtendedChars) << where;
        continue;
      }
      ASSERT_EQ(s.AllowedExtendedCharsLength, expected) << where;
      for (uint32_t i = 0; i < kAllowedExtendedCharsMax; ++i) {
        EXPECT_EQ(s.AllowedExtendedChars[i], i < expected ? 0x100 + i : 0) << where << " at " << i;
      }
    } else {
      const bool toPc = std::string(c.name) == "CharMap2PCData";
      const auto& pairs = toPc ? s.CharMap2PCData : s.CharMap2MacData;
      const uint32_t count = toPc ? s.CharMap2PCDataCount : s.CharMap2MacDataCount;
      ASSERT_EQ(count, expected == kDefaultTable ? 0 : expected) << where;
      for (uint32_t i = 0; i < count; ++i) {
        EXPECT_EQ(pairs[i].from, 0x100 + 2 * i) << where;
        EXPECT_EQ(pairs[i].to, 0x101 + 2 * i) << where;
      }
      EXPECT_EQ((toPc ? s.CharMap2MacDataCount : s.CharMap2PCDataCount), 0u) << where;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SettingsTables,
    testing::Values(TableCase{"three characters", "AllowedExtendedChars", Units(3, 0x100), 3, 3},
                    TableCase{"an odd byte is dropped", "AllowedExtendedChars",
                              [] {
                                auto d = Units(3, 0x100);
                                d.push_back(0x41);
                                return d;
                              }(),
                              3, 3},
                    TableCase{"empty", "AllowedExtendedChars", {}, 0, 0},
                    TableCase{"exactly the maximum", "AllowedExtendedChars", Units(256, 0x100), 256, 256},
                    TableCase{"one character too long", "AllowedExtendedChars", Units(257, 0x100), 256, kDefaultTable},
                    TableCase{"two pairs", "CharMap2PCData", Units(4, 0x100), 2, 2},
                    TableCase{"a partial pair is dropped", "CharMap2PCData", Units(5, 0x100), 2, 2},
                    TableCase{"64 pairs", "CharMap2PCData", Units(128, 0x100), 64, 64},
                    TableCase{"65 pairs", "CharMap2PCData", Units(130, 0x100), 64, kDefaultTable},
                    TableCase{"one pair", "CharMap2MacData", Units(2, 0x100), 1, 1},
                    TableCase{"far too long", "CharMap2MacData", Units(1000, 0x100), 64, kDefaultTable}));

TEST(SettingsTablesLock, TablesAreReplacedUnderTheExclusiveLock) {
  Registry registry;
  SettingsFakePlatform platform(registry);
  Settings s;
  s.CharacterTablesLock = reinterpret_cast<PlatformResource*>(&s);
  ReloadSettingsNt(platform, s);
  EXPECT_EQ(platform.exclusiveAcquires, 1);
  EXPECT_EQ(platform.releases, 1);
  ReloadSettingsWin9x(platform, s);
  EXPECT_EQ(platform.exclusiveAcquires, 2);
  EXPECT_EQ(platform.releases, 2);
}

// A value set, then deleted: does the next reload bring back the default?
struct DeletionCase {
  const char* name;
  RegistryValue value;
  Field field;
  uint32_t set;
  bool readByNt;
  bool readByWin9x;
  bool keptByWin9x;  // VxD, dual-media and block 0 values
};

// Every value of the settings key, each set to something other than its default.
const DeletionCase kDeletionCases[] = {
    {"MapSfmCompatible", MakeDwordValue(1), FIELD(MapSfmCompatible), 1, true, true, false},
    {"RestrictExtendedChars", MakeDwordValue(0), FIELD(RestrictExtendedChars), 0, true, true, false},
    {"CharInvalidMac", MakeBinaryValue({'-', 0}), FIELD(CharInvalidMac), '-', true, true, false},
    {"CharInvalidPc", MakeBinaryValue({'-', 0}), FIELD(CharInvalidPc), '-', true, true, false},
    {"AllowedExtendedChars", MakeBinaryValue(Units(2, 0x100)), FIELD(AllowedExtendedCharsLength), 2, true, true, false},
    {"CharMap2MacData", MakeBinaryValue(Units(2, 0x100)), FIELD(CharMap2MacDataCount), 1, true, true, false},
    {"CharMap2PCData", MakeBinaryValue(Units(6, 0x100)), FIELD(CharMap2PCDataCount), 3, true, true, false},
    {"ResourceMode", MakeBinaryValue({3}), FIELD(ResourceMode), 3, true, true, false},
    {"ExtensionRelationMode", MakeBinaryValue({0}), FIELD(ExtensionRelationMode), 0, true, true, false},
    {"EnumDelimiter", MakeBinaryValue({'#', 0}), FIELD(EnumDelimiter), '#', true, true, false},
    {"EnumLimit", MakeDwordValue(20), FIELD(EnumLimit), 20, true, true, false},
    {"EnumerateLossyLongNames", MakeDwordValue(1), FIELD(EnumerateLossyLongNames), 1, true, true, false},
    {"EnumerateLossyShortNames", MakeDwordValue(0), FIELD(EnumerateLossyShortNames), 0, true, true, false},
    {"PreventDosDeviceNames", MakeDwordValue(0), FIELD(PreventDosDeviceNames), 0, true, true, false},
    {"NameCache4kPagesThreshold", MakeDwordValue(9), FIELD(NameCache4kPagesThreshold), 9, true, true, false},
    {"NTUpcasedOemCompare", MakeDwordValue(0), FIELD(NTUpcasedOemCompare), 0, true, false, false},
    {"DefaultTextEncodingBase", MakeDwordValue(1), FIELD(DefaultTextEncodingBase), 1, true, true, false},
    {"EnableSequoiaSupport", MakeDwordValue(0), FIELD(EnableSequoiaSupport), 0, true, true, false},
    {"EnableAfpResource", MakeDwordValue(0), FIELD(EnableAfpResource), 0, true, false, false},
    {"EnableDirAfpInfo", MakeDwordValue(0), FIELD(EnableDirAfpInfo), 0, true, false, false},
    {"EnableFileAfpInfo", MakeDwordValue(0), FIELD(EnableFileAfpInfo), 0, true, false, false},
    {"MapAfpRootStreams", MakeDwordValue(0), FIELD(MapAfpRootStreams), 0, true, false, false},
    {"PretendNtfs", MakeDwordValue(1), FIELD(PretendNtfs), 1, true, false, false},
    {"DeleteMode", MakeBinaryValue({0}), FIELD(DeleteMode), 0, true, true, false},
    {"SkipTrash", MakeDwordValue(0), FIELD(SkipTrash), 0, true, true, false},
    {"SkipFINDER_isInvisibleDirsAndFiles", MakeDwordValue(0), FIELD(SkipFINDER_isInvisibleDirsAndFiles), 0, true, true,
     false},
    {"TranslateFINDER_isInvisibleToFILE_ATTRIBUTE_HIDDEN", MakeDwordValue(0),
     FIELD(TranslateFINDER_isInvisibleToFILE_ATTRIBUTE_HIDDEN), 0, true, true, false},
    {"TranslateFILE_ATTRIBUTE_HIDDENToFINDER_isInvisible", MakeDwordValue(1),
     FIELD(TranslateFILE_ATTRIBUTE_HIDDENToFINDER_isInvisible), 1, true, true, false},
    {"AddResourceForkSizeToFileSize", MakeDwordValue(1), FIELD(AddResourceForkSizeToFileSize), 1, true, true, false},
    {"PreferMacOnDualMedia", MakeDwordValue(1), FIELD(PreferMacOnDualMedia), 1, true, true, true},
    {"Block0RequireERSignature", MakeDwordValue(1), FIELD(Block0RequireERSignature), 1, true, true, true},
    {"Block0SubstituteBlockSize", MakeDwordValue(512), FIELD(Block0SubstituteBlockSize), 512, true, true, true},
    {"DisableAtapi2ZipAMode", MakeDwordValue(0), FIELD(DisableAtapi2ZipAMode), 0, false, true, true},
    {"LoadPomedrvVxD", MakeDwordValue(0), FIELD(LoadPomedrvVxD), 0, false, true, true},
    {"VxDRejectForeignCDROMAccess", MakeDwordValue(0), FIELD(VxDRejectForeignCDROMAccess), 0, false, true, true},
    {"VxDRejectForeignDiskAccess", MakeDwordValue(0), FIELD(VxDRejectForeignDiskAccess), 0, false, true, true},
    {"VxDMaxVCacheDirtyBytes", MakeDwordValue(4096), FIELD(VxDMaxVCacheDirtyBytes), 4096, false, true, true},
    {"EnableVxDVolIoctlGateway", MakeDwordValue(0), FIELD(EnableVxDVolIoctlGateway), 0, false, true, false},
};

TEST(SettingsReload, ADeletedValueReturnsToItsDefaultExceptWin9xKeptGroups) {
  const Settings defaults;
  for (Driver driver : {Driver::Nt, Driver::Win9x}) {
    Registry registry;
    for (const auto& c : kDeletionCases) registry.SetValue(kPomeridgeKey, c.name, c.value);
    SettingsFakePlatform platform(registry);
    Settings s;
    Reload(driver, platform, s);
    for (const auto& c : kDeletionCases) {
      const bool read = driver == Driver::Nt ? c.readByNt : c.readByWin9x;
      EXPECT_EQ(c.field(s), read ? c.set : c.field(defaults)) << c.name << " set (" << DriverName(driver) << ")";
    }
    for (const auto& c : kDeletionCases) registry.DeleteValue(kPomeridgeKey, c.name);
    Reload(driver, platform, s);
    for (const auto& c : kDeletionCases) {
      const bool kept = driver == Driver::Win9x && c.keptByWin9x;
      EXPECT_EQ(c.field(s), kept ? c.set : c.field(defaults)) << c.name << " deleted (" << DriverName(driver) << ")";
    }
  }
}

TEST(SettingsReload, AValueOfTheWrongWidthCountsAsMissing) {
  Registry registry;
  registry.SetValue(kPomeridgeKey, "EnumLimit", MakeDwordValue(20));
  registry.SetValue(kPomeridgeKey, "PreferMacOnDualMedia", MakeDwordValue(1));
  SettingsFakePlatform platform(registry);
  Settings nt, win9x;
  ReloadSettingsNt(platform, nt);
  ReloadSettingsWin9x(platform, win9x);
  registry.SetValue(kPomeridgeKey, "EnumLimit", MakeBinaryValue({20}));
  registry.SetValue(kPomeridgeKey, "PreferMacOnDualMedia", MakeBinaryValue({0}));
  ReloadSettingsNt(platform, nt);
  ReloadSettingsWin9x(platform, win9x);
  EXPECT_EQ(nt.EnumLimit, 4u);
  EXPECT_EQ(win9x.EnumLimit, 4u);
  EXPECT_EQ(nt.PreferMacOnDualMedia, 0u);
  EXPECT_EQ(win9x.PreferMacOnDualMedia, 1u);
}

// While a reload runs, a value goes from its old setting straight to its new one.
TEST(SettingsReload, NeverPassesThroughTheDefault) {
  for (Driver driver : {Driver::Nt, Driver::Win9x}) {
    Registry registry;
    registry.SetValue(kPomeridgeKey, "EnumLimit", MakeDwordValue(50));
    registry.SetValue(kPomeridgeKey, "AllowedExtendedChars", MakeBinaryValue(Units(2, 0x100)));
    SettingsFakePlatform platform(registry);
    Settings s;
    Reload(driver, platform, s);
    registry.SetValue(kPomeridgeKey, "EnumLimit", MakeDwordValue(60));
    registry.SetValue(kPomeridgeKey, "AllowedExtendedChars", MakeBinaryValue(Units(3, 0x100)));
    std::vector<std::pair<uint32_t, uint32_t>> seen;  // EnumLimit, allowed length at each read
    platform.beforeRead = [&](const char*) { seen.emplace_back(s.EnumLimit, s.AllowedExtendedCharsLength); };
    Reload(driver, platform, s);
    for (const auto& [limit, allowed] : seen) {
      EXPECT_TRUE(limit == 50 || limit == 60) << limit << " (" << DriverName(driver) << ")";
      EXPECT_TRUE(allowed == 2 || allowed == 3) << allowed << " (" << DriverName(driver) << ")";
    }
    EXPECT_EQ(s.EnumLimit, 60u);
    EXPECT_EQ(s.AllowedExtendedCharsLength, 3u);
  }
}

// The position of each value name in the log of reads (or of the mapping database hook).
size_t PositionOf(const std::vector<std::string>& log, const std::string& name) {
  const auto it = std::find(log.begin(), log.end(), std::string(kPomeridgeKey) + "|" + name);
  const auto hook = std::find(log.begin(), log.end(), name);
  return static_cast<size_t>(std::distance(log.begin(), it != log.end() ? it : hook));
}

TEST(SettingsReload, NtReadsInItsOrderAndOnlyItsValues) {
  Registry registry;
  SettingsFakePlatform platform(registry);
  Settings s;
  ReloadSettingsNt(platform, s, [&] { platform.reads.push_back("mapping database"); });
  const auto& log = platform.reads;
  const char* order[] = {
      "AllowedExtendedChars",         "NTUpcasedOemCompare", "PreferMacOnDualMedia", "Block0SubstituteBlockSize",
      "DefaultTextEncodingBase",      "EnumLimit",           "mapping database",     "PretendNtfs",
      "AddResourceForkSizeToFileSize"};
  for (size_t i = 1; i < std::size(order); ++i) {
    EXPECT_LT(PositionOf(log, order[i - 1]), PositionOf(log, order[i])) << order[i - 1] << " / " << order[i];
  }
  EXPECT_LT(PositionOf(log, "AddResourceForkSizeToFileSize"), log.size());
  for (const char* win9xOnly :
       {"LoadPomedrvVxD", "DisableAtapi2ZipAMode", "VxDMaxVCacheDirtyBytes", "EnableVxDVolIoctlGateway"}) {
    EXPECT_EQ(PositionOf(log, win9xOnly), log.size()) << win9xOnly;
  }
  // Each of its 32 values once, and the hook.
  EXPECT_EQ(log.size(), 33u);
}

TEST(SettingsReload, Win9xReadsInItsOrderAndOnlyItsValues) {
  Registry registry;
  SettingsFakePlatform platform(registry);
  Settings s;
  ReloadSettingsWin9x(platform, s, [&] { platform.reads.push_back("mapping database"); });
  const auto& log = platform.reads;
  const char* order[] = {"CharMap2PCData",
                         "LoadPomedrvVxD",
                         "VxDMaxVCacheDirtyBytes",
                         "PreferMacOnDualMedia",
                         "Block0SubstituteBlockSize",
                         "DefaultTextEncodingBase",
                         "NameCache4kPagesThreshold",
                         "mapping database",
                         "SkipTrash",
                         "EnableVxDVolIoctlGateway"};
  for (size_t i = 1; i < std::size(order); ++i) {
    EXPECT_LT(PositionOf(log, order[i - 1]), PositionOf(log, order[i])) << order[i - 1] << " / " << order[i];
  }
  EXPECT_EQ(log.back(), std::string(kPomeridgeKey) + "|EnableVxDVolIoctlGateway");
  EXPECT_EQ(log.size(), 33u);
  for (const char* ntOnly : {"NTUpcasedOemCompare", "EnableAfpResource", "MapAfpRootStreams", "PretendNtfs"}) {
    EXPECT_EQ(PositionOf(log, ntOnly), log.size()) << ntOnly;
  }
}

TEST(SettingsNtService, DisableAtapi2ZipAModeComesFromTheServiceKey) {
  Registry registry;
  SettingsFakePlatform platform(registry);
  Settings s;
  s.DisableAtapi2ZipAMode = 0;
  ReadNtServiceSettings(platform, s);
  EXPECT_EQ(s.DisableAtapi2ZipAMode, 1u) << "missing counts as 1";

  registry.SetValue(kPomeridgeKey, "DisableAtapi2ZipAMode", MakeDwordValue(0));
  ReadNtServiceSettings(platform, s);
  EXPECT_EQ(s.DisableAtapi2ZipAMode, 1u) << "the settings key is not the NT driver's";

  registry.SetValue(kPomedrvServiceKey, "DisableAtapi2ZipAMode", MakeDwordValue(0));
  ReadNtServiceSettings(platform, s);
  EXPECT_EQ(s.DisableAtapi2ZipAMode, 0u);
  ReloadSettingsNt(platform, s);
  EXPECT_EQ(s.DisableAtapi2ZipAMode, 0u) << "a reload does not read it again";

  registry.SetValue(kPomedrvServiceKey, "DisableAtapi2ZipAMode", MakeBinaryValue({0}));
  ReadNtServiceSettings(platform, s);
  EXPECT_EQ(s.DisableAtapi2ZipAMode, 1u) << "another width counts as missing";
}

TEST(ReadSettingDword, TrueOnlyForExactlyFourBytes) {
  Registry registry;
  registry.SetValue(kPomeridgeKey, "Four", MakeBinaryValue({1, 2, 3, 4}));
  registry.SetValue(kPomeridgeKey, "Eight", RegistryValue{REG_QWORD, {5, 0, 0, 0, 0, 0, 0, 0}});
  registry.SetValue(kPomeridgeKey, "Two", MakeBinaryValue({5, 0}));
  SettingsFakePlatform platform(registry);
  uint32_t value = 0xAAAAAAAA;
  EXPECT_TRUE(ReadSettingDword(platform, kPomeridgeKey, "Four", &value));
  EXPECT_EQ(value, 0x04030201u);
  value = 0xAAAAAAAA;
  EXPECT_FALSE(ReadSettingDword(platform, kPomeridgeKey, "Eight", &value));
  EXPECT_FALSE(ReadSettingDword(platform, kPomeridgeKey, "Two", &value));
  EXPECT_FALSE(ReadSettingDword(platform, kPomeridgeKey, "Missing", &value));
  EXPECT_FALSE(ReadSettingDword(platform, kPomCommonKey, "Four", &value));
  EXPECT_EQ(value, 0xAAAAAAAAu);
}

}  // namespace
