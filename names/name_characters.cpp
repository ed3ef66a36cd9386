/*
 * Converts names between the Mac and Windows forms. Long names go character by character, either
 * into the private-use forms of the MapSfmCompatible mode or with invalid characters replaced from
 * the character tables under their read lock. FinishLongName then trims the result. Short names
 * drop dots and spaces and are upper-cased, and BuildShortName joins an 8-unit base and a 3-unit
 * extension in one buffer. Settings are read through SettingWord each time they are used.
 */
#include "name_characters.h"

#include <algorithm>
#include <array>
#include <optional>
#include <string_view>

#include "name_layer.h"
#include "raise_status.h"

namespace {

// Characters Windows refuses: the first 10 in long names, all 18 in short names.
constexpr std::array<char16_t, 18> kInvalidCharacters = {0,   u'"', u'\\', u'/', u':', u'|', u'<', u'>', u'?',
                                                          u'*', u'[', u']',  u'+', u'=', u';', u',', u'.', u' '};
// The first 10 entries run from U+0000 to '*'. Short names also refuse '[', ']', '+', '=', ';',
// ',', '.' and space.
constexpr size_t kInvalidInLongNames = 10;

constexpr std::array<std::u16string_view, 23> kDeviceNames = {
    u"AUX",  u"CLOCK$", u"CON",  u"NUL",  u"PRN",  u"COM1", u"COM2", u"COM3", u"COM4", u"COM5", u"COM6", u"COM7",
    u"COM8", u"COM9",   u"LPT1", u"LPT2", u"LPT3", u"LPT4", u"LPT5", u"LPT6", u"LPT7", u"LPT8", u"LPT9"};

constexpr char16_t kDefaultLongName[] = u"Empty";
constexpr char16_t kDefaultShortName[] = u"EMPTY";
// The five letters without the terminating zero; the copies below never write a terminator.
constexpr size_t kDefaultNameUnits = 5;

bool InInvalidList(char16_t c, size_t count) {
  for (size_t i = 0; i < count; ++i)
    if (kInvalidCharacters[i] == c) return true;
  return false;
}

bool IsControlCharacter(char16_t c) { return c >= 0x0001 && c <= 0x001F; }

Settings& CurrentSettings() { return *g_names.settings; }

bool InAllowedList(char16_t c) {
  CharacterTablesReadGuard guard;
  const Settings& settings = CurrentSettings();
  // Stops at the stored length or the array size, whichever is smaller. The guard holds the table
  // lock for the whole scan.
  for (uint32_t i = 0; i < settings.AllowedExtendedCharsLength && i < kAllowedExtendedCharsMax; ++i)
    if (settings.AllowedExtendedChars[i] == c) return true;
  return false;
}

std::optional<char16_t> LookUpPair(const std::array<CharMapPair, kCharMapPairsMax>& map, uint32_t count, char16_t c) {
  CharacterTablesReadGuard guard;
  // Only the first pair whose `from` matches counts.
  for (uint32_t i = 0; i < count && i < kCharMapPairsMax; ++i)
    if (map[i].from == c) return map[i].to;
  return std::nullopt;
}

// Whether an extended character (U+0080 and above) may stand in a Windows name.
bool ExtendedCharacterAllowed(char16_t c) {
  // Characters below U+0080 always pass, and with RestrictExtendedChars at 0 every character
  // passes.
  return c < 0x80 || SettingWord(CurrentSettings().RestrictExtendedChars) == 0 || InAllowedList(c);
}

// What a character invalid on Windows becomes: its CharMap2PCData pair, else CharInvalidPc.
char16_t PcReplacement(char16_t c) {
  Settings& settings = CurrentSettings();
  std::optional<char16_t> mapped = LookUpPair(settings.CharMap2PCData, settings.CharMap2PCDataCount, c);
  // A pair that maps to 0 still has a value, so 0 is returned and the caller drops the character.
  // Only a missing pair falls back to CharInvalidPc.
  return mapped ? *mapped : static_cast<char16_t>(SettingWord(settings.CharInvalidPc));
}

bool MapSfmCompatible() { return SettingWord(CurrentSettings().MapSfmCompatible) == 1; }

// The private-use form of one character in the MapSfmCompatible mode (final space and '.' are
// handled when the name is finished).
char16_t PrivateUseForm(char16_t c) {
  // U+0000 through U+001F shift into U+F000 through U+F01F; for example U+000A becomes U+F00A.
  if (c <= 0x001F) return static_cast<char16_t>(0xF000 + c);
  switch (c) {
    case u'"': return 0xF020;
    case u'*': return 0xF021;
    case u'/': return 0xF022;
    case u'<': return 0xF023;
    case u'>': return 0xF024;
    case u'?': return 0xF025;
    case u'\\': return 0xF026;
    case u'|': return 0xF027;
    // U+F8FF itself moves to U+F02A, so ReversePrivateUseCharacter can send U+F02A back to U+F8FF.
    case 0xF8FF: return 0xF02A;
    default: return c;
  }
}

// Appends one unit when it fits; false when the buffer is full.
bool Put(char16_t* destination, size_t capacityBytes, size_t& lengthBytes, char16_t c) {
  // Capacity is in bytes: 16 bytes hold 8 units, and once lengthBytes reaches 16 the next unit is
  // refused.
  if (lengthBytes + 2 > capacityBytes) return false;
  destination[lengthBytes / 2] = c;
  lengthBytes += 2;
  return true;
}

}  // namespace

uint16_t ExtensionStart(uint16_t length, const char16_t* name) {
  const size_t units = length / 2;
  if (units < 1) return 0;
  size_t dot = units;
  // Scans backwards, so the last '.' is the one used.
  for (size_t i = units; i-- > 0;) {
    if (name[i] == u'.') {
      dot = i;
      break;
    }
  }
  // "report.final" (12 units, '.' at 6, 5 after it) gives 12. "a." gives 2 with an empty
  // extension, and ".profile" gives the whole length.
  if (dot == units || dot == 0 || units - dot - 1 > 10) return length;
  bool onlyDotsAndSpaces = true;
  for (size_t i = 0; i < dot; ++i)
    if (name[i] != u'.' && name[i] != u' ') onlyDotsAndSpaces = false;
  // "..txt" has only dots before its last '.', so it has no extension.
  if (onlyDotsAndSpaces) return length;
  return static_cast<uint16_t>(dot * 2);
}

int32_t ConvertLongNameCharacters(const char16_t* source, size_t sourceBytes, char16_t* destination,
                                  size_t capacityBytes, size_t* destinationBytes) {
  // The mode is read once for the whole conversion.
  const bool privateUse = MapSfmCompatible();
  int32_t result = 0;
  size_t length = 0;
  for (size_t i = 0; i < sourceBytes / 2; ++i) {
    char16_t c = source[i];
    if (privateUse) {
      c = PrivateUseForm(c);
    } else if (InInvalidList(c, kInvalidInLongNames) || IsControlCharacter(c) || !ExtendedCharacterAllowed(c)) {
      result = NAME_LOSSY;
      c = PcReplacement(c);
      // A replacement of U+0000 removes the character, but the result stays NAME_LOSSY.
      if (c == 0) continue;
    }
    if (!Put(destination, capacityBytes, length, c)) {
      // Overrides an earlier NAME_LOSSY. Units already written stay, and the length counts them.
      result = NAME_TRUNCATED;
      break;
    }
  }
  *destinationBytes = length;
  return result;
}

namespace {

int32_t UseDefaultLongName(char16_t* name, size_t capacityBytes, size_t* lengthBytes) {
  if (capacityBytes < kDefaultNameUnits * 2) RaiseStatus(STATUS_BUFFER_OVERFLOW);
  std::copy(kDefaultLongName, kDefaultLongName + kDefaultNameUnits, name);
  *lengthBytes = kDefaultNameUnits * 2;
  return NAME_LOSSY;
}

}  // namespace

int32_t FinishLongName(char16_t* name, size_t capacityBytes, size_t* lengthBytes) {
  size_t units = *lengthBytes / 2;
  if (units == 0) return UseDefaultLongName(name, capacityBytes, lengthBytes);
  if (MapSfmCompatible()) {
    // Only the last unit is mapped: "a. " ends in U+F028. Since U+F028 is not '.', the second test
    // sees the mapped unit, and the result is 0.
    if (name[units - 1] == u' ') name[units - 1] = 0xF028;
    if (name[units - 1] == u'.') name[units - 1] = 0xF029;
    return 0;
  }
  int32_t result = 0;
  // "abc. ." is cut back to "abc" and reported as NAME_LOSSY.
  while (units > 0 && (name[units - 1] == u'.' || name[units - 1] == u' ')) {
    --units;
    result = NAME_LOSSY;
  }
  // A name of only dots and spaces would be left empty: it is shown as the default name.
  if (units == 0) return UseDefaultLongName(name, capacityBytes, lengthBytes);
  *lengthBytes = units * 2;
  return result;
}

int32_t ConvertShortNameCharacters(const char16_t* source, size_t sourceBytes, char16_t* destination,
                                   size_t capacityBytes, size_t* destinationBytes) {
  PlatformServices& platform = NamePlatform();
  int32_t result = 0;
  size_t length = 0;
  for (size_t i = 0; i < sourceBytes / 2; ++i) {
    char16_t c = source[i];
    // Dots and spaces are dropped before upper-casing, so they never reach the invalid-list check.
    if (c == u'.' || c == u' ') {
      result = NAME_LOSSY;
      continue;
    }
    c = platform.UpcaseCharacter(c);
    if (InInvalidList(c, kInvalidCharacters.size()) || IsControlCharacter(c) || !ExtendedCharacterAllowed(c)) {
      result = NAME_LOSSY;
      // The replacement is upper-cased as well; a 0 is dropped.
      c = platform.UpcaseCharacter(PcReplacement(c));
      if (c == 0) continue;
    }
    if (!Put(destination, capacityBytes, length, c)) {
      *destinationBytes = length;
      return NAME_TRUNCATED;
    }
  }
  *destinationBytes = length;
  return result;
}

int32_t BuildShortName(const char16_t* base, size_t baseBytes, const char16_t* extension, size_t extensionBytes,
                       char16_t* destination, size_t* destinationBytes) {
  size_t baseLength = 0;
  // 16 bytes allow 8 base units and 6 bytes allow 3 extension units. With the '.', that makes 12
  // units, the 24 bytes a caller must supply.
  int32_t baseResult = ConvertShortNameCharacters(base, baseBytes, destination, 16, &baseLength);
  // A base that converts to nothing, such as one of only dots and spaces, is replaced by "EMPTY".
  if (baseLength == 0) {
    std::copy(kDefaultShortName, kDefaultShortName + kDefaultNameUnits, destination);
    baseLength = kDefaultNameUnits * 2;
    baseResult = NAME_LOSSY;
  }
  size_t length = baseLength;
  int32_t extensionResult = 0;
  if (extension != nullptr && extensionBytes >= 2) {
    // The '.' goes right after the base, and the extension is converted to the units after it.
    destination[length / 2] = u'.';
    length += 2;
    size_t extensionLength = 0;
    extensionResult =
        ConvertShortNameCharacters(extension, extensionBytes, destination + length / 2, 6, &extensionLength);
    length += extensionLength;
    // A short name may not end in '.': an extension that converts to nothing leaves none.
    if (extensionLength == 0) length -= 2;
  }
  *destinationBytes = length;
  // Truncation of the extension comes first, then any base result, then the extension's lossy
  // result.
  if (extensionResult == NAME_TRUNCATED) return NAME_TRUNCATED;
  if (baseResult != 0) return baseResult;
  return extensionResult;
}

bool NamesEqual(const char16_t* a, const char16_t* b, size_t lengthBytes) {
  if (lengthBytes == 0) return true;
  PlatformServices& platform = NamePlatform();
  // In the Nt host the platform comparison decides, with the NTUpcasedOemCompare setting passed
  // along. Otherwise the names match when every pair of units upper-cases to the same unit.
  if (g_names.host == NameHost::Nt)
    return platform.CompareWindowsNames(a, b, lengthBytes, SettingWord(CurrentSettings().NTUpcasedOemCompare) != 0);
  for (size_t i = 0; i < lengthBytes / 2; ++i)
    if (platform.UpcaseCharacter(a[i]) != platform.UpcaseCharacter(b[i])) return false;
  return true;
}

size_t DeviceNamePrefixLength(const char16_t* name, size_t lengthBytes) {
  // Checks the list in order and returns the first device name that fits within the name and
  // compares equal as a prefix.
  for (std::u16string_view device : kDeviceNames) {
    const size_t bytes = device.size() * 2;
    if (bytes <= lengthBytes && NamesEqual(name, device.data(), bytes)) return bytes;
  }
  return 0;
}

bool IsReservedDeviceName(const char16_t* name, size_t lengthBytes) {
  const size_t prefix = DeviceNamePrefixLength(name, lengthBytes);
  // "NUL.txt" is reserved because the prefix of 6 bytes is followed by '.'. "CONFIG" and "COM10"
  // match a prefix but are followed by another letter, so they are not reserved.
  return prefix != 0 && (prefix == lengthBytes || name[prefix / 2] == u'.');
}

char16_t MacReplacementCharacter(char16_t c) {
  Settings& settings = CurrentSettings();
  std::optional<char16_t> mapped = LookUpPair(settings.CharMap2MacData, settings.CharMap2MacDataCount, c);
  return mapped ? *mapped : static_cast<char16_t>(SettingWord(settings.CharInvalidMac));
}

char16_t ReversePrivateUseCharacter(char16_t c) {
  static constexpr char16_t kPrivateUseTargets[] = {u'"', u'*', u'/', u'<', u'>', u'?', u'\\', u'|', u' ', u'.', 0xF8FF};
  if (c >= 0xF000 && c <= 0xF01F) return static_cast<char16_t>(c - 0xF000);
  // The table follows the order of PrivateUseForm and FinishLongName: U+F028 gives space, U+F029
  // gives '.', U+F02A gives U+F8FF.
  if (c >= 0xF020 && c <= 0xF02A) return kPrivateUseTargets[c - 0xF020];
  return c;
}
