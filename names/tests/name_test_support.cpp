/*
 * Builds the registry bytes that the name-layer tests give the driver, and runs the NameLayerTest
 * fixture. Relation records are written one after another as fixed 42-byte entries, and FourCC
 * packs up to four characters into a code with the first character highest. The fixture starts the
 * name layer on the host services, with a reader over its in-memory Registry. Its setters only
 * write values, so tests call Reload to apply them.
 */
#include "name_test_support.h"

#include "settings.h"

namespace {

// Takes the first four characters and pads a shorter code with zero bytes.
void PutFourCC(std::vector<uint8_t>& out, const std::string& text) {
  for (size_t i = 0; i < 4; ++i) out.push_back(i < text.size() ? static_cast<uint8_t>(text[i]) : 0);
}

void PutLe(std::vector<uint8_t>& out, uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

// The layout is 4 bytes of little-endian flags, 4 of type, 4 of creator, 2 of long-extension
// length in bytes, ten 16-bit units, then eight zero bytes: 42 in all. Units past the tenth are
// dropped, yet the length still counts them.
void PutRecord(std::vector<uint8_t>& out, const RelationRecord& record) {
  PutLe(out, record.flags, 4);
  PutFourCC(out, record.type);
  PutFourCC(out, record.creator);
  PutLe(out, static_cast<uint32_t>(record.extension.size() * 2), 2);
  for (size_t i = 0; i < 10; ++i) PutLe(out, i < record.extension.size() ? record.extension[i] : 0, 2);
  for (int i = 0; i < 8; ++i) out.push_back(0);  // short extension: derived by the driver
}

}  // namespace

std::vector<uint8_t> RelationBytes(const std::vector<RelationRecord>& records) {
  std::vector<uint8_t> out;
  for (const RelationRecord& record : records) PutRecord(out, record);
  return out;
}

// Missing characters become zero low bytes, so "ab" gives 0x61620000.
uint32_t FourCC(std::string_view text) {
  uint32_t value = 0;
  for (size_t i = 0; i < 4; ++i) value = value << 8 | (i < text.size() ? static_cast<uint8_t>(text[i]) : 0);
  return value;
}

void NameLayerTest::SetUp() {
  platform = std::make_unique<HostPlatformServices>(
      [this](std::string_view key, std::string_view name) -> std::optional<std::pair<uint32_t, std::vector<uint8_t>>> {
        auto value = registry.QueryValue(key, name);
        if (!value) return std::nullopt;
        return std::make_pair(value->type, value->data);
      });
  NameLayerStart(*platform, settings, host);
}

void NameLayerTest::TearDown() { NameLayerShutdown(); }

void NameLayerTest::SetDword(std::string_view name, uint32_t value) {
  std::vector<uint8_t> data;
  PutLe(data, value, 4);
  registry.SetValue(kPomeridgeKey, name, REG_DWORD, data);
}

void NameLayerTest::SetBinary(std::string_view name, std::vector<uint8_t> data) {
  registry.SetValue(kPomeridgeKey, name, REG_BINARY, std::move(data));
}

// Also writes a one-record SuffixDefault with type TEXT, creator mdos, no extension, and
// defaultFlags.
void NameLayerTest::SetRelations(const std::vector<RelationRecord>& records, uint32_t defaultFlags) {
  registry.SetValue(kPomCommonKey, "RelationData", REG_BINARY, RelationBytes(records));
  RelationRecord fallback{defaultFlags, "TEXT", "mdos", u""};
  registry.SetValue(kPomCommonKey, "SuffixDefault", REG_BINARY, RelationBytes({fallback}));
}

void NameLayerTest::Reload() { NameLayerReload(); }
