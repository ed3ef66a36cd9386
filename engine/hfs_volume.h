// A mounted volume: its header copy, its two B-tree files, the bitmap stream and its open forks.
#pragma once
#include <cstdint>

#include "btree.h"
#include "cached_stream.h"
#include "extent_map.h"
#include "volume_header_format.h"

class BlockDevice;
struct HfsFork;

constexpr uint32_t HFS_VOLUME_SIGNATURE = 0x48667356;  // "HfsV"
constexpr uint32_t EXTENTS_FILE_ID = 3;
constexpr uint32_t CATALOG_FILE_ID = 4;
constexpr uint32_t ALLOCATION_FILE_ID = 6;
constexpr uint32_t ROOT_PARENT_ID = 1;
constexpr uint32_t ROOT_FOLDER_ID = 2;
constexpr uint8_t FORK_DATA = 0x00;
constexpr uint8_t FORK_RESOURCE = 0xFF;

// A B-tree file of the volume: the tree's control block plus the file behind it.
struct TreeFile {
  BTreeControl tree;
  HfsVolume* volume = nullptr;
  uint32_t fileId = 0;
  uint32_t clumpSize = 0;
  uint64_t size = 0;
  CachedStream* stream = nullptr;
  CompleteMap map;
  bool mapBuilt = false;
  // Space set aside for the next growth of this file (allocated in the bitmap already).
  bool reservationPending = false;
  uint64_t reservationOffset = 0;
  uint64_t reservationLength = 0;
  // Nesting depth of allocation (extents tree only).
  uint32_t allocationDepth = 0;
};

struct HfsVolume {
  HfsVolume* link = nullptr;
  uint32_t signature = 0;
  PlatformResource* volumeLock = nullptr;
  BlockDevice* device = nullptr;
  CachedStream* bitmapStream = nullptr;
  CompleteMap allocationMap;
  PlatformMutex* headerMutex = nullptr;
  bool headerValid = false;
  // The header was written since the alternate copy near the volume's end was last brought up to date.
  bool alternateHeaderStale = false;
  bool mounted = false;
  bool isHfsPlus = false;
  uint32_t blockSize = 0;
  uint32_t extentsPerRecord = 3;
  uint32_t freeSearchStart = 0;
  MasterDirectoryBlock mdb{};
  VolumeHeader vh{};
  TreeFile extents;
  TreeFile catalog;
  HfsVolume* wrapper = nullptr;
  uint64_t partitionOffset = 0;
  uint64_t partitionLength = 0;
  HfsFork* openForks = nullptr;

  // Partition offset of allocation block 0 (HFS: firstBlockSector x 512).
  uint64_t BlockZeroOffset() const { return isHfsPlus ? 0 : uint64_t{mdb.firstBlockSector} * 512; }
  uint32_t TotalBlocks() const { return isHfsPlus ? vh.totalBlocks : mdb.totalBlocks; }
  uint32_t FreeBlocks() const { return isHfsPlus ? vh.freeBlocks : mdb.freeBlocks; }
  uint32_t Attributes() const { return isHfsPlus ? vh.attributes : mdb.attributes; }
  uint32_t FileCount() const { return isHfsPlus ? vh.fileCount : mdb.fileCount; }
  uint32_t FolderCount() const { return isHfsPlus ? vh.folderCount : mdb.folderCount; }
  uint32_t CreateDate() const { return isHfsPlus ? vh.createDate : mdb.createDate; }
  uint32_t ModifyDate() const { return isHfsPlus ? vh.modifyDate : mdb.modifyDate; }
};

// Reads or writes bytes of the volume (offsets relative to the volume's start).
void VolumeTransfer(HfsVolume* volume, void* buffer, uint64_t offset, uint32_t length, bool write);

// Volume locking used by every operation.
void AcquireVolume(HfsVolume* volume, bool exclusive);
void ReleaseVolume(HfsVolume* volume);
// Reads the volume header unless the copy is current.
void ReadVolumeHeader(HfsVolume* volume);

// Mount support.
HfsVolume* CreateVolumeForRange(BlockDevice* device, uint64_t offset, uint64_t length, HfsVolume* wrapperOwner);
void CloseVolume(HfsVolume* volume);
void OpenTreeFile(HfsVolume* volume, TreeFile* file, uint32_t fileId);
void CloseTreeFile(TreeFile* file);
void CreateBitmapStream(HfsVolume* volume);

// RAII: acquire a volume shared or exclusive for one operation.
class VolumeGuard {
 public:
  VolumeGuard(HfsVolume* volume, bool exclusive) : volume_(volume) { AcquireVolume(volume, exclusive); }
  ~VolumeGuard() { ReleaseVolume(volume_); }
  VolumeGuard(const VolumeGuard&) = delete;
  VolumeGuard& operator=(const VolumeGuard&) = delete;

 private:
  HfsVolume* volume_;
};
