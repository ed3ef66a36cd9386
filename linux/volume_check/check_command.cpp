// "pomeridge check [--json] IMAGE": the checker's report for people or for scripts.
#include <memory>

#include "file_block_device.h"
#include "finding_codes.h"
#include "name_text.h"
#include "volume_check.h"

namespace {

void PrintText(const CheckReport& report, std::ostream& out) {
  for (const Finding& f : report.findings) out << f.code << ": " << f.message << "\n";
  const CheckSummary& s = report.summary;
  out << s.format << " volume: " << s.files << " files, " << s.folders << " folders, " << s.totalBlocks << " blocks of "
      << s.blockSize << " bytes, " << s.freeBlocksInBitmap << " free; ";
  if (report.Clean())
    out << "no problems found\n";
  else
    out << report.findings.size() << (report.findings.size() == 1 ? " problem" : " problems") << " found\n";
}

void PrintJson(const CheckReport& report, std::ostream& out) {
  const CheckSummary& s = report.summary;
  out << "{\"format\": " << JsonQuoted(s.format) << ", \"clean\": " << (report.Clean() ? "true" : "false")
      << ", \"blockSize\": " << s.blockSize << ", \"totalBlocks\": " << s.totalBlocks
      << ", \"freeBlocksInHeader\": " << s.freeBlocksInHeader << ", \"freeBlocksInBitmap\": " << s.freeBlocksInBitmap
      << ", \"files\": " << s.files << ", \"folders\": " << s.folders
      << ", \"catalogLeafRecords\": " << s.catalogLeafRecords << ", \"extentsLeafRecords\": " << s.extentsLeafRecords
      << ", \"catalogNodesInUse\": " << s.catalogNodesInUse << ", \"extentsNodesInUse\": " << s.extentsNodesInUse
      << ", \"findings\": [";
  for (size_t i = 0; i < report.findings.size(); ++i) {
    const Finding& f = report.findings[i];
    out << (i ? ", " : "") << "{\"code\": " << JsonQuoted(f.code) << ", \"message\": " << JsonQuoted(f.message);
    if (f.node) out << ", \"node\": " << *f.node;
    if (f.fileId) out << ", \"fileId\": " << *f.fileId;
    out << "}";
  }
  out << "]}\n";
}

}  // namespace

int RunCheckCommand(const std::string& image, bool json, std::ostream& out, uint64_t offset, uint64_t length) {
  CheckReport report;
  std::unique_ptr<FileBlockDevice> device;
  try {
    device = FileBlockDevice::Open(image, false);
  } catch (const DeviceOpenError& e) {
    report.findings.push_back(Finding{finding::kVolumeUnreadable, image + ": " + e.what(), {}, {}});
  }
  // Mac OS and other systems leave the old contents of freed B-tree nodes behind; that is no
  // fault of a user's volume, so the command does not report it.
  CheckOptions options;
  options.freeNodesMustBeZero = false;
  if (device) report = CheckVolume(*device, offset, length, options);
  if (json)
    PrintJson(report, out);
  else
    PrintText(report, out);
  return report.Clean() ? 0 : 1;
}
