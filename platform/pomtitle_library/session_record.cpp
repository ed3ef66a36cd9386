/*
 * Keeps the per-log-on record of which copy holds the hooks, in two files of a private folder
 * under XDG_RUNTIME_DIR. Open checks the environment and the folder and returns an object owning
 * the folder descriptor; each look or change then takes the blocking state lock before touching
 * the record file, whose exclusive flock marks a live holder. Since flock belongs to an open file,
 * the hold lasts as long as the holder's descriptor and ends when its process dies.
 */
#include "session_record.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr size_t kLongestSessionId = 64;
constexpr const char* kNoSessionId = "user";

bool UsableSessionId(const std::string& id) {
  // Letters, digits, '.', '_' and '-' only, with no leading dot, so the id never contains '/' or
  // names '.' or '..'; "../up" and a 65-character id both fail.
  if (id.empty() || id.size() > kLongestSessionId || id[0] == '.') return false;
  for (char c : id) {
    const bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                         c == '_' || c == '-';
    if (!allowed) return false;
  }
  return true;
}

int LockFile(int fd, int operation) {
  int result;
  do {
    result = ::flock(fd, operation);
  } while (result != 0 && errno == EINTR);
  return result;
}

// The session's state lock, held while it lives.
class StateLock {
 public:
  StateLock(int folderFd, const std::string& name)
      : fd_(::openat(folderFd, name.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600)) {
    if (fd_ >= 0 && LockFile(fd_, LOCK_EX) != 0) {
      ::close(fd_);
      fd_ = -1;
    }
  }
  ~StateLock() {
    if (fd_ >= 0) ::close(fd_);  // closing drops the lock
  }
  StateLock(const StateLock&) = delete;
  StateLock& operator=(const StateLock&) = delete;
  bool Held() const { return fd_ >= 0; }

 private:
  int fd_;
};

DWORD ThreadOfRecord(int fd) {
  char text[64] = {};
  const ssize_t length = ::pread(fd, text, sizeof text - 1, 0);
  if (length <= 0) return 0;
  unsigned long processId = 0;
  unsigned long threadId = 0;
  char end = 0;
  // The character after the thread id must be the newline, so "4242 4243\n" gives 4243 while an
  // empty or cut-off record gives 0.
  if (std::sscanf(text, "%lu %lu%c", &processId, &threadId, &end) != 3 || end != '\n') return 0;
  return threadId <= 0xFFFFFFFFul ? static_cast<DWORD>(threadId) : 0;
}

}  // namespace

std::optional<SessionRecord> SessionRecord::Open(std::string* problem) {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (!runtime || runtime[0] != '/') {
    *problem = "Pomtitle cannot keep its record of this log-on: XDG_RUNTIME_DIR is not set.";
    return std::nullopt;
  }
  const char* sessionId = std::getenv("XDG_SESSION_ID");
  const std::string session = sessionId && *sessionId ? sessionId : kNoSessionId;
  if (!UsableSessionId(session)) {
    *problem = "Pomtitle cannot keep its record of this log-on: the session id in XDG_SESSION_ID is not usable.";
    return std::nullopt;
  }
  const std::string folder = std::string(runtime) + "/pomtitle";
  ::mkdir(folder.c_str(), 0700);
  const int folderFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  struct stat status {};
  // The folder must be a real directory, not a symlink, owned by the effective user and with no
  // group or other bits; mode 0755 fails because 0755 & 077 is 055.
  if (folderFd < 0 || ::fstat(folderFd, &status) != 0 || status.st_uid != ::geteuid() || (status.st_mode & 077)) {
    if (folderFd >= 0) ::close(folderFd);
    *problem = "Pomtitle cannot keep its record of this log-on: " + folder + " is not a folder of the user's own.";
    return std::nullopt;
  }
  return SessionRecord(folderFd, "session-" + session);
}

SessionRecord::~SessionRecord() {
  if (folderFd_ >= 0) ::close(folderFd_);
}

SessionRecord::SessionRecord(SessionRecord&& other) noexcept
    : folderFd_(other.folderFd_), session_(std::move(other.session_)) {
  other.folderFd_ = -1;
}

int SessionRecord::OpenRecord() {
  return ::openat(folderFd_, (session_ + ".record").c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
}

int SessionRecord::OpenHeldRecord() {
  const int fd = OpenRecord();
  if (fd < 0) return -1;
  // A shared non-blocking lock succeeds only when no exclusive hold exists, and closing drops it
  // again. Since flock locks on separate opens conflict, even the holder's own process gets
  // EWOULDBLOCK here.
  if (LockFile(fd, LOCK_SH | LOCK_NB) == 0) {  // nobody holds it
    ::close(fd);
    return -1;
  }
  if (errno == EWOULDBLOCK) return fd;
  ::close(fd);
  return -1;
}

DWORD SessionRecord::HolderThread() {
  // The state lock keeps a concurrent TakeHold from being seen between its truncate and its write.
  StateLock lock(folderFd_, session_ + ".lock");
  if (!lock.Held()) return 0;
  const int fd = OpenHeldRecord();
  if (fd < 0) return 0;
  const DWORD threadId = ThreadOfRecord(fd);
  ::close(fd);
  return threadId;
}

SessionRecord::Take SessionRecord::TakeHold(DWORD threadId, int* holdFd, std::string* problem) {
  StateLock lock(folderFd_, session_ + ".lock");
  const int fd = lock.Held() ? OpenRecord() : -1;
  if (fd < 0) {
    *problem = std::string("Pomtitle cannot open its record of this log-on: ") + std::strerror(errno) + ".";
    return Take::Failed;
  }
  // Non-blocking, so a live holder elsewhere yields HeldByAnother at once instead of a wait.
  if (LockFile(fd, LOCK_EX | LOCK_NB) != 0) {
    const int error = errno;
    ::close(fd);
    if (error == EWOULDBLOCK) return Take::HeldByAnother;
    *problem = std::string("Pomtitle cannot lock its record of this log-on: ") + std::strerror(error) + ".";
    return Take::Failed;
  }
  const std::string text = std::to_string(::getpid()) + " " + std::to_string(threadId) + "\n";
  // Truncating first drops any longer text a previous holder left; on failure, closing the
  // descriptor also gives up the fresh lock.
  if (::ftruncate(fd, 0) != 0 || ::pwrite(fd, text.data(), text.size(), 0) != static_cast<ssize_t>(text.size())) {
    *problem = std::string("Pomtitle cannot write its record of this log-on: ") + std::strerror(errno) + ".";
    ::close(fd);
    return Take::Failed;
  }
  *holdFd = fd;
  return Take::Taken;
}

void SessionRecord::ReleaseHold(int holdFd) {
  StateLock lock(folderFd_, session_ + ".lock");
  // Emptied under the state lock so readers never meet a half-changed record; the result is not
  // needed, since closing ends the hold either way.
  [[maybe_unused]] int emptied = ::ftruncate(holdFd, 0);
  ::close(holdFd);  // closing drops the hold
}
