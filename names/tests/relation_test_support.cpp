#include "relation_test_support.h"

#include <algorithm>
#include <cstdio>
#include <optional>
#include <utility>

#include "name_layer.h"
#include "relation_database.h"

uint32_t Code(std::string_view characters) {
  uint32_t code = 0;
  for (size_t i = 0; i < 4; ++i) {
    const uint8_t byte = i < characters.size() ? static_cast<uint8_t>(characters[i]) : 0;
    code = (code << 8) | byte;
  }
  return code;
}

std::vector<uint8_t> RelationBytes(const StoredRelation& relation) {
  RelationEntry entry;
  entry.flags = relation.flags;
  entry.type = Code(relation.type);
  entry.creator = Code(relation.creator);
  const size_t units = std::min(relation.extension.size(), kRelationLongExtensionUnits);
  for (size_t i = 0; i < units; ++i) entry.longExtension[i] = relation.extension[i];
  entry.longExtensionLength = static_cast<uint16_t>(2 * units);
  std::vector<uint8_t> bytes(kRelationEntryBytes);
  RelationEntryToBytes(entry, bytes.data());
  return bytes;
}

std::vector<uint8_t> RelationBytes(const std::vector<StoredRelation>& relations) {
  std::vector<uint8_t> bytes;
  for (const StoredRelation& relation : relations) {
    const std::vector<uint8_t> one = RelationBytes(relation);
    bytes.insert(bytes.end(), one.begin(), one.end());
  }
  return bytes;
}

RelationMachine::RelationMachine() {
  platform_ = std::make_unique<HostPlatformServices>(
      [this](std::string_view key, std::string_view name) -> std::optional<std::pair<uint32_t, std::vector<uint8_t>>> {
        std::optional<RegistryValue> value = registry.QueryValue(key, name);
        if (!value) return std::nullopt;
        return std::make_pair(value->type, value->data);
      });
  NameLayerStart(*platform_, settings, NameHost::Nt);
}

RelationMachine::~RelationMachine() { NameLayerShutdown(); }

void RelationMachine::SetRelationData(std::vector<uint8_t> bytes) {
  registry.SetValue(kPomCommonKey, kRelationDataValue, REG_BINARY, std::move(bytes));
}

void RelationMachine::SetSuffixDefault(std::vector<uint8_t> bytes) {
  registry.SetValue(kPomCommonKey, kSuffixDefaultValue, REG_BINARY, std::move(bytes));
}

void RelationMachine::Reload() { ReloadSettingsNt(*platform_, settings, RelationDatabaseReload); }

ByExtensionResult LookUpExtension(std::u16string_view extensionWithDot, bool shortColumn) {
  LookupRelationByExtensionRequest request;
  request.flags = shortColumn ? RELATION_LOOKUP_SHORT_COLUMN : 0;
  request.extensionLength = static_cast<uint16_t>(2 * extensionWithDot.size());
  request.extension = extensionWithDot.empty() ? nullptr : extensionWithDot.data();
  NameServiceRequest(&request);
  return {request.status, request.entryFlags, request.type, request.creator};
}

ByTypeResult LookUpType(uint32_t type, uint32_t creator, uint16_t longCapacity, uint16_t shortCapacity) {
  char16_t longBuffer[64] = {};
  char16_t shortBuffer[64] = {};
  LookupRelationByTypeRequest request;
  request.type = type;
  request.creator = creator;
  request.longExtensionLength = longCapacity;
  request.longExtension = longBuffer;
  request.shortExtensionLength = shortCapacity;
  request.shortExtension = shortBuffer;
  NameServiceRequest(&request);
  return {request.status, request.entryFlags, std::u16string(longBuffer, request.longExtensionLength / 2),
          std::u16string(shortBuffer, request.shortExtensionLength / 2)};
}

std::string CodeText(uint32_t code) {
  std::string text = "'";
  for (int shift = 24; shift >= 0; shift -= 8) {
    const char c = static_cast<char>(code >> shift);
    if (c >= 0x20 && c < 0x7F) {
      text += c;
    } else {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", static_cast<unsigned>(static_cast<uint8_t>(c)));
      text += hex;
    }
  }
  return text + "'";
}

std::string Utf8(std::u16string_view text) {
  std::string out;
  for (char16_t c : text) {
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else {
      char hex[12];
      std::snprintf(hex, sizeof hex, "\\u%04X", static_cast<unsigned>(c));
      out += hex;
    }
  }
  return out;
}
