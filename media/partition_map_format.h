// The Apple partition map and block 0: the DriverDescriptor of block 0, the
// PartitionMapEntry records of blocks 1..N, and the rotate-and-add checksum of a 512-byte
// block. The on-disk fields are big-endian; these records hold them in host order and are
// converted only through byte accessors.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>

constexpr uint16_t DRIVER_DESCRIPTOR_SIGNATURE = 0x4552;    // "ER"
constexpr uint16_t PARTITION_MAP_ENTRY_SIGNATURE = 0x504D;  // "PM"
constexpr uint16_t PC_BOOT_SIGNATURE_OFFSET = 510;          // bytes 0x55 0xAA
constexpr size_t DRIVER_DESCRIPTOR_SIZE = 18;               // the fields below; the rest of the block is zero
constexpr size_t PARTITION_MAP_ENTRY_SIZE = 92;             // the fields below; the rest of the block is zero
constexpr size_t PARTITION_TEXT_SIZE = 32;                  // name and type, NUL-padded

// The type prefix of partitions that may hold an HFS or HFS+ volume.
inline constexpr char kAppleHfsTypePrefix[] = "Apple_HF";

// Block 0 of a partitioned medium.
struct DriverDescriptor {
  uint16_t signature = 0;
  uint16_t blockSize = 0;   // bytes per map block
  uint32_t blockCount = 0;  // blocks of the device
  uint16_t deviceType = 0;
  uint16_t deviceId = 0;
  uint32_t data = 0;
  uint16_t driverCount = 0;
};

// One block of the map, from block 1 on.
struct PartitionMapEntry {
  uint16_t signature = 0;
  uint16_t pad = 0;
  uint32_t mapBlockCount = 0;  // entries in the map (meaningful in entry 1)
  uint32_t physicalStart = 0;  // first block of the partition
  uint32_t blockCount = 0;     // blocks of the partition
  std::array<uint8_t, PARTITION_TEXT_SIZE> name = {};
  std::array<uint8_t, PARTITION_TEXT_SIZE> type = {};
  uint32_t logicalDataStart = 0;  // first block of the data area, from the partition start
  uint32_t dataBlockCount = 0;
  uint32_t status = 0;
};

// Reads the first DRIVER_DESCRIPTOR_SIZE bytes of `block`.
DriverDescriptor ReadDriverDescriptor(const uint8_t* block);
// Writes the fields into the first DRIVER_DESCRIPTOR_SIZE bytes of `block`; other bytes stay.
void WriteDriverDescriptor(const DriverDescriptor& descriptor, uint8_t* block);

// Reads the first PARTITION_MAP_ENTRY_SIZE bytes of `block`.
PartitionMapEntry ReadPartitionMapEntry(const uint8_t* block);
// Writes the fields into the first PARTITION_MAP_ENTRY_SIZE bytes of `block`; other bytes stay.
void WritePartitionMapEntry(const PartitionMapEntry& entry, uint8_t* block);

// A NUL-padded name or type field from text (cut at PARTITION_TEXT_SIZE bytes).
std::array<uint8_t, PARTITION_TEXT_SIZE> PartitionText(const char* text);

// True when the type's first 8 bytes are "Apple_HF" ("Apple_HFS" and any longer type so named).
bool HasAppleHfsType(const PartitionMapEntry& entry);

// True when bytes 510-511 of a 512-byte block are 0x55 0xAA (a PC boot record or boot sector).
bool HasPcBootSignature(const uint8_t* block);

// The rotate-and-add checksum of a 512-byte block: r starts at 0; for each of the 128
// little-endian 32-bit words w in order, r = rotate-left(r + w, 7).
uint32_t HeaderChecksum(const uint8_t* block);
