#include "partition_map_write.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "big_endian.h"
#include "partition_map_format.h"
#include "volume_header_format.h"

namespace {

constexpr uint32_t kMapEntries = 3;
constexpr uint32_t kStatusValidAllocated = 0x37;
constexpr uint32_t kStatusHfsPartition = 0xBF;
// The map layout in 512-byte sectors: map entries from sector 1 to 63, a free area of 448
// sectors, and the HFS partition from sector 512.
constexpr uint32_t kFreeAreaSector = 64;
constexpr uint32_t kFreeAreaSectors = 448;
constexpr uint32_t kHfsSector = 512;

struct MapLayout {
  uint32_t blockSize;
  uint32_t blockCount;
};

bool ChooseLayout(uint64_t deviceBlockCount, uint32_t bytesPerSector, MapLayout* layout) {
  if (!IsMapSectorSize(bytesPerSector) || deviceBlockCount > UINT32_MAX) return false;
  const uint32_t f = bytesPerSector / 512;
  if (deviceBlockCount <= kHfsSector / f) return false;  // no room for the HFS partition
  *layout = {bytesPerSector, static_cast<uint32_t>(deviceBlockCount)};
  return true;
}

// Block `index` (0 = DriverDescriptor, 1..3 = entries) of the map, into `block`.
void BuildMapBlock(const MapLayout& layout, uint32_t index, uint8_t* block) {
  if (index == 0) {
    DriverDescriptor descriptor;
    descriptor.signature = DRIVER_DESCRIPTOR_SIGNATURE;
    descriptor.blockSize = static_cast<uint16_t>(layout.blockSize);
    descriptor.blockCount = layout.blockCount;
    WriteDriverDescriptor(descriptor, block);
    return;
  }
  const uint32_t f = layout.blockSize / 512;
  PartitionMapEntry entry;
  entry.signature = PARTITION_MAP_ENTRY_SIGNATURE;
  entry.mapBlockCount = kMapEntries;
  entry.status = kStatusValidAllocated;
  switch (index) {
    case 1:
      entry.physicalStart = 1;
      entry.blockCount = kFreeAreaSector / f - 1;
      entry.name = PartitionText("Apple");
      entry.type = PartitionText("Apple_partition_map");
      break;
    case 2:
      entry.physicalStart = kFreeAreaSector / f;
      entry.blockCount = kFreeAreaSectors / f;
      entry.name = PartitionText("Empty");
      entry.type = PartitionText("Apple_Free");
      break;
    default:
      entry.physicalStart = kHfsSector / f;
      entry.blockCount = layout.blockCount - kHfsSector / f;
      entry.name = PartitionText("MacOS");
      entry.type = PartitionText("Apple_HFS");
      entry.status = kStatusHfsPartition;
      break;
  }
  entry.dataBlockCount = entry.blockCount;
  WritePartitionMapEntry(entry, block);
}

}  // namespace

bool IsMapSectorSize(uint32_t bytesPerSector) {
  return bytesPerSector == 512 || bytesPerSector == 1024 || bytesPerSector == 2048 || bytesPerSector == 4096;
}

NTSTATUS BuildNewMapImage(uint8_t* image, size_t imageSize, uint64_t deviceBlockCount, uint32_t bytesPerSector) {
  MapLayout layout;
  if (image == nullptr || imageSize < NEW_MAP_IMAGE_SIZE || !ChooseLayout(deviceBlockCount, bytesPerSector, &layout))
    return STATUS_INVALID_PARAMETER;
  std::memset(image, 0, NEW_MAP_IMAGE_SIZE);
  for (uint32_t index = 0; index <= kMapEntries; ++index)
    BuildMapBlock(layout, index, image + static_cast<size_t>(index) * layout.blockSize);
  return STATUS_SUCCESS;
}

NTSTATUS WriteNewMap(MediaWriter& writer, uint64_t deviceBlockCount, uint32_t bytesPerSector) {
  MapLayout layout;
  if (!ChooseLayout(deviceBlockCount, bytesPerSector, &layout)) return STATUS_INVALID_PARAMETER;
  std::vector<uint8_t> buffer(MEDIA_CHUNK_SIZE, 0);
  for (uint32_t index = 0; index <= kMapEntries; ++index) {
    const uint64_t start = uint64_t{index} * layout.blockSize;
    const uint64_t stretch = start / MEDIA_CHUNK_SIZE * MEDIA_CHUNK_SIZE;
    BuildMapBlock(layout, index, buffer.data() + (start - stretch));
    // Once per stretch: when this block ends it, or after the last block when that did not.
    const bool endsStretch = (start + layout.blockSize) % MEDIA_CHUNK_SIZE == 0;
    if (endsStretch || index == kMapEntries) {
      const NTSTATUS status = writer.WriteBytes(stretch, buffer.data(), MEDIA_CHUNK_SIZE);
      if (!NT_SUCCESS(status)) return status;
      std::fill(buffer.begin(), buffer.end(), 0);
    }
  }
  return STATUS_SUCCESS;
}

void BuildHfsPlaceholderBlock(uint8_t* block) {
  std::memset(block, 0, HFS_PLACEHOLDER_SIZE);
  Put16(block + VOLUME_HEADER_OFFSET, SIGNATURE_HFS);
}
