// Clearing the system area of a new volume before its structures are written.
#pragma once
#include <cstdint>

#include "block_device.h"
#include "format_context.h"

// What the first 1024 bytes (the boot blocks) hold after clearing.
enum class BootBlocks { Zero, Floppy, SuperDisk };

constexpr uint32_t CLEAR_WRITE_SECTORS = 32;

// The boot blocks for a medium: 0xF6 on a floppy; SuperDisk media carry their own signature.
void FillBootBlocks(BootBlocks kind, uint8_t* bytes /* 1024 */);

// Writes zeros over `sectors` sectors from byte `start` of the area, at most 32 sectors a write,
// with the boot blocks first; reports progress step 7 with the total as its range.
void ClearSystemArea(BlockDevice& area, uint64_t start, uint32_t sectors, BootBlocks boot, FormatProgress* progress);
