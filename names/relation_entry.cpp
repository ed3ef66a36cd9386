#include "relation_entry.h"

#include <algorithm>
#include <iterator>

#include "name_characters.h"
#include "raise_status.h"

namespace {

// Offsets of the stored record.
constexpr size_t kFlagsOffset = 0;
constexpr size_t kTypeOffset = 4;
constexpr size_t kCreatorOffset = 8;
constexpr size_t kLongLengthOffset = 12;
constexpr size_t kLongExtensionOffset = 14;
constexpr size_t kShortLengthOffset = 34;
constexpr size_t kShortExtensionOffset = 36;

uint16_t GetLe16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t GetLe32(const uint8_t* p) { return GetLe16(p) | (static_cast<uint32_t>(GetLe16(p + 2)) << 16); }
void PutLe16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
void PutLe32(uint8_t* p, uint32_t v) {
  PutLe16(p, static_cast<uint16_t>(v));
  PutLe16(p + 2, static_cast<uint16_t>(v >> 16));
}

// Four characters in reading order: the first is the high byte.
uint32_t GetFourChars(const uint8_t* p) {
  return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
         (static_cast<uint32_t>(p[2]) << 8) | p[3];
}
void PutFourChars(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 24);
  p[1] = static_cast<uint8_t>(v >> 16);
  p[2] = static_cast<uint8_t>(v >> 8);
  p[3] = static_cast<uint8_t>(v);
}

template <size_t N>
void GetUnits(const uint8_t* p, char16_t (&units)[N]) {
  for (size_t i = 0; i < N; ++i) units[i] = static_cast<char16_t>(GetLe16(p + 2 * i));
}
template <size_t N>
void PutUnits(uint8_t* p, const char16_t (&units)[N]) {
  for (size_t i = 0; i < N; ++i) PutLe16(p + 2 * i, units[i]);
}

// Sets `flag` when a conversion changed the text; raises when it failed.
void NoteConversion(int32_t result, uint32_t flag, uint32_t& flags) {
  if (result < 0) RaiseStatus(result);
  if (result != 0) flags |= flag;
}

bool IsTrailingTrim(char16_t c) { return c == u'.' || c == u' '; }

}  // namespace

RelationEntry RelationEntryFromBytes(const uint8_t* bytes) {
  RelationEntry entry;
  entry.flags = GetLe32(bytes + kFlagsOffset);
  entry.type = GetFourChars(bytes + kTypeOffset);
  entry.creator = GetFourChars(bytes + kCreatorOffset);
  entry.longExtensionLength = GetLe16(bytes + kLongLengthOffset);
  GetUnits(bytes + kLongExtensionOffset, entry.longExtension);
  entry.shortExtensionLength = GetLe16(bytes + kShortLengthOffset);
  GetUnits(bytes + kShortExtensionOffset, entry.shortExtension);
  return entry;
}

void RelationEntryToBytes(const RelationEntry& entry, uint8_t* bytes) {
  PutLe32(bytes + kFlagsOffset, entry.flags);
  PutFourChars(bytes + kTypeOffset, entry.type);
  PutFourChars(bytes + kCreatorOffset, entry.creator);
  PutLe16(bytes + kLongLengthOffset, entry.longExtensionLength);
  PutUnits(bytes + kLongExtensionOffset, entry.longExtension);
  PutLe16(bytes + kShortLengthOffset, entry.shortExtensionLength);
  PutUnits(bytes + kShortExtensionOffset, entry.shortExtension);
}

RelationEntry BuiltInDefaultRelation() {
  RelationEntry entry;
  entry.flags = (static_cast<uint32_t>(RELATION_REMOVE_NEVER) << 24) |
                (static_cast<uint32_t>(RELATION_APPEND_UNLESS_SAME) << 16);
  entry.type = FourCharCode("TEXT");
  entry.creator = FourCharCode("mdos");
  return entry;
}

void NormalizeRelationEntry(RelationEntry& entry) {
  uint32_t flags = entry.flags & RELATION_KEPT_FLAGS;

  // The stored length is untrusted: only whole units inside the field are used, and a length that
  // had to be cut counts as an altered extension.
  const size_t storedBytes = entry.longExtensionLength;
  const size_t sourceBytes = std::min(storedBytes, kRelationLongExtensionBytes) & ~size_t{1};
  if (sourceBytes != storedBytes) flags |= RELATION_LONG_EXTENSION_ALTERED;

  char16_t source[kRelationLongExtensionUnits];
  std::copy(std::begin(entry.longExtension), std::end(entry.longExtension), source);
  char16_t longExtension[kRelationLongExtensionUnits] = {};
  size_t longBytes = 0;
  NoteConversion(ConvertLongNameCharacters(source, sourceBytes, longExtension, kRelationLongExtensionBytes, &longBytes),
                 RELATION_LONG_EXTENSION_ALTERED, flags);
  size_t longUnits = std::min(longBytes / 2, kRelationLongExtensionUnits);
  while (longUnits > 0 && IsTrailingTrim(longExtension[longUnits - 1])) longExtension[--longUnits] = 0;

  char16_t shortExtension[kRelationShortExtensionUnits] = {};
  size_t shortBytes = 0;
  NoteConversion(ConvertShortNameCharacters(longExtension, 2 * longUnits, shortExtension,
                                            kRelationShortExtensionBytes, &shortBytes),
                 RELATION_SHORT_EXTENSION_ALTERED, flags);
  const size_t shortUnits = std::min(shortBytes / 2, kRelationShortExtensionUnits);

  entry.flags = flags;
  std::copy(std::begin(longExtension), std::end(longExtension), entry.longExtension);
  entry.longExtensionLength = static_cast<uint16_t>(2 * longUnits);
  std::fill(std::begin(entry.shortExtension), std::end(entry.shortExtension), u'\0');
  std::copy(shortExtension, shortExtension + shortUnits, entry.shortExtension);
  entry.shortExtensionLength = static_cast<uint16_t>(2 * shortUnits);
}
