// One record of the extension mapping database: a Mac file type and creator and the PC extension
// that goes with them, with the rules for when the extension is shown on a Mac file's name and
// removed from a PC file's name.
//
// In the registry a record is 42 bytes, little-endian, without padding:
//   0  flags (32 bits)          4  type (4 characters)    8  creator (4 characters)
//   12 long extension length (16 bits, bytes, 0-20)       14 long extension (10 UTF-16 units)
//   34 short extension length (16 bits, bytes, 0-6)       36 short extension (3 UTF-16 units)
// Type and creator are the four characters in reading order (as the Finder information stores
// them); in memory they are 32-bit values whose first character is the high byte.
// The extensions are stored without their '.'.
#pragma once
#include <cstddef>
#include <cstdint>

inline constexpr size_t kRelationEntryBytes = 42;
inline constexpr size_t kRelationLongExtensionUnits = 10;
inline constexpr size_t kRelationShortExtensionUnits = 3;
inline constexpr size_t kRelationLongExtensionBytes = 2 * kRelationLongExtensionUnits;
inline constexpr size_t kRelationShortExtensionBytes = 2 * kRelationShortExtensionUnits;

// Entry flags.
inline constexpr uint32_t RELATION_NOT_MAC_TO_PC = 0x1;  // never names a Mac file
inline constexpr uint32_t RELATION_NOT_PC_TO_MAC = 0x2;  // never gives a PC file its type
inline constexpr uint32_t RELATION_LONG_EXTENSION_ALTERED = 0x4;
inline constexpr uint32_t RELATION_SHORT_EXTENSION_ALTERED = 0x8;
// What normalisation keeps of the stored flags: the two directions, the append rule's low
// nibble and the remove rule's two low bits.
inline constexpr uint32_t RELATION_KEPT_FLAGS = 0x030F0003;

// Append rule (flags bits 16-23): when a Mac file's name gets the extension. Any other value puts
// the extension in place of the name's own.
inline constexpr uint8_t RELATION_APPEND_ALWAYS = 0x01;
inline constexpr uint8_t RELATION_APPEND_IF_NONE = 0x02;
inline constexpr uint8_t RELATION_APPEND_UNLESS_SAME = 0x04;
// Remove rule (flags bits 24-31): when a PC file copied to the Mac loses its extension.
inline constexpr uint8_t RELATION_REMOVE_NEVER = 0x01;
inline constexpr uint8_t RELATION_REMOVE_WHEN_MATCHED = 0x02;
inline constexpr uint8_t RELATION_REMOVE_ALWAYS = 0x03;

constexpr uint8_t RelationAppendRule(uint32_t flags) { return static_cast<uint8_t>(flags >> 16); }
constexpr uint8_t RelationRemoveRule(uint32_t flags) { return static_cast<uint8_t>(flags >> 24); }

// A type or creator written as its four characters: FourCharCode("TEXT") == 0x54455854.
constexpr uint32_t FourCharCode(const char (&text)[5]) {
  return (static_cast<uint32_t>(static_cast<uint8_t>(text[0])) << 24) |
         (static_cast<uint32_t>(static_cast<uint8_t>(text[1])) << 16) |
         (static_cast<uint32_t>(static_cast<uint8_t>(text[2])) << 8) | static_cast<uint8_t>(text[3]);
}

// The creator that matches any creator of its type.
inline constexpr uint32_t kAnyCreator = FourCharCode("****");

struct RelationEntry {
  uint32_t flags = 0;
  uint32_t type = 0;
  uint32_t creator = 0;
  uint16_t longExtensionLength = 0;  // bytes, without the '.'
  char16_t longExtension[kRelationLongExtensionUnits] = {};
  uint16_t shortExtensionLength = 0;  // bytes, without the '.'
  char16_t shortExtension[kRelationShortExtensionUnits] = {};

  bool operator==(const RelationEntry&) const = default;
};

// The 42 stored bytes as a record, field by field; the lengths are taken as stored (normalisation
// makes them safe to use).
RelationEntry RelationEntryFromBytes(const uint8_t* bytes);
// The record as its 42 stored bytes.
void RelationEntryToBytes(const RelationEntry& entry, uint8_t* bytes);

// The mapping used when the registry has no "SuffixDefault": append unless the name already ends
// with the extension, leave a PC file's extension, type TEXT, creator mdos, no extensions.
RelationEntry BuiltInDefaultRelation();

// Makes a record fit for lookups, in place: keeps only the meaningful flags; converts the long
// extension with the long-name character rules (flag 0x4 when that changed it, or when the stored
// length was odd or above 20 bytes), drops its trailing '.' and spaces; derives the short
// extension from it with the short-name rules (flag 0x8 when altered). Raises a failure status of
// a conversion.
void NormalizeRelationEntry(RelationEntry& entry);
