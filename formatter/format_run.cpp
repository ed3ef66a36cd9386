/*
 * Runs a whole format over one area. It checks the area's size, builds the HFS volume, builds the
 * embedded HFS+ volume when the HFS step recorded one, and finally copies the primary headers onto
 * their alternates. Every failure comes back as a FormatResult. ClearVolumeSignatures is the
 * caller's undo for a run that wrote to the area and then failed.
 */
#include "format_run.h"

#include <new>

#include "area_io.h"
#include "format_error.h"
#include "format_messages.h"
#include "hfs_plus_volume_creation.h"
#include "hfs_volume_creation.h"
#include "raise_status.h"

namespace {

// Copies one 512-byte sector between two byte offsets of the area.
void CopySector(BlockDevice& area, uint64_t from, uint64_t to) {
  uint8_t sector[512];
  ReadArea(area, from, sector, sizeof sector);
  WriteArea(area, to, sector, sizeof sector);
}

// The alternate headers were written before the engine named the volume and, for the wrapper,
// before the embed fields were set: they get the final primary copies.
void RewriteAlternateHeaders(BlockDevice& area, const FormatContext& context) {
  CopySector(area, 1024, uint64_t{context.areaSectors - 2} * 512);
  // The HFS+ headers sit 1024 bytes into the embedded extent and 1024 bytes before its end. For
  // example, an extent at byte 12288 with length 1048576 copies byte 13312 to byte 1059840.
  if (context.embedded)
    CopySector(area, context.embedOffset + 1024, context.embedOffset + context.embedLength - 1024);
}

uint32_t AreaSectors(BlockDevice& area, const FormatOptions& options) {
  const uint64_t length = area.Length();
  // A floppy is always formatted as 2880 sectors, even on a longer device; only a shorter device
  // fails.
  if (options.floppy) {
    if (length < FLOPPY_SECTORS) RaiseFormatError(MSG_UNEXPECTED, STATUS_END_OF_FILE);
    return FLOPPY_SECTORS;
  }
  if (length > MAX_AREA_SECTORS) RaiseFormatError(MSG_VOLUME_TOO_LARGE, STATUS_INVALID_PARAMETER);
  if (length < MIN_AREA_SECTORS) RaiseFormatError(MSG_UNEXPECTED, STATUS_INVALID_PARAMETER);
  return static_cast<uint32_t>(length);
}

}  // namespace

FormatResult FormatVolume(BlockDevice& area, const FormatOptions& options, FormatContext& context,
                          FormatProgress* progress) {
  try {
    ReportProgress(progress, STEP_SECTOR_ACCESS, 0);
    context.areaSectors = AreaSectors(area, options);
    CreateHfsVolume(area, context.areaSectors, options, context, progress);
    if (context.embedded)
      CreateHfsPlusVolume(area, context.areaSectors, context.embedOffset, context.embedLength, options, context,
                          progress);
    RewriteAlternateHeaders(area, context);
    ReportProgress(progress, STEP_FINISHED, 0);
    return {true, 0, STATUS_SUCCESS};
  } catch (const FormatError& e) {
    return {false, e.messageId, e.status};
  } catch (const std::bad_alloc&) {
    return {false, MSG_OUT_OF_MEMORY, STATUS_INSUFFICIENT_RESOURCES};
  } catch (const StatusException& e) {
    return {false, e.status == STATUS_INSUFFICIENT_RESOURCES ? MSG_OUT_OF_MEMORY : MSG_UNRECOVERABLE, e.status};
  }
}

NTSTATUS ClearVolumeSignatures(BlockDevice& area, const FormatContext& context) {
  if (!context.wroteToArea) return STATUS_SUCCESS;
  uint8_t zeros[512] = {};
  NTSTATUS first = STATUS_SUCCESS;
  auto clear = [&](uint64_t offset) {
    // Offsets past the device's sector count are skipped. Every other write is attempted even
    // after one fails, and the first failure is returned.
    if (offset / 512 >= area.Length()) return;
    NTSTATUS status = area.Transfer(zeros, 0, offset, sizeof zeros, TRANSFER_WRITE, nullptr);
    if (!NT_SUCCESS(status) && NT_SUCCESS(first)) first = status;
  };
  clear(1024);
  // This guard keeps areaSectors - 2 from wrapping around when the area size was never set.
  if (context.areaSectors >= 2) clear(uint64_t{context.areaSectors - 2} * 512);
  if (context.embedded) {
    clear(context.embedOffset + 1024);
    clear(context.embedOffset + context.embedLength - 1024);
  }
  return first;
}
