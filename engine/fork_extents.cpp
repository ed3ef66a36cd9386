// Growing and shrinking forks by whole allocation blocks. A fork first grows in place after
// its last extent, so that sequential growth stays contiguous; further space comes from the
// first free run of the size still needed (else the longest). Extents are added to the first
// record while it has room, then to extents-tree records; shrinking gives extents back from
// the end. Each step runs in its own allocation; catalog record writes happen outside it, so
// the catalog lock is never taken while the extents tree lock is held.
#include "allocation.h"
#include "fork_extent_records.h"
#include "hfs_volume.h"
#include "raise_status.h"

namespace {

// One allocation opened and ended around a step; a step left by an exception ends it as a
// failure (the extents tree change is rolled back).
class AllocationScope {
 public:
  explicit AllocationScope(HfsVolume* volume) : volume_(volume) {}
  ~AllocationScope() {
    if (!open_) return;
    try {
      EndAllocation(volume_, STATUS_UNSUCCESSFUL);
    } catch (const StatusException&) {
      // Already leaving with a failure.
    }
  }
  AllocationScope(const AllocationScope&) = delete;
  AllocationScope& operator=(const AllocationScope&) = delete;

  void Begin(uint32_t extentCount) {
    End();
    BeginAllocation(volume_, extentCount);
    open_ = true;
  }
  void End(NTSTATUS status = STATUS_SUCCESS) {
    if (!open_) return;
    open_ = false;
    EndAllocation(volume_, status);
  }

 private:
  HfsVolume* volume_;
  bool open_ = false;
};

// Writes a descriptor of the first record for blocks already marked; when the write fails
// the blocks go back to the bitmap, so that no block is left allocated to no fork.
void WriteFirstDescriptorOrGiveBack(ForkExtents& fork, uint32_t index, const ExtentEntry& extent,
                                    VolumeRange marked) {
  try {
    WriteFirstDescriptor(fork, index, extent);
  } catch (const StatusException&) {
    try {
      AllocationScope undo(fork.volume);
      undo.Begin(0);
      MarkRange(fork.volume, marked, false);
      undo.End();
    } catch (const StatusException&) {
      // The first failure is the one reported.
    }
    throw;
  }
}

// Lengthens the last extent by the free blocks right after it, up to `needed` bytes.
// Returns the bytes added.
uint64_t GrowInPlace(ForkExtents& fork, AllocationScope& allocation, uint64_t needed) {
  HfsVolume* volume = fork.volume;
  allocation.Begin(0);
  if (!LocateLastExtent(fork)) return 0;
  const ExtentEntry last = LastEntry(fork);
  const uint64_t end = last.partitionOffset + last.length;
  const uint64_t run = CountFreeRun(volume, end, needed);
  if (run == 0) return 0;
  const ExtentEntry grown{last.partitionOffset, last.length + run};
  const VolumeRange range{end, run};
  if (fork.inOverflow) {
    WriteOverflowDescriptor(fork, fork.overflow.count - 1, grown);
    MarkRange(volume, range, true);
    allocation.End();
  } else {
    MarkRange(volume, range, true);
    allocation.End();
    WriteFirstDescriptorOrGiveBack(fork, fork.first->count - 1, grown, range);
  }
  return run;
}

// Adds one new extent from the free space; returns the bytes added (0: no free block left).
uint64_t AddNewExtent(ForkExtents& fork, AllocationScope& allocation, uint64_t needed) {
  HfsVolume* volume = fork.volume;
  const uint32_t perRecord = volume->extentsPerRecord;
  // The number of the extent about to be added, counted as if every record were the first.
  const uint32_t k = fork.inOverflow ? perRecord + fork.overflow.count : fork.first->count;
  allocation.Begin(k);
  const VolumeRange range = FindFreeSpace(volume, needed);
  if (range.length == 0) {
    allocation.End();
    return 0;
  }
  const ExtentEntry extent{range.offset, range.length};
  if (k < perRecord) {
    MarkRange(volume, range, true);
    allocation.End();
    WriteFirstDescriptorOrGiveBack(fork, k, extent, range);
    fork.first->count = k + 1;
  } else {
    AddOverflowExtent(fork, extent);
    MarkRange(volume, range, true);
    allocation.End();
  }
  return range.length;
}

// Takes the last extent (or its tail) off the fork; returns the range released, still marked.
VolumeRange CutLastExtent(ForkExtents& fork, AllocationScope& allocation, uint64_t excess) {
  if (LastExtentInFirstRecord(fork)) {
    const uint32_t index = fork.first->count - 1;
    const ExtentEntry last = fork.first->entries[index];
    if (last.length <= excess) {
      WriteFirstDescriptor(fork, index, ExtentEntry{0, 0});
      fork.first->count = index;
      allocation.Begin(0);
      return {last.partitionOffset, last.length};
    }
    WriteFirstDescriptor(fork, index, ExtentEntry{last.partitionOffset, last.length - excess});
    allocation.Begin(0);
    return {last.partitionOffset + last.length - excess, excess};
  }
  allocation.Begin(0);
  LoadLastOverflowRecord(fork);
  const ExtentEntry last = LastEntry(fork);
  if (last.length <= excess) {
    RemoveLastOverflowDescriptor(fork);
    return {last.partitionOffset, last.length};
  }
  WriteOverflowDescriptor(fork, fork.overflow.count - 1, ExtentEntry{last.partitionOffset, last.length - excess});
  return {last.partitionOffset + last.length - excess, excess};
}

// User files only: the B-tree files keep their first record in the volume header.
void RequireOrdinaryFork(const SizeChange* change) {
  if (!change) RaiseStatus(STATUS_INVALID_PARAMETER);
  RequireDisk(change->fileId != EXTENTS_FILE_ID && change->fileId != CATALOG_FILE_ID);
}

}  // namespace

NTSTATUS GrowFork(SizeChange* change, uint32_t blocks) {
  RequireOrdinaryFork(change);
  ForkExtents fork(change);
  HfsVolume* volume = fork.volume;
  const uint64_t target = uint64_t{blocks} * volume->blockSize;
  if (target <= change->physicalSize) return STATUS_SUCCESS;
  uint64_t needed = target - change->physicalSize;
  if (needed > uint64_t{ReadFreeBlocks(volume)} * volume->blockSize) return STATUS_DISK_FULL;
  AllocationScope allocation(volume);
  try {
    const uint64_t added = GrowInPlace(fork, allocation, needed);
    needed -= added;
    change->physicalSize += added;
    while (needed > 0) {
      const uint64_t more = AddNewExtent(fork, allocation, needed);
      if (more == 0) return STATUS_DISK_FULL;
      needed -= more;
      change->physicalSize += more;
    }
    allocation.End();
  } catch (const StatusException& e) {
    // No room for the extents tree's own growth is a full disk like any other: the caller
    // gives back what was added.
    if (e.status != STATUS_DISK_FULL) throw;
    allocation.End(STATUS_DISK_FULL);
    return STATUS_DISK_FULL;
  }
  return STATUS_SUCCESS;
}

void ShrinkFork(SizeChange* change, uint32_t blocks) {
  RequireOrdinaryFork(change);
  ForkExtents fork(change);
  HfsVolume* volume = fork.volume;
  const uint64_t target = uint64_t{blocks} * volume->blockSize;
  AllocationScope allocation(volume);
  while (change->physicalSize > target) {
    const VolumeRange released = CutLastExtent(fork, allocation, change->physicalSize - target);
    MarkRange(volume, released, false);
    allocation.End();
    change->physicalSize -= released.length;
  }
}

bool FindLastExtent(SizeChange* change, ExtentEntry* last, ExtentMap* record, bool* inOverflow) {
  ForkExtents fork(change);
  if (!LocateLastExtent(fork)) return false;
  *last = LastEntry(fork);
  if (record) *record = fork.inOverflow ? fork.overflow : *fork.first;
  if (inOverflow) *inOverflow = fork.inOverflow;
  return true;
}

void AppendExtent(SizeChange* change, VolumeRange range) {
  ForkExtents fork(change);
  HfsVolume* volume = fork.volume;
  RequireDisk(range.length != 0 && range.length % volume->blockSize == 0);
  const ExtentEntry extent{range.offset, range.length};
  if (LocateLastExtent(fork)) {
    const ExtentEntry last = LastEntry(fork);
    if (last.partitionOffset + last.length == range.offset) {
      const ExtentEntry grown{last.partitionOffset, last.length + range.length};
      if (fork.inOverflow)
        WriteOverflowDescriptor(fork, fork.overflow.count - 1, grown);
      else
        WriteFirstDescriptor(fork, fork.first->count - 1, grown);
      change->physicalSize += range.length;
      return;
    }
  }
  if (!fork.inOverflow && fork.first->count < volume->extentsPerRecord) {
    WriteFirstDescriptor(fork, fork.first->count, extent);
    ++fork.first->count;
  } else {
    AddOverflowExtent(fork, extent);
  }
  change->physicalSize += range.length;
}
