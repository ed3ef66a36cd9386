// The running process and its threads: command line, identities, the program's module, Sleep.
#pragma once
#include "win32/base_types.h"

// The whole command line, program name first, quoted the way Windows quotes it: an argument
// with a space or tab, or an empty one, is put between double quotes, a double quote inside one
// is written \" and backslashes before a quote are doubled. The text stays valid until exit.
LPSTR WINAPI GetCommandLineA();
inline LPSTR GetCommandLine() { return GetCommandLineA(); }

DWORD WINAPI GetCurrentThreadId();
DWORD WINAPI GetCurrentProcessId();

// NULL gives the running program's module (its instance handle); a name gives a library loaded
// through LoadLibraryA under that name, else NULL with ERROR_MOD_NOT_FOUND.
HMODULE WINAPI GetModuleHandleA(LPCSTR moduleName);
inline HMODULE GetModuleHandle(LPCSTR moduleName) { return GetModuleHandleA(moduleName); }

// Suspends the calling thread; INFINITE never returns.
void WINAPI Sleep(DWORD milliseconds);

// What a program's entry receives as its last argument.
constexpr int SW_HIDE = 0;
constexpr int SW_SHOWNORMAL = 1;
constexpr int SW_SHOWDEFAULT = 10;
