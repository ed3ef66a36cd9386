// The directory name cache over real engine volumes: building a directory's names, the lookups,
// adding and removing names, pages, buckets, eviction, invalidation and failed builds.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "name_cache_buckets.h"
#include "name_cache_entry.h"
#include "name_cache_pages.h"
#include "name_cache_state.h"
#include "name_cache_test_support.h"

namespace {

// The directory ID these tests pass as the volume root. Listing it gives the top-level items, and
// every image's top-level names are looked up under it.
constexpr uint32_t kRoot = 2;

// The root of this image holds names that are awkward on Windows and names that collide.
const char* const kAwkwardImage =
    "printf alpha > a; printf report > b; printf plan > c; printf star > d; printf question > e\n"
    "printf con > f; printf context > g; printf fork > h\n"
    "hcopy -r a ':Alpha.txt'\n"
    "hcopy -r b ':Quarterly Report 2001.xls'\n"
    "hmkdir ':Projects'\n"
    "hcopy -r c ':Projects:Plan'\n"
    "hcopy -r d ':x*y.txt'\n"
    "hcopy -r e ':x?y.txt'\n"
    "hcopy -r d ':Summer*2001.text'\n"
    "hcopy -r e ':Summer?2001.text'\n"
    "hcopy -r f ':CON'\n"
    "hcopy -r g ':CON.txt'\n"
    "hcopy -r h ':Resource.frk'\n";

// Tries each bucket lock without waiting and unlocks it at once, so the check holds nothing
// afterwards. It stops at the first bucket already held, which lets tests prove that every earlier
// open or failed build gave its lock back.
bool AllBucketsFree() {
  // Each of the kNameCacheBucketCount buckets is probed. A bucket held by the calling thread also
  // counts as taken, because a later test expects TryLockNameCacheBucket to fail on buckets this
  // thread holds.
  for (uint32_t bucket = 0; bucket < kNameCacheBucketCount; ++bucket) {
    if (!TryLockNameCacheBucket(bucket)) return false;
    UnlockNameCacheBucket(bucket);
  }
  return true;
}

// Upper-cases only ASCII letters of the narrowed name. The sets in the listing test then treat
// "Alpha.txt" and "ALPHA.TXT" as one name, which matches the cache refusing a long name taken in
// any case.
std::string Upper(const std::u16string& text) {
  std::string out = Narrow(text);
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

// The entries of a pinned directory, in page and chain order.
std::vector<const uint8_t*> EntriesOf(uint32_t handle) {
  // The handle must be pinned by an open request. The walk reads the slot's page chain and each
  // page's entry chain with no locking of its own.
  std::vector<const uint8_t*> entries;
  for (uint8_t* page = PinnedNameCacheSlot(handle).firstPage; page; page = NextNamePage(page))
    for (uint8_t* entry = FirstPageEntry(page); entry; entry = NextPageEntry(entry)) entries.push_back(entry);
  return entries;
}

// Counts the pages chained from the pinned slot. A directory whose entries fit together has
// exactly one page.
size_t PagesOf(uint32_t handle) {
  size_t pages = 0;
  for (uint8_t* page = PinnedNameCacheSlot(handle).firstPage; page; page = NextNamePage(page)) ++pages;
  return pages;
}

// Whether the directory has a slot with its names (looked at without changing anything).
bool IsCached(uintptr_t key, uint32_t directoryId) {
  // Takes the bucket lock itself, so it must not be called while this thread holds that bucket.
  // The tests call it only after releasing their handles.
  const uint32_t bucket = NameCacheBucketOf(key, directoryId);
  LockNameCacheBucket(bucket);
  const int slot = FindNameCacheSlot(bucket, key, directoryId);
  // A slot found without a first page still counts as not cached, so the slot lookup alone would
  // not answer the question.
  const bool cached = slot >= 0 && g_nameCache.buckets[bucket].slots[slot].firstPage != nullptr;
  UnlockNameCacheBucket(bucket);
  return cached;
}

// Caches a directory with one name that is not on the volume, so that a later rebuild shows
// (the name is gone) and a kept cache shows too (it is still there).
void CacheWithMarker(uintptr_t key, uint32_t directoryId) {
  // The ASSERTs return only from this helper, not from the calling test. The handle is released,
  // so the marker stays only as long as the directory's slot is not evicted or invalidated.
  OpenDirectoryNamesRequest open = OpenNames(key, directoryId);
  ASSERT_EQ(open.status, STATUS_SUCCESS);
  // Node 900000 is used for the marker only. The rebuild from the volume never produces it, which
  // is why its presence tells a kept cache from a rebuilt one.
  ASSERT_EQ(AddName(open.handle, 900000, u"Marker").status, STATUS_SUCCESS);
  ASSERT_EQ(ReleaseNames(open.handle).status, STATUS_SUCCESS);
}

// The expected buckets follow repeated folding of key xor directory. While the value is 8 or more
// it becomes its value shifted right by 3, xored with its low 3 bits. Equal key and directory, as
// in the all-ones case, xor to 0 and stay in bucket 0.
TEST(NameCacheBucketOf, FoldsKeyXorDirectoryBelowEight) {
  struct Case {
    uintptr_t key;
    uint32_t directory;
    uint32_t bucket;
  } cases[] = {
      {0, 2, 2},                  // below 8 already
      {0, 8, 1},                  // 8 -> 1 xor 0
      {0x10, 3, 1},               // 19 -> 2 xor 3
      {0x1000, 0x10, 3},          // 4112 -> 514 -> 66 -> 10 -> 3
      {0xFFFFFFFF, 0xFFFFFFFF, 0},
      {0x55550000, 0x1234, 1},
  };
  // SCOPED_TRACE names the key of the failing case, since several cases share a directory value.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    EXPECT_EQ(NameCacheBucketOf(c.key, c.directory), c.bucket);
  }
  // Sweeps 4999 directory IDs under one key so any fold that leaves a value of 8 or more would
  // fail here.
  for (uint32_t directory = 1; directory < 5000; ++directory) ASSERT_LT(NameCacheBucketOf(0xDEADBEEF, directory), 8u);
}

// --- building and looking up ----------------------------------------------------------------

TEST_F(NameCacheTest, ListedItemsHaveUniqueValidNamesThatFindThem) {
  // Runs against both the hand-built awkward image and an HFS+ fixture, so the naming rules hold
  // on either catalog format.
  HfsImage awkward(kAwkwardImage);
  TempImage plus = TempImage::FromFixture("dfvfs-hfsplus.raw");
  for (const std::filesystem::path& image : {awkward.path(), plus.path()}) {
    SCOPED_TRACE(image.string());
    TestVolume volume(image);
    ASSERT_EQ(volume.mountStatus(), STATUS_SUCCESS);
    const uintptr_t key = KeyOf(volume);
    // Only the root and its immediate subfolders are checked; deeper folders are not visited.
    std::vector<uint32_t> folders = {kRoot};
    for (const auto& [name, info] : volume.List(kRoot))
      if (!info.isFile) folders.push_back(info.nodeId);
    // Each folder gets fresh name sets, because uniqueness is required only among the items of one
    // directory.
    for (uint32_t folder : folders) {
      std::set<std::string> longNames, shortNames;
      for (const auto& [macName, info] : volume.List(folder)) {
        SCOPED_TRACE(Narrow(macName));
        NamesResult names = NamesOf(key, folder, info.nodeId);
        ASSERT_EQ(names.status, STATUS_SUCCESS);
        // insert(...).second is false when the upper-cased name is already in the set, so a
        // duplicate in any case fails the test.
        EXPECT_TRUE(longNames.insert(Upper(names.longName)).second) << Narrow(names.longName);
        EXPECT_TRUE(shortNames.insert(Upper(names.shortName)).second) << Narrow(names.shortName);
        // The short name's size is counted in UTF-16 units. The limit of 12 is the 8.3 form with
        // its dot, e.g. "QUARTE~1.XLS".
        EXPECT_LE(names.shortName.size(), 12u);
        // Long names must not hold control characters below 0x20 or any Windows-reserved
        // character. Mac names with "*" or "?" must therefore come back rewritten.
        for (char16_t c : names.longName) EXPECT_TRUE(c >= 0x20 && !std::strchr("\\/:*?\"<>|", c)) << int(c);
        for (const std::u16string& shown : {names.longName, names.shortName}) {
          // Both shown names must resolve back to the same node and the original Mac name. Folders
          // report NAME_IS_FOLDER rather than success, though nodeId and macName are still filled
          // in.
          LookupResult found = LookupName(key, folder, shown);
          EXPECT_EQ(found.status, info.isFile ? STATUS_SUCCESS : NAME_IS_FOLDER) << Narrow(shown);
          EXPECT_EQ(found.nodeId, info.nodeId) << Narrow(shown);
          EXPECT_EQ(found.macName, macName) << Narrow(shown);
        }
      }
    }
    // As a front end does when it lets a volume go: the next volume may get the same handle.
    EXPECT_EQ(Invalidate(key, 0), STATUS_SUCCESS);
  }
  // Checked after both images, so no lookup, name query or invalidation left a bucket locked.
  EXPECT_TRUE(AllBucketsFree());
}

// Each content file written into the image holds a distinct word. Reading the fork found through a
// Windows name therefore shows which Mac item that name really opened.
TEST_F(NameCacheTest, MacNamesThatCollideOnWindowsKeepTheFirstAndNumberTheRest) {
  HfsImage image(kAwkwardImage);
  TestVolume volume(image.path());
  const uintptr_t key = KeyOf(volume);
  std::vector<std::pair<std::u16string, CatalogInfo>> items = volume.List(kRoot);
  // An unknown Mac name records a failure and yields node 0, and the later lookups then fail
  // visibly instead of crashing.
  auto nodeOf = [&](const std::u16string& mac) {
    for (const auto& [name, info] : items)
      if (name == mac) return info.nodeId;
    ADD_FAILURE() << "no item " << Narrow(mac);
    return 0u;
  };
  // Of two names that become the same Windows name, the one listed first keeps it.
  auto listedBefore = [&](const std::u16string& a, const std::u16string& b) {
    // Compares the positions of the two names in the listing order. A name that is missing gives
    // the end iterator, so it counts as listed last.
    return std::find_if(items.begin(), items.end(), [&](auto& i) { return i.first == a; }) <
           std::find_if(items.begin(), items.end(), [&](auto& i) { return i.first == b; });
  };
  // Which of a colliding pair keeps the plain name depends on catalog order. The test reads that
  // order from the volume rather than assuming it.
  const bool starFirst = listedBefore(u"x*y.txt", u"x?y.txt");
  const bool summerStarFirst = listedBefore(u"Summer*2001.text", u"Summer?2001.text");
  struct Case {
    std::u16string mac;
    std::u16string longName;
    std::u16string shortName;  // empty: not checked
    std::string content;
  } cases[] = {
      {u"Summer*2001.text", summerStarFirst ? u"Summer_2001.text" : u"Summer_2001~1.text", u"", "star"},
      {u"Summer?2001.text", summerStarFirst ? u"Summer_2001~1.text" : u"Summer_2001.text", u"", "question"},
      // x_y~1.txt is the first one's short name (X_Y~1.TXT), so the second takes ~2.
      {u"x*y.txt", starFirst ? u"x_y.txt" : u"x_y~2.txt", u"", "star"},
      {u"x?y.txt", starFirst ? u"x_y~2.txt" : u"x_y.txt", u"", "question"},
      {u"CON", u"CON~1", u"", "con"},
      {u"CON.txt", u"CON~1.txt", u"", "context"},
      {u"Resource.frk", u"Resource~1.frk", u"", "fork"},
      {u"Quarterly Report 2001.xls", u"Quarterly Report 2001.xls", u"QUARTE~1.XLS", "report"},
      {u"Alpha.txt", u"Alpha.txt", u"ALPHA.TXT", "alpha"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Narrow(c.mac));
    NamesResult names = NamesOf(key, kRoot, nodeOf(c.mac));
    ASSERT_EQ(names.status, STATUS_SUCCESS);
    EXPECT_EQ(Narrow(names.longName), Narrow(c.longName));
    if (!c.shortName.empty()) {
      EXPECT_EQ(Narrow(names.shortName), Narrow(c.shortName));
    }
    // The shown name opens the item it names.
    LookupResult found = LookupName(key, kRoot, names.longName);
    ASSERT_EQ(found.status, STATUS_SUCCESS);
    NTSTATUS read = -1;
    // The Mac name from the lookup is what reads the item. Matching content proves the numbered
    // Windows name leads to the right one of two colliding items.
    std::vector<uint8_t> data = volume.ReadFork(kRoot, found.macName, false, &read);
    EXPECT_EQ(read, STATUS_SUCCESS);
    EXPECT_EQ(std::string(data.begin(), data.end()), c.content);
  }
}

// Names are matched without regard to case, both long and short. The pseudo folder, "." and ".."
// answer by status rather than by an item of the volume.
TEST_F(NameCacheTest, LookupWindowsNameAnswersByLongAndShortName) {
  HfsImage image(kAwkwardImage);
  TestVolume volume(image.path());
  const uintptr_t key = KeyOf(volume);
  CatalogInfo alpha, projects;
  ASSERT_EQ(volume.Lookup(kRoot, u"Alpha.txt", &alpha), STATUS_SUCCESS);
  ASSERT_EQ(volume.Lookup(kRoot, u"Projects", &projects), STATUS_SUCCESS);
  struct Case {
    std::u16string name;
    uint8_t flags;
    NTSTATUS status;
    uint32_t nodeId;
    std::u16string macName;
  } cases[] = {
      {u"Alpha.txt", 0, STATUS_SUCCESS, alpha.nodeId, u"Alpha.txt"},
      {u"aLPHA.TXT", 0, STATUS_SUCCESS, alpha.nodeId, u"Alpha.txt"},
      {u"quarte~1.xls", 0, STATUS_SUCCESS, 0, u"Quarterly Report 2001.xls"},
      {u"Projects", 0, NAME_IS_FOLDER, projects.nodeId, u"Projects"},
      {u"PROJECTS", LOOKUP_FLAG_NO_RESOURCE_FOLDER, NAME_IS_FOLDER, projects.nodeId, u"Projects"},
      {u".", 0, NAME_IS_FOLDER, 0, u""},
      {u"..", 0, NAME_IS_FOLDER, 0, u""},
      {u"Resource.frk", 0, NAME_IS_RESOURCE_FOLDER, 0, u""},
      {u"RESOURCE.FRK", LOOKUP_FLAG_NO_RESOURCE_FOLDER, STATUS_OBJECT_NAME_NOT_FOUND, 0, u""},
      {u"Resource~1.frk", LOOKUP_FLAG_NO_RESOURCE_FOLDER, STATUS_SUCCESS, 0, u"Resource.frk"},
      {u"Alpha", 0, STATUS_OBJECT_NAME_NOT_FOUND, 0, u""},
      {u"Alpha.txt ", 0, STATUS_OBJECT_NAME_NOT_FOUND, 0, u""},
      {u"", 0, STATUS_OBJECT_NAME_NOT_FOUND, 0, u""},
      {u"x*y.txt", 0, STATUS_OBJECT_NAME_NOT_FOUND, 0, u""},  // the Mac name is not a Windows name here
  };
  // A zero nodeId or empty macName in a case means that field is not checked, e.g. for "." and
  // "..", which have no catalog node here.
  for (const Case& c : cases) {
    SCOPED_TRACE(Narrow(c.name));
    LookupResult found = LookupName(key, kRoot, c.name, c.flags);
    EXPECT_EQ(found.status, c.status);
    // The short-name case leaves nodeId at 0 because the report's node is not fetched in this
    // test.
    if (c.nodeId) {
      EXPECT_EQ(found.nodeId, c.nodeId);
    }
    if (!c.macName.empty()) {
      EXPECT_EQ(Narrow(found.macName), Narrow(c.macName));
    }
  }
  // The items of a subfolder are found in it, not in its parent.
  EXPECT_EQ(LookupName(key, projects.nodeId, u"plan").status, STATUS_SUCCESS);
  // Lookup is per directory, so "Plan" is not found in the root even though it exists one level
  // down.
  EXPECT_EQ(LookupName(key, kRoot, u"Plan").status, STATUS_OBJECT_NAME_NOT_FOUND);
  EXPECT_TRUE(AllBucketsFree());
}

// With LOOKUPID_FLAG_RESOURCE_FOLDER the pseudo folder's two names come back even with key,
// directory and node all zero, so no directory is built for it.
TEST_F(NameCacheTest, LookupNamesByIdGivesBothNames) {
  HfsImage image(kAwkwardImage);
  TestVolume volume(image.path());
  const uintptr_t key = KeyOf(volume);
  CatalogInfo report;
  ASSERT_EQ(volume.Lookup(kRoot, u"Quarterly Report 2001.xls", &report), STATUS_SUCCESS);
  struct Case {
    const char* what;
    uintptr_t key;
    uint32_t directory;
    uint32_t nodeId;
    uint8_t flags;
    NTSTATUS status;
    std::u16string longName, shortName;
  } cases[] = {
      {"a file", key, kRoot, report.nodeId, 0, STATUS_SUCCESS, u"Quarterly Report 2001.xls", u"QUARTE~1.XLS"},
      {"a node of another folder", key, 16, report.nodeId, 0, STATUS_NOT_FOUND, u"", u""},
      {"a node that does not exist", key, kRoot, 777777, 0, STATUS_NOT_FOUND, u"", u""},
      {"the pseudo folder, without the cache", 0, 0, 0, LOOKUPID_FLAG_RESOURCE_FOLDER, STATUS_SUCCESS, u"Resource.frk",
       u"RESOURCE.FRK"},
  };
  // The failing cases must also leave both names empty, so a not-found answer writes no partial
  // names.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    NamesResult names = NamesOf(c.key, c.directory, c.nodeId, c.flags);
    EXPECT_EQ(names.status, c.status);
    EXPECT_EQ(Narrow(names.longName), Narrow(c.longName));
    EXPECT_EQ(Narrow(names.shortName), Narrow(c.shortName));
  }
  EXPECT_TRUE(AllBucketsFree());
}

// Modes 2 and 3 differ in whether "RESOURCE.FRK" is the pseudo folder. In mode 3 the Mac file of
// that name keeps it, instead of being numbered "Resource~1.frk".
TEST_F(NameCacheTest, ResourceModeThreeKeepsThePseudoFolderOut) {
  HfsImage image(kAwkwardImage);
  TestVolume volume(image.path());
  const uintptr_t key = KeyOf(volume);
  struct Case {
    uint8_t mode;
    NTSTATUS pseudo;                // LookupWindowsName of "RESOURCE.FRK"
    std::u16string macFileShownAs;  // the Mac file named Resource.frk
  } cases[] = {{2, NAME_IS_RESOURCE_FOLDER, u"Resource~1.frk"}, {3, STATUS_SUCCESS, u"Resource.frk"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    // The mode is set before the first lookup. Each loop pass's lookup builds the root's names,
    // and the entry count below shows whether the pseudo entry was built.
    SetByte("ResourceMode", c.mode);
    EXPECT_EQ(LookupName(key, kRoot, u"RESOURCE.FRK").status, c.pseudo);
    LookupResult file = LookupName(key, kRoot, c.macFileShownAs);
    EXPECT_EQ(file.status, STATUS_SUCCESS);
    EXPECT_EQ(Narrow(file.macName), "Resource.frk");
    OpenDirectoryNamesRequest open = OpenNames(key, kRoot);
    int pseudoEntries = 0;
    // Only entries carrying kNameEntryResourceFolder are counted. The Mac file Resource.frk is a
    // normal entry and is not counted.
    for (const uint8_t* entry : EntriesOf(open.handle)) pseudoEntries += (EntryFlags(entry) & kNameEntryResourceFolder) != 0;
    // The handle is released without discard, so the root built in mode 2 stays cached into the
    // mode-3 pass. The expected counts still pass as shown.
    EXPECT_EQ(pseudoEntries, c.mode == 3 ? 0 : 1);
    ReleaseNames(open.handle);
  }
}

// --- arguments and capacities -----------------------------------------------------------------

TEST_F(NameCacheTest, CapacitiesMustHoldTheNames) {
  // Lengths and capacities are in bytes. "Alpha.txt" is 9 UTF-16 units, so 18 bytes, and 16 is one
  // character short.
  HfsImage image(kAwkwardImage);
  TestVolume volume(image.path());
  const uintptr_t key = KeyOf(volume);
  CatalogInfo alpha;
  ASSERT_EQ(volume.Lookup(kRoot, u"Alpha.txt", &alpha), STATUS_SUCCESS);
  const std::u16string name = u"Alpha.txt";  // 18 bytes, Mac name the same

  // lengthOut is the macNameLength read back after the call. A too-small capacity of 16 is left as
  // 16, while capacity 0 gets the needed 18 with success.
  struct MacCase {
    uint16_t capacity;
    NTSTATUS status;
    uint16_t lengthOut;
  } macCases[] = {{18, STATUS_SUCCESS, 18}, {16, STATUS_INVALID_PARAMETER, 16}, {0, STATUS_SUCCESS, 18}};
  // The buffer is 16 units (32 bytes), so it can hold the 18-byte name. Only the declared capacity
  // decides whether the name fits.
  for (const MacCase& c : macCases) {
    SCOPED_TRACE(c.capacity);
    char16_t mac[16];
    std::fill(std::begin(mac), std::end(mac), u'#');
    LookupWindowsNameRequest request;
    request.volumeKey = key;
    request.directoryId = kRoot;
    request.nameLength = 18;
    request.name = name.data();
    request.macNameLength = c.capacity;
    request.macName = mac;
    LookupWindowsName(&request);
    EXPECT_EQ(request.status, c.status);
    EXPECT_EQ(request.macNameLength, c.lengthOut);
    // Covers both capacity 16 and capacity 0. With 0 the call only reports the length, and neither
    // case writes any character.
    if (c.capacity < 18) {
      EXPECT_EQ(mac[0], u'#');  // nothing copied
    }
  }

  // The short buffer is 12 units, i.e. 24 bytes. "ALPHA.TXT" needs 18 and "RESOURCE.FRK" needs 24,
  // so 22 is one character short.
  struct NamesCase {
    const char* what;
    uint8_t flags;
    uint16_t longCapacity, shortCapacity;
    NTSTATUS status;
  } namesCases[] = {
      {"both fit exactly", 0, 18, 18, STATUS_SUCCESS},
      {"long name does not fit", 0, 16, 24, STATUS_INVALID_PARAMETER},
      {"short name does not fit", 0, 512, 16, STATUS_INVALID_PARAMETER},
      {"pseudo folder fits exactly", LOOKUPID_FLAG_RESOURCE_FOLDER, 24, 24, STATUS_SUCCESS},
      {"pseudo folder long name does not fit", LOOKUPID_FLAG_RESOURCE_FOLDER, 22, 24, STATUS_INVALID_PARAMETER},
      {"pseudo folder short name does not fit", LOOKUPID_FLAG_RESOURCE_FOLDER, 24, 22, STATUS_INVALID_PARAMETER},
  };
  // Only the status is checked; the names are covered elsewhere. Each too-small capacity must fail
  // even when the other name would fit.
  for (const NamesCase& c : namesCases) {
    SCOPED_TRACE(c.what);
    char16_t longName[256], shortName[12];
    LookupNamesByIdRequest request;
    request.flags = c.flags;
    request.volumeKey = key;
    request.directoryId = kRoot;
    request.nodeId = alpha.nodeId;
    request.longNameLength = c.longCapacity;
    request.longName = longName;
    request.shortNameLength = c.shortCapacity;
    request.shortName = shortName;
    LookupNamesById(&request);
    EXPECT_EQ(request.status, c.status);
  }
  EXPECT_TRUE(AllBucketsFree());
}

// The root stays pinned for the whole test, so the add and remove cases reach argument checks on a
// valid handle.
TEST_F(NameCacheTest, InvalidArgumentsAreRefused) {
  HfsImage image(kAwkwardImage);
  TestVolume volume(image.path());
  const uintptr_t key = KeyOf(volume);
  OpenDirectoryNamesRequest open = OpenNames(key, kRoot);
  ASSERT_EQ(open.status, STATUS_SUCCESS);
  const uint32_t handle = open.handle;
  // Handles carry 0x8000 plus the bucket in the high half and the slot in the low half. Flipping
  // the low bit keeps the bucket but names a neighbouring slot, e.g. slot 0 becomes slot 1.
  const uint32_t unpinned = (handle & 0xFFFF0000u) | ((handle & 0xFFFFu) ^ 1u);  // another slot of the bucket
  std::u16string big(256, u'a'), huge(257, u'a');
  char16_t shortBuffer[13] = {};

  // Lengths are bytes. The Mac name always points at the 257-unit buffer, so only the byte counts
  // passed decide which limit is crossed.
  auto add = [&](uint32_t h, uint16_t macBytes, uint16_t longBytes, uint16_t shortBytes, const char16_t* longName) {
    AddDirectoryNameRequest request;
    request.handle = h;
    request.nodeId = 4242;
    request.macNameLength = macBytes;
    request.macName = huge.data();
    request.longNameLength = longBytes;
    request.longName = longName;
    request.shortNameLength = shortBytes;
    request.shortName = shortBuffer;
    AddDirectoryName(&request);
    return request.status;
  };
  // Each case is a callable, so every refusal runs under its own trace. The limits tested are 510
  // bytes for Mac names, 512 for long names and 24 for short names, and every length must be even.
  struct Case {
    const char* what;
    std::function<NTSTATUS()> call;
  } cases[] = {
      {"open: directory 0", [&] { return OpenNames(key, 0).status; }},
      {"open: the same directory twice", [&] { return OpenNames(key, kRoot, kRoot).status; }},
      {"open: volume key 0", [&] { return OpenNames(0, kRoot).status; }},
      {"lookup: directory 0", [&] { return LookupName(key, 0, u"Alpha.txt").status; }},
      {"names by ID: node 0", [&] { return NamesOf(key, kRoot, 0).status; }},
      {"add: Mac name above 510 bytes", [&] { return add(handle, 512, 10, 0, big.data()); }},
      {"add: long name above 512 bytes", [&] { return add(handle, 10, 514, 0, huge.data()); }},
      {"add: short name above 24 bytes", [&] { return add(handle, 10, 10, 26, big.data()); }},
      {"add: neither a long nor a short name", [&] { return add(handle, 10, 0, 0, nullptr); }},
      {"add: an odd name length", [&] { return add(handle, 10, 9, 0, big.data()); }},
      {"add: no buffer for a long name", [&] { return add(handle, 10, 10, 0, nullptr); }},
      {"add: not a handle", [&] { return add(0x12345678, 10, 10, 0, big.data()); }},
      {"add: a handle of a slot nobody pinned", [&] { return add(unpinned, 10, 10, 0, big.data()); }},
      {"remove: node 0", [&] { return RemoveName(handle, 0); }},
      {"remove: not a handle", [&] { return RemoveName(0x80080000, 3); }},
      {"release: not a handle", [&] { return ReleaseNames(0x00010002).status; }},
  };
  // None of these may change the pinned root. The release after the loop must still succeed, and
  // all buckets must end free.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.call(), STATUS_INVALID_PARAMETER);
  }
  EXPECT_EQ(ReleaseNames(handle).status, STATUS_SUCCESS);
  EXPECT_TRUE(AllBucketsFree());
}

// --- adding and removing names ---------------------------------------------------------------

TEST_F(NameCacheTest, AddDirectoryNameMakesShortNamesAndRefusesTakenNames) {
  // Nodes are numbered from 5001 in case order, so the first added name is node 5001, which is
  // queried by ID after the release.
  HfsImage image(kAwkwardImage);
  TestVolume volume(image.path());
  const uintptr_t key = KeyOf(volume);
  OpenDirectoryNamesRequest open = OpenNames(key, kRoot);
  ASSERT_EQ(open.status, STATUS_SUCCESS);
  // firstNumber 0 leaves numbering to the cache. A given number starts the ~N search there, as
  // "ANNUAL~5.DOC" shows.
  struct Case {
    std::u16string longName, shortName;  // shortName empty: made by the cache
    uint16_t firstNumber;
    NTSTATUS status;
    std::u16string madeShortName;
  } cases[] = {
      {u"Quarterly Results.xls", u"", 0, STATUS_SUCCESS, u"QUARTE~2.XLS"},  // ~1 is on the volume
      {u"Budget.xls", u"", 0, STATUS_SUCCESS, u"BUDGET.XLS"},
      {u"budget.XLS", u"", 0, STATUS_ACCESS_DENIED, u""},                 // long name taken (any case)
      {u"QUARTE~1.XLS", u"", 0, STATUS_ACCESS_DENIED, u""},               // equals a short name
      {u"Something", u"ALPHA.TXT", 0, STATUS_ACCESS_DENIED, u""},         // short name taken
      {u"Annual Summary.doc", u"", 5, STATUS_SUCCESS, u"ANNUAL~5.DOC"},  // first number given
      {u"", u"NOTES.TXT", 0, STATUS_SUCCESS, u""},                        // the short name serves as both
      {u"notes.txt", u"", 0, STATUS_ACCESS_DENIED, u""},
      {u"CON.txt", u"", 0, STATUS_ACCESS_DENIED, u""},  // a device name counts as present
      {u"con", u"", 0, STATUS_ACCESS_DENIED, u""},
      {u"", u"LPT1.TXT", 0, STATUS_ACCESS_DENIED, u""},
      {u"Console.txt", u"", 0, STATUS_SUCCESS, u"CONSOLE.TXT"},
      {u"CON~1", u"", 0, STATUS_ACCESS_DENIED, u""},  // the Mac file CON is listed so
  };
  // Pre-incremented, so node IDs are 5001, 5002 and so on; refused cases also use up a number.
  uint32_t nodeId = 5000;
  for (const Case& c : cases) {
    SCOPED_TRACE(Narrow(c.longName.empty() ? c.shortName : c.longName));
    // All adds go through one pinned handle, so each case sees the names added by the earlier
    // ones, e.g. "budget.XLS" collides with "Budget.xls" added just before.
    AddResult added = AddName(open.handle, ++nodeId, c.longName, c.shortName, false, c.firstNumber);
    EXPECT_EQ(added.status, c.status);
    if (!c.madeShortName.empty()) {
      EXPECT_EQ(Narrow(added.shortName), Narrow(c.madeShortName));
    }
  }
  ASSERT_EQ(ReleaseNames(open.handle).status, STATUS_SUCCESS);

  // What was added is found by both names, and by ID; folders as folders.
  struct Found {
    std::u16string name;
    NTSTATUS status;
  } found[] = {{u"Quarterly Results.xls", STATUS_SUCCESS},
               {u"quarte~2.xls", STATUS_SUCCESS},
               {u"Notes.txt", STATUS_SUCCESS},
               {u"budget.xls", STATUS_SUCCESS},
               {u"CON.txt", STATUS_OBJECT_NAME_NOT_FOUND}};
  for (const Found& f : found) EXPECT_EQ(LookupName(key, kRoot, f.name).status, f.status) << Narrow(f.name);
  // Node 5001 is the first case's "Quarterly Results.xls". Its made short name is kept in the
  // cache and returned by ID after release.
  EXPECT_EQ(Narrow(NamesOf(key, kRoot, 5001).shortName), "QUARTE~2.XLS");

  // Reopening the same directory pins the kept names again. The earlier additions are still there
  // because nothing discarded them.
  open = OpenNames(key, kRoot);
  EXPECT_EQ(AddName(open.handle, 6000, u"New Folder", u"", true).status, STATUS_SUCCESS);
  ReleaseNames(open.handle);
  // The entry was added with the folder flag set, so a lookup answers NAME_IS_FOLDER. The nodeId
  // stays the one given when it was added.
  EXPECT_EQ(LookupName(key, kRoot, u"new folder").status, NAME_IS_FOLDER);
  EXPECT_EQ(LookupName(key, kRoot, u"new folder").nodeId, 6000u);
}

TEST_F(NameCacheTest, DeviceNamesMayBeAddedWhenNotPrevented) {
  // Set before the volume and directory are built. With the setting at 0, a device-style name like
  // CON.txt is accepted as a new name.
  SetDword("PreventDosDeviceNames", 0);
  HfsImage image("");
  TestVolume volume(image.path());
  OpenDirectoryNamesRequest open = OpenNames(KeyOf(volume), kRoot);
  EXPECT_EQ(AddName(open.handle, 5000, u"CON.txt").status, STATUS_SUCCESS);
  // The second add is refused only because "CON.txt" was just added; names still collide without
  // regard to case.
  EXPECT_EQ(AddName(open.handle, 5001, u"con.TXT").status, STATUS_ACCESS_DENIED);
  ReleaseNames(open.handle);
}

TEST_F(NameCacheTest, RemovedNamesAreForgottenAndMayBeAddedAgain) {
  HfsImage image(kAwkwardImage);
  TestVolume volume(image.path());
  const uintptr_t key = KeyOf(volume);
  CatalogInfo alpha;
  ASSERT_EQ(volume.Lookup(kRoot, u"Alpha.txt", &alpha), STATUS_SUCCESS);
  OpenDirectoryNamesRequest open = OpenNames(key, kRoot);
  EXPECT_EQ(RemoveName(open.handle, alpha.nodeId), STATUS_SUCCESS);
  // A second remove of the same node, or a node never listed, reports STATUS_NOT_FOUND and leaves
  // the entries unchanged.
  EXPECT_EQ(RemoveName(open.handle, alpha.nodeId), STATUS_NOT_FOUND);
  EXPECT_EQ(RemoveName(open.handle, 777777), STATUS_NOT_FOUND);
  ReleaseNames(open.handle);
  // The release keeps the cache, so the removed entry stays gone although the file is still on the
  // volume. Both long and short names are forgotten.
  EXPECT_EQ(LookupName(key, kRoot, u"Alpha.txt").status, STATUS_OBJECT_NAME_NOT_FOUND);
  EXPECT_EQ(LookupName(key, kRoot, u"ALPHA.TXT").status, STATUS_OBJECT_NAME_NOT_FOUND);
  EXPECT_EQ(NamesOf(key, kRoot, alpha.nodeId).status, STATUS_NOT_FOUND);

  // A rename in place: the entry leaves and comes back under its new name.
  open = OpenNames(key, kRoot);
  // Re-adding the same node ID under a name is accepted once the old entry is removed.
  EXPECT_EQ(AddName(open.handle, alpha.nodeId, u"Alpha.txt").status, STATUS_SUCCESS);
  ReleaseNames(open.handle);
  EXPECT_EQ(LookupName(key, kRoot, u"alpha.txt").nodeId, alpha.nodeId);
}

// --- entries and pages -----------------------------------------------------------------------

TEST_F(NameCacheTest, EntriesArePackedAsDocumented) {
  // An empty image gives a root with only the three fixed entries, so the added name is the fourth
  // in the first page.
  HfsImage image("");
  TestVolume volume(image.path());
  OpenDirectoryNamesRequest open = OpenNames(KeyOf(volume), kRoot);
  const std::u16string mac = u"Budget", longName = u"Budget 2001.xls", shortName = u"BUDGET~1.XLS";
  AddDirectoryNameRequest add;
  add.handle = open.handle;
  add.nodeId = 0x12345678;
  add.macNameLength = 12;
  add.macName = mac.data();
  add.textEncoding = 0x7E;
  add.longNameLength = 30;
  add.longName = longName.data();
  char16_t shortBuffer[12];
  std::copy(shortName.begin(), shortName.end(), shortBuffer);
  add.shortNameLength = 24;
  add.shortName = shortBuffer;
  AddDirectoryName(&add);
  ASSERT_EQ(add.status, STATUS_SUCCESS);

  // The walk follows the page and entry chains of the pinned root. Order is build order, so the
  // fixed entries come first.
  std::vector<const uint8_t*> entries = EntriesOf(open.handle);
  ASSERT_EQ(entries.size(), 4u);  // ".", "..", "RESOURCE.FRK", the new one
  // Entries are read through memcpy, so unaligned fields within the page are read without assuming
  // alignment.
  auto u16 = [](const uint8_t* p) { uint16_t v; std::memcpy(&v, p, 2); return v; };
  auto u32 = [](const uint8_t* p) { uint32_t v; std::memcpy(&v, p, 4); return v; };
  struct Fixed {
    std::u16string name;
    uint16_t flags;
  } fixed[] = {{u".", 2}, {u"..", 2}, {u"RESOURCE.FRK", 1}};
  // For the fixed entries the Mac-name length at 38 is 0 and the name appears twice: in the
  // short-name field at 10 and as the long name at 42.
  for (size_t i = 0; i < 3; ++i) {
    const uint8_t* e = entries[i];
    const uint16_t bytes = static_cast<uint16_t>(fixed[i].name.size() * 2);
    // The entry size is 42 bytes of header plus the names. E.g. "." is 2 bytes, giving 44, so ".."
    // starts 44 bytes after ".".
    EXPECT_EQ(u16(e), 42 + bytes);
    EXPECT_EQ(u16(e + 2), fixed[i].flags);
    EXPECT_EQ(u32(e + 4), 0u);
    // The field at 8 is the short name's byte count plus 2, e.g. 26 for the 24-byte
    // "BUDGET~1.XLS".
    EXPECT_EQ(u16(e + 8), bytes + 2);
    EXPECT_EQ(std::memcmp(e + 10, fixed[i].name.data(), bytes), 0);
    EXPECT_EQ(u16(e + 38), 0);
    EXPECT_EQ(u16(e + 40), bytes);
    EXPECT_EQ(std::memcmp(e + 42, fixed[i].name.data(), bytes), 0);
    // Each entry's first 16 bits are its full size, so the next entry starts at e plus that size
    // with no gap.
    EXPECT_EQ(entries[i + 1], e + u16(e));  // packed one after another
  }
  const uint8_t* e = entries[3];
  // 84 = 42 header + 12 bytes of Mac name "Budget" + 30 bytes of long name "Budget 2001.xls".
  EXPECT_EQ(u16(e), 42 + 12 + 30);
  EXPECT_EQ(u16(e + 2), 0);
  EXPECT_EQ(u32(e + 4), 0x12345678u);
  // The short-name field spans offsets 10 to 33. Offset 34 then holds the 32-bit text encoding
  // given with the add.
  EXPECT_EQ(u16(e + 8), 26);
  EXPECT_EQ(std::memcmp(e + 10, shortName.data(), 24), 0);
  // The text encoding is stored as given. A lookup returns it again after release, as checked
  // further down.
  EXPECT_EQ(u32(e + 34), 0x7Eu);
  EXPECT_EQ(u16(e + 38), 12);
  EXPECT_EQ(u16(e + 40), 30);
  EXPECT_EQ(std::memcmp(e + 42, mac.data(), 12), 0);
  EXPECT_EQ(std::memcmp(e + 54, longName.data(), 30), 0);
  // A zero size after the last entry ends the page's chain; 84 is exactly where the added entry
  // ends.
  EXPECT_EQ(u16(e + 84), 0);  // the terminator
  ReleaseNames(open.handle);

  // Looking up by the lower-cased short name finds the added entry and returns its stored encoding
  // and Mac name.
  LookupResult found = LookupName(KeyOf(volume), kRoot, u"budget~1.xls");
  EXPECT_EQ(found.textEncoding, 0x7Eu);
  EXPECT_EQ(Narrow(found.macName), "Budget");
}

// Entry sizes are chosen so page boundaries fall at known places: each big name is 240 units (480
// bytes) used as Mac and long name.
TEST_F(NameCacheTest, PagesFillInOrderAndAnEmptiedPageIsFreed) {
  HfsImage image("");
  TestVolume volume(image.path());
  OpenDirectoryNamesRequest open = OpenNames(KeyOf(volume), kRoot);
  // The base is taken after the root is built, so later counts measure only pages added or freed
  // by this test.
  const uint32_t base = PageCount();
  ASSERT_EQ(PagesOf(open.handle), 1u);
  // Entries of 42 + 480 + 480 bytes: three fit beside ".", ".." and "RESOURCE.FRK", four in a page.
  auto big = [](uint32_t n) {
    // 236 'n' plus the four digits of 1000 + n gives 240 characters. The names stay distinct but
    // all are the same length.
    std::u16string name(236, u'n');
    for (char c : std::to_string(1000 + n)) name.push_back(static_cast<char16_t>(c));
    return name;
  };
  auto shortOf = [](uint32_t n) { return U("E" + std::to_string(n)); };
  // Eleven entries of 1002 bytes: the fixed entries use 44 + 46 + 66 = 156 bytes, leaving room for
  // three in the first page, then four per page.
  for (uint32_t n = 1; n <= 11; ++n)
    ASSERT_EQ(AddName(open.handle, 1000 + n, big(n), shortOf(n)).status, STATUS_SUCCESS) << n;
  // 3 + 4 + 4 entries fill three pages, two more than the base.
  EXPECT_EQ(PagesOf(open.handle), 3u);  // 3 + 4 + 4
  EXPECT_EQ(PageCount(), base + 2);

  // Emptying the middle page frees it and keeps the chain whole.
  for (uint32_t n = 4; n <= 7; ++n) EXPECT_EQ(RemoveName(open.handle, 1000 + n), STATUS_SUCCESS);
  EXPECT_EQ(PagesOf(open.handle), 2u);
  EXPECT_EQ(PageCount(), base + 1);
  for (uint32_t n : {1u, 3u, 8u, 11u})
    EXPECT_TRUE(PinnedDirectoryHasName(open.handle, big(n).data(), static_cast<uint16_t>(big(n).size() * 2))) << n;
  for (uint32_t n : {4u, 7u})
    EXPECT_FALSE(PinnedDirectoryHasName(open.handle, big(n).data(), static_cast<uint16_t>(big(n).size() * 2))) << n;

  // Room left in the first page is used before a new page is taken.
  EXPECT_EQ(RemoveName(open.handle, 1002), STATUS_SUCCESS);
  // Removing node 1002 freed 1002 bytes in the first page, enough for one more big entry there.
  ASSERT_EQ(AddName(open.handle, 1020, big(20), shortOf(20)).status, STATUS_SUCCESS);
  // Index 5 comes after ".", "..", "RESOURCE.FRK", n1 and n3. The new entry therefore ends the
  // first page rather than opening a new page after the last.
  EXPECT_EQ(EntryNodeId(EntriesOf(open.handle)[5]), 1020u);
  EXPECT_EQ(PageCount(), base + 1);

  // Emptying the last page frees it too; the first page (".", "..") stays.
  for (uint32_t n = 8; n <= 11; ++n) EXPECT_EQ(RemoveName(open.handle, 1000 + n), STATUS_SUCCESS);
  // After the last page empties only the first page remains, and the page count is back at the
  // base.
  EXPECT_EQ(PagesOf(open.handle), 1u);
  EXPECT_EQ(PageCount(), base);
  ReleaseNames(open.handle);
}

// Uses the awkward image, whose root fits in one page, so a discard frees exactly one page.
TEST_F(NameCacheTest, ReleaseWithDiscardDropsTheNames) {
  HfsImage image(kAwkwardImage);
  TestVolume volume(image.path());
  const uintptr_t key = KeyOf(volume);
  CacheWithMarker(key, kRoot);
  const uint32_t pages = PageCount();
  OpenDirectoryNamesRequest open = OpenNames(key, kRoot);
  // The third argument asks the release to discard. The pinned names are freed rather than kept
  // for later opens.
  EXPECT_EQ(ReleaseNames(open.handle, 0, true).status, STATUS_SUCCESS);
  // The root's single page is gone; HasName below rebuilds it from the volume.
  EXPECT_EQ(PageCount(), pages - 1);
  EXPECT_FALSE(HasName(key, kRoot, u"Marker"));
  // The rebuild reads the volume, so real items return while the marker, which was only ever in
  // the cache, does not.
  EXPECT_TRUE(HasName(key, kRoot, u"Alpha.txt"));
  EXPECT_TRUE(AllBucketsFree());
}

// --- buckets, locking and eviction ----------------------------------------------------------

TEST_F(NameCacheTest, OpeningAFifthDirectoryOfABucketEvictsTheLeastRecentlyUsed) {
  // An empty image is used so every directory ID not on the volume builds as an empty list with
  // one page per directory.
  HfsImage image("");
  TestVolume volume(image.path());
  const uintptr_t key = KeyOf(volume);
  const uint32_t bucket = NameCacheBucketOf(key, kRoot);
  // Five directory IDs in the root's bucket, one more than the slots there: opening the fifth must
  // evict one.
  const std::vector<uint32_t> ids = DirectoriesInBucket(key, bucket, 5);  // not on the volume: listed empty
  std::vector<uint32_t> handles;
  for (size_t i = 0; i < 4; ++i) {
    CacheWithMarker(key, ids[i]);
    OpenDirectoryNamesRequest open = OpenNames(key, ids[i]);
    // The high half of every handle from this bucket is 0x8000 plus the bucket number.
    EXPECT_EQ(open.handle >> 16, 0x8000 + bucket);
    handles.push_back(open.handle);
    ReleaseNames(open.handle);
  }
  // Four different handles show the four directories took four separate slots of one bucket.
  EXPECT_EQ(std::set<uint32_t>(handles.begin(), handles.end()).size(), 4u);
  // Using the first again makes the second the least recently used.
  ReleaseNames(OpenNames(key, ids[0]).handle);
  // Counted after the reuse of ids[0], which finds its kept names and takes no page.
  const uint32_t pages = PageCount();
  // ids[1] is now the least recently used and loses its slot to ids[4].
  OpenDirectoryNamesRequest fifth = OpenNames(key, ids[4]);
  ASSERT_EQ(fifth.status, STATUS_SUCCESS);
  // The evicted slot's handle is reused, so handles alone cannot tell the old directory from the
  // new one.
  EXPECT_EQ(fifth.handle, handles[1]);
  ReleaseNames(fifth.handle);
  EXPECT_EQ(PageCount(), pages);  // one directory's page freed, one taken
  for (size_t i : {0u, 2u, 3u}) EXPECT_TRUE(HasName(key, ids[i], u"Marker")) << i;
  EXPECT_FALSE(HasName(key, ids[1], u"Marker"));
}

// Uses bucket 5 so that all five directories share it, as in the eviction test.
TEST_F(NameCacheTest, RenameOpenSparesTheOtherDirectoryOfTheCall) {
  HfsImage image("");
  TestVolume volume(image.path());
  const uintptr_t key = KeyOf(volume);
  // The four directories are opened in order, leaving ids[0] least recently used and ids[1] next.
  const std::vector<uint32_t> ids = DirectoriesInBucket(key, 5, 5);
  std::vector<uint32_t> handles;
  for (size_t i = 0; i < 4; ++i) {
    CacheWithMarker(key, ids[i]);
    handles.push_back(OpenNames(key, ids[i]).handle);
    ReleaseNames(handles.back());
  }
  // ids[0] is the least recently used; the new directory must not take its slot.
  OpenDirectoryNamesRequest open = OpenNames(key, ids[4], ids[0]);
  // Passing ids[0] as the second directory of the same call pins it, so eviction passes over it to
  // ids[1].
  ASSERT_EQ(open.status, STATUS_SUCCESS);
  // The second handle is ids[0]'s old slot, still holding its marker rather than a rebuilt list.
  EXPECT_EQ(open.secondHandle, handles[0]);
  EXPECT_EQ(open.handle, handles[1]);
  EXPECT_TRUE(PinnedDirectoryHasName(open.secondHandle, u"Marker", 12));
  ReleaseNames(open.handle, open.secondHandle);
  EXPECT_FALSE(HasName(key, ids[1], u"Marker"));
}

// Always waiting on the higher bucket first gives every two-directory open the same lock order. A
// shared bucket is waited on only once.
TEST_F(NameCacheTest, TwoDirectoriesLockTheHigherBucketFirstAndASharedBucketOnce) {
  HfsImage image("");
  TestVolume volume(image.path());
  const uintptr_t key = KeyOf(volume);
  struct Case {
    uint32_t firstBucket, secondBucket;
  } cases[] = {{2, 6}, {6, 2}, {4, 4}, {0, 7}};
  // IDs are searched from a rising start, so no case reuses a directory cached by an earlier case.
  uint32_t from = 100;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.firstBucket) + "," + std::to_string(c.secondBucket));
    const uint32_t first = DirectoriesInBucket(key, c.firstBucket, 1, from)[0];
    const uint32_t second = DirectoriesInBucket(key, c.secondBucket, 1, first + 1)[0];
    from = second + 1;
    // Only the waits of this one open are recorded; recording is turned off before any assertion
    // takes a lock.
    platform->RecordWaits(true);
    OpenDirectoryNamesRequest open = OpenNames(key, first, second);
    platform->RecordWaits(false);
    ASSERT_EQ(open.status, STATUS_SUCCESS);
    EXPECT_EQ(open.handle >> 16, 0x8000 + c.firstBucket);
    EXPECT_EQ(open.secondHandle >> 16, 0x8000 + c.secondBucket);
    EXPECT_NE(open.handle, open.secondHandle);
    // For {2, 6} and {6, 2} alike the expected order is bucket 6 then bucket 2. For {4, 4} one
    // wait is expected.
    std::vector<PlatformMutex*> expected = {g_nameCache.buckets[std::max(c.firstBucket, c.secondBucket)].lock};
    if (c.firstBucket != c.secondBucket) expected.push_back(g_nameCache.buckets[std::min(c.firstBucket, c.secondBucket)].lock);
    EXPECT_EQ(platform->RecordedWaits(), expected);
    // Both buckets are still held after the open. TryLock fails even for this thread, which shows
    // the locks are not recursive.
    EXPECT_FALSE(TryLockNameCacheBucket(c.firstBucket));
    EXPECT_FALSE(TryLockNameCacheBucket(c.secondBucket));
    // A second release of one lock would be refused by the semaphore.
    EXPECT_EQ(ReleaseNames(open.handle, open.secondHandle).status, STATUS_SUCCESS);
    EXPECT_TRUE(AllBucketsFree());
  }
}

// The page budget is lowered to 3, so three cached directories fill it and the next build must
// evict.
TEST_F(NameCacheTest, PageBudgetEvictsOneDirectoryInEveryBucketItCanTake) {
  HfsImage image("");
  TestVolume volume(image.path());
  const uintptr_t key = KeyOf(volume);
  // Set before the cases run, so every case opens its new directory against the same budget of
  // three pages.
  SetDword("NameCache4kPagesThreshold", 3);
  struct Case {
    const char* what;
    bool holdFirst;        // the first directory's bucket is held while the budget runs
    bool sameBucketAsNew;  // the third directory shares the new directory's bucket
    uint32_t pagesAfter;
    bool firstKept;
  } cases[] = {
      {"all buckets free", false, false, 1, false},
      {"a held bucket is passed over", true, false, 2, true},
      {"the new directory's own bucket is evicted at once", false, true, 1, false},
  };
  uint32_t from = 100;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case starts from an empty cache, so exactly the three marker directories hold pages
    // before the open.
    ASSERT_EQ(Invalidate(0, 0), STATUS_SUCCESS);
    ASSERT_EQ(PageCount(), 0u);
    const uint32_t first = DirectoriesInBucket(key, 0, 1, from)[0];
    const uint32_t second = DirectoriesInBucket(key, 1, 1, from)[0];
    // In the third case this directory and the new one both fall in bucket 3, one slot apart.
    const uint32_t third = DirectoriesInBucket(key, c.sameBucketAsNew ? 3 : 2, 1, from)[0];
    // Index 1 of two bucket-3 IDs, so the new directory differs from the third directory when both
    // are in bucket 3.
    const uint32_t added = DirectoriesInBucket(key, 3, 2, from)[1];
    from = std::max({first, second, third, added}) + 1;
    for (uint32_t id : {first, second, third}) CacheWithMarker(key, id);
    ASSERT_EQ(PageCount(), 3u);
    // A handle here keeps bucket 0 locked by this thread while the new directory is built.
    const uint32_t held = c.holdFirst ? OpenNames(key, first).handle : 0;
    OpenDirectoryNamesRequest open = OpenNames(key, added);
    ASSERT_EQ(open.status, STATUS_SUCCESS);
    // All free: the three old pages go and the new one is taken, giving 1. With bucket 0 held its
    // page stays, giving 2.
    EXPECT_EQ(PageCount(), c.pagesAfter);
    ReleaseNames(open.handle);
    if (held) ReleaseNames(held);
    EXPECT_EQ(IsCached(key, first), c.firstKept);
    EXPECT_FALSE(IsCached(key, second));
    EXPECT_FALSE(IsCached(key, third));
    EXPECT_TRUE(IsCached(key, added));
  }
}

// A folder's own cached names go when its entry is removed from the parent. A folder held through
// another open keeps them until the call that removed it ends, or keeps them for good.
TEST_F(NameCacheTest, RemovingAFolderDiscardsItsOwnNames) {
  HfsImage image("");
  TestVolume volume(image.path());
  const uintptr_t key = KeyOf(volume);
  // The folder's bucket is either the parent's bucket 1 or bucket 6. It may also be pinned by the
  // parent's own open or held by a separate open.
  enum Where { SameBucket, SameBucketPinned, OtherBucket, OtherBucketBusy };
  struct Case {
    const char* what;
    Where where;
    bool markerRemainsWhilePinned;  // still visible through a handle held during the remove
    bool markerAfter;               // after everything is released and the folder reopened
  } cases[] = {
      {"same bucket", SameBucket, false, false},
      {"same bucket, pinned by the same call", SameBucketPinned, true, false},
      {"other bucket, free", OtherBucket, false, false},
      {"other bucket, busy", OtherBucketBusy, true, true},
  };
  uint32_t from = 100;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(Invalidate(0, 0), STATUS_SUCCESS);
    const uint32_t parent = DirectoriesInBucket(key, 1, 1, from)[0];
    const bool same = c.where == SameBucket || c.where == SameBucketPinned;
    // IDs for the folder start after the parent, so parent and folder are never the same
    // directory.
    const uint32_t folder = DirectoriesInBucket(key, same ? 1 : 6, 1, parent + 1)[0];
    from = folder + 1;
    CacheWithMarker(key, folder);
    const uint32_t pages = PageCount();
    uint32_t busy = 0;
    // This open holds bucket 6 while the parent's open and remove run.
    if (c.where == OtherBucketBusy) busy = OpenNames(key, folder).handle;
    // In the pinned case the folder is the second directory of the parent's open, so its slot
    // stays pinned through the remove.
    OpenDirectoryNamesRequest open = OpenNames(key, parent, c.where == SameBucketPinned ? folder : 0);
    ASSERT_EQ(open.status, STATUS_SUCCESS);
    ASSERT_EQ(AddName(open.handle, folder, u"Folder", u"", true).status, STATUS_SUCCESS);
    const uint32_t withParent = PageCount();
    // The parent's build took one page beyond the folder's marker page.
    EXPECT_EQ(withParent, pages + 1);
    EXPECT_EQ(RemoveName(open.handle, folder), STATUS_SUCCESS);
    const uint32_t pinnedFolder = c.where == SameBucketPinned ? open.secondHandle : busy;
    if (pinnedFolder) {
      EXPECT_EQ(PinnedDirectoryHasName(pinnedFolder, u"Marker", 12), c.markerRemainsWhilePinned);
    }
    // If the folder's names are still visible its page remains; otherwise the remove freed it at
    // once.
    EXPECT_EQ(PageCount(), c.markerRemainsWhilePinned ? withParent : withParent - 1);
    ReleaseNames(open.handle, open.secondHandle);
    if (busy) ReleaseNames(busy);
    // Only the busy case keeps the marker after everything is released; the pinned case drops it
    // by the time the call releases.
    EXPECT_EQ(HasName(key, folder, u"Marker"), c.markerAfter);
  }
}

// A key or directory of 0 matches any value. Each directory here holds exactly one page, so the
// page count equals the number kept.
TEST_F(NameCacheTest, InvalidateDiscardsTheDirectoriesThatMatch) {
  HfsImage first(""), second("");
  TestVolume one(first.path()), two(second.path());
  const uintptr_t k1 = KeyOf(one), k2 = KeyOf(two);
  // 3000 and 3001 are not on the empty images, so they build as empty lists plus the marker.
  const uint32_t a = 3000, b = 3001;
  struct Case {
    const char* what;
    uintptr_t key;
    uint32_t directory;
    bool keptOneA, keptOneB, keptTwoA;
  } cases[] = {
      {"one volume", k1, 0, false, false, true},
      {"one directory of one volume", k1, a, false, true, true},
      {"one directory ID on every volume", 0, a, false, true, false},
      {"everything", 0, 0, false, false, false},
      {"nothing matches", k2, b, true, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // All three directories are cached again for each case; the previous case ended with a full
    // invalidation.
    CacheWithMarker(k1, a);
    CacheWithMarker(k1, b);
    CacheWithMarker(k2, a);
    EXPECT_EQ(Invalidate(c.key, c.directory), STATUS_SUCCESS);
    // The bools add as 0 or 1, e.g. one directory of one volume keeps 2 pages.
    EXPECT_EQ(PageCount(), 0u + c.keptOneA + c.keptOneB + c.keptTwoA);
    EXPECT_EQ(HasName(k1, a, u"Marker"), c.keptOneA);
    EXPECT_EQ(HasName(k1, b, u"Marker"), c.keptOneB);
    EXPECT_EQ(HasName(k2, a, u"Marker"), c.keptTwoA);
    // HasName rebuilt the discarded directories above. This full invalidation returns the cache to
    // zero pages before the next case.
    ASSERT_EQ(Invalidate(0, 0), STATUS_SUCCESS);
    EXPECT_EQ(PageCount(), 0u);
  }
}

// The busy directory is held by this thread, so an invalidation that waited for it would wait on
// itself.
TEST_F(NameCacheTest, InvalidateWithoutWaitingMarksABusyDirectoryStale) {
  HfsImage image("");
  TestVolume volume(image.path());
  const uintptr_t key = KeyOf(volume);
  // The two directories fall in different buckets, so holding the busy one's bucket does not block
  // the other.
  const uint32_t busyId = DirectoriesInBucket(key, 2, 1)[0], otherId = DirectoriesInBucket(key, 5, 1)[0];
  CacheWithMarker(key, busyId);
  CacheWithMarker(key, otherId);
  // The open pins busyId and holds its bucket until the release below.
  OpenDirectoryNamesRequest busy = OpenNames(key, busyId);
  // Waiting here would never end: this thread holds the bucket.
  EXPECT_EQ(Invalidate(key, busyId, true), STATUS_SUCCESS);
  EXPECT_TRUE(PinnedDirectoryHasName(busy.handle, u"Marker", 12));  // still usable while held
  ReleaseNames(busy.handle);
  // The stale directory is still cached after its release; only a later invalidation holding the
  // bucket removes it.
  EXPECT_EQ(PageCount(), 2u);
  // A later invalidation that holds the bucket discards the stale directory even though it does
  // not match, and leaves the other one.
  EXPECT_EQ(Invalidate(key, 5000), STATUS_SUCCESS);
  // One page is left: the other directory's, which was not stale and did not match ID 5000.
  EXPECT_EQ(PageCount(), 1u);
  EXPECT_FALSE(IsCached(key, busyId));
  EXPECT_TRUE(HasName(key, otherId, u"Marker"));
}

// --- failed builds ---------------------------------------------------------------------------

TEST_F(NameCacheTest, FailedPageAllocationLeavesTheDirectoryToBeBuiltAgain) {
  // The folder and its 40 files need more than one page of names, so a build can fail between page
  // allocations.
  HfsImage image("hmkdir ':Many'", 4096);
  uint32_t many = 0;
  {
    // The writable volume lives only in this block and is closed before the read-only mount below
    // opens the same image.
    auto writable = TestVolume::Writable(image.path());
    CatalogInfo folder;
    ASSERT_EQ(writable->Lookup(kRoot, u"Many", &folder), STATUS_SUCCESS);
    many = folder.nodeId;
    for (int i = 0; i < 40; ++i)
      ASSERT_EQ(writable->Create(many, U("A file with a long name " + std::to_string(100 + i)), true), STATUS_SUCCESS);
    ASSERT_EQ(writable->Close(), STATUS_SUCCESS);
  }
  TestVolume volume(image.path());
  const uintptr_t key = KeyOf(volume);
  // Allowing 0 and then 1 page makes the build fail before its first page and after it,
  // respectively.
  for (int64_t pagesAllowed : {0, 1}) {
    SCOPED_TRACE(pagesAllowed);
    const uint32_t before = PageCount();
    // Page allocations after the given count fail; -1 turns this off again.
    platform->FailPagesAfter(pagesAllowed);
    OpenDirectoryNamesRequest failed = OpenNames(key, many);
    EXPECT_EQ(failed.status, STATUS_INSUFFICIENT_RESOURCES);
    EXPECT_EQ(failed.handle, 0u);
    // The page taken before the failure is given back, so a failed build keeps no pages.
    EXPECT_EQ(PageCount(), before);
    EXPECT_TRUE(AllBucketsFree());
    // A lookup builds the directory too, so it reports the same failure instead of not-found.
    EXPECT_EQ(LookupName(key, many, u"A file with a long name 100").status, STATUS_INSUFFICIENT_RESOURCES);
    // Allocation is restored before the successful build that the failed attempt left to be done.
    platform->FailPagesAfter(-1);
    OpenDirectoryNamesRequest open = OpenNames(key, many);
    ASSERT_EQ(open.status, STATUS_SUCCESS);
    EXPECT_EQ(PagesOf(open.handle), 2u);
    // 40 files plus ".", "..", and "RESOURCE.FRK" give 43 entries across two pages.
    EXPECT_EQ(EntriesOf(open.handle).size(), 43u);
    // Discarding on release makes the next pass build the folder from the volume again, so its
    // failure is not hidden by a kept cache.
    ReleaseNames(open.handle, 0, true);
  }
}

TEST_F(NameCacheTest, DamagedCatalogFailsTheBuildAndKeepsNoPages) {
  HfsImage image(kAwkwardImage);
  {
    // The leaf that holds the root's items claims more records than a node can hold.
    std::vector<uint8_t> bytes;
    {
      // The whole image is read into memory, patched, and written back before mounting.
      std::ifstream in(image.path(), std::ios::binary);
      bytes.assign(std::istreambuf_iterator<char>(in), {});
    }
    // The byte before the name is its length, 9, so the search matches the stored name and not
    // other text that contains it.
    const std::string needle = "\x09" "Alpha.txt";
    auto at = std::search(bytes.begin(), bytes.end(), needle.begin(), needle.end());
    ASSERT_NE(at, bytes.end());
    // The catalog node holding the match is found by rounding the offset down to a multiple of
    // 512, e.g. 1300 becomes 1024.
    const size_t node = static_cast<size_t>(at - bytes.begin()) / 512 * 512;
    bytes[node + 10] = 0xFF;
    bytes[node + 11] = 0xFF;
    std::ofstream out(image.path(), std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }
  // The volume still mounts, so only building the root's names meets the damaged leaf.
  TestVolume volume(image.path());
  ASSERT_EQ(volume.mountStatus(), STATUS_SUCCESS);
  const uintptr_t key = KeyOf(volume);
  // Two attempts show a failed build is not remembered as a result: each open reads the catalog
  // again and fails again.
  for (int attempt = 0; attempt < 2; ++attempt) {
    SCOPED_TRACE(attempt);
    EXPECT_EQ(OpenNames(key, kRoot).status, STATUS_DISK_CORRUPT_ERROR);
    // Even "." needs the root built, so it fails with the same status.
    EXPECT_EQ(LookupName(key, kRoot, u".").status, STATUS_DISK_CORRUPT_ERROR);
    EXPECT_EQ(PageCount(), 0u);
    EXPECT_TRUE(AllBucketsFree());
  }
}

}  // namespace
