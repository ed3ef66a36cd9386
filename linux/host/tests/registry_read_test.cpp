#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "host_platform_services.h"
#include "raise_status.h"

namespace {

const std::vector<uint8_t> kQword = {1, 2, 3, 4, 5, 6, 7, 8};
const std::vector<uint8_t> kDword = {0x78, 0x56, 0x34, 0x12};

// A reader with two values, which records what it was asked for.
class RegistryReadTest : public ::testing::Test {
 protected:
  HostPlatformServices services_{[this](std::string_view key, std::string_view name)
                                     -> std::optional<std::pair<uint32_t, std::vector<uint8_t>>> {
    askedKey_ = key;
    askedName_ = name;
    if (key != "SOFTWARE\\Pomeridge") return std::nullopt;
    if (name == "Wide") return std::make_pair(REG_QWORD, kQword);
    if (name == "Setting") return std::make_pair(REG_DWORD, kDword);
    if (name == "Failing") RaiseStatus(STATUS_IO_DEVICE_ERROR);
    return std::nullopt;
  }};
  std::string askedKey_;
  std::string askedName_;
};

TEST_F(RegistryReadTest, CopiesAtMostTheBufferAndAlwaysReportsTypeAndFullLength) {
  struct Case {
    const char* name;
    uint32_t size;
    NTSTATUS status;
    uint32_t type;
    uint32_t length;
    std::vector<uint8_t> copied;
  };
  const Case cases[] = {
      {"Setting", 4, STATUS_SUCCESS, REG_DWORD, 4, kDword},
      {"Setting", 16, STATUS_SUCCESS, REG_DWORD, 4, kDword},
      {"Wide", 4, STATUS_BUFFER_OVERFLOW, REG_QWORD, 8, {1, 2, 3, 4}},
      {"Wide", 0, STATUS_BUFFER_OVERFLOW, REG_QWORD, 8, {}},
      {"Missing", 16, STATUS_OBJECT_NAME_NOT_FOUND, REG_NONE, 0, {}},
      {"Failing", 16, STATUS_IO_DEVICE_ERROR, REG_NONE, 0, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.name << " into " << c.size << " bytes");
    std::vector<uint8_t> buffer(16, 0xEE);
    uint32_t type = 99;
    uint32_t length = 99;
    EXPECT_EQ(services_.ReadRegistryValue("SOFTWARE\\Pomeridge", c.name, buffer.data(), c.size,
                                          &type, &length),
              c.status);
    EXPECT_EQ(type, c.type);
    EXPECT_EQ(length, c.length);
    EXPECT_TRUE(std::equal(c.copied.begin(), c.copied.end(), buffer.begin()));
    for (size_t i = c.copied.size(); i < buffer.size(); ++i) {
      ASSERT_EQ(buffer[i], 0xEE) << "byte " << i << " written beyond the copied part";
    }
  }
}

TEST_F(RegistryReadTest, PassesKeyAndNameThroughUnchanged) {
  uint32_t value = 0;
  services_.ReadRegistryValue("SYSTEM\\CurrentControlSet\\Services\\Pomedrv", "EnableSequoiaSupport",
                              &value, sizeof value, nullptr, nullptr);
  EXPECT_EQ(askedKey_, "SYSTEM\\CurrentControlSet\\Services\\Pomedrv");
  EXPECT_EQ(askedName_, "EnableSequoiaSupport");
}

TEST(RegistryRead, WithoutAReaderEveryValueIsMissing) {
  HostPlatformServices services;
  uint32_t value = 0;
  uint32_t type = 5;
  uint32_t length = 5;
  EXPECT_EQ(services.ReadRegistryValue("SOFTWARE\\Pomeridge", "Setting", &value, sizeof value, &type,
                                       &length),
            STATUS_OBJECT_NAME_NOT_FOUND);
  EXPECT_EQ(type, REG_NONE);
  EXPECT_EQ(length, 0u);
}

}  // namespace
