// Layouts of new volumes: the HFS layout by area size (plain and wrapper mode) and the HFS+ layout
// by the length of the embedded extent.
#include <gtest/gtest.h>

#include "hfs_layout.h"
#include "hfs_plus_layout.h"

namespace {

struct HfsCase {
  const char* name;
  uint32_t sectors;
  bool wrapper;
  uint32_t a, m, n, e, firstBlock;
};

const HfsCase kHfsCases[] = {
    {"floppy 1.44 MB", 2880, false, 1, 1, 2874, 22, 4},
    {"800 KB", 1600, false, 1, 1, 1594, 12, 4},
    {"65529 sectors keeps 512-byte blocks", 65529, false, 1, 16, 65508, 511, 19},
    {"65530 sectors switches to 2-sector blocks", 65530, false, 2, 16, 32754, 510, 19},
    {"196096 sectors plain", 196096, false, 3, 16, 65358, 1530, 19},
    // The whole area divided by the block size must stay within 65535 (Apple's checker): the
    // usable sectors alone would allow 2, 3 and 4 sectors here.
    {"64 MB takes 3-sector blocks", 131072, false, 3, 16, 43683, 1023, 19},
    {"96 MB (a 100 MB removable disk) takes 4-sector blocks", 196608, false, 4, 16, 49146, 1536, 19},
    {"128 MB takes 5-sector blocks", 262144, false, 5, 16, 52424, 2000, 19},
    {"196096 sectors wrapper", 196096, true, 8, 16, 24508, 16, 24},
    {"4 GB (8388096 sectors)", 8388096, false, 129, 16, 65023, 1935, 19},
    // a = 1281: 2000 rounds down to 1281, below 1700, so a is added once: 2562 (map nodes needed).
    {"40 GB raises the trees to 1700 sectors", 83886080, false, 1281, 16, 65484, 2562, 19},
    // a = 2049: 2000 rounds down to 0, one block is added.
    {"about 64 GB: the trees take one block", 134266000, false, 2049, 16, 65527, 2049, 19},
    {"8 GB wrapper: blocks of a multiple of 8 sectors", 16777216, true, 264, 16, 63549, 264, 24},
    {"wrapper of 800 KB", 1600, true, 8, 16, 196, 16, 24},
};

class HfsLayoutTest : public testing::TestWithParam<HfsCase> {};

TEST_P(HfsLayoutTest, MatchesTheRules) {
  const HfsCase& c = GetParam();
  HfsLayout layout = ComputeHfsLayout(c.sectors, c.wrapper);
  EXPECT_EQ(layout.a, c.a);
  EXPECT_EQ(layout.m, c.m);
  EXPECT_EQ(layout.n, c.n);
  EXPECT_EQ(layout.e, c.e);
  EXPECT_EQ(FirstBlockSector(layout, c.wrapper), c.firstBlock);
  // Every case must fit: blocks end before the alternate MDB, the trees are whole blocks, and
  // the count stays below the 65530 HFS allows here.
  EXPECT_LE(uint64_t{c.firstBlock} + uint64_t{layout.n} * layout.a, uint64_t{c.sectors} - 2);
  EXPECT_EQ(layout.e % layout.a, 0u);
  EXPECT_LE(layout.n, 65530u);
  EXPECT_LT(2 * TreeFileBlocks(layout), layout.n);
}

INSTANTIATE_TEST_SUITE_P(Sizes, HfsLayoutTest, testing::ValuesIn(kHfsCases), [](const auto& info) {
  std::string name;
  for (const char* p = info.param.name; *p; ++p) name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
  return name;
});

TEST(HfsLayoutTest, BlockSizeIsTheSmallestThatKeepsTheCount) {
  // Both counts: the blocks of the usable sectors, and the whole area in blocks.
  auto fits = [](uint32_t sectors, uint32_t usable, uint32_t a) {
    return usable / a <= 65530u && sectors / a <= 65535u;
  };
  for (uint32_t sectors : {65530u, 131071u, 131072u, 131081u, 131082u, 196608u, 262144u, 262145u, 1000000u,
                           0x7D000000u}) {
    HfsLayout layout = ComputeHfsLayout(sectors, false);
    EXPECT_TRUE(fits(sectors, sectors - 21, layout.a)) << sectors;
    if (layout.a > 2) {
      EXPECT_FALSE(fits(sectors, sectors - 21, layout.a - 1)) << sectors;
    }
    HfsLayout wrapper = ComputeHfsLayout(sectors, true);
    EXPECT_EQ(wrapper.a % 8, 0u);
    EXPECT_TRUE(fits(sectors, sectors - 26, wrapper.a)) << sectors;
    if (wrapper.a > 8) {
      EXPECT_FALSE(fits(sectors, sectors - 26, wrapper.a - 8)) << sectors;
    }
  }
}

TEST(HfsLayoutTest, DefaultClumpIsFourBlocksUpToOneMegabyte) {
  struct ClumpCase {
    uint32_t blockBytes, clumpBytes;
  };
  for (const ClumpCase& c : {ClumpCase{512, 2048}, ClumpCase{4096, 16384}, ClumpCase{262144, 1048576},
                             ClumpCase{262656, 262656}, ClumpCase{16369152, 16369152}})
    EXPECT_EQ(DefaultClumpBytes(c.blockBytes), c.clumpBytes) << c.blockBytes;
}

struct HfsPlusCase {
  const char* name;
  uint64_t length;
  uint32_t f, T, N, P, R, F, U;
};

const HfsPlusCase kHfsPlusCases[] = {
    {"100 MB", 104857600, 1, 1600, 204800, 50, 3, 2, 3253},
    {"200 MB a multiple of 1 KB", 209715200, 2, 3200, 204800, 50, 4, 1, 2 + 25 + 3200},
    {"200 MB less 512 bytes", 209715200 - 512, 1, 3200, 409599, 100, 3, 2, 3 + 100 + 6400},
    {"1 GB", 1073741824, 8, 8192, 262144, 64, 8, 1, 1 + 8 + 2048},
    {"2 MB gets 48-sector trees", 2097152, 1, 48, 4096, 1, 3, 2, 3 + 1 + 96},
    {"384 MB a multiple of 2 KB", 402653184, 4, 6144, 196608, 48, 4, 1, 1 + 12 + 3072},
    {"384 MB less 1 KB", 402653184 - 1024, 2, 6144, 393215, 96, 4, 1, 2 + 48 + 6144},
    {"896 MB less 2 KB", 939524096 - 2048, 4, 8192, 458751, 112, 4, 1, 1 + 28 + 4096},
    {"128 MB less 512 bytes", 134217728 - 512, 1, 2048, 262143, 64, 3, 2, 3 + 64 + 4096},
};

class HfsPlusLayoutTest : public testing::TestWithParam<HfsPlusCase> {};

TEST_P(HfsPlusLayoutTest, MatchesTheRules) {
  const HfsPlusCase& c = GetParam();
  HfsPlusLayout layout = ComputeHfsPlusLayout(c.length);
  EXPECT_EQ(layout.f, c.f);
  EXPECT_EQ(layout.T, c.T);
  EXPECT_EQ(layout.N, c.N);
  EXPECT_EQ(layout.P, c.P);
  EXPECT_EQ(layout.R, c.R);
  EXPECT_EQ(layout.F, c.F);
  EXPECT_EQ(layout.U, c.U);
  EXPECT_EQ(uint64_t{layout.N} * layout.f * 512, c.length) << "blocks cover the extent exactly";
  EXPECT_GE(uint64_t{layout.P} * 512 * 8, layout.N) << "the bitmap covers every block";
  EXPECT_EQ(layout.P % layout.f, 0u);
}

INSTANTIATE_TEST_SUITE_P(Lengths, HfsPlusLayoutTest, testing::ValuesIn(kHfsPlusCases), [](const auto& info) {
  std::string name;
  for (const char* p = info.param.name; *p; ++p) name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
  return name;
});

TEST(HfsPlusLayoutTest, HundredMegabytesLeaveTheGivenFreeBlocks) {
  EXPECT_EQ(ComputeHfsPlusLayout(104857600).FreeBlocks(), 201545u);
}

}  // namespace
