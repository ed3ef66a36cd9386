// The allocation lock: every change of the bitmap and of extents records happens inside a
// change of the extents tree, so that the bitmap, the free count, the hints and the extents
// records change together. Allocations nest; only the outermost opens and ends the change.
#include "allocation.h"
#include "hfs_volume.h"
#include "raise_status.h"

namespace {

// Growth step of the extents tree file, whatever its header asks.
constexpr uint32_t EXTENTS_CLUMP_CAP = 1536000;

}  // namespace

void BeginAllocation(HfsVolume* volume, uint32_t extentCount) {
  TreeFile& extents = volume->extents;
  // Taken first on its own so that the nesting depth is only read by the lock's owner; an
  // owner's later acquisitions nest inside its first.
  Platform().AcquireResource(extents.tree.treeLock, true, true);
  bool opened = false;
  try {
    if (extents.allocationDepth == 0) {
      BeginTreeChange(&extents.tree);
      opened = true;
    }
    ++extents.allocationDepth;
  } catch (...) {
    Platform().ReleaseResource(extents.tree.treeLock);
    throw;
  }
  const uint32_t perRecord = volume->extentsPerRecord;
  if (extentCount < perRecord || extentCount % perRecord != 0) return;
  // Adding this extent may need a new extents record: make sure the tree can take it.
  try {
    ReserveTreeGrowth(volume, &extents, EXTENTS_CLUMP_CAP);
  } catch (const StatusException& e) {
    --extents.allocationDepth;
    if (opened) EndTreeChange(&extents.tree, e.status);
    Platform().ReleaseResource(extents.tree.treeLock);
    throw;
  }
}

void EndAllocation(HfsVolume* volume, NTSTATUS status) {
  TreeFile& extents = volume->extents;
  if (extents.allocationDepth == 0) RaiseStatus(STATUS_DRIVER_INTERNAL_ERROR);
  NTSTATUS failure = STATUS_SUCCESS;
  if (--extents.allocationDepth == 0) {
    // A reservation that no tree growth consumed goes back to the bitmap.
    try {
      ReleaseTreeReservation(volume, &extents);
    } catch (const StatusException& e) {
      failure = e.status;
    }
    NTSTATUS ended = EndTreeChange(&extents.tree, status);
    if (NT_SUCCESS(status) && !NT_SUCCESS(ended) && NT_SUCCESS(failure)) failure = ended;
  }
  Platform().ReleaseResource(extents.tree.treeLock);
  if (!NT_SUCCESS(failure)) RaiseStatus(failure);
}
