// Space set aside before a change that may need new nodes in a B-tree file: the file can
// only grow by a range reserved (and marked in the bitmap) beforehand.
#include <algorithm>
#include <numeric>

#include "allocation.h"
#include "hfs_volume.h"
#include "raise_status.h"

namespace {

uint64_t RoundUp(uint64_t value, uint64_t unit) { return (value + unit - 1) / unit * unit; }
uint64_t RoundDown(uint64_t value, uint64_t unit) { return value / unit * unit; }

// Partition offset just past the file's last extent, or 0 when it has none.
uint64_t EndOfLastExtent(const TreeFile* file) {
  if (file->map.empty()) return 0;
  const ExtentEntry& last = file->map.back();
  return last.partitionOffset + last.length;
}

}  // namespace

void ReserveTreeGrowth(HfsVolume* volume, TreeFile* file, uint32_t clumpCap) {
  if (file->reservationPending) return;
  BTreeControl* tree = &file->tree;
  LoadTreeHeader(tree);
  const HeaderRecord& header = tree->header;
  if (header.freeNodes >= uint64_t{header.treeDepth} + 2) return;
  const uint64_t nodeSize = tree->nodeSize;
  const uint64_t neededNodes = uint64_t{header.treeDepth} + 3 - header.freeNodes;
  // The file grows by whole allocation blocks that also hold whole nodes.
  const uint64_t unit = std::lcm(uint64_t{volume->blockSize}, nodeSize);
  const uint64_t needed = RoundUp(neededNodes * nodeSize, unit);
  uint64_t clump = file->clumpSize;
  if (clumpCap != 0 && clump > clumpCap) clump = clumpCap;
  // A clump smaller than the nodes needed (a zero clump size in the header, say) would make
  // every reservation fail: the step is at least what is needed.
  const uint64_t step = std::max(RoundUp(clump, unit), needed);

  VolumeRange range;
  const uint64_t start = EndOfLastExtent(file);
  if (start != 0) range = {start, RoundDown(CountFreeRun(volume, start, step), unit)};
  if (range.length < needed) {
    range = FindFreeSpace(volume, step);
    range.length = RoundDown(range.length, unit);
    if (range.length < needed) RaiseStatus(STATUS_DISK_FULL);
  }
  MarkRange(volume, range, true);
  file->reservationOffset = range.offset;
  file->reservationLength = range.length;
  file->reservationPending = true;
}

void ReleaseTreeReservation(HfsVolume* volume, TreeFile* file) {
  if (!file->reservationPending) return;
  file->reservationPending = false;
  MarkRange(volume, {file->reservationOffset, file->reservationLength}, false);
}
