// Message queues within a process: order, filters, WM_QUIT, sent messages, limits, and the
// endpoint other processes post through.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <windows.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include "queue_endpoint.h"

namespace {

// Answers WM_USER with twice its wParam, so a dispatch or send with 21 gives 42, 50 gives 100 and
// 4 gives 8; every other message goes to DefWindowProc.
LRESULT CALLBACK AnsweringProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_USER) return static_cast<LRESULT>(wParam * 2);
  return DefWindowProc(window, message, wParam, lParam);
}

// Registers a class under `className` with AnsweringProc and makes a 1 by 1 window with no parent
// on the calling thread; each test passes its own class name, and the RegisterClass result is not
// checked.
HWND MakeWindow(const char* className) {
  WNDCLASS windowClass{};
  windowClass.lpfnWndProc = AnsweringProc;
  windowClass.hInstance = GetModuleHandle(nullptr);
  windowClass.lpszClassName = className;
  RegisterClass(&windowClass);
  return CreateWindow(className, "", 0, 0, 0, 1, 1, nullptr, nullptr, GetModuleHandle(nullptr), nullptr);
}

TEST(MessageQueueTest, PostedMessagesComeInOrderAndQuitComesLast) {
  HWND window = MakeWindow("Test_Order_Class");
  // WM_QUIT is asked for before the two posts, yet it must come out after both: quit is delivered
  // only once no posted message remains.
  PostQuitMessage(5);
  ASSERT_TRUE(PostThreadMessage(GetCurrentThreadId(), WM_USER + 1, 10, -20));
  ASSERT_TRUE(PostMessageA(window, WM_USER, 21, 0));
  MSG message;
  ASSERT_EQ(GetMessage(&message, nullptr, 0, 0), TRUE);
  EXPECT_EQ(message.message, WM_USER + 1);
  EXPECT_EQ(message.hwnd, nullptr);
  EXPECT_EQ(message.wParam, 10u);
  EXPECT_EQ(message.lParam, -20);
  EXPECT_EQ(DispatchMessage(&message), 0);  // a thread message goes to no window
  ASSERT_EQ(GetMessage(&message, nullptr, 0, 0), TRUE);
  EXPECT_EQ(message.hwnd, window);
  EXPECT_EQ(DispatchMessage(&message), 42);
  // GetMessage returns FALSE for WM_QUIT and carries the exit code 5 in wParam.
  EXPECT_EQ(GetMessage(&message, nullptr, 0, 0), FALSE);
  EXPECT_EQ(message.message, WM_QUIT);
  EXPECT_EQ(message.wParam, 5u);
  // Taking WM_QUIT leaves the queue empty, so nothing is left to peek.
  EXPECT_FALSE(PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE));
  DestroyWindow(window);
}

TEST(MessageQueueTest, FiltersChooseWhatIsTaken) {
  HWND window = MakeWindow("Test_Filter_Class");
  PostThreadMessage(GetCurrentThreadId(), WM_APP, 1, 0);
  PostMessageA(window, WM_USER, 2, 0);
  PostThreadMessage(GetCurrentThreadId(), WM_USER + 5, 3, 0);
  MSG message;
  // The window filter with PM_NOREMOVE sees the window's post (wParam 2) ahead of the earlier
  // thread message and leaves it queued.
  ASSERT_TRUE(PeekMessageA(&message, window, 0, 0, PM_NOREMOVE));
  EXPECT_EQ(message.wParam, 2u);
  // A handle of -1 selects thread messages only; the range WM_USER to WM_USER + 10 then skips
  // WM_APP (wParam 1) and the window post, leaving wParam 3.
  ASSERT_TRUE(PeekMessageA(&message, reinterpret_cast<HWND>(-1), WM_USER, WM_USER + 10, PM_REMOVE));
  EXPECT_EQ(message.wParam, 3u);
  ASSERT_TRUE(PeekMessageA(&message, nullptr, WM_APP, WM_APP, PM_REMOVE));
  EXPECT_EQ(message.wParam, 1u);
  // With no filters only the window post is left.
  ASSERT_TRUE(PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE));
  EXPECT_EQ(message.wParam, 2u);
  // A handle that names no window makes GetMessage fail with -1 at once rather than wait.
  EXPECT_EQ(GetMessage(&message, reinterpret_cast<HWND>(uintptr_t{0x4444}), 0, 0), -1);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
  DestroyWindow(window);
}

TEST(MessageQueueTest, AMessageSentFromAnotherThreadIsHandledInTheOwnersLoop) {
  HWND window = MakeWindow("Test_Send_Class");
  // SendMessage from this thread blocks until the owner's GetMessage loop below dispatches
  // WM_USER; it returns 100 and then posts WM_QUIT to end that loop.
  auto answer = std::async(std::launch::async, [window] {
    const LRESULT result = SendMessage(window, WM_USER, 50, 0);
    PostThreadMessage(GetWindowThreadProcessId(window, nullptr), WM_QUIT, 0, 0);
    return result;
  });
  MSG message;
  while (GetMessage(&message, nullptr, 0, 0) > 0) DispatchMessage(&message);
  EXPECT_EQ(answer.get(), 100);
  DestroyWindow(window);
}

TEST(MessageQueueTest, ASendToAThreadThatDoesNotLookTimesOut) {
  HWND window = MakeWindow("Test_Timeout_Class");
  DWORD_PTR result = 7;
  std::thread([window, &result] {
    // The owning thread is blocked in join and never pumps, so the 50 ms send gives up with 0 and
    // ERROR_TIMEOUT and leaves `result` at 7.
    EXPECT_EQ(SendMessageTimeoutA(window, WM_USER, 1, 0, SMTO_ABORTIFHUNG, 50, &result), 0);
    EXPECT_EQ(GetLastError(), ERROR_TIMEOUT);
  }).join();
  EXPECT_EQ(result, 7u);
  MSG message;
  EXPECT_FALSE(PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE));  // the timed-out send was withdrawn
  // On the window's own thread the call goes straight to AnsweringProc, so the zero timeout has no
  // effect and 4 gives 8.
  EXPECT_EQ(SendMessageTimeoutA(window, WM_USER, 4, 0, SMTO_NORMAL, 0, &result), 1);  // own thread: direct
  EXPECT_EQ(result, 8u);
  DestroyWindow(window);
}

TEST(MessageQueueTest, PostsToThreadsWithoutQueuesAndToFullQueuesFail) {
  // An id with no queue behind it is refused with ERROR_INVALID_THREAD_ID.
  EXPECT_FALSE(PostThreadMessage(0x7FFFFFF0, WM_USER, 0, 0));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_THREAD_ID);
  std::atomic<DWORD> threadId = 0;
  std::promise<void> filled;
  std::thread owner([&] {
    MSG message;
    PeekMessageA(&message, nullptr, 0, 0, PM_NOREMOVE);  // makes the queue
    threadId = GetCurrentThreadId();
    // The owner waits until the main thread has filled its queue, so nothing is taken before the
    // limit is reached.
    filled.get_future().wait();
    size_t taken = 0;
    while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) ++taken;
    EXPECT_EQ(taken, kMessageQueueLimit);
  });
  while (!threadId) std::this_thread::yield();
  // Exactly kMessageQueueLimit posts fit; the next one fails with ERROR_NOT_ENOUGH_QUOTA, and the
  // owner later takes exactly that many.
  for (size_t i = 0; i < kMessageQueueLimit; ++i) ASSERT_TRUE(PostThreadMessage(threadId, WM_USER, i, 0));
  EXPECT_FALSE(PostThreadMessage(threadId, WM_USER, 0, 0));
  EXPECT_EQ(GetLastError(), ERROR_NOT_ENOUGH_QUOTA);
  filled.set_value();
  owner.join();
  EXPECT_FALSE(PostThreadMessage(threadId, WM_USER, 0, 0));  // its thread has ended
  EXPECT_EQ(GetLastError(), ERROR_INVALID_THREAD_ID);
}

// A runtime directory of the test's own for the queues made while it lives.
class RuntimeDirectory {
 public:
  // mkdtemp fills in the XXXXXX in place and its result is not checked; XDG_RUNTIME_DIR is set for
  // the whole process so that queues made afterwards put their sockets under this directory.
  RuntimeDirectory() {
    std::string pattern = (std::filesystem::temp_directory_path() / "pom-queue-XXXXXX").string();
    path_ = ::mkdtemp(pattern.data());
    setenv("XDG_RUNTIME_DIR", path_.c_str(), 1);
  }
  // The variable is removed before the directory so that later queues do not point into a deleted
  // path.
  ~RuntimeDirectory() {
    unsetenv("XDG_RUNTIME_DIR");
    std::filesystem::remove_all(path_);
  }
  // The path where a thread's endpoint socket is expected: <dir>/pomeridge-win32/thread-<id>.
  std::string SocketOf(DWORD threadId) const {
    return path_ + "/pomeridge-win32/thread-" + std::to_string(threadId);
  }

 private:
  std::string path_;
};

// Sends one datagram to the socket at `path`; the path is cut to fit sun_path and keep its
// terminating NUL, and the results are not checked.
void SendRaw(const std::string& path, const void* bytes, size_t length) {
  const int fd = ::socket(AF_UNIX, SOCK_DGRAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  ::sendto(fd, bytes, length, 0, reinterpret_cast<sockaddr*>(&address), sizeof address);
  ::close(fd);
}

TEST(QueueEndpointTest, PostsOfOtherProcessesArriveAndAnythingElseIsDropped) {
  RuntimeDirectory runtime;
  std::promise<DWORD> ready;
  std::promise<void> posted;
  // The owner makes its queue before reporting its id, so the socket already exists when the main
  // thread checks for it.
  std::thread owner([&] {
    MSG message;
    PeekMessageA(&message, nullptr, 0, 0, PM_NOREMOVE);
    ready.set_value(GetCurrentThreadId());
    posted.get_future().wait();
    // The owner waits until every datagram was sent, so the first message it takes shows that none
    // of the three malformed datagrams left anything in the queue.
    ASSERT_EQ(GetMessage(&message, nullptr, 0, 0), TRUE);
    EXPECT_EQ(message.message, WM_USER + 7);
    EXPECT_EQ(message.hwnd, nullptr);
    // A wParam wider than 32 bits arrives whole.
    EXPECT_EQ(message.wParam, 0xFFFFFFFFFFu);
    EXPECT_EQ(message.lParam, -3);
    // A WM_QUIT from another process ends GetMessage like a local one, and nothing follows it.
    EXPECT_EQ(GetMessage(&message, nullptr, 0, 0), FALSE);
    EXPECT_FALSE(PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE));
  });
  const DWORD threadId = ready.get_future().get();
  const std::string socket = runtime.SocketOf(threadId);
  ASSERT_TRUE(std::filesystem::exists(socket));
  // Datagrams of 10, 24 and 40 bytes that are not well-formed posts; all three must be dropped.
  const uint8_t shortPost[10] = {0x50, 0x4D, 0x51, 0x31};
  uint8_t wrongMagic[24] = {1, 2, 3, 4};
  uint8_t longPost[40] = {0x50, 0x4D, 0x51, 0x31, 0x12};
  SendRaw(socket, shortPost, sizeof shortPost);
  SendRaw(socket, wrongMagic, sizeof wrongMagic);
  SendRaw(socket, longPost, sizeof longPost);
  EXPECT_EQ(PostToOtherProcess(threadId, WM_USER + 7, 0xFFFFFFFFFFu, -3), ERROR_SUCCESS);
  EXPECT_EQ(PostToOtherProcess(threadId, WM_QUIT, 0, 0), ERROR_SUCCESS);
  posted.set_value();
  owner.join();
  EXPECT_FALSE(std::filesystem::exists(socket));  // the ended thread took its name along
  // Once the owner has ended, a post to its id fails with ERROR_INVALID_THREAD_ID.
  EXPECT_EQ(PostToOtherProcess(threadId, WM_USER, 0, 0), ERROR_INVALID_THREAD_ID);
}

TEST(QueueEndpointTest, AStaleSocketOfADeadThreadIsReplaced) {
  RuntimeDirectory runtime;
  std::promise<void> ready;
  std::thread owner([&] {
    // The thread puts an ordinary file where its socket belongs before it has a queue; making the
    // queue must replace that file, or the post to itself through the endpoint would fail.
    const std::string socket = runtime.SocketOf(GetCurrentThreadId());
    ::mkdir(std::filesystem::path(socket).parent_path().c_str(), 0700);
    { std::ofstream stale(socket); }
    MSG message;
    PeekMessageA(&message, nullptr, 0, 0, PM_NOREMOVE);
    EXPECT_EQ(PostToOtherProcess(GetCurrentThreadId(), WM_USER, 1, 0), ERROR_SUCCESS);
    EXPECT_TRUE(PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE));
    EXPECT_EQ(message.message, WM_USER);
  });
  owner.join();
}

}  // namespace
