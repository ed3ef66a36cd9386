// Messages and the per-thread message queues.
//
// A thread gets its queue at its first call of a function here or at its first CreateWindowExA.
// Another thread, in this process or in another process of the same user, posts to it by
// thread id. Posts from other processes arrive through a datagram socket named after the thread
// in the user's runtime directory ($XDG_RUNTIME_DIR/pomeridge-win32/thread-ID); they carry no
// window (hwnd NULL), and a queue takes them only while it holds fewer than 10000 messages.
// Messages sent from another thread of the process wait until the owning thread looks at its
// queue (GetMessageA, PeekMessageA) and are handled there.
#pragma once
#include "win32/base_types.h"

struct POINT {
  LONG x;
  LONG y;
};

struct MSG {
  HWND hwnd;
  UINT message;
  WPARAM wParam;
  LPARAM lParam;
  DWORD time;
  POINT pt;
};

constexpr UINT WM_NULL = 0x0000;
constexpr UINT WM_CREATE = 0x0001;
constexpr UINT WM_DESTROY = 0x0002;
constexpr UINT WM_CLOSE = 0x0010;
constexpr UINT WM_QUERYENDSESSION = 0x0011;
constexpr UINT WM_QUIT = 0x0012;
constexpr UINT WM_ENDSESSION = 0x0016;
constexpr UINT WM_NCCREATE = 0x0081;
constexpr UINT WM_NCDESTROY = 0x0082;
constexpr UINT WM_USER = 0x0400;
constexpr UINT WM_APP = 0x8000;

// The most messages one queue holds; a post beyond it fails with ERROR_NOT_ENOUGH_QUOTA.
constexpr size_t kMessageQueueLimit = 10000;

// Waits for a message of the calling thread (for `window`, or any when NULL; within
// [filterMin, filterMax] unless both are 0), handling sent messages meanwhile. Returns 0 when
// the message is WM_QUIT, -1 with ERROR_INVALID_WINDOW_HANDLE for a window that is none,
// otherwise non-zero.
BOOL WINAPI GetMessageA(MSG* message, HWND window, UINT filterMin, UINT filterMax);
inline BOOL GetMessage(MSG* message, HWND window, UINT filterMin, UINT filterMax) {
  return GetMessageA(message, window, filterMin, filterMax);
}

constexpr UINT PM_NOREMOVE = 0x0000;
constexpr UINT PM_REMOVE = 0x0001;
// As GetMessageA without waiting: FALSE when no message is there.
BOOL WINAPI PeekMessageA(MSG* message, HWND window, UINT filterMin, UINT filterMax, UINT removeFlags);

// Calls the procedure of the message's window and returns its answer; 0 for a message with
// no window or with a window that no longer exists.
LRESULT WINAPI DispatchMessageA(const MSG* message);
inline LRESULT DispatchMessage(const MSG* message) { return DispatchMessageA(message); }

// Posts to a thread's queue. FALSE with ERROR_INVALID_THREAD_ID when the thread has no queue
// (or no longer runs), ERROR_NOT_ENOUGH_QUOTA when its queue is full.
BOOL WINAPI PostThreadMessageA(DWORD threadId, UINT message, WPARAM wParam, LPARAM lParam);
inline BOOL PostThreadMessage(DWORD threadId, UINT message, WPARAM wParam, LPARAM lParam) {
  return PostThreadMessageA(threadId, message, wParam, lParam);
}
// Posts to the queue of the thread that owns a window of this process.
BOOL WINAPI PostMessageA(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
// Makes the calling thread's GetMessageA return WM_QUIT (wParam = exitCode) once no other
// posted message waits.
void WINAPI PostQuitMessage(int exitCode);

// Calls a window's procedure and returns its answer: directly in the owning thread, else
// through the owner's queue, waiting until the owner has handled it.
LRESULT WINAPI SendMessageA(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
inline LRESULT SendMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  return SendMessageA(window, message, wParam, lParam);
}
constexpr UINT SMTO_NORMAL = 0x0000;
constexpr UINT SMTO_BLOCK = 0x0001;
constexpr UINT SMTO_ABORTIFHUNG = 0x0002;
// As SendMessageA, waiting at most `timeout` milliseconds: 0 with ERROR_TIMEOUT when the owner
// did not handle it in time (it may still handle it later), ERROR_INVALID_WINDOW_HANDLE for no
// window. The answer goes to *result when given.
LRESULT WINAPI SendMessageTimeoutA(HWND window, UINT message, WPARAM wParam, LPARAM lParam, UINT flags,
                                   UINT timeout, DWORD_PTR* result);
