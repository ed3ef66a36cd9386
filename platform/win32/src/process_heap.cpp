// The process heap over the C library's allocator, which every module of the process shares.
#include <cstdlib>

#include "api_trace.h"
#include "win32/errors.h"
#include "win32/heap.h"

namespace {

// Its address is the heap's handle.
struct ProcessHeap {
  int unused;
} g_processHeap;

constexpr DWORD kAllocFlags = HEAP_NO_SERIALIZE | HEAP_ZERO_MEMORY;

}  // namespace

HANDLE WINAPI GetProcessHeap() { return &g_processHeap; }

LPVOID WINAPI HeapAlloc(HANDLE heap, DWORD flags, SIZE_T bytes) {
  if (heap != GetProcessHeap()) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  if (flags & ~kAllocFlags) {
    SetLastError(ERROR_INVALID_FLAGS);
    return nullptr;
  }
  const SIZE_T size = bytes ? bytes : 1;  // a zero-byte block is still a distinct block
  void* block = (flags & HEAP_ZERO_MEMORY) ? std::calloc(1, size) : std::malloc(size);
  if (!block) SetLastError(ERROR_NOT_ENOUGH_MEMORY);
  TraceCall("HeapAlloc", "bytes=%zu -> %p", bytes, block);
  return block;
}

BOOL WINAPI HeapFree(HANDLE heap, DWORD flags, LPVOID memory) {
  if (heap != GetProcessHeap()) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (flags & ~HEAP_NO_SERIALIZE) {
    SetLastError(ERROR_INVALID_FLAGS);
    return FALSE;
  }
  TraceCall("HeapFree", "block=%p", memory);
  std::free(memory);
  return TRUE;
}
