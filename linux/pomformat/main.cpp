// pomformat: make a new Mac OS Standard (HFS) or Mac OS Extended (HFS+) volume on an image file,
// optionally behind an Apple partition map.
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <exception>
#include <iostream>
#include <string>

#include "area_window.h"
#include "bad_sector_marking.h"
#include "charset.h"
#include "cli_error.h"
#include "format_error.h"
#include "format_messages.h"
#include "format_requests.h"
#include "format_run.h"
#include "image_file.h"
#include "machine.h"
#include "partition_map_write.h"
#include "pomformat_options.h"
#include "terminal_progress.h"
#include "utf8.h"

namespace {

// A bare, non-floppy area of exactly this many 512-byte sectors gets the SuperDisk layout (see
// Run).
constexpr uint64_t SUPERDISK_SECTORS = 246528;

// The label as the engine takes names: decomposed UTF-16, checked by the name rules of create.
std::u16string CheckedLabel(const std::string& text, bool hfsPlus) {
  // An empty label becomes "Untitled". Decomposition can lengthen a name, so the buffer allows
  // twice the typed units plus two; more than 255 typed units, or a failed decomposition, is an
  // invalid label.
  const std::u16string typed = TerminalToUtf16(text.empty() ? "Untitled" : text);
  std::u16string label(typed.size() * 2 + 2, u'\0');
  size_t bytes = 0;
  if (typed.size() > 255 ||
      DecomposeName(typed.data(), typed.size() * 2, label.data(), label.size() * 2, &bytes) != 0)
    throw CliError(FormatMessageText(MSG_INVALID_LABEL), EXIT_USAGE);
  label.resize(bytes / 2);
  CheckNameRequest check;
  check.operation = EngineCheckName;
  check.flags = CHECKNAME_FLAG_VOLUME_NAME | (hfsPlus ? CHECKNAME_FLAG_HFS_PLUS : 0);
  check.name.buffer = label.data();
  // Capacity equals length, so the engine checks exactly the decomposed label.
  check.name.capacity = check.name.length = static_cast<uint16_t>(label.size() * 2);
  HfsEngineRequest(&check);
  if (!NT_SUCCESS(check.status)) throw CliError(FormatMessageText(MSG_INVALID_LABEL), EXIT_USAGE);
  return label;
}

void RequireHfsPlusAllowed() {
  SequoiaSupportRequest query;
  query.operation = EngineQuerySequoiaSupport;
  HfsEngineRequest(&query);
  // A failed query and a setting that forbids HFS+ both stop the run before the image is opened.
  if (!NT_SUCCESS(query.status) || !query.hfsPlusAllowed)
    throw CliError("Mac OS Extended is turned off on this machine (\"EnableSequoiaSupport\" is " +
                   std::to_string(query.setting) + ")");
}

// The surface scan's findings: the bad units and the blocks they spoil. A bad unit in the system
// area ends the format before anything is written.
void ApplyBadSectors(const PomformatOptions& options, uint64_t areaSectors, FormatOptions& format,
                     FormatContext& context) {
  if (options.badSectors.empty()) return;
  // On a floppy the count is FLOPPY_SECTORS whatever the area's length.
  const uint32_t sectors = options.floppy ? FLOPPY_SECTORS : static_cast<uint32_t>(areaSectors);
  if (areaSectors < MIN_AREA_SECTORS || areaSectors > MAX_AREA_SECTORS) return;  // the run refuses the size
  const std::vector<uint64_t> units = BadScanUnits(options.badSectors, sectors);
  if (units.empty()) return;
  // The bad units are placed against an HFS layout of the area, and that layout is kept in the
  // context for the format run.
  context.scanLayout = ComputeHfsLayout(sectors, false);
  try {
    MarkBadUnits(units, context.scanLayout, sectors, &context.badBlocks);
  } catch (const FormatError& e) {
    throw CliError(FormatMessageText(e.messageId));
  }
  context.badSectorFlag = true;
  // Bad blocks are marked only with HFS here, so HFS+ is switched off with a notice instead of
  // failing.
  if (format.hfsPlus) {
    std::cerr << "pomformat: the volume has bad sectors: it is formatted as Mac OS Standard (HFS), "
                 "which can mark them\n";
    format.hfsPlus = false;
  }
}

std::string Decimal(uint64_t value) { return std::to_string(value); }

void PrintSummary(const SummaryCounters& summary) {
  std::string text = FormatMessageText(MSG_SUMMARY);
  // Each '%s' in the message is filled in turn with total, system, bad and available; values
  // beyond the placeholders present are dropped.
  for (uint64_t value : {summary.total, summary.system, summary.bad, summary.available}) {
    const size_t at = text.find("%s");
    if (at != std::string::npos) text.replace(at, 2, Decimal(value));
  }
  std::cout << text << "\n";
}

// Writes the partition map in blocks 0 to 3 and the placeholder at the start of its HFS partition.
void WritePartitionMap(BlockDevice& device, uint64_t size, uint32_t sectorSize) {
  std::vector<uint8_t> map(NEW_MAP_IMAGE_SIZE, 0);
  // The map counts sectors of `sectorSize`; a failure means the image cannot hold a map with an
  // HFS partition.
  NTSTATUS status = BuildNewMapImage(map.data(), map.size(), size / sectorSize, sectorSize);
  if (!NT_SUCCESS(status)) throw CliError("the image is too small for a partition map with an HFS partition");
  std::vector<uint8_t> placeholder(HFS_PLACEHOLDER_SIZE, 0);
  BuildHfsPlaceholderBlock(placeholder.data());
  // The placeholder is written only after the map succeeded; a write-protected device gets its own
  // message.
  status = device.Transfer(map.data(), 0, 0, static_cast<uint32_t>(map.size()), TRANSFER_WRITE, nullptr);
  if (NT_SUCCESS(status))
    status = device.Transfer(placeholder.data(), 0, NEW_MAP_HFS_PARTITION_OFFSET,
                             static_cast<uint32_t>(placeholder.size()), TRANSFER_WRITE, nullptr);
  if (!NT_SUCCESS(status))
    throw CliError(FormatMessageText(status == STATUS_MEDIA_WRITE_PROTECTED ? MSG_WRITE_PROTECTED : MSG_DEVICE_ACCESS));
}

// Takes a failed run's volume away: the image it created is removed; an existing one keeps no
// volume header that claims a volume.
void Undo(FormatImage& image, BlockDevice& area, FormatContext& context, const std::string& path) {
  if (image.created) {
    // A created file is closed and removed. With the device released there is nothing left to
    // clear, even if the removal fails.
    image.device.reset();
    if (::unlink(path.c_str()) == 0) return;
  }
  if (!image.device) return;
  // An existing image keeps its data but loses the volume signatures, and is synced so the
  // clearing reaches it.
  if (!NT_SUCCESS(ClearVolumeSignatures(area, context)) || !NT_SUCCESS(image.device->Sync()))
    std::cerr << "pomformat: " << path << " could not be cleared: it may still look like a volume\n";
}

int Run(const PomformatOptions& options) {
  Machine machine(options.registry);
  FormatOptions format;
  format.hfsPlus = options.hfsPlus;
  format.floppy = options.floppy;
  // These checks need no image, so a refused format or label leaves no file behind.
  if (format.hfsPlus) RequireHfsPlusAllowed();
  format.label = CheckedLabel(options.label, format.hfsPlus);

  std::optional<uint64_t> size = options.size;
  // A floppy without --size takes the floppy's byte size, so a missing image can still be created.
  if (!size && options.floppy) size = uint64_t{FLOPPY_SECTORS} * 512;
  FormatImage image = OpenFormatImage(options.image, size);
  // The undo path is not yet set up here, so a file created just now is removed directly.
  if (image.size % options.sectorSize != 0) {
    if (image.created) ::unlink(options.image.c_str());
    throw CliError(options.image + ": its size is not a whole number of " + std::to_string(options.sectorSize) +
                       "-byte sectors",
                   EXIT_USAGE);
  }
  const uint64_t areaOffset = options.partitionMap ? NEW_MAP_HFS_PARTITION_OFFSET : 0;
  // With a partition map the volume starts at the HFS partition's offset; an image no larger than
  // that gives an empty window.
  AreaWindow area(*image.device, areaOffset, image.size > areaOffset ? image.size - areaOffset : 0);
  format.superDisk = !options.partitionMap && !options.floppy && area.Length() == SUPERDISK_SECTORS;
  FormatContext context;
  TerminalProgress progress(stdout);  // Ctrl-C from here on stops the run and takes its writes away
  try {
    ApplyBadSectors(options, area.Length(), format, context);
    if (options.partitionMap) {
      context.wroteToArea = true;  // the placeholder claims an HFS volume
      // Capped at MAX_AREA_SECTORS, which also keeps the 32-bit cast from wrapping.
      context.areaSectors = static_cast<uint32_t>(std::min<uint64_t>(area.Length(), MAX_AREA_SECTORS));
      WritePartitionMap(*image.device, image.size, options.sectorSize);
    }
  } catch (...) {
    Undo(image, area, context, options.image);
    throw;
  }

  FormatResult result = FormatVolume(area, format, context, &progress);
  if (result.success) {
    // A run counts as successful only once the image is synced; a failed sync is reported as a
    // device error and undone like a failed run.
    NTSTATUS synced = image.device->Sync();
    if (!NT_SUCCESS(synced)) result = {false, MSG_DEVICE_ACCESS, synced};
  }
  progress.Close();
  if (!result.success) {
    Undo(image, area, context, options.image);
    std::cerr << "pomformat: " << FormatMessageText(result.messageId, static_cast<uint32_t>(result.status)) << "\n";
    // An aborted run (Ctrl-C) prints only its own message.
    if (result.messageId != MSG_ABORTED) std::cerr << "pomformat: " << options.image << " was not formatted\n";
    return 1;
  }
  PrintSummary(context.summary);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // With SIGPIPE ignored, a closed output pipe makes writes fail instead of ending the process
  // mid-format.
  std::signal(SIGPIPE, SIG_IGN);
  try {
    PomformatOptions options = ParsePomformatOptions(argc, argv);
    if (options.help) {
      std::cout << kPomformatUsage;
      return 0;
    }
    return Run(options);
  } catch (const CliError& e) {
    std::cerr << "pomformat: " << e.what() << "\n";
    // A CliError carries its own exit code, such as EXIT_USAGE; other exceptions exit with 1.
    return e.exitCode();
  } catch (const std::exception& e) {
    std::cerr << "pomformat: " << e.what() << "\n";
    return 1;
  }
}
