#include "settings_fake_platform.h"

#include <cstdlib>
#include <cstring>
#include <new>

void* SettingsFakePlatform::Allocate(size_t size, uint32_t flags) {
  void* block = (flags & ALLOC_ZERO) ? std::calloc(1, size) : std::malloc(size);
  if (block == nullptr) throw std::bad_alloc();
  return block;
}

void SettingsFakePlatform::Free(void* block) { std::free(block); }

uint32_t SettingsFakePlatform::Interlocked(InterlockedOp op, void* address, int widthBits, uint32_t value) {
  uint32_t old = 0;
  std::memcpy(&old, address, static_cast<size_t>(widthBits / 8));  // little-endian host
  uint32_t result = old;
  if (op == InterlockedOp::Exchange) result = value;
  if (op == InterlockedOp::Add) result = old + value;
  std::memcpy(address, &result, static_cast<size_t>(widthBits / 8));
  return old;
}

bool SettingsFakePlatform::AcquireResource(PlatformResource*, bool exclusive, bool) {
  exclusiveAcquires += exclusive;
  return true;
}

void SettingsFakePlatform::ReleaseResource(PlatformResource*) { ++releases; }

NTSTATUS SettingsFakePlatform::ReadRegistryValue(const char* keyPath, const char* valueName, void* buffer,
                                                 uint32_t size, uint32_t* type, uint32_t* length) {
  if (beforeRead) beforeRead(valueName);
  reads.push_back(std::string(keyPath) + "|" + valueName);
  return ReadRegistryValueFrom(registry_, keyPath, valueName, buffer, size, type, length);
}
