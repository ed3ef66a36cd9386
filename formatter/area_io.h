// The formatter's own transfers to the area it formats (not through the engine): a failure
// ends the run with the device message.
#pragma once
#include <cstdint>

#include "block_device.h"
#include "format_context.h"

// 10801 for a write-protected medium, 10802 for any other device failure.
uint32_t DeviceMessage(NTSTATUS status);

void WriteArea(BlockDevice& area, uint64_t offset, const void* data, uint32_t length);
void ReadArea(BlockDevice& area, uint64_t offset, void* data, uint32_t length);

// Reports a progress step; a stop request ends the run ("Format aborted by the user.").
void ReportProgress(FormatProgress* progress, uint32_t step, int64_t value);
