// The pomformat command line.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "bad_sector_marking.h"

struct PomformatOptions {
  bool hfsPlus = false;
  std::string label = "Untitled";
  std::optional<uint64_t> size;
  uint32_t sectorSize = 512;
  bool partitionMap = false;
  bool floppy = false;
  std::vector<SectorRange> badSectors;
  std::optional<std::string> registry;
  std::string image;
  bool help = false;
};

extern const char* const kPomformatUsage;

// Throws CliError (exit status 2) for a wrong command line.
PomformatOptions ParsePomformatOptions(int argc, char** argv);

// "1474560", "800K", "100M", "4G" (binary units).
std::optional<uint64_t> ParseByteCount(const std::string& text);
// "100,200-203": unreadable sectors, single or as inclusive ranges.
std::optional<std::vector<SectorRange>> ParseSectorList(const std::string& text);
