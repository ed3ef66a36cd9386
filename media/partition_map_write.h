// The Apple partition map this system writes: block 0 a DriverDescriptor, then three
// entries (the map itself, a free area, and one HFS partition from byte 262144 to the end of
// the device), and the placeholder block that marks the new HFS partition until its volume
// is written.
#pragma once
#include <cstddef>
#include <cstdint>

#include "media_reader.h"

// The map occupies the first NEW_MAP_IMAGE_SIZE bytes of the device.
constexpr size_t NEW_MAP_IMAGE_SIZE = 32768;
// Where the HFS partition of the new map starts, whatever the sector size.
constexpr uint64_t NEW_MAP_HFS_PARTITION_OFFSET = 262144;
// The placeholder: all zero except "BD" at byte 1024.
constexpr size_t HFS_PLACEHOLDER_SIZE = 4096;

// True for the sector sizes the map is written for: 512, 1024, 2048, 4096.
bool IsMapSectorSize(uint32_t bytesPerSector);

// Builds the map image in `image` (at least NEW_MAP_IMAGE_SIZE bytes; the first
// NEW_MAP_IMAGE_SIZE are written, zero except the map): the DriverDescriptor ("ER", block size
// = bytesPerSector, block count = deviceBlockCount) and the entries "Apple" /
// "Apple_partition_map", "Empty" / "Apple_Free" and "MacOS" / "Apple_HFS", the last one from
// byte 262144 to the end of the device. `deviceBlockCount` counts blocks of bytesPerSector
// bytes. STATUS_INVALID_PARAMETER (and nothing written) for another sector size, a smaller
// image, a block count beyond 32 bits, or a device too small to hold an HFS partition.
NTSTATUS BuildNewMapImage(uint8_t* image, size_t imageSize, uint64_t deviceBlockCount, uint32_t bytesPerSector);

// Writes the same map to a device the way the NT driver does: the blocks are built in one
// zeroed 4096-byte buffer, which is written at its 4096-aligned place each time the block
// just built ends a 4096-byte stretch and after the last block if that did not, and zeroed
// after each write. Returns the status of the first failing write (which ends the writing),
// else success; STATUS_INVALID_PARAMETER as BuildNewMapImage.
NTSTATUS WriteNewMap(MediaWriter& writer, uint64_t deviceBlockCount, uint32_t bytesPerSector);

// Fills HFS_PLACEHOLDER_SIZE bytes: zero except the HFS signature "BD" at byte 1024.
void BuildHfsPlaceholderBlock(uint8_t* block);
