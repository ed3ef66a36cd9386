// Which volume of an image a command works on. Every command that opens a volume takes
// `--sector-size 512|1024|2048|4096` (how the image is read: 2048 reads it as a CD-ROM) and
// `--partition N` (the Nth HFS partition found, from 1; by default the first).
#pragma once
#include <cstdint>
#include <optional>
#include <string>

struct ImageOptions {
  uint32_t sectorSize = 512;
  uint32_t partition = 0;  // from 1; 0 when none was given (the first is used)
};

// The option names, for the argument parser.
inline constexpr char kPartitionOption[] = "--partition";
inline constexpr char kSectorSizeOption[] = "--sector-size";

// Checks the values given on the command line; throws a usage error for a bad one.
ImageOptions ParseImageOptions(const std::optional<std::string>& partition,
                               const std::optional<std::string>& sectorSize);

// The image options of the running command, set when its arguments are parsed.
const ImageOptions& CommandImageOptions();
void SetCommandImageOptions(const ImageOptions& options);
