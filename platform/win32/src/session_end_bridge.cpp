#include "session_end_bridge.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <thread>

#include "api_trace.h"
#include "thread_queue.h"
#include "window_store.h"
#include "win32/message_queue.h"
#include "win32/session_end.h"

namespace {

int g_signalPipe[2] = {-1, -1};

// Only async-signal-safe work here: hand the signal number to the bridge thread.
void OnSessionSignal(int signalNumber) {
  const int savedErrno = errno;
  const unsigned char byte = static_cast<unsigned char>(signalNumber);
  [[maybe_unused]] ssize_t written = ::write(g_signalPipe[1], &byte, 1);
  errno = savedErrno;
}

void CatchUnlessIgnored(int signalNumber) {
  struct sigaction current {};
  ::sigaction(signalNumber, nullptr, &current);
  if (current.sa_handler == SIG_IGN) return;
  struct sigaction action {};
  action.sa_handler = OnSessionSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  ::sigaction(signalNumber, &action, nullptr);
}

void WaitForSessionSignal() {
  unsigned char byte = 0;
  for (;;) {
    const ssize_t n = ::read(g_signalPipe[0], &byte, 1);
    if (n == 1) EndSession(byte);
    if (n < 0 && errno == EINTR) continue;
    return;  // the pipe is gone: nothing more can arrive
  }
}

// Sends one message to each window with the session-end timeout; returns the windows that
// answered (or went away meanwhile).
std::vector<HWND> AskWindows(const std::vector<HWND>& windows, UINT message, WPARAM wParam) {
  std::vector<HWND> answered;
  for (HWND window : windows) {
    DWORD_PTR answer = 0;
    if (SendMessageTimeoutA(window, message, wParam, ENDSESSION_LOGOFF, SMTO_ABORTIFHUNG, kSessionEndAnswerTimeout,
                            &answer) != 0 ||
        !IsWindow(window)) {
      answered.push_back(window);
    }
  }
  return answered;
}

}  // namespace

void StartSessionEndBridge() {
  if (::pipe2(g_signalPipe, O_CLOEXEC) != 0) return;
  ::fcntl(g_signalPipe[1], F_SETFL, O_NONBLOCK);
  std::thread(WaitForSessionSignal).detach();
  CatchUnlessIgnored(SIGTERM);
  CatchUnlessIgnored(SIGHUP);
}

void EndSession(int signalNumber) {
  const std::vector<HWND> windows = TopLevelWindows();
  TraceCall("SessionEnd", "signal=%d windows=%zu", signalNumber, windows.size());
  // A Linux session's end cannot be refused: every window that answers the question, whatever
  // it answers, is told the session ends. A window that does not answer is not asked again.
  const std::vector<HWND> asked = AskWindows(windows, WM_QUERYENDSESSION, 0);
  const std::vector<HWND> told = AskWindows(asked, WM_ENDSESSION, TRUE);
  const bool answered = told.size() == windows.size();
  TraceCall("SessionEnd", "status=%d", answered ? 0 : 1);
  // Like Windows after WM_ENDSESSION, end the process at once: the program's own threads are
  // still running, so no destructors may run under them.
  UnlinkAllQueueEndpoints();
  std::fflush(nullptr);
  ::_exit(answered ? 0 : 1);
}
