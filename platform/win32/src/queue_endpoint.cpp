/*
 * Lets threads in the user's other processes post messages to a thread's queue through a datagram
 * socket named after the thread id in the runtime folder. QueueEndpoint binds the socket on
 * construction and moves posts into the queue's deque on Receive. It removes the name on Unlink or
 * destruction. PostToOtherProcess opens a fresh socket for each post. Both sides build the same
 * address from the thread id and share the fixed layout that EncodePost writes and DecodePost
 * checks.
 */
#include "queue_endpoint.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>

#include "runtime_folder.h"
#include "win32/errors.h"

namespace {

constexpr uint32_t kPostMagic = 0x31514D50;  // "PMQ1"
// Four, four, eight and eight bytes, at the offsets EncodePost and DecodePost use.
constexpr size_t kPostSize = 24;

std::optional<sockaddr_un> AddressOf(DWORD threadId, std::string* path) {
  const std::string folder = Win32RuntimeFolder();
  if (folder.empty()) return std::nullopt;
  *path = folder + "/thread-" + std::to_string(threadId);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The path and its NUL must fit sun_path; a path that is too long leaves the thread with no
  // socket rather than a cut-off name.
  if (path->size() >= sizeof address.sun_path) return std::nullopt;
  std::memcpy(address.sun_path, path->c_str(), path->size() + 1);
  return address;
}

void EncodePost(uint8_t* bytes, UINT message, WPARAM wParam, LPARAM lParam) {
  const uint32_t message32 = message;
  const uint64_t w = wParam;
  // Fixed 8-byte fields keep the layout the same whatever the size of WPARAM and LPARAM.
  const int64_t l = lParam;
  std::memcpy(bytes, &kPostMagic, 4);
  std::memcpy(bytes + 4, &message32, 4);
  std::memcpy(bytes + 8, &w, 8);
  std::memcpy(bytes + 16, &l, 8);
}

bool DecodePost(const uint8_t* bytes, MSG* message) {
  uint32_t magic = 0;
  uint32_t message32 = 0;
  uint64_t w = 0;
  int64_t l = 0;
  std::memcpy(&magic, bytes, 4);
  if (magic != kPostMagic) return false;
  std::memcpy(&message32, bytes + 4, 4);
  std::memcpy(&w, bytes + 8, 8);
  std::memcpy(&l, bytes + 16, 8);
  *message = MSG{nullptr, message32, static_cast<WPARAM>(w), static_cast<LPARAM>(l), 0, {0, 0}};
  return true;
}

}  // namespace

QueueEndpoint::QueueEndpoint(DWORD threadId) {
  const std::optional<sockaddr_un> address = AddressOf(threadId, &path_);
  if (!address) return;
  // Non-blocking, to match Receive's loop, which drains until the socket is empty.
  fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd_ < 0) return;
  ::unlink(path_.c_str());  // a live thread owns its id: a file of that name is a dead thread's
  // If bind fails, fd_ is set back to -1, so Fd() reports no endpoint and Receive does nothing.
  if (::bind(fd_, reinterpret_cast<const sockaddr*>(&*address), sizeof *address) != 0) {
    ::close(fd_);
    fd_ = -1;
  }
}

QueueEndpoint::~QueueEndpoint() {
  if (fd_ < 0) return;
  // The name is removed before the descriptor is closed, so a post sent after this fails instead
  // of going to a socket no one reads.
  Unlink();
  ::close(fd_);
}

void QueueEndpoint::Receive(std::deque<MSG>& into, size_t room) {
  if (fd_ < 0) return;
  while (room > 0) {
    uint8_t bytes[kPostSize + 8];
    // MSG_TRUNC makes recv return the datagram's full size, so a longer datagram is not taken for
    // a 24-byte post.
    const ssize_t length = ::recv(fd_, bytes, sizeof bytes, MSG_DONTWAIT | MSG_TRUNC);
    if (length < 0) {
      // EINTR retries. EAGAIN and every other error end the drain, and any remaining posts wait
      // for the next call.
      if (errno == EINTR) continue;
      return;
    }
    MSG message;
    // A dropped datagram does not use up room.
    if (static_cast<size_t>(length) != kPostSize || !DecodePost(bytes, &message)) continue;
    into.push_back(message);
    --room;
  }
}

void QueueEndpoint::Unlink() {
  // Clearing path_ makes any later Unlink, the destructor's included, a no-op.
  if (!path_.empty()) ::unlink(path_.c_str());
  path_.clear();
}

DWORD PostToOtherProcess(DWORD threadId, UINT message, WPARAM wParam, LPARAM lParam) {
  std::string path;
  const std::optional<sockaddr_un> address = AddressOf(threadId, &path);
  if (!address) return ERROR_INVALID_THREAD_ID;
  // A fresh, unbound socket for each post; it is closed before returning.
  const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return ERROR_NOT_ENOUGH_MEMORY;
  uint8_t bytes[kPostSize];
  EncodePost(bytes, message, wParam, lParam);
  ssize_t sent;
  do {
    // MSG_DONTWAIT makes a send to a full socket fail at once with EAGAIN instead of blocking the
    // sender.
    sent = ::sendto(fd, bytes, sizeof bytes, MSG_DONTWAIT, reinterpret_cast<const sockaddr*>(&*address),
                    sizeof *address);
  } while (sent < 0 && errno == EINTR);
  // errno is saved before close can change it, and it is used only when the send failed.
  const int error = errno;
  ::close(fd);
  if (sent == static_cast<ssize_t>(sizeof bytes)) return ERROR_SUCCESS;
  // A full receiver gives ERROR_NOT_ENOUGH_QUOTA; every other failure, including no socket at the
  // path, gives ERROR_INVALID_THREAD_ID.
  return error == EAGAIN || error == ENOBUFS ? ERROR_NOT_ENOUGH_QUOTA : ERROR_INVALID_THREAD_ID;
}
