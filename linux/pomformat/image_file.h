// The image pomformat writes: an existing file or block device, or a new sparse file.
#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "file_block_device.h"

struct FormatImage {
  std::unique_ptr<FileBlockDevice> device;  // the whole image, writable and locked
  uint64_t size = 0;                        // bytes
  bool created = false;                     // pomformat made the file (removed again on failure)
};

// Opens IMAGE for writing; creates it sparse with `size` bytes when it does not exist (a size is
// then required). An existing regular file must have the size given, if one is. Throws CliError.
FormatImage OpenFormatImage(const std::string& path, std::optional<uint64_t> size);
