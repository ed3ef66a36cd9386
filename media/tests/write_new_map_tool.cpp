// write_new_map IMAGE SECTOR_SIZE: writes this system's Apple partition map and the HFS
// placeholder block into an existing image file, for the oracle tests.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "image_media_reader.h"
#include "partition_map_write.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: write_new_map IMAGE SECTOR_SIZE\n");
    return 2;
  }
  try {
    ImageMediaOptions options;
    options.bytesPerSector = static_cast<uint32_t>(std::strtoul(argv[2], nullptr, 10));
    options.writable = true;
    auto device = ImageMediaReader::Open(argv[1], options);
    NTSTATUS status = WriteNewMap(*device, device->DeviceBytes() / options.bytesPerSector, options.bytesPerSector);
    uint8_t placeholder[HFS_PLACEHOLDER_SIZE];
    BuildHfsPlaceholderBlock(placeholder);
    if (NT_SUCCESS(status))
      status = device->WriteBytes(NEW_MAP_HFS_PARTITION_OFFSET, placeholder, sizeof placeholder);
    if (!NT_SUCCESS(status)) {
      std::fprintf(stderr, "write_new_map: %s: status 0x%08X\n", argv[1], static_cast<unsigned>(status));
      return 1;
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "write_new_map: %s\n", e.what());
    return 1;
  }
  return 0;
}
