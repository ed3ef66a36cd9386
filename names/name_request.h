// Name-service requests: how the front ends reach the name layer (Windows names, the extension
// mapping database and the directory name cache). Every service takes one record that starts with
// the common header: a 16-bit code whose low byte is the family (0x50) and whose high byte is the
// operation, a per-operation flags byte, a control byte whose bit 7 asks for a failure to be thrown
// as well as stored, and the status. The operation's fields follow in their documented order.
//
// Names on the Windows side are UTF-16 without terminator; lengths are byte counts. Mac names are
// UTF-16 in the engine's internal (decomposed) form. A file type or creator is the four characters
// in reading order as a 32-bit value whose first character is the high byte ('TEXT' = 0x54455854).
#pragma once
#include <cstdint>

#include "ntstatus.h"

constexpr uint8_t NAME_REQUEST_FAMILY = 0x50;
constexpr uint8_t NAME_CONTROL_RAISE = 0x80;

// Private statuses of the name services (customer bit, facility 0x50; success severity).
constexpr NTSTATUS RELATION_DEFAULT_USED = 0x20500011;
constexpr NTSTATUS NAME_IS_FOLDER = 0x20500031;
constexpr NTSTATUS NAME_IS_RESOURCE_FOLDER = 0x20500032;

enum NameServiceCode : uint16_t {
  QueryNameModesCode = 0x0050,
  LookupRelationByExtensionCode = 0x0150,
  LookupRelationByTypeCode = 0x0250,
  NormalizeRelationEntryCode = 0x0350,
  FromWindowsNameCode = 0x0450,
  ToWindowsNameCode = 0x0550,
  LookupWindowsNameCode = 0x0650,
  LookupNamesByIdCode = 0x0750,
  OpenDirectoryNamesCode = 0x0A50,
  AddDirectoryNameCode = 0x0B50,
  RemoveDirectoryNameCode = 0x0C50,
  ReleaseDirectoryNamesCode = 0x0D50,
  InvalidateDirectoryNamesCode = 0x0E50,
};

struct NameRequest {
  uint16_t code = 0;
  uint8_t flags = 0;
  uint8_t control = 0;
  NTSTATUS status = 0;
};

// Capacities of the fixed name buffers.
constexpr uint16_t kLongNameCapacity = 512;   // bytes: 256 UTF-16 units
constexpr uint16_t kShortNameCapacity = 24;   // bytes: 12 UTF-16 units (8.3)
constexpr uint16_t kMacNameMaxBytes = 510;    // an HFS+ name of 255 units
constexpr uint16_t kNameCacheEntryMax = 1064; // bytes of one directory-name cache entry

// --- modes ---
struct QueryNameModesRequest : NameRequest {
  QueryNameModesRequest() { code = QueryNameModesCode; }
  uint8_t resourceMode = 0;           // out
  uint8_t extensionRelationMode = 0;  // out
};

// --- extension mapping database ---
constexpr uint8_t RELATION_LOOKUP_SHORT_COLUMN = 0x01;
struct LookupRelationByExtensionRequest : NameRequest {
  LookupRelationByExtensionRequest() { code = LookupRelationByExtensionCode; }
  uint16_t extensionLength = 0;        // bytes including the leading '.'; 0 = no extension
  const char16_t* extension = nullptr; // points at the '.'
  uint32_t entryFlags = 0;             // out
  uint32_t type = 0;                   // out
  uint32_t creator = 0;                // out
};

struct LookupRelationByTypeRequest : NameRequest {
  LookupRelationByTypeRequest() { code = LookupRelationByTypeCode; }
  uint32_t type = 0;
  uint32_t creator = 0;
  uint32_t entryFlags = 0;                // out
  uint16_t longExtensionLength = 0;       // capacity in, length out (bytes, with the '.')
  char16_t* longExtension = nullptr;
  uint16_t shortExtensionLength = 0;      // capacity in, length out (bytes, with the '.')
  char16_t* shortExtension = nullptr;
};

struct RelationEntry;
struct NormalizeRelationEntryRequest : NameRequest {
  NormalizeRelationEntryRequest() { code = NormalizeRelationEntryCode; }
  RelationEntry* entry = nullptr;  // changed in place
};

// --- Windows names ---
constexpr uint8_t FROMWIN_FLAG_SHORT_NAME = 0x01;    // match against the short-extension column
constexpr uint8_t FROMWIN_FLAG_NO_EXTENSION = 0x02;  // no extension processing (folders)
struct FromWindowsNameRequest : NameRequest {
  FromWindowsNameRequest() { code = FromWindowsNameCode; }
  uint16_t nameLength = 0;
  const char16_t* name = nullptr;
  uint16_t extensionStart = 0;   // out
  uint16_t macNameLength = 0;    // capacity in (0 = type and creator only), length out
  char16_t* macName = nullptr;
  uint32_t type = 0;             // out (unchanged with FROMWIN_FLAG_NO_EXTENSION)
  uint32_t creator = 0;          // out
};

constexpr uint8_t TOWIN_FLAG_FOLDER = 0x01;
struct ToWindowsNameRequest : NameRequest {
  ToWindowsNameRequest() { code = ToWindowsNameCode; }
  uint16_t macNameLength = 0;
  const char16_t* macName = nullptr;
  uint32_t type = 0;
  uint32_t creator = 0;
  uint32_t directoryHandle = 0;  // pinned name cache of the parent directory, or 0
  uint16_t longNameLength = 0;   // out
  char16_t longName[kLongNameCapacity / 2] = {};
  uint16_t shortNameLength = 0;  // out
  char16_t shortName[kShortNameCapacity / 2] = {};
};

// --- directory name cache ---
// The volume key is the engine's volume handle (the HfsVolume the engine returned at mount); the
// cache enumerates directories through it.
struct OpenDirectoryNamesRequest : NameRequest {
  OpenDirectoryNamesRequest() { code = OpenDirectoryNamesCode; }
  uintptr_t volumeKey = 0;
  uint32_t directoryId = 0;
  uint32_t secondDirectoryId = 0;  // 0 = none
  uint32_t handle = 0;             // out
  uint32_t secondHandle = 0;       // out
};

constexpr uint8_t LOOKUP_FLAG_NO_RESOURCE_FOLDER = 0x01;
struct LookupWindowsNameRequest : NameRequest {
  LookupWindowsNameRequest() { code = LookupWindowsNameCode; }
  uintptr_t volumeKey = 0;
  uint32_t directoryId = 0;
  uint16_t nameLength = 0;
  const char16_t* name = nullptr;
  uint16_t macNameLength = 0;  // capacity in, length out
  char16_t* macName = nullptr;
  uint32_t textEncoding = 0;   // out
  uint32_t nodeId = 0;         // out
};

constexpr uint8_t LOOKUPID_FLAG_RESOURCE_FOLDER = 0x01;
struct LookupNamesByIdRequest : NameRequest {
  LookupNamesByIdRequest() { code = LookupNamesByIdCode; }
  uintptr_t volumeKey = 0;
  uint32_t directoryId = 0;
  uint32_t nodeId = 0;
  uint16_t longNameLength = 0;   // capacity in, length out
  char16_t* longName = nullptr;
  uint16_t shortNameLength = 0;  // capacity in, length out
  char16_t* shortName = nullptr;
};

constexpr uint8_t ADDNAME_FLAG_FOLDER = 0x01;
struct AddDirectoryNameRequest : NameRequest {
  AddDirectoryNameRequest() { code = AddDirectoryNameCode; }
  uint32_t handle = 0;
  uint32_t nodeId = 0;
  uint16_t macNameLength = 0;  // at most kMacNameMaxBytes
  const char16_t* macName = nullptr;
  uint32_t textEncoding = 0;
  uint16_t longNameLength = 0;  // at most kLongNameCapacity
  const char16_t* longName = nullptr;
  // In: the short name's length (0 = make one from the long name). Out: the length of a short name
  // that was made, written to shortName when that buffer (kShortNameCapacity bytes) is given.
  uint16_t shortNameLength = 0;
  char16_t* shortName = nullptr;
  uint16_t extensionStart = 0;         // of the long name, as FromWindowsName returns it
  uint16_t firstEnumerationNumber = 0; // for a made short name; 0 means 1
};

struct RemoveDirectoryNameRequest : NameRequest {
  RemoveDirectoryNameRequest() { code = RemoveDirectoryNameCode; }
  uint32_t handle = 0;
  uint32_t nodeId = 0;
};

constexpr uint8_t RELEASE_FLAG_DISCARD = 0x01;
struct ReleaseDirectoryNamesRequest : NameRequest {
  ReleaseDirectoryNamesRequest() { code = ReleaseDirectoryNamesCode; }
  uint32_t handle = 0;
  uint32_t secondHandle = 0;
};

constexpr uint8_t INVALIDATE_FLAG_NO_WAIT = 0x01;
struct InvalidateDirectoryNamesRequest : NameRequest {
  InvalidateDirectoryNamesRequest() { code = InvalidateDirectoryNamesCode; }
  uintptr_t volumeKey = 0;    // 0 = every volume
  uint32_t directoryId = 0;   // 0 = every directory
};

// Runs any name service. The status is stored in the request; it is also thrown (as
// StatusException) when the control byte has NAME_CONTROL_RAISE and the status is a failure.
// After NameLayerShutdown every service fails with STATUS_ACCESS_DENIED.
void NameServiceRequest(NameRequest* request);
