// A test host whose registry reads come from a Registry object; it logs the values read
// and the table lock's use. Everything else is the minimum a settings test needs.
#pragma once
#include <functional>
#include <string>
#include <vector>

#include "platform_services.h"
#include "registry.h"

class SettingsFakePlatform : public PlatformServices {
 public:
  explicit SettingsFakePlatform(Registry& registry) : registry_(registry) {}

  Registry& registry() { return registry_; }
  // "key|name" for every registry read, in order.
  std::vector<std::string> reads;
  // Called before each read, with the value name.
  std::function<void(const char* name)> beforeRead;
  int exclusiveAcquires = 0;
  int releases = 0;

  void* Allocate(size_t size, uint32_t flags) override;
  void Free(void* block) override;
  uint32_t Interlocked(InterlockedOp op, void* address, int widthBits, uint32_t value) override;
  PlatformMutex* CreateMutex() override { return nullptr; }
  void DestroyMutex(PlatformMutex*) override {}
  bool WaitMutex(PlatformMutex*, bool) override { return true; }
  void ReleaseMutex(PlatformMutex*) override {}
  PlatformResource* CreateResource() override { return nullptr; }
  void DestroyResource(PlatformResource*) override {}
  bool AcquireResource(PlatformResource* resource, bool exclusive, bool wait) override;
  void ReleaseResource(PlatformResource* resource) override;
  uint64_t CurrentTime() override { return 0; }
  uint64_t LocalToUtc(uint64_t localTime) override { return localTime; }
  uint64_t UtcToLocal(uint64_t utcTime) override { return utcTime; }
  NTSTATUS ReadRegistryValue(const char* keyPath, const char* valueName, void* buffer, uint32_t size, uint32_t* type,
                             uint32_t* length) override;
  char16_t UpcaseCharacter(char16_t c) override { return c; }
  bool CompareWindowsNames(const char16_t* a, const char16_t* b, size_t lengthBytes, bool) override {
    for (size_t i = 0; i < lengthBytes / 2; ++i)
      if (a[i] != b[i]) return false;
    return true;
  }

 private:
  Registry& registry_;
};
