// Independent tools as oracles for what the engine wrote: hfsutils (hls, hcopy) for HFS,
// 7-Zip (7zz) and sleuthkit (fls, icat) for HFS+. Each runs with a private HOME (hfsutils
// keeps its current volume there). A missing tool gives std::nullopt, so that a test can
// skip that oracle with a message.
#pragma once
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "engine_test_support.h"

namespace oracle {

// Runs `command` under sh with HOME set to a fresh folder; stdout is captured. The exit
// status is returned (-1 when the command could not run).
inline int Run(const std::string& command, std::string* output) {
  char pattern[] = "/tmp/pomeridge-oracle-XXXXXX";
  const char* home = mkdtemp(pattern);
  if (!home) return -1;
  std::string full = "cd '" + std::string(home) + "' && export HOME='" + home + "' && (" + command + ") 2>/dev/null";
  output->clear();
  int status = -1;
  if (FILE* pipe = popen(full.c_str(), "r")) {
    char buffer[65536];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) output->append(buffer, n);
    status = pclose(pipe);
    status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  std::filesystem::remove_all(home);
  return status;
}

inline std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

inline std::string Quote(const std::string& text) { return "'" + text + "'"; }

// --- HFS through hfsutils ---

// Names in an HFS folder given as a Mac path (":" is the root, ":A:B:" a folder).
inline std::optional<std::set<std::string>> HfsNames(const std::filesystem::path& image, const std::string& folder) {
  if (!HaveTool("hls")) return std::nullopt;
  std::string output;
  if (Run("hmount " + Quote(image) + " >/dev/null && hls -a1 " + Quote(folder) + " && humount >/dev/null", &output))
    return std::set<std::string>{"<hls failed>"};
  auto lines = Lines(output);
  return std::set<std::string>(lines.begin(), lines.end());
}

// `hls -l` of one folder (the lock shows as "F" instead of "f").
inline std::optional<std::string> HfsLongListing(const std::filesystem::path& image, const std::string& folder) {
  if (!HaveTool("hls")) return std::nullopt;
  std::string output;
  if (Run("hmount " + Quote(image) + " >/dev/null && hls -al " + Quote(folder) + " && humount >/dev/null", &output))
    return "<hls failed>";
  return output;
}

// The data fork of an HFS file, copied raw by hcopy.
inline std::optional<std::vector<uint8_t>> HfsRead(const std::filesystem::path& image, const std::string& macPath) {
  if (!HaveTool("hcopy")) return std::nullopt;
  std::string output;
  if (Run("hmount " + Quote(image) + " >/dev/null && hcopy -r " + Quote(macPath) + " - && humount >/dev/null", &output))
    return std::vector<uint8_t>{'<', 'h', 'c', 'o', 'p', 'y', '>'};
  return std::vector<uint8_t>(output.begin(), output.end());
}

// --- HFS+ through 7-Zip ---

// Every path on the volume (below the volume's own name) with its size ("" for folders).
inline std::optional<std::map<std::string, std::string>> SevenZipList(const std::filesystem::path& image,
                                                                      std::string* volumeName = nullptr) {
  if (!HaveTool("7zz")) return std::nullopt;
  std::string output;
  std::map<std::string, std::string> entries;
  if (Run("7zz l -slt " + Quote(image), &output) != 0) return entries;
  std::string path, root;
  bool listing = false;
  for (const std::string& line : Lines(output)) {
    if (line == "----------") listing = true;
    if (!listing) continue;
    if (line.rfind("Path = ", 0) == 0) {
      path = line.substr(7);
      if (root.empty()) {
        root = path;
        path.clear();
        continue;
      }
      path = path.substr(root.size() + 1);
      entries[path] = "";
    } else if (line.rfind("Size = ", 0) == 0 && !path.empty()) {
      entries[path] = line.substr(7);
    }
  }
  if (volumeName) *volumeName = root;
  return entries;
}

// The data fork of a file at `path` (below the volume's name) as 7-Zip extracts it.
inline std::optional<std::vector<uint8_t>> SevenZipRead(const std::filesystem::path& image, const std::string& path) {
  std::string root;
  auto listing = SevenZipList(image, &root);
  if (!listing) return std::nullopt;
  std::string output;
  if (Run("7zz x -so " + Quote(image) + " " + Quote(root + "/" + path), &output) != 0)
    return std::vector<uint8_t>{'<', '7', 'z', 'z', '>'};
  return std::vector<uint8_t>(output.begin(), output.end());
}

// --- HFS+ through sleuthkit ---

// Every path with its catalog node ID, from `fls -r -p` (the special files left out).
inline std::optional<std::map<std::string, uint32_t>> SleuthkitList(const std::filesystem::path& image) {
  if (!HaveTool("fls")) return std::nullopt;
  std::string output;
  std::map<std::string, uint32_t> entries;
  if (Run("fls -r -p " + Quote(image), &output) != 0) return entries;
  for (const std::string& line : Lines(output)) {
    // "r/r 17:\tFolder/name"
    size_t space = line.find(' '), colon = line.find(":\t");
    if (space == std::string::npos || colon == std::string::npos) continue;
    std::string path = line.substr(colon + 2);
    if (path.rfind("$", 0) == 0) continue;
    entries[path] = static_cast<uint32_t>(std::stoul(line.substr(space + 1, colon - space - 1)));
  }
  return entries;
}

inline std::optional<std::vector<uint8_t>> SleuthkitRead(const std::filesystem::path& image, uint32_t nodeId) {
  if (!HaveTool("icat")) return std::nullopt;
  std::string output;
  if (Run("icat " + Quote(image) + " " + std::to_string(nodeId), &output) != 0)
    return std::vector<uint8_t>{'<', 'i', 'c', 'a', 't', '>'};
  return std::vector<uint8_t>(output.begin(), output.end());
}

}  // namespace oracle
