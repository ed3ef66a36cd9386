/*
 * Supplies the fixture and helpers that the directory name cache tests share. ProbePlatform passes
 * every host service to HostPlatformServices, adding only a countdown that fails name-page
 * allocations and an optional log of the mutexes given to WaitMutex. NameCacheTest starts the name
 * layer on a ProbePlatform that reads the fixture's in-memory Registry, and its setters write a
 * value and reload at once. Each free wrapper fills one request, calls the cache service, and
 * turns the byte lengths in the reply into UTF-16 strings only when the status is a success.
 * HfsImage builds a scratch image file and deletes it when destroyed.
 */
#include "name_cache_test_support.h"

#include <unistd.h>

#include <random>

#include "name_cache_buckets.h"
#include "name_cache_pages.h"
#include "name_cache_state.h"
#include "raise_status.h"

// Turning recording on first empties the log, so RecordedWaits then holds only the waits made
// since this call. Turning it off keeps the log so it can still be read.
void ProbePlatform::RecordWaits(bool on) {
  std::lock_guard<std::mutex> guard(recordLock_);
  if (on) waits_.clear();
  recording_ = on;
}

std::vector<PlatformMutex*> ProbePlatform::RecordedWaits() {
  std::lock_guard<std::mutex> guard(recordLock_);
  return waits_;
}

// Only blocks of exactly kNamePageBytes count as pages. A pagesLeft_ below zero means there is no
// limit and skips the loop. Otherwise a compare-and-swap takes one page from the budget, retrying
// with the fresh value if another thread changed it, and the allocation raises
// STATUS_INSUFFICIENT_RESOURCES once the budget is zero. For example, FailPagesAfter(2) lets two
// pages through and fails the third. pagesAllocated_ counts every page that got past this check.
void* ProbePlatform::Allocate(size_t size, uint32_t flags) {
  if (size == kNamePageBytes) {
    int64_t left = pagesLeft_.load();
    while (left >= 0) {
      if (left == 0) RaiseStatus(STATUS_INSUFFICIENT_RESOURCES);
      if (pagesLeft_.compare_exchange_weak(left, left - 1)) break;
    }
    ++pagesAllocated_;
  }
  return host_.Allocate(size, flags);
}

// The mutex is logged before the host waits on it, so a wait that fails or would block is still
// recorded. The result is the host's.
bool ProbePlatform::WaitMutex(PlatformMutex* mutex, bool wait) {
  if (recording_) {
    std::lock_guard<std::mutex> guard(recordLock_);
    waits_.push_back(mutex);
  }
  return host_.WaitMutex(mutex, wait);
}

// The name joins the process ID and a 64-bit random number from a generator seeded once per
// process, so parallel test processes and several images in one test get different paths. A false
// return from MakeHfsImage is reported as hfsutils missing.
HfsImage::HfsImage(const std::string& commands, uint32_t sizeKb) {
  static std::mt19937_64 random{std::random_device{}()};
  path_ = std::filesystem::temp_directory_path() /
          ("pomeridge-namecache-" + std::to_string(getpid()) + "-" + std::to_string(random()) + ".hfs");
  if (!MakeHfsImage(path_, sizeKb, "Names", commands)) throw std::runtime_error("hfsutils is not installed");
}

HfsImage::~HfsImage() { std::filesystem::remove(path_); }

// The reader lambda captures this and queries registry on every call, so values a test writes
// later are seen at the next reload. A missing value becomes nullopt and an existing one becomes
// its type and bytes.
void NameCacheTest::SetUp() {
  platform = std::make_unique<ProbePlatform>(
      [this](std::string_view key, std::string_view name) -> std::optional<std::pair<uint32_t, std::vector<uint8_t>>> {
        auto value = registry.QueryValue(key, name);
        if (!value) return std::nullopt;
        return std::make_pair(value->type, value->data);
      });
  engine = std::make_unique<TestEngine>();
  NameLayerStart(*platform, settings, NameHost::Nt);
}

// Shuts the name layer down before destroying the engine, the reverse of the order in SetUp.
void NameCacheTest::TearDown() {
  NameLayerShutdown();
  engine.reset();
}

// Writes the value little-endian, so 0x00000102 becomes the bytes 02 01 00 00, then reloads so
// that the next call already sees the setting.
void NameCacheTest::SetDword(std::string_view name, uint32_t value) {
  std::vector<uint8_t> data;
  for (int i = 0; i < 4; ++i) data.push_back(static_cast<uint8_t>(value >> (8 * i)));
  registry.SetValue(kPomeridgeKey, name, REG_DWORD, data);
  NameLayerReload();
}

void NameCacheTest::SetByte(std::string_view name, uint8_t value) {
  registry.SetValue(kPomeridgeKey, name, REG_BINARY, {value});
  NameLayerReload();
}

std::u16string U(std::string_view text) { return std::u16string(text.begin(), text.end()); }

// Keeps units below 0x80 and turns every other unit into '?', one char per unit, so the result
// prints in test messages.
std::string Narrow(const std::u16string& text) {
  std::string out;
  for (char16_t c : text) out += c < 0x80 ? static_cast<char>(c) : '?';
  return out;
}

uint32_t PageCount() { return NamePageCount(); }

uintptr_t KeyOf(const TestVolume& volume) { return reinterpret_cast<uintptr_t>(volume.volume()); }

OpenDirectoryNamesRequest OpenNames(uintptr_t key, uint32_t directoryId, uint32_t secondDirectoryId) {
  OpenDirectoryNamesRequest request;
  request.volumeKey = key;
  request.directoryId = directoryId;
  request.secondDirectoryId = secondDirectoryId;
  OpenDirectoryNames(&request);
  return request;
}

ReleaseDirectoryNamesRequest ReleaseNames(uint32_t handle, uint32_t secondHandle, bool discard) {
  ReleaseDirectoryNamesRequest request;
  request.flags = discard ? RELEASE_FLAG_DISCARD : 0;
  request.handle = handle;
  request.secondHandle = secondHandle;
  ReleaseDirectoryNames(&request);
  return request;
}

// All lengths are in bytes. macNameLength goes in as the 512-byte capacity of mac and comes back
// as the number of bytes written, which is halved to units; a failure leaves macName empty.
LookupResult LookupName(uintptr_t key, uint32_t directoryId, const std::u16string& name, uint8_t flags) {
  char16_t mac[256] = {};
  LookupWindowsNameRequest request;
  request.flags = flags;
  request.volumeKey = key;
  request.directoryId = directoryId;
  request.nameLength = static_cast<uint16_t>(name.size() * 2);
  request.name = name.data();
  request.macNameLength = sizeof mac;
  request.macName = mac;
  LookupWindowsName(&request);
  LookupResult result{request.status, request.nodeId, request.textEncoding, {}};
  if (NT_SUCCESS(request.status)) result.macName.assign(mac, request.macNameLength / 2);
  return result;
}

// Both buffers go in with their byte capacities, 512 and 24. On success the returned byte lengths
// are halved to cut each name; on failure both stay empty.
NamesResult NamesOf(uintptr_t key, uint32_t directoryId, uint32_t nodeId, uint8_t flags) {
  char16_t longName[256] = {}, shortName[12] = {};
  LookupNamesByIdRequest request;
  request.flags = flags;
  request.volumeKey = key;
  request.directoryId = directoryId;
  request.nodeId = nodeId;
  request.longNameLength = sizeof longName;
  request.longName = longName;
  request.shortNameLength = sizeof shortName;
  request.shortName = shortName;
  LookupNamesById(&request);
  NamesResult result{request.status, {}, {}};
  if (NT_SUCCESS(request.status)) {
    result.longName.assign(longName, request.longNameLength / 2);
    result.shortName.assign(shortName, request.shortNameLength / 2);
  }
  return result;
}

// The Mac name is the long name, or the short name when no long name is given. shortBuffer holds
// up to 12 units of the given short name and receives the name the service makes. That name is
// read back only when the caller passed none.
AddResult AddName(uint32_t handle, uint32_t nodeId, const std::u16string& longName, const std::u16string& shortName,
                  bool folder, uint16_t firstNumber) {
  std::u16string mac = longName.empty() ? shortName : longName;
  char16_t shortBuffer[12] = {};
  for (size_t i = 0; i < shortName.size() && i < 12; ++i) shortBuffer[i] = shortName[i];
  AddDirectoryNameRequest request;
  request.flags = folder ? ADDNAME_FLAG_FOLDER : 0;
  request.handle = handle;
  request.nodeId = nodeId;
  request.macNameLength = static_cast<uint16_t>(mac.size() * 2);
  request.macName = mac.data();
  request.textEncoding = 0;
  request.longNameLength = static_cast<uint16_t>(longName.size() * 2);
  request.longName = longName.data();
  request.shortNameLength = static_cast<uint16_t>(shortName.size() * 2);
  request.shortName = shortBuffer;
  // The byte offset of the last '.', or the whole length if there is none: "a.b.txt" gives 6 and
  // "readme" gives 12.
  const size_t dot = longName.rfind(u'.');
  request.extensionStart = static_cast<uint16_t>(dot == std::u16string::npos ? longName.size() * 2 : dot * 2);
  request.firstEnumerationNumber = firstNumber;
  AddDirectoryName(&request);
  AddResult result{request.status, {}};
  if (NT_SUCCESS(request.status) && shortName.empty()) result.shortName.assign(shortBuffer, request.shortNameLength / 2);
  return result;
}

NTSTATUS RemoveName(uint32_t handle, uint32_t nodeId) {
  RemoveDirectoryNameRequest request;
  request.handle = handle;
  request.nodeId = nodeId;
  RemoveDirectoryName(&request);
  return request.status;
}

NTSTATUS Invalidate(uintptr_t key, uint32_t directoryId, bool noWait) {
  InvalidateDirectoryNamesRequest request;
  request.flags = noWait ? INVALIDATE_FLAG_NO_WAIT : 0;
  request.volumeKey = key;
  request.directoryId = directoryId;
  InvalidateDirectoryNames(&request);
  return request.status;
}

// A failed open fails the test through EXPECT_EQ and returns false without any release; otherwise
// the handle is released after the query.
bool HasName(uintptr_t key, uint32_t directoryId, const std::u16string& name) {
  OpenDirectoryNamesRequest open = OpenNames(key, directoryId);
  EXPECT_EQ(open.status, STATUS_SUCCESS);
  if (!NT_SUCCESS(open.status)) return false;
  const bool has = PinnedDirectoryHasName(open.handle, name.data(), static_cast<uint16_t>(name.size() * 2));
  ReleaseNames(open.handle);
  return has;
}

// Scans IDs upwards from from and keeps those that NameCacheBucketOf puts in bucket. The scan ends
// only when count IDs have been found.
std::vector<uint32_t> DirectoriesInBucket(uintptr_t key, uint32_t bucket, size_t count, uint32_t from) {
  std::vector<uint32_t> ids;
  for (uint32_t id = from; ids.size() < count; ++id)
    if (NameCacheBucketOf(key, id) == bucket) ids.push_back(id);
  return ids;
}
