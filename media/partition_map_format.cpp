#include "partition_map_format.h"

#include <bit>
#include <cstring>

#include "big_endian.h"

namespace {

// Field offsets of the DriverDescriptor.
constexpr size_t kDdSignature = 0;
constexpr size_t kDdBlockSize = 2;
constexpr size_t kDdBlockCount = 4;
constexpr size_t kDdDeviceType = 8;
constexpr size_t kDdDeviceId = 10;
constexpr size_t kDdData = 12;
constexpr size_t kDdDriverCount = 16;

// Field offsets of the PartitionMapEntry.
constexpr size_t kPmSignature = 0;
constexpr size_t kPmPad = 2;
constexpr size_t kPmMapBlockCount = 4;
constexpr size_t kPmPhysicalStart = 8;
constexpr size_t kPmBlockCount = 12;
constexpr size_t kPmName = 16;
constexpr size_t kPmType = 48;
constexpr size_t kPmLogicalDataStart = 80;
constexpr size_t kPmDataBlockCount = 84;
constexpr size_t kPmStatus = 88;

static_assert(kDdDriverCount + 2 == DRIVER_DESCRIPTOR_SIZE);
static_assert(kPmStatus + 4 == PARTITION_MAP_ENTRY_SIZE);

}  // namespace

DriverDescriptor ReadDriverDescriptor(const uint8_t* block) {
  DriverDescriptor d;
  d.signature = Get16(block + kDdSignature);
  d.blockSize = Get16(block + kDdBlockSize);
  d.blockCount = Get32(block + kDdBlockCount);
  d.deviceType = Get16(block + kDdDeviceType);
  d.deviceId = Get16(block + kDdDeviceId);
  d.data = Get32(block + kDdData);
  d.driverCount = Get16(block + kDdDriverCount);
  return d;
}

void WriteDriverDescriptor(const DriverDescriptor& d, uint8_t* block) {
  Put16(block + kDdSignature, d.signature);
  Put16(block + kDdBlockSize, d.blockSize);
  Put32(block + kDdBlockCount, d.blockCount);
  Put16(block + kDdDeviceType, d.deviceType);
  Put16(block + kDdDeviceId, d.deviceId);
  Put32(block + kDdData, d.data);
  Put16(block + kDdDriverCount, d.driverCount);
}

PartitionMapEntry ReadPartitionMapEntry(const uint8_t* block) {
  PartitionMapEntry e;
  e.signature = Get16(block + kPmSignature);
  e.pad = Get16(block + kPmPad);
  e.mapBlockCount = Get32(block + kPmMapBlockCount);
  e.physicalStart = Get32(block + kPmPhysicalStart);
  e.blockCount = Get32(block + kPmBlockCount);
  std::memcpy(e.name.data(), block + kPmName, PARTITION_TEXT_SIZE);
  std::memcpy(e.type.data(), block + kPmType, PARTITION_TEXT_SIZE);
  e.logicalDataStart = Get32(block + kPmLogicalDataStart);
  e.dataBlockCount = Get32(block + kPmDataBlockCount);
  e.status = Get32(block + kPmStatus);
  return e;
}

void WritePartitionMapEntry(const PartitionMapEntry& e, uint8_t* block) {
  Put16(block + kPmSignature, e.signature);
  Put16(block + kPmPad, e.pad);
  Put32(block + kPmMapBlockCount, e.mapBlockCount);
  Put32(block + kPmPhysicalStart, e.physicalStart);
  Put32(block + kPmBlockCount, e.blockCount);
  std::memcpy(block + kPmName, e.name.data(), PARTITION_TEXT_SIZE);
  std::memcpy(block + kPmType, e.type.data(), PARTITION_TEXT_SIZE);
  Put32(block + kPmLogicalDataStart, e.logicalDataStart);
  Put32(block + kPmDataBlockCount, e.dataBlockCount);
  Put32(block + kPmStatus, e.status);
}

std::array<uint8_t, PARTITION_TEXT_SIZE> PartitionText(const char* text) {
  std::array<uint8_t, PARTITION_TEXT_SIZE> field = {};
  for (size_t i = 0; i < field.size() && text[i] != '\0'; ++i) field[i] = static_cast<uint8_t>(text[i]);
  return field;
}

bool HasAppleHfsType(const PartitionMapEntry& entry) {
  return std::memcmp(entry.type.data(), kAppleHfsTypePrefix, sizeof kAppleHfsTypePrefix - 1) == 0;
}

bool HasPcBootSignature(const uint8_t* block) {
  return block[PC_BOOT_SIGNATURE_OFFSET] == 0x55 && block[PC_BOOT_SIGNATURE_OFFSET + 1] == 0xAA;
}

uint32_t HeaderChecksum(const uint8_t* block) {
  uint32_t r = 0;
  for (size_t i = 0; i < 512; i += 4) {
    const uint32_t w = static_cast<uint32_t>(block[i]) | (static_cast<uint32_t>(block[i + 1]) << 8) |
                       (static_cast<uint32_t>(block[i + 2]) << 16) | (static_cast<uint32_t>(block[i + 3]) << 24);
    r = std::rotl(r + w, 7);
  }
  return r;
}
