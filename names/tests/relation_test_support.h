// Test support for the extension mapping database: a machine whose registry the test fills, with
// the name layer started on the Linux host's platform services, and builders for stored records.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "host_platform_services.h"
#include "name_request.h"
#include "registry.h"
#include "relation_entry.h"
#include "settings.h"

// A type or creator from up to four characters; shorter ones are padded with zero bytes.
uint32_t Code(std::string_view characters);

// One record as a test writes it into "RelationData" or "SuffixDefault".
struct StoredRelation {
  uint32_t flags = 0;
  std::string_view type;
  std::string_view creator;
  std::u16string_view extension;
};

// The 42-byte form of one record, and of several back to back.
std::vector<uint8_t> RelationBytes(const StoredRelation& relation);
std::vector<uint8_t> RelationBytes(const std::vector<StoredRelation>& relations);

// The name layer started (NT driver) on a host whose registry is `registry`; shut down when the
// object goes.
class RelationMachine {
 public:
  RelationMachine();
  ~RelationMachine();
  RelationMachine(const RelationMachine&) = delete;
  RelationMachine& operator=(const RelationMachine&) = delete;

  Registry registry;
  Settings settings;

  void SetRelationData(std::vector<uint8_t> bytes);
  void SetSuffixDefault(std::vector<uint8_t> bytes);
  // The driver's settings reload: every setting, then the mapping database.
  void Reload();

  PlatformServices& platform() { return *platform_; }

 private:
  std::unique_ptr<HostPlatformServices> platform_;
};

// Results of the two lookups, for comparing in tables.
struct ByExtensionResult {
  NTSTATUS status;
  uint32_t flags;
  uint32_t type;
  uint32_t creator;
};
ByExtensionResult LookUpExtension(std::u16string_view extensionWithDot, bool shortColumn = false);

struct ByTypeResult {
  NTSTATUS status;
  uint32_t flags;
  std::u16string longExtension;
  std::u16string shortExtension;
};
ByTypeResult LookUpType(uint32_t type, uint32_t creator, uint16_t longCapacity = 22, uint16_t shortCapacity = 8);

// Printable forms for failure messages.
std::string CodeText(uint32_t code);
std::string Utf8(std::u16string_view text);
