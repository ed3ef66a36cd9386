// The door of a thread's message queue to the user's other processes: a datagram socket named
// after the thread in the stand-in's runtime folder (runtime_folder.h), "thread-ID".
//
// A post travels as one 24-byte datagram in host byte order: magic "PMQ1" (u32), message
// (u32), wParam (u64), lParam (i64). Anything else arriving is dropped unread.
#pragma once
#include <deque>
#include <string>

#include "win32/message_queue.h"

class QueueEndpoint {
 public:
  // Binds the thread's socket, replacing a file a dead thread of the same id left behind.
  // Without a runtime folder, or when the path does not fit a socket address, the endpoint
  // stays closed and the queue is reachable only within its process.
  explicit QueueEndpoint(DWORD threadId);
  ~QueueEndpoint();
  QueueEndpoint(const QueueEndpoint&) = delete;
  QueueEndpoint& operator=(const QueueEndpoint&) = delete;

  int Fd() const { return fd_; }
  // Moves waiting posts into `into`, at most `room` of them; the rest stay in the socket.
  void Receive(std::deque<MSG>& into, size_t room);
  // Removes the socket's name, so that no further post can reach it.
  void Unlink();

 private:
  int fd_ = -1;
  std::string path_;
};

// Posts to a thread of another process: ERROR_SUCCESS, ERROR_INVALID_THREAD_ID when no queue
// of that thread is there, ERROR_NOT_ENOUGH_QUOTA when its socket is full.
DWORD PostToOtherProcess(DWORD threadId, UINT message, WPARAM wParam, LPARAM lParam);
