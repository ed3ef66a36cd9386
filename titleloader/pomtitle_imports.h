// The three functions Pomtitle imports from the outside library Pomtitle ("Pomtitle.dll"), bound
// by name before the program starts (pomtitle_program.cpp).
//
// The slot of PomTitle_InstallHooks is pointer-sized: it holds the program's instance handle on
// entry and, after a failure, 0 or the address of a message the library allocated on the
// process heap.
#pragma once
#include <windows.h>

#include "win32/program_image.h"

// The thread that runs the hooks of the copy loaded in this log-on, or 0 when none is loaded.
DWORD PomTitle_IsLoaded();
// Installs the hooks for `threadId`; non-zero on success.
BOOL PomTitle_InstallHooks(DWORD threadId, ULONG_PTR* slot);
void PomTitle_RemoveHooks();

// The import entry the program image lists.
extern const IMPORTED_LIBRARY kPomTitleLibraryImport;
