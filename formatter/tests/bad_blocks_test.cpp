// Bad blocks: the records of the bad-block file, and which blocks a surface scan's unreadable
// sectors spoil.
#include <gtest/gtest.h>

#include "bad_block_records.h"
#include "bad_sector_marking.h"
#include "big_endian.h"
#include "format_error.h"
#include "format_messages.h"

namespace {

// Builds a bitmap from (first, count) runs; for example, {100, 4} sets blocks 100 to 103.
BlockBitmap BitmapOf(std::initializer_list<std::pair<uint32_t, uint32_t>> runs) {
  BlockBitmap bitmap;
  for (auto [first, count] : runs)
    for (uint32_t b = first; b < first + count; ++b) bitmap.Set(b);
  return bitmap;
}

struct Extent {
  uint16_t start, count;
  bool operator==(const Extent&) const = default;
};

struct RecordView {
  uint16_t startBlock;
  std::vector<Extent> extents;
};

// Checks the fixed parts of one 20-byte record and decodes the rest. Byte 0 is the key length 7,
// byte 1 is fork 0, file id 5 sits at offset 2 and the start block at 6, followed by three
// start/count pairs from offset 8.
RecordView View(const std::vector<uint8_t>& record) {
  EXPECT_EQ(record.size(), 20u);
  EXPECT_EQ(record[0], 7);
  EXPECT_EQ(record[1], 0) << "data fork";
  EXPECT_EQ(Get32(record.data() + 2), 5u) << "the bad-block file";
  RecordView view{Get16(record.data() + 6), {}};
  for (int i = 0; i < 3; ++i) view.extents.push_back({Get16(record.data() + 8 + 4 * i), Get16(record.data() + 10 + 4 * i)});
  return view;
}

TEST(BadBlockRecordsTest, RunsBecomeExtentsThreeToARecord) {
  auto records = BadBlockRecords(BitmapOf({{100, 4}, {200, 1}}));
  ASSERT_EQ(records.size(), 1u);
  RecordView one = View(records[0]);
  EXPECT_EQ(one.startBlock, 0);
  EXPECT_EQ(one.extents, (std::vector<Extent>{{100, 4}, {200, 1}, {0, 0}}));

  // Five runs need two records of three extents each. The second record's start block is 9 = 2 + 3
  // + 4, the blocks of the three runs before it, and its unused third pair stays zero.
  records = BadBlockRecords(BitmapOf({{10, 2}, {20, 3}, {30, 4}, {40, 5}, {65529, 1}}));
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(View(records[0]).startBlock, 0);
  EXPECT_EQ(View(records[0]).extents, (std::vector<Extent>{{10, 2}, {20, 3}, {30, 4}}));
  RecordView second = View(records[1]);
  EXPECT_EQ(second.startBlock, 9) << "blocks recorded before it";
  EXPECT_EQ(second.extents, (std::vector<Extent>{{40, 5}, {65529, 1}, {0, 0}}));

  // An empty bitmap gives no records at all.
  EXPECT_TRUE(BadBlockRecords(BlockBitmap{}).empty());
}

TEST(BadSectorMarkingTest, OneUnreadableSectorSpoilsFiveUnitsAndTheirSurroundings) {
  // 512 MB: blocks of 17 sectors, small enough to see the exact edges.
  const uint32_t sectors = 1048576;
  const HfsLayout layout = ComputeHfsLayout(sectors, false);
  ASSERT_EQ(layout.a, 17u);
  // A bad range at sector 1000000 gives five 32-sector units: its own unit, two before it and two
  // after it.
  auto units = BadScanUnits({{1000000, 1000000}}, sectors);
  EXPECT_EQ(units, (std::vector<uint64_t>{999936, 999968, 1000000, 1000032, 1000064}));
  BlockBitmap bitmap;
  MarkBadUnits(units, layout, sectors, &bitmap);
  const uint32_t first = FirstBlockSector(layout, false);
  // Sectors 999904 to 1000127 are spoiled: exactly the blocks that overlap them are marked.
  for (uint32_t block = 0; block < layout.n; ++block) {
    // Block b spans a sectors from first + b * a. The spoiled range reaches one unit past the five
    // units on each side: 999936 - 32 up to 1000064 + 32 + 31.
    const uint64_t start = first + uint64_t{block} * layout.a, end = start + layout.a;
    const bool overlaps = start <= 1000127 && end > 999904;
    ASSERT_EQ(bitmap.Test(block), overlaps) << block;
  }
}

TEST(BadSectorMarkingTest, UnitsNearTheStartHaveNoLeadingMargin) {
  EXPECT_EQ(BadScanUnits({{10, 10}}, 100000), (std::vector<uint64_t>{0})) << "units up to sector 64 read no margin before";
  // Sector 70 lies in unit 64, which gets two leading units (0 and 32) and two trailing units (96
  // and 128).
  EXPECT_EQ(BadScanUnits({{70, 70}}, 100000), (std::vector<uint64_t>{0, 32, 64, 96, 128}));
  // Sector 99990 lies in unit 99968, which gets its two leading units. No trailing unit follows,
  // because the next one would start at 100000, the end of the area.
  EXPECT_EQ(BadScanUnits({{99990, 99999}}, 100000), (std::vector<uint64_t>{99904, 99936, 99968}));
  EXPECT_TRUE(BadScanUnits({{100000, 100010}}, 100000).empty()) << "beyond the area";
}

TEST(BadSectorMarkingTest, NeverMarksTreeBlocksOrBlocksBeyondTheVolume) {
  const uint32_t sectors = 100000;  // a = 2, 16 bitmap sectors, trees of 780 sectors
  const HfsLayout layout = ComputeHfsLayout(sectors, false);
  const uint32_t systemEnd = SystemAreaSectors(layout, false);
  const uint32_t treeBlocks = 2 * TreeFileBlocks(layout);
  // The first unit after the system area: its leading margin reaches into the catalog file.
  const uint64_t afterTrees = (systemEnd + 31) / 32 * 32;
  BlockBitmap bitmap;
  MarkBadUnits({afterTrees}, layout, sectors, &bitmap);
  for (uint32_t block = 0; block < treeBlocks; ++block) ASSERT_FALSE(bitmap.Test(block)) << block;
  // The first block after the trees is marked even though the margin before it falls on catalog
  // blocks.
  EXPECT_TRUE(bitmap.Test(treeBlocks));
  // A unit before the alternate MDB: its trailing margin reaches past the last block.
  const uint64_t nearEnd = (sectors - 2) / 32 * 32 - 32;
  BlockBitmap end;
  MarkBadUnits({nearEnd}, layout, sectors, &end);
  EXPECT_TRUE(end.Test(layout.n - 1));
  // No bit at or past n is ever set, however far the margin reaches.
  for (uint32_t block = layout.n; block < BlockBitmap::kBlocks; ++block) ASSERT_FALSE(end.Test(block)) << block;
}

TEST(BadSectorMarkingTest, SystemUnitsEndTheFormat) {
  const uint32_t sectors = 100000;
  const HfsLayout layout = ComputeHfsLayout(sectors, false);
  const uint64_t lastTreeUnit = (SystemAreaSectors(layout, false) - 1) / 32 * 32;
  // Each of these must raise MSG_SYSTEM_SECTOR_DAMAGED: the first two units, the unit holding the
  // last tree sector, and the unit holding sector sectors - 2.
  for (uint64_t unit : {uint64_t{0}, uint64_t{32}, lastTreeUnit, uint64_t{(sectors - 2) / 32 * 32}}) {
    BlockBitmap bitmap;
    try {
      MarkBadUnits({unit}, layout, sectors, &bitmap);
      // Reaching this line means MarkBadUnits returned without raising.
      ADD_FAILURE() << "unit " << unit << " was accepted";
    } catch (const FormatError& e) {
      EXPECT_EQ(e.messageId, MSG_SYSTEM_SECTOR_DAMAGED) << unit;
    }
  }
}

}  // namespace
