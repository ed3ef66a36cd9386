#include "pomformat_options.h"

#include <cctype>

#include "cli_error.h"

const char* const kPomformatUsage =
    "usage: pomformat [--hfs|--hfsplus] [--label NAME] [--size BYTES] [--sector-size 512|1024|2048|4096]\n"
    "                 [--partition-map] [--floppy] [--bad-blocks LIST] [--registry FILE] IMAGE\n"
    "Formats IMAGE as a Mac OS Standard (HFS, the default) or Mac OS Extended (HFS+) volume.\n"
    "  --label NAME        the volume name (default \"Untitled\"; at most 27 Mac Roman characters, no colon)\n"
    "  --size BYTES        size of a new image, created sparse (suffixes K, M, G, T); an existing image\n"
    "                      keeps its size\n"
    "  --sector-size N     bytes per sector of the medium (default 512)\n"
    "  --partition-map     write an Apple partition map and put the volume in its HFS partition\n"
    "  --floppy            a 1.44 MB floppy disk (2880 sectors)\n"
    "  --bad-blocks LIST   unreadable 512-byte sectors of the volume area, as a surface scan finds them\n"
    "                      (\"1000,2000-2031\"); the blocks around them are marked bad and the volume is HFS\n"
    "  --registry FILE     the machine's registry (default: $POMERIDGE_REGISTRY, else the machine directory's)\n";

namespace {

std::optional<uint64_t> ParseNumber(const std::string& text) {
  if (text.empty() || text.size() > 19) return std::nullopt;
  uint64_t value = 0;
  for (char c : text) {
    if (!std::isdigit(static_cast<unsigned char>(c))) return std::nullopt;
    value = value * 10 + static_cast<uint64_t>(c - '0');
  }
  return value;
}

[[noreturn]] void Usage(const std::string& message) { throw CliError(message + " (see pomformat --help)", EXIT_USAGE); }

}  // namespace

std::optional<uint64_t> ParseByteCount(const std::string& text) {
  if (text.empty()) return std::nullopt;
  uint64_t unit = 1;
  std::string digits = text;
  switch (std::toupper(static_cast<unsigned char>(text.back()))) {
    case 'K': unit = 1ull << 10; break;
    case 'M': unit = 1ull << 20; break;
    case 'G': unit = 1ull << 30; break;
    case 'T': unit = 1ull << 40; break;
    default: break;
  }
  if (unit != 1) digits.pop_back();
  auto value = ParseNumber(digits);
  if (!value || *value > UINT64_MAX / unit) return std::nullopt;
  return *value * unit;
}

std::optional<std::vector<SectorRange>> ParseSectorList(const std::string& text) {
  std::vector<SectorRange> ranges;
  size_t start = 0;
  while (start <= text.size()) {
    size_t comma = text.find(',', start);
    std::string item = text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    size_t dash = item.find('-');
    auto first = ParseNumber(item.substr(0, dash));
    auto last = dash == std::string::npos ? first : ParseNumber(item.substr(dash + 1));
    if (!first || !last || *last < *first) return std::nullopt;
    ranges.push_back({*first, *last});
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return ranges;
}

PomformatOptions ParsePomformatOptions(int argc, char** argv) {
  PomformatOptions options;
  bool formatGiven = false;
  std::vector<std::string> positional;
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) Usage(argument + " needs a value");
      return argv[++i];
    };
    if (argument == "--help" || argument == "-h") {
      options.help = true;
    } else if (argument == "--hfs" || argument == "--hfsplus") {
      if (formatGiven && options.hfsPlus != (argument == "--hfsplus")) Usage("--hfs and --hfsplus exclude each other");
      formatGiven = true;
      options.hfsPlus = argument == "--hfsplus";
    } else if (argument == "--label") {
      options.label = value();
    } else if (argument == "--size") {
      options.size = ParseByteCount(value());
      if (!options.size || *options.size == 0) Usage("--size takes a byte count such as 1474560, 800K, 100M or 4G");
    } else if (argument == "--sector-size") {
      auto size = ParseNumber(value());
      if (!size || (*size != 512 && *size != 1024 && *size != 2048 && *size != 4096))
        Usage("--sector-size takes 512, 1024, 2048 or 4096");
      options.sectorSize = static_cast<uint32_t>(*size);
    } else if (argument == "--partition-map") {
      options.partitionMap = true;
    } else if (argument == "--floppy") {
      options.floppy = true;
    } else if (argument == "--bad-blocks") {
      auto list = ParseSectorList(value());
      if (!list) Usage("--bad-blocks takes sector numbers and ranges such as 1000,2000-2031");
      options.badSectors = *list;
    } else if (argument == "--registry") {
      options.registry = value();
    } else if (argument.size() > 1 && argument[0] == '-') {
      Usage("unknown option " + argument);
    } else {
      positional.push_back(argument);
    }
  }
  if (options.help) return options;
  if (positional.size() != 1) Usage("give exactly one IMAGE");
  options.image = positional[0];
  if (options.floppy && options.partitionMap) Usage("a floppy disk gets no partition map");
  if (options.floppy && options.hfsPlus) Usage("a floppy disk is formatted as Mac OS Standard (HFS)");
  if (options.floppy && options.sectorSize != 512) Usage("a floppy disk has 512-byte sectors");
  return options;
}
