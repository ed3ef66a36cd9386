// Allocation blocks: the volume bitmap, the free count and hints, fork growth and shrinking
// in extents (first record in the catalog record, the rest in the extents tree), and the
// space reserved for B-tree file growth.
#pragma once
#include <cstdint>

#include "engine_request.h"
#include "extent_map.h"

struct HfsVolume;
struct TreeFile;

// A byte range of the volume (partition offset within the volume, length).
struct VolumeRange {
  uint64_t offset = 0;
  uint64_t length = 0;
};

// What grow and shrink need to know of a fork and keep up to date.
struct SizeChange {
  HfsVolume* volume = nullptr;
  uint32_t parentId = 0;      // the file's catalog key
  const EngineName* name = nullptr;
  uint32_t fileId = 0;
  uint8_t forkType = 0;
  bool lockHeld = true;       // the caller holds the catalog change
  uint64_t logicalSize = 0;
  uint64_t physicalSize = 0;  // updated as blocks are added or removed
  ExtentMap* firstRecordMap = nullptr;  // the fork's first record, updated with it
};

// Opens a change on the extents tree (its lock exclusive). When `extentCount` is a non-zero
// multiple of extentsPerRecord (a new extents record may be needed) the extents tree's
// growth is reserved first. Calls nest: only the outermost begin/end pair opens and ends.
void BeginAllocation(HfsVolume* volume, uint32_t extentCount);
// Gives back an unused reservation of the extents tree and ends the extents-tree change
// (committed when `status` is a success, rolled back otherwise).
void EndAllocation(HfsVolume* volume, NTSTATUS status);

// Blocks below this number may be given to forks and B-tree files. On HFS that is every block
// but the last, which Apple's checker refuses in an extent; on HFS+ every block below the one
// that holds the alternate volume header (those at the end are normally marked in use).
uint32_t AllocatableBlocks(const HfsVolume* volume);
// The first free run of `wanted` bytes at or after freeSearchStart, else the longest run,
// else an empty range; only blocks below AllocatableBlocks are taken.
VolumeRange FindFreeSpace(HfsVolume* volume, uint64_t wanted);
// The same among the blocks below `endBlock` (the embedded volume of a new HFS wrapper may
// reach the wrapper's last block).
VolumeRange FindFreeSpaceBelow(HfsVolume* volume, uint64_t wanted, uint32_t endBlock);
// Free bytes from `offset`, at most `wanted`, among the blocks below AllocatableBlocks.
uint64_t CountFreeRun(HfsVolume* volume, uint64_t offset, uint64_t wanted);
// Sets (allocate) or clears the range's bits and keeps freeBlocks, freeSearchStart and
// nextAllocation in step.
void MarkRange(HfsVolume* volume, VolumeRange range, bool allocate);
// The header copy's free-block count, read interlocked (no allocation needed).
uint32_t ReadFreeBlocks(HfsVolume* volume);

// Grows or shrinks a fork to `blocks` allocation blocks, rewriting its extents in the
// catalog record and the extents tree. Grow returns STATUS_DISK_FULL (without throwing)
// when space ran out; what was added stays and the caller shrinks back.
NTSTATUS GrowFork(SizeChange* change, uint32_t blocks);
void ShrinkFork(SizeChange* change, uint32_t blocks);

// The fork's last extent and the record that holds it (the first record, or the extents-tree
// record when `inOverflow`); false when the fork has no blocks. Searching the extents tree
// needs the allocation held.
bool FindLastExtent(SizeChange* change, ExtentEntry* last, ExtentMap* record, bool* inOverflow);
// Adds an already allocated range at the fork's end: the last extent is lengthened when the
// range starts where it ends, else the range becomes a new extent in the first record or in
// an extents-tree record. physicalSize grows by the range. For the B-tree files (fileId 3 or 4)
// the first record is the one in the volume header copy (firstRecordMap is not used) and the
// file's sizes there are left to the caller; the extents file cannot take an extents-tree
// record (STATUS_DISK_CORRUPT_ERROR). The caller holds the allocation (and, for an ordinary
// fork, the catalog change with lockHeld set).
void AppendExtent(SizeChange* change, VolumeRange range);

// Reserves the growth of a tree file when freeNodes < treeDepth + 2:
// (treeDepth - freeNodes + 3) x nodeSize bytes, first right after the file's last extent (up to
// the clump size, capped at `clumpCap` when non-zero), else anywhere; STATUS_DISK_FULL when no
// range is long enough. The range is marked allocated and kept in the tree file's reservation.
void ReserveTreeGrowth(HfsVolume* volume, TreeFile* file, uint32_t clumpCap);
// Frees a reservation that was not consumed.
void ReleaseTreeReservation(HfsVolume* volume, TreeFile* file);
