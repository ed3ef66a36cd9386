// The extent records of one fork while it grows or shrinks: its first record (in the file's
// catalog record, or in the volume header copy for the B-tree files) and the extents-tree
// record that holds its last extent.
#pragma once
#include <cstdint>

#include "allocation.h"
#include "extent_map.h"

struct ForkExtents {
  explicit ForkExtents(SizeChange* change);

  SizeChange* change;
  HfsVolume* volume;
  bool treeFile;           // file ID 3 or 4: the first record lives in the volume header copy
  ExtentMap headerRecord;  // that first record, for a tree file
  ExtentMap* first;        // the first record (the caller's map, or headerRecord)
  bool inOverflow = false;  // the last extent is in `overflow`, not in the first record
  ExtentMap overflow;
  bool catalogChecked = false;
};

// Fork offset just past a record's extents.
uint64_t RecordEnd(const ExtentMap& record);

// True when the first record holds the fork's last extent (physicalSize > 0; the first record
// must then end exactly at the physical size). No lock is needed.
bool LastExtentInFirstRecord(ForkExtents& fork);
// Reads the extents-tree record holding the fork's last byte into `overflow`; the allocation
// (extents tree lock) must be held.
void LoadLastOverflowRecord(ForkExtents& fork);
// Finds the fork's last extent (false when the fork has no blocks); allocation held.
bool LocateLastExtent(ForkExtents& fork);
ExtentEntry LastEntry(const ForkExtents& fork);

// Writes descriptor `index` of the first record (its catalog record or the header copy) and
// the first record map; the map's count is the caller's.
void WriteFirstDescriptor(ForkExtents& fork, uint32_t index, const ExtentEntry& extent);
// Rewrites descriptor `index` of the current extents-tree record.
void WriteOverflowDescriptor(ForkExtents& fork, uint32_t index, const ExtentEntry& extent);
// Puts a new extent after the last one in the extents tree: into the current record's next
// descriptor, or into a new record when it is full or there is none.
void AddOverflowExtent(ForkExtents& fork, const ExtentEntry& extent);
// Removes the current record's last descriptor; a record left without extents is deleted.
void RemoveLastOverflowDescriptor(ForkExtents& fork);
