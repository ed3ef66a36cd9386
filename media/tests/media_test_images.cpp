/*
 * Writes into a MemoryMedia the structures the partition scan reads: block 0's driver descriptor,
 * map entries one block apart from block 1, and volume fields 1024 bytes into a volume.
 */
#include "media_test_images.h"

void PutDriverDescriptor(MemoryMedia& device, uint16_t blockSize, uint64_t base) {
  device.PutText(base, "ER");
  device.Put16(base + 2, blockSize);
}

void PutEntries(MemoryMedia& device, uint32_t spacing, const std::vector<TestEntry>& entries, int64_t mapCount,
                uint64_t base) {
  // A negative mapCount means the real number of entries; any other value lets entry 1 claim more
  // or fewer.
  const uint32_t count = mapCount < 0 ? static_cast<uint32_t>(entries.size()) : static_cast<uint32_t>(mapCount);
  for (size_t i = 0; i < entries.size(); ++i) {
    const TestEntry& e = entries[i];
    // Entry i goes at (i + 1) x spacing, as the walk reads entry n at n x blockSize.
    const uint64_t at = base + (i + 1) * uint64_t{spacing};
    if (e.signature) device.PutText(at, "PM");
    device.Put32(at + 4, count);
    device.Put32(at + 8, e.start);
    device.Put32(at + 12, e.count);
    device.PutText(at + 48, e.type);
    device.Put32(at + 80, e.logicalDataStart);
    device.Put32(at + 84, e.count);
  }
}

void PutVolumeSignature(MemoryMedia& device, uint64_t offset, const char* signature) {
  device.PutText(offset + 1024, signature);
}

void PutHfsVolume(MemoryMedia& device, uint64_t offset, uint32_t blockSize, uint16_t blocks,
                  uint16_t firstBlockSector) {
  PutVolumeSignature(device, offset, "BD");
  // Offsets 18, 20 and 28 past the signature are the fields AddBareVolume reads for the volume's
  // own size.
  device.Put16(offset + 1024 + 18, blocks);
  device.Put32(offset + 1024 + 20, blockSize);
  device.Put16(offset + 1024 + 28, firstBlockSector);
}
