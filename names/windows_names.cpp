#include "windows_names.h"

#include <algorithm>
#include <cstring>

#include "name_characters.h"
#include "name_service.h"
#include "relation_database.h"
#include "windows_name_enumeration.h"

namespace {

constexpr uint8_t kAppendAlways = 0x01;
constexpr uint8_t kAppendIfNone = 0x02;
constexpr uint8_t kAppendUnlessSame = 0x04;
constexpr uint8_t kRemoveWhenMapped = 0x02;
constexpr uint8_t kRemoveAlways = 0x03;
constexpr uint32_t kEntryLongLossy = 0x4;
constexpr uint32_t kEntryShortLossy = 0x8;
constexpr size_t kLongEnumerationMaximum = 490;
constexpr size_t kShortEnumerationMaximum = 16;

Settings& CurrentSettings() { return *g_names.settings; }

uint8_t AppendRule(uint32_t entryFlags) { return static_cast<uint8_t>(entryFlags >> 16); }
uint8_t RemoveRule(uint32_t entryFlags) { return static_cast<uint8_t>(entryFlags >> 24); }

// A name being built in a fixed buffer.
struct NameBuffer {
  char16_t* text;
  size_t capacityBytes;
  size_t lengthBytes;
};

// Where the extension `extension` goes on `name` by the append rule, or nothing (SIZE_MAX).
size_t PlacementOf(uint8_t rule, const NameBuffer& name, const char16_t* extension, size_t extensionBytes) {
  const size_t length = name.lengthBytes;
  const size_t start = ExtensionStart(static_cast<uint16_t>(length), name.text);
  switch (rule) {
    case kAppendAlways: return length;
    case kAppendIfNone: return start == length ? length : SIZE_MAX;
    case kAppendUnlessSame:
      if (length - start == extensionBytes && NamesEqual(name.text + start / 2, extension, extensionBytes))
        return SIZE_MAX;
      return length;
    default: return start;
  }
}

// Puts the extension at `position`; an extension that would not fit cuts the base instead.
// Gives the position it went to.
size_t PlaceExtension(NameBuffer& name, size_t position, const char16_t* extension, size_t extensionBytes,
                      bool& lossy) {
  if (position + extensionBytes > name.capacityBytes) {
    position = name.capacityBytes - extensionBytes;
    lossy = true;
  }
  std::memcpy(name.text + position / 2, extension, extensionBytes);
  name.lengthBytes = position + extensionBytes;
  return position;
}

// The short name joined with its extension and cut to 8 characters, before a new extension is
// appended to it.
void JoinShortName(NameBuffer& name) {
  size_t units = 0;
  for (size_t i = 0; i < name.lengthBytes / 2; ++i)
    if (name.text[i] != u'.') name.text[units++] = name.text[i];
  name.lengthBytes = std::min<size_t>(units, 8) * 2;
}

struct NamePositions {
  size_t longExtension;
  size_t shortExtension;
};

// Shows the extension of the file's type and creator on both names by the entry's append rule.
NamePositions MapExtension(const ToWindowsNameRequest& request, NameBuffer& longName, NameBuffer& shortName,
                           bool& longLossy, bool& shortLossy) {
  char16_t longExtension[11];
  char16_t shortExtension[4];
  LookupRelationByTypeRequest lookup;
  lookup.type = request.type;
  lookup.creator = request.creator;
  lookup.longExtensionLength = sizeof longExtension;
  lookup.longExtension = longExtension;
  lookup.shortExtensionLength = sizeof shortExtension;
  lookup.shortExtension = shortExtension;
  lookup.control = NAME_CONTROL_RAISE;
  LookupRelationByType(&lookup);

  NamePositions positions{ExtensionStart(static_cast<uint16_t>(longName.lengthBytes), longName.text),
                          ExtensionStart(static_cast<uint16_t>(shortName.lengthBytes), shortName.text)};
  if (lookup.longExtensionLength < 4) return positions;
  const uint8_t rule = AppendRule(lookup.entryFlags);

  const size_t longAt = PlacementOf(rule, longName, longExtension, lookup.longExtensionLength);
  if (longAt != SIZE_MAX)
    positions.longExtension = PlaceExtension(longName, longAt, longExtension, lookup.longExtensionLength, longLossy);
  if (lookup.entryFlags & kEntryLongLossy) longLossy = true;

  if (lookup.shortExtensionLength >= 2) {
    size_t shortAt = PlacementOf(rule, shortName, shortExtension, lookup.shortExtensionLength);
    if (shortAt != SIZE_MAX) {
      if (rule == kAppendAlways || rule == kAppendUnlessSame) {
        JoinShortName(shortName);
        shortAt = shortName.lengthBytes;
      }
      positions.shortExtension =
          PlaceExtension(shortName, shortAt, shortExtension, lookup.shortExtensionLength, shortLossy);
    }
  }
  if (lookup.entryFlags & kEntryShortLossy) shortLossy = true;
  return positions;
}

// A device name followed by '.' before the extension (CON.old.txt): that '.' is replaced.
void ProtectDeviceName(NameBuffer& longName, size_t extensionPosition) {
  const size_t prefix = DeviceNamePrefixLength(longName.text, longName.lengthBytes);
  if (prefix == 0 || prefix >= extensionPosition || longName.text[prefix / 2] != u'.') return;
  Settings& settings = CurrentSettings();
  char16_t replacement = static_cast<char16_t>(SettingWord(settings.CharInvalidPc));
  {
    CharacterTablesReadGuard guard;
    for (uint32_t i = 0; i < settings.CharMap2PCDataCount && i < kCharMapPairsMax; ++i) {
      if (settings.CharMap2PCData[i].from == u'.') {
        replacement = settings.CharMap2PCData[i].to;
        break;
      }
    }
  }
  longName.text[prefix / 2] = replacement;
}

// The 8.3 name of a long name split at `extensionStart` (no extension when fewer than one
// character follows the '.').
int32_t ShortNameOf(const char16_t* name, size_t length, size_t extensionStart, char16_t* shortName,
                    size_t* shortLength) {
  if (extensionStart + 4 <= length)
    return BuildShortName(name, extensionStart, name + extensionStart / 2 + 1, length - extensionStart - 2,
                          shortName, shortLength);
  return BuildShortName(name, length, nullptr, 0, shortName, shortLength);
}

NTSTATUS TranslateToWindows(ToWindowsNameRequest& request) {
  // Names come from the medium: the length is bounded by what a catalog key can hold.
  if (request.macNameLength > kMacNameMaxBytes || (request.macNameLength & 1) ||
      (request.macNameLength && !request.macName))
    return STATUS_INVALID_PARAMETER;
  Settings& settings = CurrentSettings();

  char16_t composed[kLongNameCapacity / 2];
  size_t composedLength = 0;
  const bool composeLossy = ComposeName(request.macName, request.macNameLength, composed, sizeof composed,
                                        &composedLength, nullptr) != 0;
  bool longLossy = composeLossy;
  bool shortLossy = composeLossy;

  NameBuffer shortName{request.shortName, kShortNameCapacity, 0};
  const uint16_t split = ExtensionStart(static_cast<uint16_t>(composedLength), composed);
  if (ShortNameOf(composed, composedLength, split, shortName.text, &shortName.lengthBytes) != 0) shortLossy = true;

  NameBuffer longName{request.longName, kLongNameCapacity, 0};
  if (ConvertLongNameCharacters(composed, composedLength, longName.text, longName.capacityBytes,
                                &longName.lengthBytes) != 0)
    longLossy = true;
  if (FinishLongName(longName.text, longName.capacityBytes, &longName.lengthBytes) != 0) longLossy = true;

  NamePositions positions{longName.lengthBytes, shortName.lengthBytes};
  if (!(request.flags & TOWIN_FLAG_FOLDER) && SettingByte(settings.ExtensionRelationMode) == 2)
    positions = MapExtension(request, longName, shortName, longLossy, shortLossy);

  if (SettingWord(settings.PreventDosDeviceNames) == 1) ProtectDeviceName(longName, positions.longExtension);

  if (request.directoryHandle != 0) {
    const uint32_t hash = NameHash(longName.text, longName.lengthBytes, 1);
    MakeNameUnique(request.directoryHandle, longName.text, &longName.lengthBytes, positions.longExtension,
                   kLongEnumerationMaximum, 1, hash, longLossy && SettingWord(settings.EnumerateLossyLongNames) == 1);
    MakeNameUnique(request.directoryHandle, shortName.text, &shortName.lengthBytes, positions.shortExtension,
                   kShortEnumerationMaximum, 1, hash,
                   shortLossy && SettingWord(settings.EnumerateLossyShortNames) == 1);
  }
  request.longNameLength = static_cast<uint16_t>(longName.lengthBytes);
  request.shortNameLength = static_cast<uint16_t>(shortName.lengthBytes);
  return STATUS_SUCCESS;
}

NTSTATUS TranslateFromWindows(FromWindowsNameRequest& request) {
  if ((request.nameLength & 1) || (request.nameLength && !request.name)) return STATUS_INVALID_PARAMETER;
  Settings& settings = CurrentSettings();
  size_t macLength = request.nameLength;
  if (request.flags & FROMWIN_FLAG_NO_EXTENSION) {
    request.extensionStart = request.nameLength;
  } else {
    const uint16_t start = ExtensionStart(request.nameLength, request.name);
    request.extensionStart = start;
    const uint8_t mode = SettingByte(settings.ExtensionRelationMode);
    LookupRelationByExtensionRequest lookup;
    lookup.flags = request.flags & RELATION_LOOKUP_SHORT_COLUMN;
    lookup.control = NAME_CONTROL_RAISE;
    if (mode != 0 && start < request.nameLength) {
      lookup.extension = request.name + start / 2;
      lookup.extensionLength = static_cast<uint16_t>(request.nameLength - start);
    }
    LookupRelationByExtension(&lookup);
    request.type = lookup.type;
    request.creator = lookup.creator;
    const uint8_t remove = RemoveRule(lookup.entryFlags);
    if (mode == 2 && (remove == kRemoveAlways || (remove == kRemoveWhenMapped && lookup.status == STATUS_SUCCESS)))
      macLength = start;
  }
  if (request.macNameLength == 0) return STATUS_SUCCESS;
  if (!request.macName) return STATUS_INVALID_PARAMETER;

  size_t written = 0;
  const int32_t result = DecomposeName(request.name, macLength, request.macName, request.macNameLength, &written);
  request.macNameLength = static_cast<uint16_t>(written);
  if (result != 0) return result;
  for (size_t i = 0; i < written / 2; ++i) request.macName[i] = ReversePrivateUseCharacter(request.macName[i]);
  return STATUS_SUCCESS;
}

// A replacement the engine will take on any volume: a Mac Roman character other than ':' and NUL.
bool StorableOnEveryVolume(char16_t c) {
  uint8_t byte;
  size_t written = 0;
  size_t position = 0;
  return c != 0 && c != u':' && UnicodeToMacRoman(&c, 2, &byte, 1, &written, &position) == 0 && written == 1;
}

}  // namespace

void QueryNameModes(QueryNameModesRequest* request) {
  RunNameService(request, [&] {
    request->resourceMode = SettingByte(CurrentSettings().ResourceMode);
    request->extensionRelationMode = SettingByte(CurrentSettings().ExtensionRelationMode);
    return STATUS_SUCCESS;
  });
}

void ToWindowsName(ToWindowsNameRequest* request) {
  RunNameService(request, [&] { return TranslateToWindows(*request); });
}

void FromWindowsName(FromWindowsNameRequest* request) {
  RunNameService(request, [&] { return TranslateFromWindows(*request); });
}

void ReplaceUnrepresentableChar(size_t capacityBytes, size_t* lengthBytes, char16_t* name, size_t positionBytes) {
  const size_t length = std::min(*lengthBytes, capacityBytes) & ~size_t{1};
  if (positionBytes & 1 || positionBytes >= length) RaiseStatus(STATUS_OBJECT_NAME_INVALID);
  const size_t end = SkipCombiningMarks(name, length, positionBytes);
  if (end <= positionBytes + 1) RaiseStatus(STATUS_OBJECT_NAME_INVALID);
  // A replacement the volume cannot store either would be refused again at the same place.
  const char16_t replacement = MacReplacementCharacter(name[positionBytes / 2]);
  if (!StorableOnEveryVolume(replacement)) RaiseStatus(STATUS_OBJECT_NAME_INVALID);
  name[positionBytes / 2] = replacement;
  std::memmove(name + positionBytes / 2 + 1, name + end / 2, length - end);
  *lengthBytes = length - (end - positionBytes - 2);
}

void ShortenKeepingExtension(size_t fullBytes, char16_t* name, size_t fittingBytes) {
  if (fittingBytes >= fullBytes) return;
  const size_t start = ExtensionStart(static_cast<uint16_t>(fullBytes), name);
  if (start + 4 > fullBytes) return;
  const size_t extensionBytes = fullBytes - start;
  if (fittingBytes <= extensionBytes + 16) return;
  std::memmove(name + (fittingBytes - extensionBytes) / 2, name + start / 2, extensionBytes);
}

uint32_t NameHash(const void* bytes, size_t length, int mode) {
  const uint8_t* p = static_cast<const uint8_t*>(bytes);
  uint32_t hash = 0x839AFD1C;
  auto combine = [&](uint32_t value) { hash = mode == 1 ? hash ^ value : hash + value; };
  size_t i = 0;
  for (; i + 4 <= length; i += 4)
    combine(uint32_t{p[i]} | uint32_t{p[i + 1]} << 8 | uint32_t{p[i + 2]} << 16 | uint32_t{p[i + 3]} << 24);
  if (i < length) {
    uint32_t tail = 0;
    for (int shift = 24; i < length; ++i, shift -= 8) tail |= uint32_t{p[i]} << shift;
    combine(tail);
  }
  return hash;
}

uint16_t MakeShortNameForLongName(const char16_t* longName, uint16_t longLength, uint16_t extensionStart,
                                  uint32_t handle, uint16_t firstNumber, char16_t* shortName) {
  size_t length = 0;
  const bool lossy = ShortNameOf(longName, longLength, extensionStart, shortName, &length) != 0;
  const size_t extensionPosition = ExtensionStart(static_cast<uint16_t>(length), shortName);
  MakeNameUnique(handle, shortName, &length, extensionPosition, kShortEnumerationMaximum, firstNumber,
                 NameHash(longName, longLength, 1),
                 lossy && SettingWord(CurrentSettings().EnumerateLossyShortNames) == 1);
  return static_cast<uint16_t>(length);
}
