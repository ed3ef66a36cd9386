#include "allocation_check.h"

#include <algorithm>
#include <bit>

#include "finding_codes.h"

using namespace finding;

namespace {

std::optional<uint32_t> IdOrNone(uint32_t id) { return id ? std::optional<uint32_t>(id) : std::nullopt; }

bool BitSet(const std::vector<uint8_t>& bitmap, uint64_t block) { return bitmap[block / 8] & (0x80 >> (block % 8)); }

// The first block in [from, to) whose bit is `set`, or `to`; whole bytes without one are skipped.
uint64_t NextBlock(const std::vector<uint8_t>& bitmap, uint64_t from, uint64_t to, bool set) {
  const uint8_t without = set ? 0x00 : 0xFF;
  for (uint64_t b = from; b < to;) {
    if (b % 8 == 0 && b + 8 <= to && bitmap[b / 8] == without) {
      b += 8;
      continue;
    }
    if (BitSet(bitmap, b) == set) return b;
    ++b;
  }
  return to;
}

// Calls report(first, end) for every run of blocks in [from, to) whose bit is `set`.
template <typename Report>
void ForEachRun(const std::vector<uint8_t>& bitmap, uint64_t from, uint64_t to, bool set, Report report) {
  while (from < to) {
    const uint64_t first = NextBlock(bitmap, from, to, set);
    if (first == to) return;
    const uint64_t end = NextBlock(bitmap, first, to, !set);
    report(first, end);
    from = end;
  }
}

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
  uint64_t used = 0;
  for (uint64_t byte = 0; byte < totalBlocks_ / 8; ++byte) used += std::popcount(bitmap[byte]);
  for (uint64_t b = totalBlocks_ / 8 * 8; b < totalBlocks_; ++b) used += BitSet(bitmap, b);
  const uint32_t clear = static_cast<uint32_t>(totalBlocks_ - used);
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
        const std::string who =
            furthest->owner == c.owner ? "twice by " + a.name : "by both " + a.name + " and " + b.name;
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
    const uint64_t from = std::max(c.start, checkedEnd);
    checkedEnd = std::max(checkedEnd, c.end);
    const Owner& o = owners_[c.owner];
    ForEachRun(bitmap, from, c.end, false, [&](uint64_t first, uint64_t end) {
      sink.Add(kAllocUnmarked, Blocks(first, end) + ": used by " + o.name + " but free in the bitmap", {},
               IdOrNone(o.fileId));
    });
  }
}

void AllocationCheck::ReportLeaks(const std::vector<uint8_t>& bitmap, FindingSink& sink) {
  // The gaps between the claimed blocks (claims are sorted by start) must be free.
  uint64_t covered = 0;
  auto gap = [&](uint64_t end) {
    ForEachRun(bitmap, covered, end, true, [&](uint64_t first, uint64_t last) {
      sink.Add(kAllocLeaked, Blocks(first, last) + ": marked in use but used by nothing");
    });
  };
  for (const Claimed& c : claims_) {
    if (c.start > covered) gap(c.start);
    covered = std::max(covered, c.end);
  }
  gap(totalBlocks_);
}
