// Thread and process identities, and Sleep.
#include <unistd.h>

#include <chrono>
#include <thread>

#include "win32/process.h"

// Uses the kernel thread id, which differs from the process id except on the main thread.
DWORD WINAPI GetCurrentThreadId() { return static_cast<DWORD>(::gettid()); }

DWORD WINAPI GetCurrentProcessId() { return static_cast<DWORD>(::getpid()); }

void WINAPI Sleep(DWORD milliseconds) {
  // INFINITE sleeps in 24-hour steps forever and never returns.
  if (milliseconds == INFINITE) {
    for (;;) std::this_thread::sleep_for(std::chrono::hours(24));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}
