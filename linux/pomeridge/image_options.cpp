#include "image_options.h"

#include <charconv>

#include "cli_error.h"

namespace {

ImageOptions g_commandImageOptions;

std::optional<uint32_t> ParseNumber(const std::string& text) {
  uint32_t value = 0;
  const char* end = text.data() + text.size();
  auto [next, error] = std::from_chars(text.data(), end, value);
  if (text.empty() || error != std::errc() || next != end) return std::nullopt;
  return value;
}

}  // namespace

ImageOptions ParseImageOptions(const std::optional<std::string>& partition,
                               const std::optional<std::string>& sectorSize) {
  ImageOptions options;
  if (partition) {
    const std::optional<uint32_t> number = ParseNumber(*partition);
    if (!number || *number == 0)
      throw CliError(std::string(kPartitionOption) + " takes a partition number from 1: '" + *partition + "'",
                     EXIT_USAGE);
    options.partition = *number;
  }
  if (sectorSize) {
    const std::optional<uint32_t> number = ParseNumber(*sectorSize);
    if (!number || (*number != 512 && *number != 1024 && *number != 2048 && *number != 4096))
      throw CliError(std::string(kSectorSizeOption) + " must be 512, 1024, 2048 or 4096: '" + *sectorSize + "'",
                     EXIT_USAGE);
    options.sectorSize = *number;
  }
  return options;
}

const ImageOptions& CommandImageOptions() { return g_commandImageOptions; }

void SetCommandImageOptions(const ImageOptions& options) { g_commandImageOptions = options; }
