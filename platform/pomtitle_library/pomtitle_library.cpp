// The three functions of the library.
#include <unistd.h>

#include <cstring>
#include <mutex>
#include <string>

#include "injected_failure.h"
#include "pomtitle.h"
#include "session_record.h"

namespace {

// This process's hooks.
struct InstalledHooks {
  // Guards the fields below and is held across a whole install or removal, so two threads of the
  // process cannot both take the record.
  std::mutex mutex;
  // The locked record's descriptor while hooks are installed, else -1; it doubles as the installed
  // flag.
  int holdFd = -1;
  DWORD threadId = 0;
  // Set by the first stale-check answer and never cleared, so the injected 0 comes once per
  // process.
  bool staleCheckGiven = false;
};

InstalledHooks& Hooks() {
  static auto* hooks = new InstalledHooks;  // never destroyed: the hooks may be removed during exit
  return *hooks;
}

void Debug(const std::string& text) { OutputDebugStringA(text.c_str()); }

// A message for the loader's slot, on the process heap; 0 when even that memory is missing.
ULONG_PTR HeapMessage(const std::string& text) {
  // One byte more than the text, for the terminating NUL that the reader of the slot relies on.
  void* block = HeapAlloc(GetProcessHeap(), 0, text.size() + 1);
  if (!block) return 0;
  std::memcpy(block, text.c_str(), text.size() + 1);
  return reinterpret_cast<ULONG_PTR>(block);
}

bool ThreadOfThisProcess(DWORD threadId) {
  // A thread of this process has an entry under /proc/self/task named by its Linux thread id; 0 is
  // turned away before the lookup.
  return threadId != 0 && ::access(("/proc/self/task/" + std::to_string(threadId)).c_str(), F_OK) == 0;
}

BOOL FailWithMessage(ULONG_PTR* slot, const std::string& text) {
  Debug("PomTitle_InstallHooks: failed: " + text);
  *slot = HeapMessage(text);
  return FALSE;
}

// Failures a test asked for; true when one was given.
bool InjectedInstallFailure(ULONG_PTR* slot) {
  switch (InjectedFailureNow()) {
    case InjectedFailure::InstallMessage:
      FailWithMessage(slot, "Pomtitle could not install its hooks (a failure injected for a test).");
      return true;
    case InjectedFailure::InstallZero:
      Debug("PomTitle_InstallHooks: failure injected, slot 0");
      *slot = 0;
      return true;
    case InjectedFailure::InstallUntouched:
      Debug("PomTitle_InstallHooks: failure injected, slot untouched");
      return true;
    default: return false;
  }
}

}  // namespace

DWORD WINAPI PomTitle_IsLoaded() {
  if (InjectedFailureNow() == InjectedFailure::StaleCheck) {
    InstalledHooks& hooks = Hooks();
    std::lock_guard<std::mutex> lock(hooks.mutex);
    if (!hooks.staleCheckGiven) {
      hooks.staleCheckGiven = true;
      Debug("PomTitle_IsLoaded: 0 (stale check injected)");
      return 0;
    }
  }
  std::string problem;
  // A record that cannot be opened gives 0, and its problem text is dropped.
  std::optional<SessionRecord> record = SessionRecord::Open(&problem);
  const DWORD threadId = record ? record->HolderThread() : 0;
  Debug("PomTitle_IsLoaded: " + std::to_string(threadId));
  return threadId;
}

BOOL WINAPI PomTitle_InstallHooks(DWORD threadId, ULONG_PTR* slot) {
  // Without a slot there is nowhere to report, so nothing is written or logged.
  if (!slot) return FALSE;
  // Injected failures come before any check, so they apply even to a bad thread id.
  if (InjectedInstallFailure(slot)) return FALSE;
  if (!ThreadOfThisProcess(threadId)) {
    return FailWithMessage(slot, "Pomtitle cannot install its hooks: thread " + std::to_string(threadId) +
                                     " is no thread of this program.");
  }
  InstalledHooks& hooks = Hooks();
  std::lock_guard<std::mutex> lock(hooks.mutex);
  // Checked here because a second flock from this process on a fresh descriptor would conflict
  // with its own hold and be reported as another copy's.
  if (hooks.holdFd >= 0) return FailWithMessage(slot, "Pomtitle's hooks are installed already.");
  std::string problem;
  std::optional<SessionRecord> record = SessionRecord::Open(&problem);
  if (!record) return FailWithMessage(slot, problem);
  int holdFd = -1;
  switch (record->TakeHold(threadId, &holdFd, &problem)) {
    case SessionRecord::Take::Taken:
      hooks.holdFd = holdFd;
      hooks.threadId = threadId;
      Debug("PomTitle_InstallHooks: installed for thread " + std::to_string(threadId));
      return TRUE;
    case SessionRecord::Take::HeldByAnother:
      Debug("PomTitle_InstallHooks: refused, another copy holds this log-on");
      *slot = 0;
      return FALSE;
    case SessionRecord::Take::Failed: break;
  }
  return FailWithMessage(slot, problem);
}

void WINAPI PomTitle_RemoveHooks() {
  InstalledHooks& hooks = Hooks();
  std::lock_guard<std::mutex> lock(hooks.mutex);
  // Removing when nothing is installed, including twice in a row, only logs.
  if (hooks.holdFd < 0) {
    Debug("PomTitle_RemoveHooks: none installed");
    return;
  }
  std::string problem;
  if (std::optional<SessionRecord> record = SessionRecord::Open(&problem)) {
    record->ReleaseHold(hooks.holdFd);
  } else {
    ::close(hooks.holdFd);  // the hold ends with the descriptor all the same
  }
  Debug("PomTitle_RemoveHooks: removed for thread " + std::to_string(hooks.threadId));
  hooks.holdFd = -1;
  hooks.threadId = 0;
}
