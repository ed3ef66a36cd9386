#include "host_platform_services.h"

#include <time.h>

#include <cstdint>
#include <cstdlib>
#include <new>
#include <utility>

#include "binary_semaphore.h"
#include "executive_resource.h"
#include "host_time.h"
#include "host_upcase.h"
#include "interlocked.h"
#include "raise_status.h"

// PlatformMutex and PlatformResource stay opaque handles: another host may define those
// names for its own objects, so here they only ever carry a pointer to ours.
namespace {

host::BinarySemaphore* FromHandle(PlatformMutex* mutex) {
  if (mutex == nullptr) RaiseStatus(STATUS_INVALID_PARAMETER);
  return reinterpret_cast<host::BinarySemaphore*>(mutex);
}

host::ExecutiveResource* FromHandle(PlatformResource* resource) {
  if (resource == nullptr) RaiseStatus(STATUS_INVALID_PARAMETER);
  return reinterpret_cast<host::ExecutiveResource*>(resource);
}

template <typename Object>
Object* NewOrRaise() {
  Object* object = new (std::nothrow) Object();
  if (object == nullptr) RaiseStatus(STATUS_INSUFFICIENT_RESOURCES);
  return object;
}

}  // namespace

HostPlatformServices::HostPlatformServices(RegistryReader registryReader)
    : registryReader_(std::move(registryReader)) {
  tzset();
}

// Paged and non-paged memory are the same here; ALLOC_MUST_SUCCEED cannot be honoured
// by the C heap, so a failure throws like any other.
void* HostPlatformServices::Allocate(size_t size, uint32_t flags) {
  if (size > static_cast<size_t>(PTRDIFF_MAX)) RaiseStatus(STATUS_INSUFFICIENT_RESOURCES);
  const size_t bytes = size == 0 ? 1 : size;
  void* block = (flags & ALLOC_ZERO) != 0 ? std::calloc(1, bytes) : std::malloc(bytes);
  if (block == nullptr) RaiseStatus(STATUS_INSUFFICIENT_RESOURCES);
  return block;
}

void HostPlatformServices::Free(void* block) { std::free(block); }

uint32_t HostPlatformServices::Interlocked(InterlockedOp op, void* address, int widthBits,
                                           uint32_t value) {
  return host::InterlockedUnderGlobalLock(op, address, widthBits, value);
}

PlatformMutex* HostPlatformServices::CreateMutex() {
  return reinterpret_cast<PlatformMutex*>(NewOrRaise<host::BinarySemaphore>());
}

void HostPlatformServices::DestroyMutex(PlatformMutex* mutex) {
  delete reinterpret_cast<host::BinarySemaphore*>(mutex);
}

bool HostPlatformServices::WaitMutex(PlatformMutex* mutex, bool wait) {
  return FromHandle(mutex)->Wait(wait);
}

void HostPlatformServices::ReleaseMutex(PlatformMutex* mutex) { FromHandle(mutex)->Release(); }

PlatformResource* HostPlatformServices::CreateResource() {
  return reinterpret_cast<PlatformResource*>(NewOrRaise<host::ExecutiveResource>());
}

void HostPlatformServices::DestroyResource(PlatformResource* resource) {
  delete reinterpret_cast<host::ExecutiveResource*>(resource);
}

bool HostPlatformServices::AcquireResource(PlatformResource* resource, bool exclusive, bool wait) {
  return FromHandle(resource)->Acquire(exclusive, wait);
}

void HostPlatformServices::ReleaseResource(PlatformResource* resource) {
  FromHandle(resource)->Release();
}

uint64_t HostPlatformServices::CurrentTime() { return host::CurrentHostTime(); }

uint64_t HostPlatformServices::LocalToUtc(uint64_t localTime) {
  return host::LocalToUtcHostTime(localTime);
}

uint64_t HostPlatformServices::UtcToLocal(uint64_t utcTime) {
  return host::UtcToLocalHostTime(utcTime);
}

NTSTATUS HostPlatformServices::ReadRegistryValue(const char* keyPath, const char* valueName,
                                                 void* buffer, uint32_t size, uint32_t* type,
                                                 uint32_t* length) {
  return host::ReadRegistryValueThrough(registryReader_, keyPath, valueName, buffer, size, type,
                                        length);
}

char16_t HostPlatformServices::UpcaseCharacter(char16_t c) { return host::HostUpcaseCharacter(c); }
