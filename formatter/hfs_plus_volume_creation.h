// Laying down the HFS+ volume inside the extent its FrameVolume set aside.
#pragma once
#include <cstdint>

#include "block_device.h"
#include "format_context.h"

// `embedOffset` and `embedLength` are the extent in bytes of the area; `areaSectors` is the
// whole area, which the engine mounts to find the volume through its wrapper. Raises FormatError.
void CreateHfsPlusVolume(BlockDevice& area, uint32_t areaSectors, uint64_t embedOffset, uint64_t embedLength,
                         const FormatOptions& options, FormatContext& context, FormatProgress* progress);
