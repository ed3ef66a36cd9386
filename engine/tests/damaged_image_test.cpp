// Damaged volumes: the inputs the volume-walk fuzzer found (stored in damaged/), replayed with
// the fuzzer's own walk, and hand-made damage to the bundled images. Every engine call must
// return, with STATUS_DISK_CORRUPT_ERROR (or the operation's own error) where it meets the
// damage; a crash or an out-of-bounds access fails the sanitizer build, a hang stops the test
// program after a deadline.
#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <future>
#include <ostream>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "../../fuzz/memory_block_device.h"
#include "../../fuzz/volume_walk.h"
#include "big_endian.h"
#include "engine_test_support.h"

namespace {

namespace fs = std::filesystem;

const fs::path kDamagedInputs = fs::path(POMERIDGE_FIXTURES) / ".." / ".." / "engine" / "tests" / "damaged";

// Runs `work` on its own thread. An engine call that has not returned after a minute is a hang;
// a hung thread cannot be taken back, so the test program stops there.
template <typename Work>
auto WithinDeadline(const std::string& what, Work work) {
  auto future = std::async(std::launch::async, work);
  if (future.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
    std::fprintf(stderr, "%s: the engine did not return within 60 seconds\n", what.c_str());
    std::fflush(stderr);
    std::abort();
  }
  return future.get();
}

WalkReport WalkBytes(const std::string& what, const std::vector<uint8_t>& bytes) {
  MemoryBlockDevice device(bytes.data(), bytes.size());
  return WithinDeadline(what, [&] { return WalkVolume(device); });
}

// --- Stored fuzz findings ---------------------------------------------------------------------

// What the walk must report for one stored input: the mount status and the first request that
// failed after it (STATUS_SUCCESS and "" when none did).
struct StoredInput {
  const char* file;
  uint32_t sequoia;  // "EnableSequoiaSupport"
  NTSTATUS mount;
  NTSTATUS firstFailure;
  const char* failedAt;
};

const StoredInput kStoredInputs[] = {
    // The first read of every listing saved an empty name through memcpy with a null source.
    {"listing-start-empty-name.img.xz", 1, STATUS_SUCCESS, STATUS_NOT_FOUND, "catalog-info-id"},
};

// The bytes of a stored input (xz-compressed when its name ends in .xz).
std::vector<uint8_t> LoadStoredInput(const std::string& file) {
  const fs::path path = kDamagedInputs / file;
  TempImage copy = TempImage::FromBytes({});
  const std::string reader = path.extension() == ".xz" ? "xz -dc '" : "cat '";
  if (Shell(reader + path.string() + "' > '" + copy.path().string() + "'") != 0)
    throw std::runtime_error("cannot read " + path.string());
  return copy.Read();
}

void PrintTo(const StoredInput& input, std::ostream* out) { *out << input.file << " sequoia " << input.sequoia; }

class StoredFuzzInput : public ::testing::TestWithParam<StoredInput> {};

TEST_P(StoredFuzzInput, WalkEndsWithTheExpectedStatus) {
  const StoredInput& input = GetParam();
  TestEngine engine({{"EnableSequoiaSupport", input.sequoia}});
  const std::vector<uint8_t> bytes = LoadStoredInput(input.file);
  ASSERT_FALSE(bytes.empty()) << input.file;
  WalkReport report = WalkBytes(input.file, bytes);
  EXPECT_EQ(report.mount, input.mount) << report.Summary();
  EXPECT_EQ(report.firstFailure, input.firstFailure) << report.Summary();
  EXPECT_EQ(report.firstFailureAt, input.failedAt) << report.Summary();
  EXPECT_EQ(report.repeatedNames, 0u) << report.Summary();
  if (report.mount >= 0) {
    EXPECT_EQ(report.unmount, STATUS_SUCCESS) << report.Summary();
  }
}

INSTANTIATE_TEST_SUITE_P(Damaged, StoredFuzzInput, ::testing::ValuesIn(kStoredInputs),
                         [](const ::testing::TestParamInfo<StoredInput>& info) {
                           std::string name;
                           for (const char* c = info.param.file; *c && *c != '.'; ++c)
                             name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
                           return name + "_sequoia" + std::to_string(info.param.sequoia);
                         });

// A stored input without a row above would never be replayed.
TEST(StoredFuzzInputs, EveryStoredInputHasItsExpectation) {
  std::set<std::string> listed;
  for (const StoredInput& input : kStoredInputs) listed.insert(input.file);
  for (const auto& entry : fs::directory_iterator(kDamagedInputs))
    EXPECT_TRUE(listed.count(entry.path().filename().string())) << entry.path();
}

// --- Hand-made damage to the bundled images ---------------------------------------------------

// The catalog B-tree of an unwrapped image, read straight from its bytes: where its nodes are
// and where each leaf record of the leaf chain lies.
class CatalogLayout {
 public:
  struct Record {
    uint32_t node;
    uint32_t index;
    uint64_t keyAt;   // image offset of the record (its key)
    uint64_t dataAt;  // image offset of the record's data
    uint32_t parentId;
    std::string name;  // the key's name, ASCII names only
  };

  explicit CatalogLayout(const std::vector<uint8_t>& image) {
    const uint8_t* header = image.data() + kVolumeHeader;
    plus_ = Get16(header) == 0x482B;  // "H+"
    if (plus_) {
      blockSize_ = Get32(header + 40);
      totalBlocks_ = Get32(header + 44);
      treeStart_ = uint64_t{Get32(header + 272 + 16)} * blockSize_;
    } else {
      blockSize_ = Get32(header + 20);
      totalBlocks_ = Get16(header + 18);
      blockZero_ = uint64_t{Get16(header + 28)} * 512;
      treeStart_ = blockZero_ + uint64_t{Get16(header + 150)} * blockSize_;
    }
    nodeSize_ = Get16(image.data() + HeaderRecordAt() + 18);
    for (uint32_t node = Get32(image.data() + HeaderRecordAt() + 10), guard = 0; node != 0 && guard < 100;
         node = Get32(image.data() + NodeAt(node)), ++guard) {
      const uint8_t* n = image.data() + NodeAt(node);
      for (uint32_t i = 0; i < Get16(n + 10); ++i) {
        const uint64_t keyAt = NodeAt(node) + Get16(n + nodeSize_ - 2 * (i + 1));
        const uint8_t* key = image.data() + keyAt;
        Record record{node, i, keyAt, 0, Get32(key + 2), {}};
        if (plus_) {
          for (uint32_t u = 0; u < Get16(key + 6); ++u) record.name += static_cast<char>(Get16(key + 8 + 2 * u));
          record.dataAt = keyAt + ((Get16(key) + 3u) & ~1u);
        } else {
          record.name.assign(reinterpret_cast<const char*>(key + 7), key[6]);
          record.dataAt = keyAt + ((key[0] + 2u) & ~1u);
        }
        records_.push_back(record);
      }
    }
  }

  static constexpr uint64_t kVolumeHeader = 1024;
  uint32_t totalBlocks() const { return totalBlocks_; }
  uint32_t nodeSize() const { return nodeSize_; }
  uint64_t NodeAt(uint32_t node) const { return treeStart_ + uint64_t{node} * nodeSize_; }
  uint64_t HeaderRecordAt() const { return treeStart_ + 14; }
  // Image offset of the u16 that holds the offset of record `index` of `node`.
  uint64_t RecordOffsetSlot(uint32_t node, uint32_t index) const { return NodeAt(node) + nodeSize_ - 2 * (index + 1); }
  const Record& Find(uint32_t parentId, const std::string& name) const {
    for (const Record& record : records_)
      if (record.parentId == parentId && record.name == name) return record;
    throw std::runtime_error("no catalog record (" + std::to_string(parentId) + ", " + name + ")");
  }

 private:
  bool plus_ = false;
  uint32_t blockSize_ = 0;
  uint32_t totalBlocks_ = 0;
  uint64_t blockZero_ = 0;
  uint64_t treeStart_ = 0;
  uint32_t nodeSize_ = 0;
  std::vector<Record> records_;
};

using Damage = std::function<void(std::vector<uint8_t>& image, const CatalogLayout& catalog)>;

// The request that must meet the damage.
enum class Probe {
  Mount,            // mount status
  ListFolder,       // status that ends the forward listing of `id`
  LookupName,       // catalog information of (`id`, `name`)
  InfoById,         // catalog information of node `id` through its thread
  ReadFork,         // first failure while opening and reading the data fork of (`id`, `name`)
};

struct DamageCase {
  const char* what;
  const char* fixture;
  Damage damage;
  Probe probe;
  uint32_t id;
  const char* name;
  NTSTATUS expected;
};

NTSTATUS RunProbe(TestVolume& volume, const DamageCase& c) {
  if (c.probe == Probe::Mount || volume.mountStatus() < 0) return volume.mountStatus();
  std::u16string name(c.name, c.name + std::char_traits<char>::length(c.name));
  NTSTATUS status = STATUS_SUCCESS;
  CatalogInfo info;
  switch (c.probe) {
    case Probe::ListFolder:
      volume.List(c.id, &status);
      return status;
    case Probe::LookupName:
      return volume.Lookup(c.id, name, &info);
    case Probe::InfoById: {
      CatalogInfoRequest request;
      request.operation = EngineCatalogInfo;
      request.flags = CATINFO_FLAG_BY_ID;
      request.target = volume.volume();
      info.nodeId = c.id;
      request.info = &info;
      HfsEngineRequest(&request);
      return request.status;
    }
    case Probe::ReadFork:
      volume.ReadFork(c.id, name, false, &status);
      return status;
    case Probe::Mount:
      break;
  }
  return volume.mountStatus();
}

constexpr const char* kHfs = "made-hfs-floppy800.img";  // one leaf: the root, its thread, "Both Forks", "Note"
constexpr const char* kHfsTwoLeaves = "opf-artefactual-hello-world-untitled-volume.img";  // index root, two leaves
constexpr const char* kHfsPlus = "dfvfs-hfsplus.raw";  // one leaf; folder "a_directory" (18), file "passwords.txt"

void SetLeafLink(std::vector<uint8_t>& image, const CatalogLayout& catalog, uint32_t node, uint32_t next) {
  Put32(image.data() + catalog.NodeAt(node), next);
}

// Child of index record `index` in the root index node of kHfsTwoLeaves (node 3, 38-byte keys).
void SetRootChild(std::vector<uint8_t>& image, const CatalogLayout& catalog, uint32_t index, uint32_t child) {
  const uint64_t record = catalog.NodeAt(3) + Get16(image.data() + catalog.RecordOffsetSlot(3, index));
  Put32(image.data() + record + 38, child);
}

const std::vector<DamageCase>& DamageCases() {
  static const std::vector<DamageCase> cases = {
      // Leaf links.
      {"leaf linked to itself: a search past the last key ends", kHfs,
       [](auto& image, auto& c) { SetLeafLink(image, c, 1, 1); }, Probe::LookupName, 2, "zzz", STATUS_NOT_FOUND},
      {"leaf linked to itself: the listing still ends", kHfs,
       [](auto& image, auto& c) { SetLeafLink(image, c, 1, 1); }, Probe::ListFolder, 2, "", STATUS_NO_MORE_FILES},
      {"two leaves linked in a cycle", kHfsTwoLeaves,
       [](auto& image, auto& c) { SetLeafLink(image, c, 2, 1); }, Probe::LookupName, 16, "zzz", STATUS_NOT_FOUND},
      {"leaf cycle under a node count of 0xFFFFFFFF", kHfs,
       [](auto& image, auto& c) {
         SetLeafLink(image, c, 1, 1);
         Put32(image.data() + c.HeaderRecordAt() + 22, 0xFFFFFFFF);
       },
       Probe::Mount, 0, "", STATUS_DISK_CORRUPT_ERROR},
      {"catalog file larger than its volume, with a leaf cycle", kHfsPlus,
       [](auto& image, auto& c) {
         uint8_t* header = image.data() + CatalogLayout::kVolumeHeader;
         Put32(header + 44, 0x200000);          // totalBlocks
         Put64(header + 272, 0xFFFFF000);       // catalog logicalSize
         Put32(header + 272 + 12, 0xFFFFF);     // catalog totalBlocks
         Put32(header + 272 + 16 + 4, 0xFFFFF); // its first extent covers them
         Put32(image.data() + c.HeaderRecordAt() + 22, 0xFFFFF);
         SetLeafLink(image, c, 1, 1);
       },
       Probe::Mount, 0, "", STATUS_DISK_CORRUPT_ERROR},
      {"header claiming more nodes than its file holds", kHfsPlus,
       [](auto& image, auto& c) { Put32(image.data() + c.HeaderRecordAt() + 22, 9); }, Probe::Mount, 0, "",
       STATUS_DISK_CORRUPT_ERROR},
      // Index records.
      {"index child beyond the tree file", kHfsTwoLeaves,
       [](auto& image, auto& c) { SetRootChild(image, c, 0, 5000); }, Probe::ListFolder, 2, "",
       STATUS_DISK_CORRUPT_ERROR},
      {"index child pointing at the header node", kHfsTwoLeaves,
       [](auto& image, auto& c) { SetRootChild(image, c, 0, 0); }, Probe::ListFolder, 2, "",
       STATUS_DISK_CORRUPT_ERROR},
      {"index child pointing back at the index node", kHfsTwoLeaves,
       [](auto& image, auto& c) { SetRootChild(image, c, 1, 3); }, Probe::LookupName, 2, "helloworld.txt",
       STATUS_DISK_CORRUPT_ERROR},
      // Record offsets and keys.
      {"record offset outside the node", kHfs,
       [](auto& image, auto& c) { Put16(image.data() + c.RecordOffsetSlot(1, 2), c.nodeSize() - 2); },
       Probe::ListFolder, 2, "", STATUS_DISK_CORRUPT_ERROR},
      {"record offsets out of order", kHfs,
       [](auto& image, auto& c) { Put16(image.data() + c.RecordOffsetSlot(1, 2), 20); }, Probe::ListFolder, 2, "",
       STATUS_DISK_CORRUPT_ERROR},
      {"record count larger than the node", kHfsPlus,
       [](auto& image, auto& c) { Put16(image.data() + c.NodeAt(1) + 10, 0xFFFF); }, Probe::ListFolder, 2, "",
       STATUS_DISK_CORRUPT_ERROR},
      {"key length beyond the record (HFS)", kHfs,
       [](auto& image, auto& c) { image[c.Find(2, "Both Forks").keyAt] = 0xFF; }, Probe::ListFolder, 2, "",
       STATUS_DISK_CORRUPT_ERROR},
      {"key length beyond the record (HFS+)", kHfsPlus,
       [](auto& image, auto& c) { Put16(image.data() + c.Find(2, "passwords.txt").keyAt, 0x7FFE); },
       Probe::LookupName, 2, "passwords.txt", STATUS_DISK_CORRUPT_ERROR},
      {"name length beyond the key (HFS+)", kHfsPlus,
       [](auto& image, auto& c) { Put16(image.data() + c.Find(2, "passwords.txt").keyAt + 6, 300); },
       Probe::LookupName, 2, "passwords.txt", STATUS_DISK_CORRUPT_ERROR},
      // Extents.
      {"data extent beyond the last block of the volume (HFS)", kHfs,
       [](auto& image, auto& c) {
         const uint64_t extent = c.Find(2, "Both Forks").dataAt + 74;
         Put16(image.data() + extent, static_cast<uint16_t>(c.totalBlocks() - 2));
         Put16(image.data() + extent + 2, 10);
       },
       Probe::ReadFork, 2, "Both Forks", STATUS_DISK_CORRUPT_ERROR},
      {"data extent beyond the last block of the volume (HFS+)", kHfsPlus,
       [](auto& image, auto& c) {
         const uint64_t extent = c.Find(2, "passwords.txt").dataAt + 88 + 16;
         Put32(image.data() + extent, c.totalBlocks() - 1);
         Put32(image.data() + extent + 4, 2);
       },
       Probe::ReadFork, 2, "passwords.txt", STATUS_DISK_CORRUPT_ERROR},
      {"catalog file extent beyond the last block of the volume", kHfs,
       [](auto& image, auto&) { Put16(image.data() + CatalogLayout::kVolumeHeader + 150 + 2, 0xFFF0); },
       Probe::Mount, 0, "", STATUS_DISK_CORRUPT_ERROR},
      // Record types and threads.
      {"file record of an unknown type (HFS)", kHfs,
       [](auto& image, auto& c) { Put16(image.data() + c.Find(2, "Note").dataAt, 0x0700); }, Probe::LookupName, 2,
       "Note", STATUS_DISK_CORRUPT_ERROR},
      {"file record of an unknown type (HFS+)", kHfsPlus,
       [](auto& image, auto& c) { Put16(image.data() + c.Find(2, "passwords.txt").dataAt, 9); }, Probe::ReadFork,
       2, "passwords.txt", STATUS_DISK_CORRUPT_ERROR},
      {"thread record pointing to itself (HFS)", kHfs,
       [](auto& image, auto& c) {
         const uint64_t thread = c.Find(2, "").dataAt;
         Put32(image.data() + thread + 10, 2);
         image[thread + 14] = 0;
       },
       Probe::InfoById, 2, "", STATUS_DISK_CORRUPT_ERROR},
      {"thread record pointing to itself (HFS+)", kHfsPlus,
       [](auto& image, auto& c) {
         const uint64_t thread = c.Find(18, "").dataAt;
         Put32(image.data() + thread + 4, 18);
         Put16(image.data() + thread + 8, 0);
       },
       Probe::InfoById, 18, "", STATUS_DISK_CORRUPT_ERROR},
  };
  return cases;
}

// A 512-byte sector that reads both as an HFS MDB and as the header node of an empty B-tree
// with 512-byte nodes, so that an image made of copies of it mounts at every sector offset:
// its extents and catalog files are one node at allocation block 0, the sector after the
// volume's start. With `embed` the MDB announces an embedded volume starting at that same
// block, that is one sector further on.
std::vector<uint8_t> WrapperSector(bool embed) {
  std::vector<uint8_t> s(512);
  s[0] = 'B';
  s[1] = 'D';
  Put16(&s[10], 3);       // node: three records (MDB attributes)
  Put16(&s[18], 0xFFFF);  // MDB totalBlocks
  Put32(&s[20], 512);     // MDB blockSize
  Put16(&s[28], 1);       // MDB firstBlockSector (bitmap at sector 0, header treeDepth 0)
  Put16(&s[32], 512);     // header nodeSize
  Put16(&s[34], 37);      // header maxKeyLength (MDB freeBlocks)
  Put32(&s[36], 1);       // header totalNodes (MDB volume name of length 0)
  if (embed) {
    s[124] = 'H';
    s[125] = '+';
    Put16(&s[128], 64);  // embedded volume: 64 blocks from block 0
  }
  Put32(&s[130], 512);  // extents file: 512 bytes at block 0
  Put16(&s[136], 1);
  Put32(&s[146], 512);  // catalog file: the same
  Put16(&s[152], 1);
  // Record offsets: header record, user data record, map record, free space.
  Put16(&s[510], 14);
  Put16(&s[508], 120);
  Put16(&s[506], 248);
  Put16(&s[504], 256);
  return s;
}

// A wrapper announces an embedded HFS+ volume; an HFS volume in its place (which could announce
// yet another) is damage, found at once rather than after nesting one volume per sector.
TEST(DamagedWrapper, EmbeddedVolumeMustBeHfsPlus) {
  struct Case {
    const char* what;
    size_t wrapperSectors;  // leading sectors that announce an embedded volume; the rest do not
  } cases[] = {{"a wrapper around a plain HFS volume", 3}, {"wrappers nested at every sector", 72}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> image;
    for (size_t sector = 0; sector < 72; ++sector) {
      std::vector<uint8_t> bytes = WrapperSector(sector < c.wrapperSectors);
      image.insert(image.end(), bytes.begin(), bytes.end());
    }
    TestEngine engine;
    // The outer wrapper alone is a sound HFS volume.
    std::vector<uint8_t> alone = image;
    alone[1024 + 124] = 0;
    EXPECT_EQ(WalkBytes(c.what, alone).mount, STATUS_SUCCESS);
    WalkReport report = WalkBytes(c.what, image);
    EXPECT_EQ(report.mount, STATUS_DISK_CORRUPT_ERROR) << report.Summary();
  }
}

class HandMadeDamage : public ::testing::TestWithParam<size_t> {};

TEST_P(HandMadeDamage, OperationMeetingTheDamageFailsAndTheWalkEnds) {
  const DamageCase& c = DamageCases()[GetParam()];
  SCOPED_TRACE(c.what);
  TestEngine engine;
  TempImage image = TempImage::FromFixture(c.fixture);
  std::vector<uint8_t> bytes = image.Read();
  c.damage(bytes, CatalogLayout(bytes));
  image.Write(bytes);

  EXPECT_EQ(WithinDeadline(c.what, [&] {
              TestVolume volume(image.path());
              return RunProbe(volume, c);
            }),
            c.expected);
  // The fuzzer's whole walk over the same bytes returns too.
  WalkReport report = WalkBytes(c.what, bytes);
  if (c.probe == Probe::Mount) {
    EXPECT_EQ(report.mount, c.expected) << report.Summary();
  }
  EXPECT_EQ(report.repeatedNames, 0u) << report.Summary();
  if (report.mount >= 0) {
    EXPECT_EQ(report.unmount, STATUS_SUCCESS) << report.Summary();
  }
}

INSTANTIATE_TEST_SUITE_P(Damaged, HandMadeDamage, ::testing::Range<size_t>(0, DamageCases().size()),
                         [](const ::testing::TestParamInfo<size_t>& info) {
                           std::string name;
                           bool upper = true;
                           for (const char* c = DamageCases()[info.param].what; *c; ++c) {
                             if (*c == '+') name += "Plus";
                             if (!std::isalnum(static_cast<unsigned char>(*c))) {
                               upper = true;
                               continue;
                             }
                             name += upper ? static_cast<char>(std::toupper(static_cast<unsigned char>(*c))) : *c;
                             upper = false;
                           }
                           return name;
                         });

}  // namespace
