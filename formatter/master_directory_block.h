// The master directory block of a new HFS volume, before the root folder gives it its name.
#pragma once
#include <cstdint>

#include "hfs_layout.h"
#include "volume_header_format.h"

struct NewVolumeFacts {
  bool wrapper = false;       // the FrameVolume of an HFS+ volume
  bool badSectors = false;    // bad blocks were found and marked
  uint32_t badBlockCount = 0;
  uint32_t now = 0;           // local time as a Mac date
};

// The MDB in host order with every field a new volume starts with.
MasterDirectoryBlock NewMasterDirectoryBlock(const HfsLayout& layout, const NewVolumeFacts& facts);
// The 512-byte sector that holds it (the MDB in disk order, zeros after it); writeCount is 1.
void MasterDirectoryBlockSector(const MasterDirectoryBlock& mdb, uint8_t* sector);
