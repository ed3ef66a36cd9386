#include "dual_media.h"

#include <cstring>
#include <vector>

#include "partition_map_format.h"
#include "settings.h"

bool IsDualFormatCd(const uint8_t* sector) {
  static const char* const kStandardIdentifiers[] = {"BEA01", "BOOT2", "CD001", "CDW02", "NSR02", "TEA01"};
  for (const char* identifier : kStandardIdentifiers)
    if (std::memcmp(sector + 1, identifier, 5) == 0) return true;
  return std::memcmp(sector + 9, "CDROM", 5) == 0;  // High Sierra
}

NTSTATUS DualMediaTest(MediaReader& reader) {
  std::vector<uint8_t> chunk(MEDIA_CHUNK_SIZE);
  if (reader.DeviceKind() == MediaDeviceKind::CdRom) {
    const NTSTATUS status = reader.ReadChunk(CD_VOLUME_DESCRIPTOR_OFFSET, chunk.data());
    if (status == STATUS_END_OF_FILE) return STATUS_SUCCESS;
    if (!NT_SUCCESS(status)) return status;
    return IsDualFormatCd(chunk.data()) ? STATUS_UNRECOGNIZED_VOLUME : STATUS_SUCCESS;
  }
  const NTSTATUS status = reader.ReadChunk(0, chunk.data());
  if (!NT_SUCCESS(status)) return status;
  return HasPcBootSignature(chunk.data()) ? STATUS_UNRECOGNIZED_VOLUME : STATUS_SUCCESS;
}

NTSTATUS FindVolumesForMount(MediaReader& reader, const Settings& settings, PartitionScan* scan) {
  *scan = PartitionScan{};
  if (settings.PreferMacOnDualMedia == 0) {
    const NTSTATUS status = DualMediaTest(reader);
    if (!NT_SUCCESS(status)) return status;
  }
  ScanOptions options;
  options.baseOffset = 0;
  options.queryPartitionInformation = true;
  options.acceptPcFormattedPartitions = false;
  return ScanPartitions(reader, settings, options, scan);
}

NTSTATUS RecognizeVolume(MediaReader& reader, const Settings& settings, PartitionExtent* volume) {
  PartitionScan scan;
  const NTSTATUS status = FindVolumesForMount(reader, settings, &scan);
  if (!NT_SUCCESS(status)) return status;
  if (scan.extents.empty()) return STATUS_UNRECOGNIZED_VOLUME;
  const MediaDeviceKind kind = reader.DeviceKind();
  if (scan.extents.front().start != 0 && kind != MediaDeviceKind::CdRom && kind != MediaDeviceKind::Floppy)
    return STATUS_UNRECOGNIZED_VOLUME;
  *volume = scan.extents.front();
  return STATUS_SUCCESS;
}
