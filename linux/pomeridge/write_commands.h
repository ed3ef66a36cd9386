// Pieces shared by the commands that change a volume.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "mounted_volume.h"

// The folder a new node goes into and the node's name, from a --mac path.
struct ParentAndName {
  ResolvedNode parent;
  std::u16string name;
};
ParentAndName ResolveParent(MountedVolume& volume, const std::string& path);

// A four-character code given on the command line (UTF-8 of four Mac Roman characters).
void ParseFourCharCode(const std::string& text, const char* what, uint8_t out[4]);
// An ISO 8601 UTC time ("2024-01-31T12:00:00Z") or "now", as host time.
uint64_t ParseTime(const std::string& text);
// The host's current time.
uint64_t HostNow();
