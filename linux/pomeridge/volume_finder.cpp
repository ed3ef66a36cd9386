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

// Whether the engine mounts the HFS+ volume inside an HFS wrapper (the default) or the wrapper.
bool MountsEmbeddedVolumes(PlatformServices& platform) {
  uint32_t value = 1;
  ReadSettingOfWidth(platform, kPomeridgeKey, "EnableSequoiaSupport", 4, &value);
  return value == 1;
}

const char* ProblemText(HfsJournalProblem problem) {
  switch (problem) {
    case HfsJournalProblem::None: return "";
    case HfsJournalProblem::ReadFailed: return "it cannot be read";
    case HfsJournalProblem::InfoBlockOutside: return "its info block lies beyond the volume";
    case HfsJournalProblem::OnOtherDevice: return "it is kept on another device";
    case HfsJournalProblem::NotInFileSystem: return "its info block names no place for it";
    case HfsJournalProblem::JournalOutside: return "it lies beyond the volume";
    case HfsJournalProblem::BadSignature: return "its header has no journal signature";
  }
  return "";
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
  const bool embedded = MountsEmbeddedVolumes(platform);
  if (volume.start == 0) {  // the whole image, as a bare volume always was
    found.journal = JudgeHfsJournal(*reader, 0, fileBytes, embedded);
    return found;
  }
  if (volume.start >= fileBytes)
    throw CliError(image + ": partition " + std::to_string(found.chosen + 1) + " starts beyond the end of the image");
  found.range = PartitionRange{volume.start, std::min(volume.length, fileBytes - volume.start)};
  found.journal = JudgeHfsJournal(*reader, found.range->offset, found.range->length, embedded);
  return found;
}

std::string JournalReadOnlyReason(const HfsJournalVerdict& journal) {
  const char* tail = ", so the volume is used read-only and what is shown may lack recent changes (mount it once "
                     "on a system that replays HFS+ journals, such as Mac OS X, to bring them in)";
  switch (journal.state) {
    case HfsJournalState::NotJournaled:
    case HfsJournalState::Empty: return "";
    case HfsJournalState::HoldsTransactions:
      return std::string("its journal holds changes not yet written to the volume") + tail;
    case HfsJournalState::CannotBeJudged:
      return std::string("its journal cannot be judged (") + ProblemText(journal.problem) + ")" + tail;
  }
  return "";
}
