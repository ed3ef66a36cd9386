// Whole-file reads and atomic replacement of a file.
#pragma once
#include <filesystem>
#include <string>
#include <string_view>

// Reads the whole file into `contents`; false when it does not exist. Throws
// std::system_error when it exists but cannot be read.
bool ReadFileIfExists(const std::filesystem::path& file, std::string* contents);

// Replaces the file's contents atomically: the data goes to a new file in the same
// folder, is flushed to the disk and then renamed over the old file, so a reader (or a
// crash) sees the old contents or the new ones, never a part. The new file keeps the
// old file's permissions. On failure the old file is untouched, the temporary file is
// removed and std::system_error is thrown.
void ReplaceFileAtomically(const std::filesystem::path& file, std::string_view contents);
