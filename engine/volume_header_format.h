// The volume headers of HFS (MasterDirectoryBlock) and HFS+ (VolumeHeader), kept in host
// order while a volume is mounted and converted to disk order only to be written.
#pragma once
#include <cstdint>

constexpr uint64_t VOLUME_HEADER_OFFSET = 1024;
constexpr uint16_t SIGNATURE_HFS = 0x4244;       // "BD"
constexpr uint16_t SIGNATURE_HFS_PLUS = 0x482B;  // "H+"
constexpr uint32_t MDB_SIZE = 162;
constexpr uint32_t VOLUME_HEADER_SIZE = 512;

// Attribute bits shared by both formats.
constexpr uint32_t VOLUME_ATTR_UNMOUNTED = 1u << 8;
constexpr uint32_t VOLUME_ATTR_BIT9 = 1u << 9;
constexpr uint32_t VOLUME_ATTR_BIT14 = 1u << 14;
constexpr uint32_t VOLUME_ATTR_SOFTWARE_LOCK = 1u << 15;

struct MasterDirectoryBlock {
  uint16_t signature;
  uint32_t createDate;
  uint32_t modifyDate;
  uint16_t attributes;
  uint16_t rootFileCount;
  uint16_t bitmapStartSector;
  uint16_t nextAllocation;
  uint16_t totalBlocks;
  uint32_t blockSize;
  uint32_t defaultClumpSize;
  uint16_t firstBlockSector;
  uint32_t nextCatalogId;
  uint16_t freeBlocks;
  uint8_t volumeName[28];
  uint32_t backupDate;
  uint16_t sequenceNumber;
  uint32_t writeCount;
  uint32_t extentsClumpSize;
  uint32_t catalogClumpSize;
  uint16_t rootFolderCount;
  uint32_t fileCount;
  uint32_t folderCount;
  uint8_t finderInfo[32];
  uint16_t embedSignature;
  uint16_t embedStartBlock;
  uint16_t embedBlockCount;
  uint32_t extentsFileSize;
  uint8_t extentsFileExtents[12];  // disk order
  uint32_t catalogFileSize;
  uint8_t catalogFileExtents[12];  // disk order
};

struct ForkData {
  uint64_t logicalSize;
  uint32_t clumpSize;
  uint32_t totalBlocks;
  uint8_t extents[64];  // disk order
};

struct VolumeHeader {
  uint16_t signature;
  uint16_t version;
  uint32_t attributes;
  uint8_t lastMountVersion[4];
  uint32_t journalInfoBlock;
  uint32_t createDate;
  uint32_t modifyDate;
  uint32_t backupDate;
  uint32_t checkedDate;
  uint32_t fileCount;
  uint32_t folderCount;
  uint32_t blockSize;
  uint32_t totalBlocks;
  uint32_t freeBlocks;
  uint32_t nextAllocation;
  uint32_t rsrcClumpSize;
  uint32_t dataClumpSize;
  uint32_t nextCatalogId;
  uint32_t writeCount;
  uint64_t encodingsBitmap;
  uint8_t finderInfo[32];
  ForkData allocationFile;
  ForkData extentsFile;
  ForkData catalogFile;
  ForkData attributesFile;
  ForkData startupFile;
};

// Disk (162 bytes at the header sector) -> host order.
MasterDirectoryBlock MdbFromDisk(const uint8_t* disk);
// Host order -> disk; raises the copy's writeCount by one, as every written MDB does.
void MdbToDisk(MasterDirectoryBlock& mdb, uint8_t* disk);

ForkData ForkDataFromDisk(const uint8_t* disk);
void ForkDataToDisk(const ForkData& fork, uint8_t* disk);

// Disk (512 bytes) <-> host order; both directions stamp lastMountVersion "8.10".
VolumeHeader VolumeHeaderFromDisk(const uint8_t* disk);
void VolumeHeaderToDisk(VolumeHeader& header, uint8_t* disk);
