// The process heap. Memory one module allocates on it another may free, as on Windows.
#pragma once
#include "win32/base_types.h"

constexpr DWORD HEAP_NO_SERIALIZE = 0x00000001;
constexpr DWORD HEAP_GENERATE_EXCEPTIONS = 0x00000004;
constexpr DWORD HEAP_ZERO_MEMORY = 0x00000008;

HANDLE WINAPI GetProcessHeap();
// NULL with ERROR_NOT_ENOUGH_MEMORY when the memory is not there, ERROR_INVALID_HANDLE for a
// heap other than the process heap. HEAP_NO_SERIALIZE is accepted and has no effect;
// HEAP_GENERATE_EXCEPTIONS is refused (ERROR_INVALID_FLAGS): nothing here raises.
LPVOID WINAPI HeapAlloc(HANDLE heap, DWORD flags, SIZE_T bytes);
// Frees a block of HeapAlloc. A NULL block is accepted and does nothing.
BOOL WINAPI HeapFree(HANDLE heap, DWORD flags, LPVOID memory);
