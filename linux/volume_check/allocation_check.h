// The allocation bitmap against the blocks every owner uses: forks of files, the B-tree and
// other special files, reserved areas of the volume and, in an HFS wrapper, the embedded volume.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "extent_record.h"
#include "finding_sink.h"

enum class OwnerKind : uint8_t {
  Regular,
  BadBlocks,       // the bad block file's extents
  EmbeddedVolume,  // an HFS+ volume inside its HFS wrapper; its blocks are also the wrapper's bad blocks
};

class AllocationCheck {
 public:
  explicit AllocationCheck(uint32_t totalBlocks) : totalBlocks_(totalBlocks) {}

  // Records that `owner` uses these blocks; reports the part of an extent beyond totalBlocks.
  void Claim(const std::vector<Extent>& extents, const std::string& owner, uint32_t fileId = 0,
             OwnerKind kind = OwnerKind::Regular);
  void ClaimRange(uint32_t start, uint32_t count, const std::string& owner, uint32_t fileId = 0,
                  OwnerKind kind = OwnerKind::Regular);

  // Reports blocks outside the volume, blocks two owners share, used blocks clear in the bitmap,
  // set bits of blocks nobody uses, and a freeBlocks that differs from the clear bits. `bitmap`
  // holds at least (totalBlocks + 7) / 8 bytes. Returns the number of clear bits.
  uint32_t Compare(const std::vector<uint8_t>& bitmap, uint32_t freeBlocksInHeader, FindingSink& sink);

 private:
  struct Claimed {
    uint64_t start;
    uint64_t end;  // exclusive, clipped to totalBlocks
    uint32_t owner;
  };
  struct Owner {
    std::string name;
    uint32_t fileId;
    OwnerKind kind;
  };

  void ReportOverlaps(FindingSink& sink);
  void ReportUnmarked(const std::vector<uint8_t>& bitmap, FindingSink& sink);
  void ReportLeaks(const std::vector<uint8_t>& bitmap, FindingSink& sink);

  uint32_t totalBlocks_;
  std::vector<Owner> owners_;
  std::vector<Claimed> claims_;
  std::vector<std::pair<std::string, uint32_t>> outside_;  // reported in Compare
};
