// CheckVolume: recognises the format (HFS, HFS+, HFSX, HFS+ in an HFS wrapper) and runs the
// matching checks.
#include "volume_check.h"

#include "big_endian.h"
#include "byte_source.h"
#include "finding_codes.h"
#include "finding_sink.h"
#include "volume_checks.h"
#include "volume_header_format.h"

using namespace finding;

namespace {

constexpr uint16_t kSignatureHfsx = 0x4858;  // "HX"
constexpr uint32_t kMdbEmbedSignatureOffset = 124;

void CheckRecognised(const VolumeReader& volume, const CheckOptions& options, FindingSink& sink, CheckReport& report) {
  uint8_t header[512];
  if (!volume.Read(VOLUME_HEADER_OFFSET, header, sizeof header)) {
    sink.Add(kVolumeUnreadable,
             "no volume header can be read at byte 1024 of a volume of " + std::to_string(volume.Size()) + " bytes");
    return;
  }
  const uint16_t signature = Get16(header);
  if (signature == SIGNATURE_HFS_PLUS || signature == kSignatureHfsx) {
    CheckHfsPlusVolume(volume, options, sink, report.summary);
    return;
  }
  if (signature != SIGNATURE_HFS) {
    sink.Add(kVolumeSignature, "the signature at byte 1024 is neither \"BD\" nor \"H+\"");
    return;
  }
  if (Get16(header + kMdbEmbedSignatureOffset) != SIGNATURE_HFS_PLUS) {
    CheckHfsVolume(volume, std::nullopt, options, sink, report.summary);
    return;
  }
  const MasterDirectoryBlock mdb = MdbFromDisk(header);
  if (options.checkWrapper) {
    CheckSummary wrapperSummary;
    sink.SetPrefix("wrapper: ");
    CheckHfsVolume(volume, Extent{mdb.embedStartBlock, mdb.embedBlockCount}, options, sink, wrapperSummary);
    sink.SetPrefix("");
  }
  std::optional<VolumeReader> embedded = LocateEmbeddedVolume(volume, header, sink);
  if (!embedded) return;
  CheckHfsPlusVolume(*embedded, options, sink, report.summary);
  report.summary.format = "HFS+ in HFS wrapper";
}

}  // namespace

CheckReport CheckVolume(BlockDevice& device, uint64_t offset, uint64_t length, const CheckOptions& options) {
  CheckReport report;
  FindingSink sink(report, options.maxFindings);
  const uint64_t deviceBytes = device.Length() * 512;
  if (offset > deviceBytes) {
    sink.Add(kVolumeUnreadable, "the volume starts at byte " + std::to_string(offset) + ", beyond the device's " +
                                    std::to_string(deviceBytes) + " bytes");
  } else {
    if (length == 0 || length > deviceBytes - offset) length = deviceBytes - offset;
    CheckRecognised(VolumeReader(device, offset, length), options, sink, report);
  }
  sink.Finish();
  return report;
}
