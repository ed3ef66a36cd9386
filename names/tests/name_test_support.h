// A name layer started on the Linux host with an in-memory registry, for tests.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "host_platform_services.h"
#include "name_layer.h"
#include "registry.h"

// One record of the extension mapping database, as the preferences program stores it.
struct RelationRecord {
  uint32_t flags = 0x01040000;  // append rule 0x04, remove rule 0x01
  std::string type;             // up to 4 characters
  std::string creator;
  std::u16string extension;     // without the '.'
};
std::vector<uint8_t> RelationBytes(const std::vector<RelationRecord>& records);

class NameLayerTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Registry values of the driver settings key (reload to apply).
  void SetDword(std::string_view name, uint32_t value);
  void SetBinary(std::string_view name, std::vector<uint8_t> data);
  void SetRelations(const std::vector<RelationRecord>& records, uint32_t defaultFlags = 0x01040000);
  void Reload();

  Registry registry;
  std::unique_ptr<HostPlatformServices> platform;
  Settings settings;
  NameHost host = NameHost::Nt;
};

// FourCC as the name requests carry it ('TEXT' = 0x54455854).
uint32_t FourCC(std::string_view text);
