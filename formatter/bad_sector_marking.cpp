#include "bad_sector_marking.h"

#include <algorithm>
#include <set>

#include "format_error.h"
#include "format_messages.h"

namespace {

constexpr uint64_t READ_MARGIN = 64;
constexpr uint64_t MARK_MARGIN = 32;

uint64_t UnitStart(uint64_t sector) { return sector / SCAN_UNIT_SECTORS * SCAN_UNIT_SECTORS; }

}  // namespace

std::vector<uint64_t> BadScanUnits(const std::vector<SectorRange>& unreadable, uint64_t areaSectors) {
  std::set<uint64_t> units;
  for (const SectorRange& range : unreadable) {
    if (range.first > range.last || range.first >= areaSectors) continue;
    const uint64_t last = std::min(range.last, areaSectors - 1);
    // A unit's read covers [unit - 64, unit + 32 + 64), the leading margin only for units
    // after sector 64: the units within 96 sectors before and 64 after the range.
    const uint64_t reach = READ_MARGIN + SCAN_UNIT_SECTORS - 1;
    const uint64_t from = UnitStart(range.first > reach ? range.first - reach : 0);
    for (uint64_t unit = from; unit < areaSectors && unit <= last + READ_MARGIN; unit += SCAN_UNIT_SECTORS) {
      const uint64_t readStart = unit > READ_MARGIN ? unit - READ_MARGIN : unit;
      const uint64_t readEnd = std::min(unit + SCAN_UNIT_SECTORS + READ_MARGIN, areaSectors);
      if (readStart <= last && range.first < readEnd) units.insert(unit);
    }
  }
  return {units.begin(), units.end()};
}

void MarkBadUnits(const std::vector<uint64_t>& units, const HfsLayout& layout, uint64_t areaSectors,
                  BlockBitmap* bitmap) {
  const uint64_t firstBlockSector = FirstBlockSector(layout, false);
  const uint64_t systemEnd = SystemAreaSectors(layout, false);
  const uint64_t alternate = areaSectors - 2;
  // Blocks that may be marked: after the two B-tree files, before the end of the volume.
  const uint64_t firstMarkable = 2ull * TreeFileBlocks(layout);
  const uint64_t endMarkable = layout.n;
  for (uint64_t unit : units) {
    const uint64_t unitEnd = std::min(unit + SCAN_UNIT_SECTORS, areaSectors);
    if (unit == 0 || unit < systemEnd || (alternate >= unit && alternate < unitEnd))
      RaiseFormatError(MSG_SYSTEM_SECTOR_DAMAGED, STATUS_IO_DEVICE_ERROR);
    const uint64_t spoiledStart = unit >= MARK_MARGIN ? unit - MARK_MARGIN : 0;
    const uint64_t spoiledEnd = unitEnd + MARK_MARGIN;  // exclusive
    if (spoiledEnd <= firstBlockSector) continue;
    const uint64_t fromSector = std::max(spoiledStart, firstBlockSector) - firstBlockSector;
    const uint64_t firstBlock = std::max(fromSector / layout.a, firstMarkable);
    const uint64_t lastBlock = std::min((spoiledEnd - firstBlockSector - 1) / layout.a + 1, endMarkable);
    for (uint64_t block = firstBlock; block < lastBlock; ++block) bitmap->Set(static_cast<uint32_t>(block));
  }
}
