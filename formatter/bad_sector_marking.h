// What the surface scan of a full format makes of the sectors it could not read: the bad
// 32-sector units, and the allocation blocks around them that are marked bad.
#pragma once
#include <cstdint>
#include <vector>

#include "format_context.h"
#include "hfs_layout.h"

// A range of unreadable 512-byte sectors of the area, first and last included.
struct SectorRange {
  uint64_t first = 0;
  uint64_t last = 0;
};

constexpr uint32_t SCAN_UNIT_SECTORS = 32;

// The units (first sectors, ascending) whose re-check fails: every unit whose read, with its
// margins of up to 64 sectors on each side, covers an unreadable sector.
std::vector<uint64_t> BadScanUnits(const std::vector<SectorRange>& unreadable, uint64_t areaSectors);

// Marks in `bitmap` every allocation block that overlaps a bad unit or the 32 sectors on each
// side of it; blocks of the two B-tree files and blocks past the last one are never marked.
// A bad unit that is the first unit of the area, overlaps the system area (boot blocks, MDB,
// bitmap, B-tree files) or holds the alternate MDB raises FormatError 10701.
void MarkBadUnits(const std::vector<uint64_t>& units, const HfsLayout& layout, uint64_t areaSectors,
                  BlockBitmap* bitmap);
