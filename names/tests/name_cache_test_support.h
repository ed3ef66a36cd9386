// Shared pieces of the directory name cache tests: the name layer and the engine started on the
// Linux host, HFS images made with hfsutils, and small wrappers around the cache's services.
#pragma once
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "directory_name_cache.h"
#include "engine_test_support.h"
#include "host_platform_services.h"
#include "name_layer.h"
#include "registry.h"
#include "settings.h"

// The name layer's host services: the Linux host, plus failing name-page allocations (4096
// bytes) on request and a record of the mutexes waited for.
class ProbePlatform final : public PlatformServices {
 public:
  explicit ProbePlatform(HostPlatformServices::RegistryReader reader) : host_(std::move(reader)) {}

  // After `n` more page allocations, every page allocation fails (-1: none fails).
  void FailPagesAfter(int64_t n) { pagesLeft_ = n; }
  // Page allocations so far.
  uint64_t PagesAllocated() const { return pagesAllocated_; }
  // Starts (or stops) recording the mutexes that are waited for, with or without waiting.
  void RecordWaits(bool on);
  std::vector<PlatformMutex*> RecordedWaits();

  void* Allocate(size_t size, uint32_t flags) override;
  void Free(void* block) override { host_.Free(block); }
  uint32_t Interlocked(InterlockedOp op, void* address, int widthBits, uint32_t value) override {
    return host_.Interlocked(op, address, widthBits, value);
  }
  PlatformMutex* CreateMutex() override { return host_.CreateMutex(); }
  void DestroyMutex(PlatformMutex* mutex) override { host_.DestroyMutex(mutex); }
  bool WaitMutex(PlatformMutex* mutex, bool wait) override;
  void ReleaseMutex(PlatformMutex* mutex) override { host_.ReleaseMutex(mutex); }
  PlatformResource* CreateResource() override { return host_.CreateResource(); }
  void DestroyResource(PlatformResource* resource) override { host_.DestroyResource(resource); }
  bool AcquireResource(PlatformResource* resource, bool exclusive, bool wait) override {
    return host_.AcquireResource(resource, exclusive, wait);
  }
  void ReleaseResource(PlatformResource* resource) override { host_.ReleaseResource(resource); }
  uint64_t CurrentTime() override { return host_.CurrentTime(); }
  uint64_t LocalToUtc(uint64_t localTime) override { return host_.LocalToUtc(localTime); }
  uint64_t UtcToLocal(uint64_t utcTime) override { return host_.UtcToLocal(utcTime); }
  NTSTATUS ReadRegistryValue(const char* keyPath, const char* valueName, void* buffer, uint32_t size, uint32_t* type,
                             uint32_t* length) override {
    return host_.ReadRegistryValue(keyPath, valueName, buffer, size, type, length);
  }
  char16_t UpcaseCharacter(char16_t c) override { return host_.UpcaseCharacter(c); }
  bool CompareWindowsNames(const char16_t* a, const char16_t* b, size_t lengthBytes, bool upcasedOem) override {
    return host_.CompareWindowsNames(a, b, lengthBytes, upcasedOem);
  }

 private:
  HostPlatformServices host_;
  std::atomic<int64_t> pagesLeft_{-1};
  std::atomic<uint64_t> pagesAllocated_{0};
  std::atomic<bool> recording_{false};
  std::mutex recordLock_;
  std::vector<PlatformMutex*> waits_;
};

// An HFS image made by hfsutils in a temporary file (removed at destruction). `commands` are
// shell lines run in a scratch folder with $IMG mounted as hfsutils' current volume.
class HfsImage {
 public:
  explicit HfsImage(const std::string& commands, uint32_t sizeKb = 1440);
  ~HfsImage();
  HfsImage(const HfsImage&) = delete;
  HfsImage& operator=(const HfsImage&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// The name layer (on a ProbePlatform with an in-memory registry, so every setting has its
// default) and the engine, started for one test.
class NameCacheTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Sets a driver setting in the registry and reloads the settings (which also invalidates the
  // cache).
  void SetDword(std::string_view name, uint32_t value);
  void SetByte(std::string_view name, uint8_t value);

  Registry registry;
  std::unique_ptr<ProbePlatform> platform;
  Settings settings;
  std::unique_ptr<TestEngine> engine;
};

// UTF-16 from ASCII text.
std::u16string U(std::string_view text);
std::string Narrow(const std::u16string& text);
uint32_t PageCount();
uintptr_t KeyOf(const TestVolume& volume);

// Service wrappers; each returns its request so that the status and out fields can be read.
OpenDirectoryNamesRequest OpenNames(uintptr_t key, uint32_t directoryId, uint32_t secondDirectoryId = 0);
ReleaseDirectoryNamesRequest ReleaseNames(uint32_t handle, uint32_t secondHandle = 0, bool discard = false);

struct LookupResult {
  NTSTATUS status;
  uint32_t nodeId;
  uint32_t textEncoding;
  std::u16string macName;
};
LookupResult LookupName(uintptr_t key, uint32_t directoryId, const std::u16string& name, uint8_t flags = 0);

struct NamesResult {
  NTSTATUS status;
  std::u16string longName;
  std::u16string shortName;
};
NamesResult NamesOf(uintptr_t key, uint32_t directoryId, uint32_t nodeId, uint8_t flags = 0);

struct AddResult {
  NTSTATUS status;
  std::u16string shortName;  // the short name that was made, if any
};
AddResult AddName(uint32_t handle, uint32_t nodeId, const std::u16string& longName, const std::u16string& shortName = {},
                  bool folder = false, uint16_t firstNumber = 0);
NTSTATUS RemoveName(uint32_t handle, uint32_t nodeId);
NTSTATUS Invalidate(uintptr_t key, uint32_t directoryId, bool noWait = false);

// Whether a name is in the directory's cache (opens and releases it).
bool HasName(uintptr_t key, uint32_t directoryId, const std::u16string& name);

// Directory IDs (from `from` upwards) whose directories share the bucket of `bucket`.
std::vector<uint32_t> DirectoriesInBucket(uintptr_t key, uint32_t bucket, size_t count, uint32_t from = 100);
