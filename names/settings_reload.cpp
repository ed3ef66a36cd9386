// Reloading the settings: the groups of values, the order each driver reads them in and
// which groups return to their defaults first.
#include <algorithm>
#include <cstdint>
#include <span>

#include "platform_services.h"
#include "settings.h"
#include "settings_read.h"

namespace {

constexpr Settings kDefaults{};

enum Readers : uint8_t { kNt = 1, kWin9x = 2, kBoth = kNt | kWin9x };

// One word or byte setting: its registry name, the exact width accepted, the drivers that
// read it and where it is held.
struct WordSetting {
  const char* name;
  uint32_t width;
  uint8_t readers;
  uint32_t Settings::*word;
  uint8_t Settings::*byte;
  uint32_t maximum;
};

constexpr WordSetting Word(const char* name, uint32_t width, uint8_t readers, uint32_t Settings::*word,
                           uint32_t maximum = UINT32_MAX) {
  return WordSetting{name, width, readers, word, nullptr, maximum};
}

constexpr WordSetting Byte(const char* name, uint8_t readers, uint8_t Settings::*byte) {
  return WordSetting{name, 1, readers, nullptr, byte, UINT32_MAX};
}

constexpr WordSetting kCharacterWords[] = {
    Word("MapSfmCompatible", 4, kBoth, &Settings::MapSfmCompatible),
    Word("RestrictExtendedChars", 4, kBoth, &Settings::RestrictExtendedChars),
    Word("CharInvalidMac", 2, kBoth, &Settings::CharInvalidMac),
    Word("CharInvalidPc", 2, kBoth, &Settings::CharInvalidPc),
};

constexpr WordSetting kOemCompareWords[] = {
    Word("NTUpcasedOemCompare", 4, kNt, &Settings::NTUpcasedOemCompare),
};

constexpr WordSetting kVxdWords[] = {
    Word("LoadPomedrvVxD", 4, kWin9x, &Settings::LoadPomedrvVxD),
    Word("DisableAtapi2ZipAMode", 4, kWin9x, &Settings::DisableAtapi2ZipAMode),
    Word("VxDRejectForeignCDROMAccess", 4, kWin9x, &Settings::VxDRejectForeignCDROMAccess),
    Word("VxDRejectForeignDiskAccess", 4, kWin9x, &Settings::VxDRejectForeignDiskAccess),
    Word("VxDMaxVCacheDirtyBytes", 4, kWin9x, &Settings::VxDMaxVCacheDirtyBytes),
};

constexpr WordSetting kDualMediaAndBlock0Words[] = {
    Word("PreferMacOnDualMedia", 4, kBoth, &Settings::PreferMacOnDualMedia),
    Word("Block0RequireERSignature", 4, kBoth, &Settings::Block0RequireERSignature),
    Word("Block0SubstituteBlockSize", 4, kBoth, &Settings::Block0SubstituteBlockSize),
};

constexpr WordSetting kTextEncodingWords[] = {
    Word("DefaultTextEncodingBase", 4, kBoth, &Settings::DefaultTextEncodingBase),
    Word("EnableSequoiaSupport", 4, kBoth, &Settings::EnableSequoiaSupport),
};

constexpr WordSetting kNamesWords[] = {
    Byte("ResourceMode", kBoth, &Settings::ResourceMode),
    Byte("ExtensionRelationMode", kBoth, &Settings::ExtensionRelationMode),
    Word("EnumDelimiter", 2, kBoth, &Settings::EnumDelimiter),
    Word("EnumLimit", 4, kBoth, &Settings::EnumLimit, kEnumLimitMax),
    Word("EnumerateLossyLongNames", 4, kBoth, &Settings::EnumerateLossyLongNames),
    Word("EnumerateLossyShortNames", 4, kBoth, &Settings::EnumerateLossyShortNames),
    Word("PreventDosDeviceNames", 4, kBoth, &Settings::PreventDosDeviceNames),
    Word("NameCache4kPagesThreshold", 4, kBoth, &Settings::NameCache4kPagesThreshold),
};

// The Win9x driver reads "EnableVxDVolIoctlGateway" last.
constexpr WordSetting kFrontEndWords[] = {
    Word("EnableAfpResource", 4, kNt, &Settings::EnableAfpResource),
    Word("EnableDirAfpInfo", 4, kNt, &Settings::EnableDirAfpInfo),
    Word("EnableFileAfpInfo", 4, kNt, &Settings::EnableFileAfpInfo),
    Word("MapAfpRootStreams", 4, kNt, &Settings::MapAfpRootStreams),
    Word("PretendNtfs", 4, kNt, &Settings::PretendNtfs),
    Byte("DeleteMode", kBoth, &Settings::DeleteMode),
    Word("SkipTrash", 4, kBoth, &Settings::SkipTrash),
    Word("SkipFINDER_isInvisibleDirsAndFiles", 4, kBoth, &Settings::SkipFINDER_isInvisibleDirsAndFiles),
    Word("TranslateFINDER_isInvisibleToFILE_ATTRIBUTE_HIDDEN", 4, kBoth,
         &Settings::TranslateFINDER_isInvisibleToFILE_ATTRIBUTE_HIDDEN),
    Word("TranslateFILE_ATTRIBUTE_HIDDENToFINDER_isInvisible", 4, kBoth,
         &Settings::TranslateFILE_ATTRIBUTE_HIDDENToFINDER_isInvisible),
    Word("AddResourceForkSizeToFileSize", 4, kBoth, &Settings::AddResourceForkSizeToFileSize),
    Word("EnableVxDVolIoctlGateway", 4, kWin9x, &Settings::EnableVxDVolIoctlGateway),
};

void Publish(PlatformServices& services, Settings& settings, const WordSetting& setting, uint32_t value) {
  if (setting.word != nullptr) {
    services.Interlocked(InterlockedOp::Exchange, &(settings.*setting.word), 32, value);
  } else {
    services.Interlocked(InterlockedOp::Exchange, &(settings.*setting.byte), 8, value);
  }
}

uint32_t DefaultOf(const WordSetting& setting) {
  return setting.word != nullptr ? kDefaults.*setting.word : kDefaults.*setting.byte;
}

// Each value is replaced once, by what was read or (when `resetFirst`) by its default, so
// that a concurrent reader never sees a default in passing before the value read.
void ReloadWords(PlatformServices& services, Settings& settings, std::span<const WordSetting> group, Readers driver,
                 bool resetFirst) {
  for (const WordSetting& setting : group) {
    if ((setting.readers & driver) == 0) continue;
    uint32_t value;
    if (ReadSettingOfWidth(services, kPomeridgeKey, setting.name, setting.width, &value)) {
      Publish(services, settings, setting, std::min(value, setting.maximum));
    } else if (resetFirst) {
      Publish(services, settings, setting, DefaultOf(setting));
    }
  }
}

// Holds the character tables' lock exclusively (when there is one).
class ExclusiveTables {
 public:
  ExclusiveTables(PlatformServices& services, PlatformResource* lock) : services_(services), lock_(lock) {
    if (lock_ != nullptr) services_.AcquireResource(lock_, true, true);
  }
  ~ExclusiveTables() {
    if (lock_ != nullptr) services_.ReleaseResource(lock_);
  }
  ExclusiveTables(const ExclusiveTables&) = delete;
  ExclusiveTables& operator=(const ExclusiveTables&) = delete;

 private:
  PlatformServices& services_;
  PlatformResource* lock_;
};

char16_t Unit(const uint8_t* bytes, uint32_t index) {
  return static_cast<char16_t>(bytes[2 * index] | (bytes[2 * index + 1] << 8));
}

void StoreAllowedList(Settings& settings, bool read, const uint8_t* bytes, uint32_t length) {
  if (!read) {
    settings.AllowedExtendedChars = kDefaults.AllowedExtendedChars;
    settings.AllowedExtendedCharsLength = kDefaults.AllowedExtendedCharsLength;
    return;
  }
  const uint32_t count = length / 2;
  settings.AllowedExtendedChars.fill(0);
  for (uint32_t i = 0; i < count; ++i) settings.AllowedExtendedChars[i] = Unit(bytes, i);
  settings.AllowedExtendedCharsLength = count;
}

void StoreCharMap(std::array<CharMapPair, kCharMapPairsMax>& pairs, uint32_t& pairCount, bool read,
                  const uint8_t* bytes, uint32_t length) {
  const uint32_t count = read ? length / 4 : 0;  // the maps are empty by default
  pairs.fill(CharMapPair{0, 0});
  for (uint32_t i = 0; i < count; ++i) pairs[i] = CharMapPair{Unit(bytes, 2 * i), Unit(bytes, 2 * i + 1)};
  pairCount = count;
}

void ReloadCharacterTables(PlatformServices& services, Settings& settings, SettingsDriver driver) {
  uint8_t allowed[kAllowedExtendedCharsMax * 2];
  uint8_t toMac[kCharMapPairsMax * 4];
  uint8_t toPc[kCharMapPairsMax * 4];
  uint32_t allowedLength = 0, toMacLength = 0, toPcLength = 0;
  const bool haveAllowed = ReadSettingTable(services, kPomeridgeKey, "AllowedExtendedChars", driver, allowed,
                                            sizeof allowed, &allowedLength);
  const bool haveToMac =
      ReadSettingTable(services, kPomeridgeKey, "CharMap2MacData", driver, toMac, sizeof toMac, &toMacLength);
  const bool haveToPc =
      ReadSettingTable(services, kPomeridgeKey, "CharMap2PCData", driver, toPc, sizeof toPc, &toPcLength);

  ExclusiveTables guard(services, settings.CharacterTablesLock);
  StoreAllowedList(settings, haveAllowed, allowed, allowedLength);
  StoreCharMap(settings.CharMap2MacData, settings.CharMap2MacDataCount, haveToMac, toMac, toMacLength);
  StoreCharMap(settings.CharMap2PCData, settings.CharMap2PCDataCount, haveToPc, toPc, toPcLength);
}

}  // namespace

void RestoreDefaults(Settings& settings) {
  PlatformResource* const lock = settings.CharacterTablesLock;
  settings = kDefaults;
  settings.CharacterTablesLock = lock;
}

void ReloadSettingsNt(PlatformServices& services, Settings& settings,
                      const std::function<void()>& reloadMappingDatabase) {
  ReloadCharacterTables(services, settings, SettingsDriver::Nt);
  ReloadWords(services, settings, kCharacterWords, kNt, true);
  ReloadWords(services, settings, kOemCompareWords, kNt, true);
  ReloadWords(services, settings, kDualMediaAndBlock0Words, kNt, true);
  ReloadWords(services, settings, kTextEncodingWords, kNt, true);
  ReloadWords(services, settings, kNamesWords, kNt, true);
  if (reloadMappingDatabase) reloadMappingDatabase();
  ReloadWords(services, settings, kFrontEndWords, kNt, true);
}

void ReloadSettingsWin9x(PlatformServices& services, Settings& settings,
                         const std::function<void()>& reloadMappingDatabase) {
  ReloadCharacterTables(services, settings, SettingsDriver::Win9x);
  ReloadWords(services, settings, kCharacterWords, kWin9x, true);
  ReloadWords(services, settings, kVxdWords, kWin9x, false);
  ReloadWords(services, settings, kDualMediaAndBlock0Words, kWin9x, false);
  ReloadWords(services, settings, kTextEncodingWords, kWin9x, true);
  ReloadWords(services, settings, kNamesWords, kWin9x, true);
  if (reloadMappingDatabase) reloadMappingDatabase();
  ReloadWords(services, settings, kFrontEndWords, kWin9x, true);
}

void ReadNtServiceSettings(PlatformServices& services, Settings& settings) {
  uint32_t value = 1;
  ReadSettingDword(services, kPomedrvServiceKey, "DisableAtapi2ZipAMode", &value);
  services.Interlocked(InterlockedOp::Exchange, &settings.DisableAtapi2ZipAMode, 32, value);
}
