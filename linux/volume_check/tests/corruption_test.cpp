// Deliberate damage to consistent volumes: each case breaks one rule and the checker must
// report it with the expected code.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "base_images.h"
#include "big_endian.h"
#include "check_test_support.h"
#include "finding_codes.h"
#include "image_editor.h"

namespace {

using namespace finding;
using E = ImageEditor;

struct Corruption {
  const char* name;
  std::function<void(ImageEditor&)> damage;
  const char* expected;
};

void RunCorruptions(const std::vector<uint8_t>& base, const CheckOptions& options,
                    const std::vector<Corruption>& cases) {
  CheckReport clean = CheckBytes(base, options);
  ASSERT_TRUE(clean.Clean()) << FindingList(clean);
  for (const Corruption& c : cases) {
    SCOPED_TRACE(c.name);
    ImageEditor editor(base);
    c.damage(editor);
    CheckReport report = CheckBytes(editor.bytes(), options);
    EXPECT_TRUE(report.Has(c.expected)) << "expected " << c.expected << ", found:\n" << FindingList(report);
  }
}

// Extent descriptor i of a first extent record.
uint32_t ExtentStart(const E& e, const uint8_t* record, int i = 0) {
  return e.hfsPlus() ? Get32(record + 8 * i) : Get16(record + 4 * i);
}
void SetExtentStart(const E& e, uint8_t* record, uint32_t start, int i = 0) {
  if (e.hfsPlus())
    Put32(record + 8 * i, start);
  else
    Put16(record + 4 * i, static_cast<uint16_t>(start));
}

uint32_t FolderId(E& e, uint32_t parent, const char* name) { return e.CatalogId(e.CatalogRecord(parent, name)); }

uint8_t* FirstLeaf(E& e) { return e.Node(TreeId::Catalog, Get32(e.TreeHeader(TreeId::Catalog) + 10)); }
uint8_t* LastLeaf(E& e) { return e.Node(TreeId::Catalog, Get32(e.TreeHeader(TreeId::Catalog) + 14)); }

// Cases that read the same on both formats, given a folder in the root and two files in it
// that both have a data fork.
std::vector<Corruption> CommonCases(const char* folder, const char* fileA, const char* fileB) {
  auto fileRecord = [folder](E& e, const char* name) { return e.CatalogRecord(FolderId(e, 2, folder), name); };
  return {
      {"bitmap bit set for a free block", [](E& e) { e.SetBlockUsed(e.FindBlock(false), true); }, kAllocLeaked},
      {"bitmap bit cleared for a used block",
       [=](E& e) { e.SetBlockUsed(ExtentStart(e, e.ForkExtents(fileRecord(e, fileA), false)), false); },
       kAllocUnmarked},
      {"freeBlocks lowered",
       [](E& e) {
         if (e.hfsPlus())
           Put32(e.Header() + 48, Get32(e.Header() + 48) - 1);
         else
           Put16(e.Header() + 34, static_cast<uint16_t>(Get16(e.Header() + 34) - 1));
       },
       kAllocFreeBlocks},
      {"alternate header keeps an older catalog size",
       [](E& e) {
         // The catalog file's size in the copy 1024 bytes before the volume's end.
         uint8_t* alternate = e.bytes().data() + e.bytes().size() / 512 * 512 - 1024;
         alternate[e.hfsPlus() ? 279 : 149] ^= 0x02;
       },
       kVolumeAlternateHeader},
      {"folder valence raised",
       [=](E& e) {
         E::Record r = e.CatalogRecord(2, folder);
         if (e.hfsPlus())
           Put32(r.data + 4, Get32(r.data + 4) + 1);
         else
           Put16(r.data + 4, static_cast<uint16_t>(Get16(r.data + 4) + 1));
       },
       kCatalogValence},
      {"two files share their first block",
       [=](E& e) {
         const uint32_t a = ExtentStart(e, e.ForkExtents(fileRecord(e, fileA), false));
         SetExtentStart(e, e.ForkExtents(fileRecord(e, fileB), false), a);
       },
       kAllocOverlap},
      {"file extent past the last block",
       [=](E& e) { SetExtentStart(e, e.ForkExtents(fileRecord(e, fileA), false), e.totalBlocks()); },
       kAllocExtentOutside},
      {"logical size above the physical size",
       [=](E& e) {
         E::Record r = fileRecord(e, fileA);
         const uint32_t blocks =
             e.hfsPlus() ? Get32(e.ForkPhysicalSize(r, false)) : Get32(e.ForkPhysicalSize(r, false)) / e.blockSize();
         const uint64_t beyond = uint64_t{blocks} * e.blockSize() + 1;
         if (e.hfsPlus())
           Put64(e.ForkLogicalSize(r, false), beyond);
         else
           Put32(e.ForkLogicalSize(r, false), static_cast<uint32_t>(beyond));
       },
       kForkLogicalSize},
      {"extents shorter than the physical size",
       [=](E& e) {
         E::Record r = fileRecord(e, fileA);
         uint8_t* size = e.ForkPhysicalSize(r, false);
         Put32(size, Get32(size) + (e.hfsPlus() ? 1 : e.blockSize()));
       },
       kForkExtentsShort},
      {"descriptor after the empty one",
       [=](E& e) { SetExtentStart(e, e.ForkExtents(fileRecord(e, fileA), false), 7, 2); }, kForkExtentRecord},
      {"two files with one ID",
       [=](E& e) {
         const uint32_t a = e.CatalogId(fileRecord(e, fileA));
         E::Record b = fileRecord(e, fileB);
         Put32(b.data + (e.hfsPlus() ? 8 : 20), a);
       },
       kCatalogDuplicateId},
      {"file with a reserved ID", [=](E& e) { Put32(fileRecord(e, fileA).data + (e.hfsPlus() ? 8 : 20), 5); },
       kCatalogReservedId},
      {"unknown record type", [=](E& e) { fileRecord(e, fileA).data[e.hfsPlus() ? 1 : 0] = 9; }, kCatalogRecordType},
      {"nextCatalogId lowered", [](E& e) { Put32(e.Header() + (e.hfsPlus() ? 64 : 30), 16); }, kCatalogNextId},
      {"fileCount raised",
       [](E& e) {
         uint8_t* count = e.Header() + (e.hfsPlus() ? 32 : 84);
         Put32(count, Get32(count) + 1);
       },
       kCatalogFileCount},
      {"folderCount lowered",
       [](E& e) {
         uint8_t* count = e.Header() + (e.hfsPlus() ? 36 : 88);
         Put32(count, Get32(count) - 1);
       },
       kCatalogFolderCount},
      {"catalog node map bit cleared for a leaf",
       [](E& e) { e.SetMapBit(TreeId::Catalog, e.NodesOfKind(TreeId::Catalog, -1).front(), false); },
       kBtreeMapBitClear},
      {"catalog node map bit set for a free node",
       [](E& e) { e.SetMapBit(TreeId::Catalog, e.FreeNode(TreeId::Catalog), true); }, kBtreeMapBitSet},
      {"garbage in a free catalog node", [](E& e) { e.Node(TreeId::Catalog, e.FreeNode(TreeId::Catalog))[100] = 0xA5; },
       kBtreeFreeNodeNotZero},
      {"garbage in a free extents node", [](E& e) { e.Node(TreeId::Extents, e.FreeNode(TreeId::Extents))[3] = 1; },
       kBtreeFreeNodeNotZero},
      {"freeNodes raised",
       [](E& e) { Put32(e.TreeHeader(TreeId::Catalog) + 26, Get32(e.TreeHeader(TreeId::Catalog) + 26) + 1); },
       kBtreeFreeNodes},
      {"leafRecords raised",
       [](E& e) { Put32(e.TreeHeader(TreeId::Catalog) + 6, Get32(e.TreeHeader(TreeId::Catalog) + 6) + 1); },
       kBtreeLeafRecords},
      {"treeDepth raised", [](E& e) { Put16(e.TreeHeader(TreeId::Catalog), Get16(e.TreeHeader(TreeId::Catalog)) + 1); },
       kBtreeDepth},
      {"rootNode beyond the tree",
       [](E& e) { Put32(e.TreeHeader(TreeId::Catalog) + 2, e.TotalNodes(TreeId::Catalog) + 3); }, kBtreeRoot},
      {"totalNodes above the file size",
       [](E& e) { Put32(e.TreeHeader(TreeId::Catalog) + 22, e.TotalNodes(TreeId::Catalog) + 1); }, kBtreeTotalNodes},
      {"node size not a power of two", [](E& e) { Put16(e.TreeHeader(TreeId::Extents) + 18, 1000); }, kBtreeNodeSize},
      {"leaf of the wrong height",
       [](E& e) { e.Node(TreeId::Catalog, e.NodesOfKind(TreeId::Catalog, -1).front())[9] = 3; }, kBtreeNodeHeight},
      {"leaf of the wrong kind",
       [](E& e) { e.Node(TreeId::Catalog, e.NodesOfKind(TreeId::Catalog, -1).front())[8] = 2; }, kBtreeNodeKind},
      {"leaf with no records", [](E& e) { Put16(LastLeaf(e) + 10, 0); }, kBtreeEmptyNode},
      {"record offsets out of order",
       [](E& e) {
         const uint32_t n = e.NodesOfKind(TreeId::Catalog, -1).front();
         uint8_t* leaf = e.Node(TreeId::Catalog, n);
         const uint32_t size = e.NodeSize(TreeId::Catalog);
         const uint16_t second = Get16(leaf + size - 4);
         Put16(leaf + size - 4, Get16(leaf + size - 6));
         Put16(leaf + size - 6, second);
       },
       kBtreeRecordOffsets},
      {"key longer than its record",
       [=](E& e) {
         E::Record r = fileRecord(e, fileA);
         if (e.hfsPlus())
           Put16(r.start, static_cast<uint16_t>(r.size));
         else
           r.start[0] = static_cast<uint8_t>(r.size);
       },
       kBtreeKey},
      {"name longer than its key",
       [=](E& e) {
         E::Record r = fileRecord(e, fileA);
         if (e.hfsPlus())
           Put16(r.start + 6, static_cast<uint16_t>(Get16(r.start + 6) + 1));
         else
           r.start[6] = static_cast<uint8_t>(r.start[6] + 2);
       },
       kBtreeKey},
      {"last leaf links onwards", [](E& e) { Put32(LastLeaf(e), 1); }, kBtreeSiblingLink},
      {"first leaf links backwards", [](E& e) { Put32(FirstLeaf(e) + 4, 1); }, kBtreeSiblingLink},
      {"lastLeafNode wrong", [](E& e) { Put32(e.TreeHeader(TreeId::Catalog) + 14, e.FreeNode(TreeId::Catalog)); },
       kBtreeLastLeaf},
      {"firstLeafNode wrong", [](E& e) { Put32(e.TreeHeader(TreeId::Catalog) + 10, e.FreeNode(TreeId::Catalog)); },
       kBtreeFirstLeaf},
      {"map chain leads to a leaf",
       [](E& e) { Put32(e.Node(TreeId::Catalog, 0), e.NodesOfKind(TreeId::Catalog, -1).front()); }, kBtreeMapNode},
      {"signature unknown", [](E& e) { e.bytes()[1024] = 'X'; }, kVolumeSignature},
  };
}

// Cases on a folder that has children.
std::vector<Corruption> FolderCases(std::function<E::Record(E&)> folder) {
  auto thread = [folder](E& e) { return e.ThreadRecord(e.CatalogId(folder(e))); };
  auto changeId = [folder](E& e) { Put32(folder(e).data + (e.hfsPlus() ? 8 : 6), 9999); };
  return {
      {"folder thread removed",
       [=](E& e) {
         E::Record t = thread(e);
         e.RemoveRecord(TreeId::Catalog, t.node, t.index);
       },
       kCatalogThreadMissing},
      {"thread names another parent",
       [=](E& e) {
         uint8_t* parent = thread(e).data + (e.hfsPlus() ? 4 : 10);
         Put32(parent, Get32(parent) + 1);
       },
       kCatalogThreadMismatch},
      {"thread spells the name differently",
       [=](E& e) {
         uint8_t* name = thread(e).data + (e.hfsPlus() ? 11 : 15);  // first character (HFS+: low byte)
         *name ^= 0x20;
       },
       kCatalogThreadMismatch},
      {"folder ID changed: its thread is left over", changeId, kCatalogThreadOrphan},
      {"folder ID changed: its children lose their parent", changeId, kCatalogParentMissing},
      {"folder ID changed: its thread is missing", changeId, kCatalogThreadMissing},
  };
}

// Cases on a catalog with index nodes and at least three leaves.
std::vector<Corruption> TreeCases() {
  // An index record after the first of its node, whose key has a name.
  auto secondIndexRecord = [](E& e) {
    for (uint32_t n : e.NodesOfKind(TreeId::Catalog, 0))
      for (uint32_t i = 1; i < e.RecordCount(TreeId::Catalog, n); ++i) {
        E::Record r = e.RecordAt(TreeId::Catalog, n, i);
        if ((e.hfsPlus() ? Get16(r.start + 6) : r.start[6]) > 0) return r;
      }
    throw std::runtime_error("no index record with a name after the first of its node");
  };
  return {
      {"index key changed",
       [=](E& e) {
         E::Record r = secondIndexRecord(e);
         const uint32_t nameLength = e.hfsPlus() ? Get16(r.start + 6) : r.start[6];
         uint8_t* last = e.hfsPlus() ? r.start + 8 + 2 * nameLength - 1 : r.start + 7 + nameLength - 1;
         *last = static_cast<uint8_t>(*last - 1);  // still above the key before it, but not the child's key
       },
       kBtreeIndexKey},
      {"index record points outside the tree",
       [=](E& e) {
         E::Record r = secondIndexRecord(e);
         Put32(r.start + r.size - 4, e.TotalNodes(TreeId::Catalog) + 10);
       },
       kBtreeIndexChild},
      {"index record points to a node twice",
       [=](E& e) {
         E::Record second = secondIndexRecord(e);
         E::Record first = e.RecordAt(TreeId::Catalog, second.node, 0);
         Put32(second.start + second.size - 4, Get32(first.start + first.size - 4));
       },
       kBtreeIndexChild},
      {"leaf fLink skips a leaf",
       [](E& e) { Put32(FirstLeaf(e), Get32(e.Node(TreeId::Catalog, Get32(FirstLeaf(e))))); }, kBtreeSiblingLink},
      {"leaf bLink cleared", [](E& e) { Put32(e.Node(TreeId::Catalog, Get32(FirstLeaf(e))) + 4, 0); },
       kBtreeSiblingLink},
      {"index node bLink set",
       [](E& e) { Put32(e.Node(TreeId::Catalog, e.NodesOfKind(TreeId::Catalog, 0).front()) + 4, 1); },
       kBtreeSiblingLink},
      {"first key of a leaf below its left sibling's keys",
       [](E& e) {
         // The second leaf's first record gets the parent ID 1: below the keys before it.
         E::Record r = e.RecordAt(TreeId::Catalog, Get32(FirstLeaf(e)), 0);
         Put32(r.start + 2, 1);
       },
       kBtreeKeyOrder},
  };
}

TEST(Corruption, HfsVolumeWithADeepCatalog) {
  if (FreshHfsImage().empty()) GTEST_SKIP() << "hfsutils is not installed";
  std::vector<Corruption> cases = CommonCases("Folder", "File 01", "File 02");
  for (Corruption& c : FolderCases([](E& e) { return e.CatalogRecord(FolderId(e, 2, "Folder"), "Sub"); }))
    cases.push_back(std::move(c));
  for (Corruption& c : TreeCases()) cases.push_back(std::move(c));
  const std::vector<Corruption> hfsOnly = {
      {"two keys swapped",
       [](E& e) {
         // Two file records of the same size trade places, name and all.
         E::Record a = e.CatalogRecord(FolderId(e, 2, "Folder"), "File 07");
         E::Record b = e.CatalogRecord(FolderId(e, 2, "Folder"), "File 08");
         ASSERT_EQ(a.size, b.size);
         std::vector<uint8_t> keep(a.start, a.start + a.size);
         std::memcpy(a.start, b.start, a.size);
         std::memcpy(b.start, keep.data(), a.size);
       },
       kBtreeKeyOrder},
      {"rootFileCount raised", [](E& e) { Put16(e.Header() + 12, Get16(e.Header() + 12) + 1); }, kCatalogRootFileCount},
      {"rootFolderCount lowered", [](E& e) { Put16(e.Header() + 82, Get16(e.Header() + 82) - 1); },
       kCatalogRootFolderCount},
      {"physical size not whole blocks",
       [](E& e) {
         E::Record r = e.CatalogRecord(FolderId(e, 2, "Folder"), "File 03");
         Put32(e.ForkPhysicalSize(r, false), Get32(e.ForkPhysicalSize(r, false)) + 1);
       },
       kForkPhysicalSize},
      {"volume name differs from the root folder's", [](E& e) { e.Header()[37] ^= 0x20; }, kVolumeName},
      {"bitmap overlaps the allocation blocks", [](E& e) { Put16(e.Header() + 14, Get16(e.Header() + 28)); },
       kVolumeLayout},
      {"more blocks than the volume holds", [](E& e) { Put16(e.Header() + 18, 60000); }, kVolumeSize},
      {"allocation block size not whole sectors", [](E& e) { Put32(e.Header() + 20, 1000); }, kVolumeBlockSize},
      {"catalog index key not padded",
       [](E& e) { e.RecordAt(TreeId::Catalog, e.NodesOfKind(TreeId::Catalog, 0).front(), 0).start[0] = 36; },
       kBtreeIndexRecord},
      {"HFS tree claims long keys", [](E& e) { Put32(e.TreeHeader(TreeId::Extents) + 38, 2); }, kBtreeAttributes},
  };
  cases.insert(cases.end(), hfsOnly.begin(), hfsOnly.end());
  RunCorruptions(FreshHfsImage(), CheckOptions{}, cases);
}

TEST(Corruption, NodeMapContinuedInAMapNode) {
  if (FreshHfsImage().empty()) GTEST_SKIP() << "hfsutils is not installed";
  // The catalog's header node keeps the bits of nodes 0-15; a map node holds the rest.
  ImageEditor editor(FreshHfsImage());
  const uint32_t mapNode = editor.MoveMapIntoMapNode(TreeId::Catalog, 2);
  ASSERT_GE(mapNode, 16u);
  RunCorruptions(
      editor.bytes(), CheckOptions{},
      {
          {"map node of the wrong kind", [=](E& e) { e.Node(TreeId::Catalog, mapNode)[8] = 0; }, kBtreeMapNode},
          {"map node chain loops", [=](E& e) { Put32(e.Node(TreeId::Catalog, mapNode), mapNode); }, kBtreeMapNode},
          {"map node chain beyond the tree",
           [=](E& e) { Put32(e.Node(TreeId::Catalog, mapNode), e.TotalNodes(TreeId::Catalog) + 1); }, kBtreeMapNode},
          {"map node left out of the chain", [](E& e) { Put32(e.Node(TreeId::Catalog, 0), 0); }, kBtreeMapSize},
          {"map node's own bit cleared", [=](E& e) { e.SetMapBit(TreeId::Catalog, mapNode, false); },
           kBtreeMapBitClear},
          {"bit in the map node set for a free node",
           [=](E& e) {
             // Node 23 is the tree's last; it is free in the fresh image.
             ASSERT_EQ(e.TotalNodes(TreeId::Catalog), 24u);
             ASSERT_FALSE(e.MapBit(TreeId::Catalog, 23));
             e.SetMapBit(TreeId::Catalog, 23, true);
           },
           kBtreeMapBitSet},
          {"bit in the map node cleared for a leaf",
           [=](E& e) {
             for (uint32_t leaf : e.NodesOfKind(TreeId::Catalog, -1))
               if (leaf >= 16) {
                 e.SetMapBit(TreeId::Catalog, leaf, false);
                 return;
               }
             FAIL() << "no leaf beyond node 15";
           },
           kBtreeMapBitClear},
      });
}

TEST(Corruption, HfsVolumeWithOverflowExtents) {
  if (FragmentedHfsImage().empty()) GTEST_SKIP() << "hfsutils is not installed";
  auto bigRecords = [](E& e) {
    const uint32_t big = e.CatalogId(e.CatalogRecord(2, "big"));
    std::vector<E::Record> out;
    for (const E::Record& r : e.LeafRecords(TreeId::Extents))
      if (Get32(r.start + 2) == big) out.push_back(r);
    if (out.empty()) throw std::runtime_error("no overflow records for big");
    return out;
  };
  RunCorruptions(
      FragmentedHfsImage(), LenientOptions(),
      {
          {"overflow record removed",
           [=](E& e) {
             E::Record r = bigRecords(e).back();
             e.RemoveRecord(TreeId::Extents, r.node, r.index);
           },
           kForkExtentsShort},
          {"overflow record of no file",
           [=](E& e) {
             // The last record in key order gets a file ID above every other.
             E::Record r = e.LeafRecords(TreeId::Extents).back();
             Put32(r.start + 2, 0x7FFFFFFF);
           },
           kExtentsOrphanRecord},
          {"overflow extent shared with another file",
           [=](E& e) {
             E::Record r = bigRecords(e).front();
             const uint32_t alpha = Get16(e.ForkExtents(e.CatalogRecord(FolderId(e, 2, "Folder"), "Alpha"), false));
             Put16(r.data, static_cast<uint16_t>(alpha));
           },
           kAllocOverlap},
          {"overflow extent's blocks freed", [=](E& e) { e.SetBlockUsed(Get16(bigRecords(e).front().data), false); },
           kAllocUnmarked},
          {"overflow record with a bad fork type", [=](E& e) { bigRecords(e).front().start[1] = 0x11; }, kBtreeKey},
      });
}

std::vector<Corruption> HfsPlusOnlyCases() {
  return {
      {"volume header block freed", [](E& e) { e.SetBlockUsed(0, false); }, kAllocUnmarked},
      {"alternate volume header block freed", [](E& e) { e.SetBlockUsed(e.totalBlocks() - 1, false); }, kAllocUnmarked},
      {"subfolder count of a folder that keeps one",
       [](E& e) {
         // The private metadata folder keeps a count of its subfolders (flags bit 4).
         E::Record r = e.CatalogRecord(2, std::string_view("\0\0\0\0HFS+ Private Data", 21));
         ASSERT_TRUE(Get16(r.data + 2) & 0x10);
         Put32(r.data + 84, 1);
       },
       kCatalogSubfolderCount},
      {"thread name longer than its record",
       [](E& e) { Put16(e.ThreadRecord(e.CatalogId(e.CatalogRecord(2, "passwords.txt"))).data + 8, 200); },
       kCatalogRecordSize},
      {"key length not matching the name",
       [](E& e) {
         E::Record r = e.CatalogRecord(2, "passwords.txt");
         Put16(r.start + 6, Get16(r.start + 6) - 1);
       },
       kBtreeKey},
      {"names out of order within a node",
       [](E& e) {
         // "a_file" becomes "z_file", which sorts after the names that follow it.
         E::Record r = e.CatalogRecord(e.CatalogId(e.CatalogRecord(2, "a_directory")), "a_file");
         Put16(r.start + 8, 'z');
       },
       kBtreeKeyOrder},
      {"name changed in case only",
       [](E& e) {
         // Upper case keeps the key order (names fold case), but the thread now spells the
         // name differently, which it may not.
         E::Record a = e.CatalogRecord(e.CatalogId(e.CatalogRecord(2, "a_directory")), "a_file");
         for (uint32_t i = 0; i < 6; ++i) {
           const uint16_t unit = Get16(a.start + 8 + 2 * i);
           if (unit >= 'a' && unit <= 'z') Put16(a.start + 8 + 2 * i, static_cast<uint16_t>(unit - 32));
         }
       },
       kCatalogThreadMismatch},
      {"file thread removed",
       [](E& e) {
         E::Record t = e.ThreadRecord(e.CatalogId(e.CatalogRecord(2, "passwords.txt")));
         e.RemoveRecord(TreeId::Catalog, t.node, t.index);
       },
       kCatalogThreadMissing},
      {"attributes tree node size broken",
       [](E& e) {
         const uint8_t* fork = e.Header() + 352;
         const uint64_t at = uint64_t{Get32(fork + 16)} * e.blockSize();
         Put16(e.bytes().data() + at + 14 + 18, 3000);
       },
       kBtreeNodeSize},
  };
}

TEST(Corruption, HfsPlusVolumeMadeByAMac) {
  std::vector<Corruption> cases = CommonCases("a_directory", "another_file", "a_file");
  for (Corruption& c : FolderCases([](E& e) { return e.CatalogRecord(2, ".fseventsd"); }))
    cases.push_back(std::move(c));
  for (Corruption& c : HfsPlusOnlyCases()) cases.push_back(std::move(c));
  RunCorruptions(FixtureBytes("dfvfs-hfsplus.raw"), CheckOptions{}, cases);
}

TEST(Corruption, HfsPlusCatalogOfTwoLevels) {
  // The Mac-made catalog re-packed into leaves of seven records under an index root: variable
  // index keys, several leaves, and a tree the checker must accept as it is.
  ImageEditor editor(FixtureBytes("dfvfs-hfsplus.raw"));
  editor.RebuildTwoLevels(TreeId::Catalog, 7);
  ASSERT_GE(editor.NodesOfKind(TreeId::Catalog, -1).size(), 3u);
  RunCorruptions(editor.bytes(), CheckOptions{}, TreeCases());
}

TEST(Corruption, HfsPlusInsideAnHfsWrapper) {
  auto wrapperMdb = [](E& e) { return e.bytes().data() + 1024; };
  RunCorruptions(FixtureBytes("made-hfsplus-wrapped-empty.img"), CheckOptions{},
                 {
                     {"embedded volume runs past the wrapper",
                      [=](E& e) { Put16(wrapperMdb(e) + 128, static_cast<uint16_t>(Get16(wrapperMdb(e) + 18) + 5)); },
                      kWrapperEmbed},
                     {"no HFS+ header where the wrapper says", [](E& e) { e.Header()[0] = 'Q'; }, kWrapperEmbed},
                     {"embedded volume's blocks free in the wrapper's bitmap",
                      [=](E& e) {
                        uint8_t* mdb = wrapperMdb(e);
                        const uint32_t block = Get16(mdb + 126) + 3;
                        e.bytes()[uint64_t{Get16(mdb + 14)} * 512 + block / 8] &=
                            static_cast<uint8_t>(~(0x80 >> (block % 8)));
                      },
                      kAllocUnmarked},
                     {"embedded volume's bitmap", [](E& e) { e.SetBlockUsed(e.FindBlock(false), true); }, kAllocLeaked},
                     {"embedded volume's catalog header", [](E& e) { Put32(e.TreeHeader(TreeId::Catalog) + 6, 7); },
                      kBtreeLeafRecords},
                 });
}

TEST(Corruption, JournaledHfsPlusWithPendingTransactions) {
  // The fixture's journal is still to be initialised (info block flags 5), so it is not read.
  // Each case says the journal is in use and gives it a header.
  auto journal = [](E& e, bool signature, uint64_t start, uint64_t end) {
    uint8_t* info = e.bytes().data() + uint64_t{Get32(e.Header() + 12)} * e.blockSize();
    ASSERT_EQ(Get32(info), 5u);
    Put32(info, 1);  // journal in this file system, initialised
    uint8_t* header = e.bytes().data() + Get64(info + 36);
    Put32(header, signature ? 0x4A4E4C78 : 0x12345678);
    Put32(header + 4, 0x12345678);
    Put64(header + 8, start);
    Put64(header + 16, end);
    Put64(header + 24, Get64(info + 44));
  };
  const std::vector<uint8_t> base = FixtureBytes("made-hfsplus-journaled-empty.img");
  {
    ImageEditor empty(base);
    journal(empty, true, 512, 512);
    CheckReport report = CheckBytes(empty.bytes());
    EXPECT_TRUE(report.Clean()) << "an empty journal: " << FindingList(report);
  }
  RunCorruptions(base, CheckOptions{},
                 {
                     {"journal holds transactions", [=](E& e) { journal(e, true, 512, 4096); }, kJournalPending},
                     {"journal header without its signature", [=](E& e) { journal(e, false, 512, 512); }, kJournalInfo},
                 });
}

}  // namespace
