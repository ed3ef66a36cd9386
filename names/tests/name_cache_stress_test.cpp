// Several threads use the directory name cache at once on one mounted volume: translating names
// against pinned directories, looking names up by name and by node ID, adding and removing names
// (also in the two directories of a rename, some sharing a bucket), and invalidating, with a page
// threshold so small that directories are evicted and rebuilt all the time. Every answer about
// an item of the volume must stay right, and the run must end (a watchdog ends a deadlocked run).
// Built with -DPOMERIDGE_TSAN=ON (scripts/tsan.sh) it also looks for data races.
//
// POMERIDGE_STRESS_ROUNDS sets the operations per thread (default 400).
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "name_cache_buckets.h"
#include "name_cache_test_support.h"
#include "name_cache_state.h"
#include "windows_names.h"

namespace {

constexpr uint32_t kRoot = 2;
constexpr int kThreads = 6;
constexpr int kFoldersOnVolume = 5;
constexpr int kFilesPerFolder = 40;
constexpr auto kDeadline = std::chrono::seconds(110);

struct Item {
  uint32_t nodeId;
  bool isFile;
  std::u16string macName;
  std::u16string longName;
  std::u16string shortName;
};

struct Directory {
  uint32_t id;
  std::vector<Item> items;  // empty for directories that are not on the volume
};

// Ends the process when the run does not finish in time: a deadlock would otherwise hang CI.
class Watchdog {
 public:
  Watchdog()
      : thread_([this] {
          std::unique_lock<std::mutex> lock(mutex_);
          if (!done_.wait_for(lock, kDeadline, [this] { return finished_; })) {
            std::fprintf(stderr, "name cache stress: not finished after %lld s, taken for a deadlock\n",
                         static_cast<long long>(kDeadline.count()));
            std::abort();
          }
        }) {}
  ~Watchdog() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      finished_ = true;
    }
    done_.notify_one();
    thread_.join();
  }

 private:
  std::mutex mutex_;
  std::condition_variable done_;
  bool finished_ = false;
  std::thread thread_;
};

class Failures {
 public:
  void Add(const std::string& what) {
    std::lock_guard<std::mutex> lock(mutex_);
    ++count_;
    if (messages_.size() < 20) messages_.push_back(what);
  }
  int count() const { return count_; }
  std::string Text() const {
    std::string text;
    for (const std::string& m : messages_) text += m + "\n";
    return text;
  }

 private:
  std::mutex mutex_;
  int count_ = 0;
  std::vector<std::string> messages_;
};

int RoundsPerThread() {
  const char* text = std::getenv("POMERIDGE_STRESS_ROUNDS");
  const int rounds = text ? std::atoi(text) : 0;
  return rounds > 0 ? rounds : 400;
}

std::string Hex(NTSTATUS status) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", static_cast<uint32_t>(status));
  return text;
}

class Worker {
 public:
  Worker(int number, uintptr_t key, const std::vector<Directory>& directories,
         const std::vector<std::pair<uint32_t, uint32_t>>& renamePairs, Failures& failures)
      : number_(number), key_(key), directories_(directories), renamePairs_(renamePairs), failures_(failures),
        random_(static_cast<uint32_t>(number) * 7919u + 1) {}

  void Run(int rounds) {
    for (round_ = 0; round_ < rounds; ++round_) {
      switch (Pick(10)) {
        case 0: case 1: Translate(); break;
        case 2: case 3: LookupByName(); break;
        case 4: LookupById(); break;
        case 5: case 6: AddAndRemove(); break;
        case 7: case 8: Rename(); break;
        default: InvalidateSome(); break;
      }
    }
  }

 private:
  uint32_t Pick(uint32_t n) { return std::uniform_int_distribution<uint32_t>(0, n - 1)(random_); }
  const Directory& OnVolume() { return directories_[Pick(kFoldersOnVolume + 1)]; }
  const Directory& Any() { return directories_[Pick(static_cast<uint32_t>(directories_.size()))]; }
  uint32_t NewNodeId() { return 1000000u + static_cast<uint32_t>(number_) * 100000u + static_cast<uint32_t>(round_); }
  std::u16string NewName(const char* what) {
    return U("T" + std::to_string(number_) + " " + what + " " + std::to_string(round_) + ".dat");
  }

  void Expect(bool condition, const std::string& what) {
    if (!condition) failures_.Add("thread " + std::to_string(number_) + ", round " + std::to_string(round_) + ": " + what);
  }

  // Translating names with a pinned directory: the uniqueness test reads the directory's pages.
  void Translate() {
    const Directory& directory = OnVolume();
    OpenDirectoryNamesRequest open = OpenNames(key_, directory.id);
    Expect(open.status == STATUS_SUCCESS, "open " + Hex(open.status));
    if (!NT_SUCCESS(open.status)) return;
    for (int i = 0; i < 3; ++i) {
      std::u16string mac = directory.items.empty() ? NewName("mac") : directory.items[Pick(
                                                                          static_cast<uint32_t>(directory.items.size()))].macName;
      ToWindowsNameRequest request;
      request.macNameLength = static_cast<uint16_t>(mac.size() * 2);
      request.macName = mac.data();
      request.directoryHandle = open.handle;
      ToWindowsName(&request);
      Expect(request.status == STATUS_SUCCESS && request.longNameLength > 0, "translate " + Hex(request.status));
    }
    Expect(ReleaseNames(open.handle).status == STATUS_SUCCESS, "release after translate");
  }

  void LookupByName() {
    const Directory& directory = OnVolume();
    if (directory.items.empty()) return;
    const Item& item = directory.items[Pick(static_cast<uint32_t>(directory.items.size()))];
    for (const std::u16string& name : {item.longName, item.shortName}) {
      LookupResult found = LookupName(key_, directory.id, name);
      Expect(found.status == (item.isFile ? STATUS_SUCCESS : NAME_IS_FOLDER) && found.nodeId == item.nodeId &&
                 found.macName == item.macName,
             "lookup of " + Narrow(name) + ": " + Hex(found.status));
    }
  }

  void LookupById() {
    const Directory& directory = OnVolume();
    if (directory.items.empty()) return;
    const Item& item = directory.items[Pick(static_cast<uint32_t>(directory.items.size()))];
    NamesResult names = NamesOf(key_, directory.id, item.nodeId);
    Expect(names.status == STATUS_SUCCESS && names.longName == item.longName && names.shortName == item.shortName,
           "names of node " + std::to_string(item.nodeId) + ": " + Hex(names.status));
  }

  void AddAndRemove() {
    const Directory& directory = Any();
    OpenDirectoryNamesRequest open = OpenNames(key_, directory.id);
    Expect(open.status == STATUS_SUCCESS, "open " + Hex(open.status));
    if (!NT_SUCCESS(open.status)) return;
    const uint32_t node = NewNodeId();
    const std::u16string name = NewName("added");
    AddResult added = AddName(open.handle, node, name);
    Expect(added.status == STATUS_SUCCESS, "add " + Hex(added.status));
    Expect(PinnedDirectoryHasName(open.handle, name.data(), static_cast<uint16_t>(name.size() * 2)), "added name missing");
    if (Pick(2)) Expect(RemoveName(open.handle, node) == STATUS_SUCCESS, "remove");
    Expect(ReleaseNames(open.handle, 0, Pick(8) == 0).status == STATUS_SUCCESS, "release after add");
  }

  // A rename: both directories pinned by one call, the name leaves one and enters the other.
  void Rename() {
    const auto& [from, to] = renamePairs_[Pick(static_cast<uint32_t>(renamePairs_.size()))];
    const bool reversed = Pick(2);
    OpenDirectoryNamesRequest open = OpenNames(key_, reversed ? to : from, reversed ? from : to);
    Expect(open.status == STATUS_SUCCESS, "open two " + Hex(open.status));
    if (!NT_SUCCESS(open.status)) return;
    const uint32_t node = NewNodeId();
    Expect(AddName(open.handle, node, NewName("old")).status == STATUS_SUCCESS, "add before rename");
    Expect(RemoveName(open.handle, node) == STATUS_SUCCESS, "remove in rename");
    Expect(AddName(open.secondHandle, node, NewName("new")).status == STATUS_SUCCESS, "add in rename");
    Expect(ReleaseNames(open.handle, open.secondHandle).status == STATUS_SUCCESS, "release after rename");
  }

  void InvalidateSome() {
    const uintptr_t key = Pick(2) ? key_ : 0;
    const uint32_t directory = Pick(2) ? Any().id : 0;
    Expect(Invalidate(key, directory, Pick(2)) == STATUS_SUCCESS, "invalidate");
  }

  int number_;
  uintptr_t key_;
  const std::vector<Directory>& directories_;
  const std::vector<std::pair<uint32_t, uint32_t>>& renamePairs_;
  Failures& failures_;
  std::mt19937 random_;
  int round_ = 0;
};

class NameCacheStress : public NameCacheTest {};

TEST_F(NameCacheStress, ThreadsSharingDirectoriesAndBucketsAgreeAndFinish) {
  HfsImage image("", 8192);
  {
    auto writable = TestVolume::Writable(image.path());
    for (int f = 0; f < kFoldersOnVolume; ++f) {
      CatalogInfo folder;
      ASSERT_EQ(writable->Create(kRoot, U("Folder " + std::to_string(f)), false, &folder), STATUS_SUCCESS);
      for (int i = 0; i < kFilesPerFolder; ++i) {
        // Names whose short forms collide, so that uniqueness is tested against the pages.
        ASSERT_EQ(writable->Create(folder.nodeId, U("Shared report number " + std::to_string(i) + ".text"), true),
                  STATUS_SUCCESS);
      }
    }
    ASSERT_EQ(writable->Close(), STATUS_SUCCESS);
  }
  TestVolume volume(image.path());
  ASSERT_EQ(volume.mountStatus(), STATUS_SUCCESS);
  const uintptr_t key = KeyOf(volume);

  // What every item must look like, from a quiet cache.
  std::vector<Directory> directories;
  std::vector<uint32_t> onVolume = {kRoot};
  for (const auto& [name, info] : volume.List(kRoot)) onVolume.push_back(info.nodeId);
  ASSERT_EQ(onVolume.size(), static_cast<size_t>(kFoldersOnVolume + 1));
  for (uint32_t id : onVolume) {
    Directory directory{id, {}};
    for (const auto& [mac, info] : volume.List(id)) {
      NamesResult names = NamesOf(key, id, info.nodeId);
      ASSERT_EQ(names.status, STATUS_SUCCESS);
      directory.items.push_back({info.nodeId, info.isFile != 0, mac, names.longName, names.shortName});
    }
    directories.push_back(directory);
  }
  // Directories that are not on the volume (listed empty), two in the bucket of each folder.
  std::vector<std::pair<uint32_t, uint32_t>> renamePairs;
  for (uint32_t id : onVolume) {
    const std::vector<uint32_t> mates = DirectoriesInBucket(key, NameCacheBucketOf(key, id), 2, 5000 + id * 16);
    for (uint32_t mate : mates) directories.push_back({mate, {}});
    renamePairs.emplace_back(id, mates[0]);  // same bucket
  }
  for (size_t i = 0; i + 1 < onVolume.size(); ++i) renamePairs.emplace_back(onVolume[i], onVolume[i + 1]);

  SetDword("NameCache4kPagesThreshold", 4);
  Failures failures;
  const int rounds = RoundsPerThread();
  const auto start = std::chrono::steady_clock::now();
  {
    Watchdog watchdog;
    std::vector<std::thread> threads;
    std::vector<std::unique_ptr<Worker>> workers;
    for (int t = 0; t < kThreads; ++t)
      workers.push_back(std::make_unique<Worker>(t, key, directories, renamePairs, failures));
    for (int t = 0; t < kThreads; ++t) threads.emplace_back([&, t] { workers[t]->Run(rounds); });
    for (std::thread& thread : threads) thread.join();
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const uint64_t pages = platform->PagesAllocated();
  std::printf("%d threads x %d operations in %.2f s; %llu name pages taken\n", kThreads, rounds, seconds,
              static_cast<unsigned long long>(pages));
  EXPECT_EQ(failures.count(), 0) << failures.Text();
  // The small threshold made directories go and come back many times over.
  EXPECT_GT(pages, 4 * directories.size());

  // Quiet again: every bucket is free and every page is accounted for.
  for (uint32_t bucket = 0; bucket < kNameCacheBucketCount; ++bucket) {
    EXPECT_TRUE(TryLockNameCacheBucket(bucket)) << bucket;
    UnlockNameCacheBucket(bucket);
  }
  EXPECT_EQ(Invalidate(0, 0), STATUS_SUCCESS);
  EXPECT_EQ(PageCount(), 0u);
}

}  // namespace
