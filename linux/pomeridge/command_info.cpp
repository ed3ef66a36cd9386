// pomeridge info [--json] [--partition N] [--sector-size B] IMAGE
#include <cstdio>
#include <iostream>

#include "cli_arguments.h"
#include "commands.h"
#include "json_text.h"
#include "machine.h"
#include "mac_path.h"
#include "mounted_volume.h"
#include "text_format.h"

namespace {

const char* kUsage = "pomeridge info [--json] [--registry FILE] [--partition N] [--sector-size B] IMAGE";

const char* FormatName(VolumeFormat format) {
  switch (format) {
    case VolumeFormat::Hfs: return "HFS";
    case VolumeFormat::HfsPlus: return "HFS+";
    case VolumeFormat::WrappedHfsPlus: return "wrapped HFS+";
  }
  return "";
}

std::string AttributeList(uint16_t flags, bool json) {
  std::string out;
  auto add = [&](const char* name) {
    if (!out.empty()) out += json ? ", " : " ";
    out += json ? JsonString(name) : name;
  };
  if (flags & VOLUME_FLAG_LOCKED) add("locked");
  if (flags & VOLUME_FLAG_DIRTY) add("not-cleanly-unmounted");
  if (flags & VOLUME_FLAG_ATTRIBUTE14) add("attribute-14");
  return json ? "[" + out + "]" : (out.empty() ? "none" : out);
}

// The volumes found in the image, one line (or JSON object) each, the mounted one marked.
std::string PartitionList(const FoundVolume& found, bool json) {
  std::string out;
  for (size_t i = 0; i < found.volumes.size(); ++i) {
    const PartitionExtent& v = found.volumes[i];
    const bool mounted = i == found.chosen;
    if (json) {
      out += std::string(i ? ", " : "") + "{\"index\": " + std::to_string(i + 1) + ", \"start\": " +
             std::to_string(v.start) + ", \"length\": " + std::to_string(v.length) +
             ", \"mounted\": " + (mounted ? "true" : "false") + "}";
    } else {
      out += "  " + std::to_string(i + 1) + ": start " + std::to_string(v.start) + ", length " +
             std::to_string(v.length) + (mounted ? " (mounted)" : "") + "\n";
    }
  }
  return json ? "[" + out + "]" : out;
}

}  // namespace

int CommandInfo(int argc, char** argv) {
  CliArguments args(argc, argv, 0, {"--json", "--help"}, {"--registry"});
  if (args.Has("--help")) {
    std::cout << "usage: " << kUsage
              << "\nShows the format, name, size, counts, dates and attributes of a volume, and the HFS\n"
                 "volumes found in the image (bare, or the partitions of an Apple partition map).\n";
    return 0;
  }
  args.RequirePositional(1, 1, kUsage);
  Machine machine(args.Option("--registry"));
  MountedVolume volume(args.Positional()[0], false);
  VolumeInfoRequest info = volume.Information();
  const std::string name = MacNameForDisplay(volume.VolumeName());
  const char* format = FormatName(volume.Format());
  const uint64_t blockSize = uint64_t{info.sectorsPerBlock} * 512;
  if (args.Has("--json")) {
    std::cout << "{\"format\": " << JsonString(format) << ", \"name\": " << JsonString(name)
              << ", \"blockSize\": " << blockSize << ", \"totalBlocks\": " << info.totalBlocks
              << ", \"freeBlocks\": " << info.freeBlocks << ", \"files\": " << info.fileCount
              << ", \"folders\": " << info.folderCount << ", \"created\": " << JsonString(IsoTime(info.createDate))
              << ", \"modified\": " << JsonString(IsoTime(info.modifyDate))
              << ", \"attributes\": " << AttributeList(info.volumeFlags, true)
              << ", \"partitions\": " << PartitionList(volume.Location(), true) << "}\n";
    return 0;
  }
  std::cout << "format:       " << format << "\n"
            << "name:         " << name << "\n"
            << "block size:   " << blockSize << "\n"
            << "total blocks: " << info.totalBlocks << "\n"
            << "free blocks:  " << info.freeBlocks << "\n"
            << "files:        " << info.fileCount << "\n"
            << "folders:      " << info.folderCount << "\n"
            << "created:      " << IsoTime(info.createDate) << "\n"
            << "modified:     " << IsoTime(info.modifyDate) << "\n"
            << "attributes:   " << AttributeList(info.volumeFlags, false) << "\n"
            << "partitions:   " << volume.Location().volumes.size() << "\n"
            << PartitionList(volume.Location(), false);
  return 0;
}
