// The record of the copy that holds the hooks of a log-on.
//
// Two files in $XDG_RUNTIME_DIR/pomtitle/ (a folder of the user's own, nobody else's):
//   session-ID.lock    locked (flock, exclusive) around every look at and change of the record,
//                      so that looking and taking are each one step;
//   session-ID.record  "PID TID\n" of the holder, which keeps the file locked (flock, exclusive)
//                      for as long as its hooks are installed.
// The kernel drops a dead holder's lock, so a copy that died does not count any more and the
// next install takes the record over. ID is $XDG_SESSION_ID, or "user" when there is none (a
// systemd user service: the log-on is then the user's whole stay).
#pragma once
#include <optional>
#include <string>

#include <windows.h>

class SessionRecord {
 public:
  // The record of the current log-on; nullopt with the reason in *problem when the runtime
  // directory or the session id cannot be used.
  static std::optional<SessionRecord> Open(std::string* problem);
  ~SessionRecord();
  SessionRecord(SessionRecord&& other) noexcept;
  SessionRecord(const SessionRecord&) = delete;
  SessionRecord& operator=(const SessionRecord&) = delete;
  SessionRecord& operator=(SessionRecord&&) = delete;

  // The holder's thread, or 0 when no live copy holds the record.
  DWORD HolderThread();

  enum class Take { Taken, HeldByAnother, Failed };
  // Takes the record for `threadId` of this process when no live copy holds it, in one step
  // with the check. On Taken, *holdFd is the locked record, to be kept until ReleaseHold.
  Take TakeHold(DWORD threadId, int* holdFd, std::string* problem);
  // Empties the record and unlocks it.
  void ReleaseHold(int holdFd);

 private:
  SessionRecord(int folderFd, std::string session) : folderFd_(folderFd), session_(std::move(session)) {}
  int OpenRecord();
  // The open record when a live holder locks it; -1 when it is free (or cannot be opened).
  int OpenHeldRecord();

  int folderFd_;
  std::string session_;
};
