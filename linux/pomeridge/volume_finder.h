// Finds the HFS and HFS+ volumes of an image the way the drivers recognise a medium, and
// picks the one a command works on.
#pragma once
#include <optional>
#include <string>
#include <vector>

#include "file_block_device.h"
#include "image_options.h"
#include "hfs_journal.h"
#include "partition_scan.h"

class PlatformServices;

struct FoundVolume {
  std::vector<PartitionExtent> volumes;  // every volume found, in map order
  size_t chosen = 0;                     // index into `volumes`
  // Where the chosen volume lies in the image; none: it is the whole image (a bare volume).
  std::optional<PartitionRange> range;
  // The journal of the volume that is mounted (the HFS+ volume inside a wrapper, unless the
  // machine's "EnableSequoiaSupport" is off).
  HfsJournalVerdict journal;
};

// Why a volume whose journal is not empty is used read-only, in words; empty when it is not.
std::string JournalReadOnlyReason(const HfsJournalVerdict& journal);

// The image is read as a disk, or as a CD-ROM when its sector size is 2048: the dual-media
// test (unless "PreferMacOnDualMedia" is non-zero), then the scan with the block-0 settings,
// all read from the machine's registry through `platform`. Every volume the scan finds is
// offered, as the partition devices of a disk would offer them. An image holding a plain
// HFS+ volume from byte 0, which the scan does not take as a bare volume, is used whole.
// A partition running past the end of the image is cut at it. The chosen volume's journal is
// judged. Throws CliError when the image
// cannot be read, holds no volume, or has no partition of the number asked for.
FoundVolume FindVolume(const std::string& image, const ImageOptions& options, PlatformServices& platform);
