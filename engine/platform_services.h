// The host services the volume engine needs: memory, locks, time and registry reads.
// Each host (a driver, or a program on Linux) supplies one implementation.
#pragma once
#include <cstddef>
#include <cstdint>

#include "ntstatus.h"

// Allocate flags.
constexpr uint32_t ALLOC_NONPAGED = 0x1;
constexpr uint32_t ALLOC_ZERO = 0x2;
constexpr uint32_t ALLOC_MUST_SUCCEED = 0x01000000;

enum class InterlockedOp { Read, Exchange, Add };

struct PlatformMutex;     // binary semaphore, not owned by a thread
struct PlatformResource;  // reader/writer lock with executive-resource semantics

class PlatformServices {
 public:
  virtual ~PlatformServices() = default;

  // Memory. A failed allocation throws STATUS_INSUFFICIENT_RESOURCES.
  virtual void* Allocate(size_t size, uint32_t flags) = 0;
  virtual void Free(void* block) = 0;

  // Interlocked read / exchange / add of an 8, 16 or 32-bit word under the global
  // spin lock; returns the value before the operation.
  virtual uint32_t Interlocked(InterlockedOp op, void* address, int widthBits, uint32_t value) = 0;

  virtual PlatformMutex* CreateMutex() = 0;
  virtual void DestroyMutex(PlatformMutex* mutex) = 0;
  virtual bool WaitMutex(PlatformMutex* mutex, bool wait) = 0;
  virtual void ReleaseMutex(PlatformMutex* mutex) = 0;

  virtual PlatformResource* CreateResource() = 0;
  virtual void DestroyResource(PlatformResource* resource) = 0;
  virtual bool AcquireResource(PlatformResource* resource, bool exclusive, bool wait) = 0;
  virtual void ReleaseResource(PlatformResource* resource) = 0;

  // UTC in 100 ns units since 1601-01-01.
  virtual uint64_t CurrentTime() = 0;
  // Local time <-> UTC, both in host units (100 ns since 1601).
  virtual uint64_t LocalToUtc(uint64_t localTime) = 0;
  virtual uint64_t UtcToLocal(uint64_t utcTime) = 0;

  // Reads a value below HKEY_LOCAL_MACHINE. Copies at most `size` bytes; returns
  // STATUS_BUFFER_OVERFLOW when the value was longer, and always reports the
  // value's full length and type.
  virtual NTSTATUS ReadRegistryValue(const char* keyPath, const char* valueName, void* buffer,
                                     uint32_t size, uint32_t* type, uint32_t* length) = 0;

  virtual char16_t UpcaseCharacter(char16_t c) = 0;

  // Case-insensitive equality of two Windows names of `lengthBytes` bytes each (0 is equal).
  // With `upcasedOem` the names are first compared through their upper-cased OEM code page form
  // (full-width small letters converted without upper-casing); when that finds a difference or a
  // character without an OEM form, and always without `upcasedOem`, the host's case-insensitive
  // comparison decides.
  virtual bool CompareWindowsNames(const char16_t* a, const char16_t* b, size_t lengthBytes, bool upcasedOem) = 0;

  // Mac dates (seconds since 1904; local time when `local`) <-> host time.
  uint64_t MacTimeToHostTime(uint32_t seconds, bool local);
  uint32_t HostTimeToMacTime(uint64_t time, bool local);
};

// x = a ^ b folded below the modulus: while x >= m, x = (x / m) ^ (x % m).
uint32_t FoldHash(uint32_t a, uint32_t b, uint32_t modulus);
