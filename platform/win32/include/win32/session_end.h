// The end of the user's session, and the process's place in it.
//
// A log-off on Linux reaches a program as SIGTERM or SIGHUP (from the session manager, the
// systemd user manager, or the terminal going away). The stand-in turns it into what Windows
// does at log-off: every top-level window of the process gets WM_QUERYENDSESSION and then
// WM_ENDSESSION with wParam TRUE and lParam ENDSESSION_LOGOFF, handled in its owner's thread
// the next time that thread looks at its queue; then the process ends with status 0. A window
// that does not answer within kSessionEndAnswerTimeout ends it with status 1 instead. A process
// without windows ends at once with status 0. (The program start of program_startup.h sets
// this up; SIGINT keeps its usual meaning.)
#pragma once
#include "win32/base_types.h"

constexpr LPARAM ENDSESSION_LOGOFF = static_cast<LPARAM>(0x80000000u);
constexpr DWORD kSessionEndAnswerTimeout = 5000;

constexpr DWORD SHUTDOWN_NORETRY = 0x00000001;
// Records the process's shutdown level (0x000-0x4FF; higher levels are asked first) and flags
// (SHUTDOWN_NORETRY or 0). FALSE with ERROR_INVALID_PARAMETER for a level out of range or an
// unknown flag. A process's level is 0x280 until it sets one.
BOOL WINAPI SetProcessShutdownParameters(DWORD level, DWORD flags);
BOOL WINAPI GetProcessShutdownParameters(LPDWORD level, LPDWORD flags);
