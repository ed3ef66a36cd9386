#include "volume_finder.h"

#include "big_endian.h"
#include "cli_error.h"
#include "dual_media.h"
#include "image_media_reader.h"
#include "settings.h"
#include "settings_read.h"
#include "volume_header_format.h"

namespace {

Settings RecognitionSettings(PlatformServices& platform) {
  Settings settings;
  uint32_t value = 0;
  if (ReadSettingOfWidth(platform, kPomeridgeKey, "PreferMacOnDualMedia", 4, &value))
    settings.PreferMacOnDualMedia = value;
  if (ReadSettingOfWidth(platform, kPomeridgeKey, "Block0RequireERSignature", 4, &value))
    settings.Block0RequireERSignature = value;
  if (ReadSettingOfWidth(platform, kPomeridgeKey, "Block0SubstituteBlockSize", 4, &value))
    settings.Block0SubstituteBlockSize = value;
  return settings;
}

bool HoldsPlainHfsPlusVolume(ImageMediaReader& reader) {
  uint8_t chunk[MEDIA_CHUNK_SIZE];
  return NT_SUCCESS(reader.ReadChunk(0, chunk)) && Get16(chunk + VOLUME_HEADER_OFFSET) == SIGNATURE_HFS_PLUS;
}

std::string Plural(size_t count, const char* one, const char* many) {
  return std::to_string(count) + " " + (count == 1 ? one : many);
}

}  // namespace

FoundVolume FindVolume(const std::string& image, const ImageOptions& options, PlatformServices& platform) {
  ImageMediaOptions media;
  media.bytesPerSector = options.sectorSize;
  media.kind = options.sectorSize == 2048 ? MediaDeviceKind::CdRom : MediaDeviceKind::Disk;
  std::unique_ptr<ImageMediaReader> reader;
  try {
    reader = ImageMediaReader::Open(image, media);
  } catch (const DeviceOpenError& e) {
    throw CliError(image + ": " + e.what());
  }

  const Settings settings = RecognitionSettings(platform);
  PartitionScan scan;
  const NTSTATUS status = FindVolumesForMount(*reader, settings, &scan);
  if (status == STATUS_UNRECOGNIZED_VOLUME)
    throw CliError(image + (media.kind == MediaDeviceKind::CdRom
                                ? ": the disc carries a CD file system (ISO 9660, High Sierra or UDF)"
                                : ": block 0 is a PC boot record") +
                   "; with \"PreferMacOnDualMedia\" set its HFS volume is used");
  CheckStatus(status, image);

  FoundVolume found;
  found.volumes = scan.extents;
  if (found.volumes.empty() && HoldsPlainHfsPlusVolume(*reader))
    found.volumes.push_back({0, 0, reader->DeviceBytes()});
  if (found.volumes.empty()) CheckStatus(STATUS_UNRECOGNIZED_VOLUME, image);

  if (options.partition > found.volumes.size())
    throw CliError(image + ": there is no partition " + std::to_string(options.partition) + " (the image holds " +
                   Plural(found.volumes.size(), "HFS volume", "HFS volumes") + ")");
  found.chosen = options.partition == 0 ? 0 : options.partition - 1;

  const PartitionExtent& volume = found.volumes[found.chosen];
  const uint64_t fileBytes = reader->FileBytes();
  if (volume.start == 0) return found;  // the whole image, as a bare volume always was
  if (volume.start >= fileBytes)
    throw CliError(image + ": partition " + std::to_string(found.chosen + 1) + " starts beyond the end of the image");
  found.range = PartitionRange{volume.start, std::min(volume.length, fileBytes - volume.start)};
  return found;
}
