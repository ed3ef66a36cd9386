// Laying down a new HFS volume, or the FrameVolume (the HFS wrapper) of an HFS+ volume.
#pragma once
#include <cstdint>

#include "block_device.h"
#include "format_context.h"

// Writes the volume over the first `sectors` sectors of the area and creates its root folder
// through the engine. For the FrameVolume it also creates the wrapper's note, embeds the extent
// for the HFS+ volume (kept in the context) and locks the wrapper. Raises FormatError.
void CreateHfsVolume(BlockDevice& area, uint32_t sectors, const FormatOptions& options, FormatContext& context,
                     FormatProgress* progress);
