// A format run over one area (a floppy, a removable disk, or the HFS partition of a disk): a
// plain HFS volume, or an HFS+ volume inside its FrameVolume. The engine must have been started
// with the formatter's build.
#pragma once
#include <cstdint>

#include "block_device.h"
#include "format_context.h"

struct FormatResult {
  bool success = false;
  uint32_t messageId = 0;  // the message to show when the run failed (10223 when it was stopped)
  NTSTATUS status = STATUS_SUCCESS;
};

constexpr uint32_t FLOPPY_SECTORS = 2880;
constexpr uint64_t MIN_AREA_SECTORS = 100;
constexpr uint64_t MAX_AREA_SECTORS = 0x7D000000;

FormatResult FormatVolume(BlockDevice& area, const FormatOptions& options, FormatContext& context,
                          FormatProgress* progress);

// After a failed or stopped run that wrote to the area: zeroes every volume header the run may
// have written (the MDB and its alternate, the HFS+ header and its alternate), so that the area no
// longer claims to hold a volume. Returns the first device failure.
NTSTATUS ClearVolumeSignatures(BlockDevice& area, const FormatContext& context);
