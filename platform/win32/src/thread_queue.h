// A thread's message queue: posted messages in order, the WM_QUIT of PostQuitMessage, messages
// sent by other threads of the process and waiting to be handled, and the endpoint through which
// other processes post.
#pragma once
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>

#include "queue_endpoint.h"
#include "win32/message_queue.h"

// A message sent to a window of another thread; `handled` and `result` change under the
// target queue's lock.
struct SentMessage {
  HWND window;
  UINT message;
  WPARAM wParam;
  LPARAM lParam;
  LRESULT result = 0;
  bool handled = false;
};

class ThreadQueue {
 public:
  explicit ThreadQueue(DWORD threadId);
  ~ThreadQueue();
  ThreadQueue(const ThreadQueue&) = delete;
  ThreadQueue& operator=(const ThreadQueue&) = delete;

  DWORD ThreadId() const { return threadId_; }

  // Any thread of the process.
  // ERROR_SUCCESS, or ERROR_NOT_ENOUGH_QUOTA when the queue is full.
  DWORD Post(const MSG& message);
  void PostQuit(int exitCode);
  // Waits up to `timeout` ms (INFINITE: no limit) for the owner to handle it; false when it
  // did not in time (it is then withdrawn unless the owner has started on it).
  bool Send(const std::shared_ptr<SentMessage>& sent, DWORD timeout);
  // The thread has ended: senders still waiting get 0 at once.
  void Abandon();
  void UnlinkEndpoint();

  // The owning thread only: the first message that passes the filters (GetMessageA's),
  // handling sent messages first; waits for one when `wait`.
  bool Take(MSG* message, HWND window, UINT filterMin, UINT filterMax, bool remove, bool wait);

 private:
  void HandleSentMessages();
  bool TakePosted(MSG* message, HWND window, UINT filterMin, UINT filterMax, bool remove);
  void Wake();
  void WaitForWork();

  const DWORD threadId_;
  std::mutex mutex_;
  std::condition_variable handled_;
  std::deque<MSG> posted_;
  std::deque<std::shared_ptr<SentMessage>> sent_;
  bool quitPosted_ = false;
  int quitCode_ = 0;
  bool abandoned_ = false;
  int wakeFd_ = -1;
  QueueEndpoint endpoint_;
};

// The calling thread's queue, made at its first use. When the thread ends, its windows are
// destroyed and its queue goes away.
ThreadQueue& CurrentThreadQueue();
// The queue of a thread of this process; null when that thread has none.
std::shared_ptr<ThreadQueue> FindThreadQueue(DWORD threadId);
// Removes the socket names of every queue of the process, for a process about to end without
// running its destructors.
void UnlinkAllQueueEndpoints();
