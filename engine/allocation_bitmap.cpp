// The volume bitmap: one bit per allocation block (set = in use), reached through the
// volume's bitmap stream one 256-byte chunk (2048 blocks) at a time. Finding free runs,
// counting them and marking ranges, with the free count and the search hints kept in step.
// Callers hold the allocation (the extents tree lock), which serialises every change here.
#include <algorithm>

#include "allocation.h"
#include "hfs_volume.h"
#include "raise_status.h"
#include "volume_header_io.h"

namespace {

constexpr uint32_t CHUNK_BYTES = 256;
constexpr uint32_t CHUNK_BLOCKS = CHUNK_BYTES * 8;
// Stream bytes [0, 512) are the volume header sector; the bitmap follows.
constexpr uint64_t BITMAP_STREAM_START = 512;

uint64_t BitmapBytes(const HfsVolume* volume) {
  if (volume->isHfsPlus) return volume->vh.allocationFile.logicalSize;
  if (volume->mdb.firstBlockSector <= volume->mdb.bitmapStartSector) return 0;
  return (uint64_t{volume->mdb.firstBlockSector} - volume->mdb.bitmapStartSector) * 512;
}

// Moves the bytes of one chunk that hold bits of blocks below totalBlocks; bits past the
// volume's end are never read or written back.
void TransferChunk(HfsVolume* volume, uint32_t chunk, uint8_t* buffer, uint32_t length, bool write) {
  CachedStream* stream = volume->bitmapStream;
  if (!stream) RaiseStatus(STATUS_INVALID_PARAMETER);
  const uint64_t offset = BITMAP_STREAM_START + uint64_t{chunk} * CHUNK_BYTES;
  stream->Lock(false);
  try {
    if (write)
      stream->Write(offset, length, buffer);
    else
      stream->Read(offset, length, buffer);
  } catch (...) {
    stream->Unlock();
    throw;
  }
  stream->Unlock();
}

// One chunk of the bitmap held in the caller's buffer; a changed chunk is written back when
// the cursor moves to another chunk and at Finish.
class BitmapCursor {
 public:
  explicit BitmapCursor(HfsVolume* volume) : volume_(volume), totalBlocks_(volume->TotalBlocks()) {}
  BitmapCursor(const BitmapCursor&) = delete;
  BitmapCursor& operator=(const BitmapCursor&) = delete;

  bool IsSet(uint32_t block) {
    const uint8_t* byte = ByteOf(block);
    return (*byte & Mask(block)) != 0;
  }
  // The bitmap byte holding `block` (all eight of its bits, some may lie past the volume end).
  uint8_t ByteValue(uint32_t block) { return *ByteOf(block); }
  void Set(uint32_t block, bool inUse) {
    uint8_t* byte = ByteOf(block);
    *byte = static_cast<uint8_t>(inUse ? (*byte | Mask(block)) : (*byte & ~Mask(block)));
    dirty_ = true;
  }
  // Sets or clears the eight blocks of a whole byte (block is a multiple of 8, all below the end).
  void SetByte(uint32_t block, bool inUse) {
    *ByteOf(block) = inUse ? 0xFF : 0x00;
    dirty_ = true;
  }
  void Finish() {
    if (dirty_) TransferChunk(volume_, chunk_, data_, length_, true);
    dirty_ = false;
  }

 private:
  static uint8_t Mask(uint32_t block) { return static_cast<uint8_t>(0x80u >> (block % 8)); }
  uint8_t* ByteOf(uint32_t block) {
    if (block >= totalBlocks_) RaiseStatus(STATUS_DISK_CORRUPT_ERROR);
    const uint32_t chunk = block / CHUNK_BLOCKS;
    if (chunk != chunk_ || !loaded_) Load(chunk);
    return &data_[(block % CHUNK_BLOCKS) / 8];
  }
  void Load(uint32_t chunk) {
    Finish();
    loaded_ = false;
    const uint64_t blocksHere = std::min<uint64_t>(CHUNK_BLOCKS, uint64_t{totalBlocks_} - uint64_t{chunk} * CHUNK_BLOCKS);
    const uint32_t length = static_cast<uint32_t>((blocksHere + 7) / 8);
    RequireDisk(uint64_t{chunk} * CHUNK_BYTES + length <= BitmapBytes(volume_));
    TransferChunk(volume_, chunk, data_, length, false);
    chunk_ = chunk;
    length_ = length;
    loaded_ = true;
  }

  HfsVolume* volume_;
  const uint32_t totalBlocks_;
  uint8_t data_[CHUNK_BYTES] = {};
  uint32_t chunk_ = 0;
  uint32_t length_ = 0;
  bool loaded_ = false;
  bool dirty_ = false;
};

// Clear bits from `block` on, stopping at a set bit, the volume end or `limit` blocks.
uint64_t CountClear(BitmapCursor& cursor, uint32_t block, uint64_t limit, uint32_t totalBlocks) {
  uint64_t count = 0;
  while (count < limit && block + count < totalBlocks) {
    const uint32_t at = static_cast<uint32_t>(block + count);
    if (at % 8 == 0 && at + 8 <= totalBlocks && limit - count >= 8 && cursor.ByteValue(at) == 0) {
      count += 8;
      continue;
    }
    if (cursor.IsSet(at)) break;
    ++count;
  }
  return count;
}

// Block number of a partition offset, or false when the offset is not on a block boundary
// of the volume's allocation area.
bool BlockOfOffset(const HfsVolume* volume, uint64_t offset, uint64_t* block) {
  const uint64_t zero = volume->BlockZeroOffset();
  if (offset < zero || (offset - zero) % volume->blockSize != 0) return false;
  *block = (offset - zero) / volume->blockSize;
  return true;
}

uint64_t OffsetOfBlock(const HfsVolume* volume, uint64_t block) {
  return volume->BlockZeroOffset() + block * volume->blockSize;
}

void StoreFreeBlocks(HfsVolume* volume, uint32_t value) {
  if (volume->isHfsPlus)
    Platform().Interlocked(InterlockedOp::Exchange, &volume->vh.freeBlocks, 32, value);
  else
    Platform().Interlocked(InterlockedOp::Exchange, &volume->mdb.freeBlocks, 16, value);
}

// Freed blocks below the hints pull them down; they are never raised here.
void LowerHints(HfsVolume* volume, uint32_t firstFreed) {
  if (firstFreed < volume->freeSearchStart) volume->freeSearchStart = firstFreed;
  if (volume->isHfsPlus) {
    if (firstFreed < volume->vh.nextAllocation)
      Platform().Interlocked(InterlockedOp::Exchange, &volume->vh.nextAllocation, 32, firstFreed);
  } else if (firstFreed < volume->mdb.nextAllocation) {
    Platform().Interlocked(InterlockedOp::Exchange, &volume->mdb.nextAllocation, 16, firstFreed);
  }
}

}  // namespace

uint32_t AllocatableBlocks(const HfsVolume* volume) {
  const uint32_t totalBlocks = volume->TotalBlocks();
  if (!volume->isHfsPlus) return totalBlocks == 0 ? 0 : totalBlocks - 1;
  uint64_t alternate;
  if (AlternateHeaderOffset(volume, &alternate) && alternate / volume->blockSize < totalBlocks)
    return static_cast<uint32_t>(alternate / volume->blockSize);
  return totalBlocks;
}

uint32_t ReadFreeBlocks(HfsVolume* volume) {
  if (volume->isHfsPlus) return Platform().Interlocked(InterlockedOp::Read, &volume->vh.freeBlocks, 32, 0);
  return Platform().Interlocked(InterlockedOp::Read, &volume->mdb.freeBlocks, 16, 0);
}

VolumeRange FindFreeSpace(HfsVolume* volume, uint64_t wanted) {
  return FindFreeSpaceBelow(volume, wanted, AllocatableBlocks(volume));
}

VolumeRange FindFreeSpaceBelow(HfsVolume* volume, uint64_t wanted, uint32_t endBlock) {
  const uint32_t totalBlocks = std::min(endBlock, volume->TotalBlocks());
  const uint64_t wantedBlocks = wanted / volume->blockSize;
  if (wantedBlocks == 0 || volume->freeSearchStart >= totalBlocks) return {};
  BitmapCursor cursor(volume);
  bool sawFree = false;
  uint32_t bestStart = 0;
  uint64_t bestLength = 0;
  uint32_t block = volume->freeSearchStart;
  while (block < totalBlocks) {
    if (block % 8 == 0 && cursor.ByteValue(block) == 0xFF) {
      block += 8;
      continue;
    }
    if (cursor.IsSet(block)) {
      ++block;
      continue;
    }
    if (!sawFree) {
      volume->freeSearchStart = block;
      sawFree = true;
    }
    const uint64_t run = CountClear(cursor, block, wantedBlocks, totalBlocks);
    if (run > bestLength) {
      bestStart = block;
      bestLength = run;
    }
    if (run >= wantedBlocks) break;
    block += static_cast<uint32_t>(run);  // lands on the set bit (or the end) that ended the run
  }
  if (bestLength == 0) return {};
  return {OffsetOfBlock(volume, bestStart), bestLength * volume->blockSize};
}

uint64_t CountFreeRun(HfsVolume* volume, uint64_t offset, uint64_t wanted) {
  const uint32_t totalBlocks = AllocatableBlocks(volume);
  uint64_t block;
  if (!BlockOfOffset(volume, offset, &block) || block >= totalBlocks) return 0;
  BitmapCursor cursor(volume);
  return CountClear(cursor, static_cast<uint32_t>(block), wanted / volume->blockSize, totalBlocks) *
         volume->blockSize;
}

void MarkRange(HfsVolume* volume, VolumeRange range, bool allocate) {
  if (range.length == 0) return;
  const uint32_t totalBlocks = volume->TotalBlocks();
  uint64_t first;
  RequireDisk(BlockOfOffset(volume, range.offset, &first) && range.length % volume->blockSize == 0);
  const uint64_t count = range.length / volume->blockSize;
  // A range past the volume end, or a count that would take freeBlocks below 0 or above
  // totalBlocks, means the extents or the header disagree with the bitmap: refuse before
  // any bit changes.
  RequireDisk(first < totalBlocks && count <= totalBlocks - first);
  const uint32_t freeBlocks = volume->FreeBlocks();
  uint64_t newFree;
  if (allocate) {
    RequireDisk(count <= freeBlocks);
    newFree = freeBlocks - count;
  } else {
    RequireDisk(uint64_t{freeBlocks} + count <= totalBlocks);
    newFree = freeBlocks + count;
  }
  BitmapCursor cursor(volume);
  const uint64_t end = first + count;
  for (uint64_t block = first; block < end;) {
    const uint32_t at = static_cast<uint32_t>(block);
    if (at % 8 == 0 && end - block >= 8) {
      cursor.SetByte(at, allocate);
      block += 8;
    } else {
      cursor.Set(at, allocate);
      ++block;
    }
  }
  cursor.Finish();
  StoreFreeBlocks(volume, static_cast<uint32_t>(newFree));
  if (!allocate) LowerHints(volume, static_cast<uint32_t>(first));
}
