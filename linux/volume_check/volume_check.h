// Volume consistency checker: reads an HFS or HFS+ volume (also an HFS+ volume inside an HFS
// wrapper) through a BlockDevice, parses every structure on its own and reports every
// inconsistency it finds. It shares only byte-layout helpers with the volume engine, so it is a
// second opinion on what the engine writes.
//
// Nothing read from the medium is trusted: a damaged structure becomes a finding, never a crash.
#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "block_device.h"

struct CheckOptions {
  // Findings kept at most; further ones are counted and reported by one "check.truncated".
  size_t maxFindings = 10000;
  // Also check the HFS wrapper around an embedded HFS+ volume (its own catalog and bitmap).
  bool checkWrapper = true;
  // Report free B-tree nodes that are not all zeros. Our engine zeroes every node it frees, so
  // its tests keep this on; HFS itself does not require it, and other systems leave the old
  // contents of freed nodes behind.
  bool freeNodesMustBeZero = true;
};

struct Finding {
  std::string code;                // stable identifier, such as "alloc.overlap" (finding_codes.h)
  std::string message;             // for people
  std::optional<uint32_t> node;    // B-tree node concerned
  std::optional<uint32_t> fileId;  // catalog node ID concerned
};

// What the checker found on the volume (the embedded volume when wrapped).
struct CheckSummary {
  std::string format = "unknown";  // "HFS", "HFS+", "HFSX", "HFS+ in HFS wrapper" or "unknown"
  uint32_t blockSize = 0;
  uint32_t totalBlocks = 0;
  uint32_t freeBlocksInHeader = 0;
  uint32_t freeBlocksInBitmap = 0;
  uint32_t files = 0;    // file records in the catalog
  uint32_t folders = 0;  // folder records in the catalog, the root folder excluded
  uint32_t catalogLeafRecords = 0;
  uint32_t extentsLeafRecords = 0;
  uint32_t catalogNodesInUse = 0;
  uint32_t extentsNodesInUse = 0;
};

struct CheckReport {
  CheckSummary summary;
  std::vector<Finding> findings;

  bool Clean() const { return findings.empty(); }
  bool Has(std::string_view code) const;
};

// Checks the volume that occupies `length` bytes at `offset` of `device` (length 0: up to the
// end of the device). Never throws for anything read from the medium.
CheckReport CheckVolume(BlockDevice& device, uint64_t offset, uint64_t length, const CheckOptions& options);

// The "pomeridge check [--json] IMAGE" command: opens IMAGE read-only, checks the volume that
// lies at `offset` for `length` bytes (0: to the end of the image) and prints one finding a
// line (or one JSON object). Returns 0 when nothing was found, 1 otherwise (an image that
// cannot be opened is a finding too).
int RunCheckCommand(const std::string& image, bool json, std::ostream& out, uint64_t offset = 0, uint64_t length = 0);
