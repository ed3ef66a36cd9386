// Writing the volume header, and holding a volume for a catalog change.
#pragma once
#include "ntstatus.h"

struct HfsVolume;

// Stamps the modification date (also into the root folder's record) and writes the header
// through the bitmap stream; then the wrapper's header, when there is one.
void WriteVolumeHeader(HfsVolume* volume);
// Writes the header copy to the device at once, bypassing the cache.
void WriteVolumeHeaderAtOnce(HfsVolume* volume);

// Acquire the volume shared, refuse a software-locked volume, begin a catalog change.
void AcquireVolumeForChange(HfsVolume* volume);
// End the catalog change (commit or roll back by status) and release the volume, writing
// the header after a success. Returns the final status; never throws.
NTSTATUS ReleaseVolumeAfterChange(HfsVolume* volume, NTSTATUS status);

// RAII form: the status of the operation is set by the caller before the guard ends.
class VolumeChange {
 public:
  explicit VolumeChange(HfsVolume* volume);
  ~VolumeChange();
  VolumeChange(const VolumeChange&) = delete;
  VolumeChange& operator=(const VolumeChange&) = delete;
  // Ends the change now; throws its failure.
  void Finish();
  NTSTATUS status = 0;

 private:
  HfsVolume* volume_;
  bool open_ = true;
};
