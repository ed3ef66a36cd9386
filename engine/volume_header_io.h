// Writing the volume header, and holding a volume for a catalog change.
#pragma once
#include "ntstatus.h"

struct HfsVolume;

// Stamps the modification date (also into the root folder's record) and writes the header
// through the bitmap stream; then the wrapper's header, when there is one.
void WriteVolumeHeader(HfsVolume* volume);
// Writes the header copy to the device at once, bypassing the cache, and its alternate copy.
void WriteVolumeHeaderAtOnce(HfsVolume* volume);

// The alternate copy of the volume header lies 1024 bytes before the end of the volume's range,
// where Apple's systems read it back (for HFS, the B-tree files' extents come from it). Its
// partition offset, or false when the range leaves no room for it behind the volume's own
// structures (HFS: behind the allocation blocks; HFS+: in the last 1024 bytes of its blocks or behind them).
bool AlternateHeaderOffset(const HfsVolume* volume, uint64_t* offset);
// Copies the volume header as last written (the cached primary sector) to the alternate place
// when it changed since; WriteAlternateHeaders also the wrapper's, for a wrapped volume.
void WriteAlternateHeader(HfsVolume* volume);
void WriteAlternateHeaders(HfsVolume* volume);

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
