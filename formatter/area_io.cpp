#include "area_io.h"

#include "format_error.h"
#include "format_messages.h"

uint32_t DeviceMessage(NTSTATUS status) {
  return status == STATUS_MEDIA_WRITE_PROTECTED ? MSG_WRITE_PROTECTED : MSG_DEVICE_ACCESS;
}

void WriteArea(BlockDevice& area, uint64_t offset, const void* data, uint32_t length) {
  NTSTATUS status = area.Transfer(const_cast<void*>(data), 0, offset, length, TRANSFER_WRITE, nullptr);
  if (!NT_SUCCESS(status)) RaiseFormatError(DeviceMessage(status), status);
}

void ReadArea(BlockDevice& area, uint64_t offset, void* data, uint32_t length) {
  NTSTATUS status = area.Transfer(data, 0, offset, length, TRANSFER_READ, nullptr);
  if (!NT_SUCCESS(status)) RaiseFormatError(DeviceMessage(status), status);
}

void ReportProgress(FormatProgress* progress, uint32_t step, int64_t value) {
  if (progress && progress->Report(step, value)) RaiseFormatError(MSG_ABORTED, STATUS_UNSUCCESSFUL);
}
