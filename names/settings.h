// The configuration store: every driver setting read from the registry, with its default,
// and the reloads of the NT and the Win9x driver.
//
// Settings are registry values read as raw bytes; the registry type is never looked at. A
// value is used only when its data length is exactly the setting's width (4, 2 or 1 bytes);
// anything else leaves the default (or, for the settings a driver does not reset, the last
// value) in force. The three character tables take any length up to their maximum.
#pragma once
#include <array>
#include <cstdint>
#include <functional>

class PlatformServices;
struct PlatformResource;

// Registry keys below HKEY_LOCAL_MACHINE.
inline constexpr char kPomeridgeKey[] = "Software\\Kestrova Inc.\\Pomeridge";
inline constexpr char kPomCommonKey[] = "Software\\Kestrova Inc.\\PomCommon";
inline constexpr char kPomedrvServiceKey[] = "System\\CurrentControlSet\\Services\\Pomedrv";

inline constexpr uint32_t kAllowedExtendedCharsMax = 256;  // characters, 512 bytes
inline constexpr uint32_t kCharMapPairsMax = 64;           // pairs of 4 bytes, 256 bytes
inline constexpr uint32_t kEnumLimitMax = 9999;

// One substitution of a character map: `from` is replaced by `to`.
struct CharMapPair {
  char16_t from;
  char16_t to;

  bool operator==(const CharMapPair&) const = default;
};

// The default allowed list: the Latin-1 letters and signs of code page 437.
inline constexpr uint32_t kDefaultAllowedExtendedCharsLength = 49;
inline constexpr std::array<char16_t, kAllowedExtendedCharsMax> kDefaultAllowedExtendedChars = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE,
    0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9, 0x00FF, 0x00D6,
    0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA, 0x00BF,
    0x00AC, 0x00A1, 0x00AB, 0x00BB, 0x00DF, 0x00B5, 0x00B1, 0x00F7, 0x00B0, 0x00B7};

// The values of "Software\Kestrova Inc.\Pomeridge", each under its registry name and with
// its default. Words and bytes change only through the interlocked operations of the
// platform services, so a request running during a reload sees either the old or the new
// value of each. The character tables are replaced while CharacterTablesLock (when set)
// is held exclusively; readers of the tables hold it shared.
struct Settings {
  // Character tables and name character rules.
  uint32_t MapSfmCompatible = 0;
  uint32_t RestrictExtendedChars = 1;
  uint32_t CharInvalidMac = 0x005F;  // 2-byte value
  uint32_t CharInvalidPc = 0x005F;   // 2-byte value
  std::array<char16_t, kAllowedExtendedCharsMax> AllowedExtendedChars = kDefaultAllowedExtendedChars;
  uint32_t AllowedExtendedCharsLength = kDefaultAllowedExtendedCharsLength;  // characters
  std::array<CharMapPair, kCharMapPairsMax> CharMap2MacData = {};
  uint32_t CharMap2MacDataCount = 0;  // pairs
  std::array<CharMapPair, kCharMapPairsMax> CharMap2PCData = {};
  uint32_t CharMap2PCDataCount = 0;  // pairs

  // Windows name comparison (NT).
  uint32_t NTUpcasedOemCompare = 1;

  // Dual media and block 0.
  uint32_t PreferMacOnDualMedia = 0;
  uint32_t Block0RequireERSignature = 0;
  uint32_t Block0SubstituteBlockSize = 0;

  // Text encoding and volume mount.
  uint32_t DefaultTextEncodingBase = 0;
  uint32_t EnableSequoiaSupport = 1;

  // Windows names and the name cache.
  uint8_t ResourceMode = 2;
  uint8_t ExtensionRelationMode = 2;
  uint32_t EnumDelimiter = 0x007E;  // 2-byte value
  uint32_t EnumLimit = 4;           // at most kEnumLimitMax
  uint32_t EnumerateLossyLongNames = 0;
  uint32_t EnumerateLossyShortNames = 1;
  uint32_t PreventDosDeviceNames = 1;
  uint32_t NameCache4kPagesThreshold = 300;

  // Front ends.
  uint32_t EnableAfpResource = 1;
  uint32_t EnableDirAfpInfo = 1;
  uint32_t EnableFileAfpInfo = 1;
  uint32_t MapAfpRootStreams = 1;
  uint32_t PretendNtfs = 0;
  uint8_t DeleteMode = 1;
  uint32_t SkipTrash = 1;
  uint32_t SkipFINDER_isInvisibleDirsAndFiles = 1;
  uint32_t TranslateFINDER_isInvisibleToFILE_ATTRIBUTE_HIDDEN = 1;
  uint32_t TranslateFILE_ATTRIBUTE_HIDDENToFINDER_isInvisible = 0;
  uint32_t AddResourceForkSizeToFileSize = 0;

  // Win9x driver (DisableAtapi2ZipAMode is read by NT from the service key).
  uint32_t DisableAtapi2ZipAMode = 1;
  uint32_t LoadPomedrvVxD = 1;
  uint32_t VxDRejectForeignCDROMAccess = 1;
  uint32_t VxDRejectForeignDiskAccess = 1;
  uint32_t VxDMaxVCacheDirtyBytes = 0x200000;
  uint32_t EnableVxDVolIoctlGateway = 1;

  // Not a setting: the lock the character tables are swapped under (owned by the driver).
  PlatformResource* CharacterTablesLock = nullptr;

  bool operator==(const Settings&) const = default;
};

// Puts every setting back to its default (driver start, before any other thread runs);
// keeps CharacterTablesLock.
void RestoreDefaults(Settings& settings);

// Re-reads every setting the NT driver uses, in its order: character tables,
// "NTUpcasedOemCompare", dual-media and block 0 values, text-encoding values, the names
// settings, `reloadMappingDatabase` (when given), then the front-end values. A value missing
// or of the wrong width returns to its default. Character tables longer than their maximum
// are cut to it.
void ReloadSettingsNt(PlatformServices& services, Settings& settings,
                      const std::function<void()>& reloadMappingDatabase = {});

// Re-reads every setting the Win9x driver uses, in its order: character tables, the VxD,
// dual-media and block 0 values, text-encoding values, the names settings,
// `reloadMappingDatabase`, then the front-end values and "EnableVxDVolIoctlGateway". The VxD,
// dual-media and block 0 values are not reset: when missing they keep their last value.
// A character table longer than its maximum counts as missing.
void ReloadSettingsWin9x(PlatformServices& services, Settings& settings,
                         const std::function<void()>& reloadMappingDatabase = {});

// NT driver start: "DisableAtapi2ZipAMode" from the driver's service key (missing or of
// another width counts as 1).
void ReadNtServiceSettings(PlatformServices& services, Settings& settings);

// Reads a 4-byte value; true, with `*value` set, only when exactly 4 bytes were read.
bool ReadSettingDword(PlatformServices& services, const char* key, const char* name, uint32_t* value);
