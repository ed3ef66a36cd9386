#include "volume_header_format.h"

#include <cstring>

#include "big_endian.h"

namespace {
const uint8_t kLastMountVersion[4] = {'8', '.', '1', '0'};
}

MasterDirectoryBlock MdbFromDisk(const uint8_t* d) {
  MasterDirectoryBlock m{};
  m.signature = Get16(d + 0);
  m.createDate = Get32(d + 2);
  m.modifyDate = Get32(d + 6);
  m.attributes = Get16(d + 10);
  m.rootFileCount = Get16(d + 12);
  m.bitmapStartSector = Get16(d + 14);
  m.nextAllocation = Get16(d + 16);
  m.totalBlocks = Get16(d + 18);
  m.blockSize = Get32(d + 20);
  m.defaultClumpSize = Get32(d + 24);
  m.firstBlockSector = Get16(d + 28);
  m.nextCatalogId = Get32(d + 30);
  m.freeBlocks = Get16(d + 34);
  std::memcpy(m.volumeName, d + 36, 28);
  m.backupDate = Get32(d + 64);
  m.sequenceNumber = Get16(d + 68);
  m.writeCount = Get32(d + 70);
  m.extentsClumpSize = Get32(d + 74);
  m.catalogClumpSize = Get32(d + 78);
  m.rootFolderCount = Get16(d + 82);
  m.fileCount = Get32(d + 84);
  m.folderCount = Get32(d + 88);
  std::memcpy(m.finderInfo, d + 92, 32);
  m.embedSignature = Get16(d + 124);
  m.embedStartBlock = Get16(d + 126);
  m.embedBlockCount = Get16(d + 128);
  m.extentsFileSize = Get32(d + 130);
  std::memcpy(m.extentsFileExtents, d + 134, 12);
  m.catalogFileSize = Get32(d + 146);
  std::memcpy(m.catalogFileExtents, d + 150, 12);
  return m;
}

void MdbToDisk(MasterDirectoryBlock& m, uint8_t* d) {
  m.writeCount += 1;
  Put16(d + 0, m.signature);
  Put32(d + 2, m.createDate);
  Put32(d + 6, m.modifyDate);
  Put16(d + 10, m.attributes);
  Put16(d + 12, m.rootFileCount);
  Put16(d + 14, m.bitmapStartSector);
  Put16(d + 16, m.nextAllocation);
  Put16(d + 18, m.totalBlocks);
  Put32(d + 20, m.blockSize);
  Put32(d + 24, m.defaultClumpSize);
  Put16(d + 28, m.firstBlockSector);
  Put32(d + 30, m.nextCatalogId);
  Put16(d + 34, m.freeBlocks);
  std::memcpy(d + 36, m.volumeName, 28);
  Put32(d + 64, m.backupDate);
  Put16(d + 68, m.sequenceNumber);
  Put32(d + 70, m.writeCount);
  Put32(d + 74, m.extentsClumpSize);
  Put32(d + 78, m.catalogClumpSize);
  Put16(d + 82, m.rootFolderCount);
  Put32(d + 84, m.fileCount);
  Put32(d + 88, m.folderCount);
  std::memcpy(d + 92, m.finderInfo, 32);
  Put16(d + 124, m.embedSignature);
  Put16(d + 126, m.embedStartBlock);
  Put16(d + 128, m.embedBlockCount);
  Put32(d + 130, m.extentsFileSize);
  std::memcpy(d + 134, m.extentsFileExtents, 12);
  Put32(d + 146, m.catalogFileSize);
  std::memcpy(d + 150, m.catalogFileExtents, 12);
}

ForkData ForkDataFromDisk(const uint8_t* d) {
  ForkData f{};
  f.logicalSize = Get64(d);
  f.clumpSize = Get32(d + 8);
  f.totalBlocks = Get32(d + 12);
  std::memcpy(f.extents, d + 16, 64);
  return f;
}

void ForkDataToDisk(const ForkData& f, uint8_t* d) {
  Put64(d, f.logicalSize);
  Put32(d + 8, f.clumpSize);
  Put32(d + 12, f.totalBlocks);
  std::memcpy(d + 16, f.extents, 64);
}

VolumeHeader VolumeHeaderFromDisk(const uint8_t* d) {
  VolumeHeader h{};
  h.signature = Get16(d + 0);
  h.version = Get16(d + 2);
  h.attributes = Get32(d + 4);
  std::memcpy(h.lastMountVersion, kLastMountVersion, 4);
  h.journalInfoBlock = Get32(d + 12);
  h.createDate = Get32(d + 16);
  h.modifyDate = Get32(d + 20);
  h.backupDate = Get32(d + 24);
  h.checkedDate = Get32(d + 28);
  h.fileCount = Get32(d + 32);
  h.folderCount = Get32(d + 36);
  h.blockSize = Get32(d + 40);
  h.totalBlocks = Get32(d + 44);
  h.freeBlocks = Get32(d + 48);
  h.nextAllocation = Get32(d + 52);
  h.rsrcClumpSize = Get32(d + 56);
  h.dataClumpSize = Get32(d + 60);
  h.nextCatalogId = Get32(d + 64);
  h.writeCount = Get32(d + 68);
  h.encodingsBitmap = Get64(d + 72);
  std::memcpy(h.finderInfo, d + 80, 32);
  h.allocationFile = ForkDataFromDisk(d + 112);
  h.extentsFile = ForkDataFromDisk(d + 192);
  h.catalogFile = ForkDataFromDisk(d + 272);
  h.attributesFile = ForkDataFromDisk(d + 352);
  h.startupFile = ForkDataFromDisk(d + 432);
  return h;
}

void VolumeHeaderToDisk(VolumeHeader& h, uint8_t* d) {
  std::memcpy(h.lastMountVersion, kLastMountVersion, 4);
  Put16(d + 0, h.signature);
  Put16(d + 2, h.version);
  Put32(d + 4, h.attributes);
  std::memcpy(d + 8, h.lastMountVersion, 4);
  Put32(d + 12, h.journalInfoBlock);
  Put32(d + 16, h.createDate);
  Put32(d + 20, h.modifyDate);
  Put32(d + 24, h.backupDate);
  Put32(d + 28, h.checkedDate);
  Put32(d + 32, h.fileCount);
  Put32(d + 36, h.folderCount);
  Put32(d + 40, h.blockSize);
  Put32(d + 44, h.totalBlocks);
  Put32(d + 48, h.freeBlocks);
  Put32(d + 52, h.nextAllocation);
  Put32(d + 56, h.rsrcClumpSize);
  Put32(d + 60, h.dataClumpSize);
  Put32(d + 64, h.nextCatalogId);
  Put32(d + 68, h.writeCount);
  Put64(d + 72, h.encodingsBitmap);
  std::memcpy(d + 80, h.finderInfo, 32);
  ForkDataToDisk(h.allocationFile, d + 112);
  ForkDataToDisk(h.extentsFile, d + 192);
  ForkDataToDisk(h.catalogFile, d + 272);
  ForkDataToDisk(h.attributesFile, d + 352);
  ForkDataToDisk(h.startupFile, d + 432);
}
