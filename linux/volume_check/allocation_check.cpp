#include "allocation_check.h"

#include <algorithm>

#include "finding_codes.h"

using namespace finding;

namespace {

std::optional<uint32_t> IdOrNone(uint32_t id) { return id ? std::optional<uint32_t>(id) : std::nullopt; }

bool BitSet(const std::vector<uint8_t>& bitmap, uint64_t block) { return bitmap[block / 8] & (0x80 >> (block % 8)); }

std::string Blocks(uint64_t first, uint64_t end) {
  return end - first == 1 ? "block " + std::to_string(first)
                          : "blocks " + std::to_string(first) + "-" + std::to_string(end - 1) + " (" +
                                std::to_string(end - first) + ")";
}

}  // namespace

void AllocationCheck::Claim(const std::vector<Extent>& extents, const std::string& owner, uint32_t fileId,
                            OwnerKind kind) {
  for (const Extent& e : extents) ClaimRange(e.start, e.count, owner, fileId, kind);
}

void AllocationCheck::ClaimRange(uint32_t start, uint32_t count, const std::string& owner, uint32_t fileId,
                                 OwnerKind kind) {
  if (count == 0) return;
  if (owners_.empty() || owners_.back().name != owner || owners_.back().fileId != fileId)
    owners_.push_back(Owner{owner, fileId, kind});
  const uint32_t index = static_cast<uint32_t>(owners_.size() - 1);
  const uint64_t end = uint64_t{start} + count;
  if (end > totalBlocks_)
    outside_.emplace_back(owner + ": extent of " + Blocks(start, end) + " runs past the volume's " +
                              std::to_string(totalBlocks_) + " blocks",
                          fileId);
  if (start < totalBlocks_) claims_.push_back(Claimed{start, std::min<uint64_t>(end, totalBlocks_), index});
}

uint32_t AllocationCheck::Compare(const std::vector<uint8_t>& bitmap, uint32_t freeBlocksInHeader, FindingSink& sink) {
  for (const auto& [message, fileId] : outside_) sink.Add(kAllocExtentOutside, message, {}, IdOrNone(fileId));
  std::sort(claims_.begin(), claims_.end(),
            [](const Claimed& a, const Claimed& b) { return a.start != b.start ? a.start < b.start : a.end < b.end; });
  ReportOverlaps(sink);
  ReportUnmarked(bitmap, sink);
  ReportLeaks(bitmap, sink);
  uint32_t clear = 0;
  for (uint64_t b = 0; b < totalBlocks_; ++b)
    if (!BitSet(bitmap, b)) ++clear;
  if (clear != freeBlocksInHeader)
    sink.Add(kAllocFreeBlocks, "freeBlocks " + std::to_string(freeBlocksInHeader) + " but the bitmap has " +
                                   std::to_string(clear) + " free blocks");
  return clear;
}

void AllocationCheck::ReportOverlaps(FindingSink& sink) {
  // Every claim is compared with the earlier claim that reaches furthest, so each block two
  // owners share is reported at least once.
  const Claimed* furthest = nullptr;
  for (const Claimed& c : claims_) {
    if (furthest && c.start < furthest->end) {
      const Owner& a = owners_[furthest->owner];
      const Owner& b = owners_[c.owner];
      const bool wrapperPair = (a.kind == OwnerKind::EmbeddedVolume && b.kind == OwnerKind::BadBlocks) ||
                               (a.kind == OwnerKind::BadBlocks && b.kind == OwnerKind::EmbeddedVolume);
      if (!wrapperPair) {
        const std::string who = furthest->owner == c.owner ? "twice by " + a.name : "by both " + a.name + " and " + b.name;
        sink.Add(kAllocOverlap, Blocks(c.start, std::min(c.end, furthest->end)) + ": used " + who, {},
                 IdOrNone(b.fileId ? b.fileId : a.fileId));
      }
    }
    if (!furthest || c.end > furthest->end) furthest = &c;
  }
}

void AllocationCheck::ReportUnmarked(const std::vector<uint8_t>& bitmap, FindingSink& sink) {
  // Blocks two owners share are looked at once, for the first of them.
  uint64_t checkedEnd = 0;
  for (const Claimed& c : claims_) {
    uint64_t runStart = 0;
    bool inRun = false;
    const uint64_t from = std::max(c.start, checkedEnd);
    checkedEnd = std::max(checkedEnd, c.end);
    if (from >= c.end) continue;
    for (uint64_t b = from; b <= c.end; ++b) {
      const bool clear = b < c.end && !BitSet(bitmap, b);
      if (clear && !inRun) {
        inRun = true;
        runStart = b;
      } else if (!clear && inRun) {
        inRun = false;
        const Owner& o = owners_[c.owner];
        sink.Add(kAllocUnmarked, Blocks(runStart, b) + ": used by " + o.name + " but free in the bitmap", {},
                 IdOrNone(o.fileId));
      }
    }
  }
}

void AllocationCheck::ReportLeaks(const std::vector<uint8_t>& bitmap, FindingSink& sink) {
  uint64_t covered = 0;  // blocks below this are used by some claim (claims are sorted)
  size_t next = 0;
  uint64_t runStart = 0;
  bool inRun = false;
  for (uint64_t b = 0; b <= totalBlocks_; ++b) {
    while (next < claims_.size() && claims_[next].start <= b) covered = std::max(covered, claims_[next++].end);
    const bool leaked = b < totalBlocks_ && b >= covered && BitSet(bitmap, b);
    if (leaked && !inRun) {
      inRun = true;
      runStart = b;
    } else if (!leaked && inRun) {
      inRun = false;
      sink.Add(kAllocLeaked, Blocks(runStart, b) + ": marked in use but used by nothing");
    }
  }
}
