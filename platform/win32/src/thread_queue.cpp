/*
 * Gives each thread a message queue, made at first use and registered by thread id so other
 * threads can post or send to it. Post appends under the queue's mutex and bumps an eventfd. Send
 * queues a shared SentMessage and blocks on the condition variable until one of three things
 * happens: the owner's Take handles it, the queue is abandoned, or the timeout passes. Take always
 * serves sent messages before posted ones, pulls in messages from other processes through the
 * endpoint, and sleeps in poll on both descriptors. At thread exit the thread-local owner removes
 * the thread's windows, unregisters the queue and abandons it, which releases any waiting senders.
 */
#include "thread_queue.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <map>

#include "window_store.h"
#include "win32/errors.h"
#include "win32/process.h"

namespace {

struct QueueRegistry {
  std::mutex mutex;
  std::map<DWORD, std::shared_ptr<ThreadQueue>> queues;
};

QueueRegistry& Registry() {
  static auto* registry = new QueueRegistry;  // never destroyed: threads may end during exit
  return *registry;
}

// Holds the thread's queue; when the thread ends it takes the thread's windows and queue away.
struct QueueOwner {
  std::shared_ptr<ThreadQueue> queue;
  ~QueueOwner() {
    if (!queue) return;
    // Windows are dropped from the store directly, with no WM_DESTROY or WM_NCDESTROY sent to
    // them.
    for (HWND window : WindowsOfThread(queue->ThreadId())) RemoveWindow(window);
    {
      QueueRegistry& registry = Registry();
      std::lock_guard<std::mutex> lock(registry.mutex);
      registry.queues.erase(queue->ThreadId());
    }
    queue->Abandon();
  }
};

// Its destructor runs at thread exit and does nothing unless CurrentThreadQueue was called on that
// thread.
thread_local QueueOwner t_queueOwner;

DWORD MillisecondsSinceStart() {
  // The clock starts at its first call, so message times count from the first post or quit read,
  // not from process start.
  static const auto start = std::chrono::steady_clock::now();
  return static_cast<DWORD>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count());
}

bool PassesFilters(const MSG& message, HWND window, UINT filterMin, UINT filterMax) {
  if (message.message == WM_QUIT) return true;  // WM_QUIT passes every filter
  // (HWND)-1 selects only thread messages (null hwnd), null selects every window, and any other
  // handle selects just that window. A 0..0 range accepts every message number.
  const bool threadMessagesOnly = window == reinterpret_cast<HWND>(-1);
  if (threadMessagesOnly ? message.hwnd != nullptr : window && message.hwnd != window) return false;
  return (filterMin == 0 && filterMax == 0) || (message.message >= filterMin && message.message <= filterMax);
}

}  // namespace

ThreadQueue::ThreadQueue(DWORD threadId)
    : threadId_(threadId), wakeFd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)), endpoint_(threadId) {}

ThreadQueue::~ThreadQueue() {
  if (wakeFd_ >= 0) ::close(wakeFd_);
}

DWORD ThreadQueue::Post(const MSG& message) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // At kMessageQueueLimit the message is dropped and the caller gets the quota error.
    if (posted_.size() >= kMessageQueueLimit) return ERROR_NOT_ENOUGH_QUOTA;
    posted_.push_back(message);
    posted_.back().time = MillisecondsSinceStart();
  }
  Wake();
  return ERROR_SUCCESS;
}

void ThreadQueue::PostQuit(int exitCode) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    quitPosted_ = true;
    quitCode_ = exitCode;
  }
  Wake();
}

bool ThreadQueue::Send(const std::shared_ptr<SentMessage>& sent, DWORD timeout) {
  std::unique_lock<std::mutex> lock(mutex_);
  if (abandoned_) return true;  // answered 0, like a window whose thread is gone
  sent_.push_back(sent);
  lock.unlock();
  Wake();
  lock.lock();
  const auto done = [&] { return sent->handled || abandoned_; };
  if (timeout == INFINITE) {
    handled_.wait(lock, done);
    return true;
  }
  if (handled_.wait_for(lock, std::chrono::milliseconds(timeout), done)) return true;
  // On timeout the message is withdrawn. If the owner has already popped it, erase finds nothing,
  // and the result that is set later goes unread.
  std::erase(sent_, sent);
  return false;
}

void ThreadQueue::Abandon() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    abandoned_ = true;
    // Unhandled sent messages are dropped. Their senders wake on abandoned_ and return true with
    // result still 0.
    sent_.clear();
  }
  handled_.notify_all();
}

void ThreadQueue::UnlinkEndpoint() {
  std::lock_guard<std::mutex> lock(mutex_);
  endpoint_.Unlink();
}

bool ThreadQueue::Take(MSG* message, HWND window, UINT filterMin, UINT filterMax, bool remove, bool wait) {
  for (;;) {
    HandleSentMessages();
    if (TakePosted(message, window, filterMin, filterMax, remove)) return true;
    if (!wait) return false;
    WaitForWork();
  }
}

void ThreadQueue::HandleSentMessages() {
  for (;;) {
    std::shared_ptr<SentMessage> sent;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (sent_.empty()) return;
      sent = sent_.front();
      sent_.pop_front();
    }
    // The queue lock is released here so the procedure may post, send or take on this same queue
    // without deadlocking on mutex_.
    const LRESULT result = CallWindowProcedure(sent->window, sent->message, sent->wParam, sent->lParam);
    {
      std::lock_guard<std::mutex> lock(mutex_);
      sent->result = result;
      sent->handled = true;
    }
    handled_.notify_all();
  }
}

bool ThreadQueue::TakePosted(MSG* message, HWND window, UINT filterMin, UINT filterMax, bool remove) {
  std::lock_guard<std::mutex> lock(mutex_);
  // The endpoint may add at most the room left below kMessageQueueLimit. The min keeps the
  // subtraction from wrapping when posted_ is already at the limit.
  endpoint_.Receive(posted_, kMessageQueueLimit - std::min(posted_.size(), kMessageQueueLimit));
  for (auto it = posted_.begin(); it != posted_.end(); ++it) {
    if (!PassesFilters(*it, window, filterMin, filterMax)) continue;
    *message = *it;
    if (remove) posted_.erase(it);
    return true;
  }
  // WM_QUIT is reported only when no posted message passes the filters; its wParam carries the
  // PostQuitMessage code.
  if (!quitPosted_) return false;
  *message = MSG{nullptr, WM_QUIT, static_cast<WPARAM>(quitCode_), 0, MillisecondsSinceStart(), {0, 0}};
  if (remove) quitPosted_ = false;
  return true;
}

void ThreadQueue::Wake() {
  const uint64_t one = 1;
  [[maybe_unused]] ssize_t written = ::write(wakeFd_, &one, sizeof one);
}

void ThreadQueue::WaitForWork() {
  pollfd fds[2] = {{wakeFd_, POLLIN, 0}, {endpoint_.Fd(), POLLIN, 0}};
  const nfds_t count = endpoint_.Fd() >= 0 ? 2 : 1;
  while (::poll(fds, count, -1) < 0 && errno == EINTR) {
  }
  uint64_t wakes = 0;
  // The nonblocking read resets the eventfd counter, so several wakes collapse into one pass of
  // Take's loop. The read fails harmlessly when only the endpoint was ready.
  [[maybe_unused]] ssize_t read = ::read(wakeFd_, &wakes, sizeof wakes);
}

ThreadQueue& CurrentThreadQueue() {
  if (!t_queueOwner.queue) {
    auto queue = std::make_shared<ThreadQueue>(GetCurrentThreadId());
    QueueRegistry& registry = Registry();
    std::lock_guard<std::mutex> lock(registry.mutex);
    registry.queues[queue->ThreadId()] = queue;
    t_queueOwner.queue = std::move(queue);
  }
  return *t_queueOwner.queue;
}

std::shared_ptr<ThreadQueue> FindThreadQueue(DWORD threadId) {
  QueueRegistry& registry = Registry();
  std::lock_guard<std::mutex> lock(registry.mutex);
  auto found = registry.queues.find(threadId);
  return found == registry.queues.end() ? nullptr : found->second;
}

void UnlinkAllQueueEndpoints() {
  QueueRegistry& registry = Registry();
  std::lock_guard<std::mutex> lock(registry.mutex);
  for (auto& [threadId, queue] : registry.queues) queue->UnlinkEndpoint();
}
