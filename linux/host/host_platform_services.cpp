#include "host_platform_services.h"

#include <time.h>

#include <cstdint>
#include <cstdlib>
#include <new>
#include <utility>

#include "ex/binary_semaphore.h"
#include "ex/executive_resource.h"
#include "rtl/system_time.h"
#include "rtl/upcase.h"
#include "ex/interlocked.h"
#include "raise_status.h"

// PlatformMutex and PlatformResource stay opaque handles: another host may define those
// names for its own objects, so here they only ever carry a pointer to ours.
namespace {

ntos::BinarySemaphore* FromHandle(PlatformMutex* mutex) {
  if (mutex == nullptr) RaiseStatus(STATUS_INVALID_PARAMETER);
  return reinterpret_cast<ntos::BinarySemaphore*>(mutex);
}

ntos::ExecutiveResource* FromHandle(PlatformResource* resource) {
  if (resource == nullptr) RaiseStatus(STATUS_INVALID_PARAMETER);
  return reinterpret_cast<ntos::ExecutiveResource*>(resource);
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
  return ntos::InterlockedUnderGlobalLock(static_cast<ntos::InterlockedOperation>(op), address, widthBits, value);
}

PlatformMutex* HostPlatformServices::CreateMutex() {
  return reinterpret_cast<PlatformMutex*>(NewOrRaise<ntos::BinarySemaphore>());
}

void HostPlatformServices::DestroyMutex(PlatformMutex* mutex) {
  delete reinterpret_cast<ntos::BinarySemaphore*>(mutex);
}

bool HostPlatformServices::WaitMutex(PlatformMutex* mutex, bool wait) {
  return FromHandle(mutex)->Wait(wait);
}

void HostPlatformServices::ReleaseMutex(PlatformMutex* mutex) { FromHandle(mutex)->Release(); }

PlatformResource* HostPlatformServices::CreateResource() {
  return reinterpret_cast<PlatformResource*>(NewOrRaise<ntos::ExecutiveResource>());
}

void HostPlatformServices::DestroyResource(PlatformResource* resource) {
  delete reinterpret_cast<ntos::ExecutiveResource*>(resource);
}

bool HostPlatformServices::AcquireResource(PlatformResource* resource, bool exclusive, bool wait) {
  return FromHandle(resource)->Acquire(exclusive, wait);
}

void HostPlatformServices::ReleaseResource(PlatformResource* resource) {
  FromHandle(resource)->Release();
}

uint64_t HostPlatformServices::CurrentTime() { return ntos::CurrentHostTime(); }

uint64_t HostPlatformServices::LocalToUtc(uint64_t localTime) {
  return ntos::LocalToUtcHostTime(localTime);
}

uint64_t HostPlatformServices::UtcToLocal(uint64_t utcTime) {
  return ntos::UtcToLocalHostTime(utcTime);
}

NTSTATUS HostPlatformServices::ReadRegistryValue(const char* keyPath, const char* valueName,
                                                 void* buffer, uint32_t size, uint32_t* type,
                                                 uint32_t* length) {
  return host::ReadRegistryValueThrough(registryReader_, keyPath, valueName, buffer, size, type,
                                        length);
}

char16_t HostPlatformServices::UpcaseCharacter(char16_t c) { return ntos::HostUpcaseCharacter(c); }
