// One item of a cached directory, as it is packed into a name page (native byte order, written
// and read byte-wise so that no field needs alignment):
//
//   offset  width  field
//    0       2     size: 42 + Mac-name bytes + long-name bytes
//    2       2     flags: bit 0 the resource-fork pseudo folder, bit 1 a folder
//    4       4     node ID
//    8       2     short-name size: short-name bytes + 2
//   10      24     short name (up to 12 UTF-16 units)
//   34       4     text encoding, handed back on lookup
//   38       2     Mac-name length (bytes)
//   40       2     long-name length (bytes)
//   42             the Mac name, then the long name (UTF-16)
//
// Entries start at even offsets of their page, so the names inside them are aligned UTF-16.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>

constexpr uint16_t kNameEntryResourceFolder = 0x0001;
constexpr uint16_t kNameEntryFolder = 0x0002;

constexpr size_t kNameEntryHeaderBytes = 42;
constexpr size_t kNameEntryShortNameBytes = 24;

namespace name_entry {
constexpr size_t kSize = 0;
constexpr size_t kFlags = 2;
constexpr size_t kNodeId = 4;
constexpr size_t kShortSize = 8;
constexpr size_t kShortName = 10;
constexpr size_t kTextEncoding = 34;
constexpr size_t kMacLength = 38;
constexpr size_t kLongLength = 40;
constexpr size_t kNames = 42;

template <typename T>
T Read(const uint8_t* entry, size_t offset) {
  T value;
  std::memcpy(&value, entry + offset, sizeof value);
  return value;
}
}  // namespace name_entry

// What goes into one entry. Lengths are bytes; the short name is at most 24 bytes, the names
// together at most 1022 bytes (checked by the caller).
struct NameEntryFields {
  uint16_t flags = 0;
  uint32_t nodeId = 0;
  uint32_t textEncoding = 0;
  const char16_t* shortName = nullptr;
  uint16_t shortLength = 0;
  const char16_t* macName = nullptr;
  uint16_t macLength = 0;
  const char16_t* longName = nullptr;
  uint16_t longLength = 0;
};

// Packs the entry into `record` (room for 42 + Mac + long bytes); returns its size.
uint16_t WriteNameEntry(uint8_t* record, const NameEntryFields& fields);

inline uint16_t EntrySize(const uint8_t* entry) { return name_entry::Read<uint16_t>(entry, name_entry::kSize); }
inline uint16_t EntryFlags(const uint8_t* entry) { return name_entry::Read<uint16_t>(entry, name_entry::kFlags); }
inline uint32_t EntryNodeId(const uint8_t* entry) { return name_entry::Read<uint32_t>(entry, name_entry::kNodeId); }
inline uint32_t EntryTextEncoding(const uint8_t* entry) {
  return name_entry::Read<uint32_t>(entry, name_entry::kTextEncoding);
}
inline uint16_t EntryShortLength(const uint8_t* entry) {
  return static_cast<uint16_t>(name_entry::Read<uint16_t>(entry, name_entry::kShortSize) - 2);
}
inline uint16_t EntryMacLength(const uint8_t* entry) {
  return name_entry::Read<uint16_t>(entry, name_entry::kMacLength);
}
inline uint16_t EntryLongLength(const uint8_t* entry) {
  return name_entry::Read<uint16_t>(entry, name_entry::kLongLength);
}
inline const char16_t* EntryShortName(const uint8_t* entry) {
  return reinterpret_cast<const char16_t*>(entry + name_entry::kShortName);
}
inline const char16_t* EntryMacName(const uint8_t* entry) {
  return reinterpret_cast<const char16_t*>(entry + name_entry::kNames);
}
inline const char16_t* EntryLongName(const uint8_t* entry) {
  return reinterpret_cast<const char16_t*>(entry + name_entry::kNames + EntryMacLength(entry));
}

// Whether the entry is the item sought: its node ID equals `nodeId` (when not 0), or `name`
// (when given) equals its long name or its short name by the Windows name comparison.
bool NameEntryMatches(const uint8_t* entry, const char16_t* name, uint16_t lengthBytes, uint32_t nodeId);
