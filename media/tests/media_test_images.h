// Builders of small partitioned and bare media for the scan tests.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "memory_media.h"

// One map entry as the tests place it; block numbers are in blocks of the map's spacing.
struct TestEntry {
  uint32_t start = 0;
  uint32_t count = 0;
  std::string type = "Apple_HFS";
  uint32_t logicalDataStart = 0;
  bool signature = true;  // "PM"
};

// Block 0: "ER" and the block size.
void PutDriverDescriptor(MemoryMedia& device, uint16_t blockSize, uint64_t base = 0);
// Entries 1..n at `spacing` bytes; entry 1 counts `mapCount` entries (by default n).
void PutEntries(MemoryMedia& device, uint32_t spacing, const std::vector<TestEntry>& entries,
                int64_t mapCount = -1, uint64_t base = 0);
// A volume signature ("BD" or "H+") at offset + 1024.
void PutVolumeSignature(MemoryMedia& device, uint64_t offset, const char* signature = "BD");
// The master directory block fields that give a bare HFS volume's size, with "BD".
void PutHfsVolume(MemoryMedia& device, uint64_t offset, uint32_t blockSize, uint16_t blocks, uint16_t firstBlockSector);
