#include "name_cache_entry.h"

#include "name_characters.h"

namespace {

template <typename T>
void Put(uint8_t* entry, size_t offset, T value) {
  std::memcpy(entry + offset, &value, sizeof value);
}

char16_t LowerAscii(char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + 0x20) : c; }

// Whether the names differ at a position where both hold ASCII characters that are not the same
// letter in another case. Such names are unequal by the Windows name comparison of either driver
// (an ASCII character compares as itself or its other case there), so a directory scan passes
// over most entries without calling the comparison.
bool DifferInAscii(const char16_t* a, const char16_t* b, uint16_t lengthBytes) {
  for (size_t i = 0; i < lengthBytes / 2u; ++i) {
    const char16_t x = a[i], y = b[i];
    if (x != y && x < 0x80 && y < 0x80 && LowerAscii(x) != LowerAscii(y)) return true;
  }
  return false;
}

bool SameName(const char16_t* cached, const char16_t* name, uint16_t lengthBytes) {
  return !DifferInAscii(cached, name, lengthBytes) && NamesEqual(cached, name, lengthBytes);
}

}  // namespace

uint16_t WriteNameEntry(uint8_t* record, const NameEntryFields& fields) {
  using namespace name_entry;
  const auto size = static_cast<uint16_t>(kNameEntryHeaderBytes + fields.macLength + fields.longLength);
  Put<uint16_t>(record, kSize, size);
  Put<uint16_t>(record, kFlags, fields.flags);
  Put<uint32_t>(record, kNodeId, fields.nodeId);
  Put<uint16_t>(record, kShortSize, static_cast<uint16_t>(fields.shortLength + 2));
  std::memset(record + kShortName, 0, kNameEntryShortNameBytes);
  if (fields.shortLength) std::memcpy(record + kShortName, fields.shortName, fields.shortLength);
  Put<uint32_t>(record, kTextEncoding, fields.textEncoding);
  Put<uint16_t>(record, kMacLength, fields.macLength);
  Put<uint16_t>(record, kLongLength, fields.longLength);
  if (fields.macLength) std::memcpy(record + kNames, fields.macName, fields.macLength);
  if (fields.longLength) std::memcpy(record + kNames + fields.macLength, fields.longName, fields.longLength);
  return size;
}

bool NameEntryMatches(const uint8_t* entry, const char16_t* name, uint16_t lengthBytes, uint32_t nodeId) {
  if (nodeId != 0 && EntryNodeId(entry) == nodeId) return true;
  if (!name) return false;
  if (EntryLongLength(entry) == lengthBytes && SameName(EntryLongName(entry), name, lengthBytes)) return true;
  return EntryShortLength(entry) == lengthBytes && SameName(EntryShortName(entry), name, lengthBytes);
}
