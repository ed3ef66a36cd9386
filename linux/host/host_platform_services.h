// PlatformServices for the engine when it runs as a Linux program: memory from the C heap,
// locks from the C++ standard library, time from the system clock and the process time
// zone, registry values through a reader given at construction.
#pragma once
#include "platform_services.h"
#include "registry_value_read.h"

class HostPlatformServices final : public PlatformServices {
 public:
  using RegistryReader = host::RegistryReader;

  // Without a reader every registry value reads as missing.
  explicit HostPlatformServices(RegistryReader registryReader = {});

  void* Allocate(size_t size, uint32_t flags) override;
  void Free(void* block) override;

  uint32_t Interlocked(InterlockedOp op, void* address, int widthBits, uint32_t value) override;

  PlatformMutex* CreateMutex() override;
  void DestroyMutex(PlatformMutex* mutex) override;
  bool WaitMutex(PlatformMutex* mutex, bool wait) override;
  void ReleaseMutex(PlatformMutex* mutex) override;

  PlatformResource* CreateResource() override;
  void DestroyResource(PlatformResource* resource) override;
  bool AcquireResource(PlatformResource* resource, bool exclusive, bool wait) override;
  void ReleaseResource(PlatformResource* resource) override;

  uint64_t CurrentTime() override;
  uint64_t LocalToUtc(uint64_t localTime) override;
  uint64_t UtcToLocal(uint64_t utcTime) override;

  NTSTATUS ReadRegistryValue(const char* keyPath, const char* valueName, void* buffer,
                             uint32_t size, uint32_t* type, uint32_t* length) override;

  char16_t UpcaseCharacter(char16_t c) override;
  bool CompareWindowsNames(const char16_t* a, const char16_t* b, size_t lengthBytes, bool upcasedOem) override;

 private:
  RegistryReader registryReader_;
};
