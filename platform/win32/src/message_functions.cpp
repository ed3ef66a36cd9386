// Getting, dispatching, posting and sending messages.
#include "api_trace.h"
#include "queue_endpoint.h"
#include "thread_queue.h"
#include "window_store.h"
#include "win32/errors.h"
#include "win32/process.h"

namespace {

// Null and -1 are the two special filters, and they are passed on to Take as they are; any other
// value must be a live window.
bool ValidWindowFilter(HWND window) {
  return window == nullptr || window == reinterpret_cast<HWND>(-1) || FindWindowRecord(window).has_value();
}

// A thread of this process is reached through its in-memory queue. Any other id is tried as
// another process's socket, which yields ERROR_INVALID_THREAD_ID when none exists.
DWORD PostToThread(DWORD threadId, const MSG& message) {
  if (std::shared_ptr<ThreadQueue> queue = FindThreadQueue(threadId)) return queue->Post(message);
  return PostToOtherProcess(threadId, message.message, message.wParam, message.lParam);
}

}  // namespace

BOOL WINAPI GetMessageA(MSG* message, HWND window, UINT filterMin, UINT filterMax) {
  if (!message || !ValidWindowFilter(window)) {
    // The error code shows which check failed: a null MSG gives ERROR_INVALID_PARAMETER, and an
    // unknown window filter gives ERROR_INVALID_WINDOW_HANDLE.
    SetLastError(message ? ERROR_INVALID_WINDOW_HANDLE : ERROR_INVALID_PARAMETER);
    // -1 is the error result, distinct from the FALSE given for WM_QUIT.
    return -1;
  }
  CurrentThreadQueue().Take(message, window, filterMin, filterMax, true, true);
  // Every message other than WM_QUIT gives TRUE, so a loop that runs while the result is above 0
  // stops on WM_QUIT and on the -1 error.
  return message->message == WM_QUIT ? FALSE : TRUE;
}

BOOL WINAPI PeekMessageA(MSG* message, HWND window, UINT filterMin, UINT filterMax, UINT removeFlags) {
  if (!message || !ValidWindowFilter(window)) {
    SetLastError(message ? ERROR_INVALID_WINDOW_HANDLE : ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // Only the PM_REMOVE bit of removeFlags is passed on; other bits have no effect here.
  return CurrentThreadQueue().Take(message, window, filterMin, filterMax, (removeFlags & PM_REMOVE) != 0, false);
}

LRESULT WINAPI DispatchMessageA(const MSG* message) {
  // A thread message, one with a null hwnd, has no procedure to call and returns 0 without setting
  // an error.
  if (!message || !message->hwnd) return 0;
  if (!FindWindowRecord(message->hwnd)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  return CallWindowProcedure(message->hwnd, message->message, message->wParam, message->lParam);
}

BOOL WINAPI PostThreadMessageA(DWORD threadId, UINT message, WPARAM wParam, LPARAM lParam) {
  // Thread messages carry no window, time or point.
  const DWORD error = PostToThread(threadId, MSG{nullptr, message, wParam, lParam, 0, {0, 0}});
  TraceCall("PostThreadMessage", "thread=%u message=0x%x wParam=0x%zx lParam=0x%zx -> %s", threadId, message,
            static_cast<size_t>(wParam), static_cast<size_t>(lParam), error == ERROR_SUCCESS ? "posted" : "failed");
  if (error != ERROR_SUCCESS) {
    SetLastError(error);
    return FALSE;
  }
  return TRUE;
}

BOOL WINAPI PostMessageA(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  // A null window posts to the calling thread as a thread message.
  if (!window) return PostThreadMessageA(GetCurrentThreadId(), message, wParam, lParam);
  const std::optional<WindowRecord> record = FindWindowRecord(window);
  // A window whose thread has no queue in this process fails the same way as a destroyed window.
  std::shared_ptr<ThreadQueue> queue = record ? FindThreadQueue(record->threadId) : nullptr;
  if (!queue) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  const DWORD error = queue->Post(MSG{window, message, wParam, lParam, 0, {0, 0}});
  if (error != ERROR_SUCCESS) {
    SetLastError(error);
    return FALSE;
  }
  return TRUE;
}

void WINAPI PostQuitMessage(int exitCode) { CurrentThreadQueue().PostQuit(exitCode); }

LRESULT WINAPI SendMessageTimeoutA(HWND window, UINT message, WPARAM wParam, LPARAM lParam, UINT, UINT timeout,
                                   DWORD_PTR* result) {
  const std::optional<WindowRecord> record = FindWindowRecord(window);
  if (!record) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  LRESULT answer = 0;
  // A window of the calling thread has its procedure called directly, so sending to one's own
  // window does not go through a queue.
  if (record->threadId == GetCurrentThreadId()) {
    answer = CallWindowProcedure(window, message, wParam, lParam);
  } else {
    std::shared_ptr<ThreadQueue> queue = FindThreadQueue(record->threadId);
    auto sent = std::make_shared<SentMessage>(SentMessage{window, message, wParam, lParam});
    // When the window's thread has no queue, nothing is sent, and the call still succeeds with the
    // result the record was built with, 0.
    if (queue && !queue->Send(sent, timeout)) {
      SetLastError(ERROR_TIMEOUT);
      return 0;
    }
    answer = sent->result;
  }
  // `result` may be null; the return value 1 alone reports success.
  if (result) *result = static_cast<DWORD_PTR>(answer);
  return 1;
}

LRESULT WINAPI SendMessageA(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  DWORD_PTR answer = 0;
  // A failure leaves `answer` at 0, so SendMessage returns 0 for an unknown window.
  SendMessageTimeoutA(window, message, wParam, lParam, SMTO_NORMAL, INFINITE, &answer);
  return static_cast<LRESULT>(answer);
}
