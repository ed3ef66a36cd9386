// Directory enumeration: order, filters, the following-node ID, resumption and the end states.
#include <gtest/gtest.h>

#include <algorithm>

#include "engine_test_support.h"

namespace {

// Ties one enumeration context to a scope. The constructor opens it and the destructor closes it,
// and every call in between sends a request to that same context. The constructor does not check
// the open request's status, so later calls use whatever context the open returned.
class Enumeration {
 public:
  Enumeration(HfsVolume* volume, uint32_t folder, uint8_t filter = ENUM_FILTER_ALL) {
    OpenEnumerationRequest open;
    open.operation = EngineOpenEnumeration;
    open.target = volume;
    open.directoryId = folder;
    open.filter = filter;
    HfsEngineRequest(&open);
    context_ = open.context;
  }
  ~Enumeration() {
    CloseEnumerationRequest close;
    close.operation = EngineCloseEnumeration;
    close.target = context_;
    HfsEngineRequest(&close);
  }
  // The buffer is 256 UTF-16 units, which is 512 bytes. So `capacity` and `name.length` count
  // bytes, and the default capacity of 512 is exactly the buffer. On a failing status, `name` and
  // `following` are left as the caller passed them.
  NTSTATUS Next(std::u16string* name, uint32_t* following = nullptr, uint16_t flags = READNEXT_FLAG_FORWARD,
                uint16_t capacity = 512, CatalogInfo* info = nullptr) {
    char16_t buffer[256] = {};
    ReadNextEntryRequest next;
    next.operation = EngineReadNextEntry;
    next.flags = flags;
    next.target = context_;
    next.name.buffer = buffer;
    next.name.capacity = capacity;
    next.info = info;
    HfsEngineRequest(&next);
    if (NT_SUCCESS(next.status)) {
      // For example, a length of 12 bytes becomes 6 characters, such as u"a file".
      if (name) name->assign(buffer, next.name.length / 2);
      if (following) *following = next.followingNodeId;
    }
    return next.status;
  }
  NTSTATUS RepositionToNode(uint32_t node) {
    RepositionRequest request;
    request.operation = EngineRepositionEnumeration;
    request.target = context_;
    request.nodeId = node;
    HfsEngineRequest(&request);
    return request.status;
  }
  // Each call builds a fresh request. The flag switches the engine from `nodeId` to `name`, and
  // `nodeId` is left unset here.
  NTSTATUS RepositionToName(std::u16string name) {
    RepositionRequest request;
    request.operation = EngineRepositionEnumeration;
    request.flags = REPOSITION_FLAG_BY_NAME;
    request.target = context_;
    request.name = EngineNameOf(name);
    HfsEngineRequest(&request);
    return request.status;
  }

 private:
  EnumerationContext* context_ = nullptr;
};

// An HFS volume with files and folders mixed, an empty folder and a Mac Roman name.
class EnumerationTest : public ::testing::Test {
 protected:
  // The image starts empty, and `MakeHfsImage` formats it at 2048 KB and runs the commands. The
  // accented name is written as raw Mac Roman bytes through printf, so the engine's conversion to
  // UTF-16 is what the listing tests check. The skip inside `SetUp` also skips the test body.
  void SetUp() override {
    image_ = std::make_unique<TempImage>(TempImage::FromBytes({}));
    if (!MakeHfsImage(image_->path(), 2048, "Enum",
                      "hmkdir ':Empty'\nhmkdir ':b folder'\nhmkdir ':D folder'\n"
                      "echo a > a.txt; hcopy -r a.txt ':a file'\nhcopy -r a.txt ':C file'\n"
                      "hcopy -r a.txt \":$(printf 'R\\x8esum\\x8e')\"\nhcopy -r a.txt ':z last'"))
      GTEST_SKIP() << "hfsutils is not installed";
    volume_ = std::make_unique<TestVolume>(image_->path());
    ASSERT_EQ(volume_->mountStatus(), STATUS_SUCCESS);
  }
  // Folder 2 is the HFS root folder, and every name looked up here sits directly in it.
  uint32_t IdOf(const std::u16string& name) {
    CatalogInfo info;
    EXPECT_EQ(volume_->Lookup(2, name, &info), STATUS_SUCCESS);
    return info.nodeId;
  }
  TestEngine engine_;
  std::unique_ptr<TempImage> image_;
  std::unique_ptr<TestVolume> volume_;
};

TEST_F(EnumerationTest, ListsInMacOrderWithFoldersAndFilesMixed) {
  std::vector<std::u16string> names;
  for (auto& [name, info] : volume_->List(2)) names.push_back(name);
  // Case-insensitive Mac order; the accented name sorts with its base letters.
  std::vector<std::u16string> expected = {u"a file", u"b folder", u"C file", u"D folder", u"Empty",
                                          u"Re\u0301sume\u0301", u"z last"};
  EXPECT_EQ(names, expected);
}

// The second read checks that the end state persists instead of wrapping around or failing some
// other way.
TEST_F(EnumerationTest, EmptyFolderEndsAtOnceAndStaysEnded) {
  Enumeration e(volume_->volume(), IdOf(u"Empty"));
  EXPECT_EQ(e.Next(nullptr), STATUS_NO_MORE_FILES);
  EXPECT_EQ(e.Next(nullptr), STATUS_NO_MORE_FILES);
}

// The following node skips entries that the filter excludes. With folders only, the entry after "b
// folder" is "D folder", not "C file", which sits between them in the catalog.
TEST_F(EnumerationTest, FilterAndFollowingNode) {
  struct Case {
    uint8_t filter;
    std::vector<std::u16string> names;
  } cases[] = {
      {ENUM_FILTER_FOLDERS, {u"b folder", u"D folder", u"Empty"}},
      {ENUM_FILTER_FILES, {u"a file", u"C file", u"Re\u0301sume\u0301", u"z last"}},
  };
  for (const Case& c : cases) {
    Enumeration e(volume_->volume(), 2, c.filter);
    for (size_t i = 0; i < c.names.size(); ++i) {
      std::u16string name;
      uint32_t following = 0;
      ASSERT_EQ(e.Next(&name, &following), STATUS_SUCCESS);
      EXPECT_EQ(name, c.names[i]);
      // The following node is the next entry under the same filter, or 15 after the last.
      EXPECT_EQ(following, i + 1 < c.names.size() ? IdOf(c.names[i + 1]) : ENUM_NO_FOLLOWING_NODE);
    }
    EXPECT_EQ(e.Next(nullptr), STATUS_NO_MORE_FILES);
  }
}

// The reads run in one enumeration, so each reposition works on a context that has already moved.
// This checks that repositioning overrides the current position.
TEST_F(EnumerationTest, RepositioningResumesTheListing) {
  Enumeration e(volume_->volume(), 2);
  std::u16string name;
  // By node: the next read returns that node itself.
  ASSERT_EQ(e.RepositionToNode(IdOf(u"D folder")), STATUS_SUCCESS);
  ASSERT_EQ(e.Next(&name), STATUS_SUCCESS);
  EXPECT_EQ(name, u"D folder");
  ASSERT_EQ(e.Next(&name), STATUS_SUCCESS);
  EXPECT_EQ(name, u"Empty");
  // By name: the next forward read returns the entry after that name, even a name not present.
  ASSERT_EQ(e.RepositionToName(u"c"), STATUS_SUCCESS);
  ASSERT_EQ(e.Next(&name), STATUS_SUCCESS);
  EXPECT_EQ(name, u"C file");
  // Node 15 is the end.
  ASSERT_EQ(e.RepositionToNode(ENUM_NO_FOLLOWING_NODE), STATUS_SUCCESS);
  EXPECT_EQ(e.Next(&name), STATUS_NO_MORE_FILES);
  // Reading the current entry again (not forward) after a read.
  ASSERT_EQ(e.RepositionToName(u"a file"), STATUS_SUCCESS);
  ASSERT_EQ(e.Next(&name, nullptr, 0), STATUS_SUCCESS);
  EXPECT_EQ(name, u"a file");
}

// The root is not empty, yet this flag makes the very first forward read report the end.
TEST_F(EnumerationTest, EndReportedAtStartWhenAsked) {
  Enumeration e(volume_->volume(), 2);
  EXPECT_EQ(e.Next(nullptr, nullptr, READNEXT_FLAG_FORWARD | READNEXT_FLAG_END_AT_START), STATUS_NO_MORE_FILES);
}

// A capacity of 4 bytes holds two UTF-16 units. The shortest root name, "a file", needs 12 bytes,
// so nothing fits and `Next` leaves the name unread.
TEST_F(EnumerationTest, SmallNameBufferReturnsNothing) {
  Enumeration e(volume_->volume(), 2);
  EXPECT_EQ(e.Next(nullptr, nullptr, READNEXT_FLAG_FORWARD, 4), STATUS_HFS_NAME_BUFFER_TOO_SMALL);
}

// Lookups find only names the volume can hold, in the decomposed form that listing returns. A
// precomposed spelling and a character with no Mac Roman form both miss. Case differences still
// match.
TEST_F(EnumerationTest, UnrepresentableHfsNameIsNeverFound) {
  CatalogInfo info;
  EXPECT_EQ(volume_->Lookup(2, u"R\u00e9sum\u00e9", &info), STATUS_NOT_FOUND);  // precomposed
  EXPECT_EQ(volume_->Lookup(2, u"\u4e00", &info), STATUS_NOT_FOUND);
  EXPECT_EQ(volume_->Lookup(2, u"RE\u0301SUME\u0301", &info), STATUS_SUCCESS);  // HFS order ignores case
}

// A lookup by ID fills the caller's `CatalogInfo` and the parent ID even when the name does not
// fit. The 13-character name needs 26 bytes, but only the first 10 bytes are copied, and
// `name.length` reports those 10. The value 116 is the data fork size of this file in the fixture.
TEST(EnumerationPlus, CatalogInfoByIdWithASmallNameBuffer) {
  TestEngine engine;
  TempImage image = TempImage::FromFixture("dfvfs-hfsplus.raw");
  TestVolume volume(image.path());
  ASSERT_EQ(volume.mountStatus(), STATUS_SUCCESS);
  CatalogInfo info;
  ASSERT_EQ(volume.Lookup(2, u"passwords.txt", &info), STATUS_SUCCESS);
  char16_t buffer[5];
  CatalogInfo byId;
  byId.nodeId = info.nodeId;
  CatalogInfoRequest request;
  request.operation = EngineCatalogInfo;
  request.flags = CATINFO_FLAG_BY_ID;
  request.target = volume.volume();
  request.name.buffer = buffer;
  // The capacity is in bytes: 5 units × 2 = 10.
  request.name.capacity = sizeof buffer;
  request.info = &byId;
  HfsEngineRequest(&request);
  EXPECT_EQ(request.status, STATUS_HFS_NAME_BUFFER_TOO_SMALL);
  EXPECT_EQ(request.name.length, 10);
  EXPECT_EQ(std::u16string(buffer, 5), u"passw");
  EXPECT_EQ(request.parentId, 2u);
  EXPECT_EQ(byId.nodeId, info.nodeId);
  EXPECT_EQ(byId.valenceOrDataLogical, 116u);
  // HFS+ order ignores case.
  EXPECT_EQ(volume.Lookup(2, u"PASSWORDS.TXT", &info), STATUS_SUCCESS);
}

}  // namespace
