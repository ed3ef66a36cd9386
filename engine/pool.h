// Engine memory comes from the host's PlatformServices; these helpers give C++ objects and
// containers over it.
#pragma once
#include <cstddef>
#include <new>
#include <utility>
#include <vector>

#include "engine_globals.h"
#include "platform_services.h"

template <typename T>
T* PoolNew(uint32_t flags, auto&&... args) {
  void* block = Platform().Allocate(sizeof(T), flags);
  try {
    return new (block) T(std::forward<decltype(args)>(args)...);
  } catch (...) {
    Platform().Free(block);
    throw;
  }
}

template <typename T>
void PoolDelete(T* object) {
  if (!object) return;
  object->~T();
  Platform().Free(object);
}

template <typename T>
struct PoolAllocator {
  using value_type = T;
  PoolAllocator() = default;
  template <typename U>
  PoolAllocator(const PoolAllocator<U>&) {}
  T* allocate(size_t n) { return static_cast<T*>(Platform().Allocate(n * sizeof(T), 0)); }
  void deallocate(T* p, size_t) { Platform().Free(p); }
  template <typename U>
  bool operator==(const PoolAllocator<U>&) const { return true; }
};

template <typename T>
using PoolVector = std::vector<T, PoolAllocator<T>>;

// A zeroed, pool-allocated byte buffer released on scope exit.
class PoolBuffer {
 public:
  explicit PoolBuffer(size_t size, uint32_t flags = 0)
      : data_(static_cast<uint8_t*>(Platform().Allocate(size ? size : 1, flags | ALLOC_ZERO))), size_(size) {}
  ~PoolBuffer() { Platform().Free(data_); }
  PoolBuffer(const PoolBuffer&) = delete;
  PoolBuffer& operator=(const PoolBuffer&) = delete;
  uint8_t* get() const { return data_; }
  size_t size() const { return size_; }

 private:
  uint8_t* data_;
  size_t size_;
};
