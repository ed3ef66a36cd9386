// Finding HFS and HFS+ volumes on a medium: a bare volume at the start of the device, or the
// HFS partitions of an Apple partition map.
#pragma once
#include <cstdint>
#include <optional>
#include <vector>

#include "media_reader.h"

struct Settings;

// One recognised data area, in bytes.
struct PartitionExtent {
  uint64_t start = 0;      // from the start of the scanned device, base offset included
  uint64_t diskStart = 0;  // the same for map partitions; for a bare volume on a partition
                           // device, the partition's own offset on the whole disk
  uint64_t length = 0;

  bool operator==(const PartitionExtent&) const = default;
};

// What a scan found, in map order.
struct PartitionScan {
  // The HeaderChecksum of the first 512 bytes of map entry 1 of the walk that found the
  // first extent; 0 for a bare volume or when nothing was found.
  uint32_t scanSignature = 0;
  std::vector<PartitionExtent> extents;

  uint32_t ExtentCount() const { return static_cast<uint32_t>(extents.size()); }
};

struct ScanOptions {
  // Added to every position the scan reads.
  std::optional<uint64_t> baseOffset;
  // MEDIA_CHUNK_SIZE bytes the scan may use; without one it allocates its own.
  uint8_t* buffer = nullptr;
  // Ask a bare volume's device for its partition information.
  bool queryPartitionInformation = false;
  // On Windows XP or later, also take an Apple_HF partition that holds a PC boot sector.
  bool acceptPcFormattedPartitions = false;
};

// Scans the device with the block-0 settings "Block0RequireERSignature" and
// "Block0SubstituteBlockSize". `scan` is replaced by what was found. A read error ends the
// scan and is returned; so is a failing geometry request where the map's block size must
// come from the device. Finding nothing is success with no extents.
//
// Nothing read from the medium is trusted: positions are computed in 64 bits and checked
// against overflow and, where the device reports its length, against the end of the device
// (a map entry beyond it ends the walk, a data area beyond it is not examined); the walk
// covers at most 127 entries; a block size that rounds down to 0 is not walked (the scan
// goes on with 512); an entry whose data area starts beyond its partition is skipped.
NTSTATUS ScanPartitions(MediaReader& reader, const Settings& settings, const ScanOptions& options,
                        PartitionScan* scan);
