// The process's shutdown level and flags.
#include <atomic>

#include "api_trace.h"
#include "win32/errors.h"
#include "win32/session_end.h"

namespace {

constexpr DWORD kHighestLevel = 0x4FF;
std::atomic<DWORD> g_level{0x280};
std::atomic<DWORD> g_flags{0};

}  // namespace

BOOL WINAPI SetProcessShutdownParameters(DWORD level, DWORD flags) {
  TraceCall("SetProcessShutdownParameters", "level=0x%x flags=0x%x", level, flags);
  // Levels above 0x4FF and any flag bit other than SHUTDOWN_NORETRY are refused, with the stored
  // values left as they were; for example level 0x500 or flags 0x2 fail.
  if (level > kHighestLevel || (flags & ~SHUTDOWN_NORETRY)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  g_level = level;
  g_flags = flags;
  return TRUE;
}

BOOL WINAPI GetProcessShutdownParameters(LPDWORD level, LPDWORD flags) {
  if (!level || !flags) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  *level = g_level;
  *flags = g_flags;
  return TRUE;
}
