// Loading libraries by name and finding their exported functions.
//
// A library's Windows name maps to its Linux file: "Pomtitle.dll" or "Pomtitle" becomes
// "libpomtitle.so" (".dll" dropped, lower case, "lib" before and ".so" after). It is looked for in
// the program's own directory, then in "../lib/pomeridge" beside it (where the project installs
// its libraries), then along the dynamic linker's usual path. A name with a '/' is used as the
// path of the file itself.
#pragma once
#include "win32/base_types.h"

// NULL with ERROR_MOD_NOT_FOUND when the library is not found or does not load. Loading an
// already loaded library gives the same handle and counts one more reference.
HMODULE WINAPI LoadLibraryA(LPCSTR libraryName);
inline HMODULE LoadLibrary(LPCSTR libraryName) { return LoadLibraryA(libraryName); }
// NULL with ERROR_PROC_NOT_FOUND for a name the library does not export, ERROR_INVALID_HANDLE
// for a handle that is no loaded library. Ordinals are not supported (ERROR_PROC_NOT_FOUND).
FARPROC WINAPI GetProcAddress(HMODULE module, LPCSTR procName);
// Drops one reference; the last one unloads the library.
BOOL WINAPI FreeLibrary(HMODULE module);
