// Apple's own volume checker (fsck_hfs) as the oracle of every test that writes a volume: it
// must accept each volume the tests write. It is found through $POMERIDGE_FSCK_HFS, else as
// fsck_hfs on PATH; where it is missing the check is skipped with one note per test program.
#pragma once
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

namespace apple_checker {

// The checker's path, or nothing when it is not installed.
inline std::optional<std::string> Program() {
  if (const char* given = getenv("POMERIDGE_FSCK_HFS"); given && *given) {
    if (access(given, X_OK) == 0) return std::string(given);
    return std::nullopt;
  }
  const char* path = getenv("PATH");
  std::string directories = path ? path : "/usr/sbin:/usr/bin:/sbin:/bin";
  size_t start = 0;
  while (start <= directories.size()) {
    size_t end = directories.find(':', start);
    if (end == std::string::npos) end = directories.size();
    const std::string candidate = directories.substr(start, end - start) + "/fsck_hfs";
    if (end > start && access(candidate.c_str(), X_OK) == 0) return candidate;
    start = end + 1;
  }
  return std::nullopt;
}

struct Verdict {
  bool accepted = false;  // exit status 0
  std::string output;     // what the checker printed
};

// A copy of `length` bytes at `offset` of `image` (sparse: runs of zeros are not written), for
// the checker, which reads a bare volume only.
inline bool CopyRange(const std::filesystem::path& image, uint64_t offset, uint64_t length,
                      const std::filesystem::path& target) {
  const int in = open(image.c_str(), O_RDONLY);
  if (in < 0) return false;
  const int out = open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (out < 0) {
    close(in);
    return false;
  }
  std::vector<char> buffer(1 << 20);
  bool ok = true;
  for (uint64_t done = 0; ok && done < length;) {
    const size_t piece = static_cast<size_t>(std::min<uint64_t>(buffer.size(), length - done));
    const ssize_t got = pread(in, buffer.data(), piece, static_cast<off_t>(offset + done));
    if (got <= 0) {
      ok = false;
      break;
    }
    const bool zeros = std::all_of(buffer.begin(), buffer.begin() + got, [](char c) { return c == 0; });
    if (!zeros && pwrite(out, buffer.data(), static_cast<size_t>(got), static_cast<off_t>(done)) != got) ok = false;
    done += static_cast<uint64_t>(got);
  }
  ok = ok && ftruncate(out, static_cast<off_t>(length)) == 0;
  close(in);
  close(out);
  return ok;
}

// Runs `fsck_hfs -fn` on the volume at `offset` of `image` (`length` 0: to the end of the
// image). Nothing when the checker is not installed.
inline std::optional<Verdict> Check(const std::filesystem::path& image, uint64_t offset = 0, uint64_t length = 0) {
  const std::optional<std::string> program = Program();
  if (!program) return std::nullopt;
  std::filesystem::path target = image;
  std::filesystem::path cut;
  const uint64_t imageBytes = std::filesystem::file_size(image);
  if (offset != 0 || (length != 0 && length != imageBytes)) {
    if (length == 0) length = imageBytes - offset;
    cut = image.string() + ".apple-checker-volume";
    if (!CopyRange(image, offset, length, cut)) return Verdict{false, "the volume could not be cut out of the image"};
    target = cut;
  }
  Verdict verdict;
  const std::string command = "'" + *program + "' -fn '" + target.string() + "' 2>&1";
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) verdict.output.append(buffer, n);
    const int status = pclose(pipe);
    verdict.accepted = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }
  if (!cut.empty()) std::filesystem::remove(cut);
  return verdict;
}

// Says once per test program that the checker is missing.
inline void NoteMissing() {
  static bool noted = false;
  if (noted) return;
  noted = true;
  std::cerr << "note: Apple's checker fsck_hfs was not found (set POMERIDGE_FSCK_HFS): its checks are skipped\n";
}

}  // namespace apple_checker

// A test failure unless Apple's checker accepts the volume (skipped when it is not installed).
inline void ExpectAppleCheckerAccepts(const std::filesystem::path& image, const std::string& stage = "",
                                      uint64_t offset = 0, uint64_t length = 0) {
  const std::optional<apple_checker::Verdict> verdict = apple_checker::Check(image, offset, length);
  if (!verdict) {
    apple_checker::NoteMissing();
    return;
  }
  EXPECT_TRUE(verdict->accepted) << "fsck_hfs refuses the volume" << (stage.empty() ? "" : " (" + stage + ")")
                                 << ":\n" << verdict->output;
}
