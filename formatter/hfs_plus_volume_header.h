// The volume header of a new HFS+ volume.
#pragma once
#include <cstdint>

#include "hfs_plus_layout.h"
#include "volume_header_format.h"

// The header in host order; `now` is the current time as an HFS+ date (UTC).
VolumeHeader NewHfsPlusVolumeHeader(const HfsPlusLayout& layout, uint32_t now);
// The 512-byte sector in disk order (lastMountVersion "8.10").
void HfsPlusVolumeHeaderSector(const VolumeHeader& header, uint8_t* sector);
