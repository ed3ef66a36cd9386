// A host-cached byte stream (one per B-tree file and one for the volume bitmap) whose
// pages are filled and written back only through the engine's callbacks.
#pragma once
#include <cstdint>

#include "ntstatus.h"

class BlockDevice;

// Page transfer callback: (context, stream offset, length, buffer, buffer-is-descriptor, transferred).
using StreamCallback = NTSTATUS (*)(void* context, uint64_t offset, uint32_t length, void* buffer,
                                    bool isDescriptor, uint32_t* transferred);

class CachedStream {
 public:
  virtual ~CachedStream() = default;
  // Copy through the cache; the whole length must move (else STATUS_DRIVER_INTERNAL_ERROR). Failures throw.
  virtual void Read(uint64_t offset, uint32_t length, void* buffer) = 0;
  virtual void Write(uint64_t offset, uint32_t length, const void* buffer) = 0;
  virtual void SetSize(uint64_t size) = 0;
  virtual void Flush() = 0;
  virtual void Lock(bool exclusive) = 0;
  virtual void Unlock() = 0;
};

class CachedStreamFactory {
 public:
  virtual ~CachedStreamFactory() = default;
  // Failure throws STATUS_INSUFFICIENT_RESOURCES.
  virtual CachedStream* Create(BlockDevice* device, uint64_t size, StreamCallback read,
                               StreamCallback write, void* context) = 0;
  // Discards the stream (without flushing).
  virtual void Close(CachedStream* stream) = 0;
};
