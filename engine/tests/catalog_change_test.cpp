// Catalog changes on HFS and HFS+ volumes: thread records, delete flags, moves that would
// make a cycle, script bytes and text encodings on rename, the lock bit, file and folder
// counts, name errors, the software lock and the volume's name and dates. Every changed
// volume must pass the volume checker and read back the same in the independent tools.
#include <gtest/gtest.h>
#include <time.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <iostream>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "big_endian.h"
#include "apple_checker.h"
#include "engine_test_support.h"
#include "oracle_tools.h"
#include "volume_check.h"

namespace {

// Tests catalog-changing engine requests on an empty HFS or HFS+ volume, one run per format chosen
// by the test parameter. Each test drives the engine either through TestVolume methods or through
// the small request builders below (SetInfo, LookupById, MoveRaw, CreateRaw, SetVolumeInfo), which
// fill one request, pass it to HfsEngineRequest and return its status. Some tests patch raw image
// bytes found with FindRecordData between sessions. Each test then closes the volume before
// checking the image, so the checks read what the close wrote. ExpectClean runs both checkers, and
// ExpectToolsListRoot compares the root listing of outside tools; this helper formats at most the
// first ten checker findings for a failure message.
std::string Findings(const CheckReport& report) {
  std::string text;
  for (size_t i = 0; i < report.findings.size() && i < 10; ++i)
    text += report.findings[i].code + ": " + report.findings[i].message + "\n";
  return text;
}

// Two separate verdicts on the image: the Apple checker helper and the engine's own CheckVolume,
// whose findings are printed when it is not clean.
void ExpectClean(const std::filesystem::path& image) {
  ExpectAppleCheckerAccepts(image);
  auto device = FileBlockDevice::Open(image.string(), false);
  CheckReport report = CheckVolume(*device, 0, 0, CheckOptions{});
  EXPECT_TRUE(report.Clean()) << Findings(report);
}

// Keeps only the low byte of each UTF-16 unit, so only ASCII names come through unchanged.
std::string Utf8(const std::u16string& name) {
  std::string text;
  for (char16_t c : name) text.push_back(static_cast<char>(c));  // the tests' names are ASCII
  return text;
}

// The independent tools list exactly `names` in the root folder (HFS: hls; HFS+: 7-Zip and
// sleuthkit). A missing tool is reported and skipped.
void ExpectToolsListRoot(const std::filesystem::path& image, bool hfsPlus, std::set<std::string> names) {
  // HFS has a single tool, and ":" is passed to it as the root path.
  if (!hfsPlus) {
    auto listed = oracle::HfsNames(image, ":");
    // A missing tool prints a skip note and returns, so the test still passes on the other checks.
    if (!listed) return (void)(std::cout << "[ SKIPPED  ] hls is not installed\n");
    EXPECT_EQ(*listed, names);
    return;
  }
  // An entry counts as a root entry only when its path has no '/'.
  if (auto listed = oracle::SevenZipList(image)) {
    std::set<std::string> top;
    for (auto& [path, size] : *listed)
      if (path.find('/') == std::string::npos) top.insert(path);
    EXPECT_EQ(top, names) << "7-Zip";
  } else {
    std::cout << "[ SKIPPED  ] 7zz is not installed\n";
  }
  // Sleuthkit gets the same top-level filter as 7-Zip, and is checked even when 7-Zip was missing.
  if (auto listed = oracle::SleuthkitList(image)) {
    std::set<std::string> top;
    for (auto& [path, id] : *listed)
      if (path.find('/') == std::string::npos) top.insert(path);
    EXPECT_EQ(top, names) << "sleuthkit";
  } else {
    std::cout << "[ SKIPPED  ] fls is not installed\n";
  }
}

// Reduces a listing to a set of narrowed names, so order and duplicates do not matter in
// comparisons.
std::set<std::string> Names(const std::vector<std::pair<std::u16string, CatalogInfo>>& entries) {
  std::set<std::string> names;
  for (auto& [name, info] : entries) names.insert(Utf8(name));
  return names;
}

// Runs op 16 with a set mask.
NTSTATUS SetInfo(TestVolume& volume, uint32_t parentId, const std::u16string& name, uint16_t mask, CatalogInfo info) {
  std::u16string copy = name;
  CatalogInfoRequest request;
  request.operation = EngineCatalogInfo;
  request.flags = mask;
  request.target = volume.volume();
  request.parentId = parentId;
  request.name = EngineNameOf(copy);
  // info is a by-value parameter, so anything the engine writes back into it is discarded; callers
  // only see the status.
  request.info = &info;
  HfsEngineRequest(&request);
  return request.status;
}

// Looks a node up by its ID (through its thread); returns its parent and name.
NTSTATUS LookupById(TestVolume& volume, uint32_t nodeId, uint32_t* parentId, std::u16string* name) {
  // Holds 256 UTF-16 units; capacity is given in bytes (512), and the returned length is also in
  // bytes.
  char16_t buffer[256];
  CatalogInfo info;
  info.nodeId = nodeId;
  CatalogInfoRequest request;
  request.operation = EngineCatalogInfo;
  // By-ID lookup: the node ID goes in through info and no name is given; the engine fills in the
  // parent and the name.
  request.flags = CATINFO_FLAG_BY_ID;
  request.target = volume.volume();
  request.name.buffer = buffer;
  request.name.capacity = sizeof buffer;
  request.info = &info;
  HfsEngineRequest(&request);
  if (NT_SUCCESS(request.status)) {
    *parentId = request.parentId;
    *name = std::u16string(buffer, request.name.length / 2);
  }
  return request.status;
}

// Runs op 15 with names given as raw engine names (length and encoding as given).
NTSTATUS MoveRaw(TestVolume& volume, uint32_t parentId, std::u16string oldName, uint32_t newParentId,
                 EngineName newName) {
  MoveRequest request;
  request.operation = EngineMoveNode;
  request.target = volume.volume();
  request.parentId = parentId;
  request.oldName = EngineNameOf(oldName);
  // newName is passed exactly as given, so tests can hand in an odd byte length or a chosen
  // encoding. A destination of 0 is what the tests use for a rename in the same folder.
  request.newParentId = newParentId;
  request.newName = newName;
  HfsEngineRequest(&request);
  return request.status;
}

NTSTATUS CreateRaw(TestVolume& volume, uint32_t parentId, EngineName name, bool isFile) {
  // Only isFile is set; everything else in the new node's info is left at its default.
  CatalogInfo info;
  info.isFile = isFile;
  CreateRequest request;
  request.operation = EngineCreateNode;
  request.target = volume.volume();
  request.parentId = parentId;
  request.name = name;
  request.info = &info;
  HfsEngineRequest(&request);
  return request.status;
}

// flags choose which fields the engine applies; the name and date defaults are ignored unless a
// flag asks for them.
NTSTATUS SetVolumeInfo(TestVolume& volume, uint16_t flags, uint16_t volumeFlags, const std::u16string& name = u"",
                       uint64_t createDate = 0) {
  std::u16string copy = name;
  VolumeInfoRequest request;
  request.operation = EngineSetVolumeInfo;
  request.flags = flags;
  request.target = volume.volume();
  request.volumeFlags = volumeFlags;
  request.name = EngineNameOf(copy);
  request.createDate = createDate;
  HfsEngineRequest(&request);
  return request.status;
}

// Position of the record data of the leaf record keyed (parent, name) in the image, found by
// its key bytes followed by a record of the expected type; std::nullopt when not exactly one.
std::optional<size_t> FindRecordData(const std::vector<uint8_t>& image, bool hfsPlus, uint32_t parentId,
                                      const std::string& name, uint16_t type) {
  // Builds the exact key bytes as they sit on disk. HFS+ uses a 16-bit key length of 6 + 2n, a
  // 32-bit parent ID, a 16-bit name length and big-endian UTF-16 units. HFS uses a key length byte
  // of 6 + n, a zero byte, a 32-bit parent ID, a length byte and one byte per character.
  std::vector<uint8_t> key;
  if (hfsPlus) {
    key.resize(8 + 2 * name.size());
    Put16(key.data(), static_cast<uint16_t>(6 + 2 * name.size()));
    Put32(key.data() + 2, parentId);
    Put16(key.data() + 6, static_cast<uint16_t>(name.size()));
    // Each ASCII byte is widened to one big-endian UTF-16 unit.
    for (size_t i = 0; i < name.size(); ++i) Put16(key.data() + 8 + 2 * i, static_cast<uint8_t>(name[i]));
  } else {
    key = {static_cast<uint8_t>(6 + name.size()), 0};
    // Zero-fills bytes 2 to 5, so the Put32 below has room for the parent ID.
    key.resize(6);
    Put32(key.data() + 2, parentId);
    key.push_back(static_cast<uint8_t>(name.size()));
    key.insert(key.end(), name.begin(), name.end());
  }
  // Record data starts at the next even offset after the key. For example, HFS "File" has an
  // 11-byte key, so its data starts at 12; HFS+ "File" has a 16-byte key, so its data starts at
  // 16.
  const size_t dataAt = (key.size() + 1) & ~size_t{1};
  std::optional<size_t> found;
  // Checks every occurrence of the key bytes in the whole image, since the same bytes may also
  // appear outside a leaf record.
  for (auto it = image.begin(); (it = std::search(it, image.end(), key.begin(), key.end())) != image.end(); ++it) {
    size_t at = static_cast<size_t>(it - image.begin());
    // A match counts only if the two bytes at the data position equal the record type; a key too
    // close to the image's end is skipped.
    if (at + dataAt + 2 > image.size() || Get16(image.data() + at + dataAt) != type) continue;
    // A second real match makes the result ambiguous, so the caller gets nothing.
    if (found) return std::nullopt;
    found = at + dataAt;
  }
  return found;
}

// --- shared volume set-up ---

class CatalogChangeTest : public ::testing::TestWithParam<bool> {
 protected:
  // true runs the HFS+ variant, false the HFS one.
  bool hfsPlus() const { return GetParam(); }
  // An empty volume: HFS made by hfsutils, HFS+ from the fixture.
  TempImage NewVolume() {
    if (hfsPlus()) return TempImage::FromFixture("utillinux-hfsplus.img");
    TempImage image = TempImage::FromBytes({});
    // The volume is named "Changes", which tests use to look up the HFS root folder's record under
    // parent 1.
    MakeHfsImage(image.path(), 4 * 1024, "Changes", "");
    return image;
  }
  void SetUp() override {
    // The HFS variant needs hfsutils to format the image; the HFS+ variant uses a fixture instead.
    if (!hfsPlus() && !HaveTool("hformat")) GTEST_SKIP() << "hfsutils is not installed";
  }
  TestEngine engine_;
};

// Names each instantiation "hfs" or "hfsplus" after its parameter.
std::string FormatName(const ::testing::TestParamInfo<bool>& info) { return info.param ? "hfsplus" : "hfs"; }

TEST_P(CatalogChangeTest, ThreadRecordsDecideWhetherANodeCanBeFoundById) {
  TempImage image = NewVolume();
  auto volume = TestVolume::Writable(image.path());
  CatalogInfo folder, file;
  ASSERT_EQ(volume->Create(2, u"Folder", false, &folder), STATUS_SUCCESS);
  ASSERT_EQ(volume->Create(2, u"File", true, &file), STATUS_SUCCESS);
  struct Case {
    const char* what;
    uint32_t nodeId;
    std::u16string name;
    bool found;
  } cases[] = {
      {"folder", folder.nodeId, u"Folder", true},
      // HFS files have no thread record.
      {"file", file.nodeId, u"File", hfsPlus()},
  };
  for (const Case& c : cases) {
    uint32_t parent = 0;
    std::u16string name;
    // Succeeds only if the node has a thread record, which maps its ID back to its parent and
    // name.
    NTSTATUS status = LookupById(*volume, c.nodeId, &parent, &name);
    if (!c.found) {
      EXPECT_EQ(status, STATUS_NOT_FOUND) << c.what;
      continue;
    }
    ASSERT_EQ(status, STATUS_SUCCESS) << c.what;
    EXPECT_EQ(parent, 2u) << c.what;
    EXPECT_EQ(name, c.name) << c.what;
  }
  ASSERT_EQ(volume->Close(), STATUS_SUCCESS);
  // Releases the volume before the image is checked from outside.
  volume.reset();
  ExpectClean(image.path());
  ExpectToolsListRoot(image.path(), hfsPlus(), {"File", "Folder"});
}

TEST_P(CatalogChangeTest, DeleteFlagsDecideWhatIsTruncatedAndWhatIsRemoved) {
  // From the table: flag 1 empties the data fork and flag 2 the resource fork. Flag 4 removes the
  // entry only when both forks are empty after any truncation; otherwise it succeeds and the entry
  // stays. STATUS_HFS_ENTRY_REMOVED reports a removal. A folder is removed only with
  // DELETE_FLAG_ALL.
  struct Case {
    const char* what;
    bool isFile;
    uint32_t dataBytes, rsrcBytes;
    uint16_t flags;
    NTSTATUS status;
    bool entryStays;
    bool dataEmptied, rsrcEmptied;
  } cases[] = {
      {"flags 1: data fork only", true, 20000, 3000, DELETE_FLAG_TRUNCATE_DATA, STATUS_SUCCESS, true, true, false},
      {"flags 2: resource fork only", true, 20000, 3000, DELETE_FLAG_TRUNCATE_RSRC, STATUS_SUCCESS, true, false, true},
      {"flags 4, both forks empty", true, 0, 0, DELETE_FLAG_REMOVE_ENTRY, STATUS_HFS_ENTRY_REMOVED, false, true, true},
      {"flags 4, data left", true, 20000, 0, DELETE_FLAG_REMOVE_ENTRY, STATUS_SUCCESS, true, false, true},
      {"flags 5, resource left", true, 20000, 3000, DELETE_FLAG_TRUNCATE_DATA | DELETE_FLAG_REMOVE_ENTRY,
       STATUS_SUCCESS, true, true, false},
      {"flags 7", true, 20000, 3000, 7, STATUS_HFS_ENTRY_REMOVED, false, true, true},
      {"flags 8", true, 20000, 3000, DELETE_FLAG_ALL, STATUS_HFS_ENTRY_REMOVED, false, true, true},
      {"folder without flags 8", false, 0, 0, 7, STATUS_INVALID_PARAMETER, true, false, false},
      {"empty folder with flags 8", false, 0, 0, DELETE_FLAG_ALL, STATUS_HFS_ENTRY_REMOVED, false, false, false},
  };
  TempImage image = NewVolume();
  auto volume = TestVolume::Writable(image.path());
  std::set<std::string> expected;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::u16string name;
    // Builds a distinct name from the description, replacing ':' with '.' (a colon is refused as
    // unrepresentable) and keeping at most 27 units. For example, "flags 2: resource fork only"
    // becomes "flags 2. resource fork only", exactly 27.
    for (const char* p = c.what; *p && name.size() < 27; ++p) name.push_back(*p == ':' ? u'.' : char16_t(*p));
    ASSERT_EQ(volume->Create(2, name, c.isFile), STATUS_SUCCESS);
    if (c.dataBytes) {
      ASSERT_EQ(volume->WriteFork(2, name, false, std::vector<uint8_t>(c.dataBytes, 0x11)), STATUS_SUCCESS);
    }
    if (c.rsrcBytes) {
      ASSERT_EQ(volume->WriteFork(2, name, true, std::vector<uint8_t>(c.rsrcBytes, 0x22)), STATUS_SUCCESS);
    }
    const VolumeInfoRequest before = volume->Info();
    CatalogInfo root;
    // The root folder's own record sits under parent 1 with the volume's name; its valence counts
    // the root's entries.
    ASSERT_EQ(volume->Lookup(1, hfsPlus() ? u"123456789ABCDE" : u"Changes", &root), STATUS_SUCCESS);

    EXPECT_EQ(volume->Delete(2, name, c.flags), c.status);
    const VolumeInfoRequest after = volume->Info();
    CatalogInfo info, rootAfter;
    ASSERT_EQ(volume->Lookup(1, hfsPlus() ? u"123456789ABCDE" : u"Changes", &rootAfter), STATUS_SUCCESS);
    if (!c.entryStays) {
      EXPECT_EQ(volume->Lookup(2, name, &info), STATUS_NOT_FOUND);
      EXPECT_EQ(rootAfter.valenceOrDataLogical, root.valenceOrDataLogical - 1);
      EXPECT_EQ(c.isFile ? after.fileCount : after.folderCount, (c.isFile ? before.fileCount : before.folderCount) - 1);
      // The subtrahend is 1 only when neither fork was written, so an empty node only needs
      // freeBlocks to stay the same. For example, before = 100 means after must be above 99.
      EXPECT_GT(after.freeBlocks, before.freeBlocks - (c.dataBytes || c.rsrcBytes ? 0 : 1));
      continue;
    }
    // Entries that stay are collected for the final tool listing.
    expected.insert(Utf8(name));
    ASSERT_EQ(volume->Lookup(2, name, &info), STATUS_SUCCESS);
    EXPECT_EQ(rootAfter.valenceOrDataLogical, root.valenceOrDataLogical);
    if (!c.isFile) continue;
    // For a file, valenceOrDataLogical holds the data fork's logical size.
    EXPECT_EQ(info.valenceOrDataLogical, c.dataEmptied ? 0 : c.dataBytes);
    // The physical size is zero exactly when the fork was emptied or never written.
    EXPECT_EQ(info.dataPhysical == 0, c.dataEmptied || c.dataBytes == 0);
    EXPECT_EQ(info.rsrcLogical, c.rsrcEmptied ? 0 : c.rsrcBytes);
    EXPECT_EQ(info.rsrcPhysical == 0, c.rsrcEmptied || c.rsrcBytes == 0);
    NTSTATUS read;
    EXPECT_EQ(volume->ReadFork(2, name, false, &read), std::vector<uint8_t>(c.dataEmptied ? 0 : c.dataBytes, 0x11));
    // Freed blocks are expected only when a fork that held data was emptied.
    if ((c.dataEmptied && c.dataBytes) || (c.rsrcEmptied && c.rsrcBytes)) {
      EXPECT_GT(after.freeBlocks, before.freeBlocks);
    }
  }
  ASSERT_EQ(volume->Close(), STATUS_SUCCESS);
  volume.reset();
  ExpectClean(image.path());
  ExpectToolsListRoot(image.path(), hfsPlus(), expected);
}

TEST_P(CatalogChangeTest, DeletingANonEmptyFolderOrAnOpenFileIsRefused) {
  TempImage image = NewVolume();
  auto volume = TestVolume::Writable(image.path());
  CatalogInfo folder;
  ASSERT_EQ(volume->Create(2, u"Full", false, &folder), STATUS_SUCCESS);
  ASSERT_EQ(volume->Create(folder.nodeId, u"inside", true), STATUS_SUCCESS);
  // The folder still holds "inside", so even the full flag set is refused.
  EXPECT_EQ(volume->Delete(2, u"Full", DELETE_FLAG_ALL), STATUS_HFS_FOLDER_NOT_EMPTY);
  std::u16string name = u"inside";
  OpenForkRequest open;
  open.operation = EngineOpenFork;
  open.target = volume->volume();
  open.parentId = folder.nodeId;
  open.name = EngineNameOf(name);
  HfsEngineRequest(&open);
  ASSERT_EQ(open.status, STATUS_SUCCESS);
  // A fork of the file is open, so deletion is denied until it is closed.
  EXPECT_EQ(volume->Delete(folder.nodeId, u"inside", DELETE_FLAG_ALL), STATUS_ACCESS_DENIED);
  CloseForkRequest close;
  close.operation = EngineCloseFork;
  close.target = open.fork;
  HfsEngineRequest(&close);
  EXPECT_EQ(volume->Delete(folder.nodeId, u"inside", DELETE_FLAG_ALL), STATUS_HFS_ENTRY_REMOVED);
  EXPECT_EQ(volume->Delete(2, u"Full", DELETE_FLAG_ALL), STATUS_HFS_ENTRY_REMOVED);
  ASSERT_EQ(volume->Close(), STATUS_SUCCESS);
  volume.reset();
  ExpectClean(image.path());
  // The whole tree is gone, so the root lists nothing.
  ExpectToolsListRoot(image.path(), hfsPlus(), {});
}

TEST_P(CatalogChangeTest, FolderCannotMoveIntoItselfOrBelowItself) {
  TempImage image = NewVolume();
  auto volume = TestVolume::Writable(image.path());
  CatalogInfo a, b, c;
  ASSERT_EQ(volume->Create(2, u"A", false, &a), STATUS_SUCCESS);
  ASSERT_EQ(volume->Create(a.nodeId, u"B", false, &b), STATUS_SUCCESS);
  ASSERT_EQ(volume->Create(b.nodeId, u"C", false, &c), STATUS_SUCCESS);
  // Flushing first makes the snapshot match the state every refused move is compared against.
  ASSERT_EQ(volume->Flush(), STATUS_SUCCESS);
  const std::vector<uint8_t> before = image.Read();
  struct Case {
    const char* what;
    uint32_t parent;
    std::u16string name;
    uint32_t destination;
  } cases[] = {
      {"into itself", 2, u"A", a.nodeId},
      {"into its child", 2, u"A", b.nodeId},
      {"into its grandchild", 2, u"A", c.nodeId},
      {"child into its own child", a.nodeId, u"B", c.nodeId},
  };
  // Each destination is A or a folder below A (B below A, C below B), so every move would make a
  // cycle.
  for (const Case& k : cases) EXPECT_EQ(volume->Move(k.parent, k.name, k.destination, k.name), STATUS_ACCESS_DENIED) << k.what;
  ASSERT_EQ(volume->Flush(), STATUS_SUCCESS);
  // Compares the whole image byte for byte, which shows the refusals wrote nothing.
  EXPECT_TRUE(image.Read() == before) << "a refused move changed the volume";
  CatalogInfo info;
  ASSERT_EQ(volume->Lookup(2, u"A", &info), STATUS_SUCCESS);
  // A still holds only B.
  EXPECT_EQ(info.valenceOrDataLogical, 1u);
  // Moving the other way is fine: the grandchild goes up to the root.
  ASSERT_EQ(volume->Move(b.nodeId, u"C", 2, u"C"), STATUS_SUCCESS);
  uint32_t parent;
  std::u16string name;
  // The thread record of C now points to the root.
  ASSERT_EQ(LookupById(*volume, c.nodeId, &parent, &name), STATUS_SUCCESS);
  EXPECT_EQ(parent, 2u);
  ASSERT_EQ(volume->Lookup(2, u"A", &info), STATUS_SUCCESS);
  // A keeps B, while B lost C.
  EXPECT_EQ(info.valenceOrDataLogical, 1u);
  ASSERT_EQ(volume->Lookup(a.nodeId, u"B", &info), STATUS_SUCCESS);
  EXPECT_EQ(info.valenceOrDataLogical, 0u);
  ASSERT_EQ(volume->Close(), STATUS_SUCCESS);
  volume.reset();
  ExpectClean(image.path());
  ExpectToolsListRoot(image.path(), hfsPlus(), {"A", "C"});
}

// A rename rebuilds the record under the new key: HFS resets the script byte (the old one
// belonged to the old name), HFS+ takes the new name's text encoding.
TEST_P(CatalogChangeTest, RenameResetsTheScriptOrTakesTheNewEncoding) {
  struct Case {
    bool isFile;
    std::string oldName, newName;
  } cases[] = {{true, "Scripted", "Renamed"}, {false, "ScriptDir", "RenamedDir"}};
  // HFS+ record types are 16-bit; an HFS type is one byte followed by a zero byte, so it reads as
  // 0x0200 for a file and 0x0100 for a folder.
  const uint16_t fileType = hfsPlus() ? 2 : 0x0200, folderType = hfsPlus() ? 1 : 0x0100;
  // HFS: the script byte (file 64, folder 46); HFS+: the text encoding (u32 at 80).
  auto markOffset = [&](bool isFile) -> size_t { return hfsPlus() ? 80 + 3 : (isFile ? 64 : 46); };
  TempImage image = NewVolume();
  {
    auto volume = TestVolume::Writable(image.path());
    for (const Case& c : cases) {
      std::u16string name(c.oldName.begin(), c.oldName.end());
      ASSERT_EQ(volume->Create(2, name, c.isFile), STATUS_SUCCESS);
    }
    ASSERT_EQ(volume->Close(), STATUS_SUCCESS);
  }
  // Mark the records as another system would have left them.
  std::vector<uint8_t> bytes = image.Read();
  std::vector<std::vector<uint8_t>> oldData;
  for (const Case& c : cases) {
    const uint16_t type = c.isFile ? fileType : folderType;
    auto at = FindRecordData(bytes, hfsPlus(), 2, c.oldName, type);
    ASSERT_TRUE(at) << c.oldName;
    bytes[*at + markOffset(c.isFile)] = 0x05;
    // Bytes of record data kept for comparison: for HFS+, 248 for a file and 88 for a folder; for
    // HFS, 102 and 70.
    const size_t size = hfsPlus() ? (c.isFile ? 248 : 88) : (c.isFile ? 102 : 70);
    oldData.emplace_back(bytes.begin() + static_cast<std::ptrdiff_t>(*at),
                         bytes.begin() + static_cast<std::ptrdiff_t>(*at + size));
  }
  image.Write(bytes);
  {
    auto volume = TestVolume::Writable(image.path());
    for (const Case& c : cases) {
      std::u16string newName(c.newName.begin(), c.newName.end());
      EngineName engineName = EngineNameOf(newName);
      engineName.encoding = hfsPlus() ? 1 : 0;  // Mac Japanese
      // Destination 0 renames in place in the root.
      ASSERT_EQ(MoveRaw(*volume, 2, std::u16string(c.oldName.begin(), c.oldName.end()), 0, engineName), STATUS_SUCCESS);
    }
    ASSERT_EQ(volume->Close(), STATUS_SUCCESS);
  }
  bytes = image.Read();
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    auto at = FindRecordData(bytes, hfsPlus(), 2, c.newName, c.isFile ? fileType : folderType);
    ASSERT_TRUE(at) << c.newName;
    EXPECT_FALSE(FindRecordData(bytes, hfsPlus(), 2, c.oldName, c.isFile ? fileType : folderType)) << c.oldName;
    std::vector<uint8_t> data(bytes.begin() + static_cast<std::ptrdiff_t>(*at),
                              bytes.begin() + static_cast<std::ptrdiff_t>(*at + oldData[i].size()));
    // HFS must clear the script byte to 0, and HFS+ must store the new name's encoding value, 1.
    EXPECT_EQ(data[markOffset(c.isFile)], hfsPlus() ? 1 : 0) << c.newName;
    // Everything else of the record moved unchanged.
    data[markOffset(c.isFile)] = oldData[i][markOffset(c.isFile)];
    EXPECT_EQ(data, oldData[i]) << c.newName;
  }
  ExpectClean(image.path());
  ExpectToolsListRoot(image.path(), hfsPlus(), {"Renamed", "RenamedDir"});
}

TEST_P(CatalogChangeTest, LockBitAloneLeavesTheFinderFlags) {
  TempImage image = NewVolume();
  auto volume = TestVolume::Writable(image.path());
  ASSERT_EQ(volume->Create(2, u"Lockable", true), STATUS_SUCCESS);
  CatalogInfo flags;
  flags.isFile = 1;
  // The first eight Finder-info bytes are type and creator, which the HFS listing below shows as
  // TEXT/ttxt.
  std::memcpy(flags.finderInfo, "TEXTttxt", 8);
  flags.attributeMask = 0xFFFF;
  flags.attributes = 0x4100;  // invisible, inited
  ASSERT_EQ(SetInfo(*volume, 2, u"Lockable", SET_FLAGS | 0x008 | 0x010, flags), STATUS_SUCCESS);
  CatalogInfo before;
  ASSERT_EQ(volume->Lookup(2, u"Lockable", &before), STATUS_SUCCESS);
  ASSERT_EQ(before.attributes & 0xFFFF, 0x4100u);
  struct Case {
    const char* what;
    uint32_t attributes;
    bool locked;
  } cases[] = {{"lock", CATALOG_ATTR_LOCKED, true}, {"unlock", 0, false}, {"lock again", CATALOG_ATTR_LOCKED, true}};
  // Each step masks only the lock bit, so the other attribute bits and the Finder info must come
  // through untouched.
  for (const Case& c : cases) {
    CatalogInfo lock;
    lock.isFile = 1;
    lock.attributeMask = CATALOG_ATTR_LOCKED;
    lock.attributes = c.attributes;
    ASSERT_EQ(SetInfo(*volume, 2, u"Lockable", SET_FLAGS, lock), STATUS_SUCCESS) << c.what;
    CatalogInfo after;
    ASSERT_EQ(volume->Lookup(2, u"Lockable", &after), STATUS_SUCCESS);
    EXPECT_EQ((after.attributes & CATALOG_ATTR_LOCKED) != 0, c.locked) << c.what;
    // This holds in the locked case as well, so the lock bit lies outside the low 16 bits.
    EXPECT_EQ(after.attributes & 0xFFFF, 0x4100u) << c.what;
    EXPECT_EQ(std::memcmp(after.finderInfo, before.finderInfo, 16), 0) << c.what;
  }
  // A set whose kind does not match the record is refused.
  CatalogInfo asFolder;
  asFolder.isFile = 0;
  // The record is a file but the request claims a folder.
  EXPECT_EQ(SetInfo(*volume, 2, u"Lockable", SET_FLAGS, asFolder), STATUS_INVALID_PARAMETER);
  ASSERT_EQ(volume->Close(), STATUS_SUCCESS);
  volume.reset();
  ExpectClean(image.path());
  if (!hfsPlus()) {
    if (auto listing = oracle::HfsLongListing(image.path(), ":")) {
      // The long listing must begin with the flags, then type/creator.
      EXPECT_EQ(listing->rfind("Fi TEXT/ttxt", 0), 0u) << *listing;  // "F": locked, "i": invisible
    }
  }
  ExpectToolsListRoot(image.path(), hfsPlus(), {"Lockable"});
}

TEST_P(CatalogChangeTest, CreateCountsTheNodeInTheVolumeHeader) {
  struct Counts {
    uint32_t files, folders, rootFiles, rootFolders;
  };
  // The counts as the image holds them after a close.
  auto read = [&](const std::vector<uint8_t>& bytes) {
    // Counts are read from the header 1024 bytes into the image. HFS+ gives the volume's file and
    // folder totals; the HFS MDB gives the totals plus the root folder's own file and folder
    // counts.
    const uint8_t* h = bytes.data() + 1024;
    if (hfsPlus()) return Counts{Get32(h + 32), Get32(h + 36), 0, 0};
    return Counts{Get32(h + 84), Get32(h + 88), Get16(h + 12), Get16(h + 82)};
  };
  struct Case {
    const char* what;
    bool inRoot, isFile;
  } cases[] = {
      {"file in the root", true, true},
      {"folder in the root", true, false},
      {"file in a folder", false, true},
      {"folder in a folder", false, false},
  };
  TempImage image = NewVolume();
  // Sub is made in its own session, so each case's "before" counts already include it.
  uint32_t sub = 0;
  {
    auto volume = TestVolume::Writable(image.path());
    CatalogInfo folder;
    ASSERT_EQ(volume->Create(2, u"Sub", false, &folder), STATUS_SUCCESS);
    sub = folder.nodeId;
    ASSERT_EQ(volume->Close(), STATUS_SUCCESS);
  }
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case opens and closes its own session, so both readings come from the medium.
    const Counts before = read(image.Read());
    {
      auto volume = TestVolume::Writable(image.path());
      // Names run "node a" to "node d"; only the first two land in the root.
      ASSERT_EQ(volume->Create(c.inRoot ? 2 : sub, u"node " + std::u16string(1, char16_t(u'a' + n++)), c.isFile),
                STATUS_SUCCESS);
      ASSERT_EQ(volume->Close(), STATUS_SUCCESS);
    }
    const Counts after = read(image.Read());
    EXPECT_EQ(after.files, before.files + (c.isFile ? 1 : 0));
    EXPECT_EQ(after.folders, before.folders + (c.isFile ? 0 : 1));
    // Only HFS keeps counts of the root folder's own entries.
    const bool root = !hfsPlus() && c.inRoot;
    EXPECT_EQ(after.rootFiles, before.rootFiles + (root && c.isFile ? 1 : 0));
    EXPECT_EQ(after.rootFolders, before.rootFolders + (root && !c.isFile ? 1 : 0));
  }
  ExpectClean(image.path());
  ExpectToolsListRoot(image.path(), hfsPlus(), {"Sub", "node a", "node b"});
}

TEST_P(CatalogChangeTest, BadNamesAreRefusedWithTheirOwnStatus) {
  const bool plus = hfsPlus();
  struct Case {
    const char* what;
    std::u16string name;
    uint16_t lengthBytes;  // 0: the name's own length
    NTSTATUS create, move;
    NTSTATUS createPlus, movePlus;
  } cases[] = {
      {"empty", u"", 0, STATUS_INVALID_PARAMETER, STATUS_OBJECT_NAME_INVALID, STATUS_INVALID_PARAMETER,
       STATUS_OBJECT_NAME_INVALID},
      {"odd length", u"abc", 3, STATUS_INVALID_PARAMETER, STATUS_INVALID_PARAMETER, STATUS_INVALID_PARAMETER,
       STATUS_INVALID_PARAMETER},
      {"colon", u"a:b", 0, STATUS_HFS_NAME_UNREPRESENTABLE, STATUS_HFS_NAME_UNREPRESENTABLE,
       STATUS_HFS_NAME_UNREPRESENTABLE, STATUS_HFS_NAME_UNREPRESENTABLE},
      {"not in Mac Roman", u"Kanji \u6F22", 0, STATUS_HFS_NAME_UNREPRESENTABLE, STATUS_HFS_NAME_UNREPRESENTABLE,
       STATUS_SUCCESS, STATUS_SUCCESS},
      {"31 characters", std::u16string(31, u'x'), 0, STATUS_SUCCESS, STATUS_SUCCESS, STATUS_SUCCESS, STATUS_SUCCESS},
      {"32 characters", std::u16string(32, u'y'), 0, STATUS_HFS_NAME_TOO_LONG, STATUS_HFS_NAME_TOO_LONG, STATUS_SUCCESS,
       STATUS_SUCCESS},
      {"255 units", std::u16string(255, u'z'), 0, STATUS_HFS_NAME_TOO_LONG, STATUS_HFS_NAME_TOO_LONG, STATUS_SUCCESS,
       STATUS_SUCCESS},
      {"256 units", std::u16string(256, u'w'), 0, STATUS_HFS_NAME_TOO_LONG, STATUS_HFS_NAME_TOO_LONG,
       STATUS_HFS_NAME_TOO_LONG, STATUS_HFS_NAME_TOO_LONG},
  };
  TempImage image = NewVolume();
  auto volume = TestVolume::Writable(image.path());
  CatalogInfo created, moved;
  ASSERT_EQ(volume->Create(2, u"Created", false, &created), STATUS_SUCCESS);
  ASSERT_EQ(volume->Create(2, u"Moved", false, &moved), STATUS_SUCCESS);
  ASSERT_EQ(volume->Create(moved.nodeId, u"victim", true), STATUS_SUCCESS);
  size_t createdCount = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::u16string name = c.name;
    EngineName engineName = EngineNameOf(name);
    // An override sets a byte length, so 3 for "abc" ends halfway through a UTF-16 unit.
    if (c.lengthBytes) engineName.length = c.lengthBytes;
    const NTSTATUS create = plus ? c.createPlus : c.create, move = plus ? c.movePlus : c.move;
    EXPECT_EQ(CreateRaw(*volume, created.nodeId, engineName, true), create);
    if (NT_SUCCESS(create)) ++createdCount;
    // Renames victim in place to the bad name.
    const NTSTATUS status = MoveRaw(*volume, moved.nodeId, u"victim", 0, engineName);
    EXPECT_EQ(status, move);
    if (NT_SUCCESS(status)) {
      // Renames it back, so each case starts with victim under its usual name.
      ASSERT_EQ(volume->Move(moved.nodeId, name, 0, u"victim"), STATUS_SUCCESS);
    }
    // Only the successful creates should have left entries in Created.
    EXPECT_EQ(volume->List(created.nodeId).size(), createdCount);
    EXPECT_EQ(Names(volume->List(moved.nodeId)), std::set<std::string>{"victim"});
  }
  ASSERT_EQ(volume->Close(), STATUS_SUCCESS);
  volume.reset();
  ExpectClean(image.path());
}

TEST_P(CatalogChangeTest, SoftwareLockRefusesEveryCatalogChange) {
  TempImage image = NewVolume();
  CatalogInfo folder;
  {
    auto volume = TestVolume::Writable(image.path());
    ASSERT_EQ(volume->Create(2, u"Folder", false, &folder), STATUS_SUCCESS);
    ASSERT_EQ(volume->Create(2, u"File", true), STATUS_SUCCESS);
    ASSERT_EQ(volume->WriteFork(2, u"File", false, std::vector<uint8_t>(5000, 7)), STATUS_SUCCESS);
    // The mask selects the lock flag and the value sets it.
    ASSERT_EQ(SetVolumeInfo(*volume, VOLUME_FLAG_LOCKED, VOLUME_FLAG_LOCKED), STATUS_SUCCESS);
    EXPECT_TRUE(volume->Info().volumeFlags & VOLUME_FLAG_LOCKED);
    ASSERT_EQ(volume->Close(), STATUS_SUCCESS);
  }
  const std::vector<uint8_t> locked = image.Read();
  // Attribute bit 15 on the medium.
  EXPECT_TRUE((hfsPlus() ? Get32(locked.data() + 1024 + 4) : Get16(locked.data() + 1024 + 10)) & 0x8000);
  // Mounted again, so the engine reads the lock from the medium.
  auto volume = TestVolume::Writable(image.path());
  CatalogInfo info;
  // Marked as a file so the set matches the record's kind and is refused for the lock alone.
  info.isFile = 1;
  struct Case {
    const char* what;
    // Each lambda captures the volume by reference and runs only when the loop below calls it, in
    // table order.
    std::function<NTSTATUS()> change;
  } cases[] = {
      {"create", [&] { return volume->Create(2, u"New", true); }},
      {"create folder", [&] { return volume->Create(folder.nodeId, u"New", false); }},
      {"truncate", [&] { return volume->Delete(2, u"File", DELETE_FLAG_TRUNCATE_DATA); }},
      {"delete", [&] { return volume->Delete(2, u"File", DELETE_FLAG_ALL); }},
      {"delete folder", [&] { return volume->Delete(2, u"Folder", DELETE_FLAG_ALL); }},
      {"rename", [&] { return volume->Move(2, u"File", 0, u"Other"); }},
      {"move", [&] { return volume->Move(2, u"File", folder.nodeId, u"File"); }},
      {"set information", [&] { return SetInfo(*volume, 2, u"File", SET_FLAGS, info); }},
  };
  for (const Case& c : cases) EXPECT_EQ(c.change(), STATUS_MEDIA_WRITE_PROTECTED) << c.what;
  ASSERT_EQ(volume->Flush(), STATUS_SUCCESS);
  // Flush writes out anything pending, so an unchanged image shows no refused change reached it.
  EXPECT_TRUE(image.Read() == locked) << "a refused change reached the image";
  // Reads still work; unlocking makes the volume writable again.
  NTSTATUS read;
  EXPECT_EQ(volume->ReadFork(2, u"File", false, &read).size(), 5000u);
  // Same mask, value 0: clears the lock.
  ASSERT_EQ(SetVolumeInfo(*volume, VOLUME_FLAG_LOCKED, 0), STATUS_SUCCESS);
  EXPECT_EQ(volume->Move(2, u"File", folder.nodeId, u"File"), STATUS_SUCCESS);
  ASSERT_EQ(volume->Close(), STATUS_SUCCESS);
  volume.reset();
  ExpectClean(image.path());
  // File moved into Folder, so only Folder stays in the root.
  ExpectToolsListRoot(image.path(), hfsPlus(), {"Folder"});
}

TEST_P(CatalogChangeTest, VolumeNameMustFitMacRoman) {
  struct Case {
    const char* what;
    std::u16string name;
    NTSTATUS status;
  } cases[] = {
      {"not in Mac Roman", u"Disk \u6F22", STATUS_HFS_NAME_UNREPRESENTABLE},
      {"28 characters", std::u16string(28, u'n'), STATUS_HFS_NAME_TOO_LONG},
      {"colon", u"Disk:2", STATUS_HFS_NAME_UNREPRESENTABLE},
      {"27 characters", std::u16string(27, u'm'), STATUS_SUCCESS},
      {"plain", u"Plain Name", STATUS_SUCCESS},
  };
  TempImage image = NewVolume();
  auto volume = TestVolume::Writable(image.path());
  std::u16string current = hfsPlus() ? u"123456789ABCDE" : u"Changes";
  for (const Case& c : cases) {
    // Cases run in order, and a refused rename must leave the previous name in place.
    EXPECT_EQ(SetVolumeInfo(*volume, VOLINFO_FLAG_RENAME, 0, c.name), c.status) << c.what;
    if (NT_SUCCESS(c.status)) current = c.name;
    uint32_t parent;
    std::u16string name;
    // The root folder's thread (ID 2) carries the volume name under parent 1.
    ASSERT_EQ(LookupById(*volume, 2, &parent, &name), STATUS_SUCCESS);
    EXPECT_EQ(name, current) << c.what;
    EXPECT_EQ(parent, 1u);
  }
  ASSERT_EQ(volume->Close(), STATUS_SUCCESS);
  volume.reset();
  ExpectClean(image.path());
  if (hfsPlus()) {
    std::string root;
    if (oracle::SevenZipList(image.path(), &root)) {
      EXPECT_EQ(root, "Plain Name");
    }
  } else {
    // The MDB carries the name too.
    const std::vector<uint8_t> bytes = image.Read();
    // The MDB name is a length byte at offset 36 followed by the characters.
    EXPECT_EQ(std::string(bytes.begin() + 1024 + 37, bytes.begin() + 1024 + 37 + bytes[1024 + 36]), "Plain Name");
  }
}

INSTANTIATE_TEST_SUITE_P(Formats, CatalogChangeTest, ::testing::Values(false, true), FormatName);

// Sets TZ for one test (dates of HFS are local time) and puts the previous zone back.
class TimeZone {
 public:
  explicit TimeZone(const char* zone) {
    // The old zone is saved only when TZ was set, so the destructor can tell restoring apart from
    // unsetting.
    if (const char* old = std::getenv("TZ")) saved_ = old;
    setenv("TZ", zone, 1);
    // tzset makes the C library use the new TZ value for later local-time conversions.
    tzset();
  }
  ~TimeZone() {
    if (saved_) {
      setenv("TZ", saved_->c_str(), 1);
    } else {
      // TZ was not set before, so it is removed again.
      unsetenv("TZ");
    }
    tzset();
  }

 private:
  std::optional<std::string> saved_;
};

// The creation date of an HFS+ volume inside an HFS wrapper goes into both headers: the
// wrapper's MDB (local time) and the embedded volume header (UTC).
TEST(WrappedVolumeTest, CreationDateReachesTheWrapperToo) {
  TimeZone zone("EST5");  // five hours behind UTC, no daylight saving
  TempImage image = TempImage::FromFixture("made-hfsplus-wrapped-empty.img");
  // 2021-03-04 05:06:07 UTC.
  constexpr uint32_t kMacSeconds = 3697679167u;  // since 1904
  // Shifts the seconds to the host clock's earlier epoch and scales them by 10,000,000 into
  // 100-nanosecond ticks.
  constexpr uint64_t kHostTime = (kMacSeconds + 9561628800ull) * 10000000ull;
  {
    // With this engine setting the embedded HFS+ volume is mounted, as the HFS_PLUS flag check
    // confirms.
    TestEngine engine({{"EnableSequoiaSupport", 1}});
    auto volume = TestVolume::Writable(image.path());
    ASSERT_EQ(volume->mountStatus(), STATUS_SUCCESS);
    ASSERT_TRUE(volume->Info().volumeFlags & VOLUME_FLAG_HFS_PLUS);
    ASSERT_EQ(SetVolumeInfo(*volume, VOLINFO_FLAG_SET_CREATED, 0, u"", kHostTime), STATUS_SUCCESS);
    EXPECT_EQ(volume->Info().createDate, kHostTime);
    ASSERT_EQ(volume->Close(), STATUS_SUCCESS);
  }
  const std::vector<uint8_t> bytes = image.Read();
  const uint8_t* mdb = bytes.data() + 1024;
  ASSERT_EQ(Get16(mdb), 0x4244);        // "BD"
  ASSERT_EQ(Get16(mdb + 124), 0x482B);  // embedded "H+"
  // Byte offset of the embedded volume: the MDB's first allocation block, counted in 512-byte
  // sectors, plus the embedded extent's start block times the allocation block size.
  const uint64_t embedded = uint64_t{Get16(mdb + 28)} * 512 + uint64_t{Get16(mdb + 126)} * Get32(mdb + 20);
  // Leaves room for the embedded header at 1024 bytes into the embedded volume.
  ASSERT_LT(embedded + 1536, bytes.size());
  const uint8_t* vh = bytes.data() + embedded + 1024;
  ASSERT_EQ(Get16(vh), 0x482B);
  // The embedded header keeps the creation date in UTC.
  EXPECT_EQ(Get32(vh + 16), kMacSeconds);
  // The wrapper keeps local time; under EST5 that is 5 × 3600 = 18000 seconds less.
  EXPECT_EQ(Get32(mdb + 2), kMacSeconds - 5 * 3600);
  {
    // The wrapper, mounted on its own, shows the same moment.
    TestEngine engine({{"EnableSequoiaSupport", 0}});
    TestVolume wrapper(image.path());
    ASSERT_EQ(wrapper.mountStatus(), STATUS_SUCCESS);
    EXPECT_FALSE(wrapper.Info().volumeFlags & VOLUME_FLAG_HFS_PLUS);
    // Converting the wrapper's local date back under EST5 must give the same host time.
    EXPECT_EQ(wrapper.Info().createDate, kHostTime);
  }
  ExpectClean(image.path());
}

}  // namespace
