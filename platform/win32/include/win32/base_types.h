// Basic Win32 types, handle types and calling-convention words of the stand-in.
//
// The build is 64-bit: pointer-sized types (WPARAM, LPARAM, LRESULT, ULONG_PTR, handles) are 8
// bytes, DWORD and UINT are 4. The calling-convention words expand to nothing.
#pragma once
#include <cstddef>
#include <cstdint>

#define WINAPI
#define CALLBACK
#define APIENTRY

using BOOL = int;
using BYTE = uint8_t;
using WORD = uint16_t;
using DWORD = uint32_t;
using UINT = unsigned int;
using INT = int;
using LONG = int32_t;
using ULONG = uint32_t;
using INT_PTR = intptr_t;
using UINT_PTR = uintptr_t;
using LONG_PTR = intptr_t;
using ULONG_PTR = uintptr_t;
using DWORD_PTR = ULONG_PTR;
using SIZE_T = size_t;
using CHAR = char;
using LPSTR = char*;
using LPCSTR = const char*;
using LPVOID = void*;
using LPCVOID = const void*;
using LPDWORD = DWORD*;
using WPARAM = UINT_PTR;
using LPARAM = LONG_PTR;
using LRESULT = LONG_PTR;
using ATOM = WORD;

constexpr BOOL FALSE = 0;
constexpr BOOL TRUE = 1;
constexpr DWORD INFINITE = 0xFFFFFFFF;

using HANDLE = void*;

// Distinct handle types, so that a window handle cannot be passed where a module is expected.
#define POMERIDGE_WIN32_HANDLE(name) \
  struct name##__;                   \
  using name = name##__*
POMERIDGE_WIN32_HANDLE(HWND);
POMERIDGE_WIN32_HANDLE(HINSTANCE);
POMERIDGE_WIN32_HANDLE(HICON);
POMERIDGE_WIN32_HANDLE(HBRUSH);
POMERIDGE_WIN32_HANDLE(HMENU);
#undef POMERIDGE_WIN32_HANDLE
using HMODULE = HINSTANCE;
using HCURSOR = HICON;

// An exported function as GetProcAddress returns it; cast to its real type before calling.
using FARPROC = INT_PTR (*)();
