#include "file_replace.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <system_error>

namespace {

[[noreturn]] void ThrowErrno(const std::string& what) { throw std::system_error(errno, std::generic_category(), what); }

// Closes the descriptor and removes the temporary file unless the replacement completed.
class TemporaryFile {
 public:
  explicit TemporaryFile(const std::filesystem::path& target) {
    static std::atomic<unsigned> counter{0};
    for (int attempt = 0; attempt < 100; ++attempt) {
      path_ = target;
      path_ += ".tmp-" + std::to_string(getpid()) + "-" + std::to_string(counter++);
      fd_ = open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
      if (fd_ >= 0 || errno != EEXIST) break;
    }
    if (fd_ < 0) ThrowErrno("cannot create a temporary file beside " + target.string());
  }
  ~TemporaryFile() {
    if (fd_ >= 0) close(fd_);
    if (!committed_) unlink(path_.c_str());
  }
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;

  int fd() const { return fd_; }
  const std::filesystem::path& path() const { return path_; }
  void Close() {
    const int fd = fd_;
    fd_ = -1;
    if (close(fd) != 0) ThrowErrno("cannot write " + path_.string());
  }
  void Commit() { committed_ = true; }

 private:
  std::filesystem::path path_;
  int fd_ = -1;
  bool committed_ = false;
};

void WriteAll(int fd, std::string_view data, const std::filesystem::path& path) {
  while (!data.empty()) {
    const ssize_t written = write(fd, data.data(), data.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      ThrowErrno("cannot write " + path.string());
    }
    data.remove_prefix(static_cast<size_t>(written));
  }
}

void SyncDirectory(const std::filesystem::path& directory) {
  const int fd = open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;  // the rename has happened; only its durability is at stake
  fsync(fd);
  close(fd);
}

}  // namespace

bool ReadFileIfExists(const std::filesystem::path& file, std::string* contents) {
  const int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return false;
    ThrowErrno("cannot open " + file.string());
  }
  contents->clear();
  char buffer[65536];
  while (true) {
    const ssize_t got = read(fd, buffer, sizeof buffer);
    if (got == 0) break;
    if (got < 0) {
      if (errno == EINTR) continue;
      const int error = errno;
      close(fd);
      throw std::system_error(error, std::generic_category(), "cannot read " + file.string());
    }
    contents->append(buffer, static_cast<size_t>(got));
  }
  close(fd);
  return true;
}

void ReplaceFileAtomically(const std::filesystem::path& file, std::string_view contents) {
  // Replace what a symbolic link points to, not the link.
  std::error_code error;
  std::filesystem::path target = std::filesystem::weakly_canonical(file, error);
  if (error) target = file;

  TemporaryFile temporary(target);
  struct stat old;
  if (stat(target.c_str(), &old) == 0 && fchmod(temporary.fd(), old.st_mode & 07777) != 0) {
    ThrowErrno("cannot set the permissions of " + temporary.path().string());
  }
  WriteAll(temporary.fd(), contents, temporary.path());
  if (fsync(temporary.fd()) != 0) ThrowErrno("cannot write " + temporary.path().string());
  temporary.Close();
  if (rename(temporary.path().c_str(), target.c_str()) != 0) ThrowErrno("cannot replace " + target.string());
  temporary.Commit();
  SyncDirectory(target.has_parent_path() ? target.parent_path() : std::filesystem::path("."));
}
