// Free space as the volume bitmap shows it, read straight from the medium (HFS, HFS+ and HFS+
// inside an HFS wrapper): the free runs and the tree files' clump sizes. The model test uses it
// to judge whether a lack of space the engine reports is plausible.
#pragma once
#include <algorithm>
#include <cstdint>
#include <optional>
#include <vector>

#include "block_device.h"

namespace write_model {

struct FreeSpace {
  uint32_t blockSize = 0;
  uint32_t freeBlocks = 0;
  std::vector<uint32_t> runs;  // lengths of the free runs, in blocks
  uint64_t treeClumpBytes = 0;  // the larger clump size of the catalog and extents files
};

// The longest free run left at best after `blocks` more blocks are taken from the free runs
// in the worst order (always from the longest runs): the level the runs are cut down to.
inline uint32_t LongestRunAfterTaking(const FreeSpace& space, uint64_t blocks) {
  uint32_t low = 0, high = 0;
  for (uint32_t run : space.runs) high = std::max(high, run);
  while (low < high) {
    const uint32_t level = low + (high - low) / 2;
    uint64_t above = 0;
    for (uint32_t run : space.runs) above += run > level ? run - level : 0;
    if (above <= blocks)
      high = level;
    else
      low = level + 1;
  }
  return low;
}

inline uint32_t ReadBE(const uint8_t* p, int bytes) {
  uint32_t value = 0;
  for (int i = 0; i < bytes; ++i) value = value << 8 | p[i];
  return value;
}

inline bool ReadBytes(BlockDevice& device, uint64_t offset, uint32_t length, uint8_t* out) {
  return NT_SUCCESS(device.Transfer(out, 0, offset, length, TRANSFER_READ, nullptr));
}

inline void CountFreeBits(const std::vector<uint8_t>& bitmap, uint32_t blocks, FreeSpace* space) {
  uint32_t run = 0;
  for (uint32_t block = 0; block < blocks; ++block) {
    const bool used = bitmap[block / 8] & (0x80 >> (block % 8));
    if (!used) {
      ++space->freeBlocks;
      ++run;
    }
    if ((used || block + 1 == blocks) && run) {
      space->runs.push_back(run);
      run = 0;
    }
  }
}

// Nothing when the structures cannot be read (the caller then judges without it).
inline std::optional<FreeSpace> ReadFreeSpace(BlockDevice& device) {
  uint8_t mdb[512];
  if (!ReadBytes(device, 1024, 512, mdb)) return std::nullopt;
  uint64_t plusOffset = 0;
  if (ReadBE(mdb, 2) == 0x4244) {  // "BD": HFS, or the wrapper of an HFS+ volume
    const uint32_t blockSize = ReadBE(mdb + 20, 4);
    const uint64_t firstBlock = uint64_t{ReadBE(mdb + 28, 2)} * 512;
    if (ReadBE(mdb + 124, 2) == 0x482B) {  // embedded "H+"
      plusOffset = firstBlock + uint64_t{ReadBE(mdb + 126, 2)} * blockSize;
    } else {
      FreeSpace space;
      space.blockSize = blockSize;
      space.treeClumpBytes = std::max(ReadBE(mdb + 74, 4), ReadBE(mdb + 78, 4));
      const uint32_t blocks = ReadBE(mdb + 18, 2);
      std::vector<uint8_t> bitmap((blocks + 4095) / 4096 * 512);
      if (!ReadBytes(device, uint64_t{ReadBE(mdb + 14, 2)} * 512, static_cast<uint32_t>(bitmap.size()), bitmap.data()))
        return std::nullopt;
      CountFreeBits(bitmap, blocks, &space);
      return space;
    }
  }
  uint8_t header[512];
  if (!ReadBytes(device, plusOffset + 1024, 512, header)) return std::nullopt;
  if (ReadBE(header, 2) != 0x482B) return std::nullopt;
  FreeSpace space;
  space.blockSize = ReadBE(header + 40, 4);
  space.treeClumpBytes = std::max(ReadBE(header + 192 + 8, 4), ReadBE(header + 272 + 8, 4));
  const uint32_t blocks = ReadBE(header + 44, 4);
  std::vector<uint8_t> bitmap;
  const uint8_t* extents = header + 112 + 16;  // the allocation file's first extent record
  for (int i = 0; i < 8 && bitmap.size() * 8 < blocks; ++i) {
    const uint32_t start = ReadBE(extents + 8 * i, 4);
    const uint32_t count = ReadBE(extents + 8 * i + 4, 4);
    if (count == 0) break;
    std::vector<uint8_t> piece(uint64_t{count} * space.blockSize);
    if (!ReadBytes(device, plusOffset + uint64_t{start} * space.blockSize, static_cast<uint32_t>(piece.size()),
                   piece.data()))
      return std::nullopt;
    bitmap.insert(bitmap.end(), piece.begin(), piece.end());
  }
  if (bitmap.size() * 8 < blocks) return std::nullopt;
  CountFreeBits(bitmap, blocks, &space);
  return space;
}

}  // namespace write_model
