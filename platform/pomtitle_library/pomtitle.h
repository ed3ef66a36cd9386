// Pomtitle, the outside window-title library, as it stands in on Linux (libpomtitle.so).
//
// A log-on is the user's login session. The copy of a program that installs the hooks holds
// the session's record until it removes them or ends; the record lives under a file lock in the
// user's runtime directory (session_record.h). The title patch itself does nothing visible on
// Linux. What the library does goes to the debugger (OutputDebugStringA), i.e. the Win32
// stand-in's trace.
//
// For tests, POMTITLE_FAIL makes a function fail (injected_failure.h).
#pragma once
#include <windows.h>

#define POMTITLE_EXPORT extern "C" __attribute__((visibility("default")))

// The thread that runs the hooks of the live copy of this log-on, or 0 when none is loaded.
POMTITLE_EXPORT DWORD WINAPI PomTitle_IsLoaded();
// Installs the hooks for `threadId`, a thread of the calling process, and returns TRUE, unless
// a live copy holds the log-on already: then FALSE with 0 in *slot. On any other failure FALSE
// with a message allocated on the process heap in *slot.
POMTITLE_EXPORT BOOL WINAPI PomTitle_InstallHooks(DWORD threadId, ULONG_PTR* slot);
// Removes this process's hooks, if it has any, and frees the log-on for another copy.
POMTITLE_EXPORT void WINAPI PomTitle_RemoveHooks();
