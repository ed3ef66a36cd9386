// The stand-in across processes: posting by thread id, the session's end as WM_ENDSESSION,
// message boxes with and without a terminal, imports that cannot be bound, the command line.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <windows.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "program_sandbox.h"

namespace {

using namespace std::chrono_literals;

const std::string kProgram = WIN32_TEST_PROGRAM;

// The child prints "thread <id>"; the id is read from the 7 characters after the start of that
// word.
DWORD ThreadOf(ChildProcess& child) {
  EXPECT_TRUE(child.WaitForOutput("thread ", kProcessLimit));
  const std::string output = child.Output();
  return static_cast<DWORD>(std::stoul(output.substr(output.find("thread ") + 7)));
}

std::string SocketOf(const ProgramSandbox& sandbox, DWORD threadId) {
  return sandbox.RuntimeDirectory() + "/pomeridge-win32/thread-" + std::to_string(threadId);
}

TEST(Win32ProcessTest, AnotherProcessPostsToAThreadByItsId) {
  ProgramSandbox sandbox;
  auto child = sandbox.Start(kProgram, {"loop"});
  const DWORD threadId = ThreadOf(*child);
  // This process finds the child's socket through XDG_RUNTIME_DIR, so the variable must name the
  // sandbox's runtime directory while it posts.
  setenv("XDG_RUNTIME_DIR", sandbox.RuntimeDirectory().c_str(), 1);
  EXPECT_TRUE(PostThreadMessage(threadId, WM_USER + 5, 7, -9));
  EXPECT_TRUE(PostThreadMessage(threadId, WM_QUIT, 3, 0));
  // The wParam of WM_QUIT, 3, becomes the child's exit status.
  EXPECT_EQ(child->Wait(kProcessLimit), 3);
  // 0x405 is WM_USER + 5, with the wParam and lParam posted above.
  EXPECT_NE(child->Output().find("message 0x405 7 -9\nquit 3\n"), std::string::npos) << child->Output();
  EXPECT_FALSE(std::filesystem::exists(SocketOf(sandbox, threadId)));
  EXPECT_FALSE(PostThreadMessage(threadId, WM_QUIT, 0, 0));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_THREAD_ID);
  unsetenv("XDG_RUNTIME_DIR");
}

TEST(Win32ProcessTest, TheSessionsEndReachesEveryWindowAsWmEndSession) {
  // Both signals must act alike: the one window gets WM_QUERYENDSESSION (0x11), then WM_ENDSESSION
  // (0x16) with wParam 1, both with lParam ENDSESSION_LOGOFF, and the child exits 0 without a
  // quit.
  for (int signalNumber : {SIGTERM, SIGHUP}) {
    ProgramSandbox sandbox;
    auto child = sandbox.Start(kProgram, {"loop"});
    const DWORD threadId = ThreadOf(*child);
    child->Signal(signalNumber);
    EXPECT_EQ(child->Wait(kProcessLimit), 0) << signalNumber;
    EXPECT_NE(child->Output().find("window 0x11 0 0x80000000\nwindow 0x16 1 0x80000000\n"), std::string::npos)
        << child->Output();
    EXPECT_EQ(child->Output().find("quit"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(SocketOf(sandbox, threadId)));
    // Exactly one SessionEnd trace line names the signal and one window.
    EXPECT_EQ(CountTrace(sandbox.Trace(), "SessionEnd", "signal=" + std::to_string(signalNumber) + " windows=1"), 1u);
  }
}

TEST(Win32ProcessTest, AProcessWithoutWindowsEndsAtOnce) {
  ProgramSandbox sandbox;
  auto child = sandbox.Start(kProgram, {"nowindow"});
  ThreadOf(*child);
  child->Signal(SIGTERM);
  EXPECT_EQ(child->Wait(kProcessLimit), 0);
}

TEST(Win32ProcessTest, AWindowThatDoesNotAnswerEndsTheProcessWithStatusOne) {
  ProgramSandbox sandbox;
  auto child = sandbox.Start(kProgram, {"hang"});
  ThreadOf(*child);
  const auto start = std::chrono::steady_clock::now();
  child->Signal(SIGTERM);
  // The window never answers, so the process ends with status 1 no earlier than
  // kSessionEndAnswerTimeout after the signal; the wait limit is extended by twice that.
  EXPECT_EQ(child->Wait(kProcessLimit + std::chrono::milliseconds(kSessionEndAnswerTimeout * 2)), 1);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(kSessionEndAnswerTimeout));
}

TEST(Win32ProcessTest, AHangupIgnoredAtStartStaysIgnored) {
  ProgramSandbox sandbox;
  ::signal(SIGHUP, SIG_IGN);  // as nohup starts a program
  auto child = sandbox.Start(kProgram, {"loop"});
  ::signal(SIGHUP, SIG_DFL);
  ThreadOf(*child);
  child->Signal(SIGHUP);
  // An ignored SIGHUP is inherited through the spawn and must stay ignored, so the child still
  // runs after 300 ms, while SIGTERM still ends it.
  EXPECT_FALSE(child->Wait(300ms).has_value());
  child->Signal(SIGTERM);
  EXPECT_EQ(child->Wait(kProcessLimit), 0);
}

TEST(Win32ProcessTest, AMessageBoxWithoutTerminalGoesToStandardErrorAndAnswersItsDefault) {
  ProgramSandbox sandbox;
  // The child has no controlling terminal, so the box goes to standard error as "Caption: text"
  // and takes its default: MB_DEFBUTTON2 of Yes and No is No, IDNO (7).
  auto child = sandbox.Start(kProgram, {"messagebox", std::to_string(MB_YESNO | MB_DEFBUTTON2 | MB_ICONSTOP)});
  EXPECT_EQ(child->Wait(kProcessLimit), 0);
  EXPECT_EQ(child->Errors(), "Caption: Text of the box.\nSecond line.\n");
  EXPECT_EQ(child->Output(), "answer 7\n");
}

// Reads what the terminal shows until `text` appears.
bool WaitForTerminal(int master, const std::string& text, std::string* shown) {
  // Each poll lasts at most 50 ms so the deadline is checked often; a read of 0 bytes or an error
  // ends the wait.
  const auto deadline = std::chrono::steady_clock::now() + kProcessLimit;
  while (shown->find(text) == std::string::npos) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    pollfd fd{master, POLLIN, 0};
    if (::poll(&fd, 1, 50) <= 0) continue;
    char buffer[512];
    const ssize_t n = ::read(master, buffer, sizeof buffer);
    if (n <= 0) return false;
    shown->append(buffer, static_cast<size_t>(n));
  }
  return true;
}

TEST(Win32ProcessTest, AMessageBoxOnATerminalWaitsForTheAnswerTypedThere) {
  // O_NOCTTY keeps the test process from taking the terminal as its own.
  const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(::grantpt(master), 0);
  ASSERT_EQ(::unlockpt(master), 0);
  const std::string slave = ::ptsname(master);
  const pid_t pid = ::fork();
  // The child becomes a session leader and makes the pseudo-terminal its controlling terminal and
  // standard input, output and error before running the program.
  if (pid == 0) {
    ::setsid();
    const int terminal = ::open(slave.c_str(), O_RDWR);  // the first terminal a session leader opens is its own
    ::ioctl(terminal, TIOCSCTTY, 0);
    ::dup2(terminal, 0);
    ::dup2(terminal, 1);
    ::dup2(terminal, 2);
    ::execl(kProgram.c_str(), kProgram.c_str(), "messagebox", std::to_string(MB_YESNO).c_str(), nullptr);
    ::_exit(127);
  }
  std::string shown;
  // The prompt ends with "(Enter: Yes) ", and the terminal shows each newline as \r\n.
  EXPECT_TRUE(WaitForTerminal(master, "(Enter: Yes) ", &shown)) << shown;
  EXPECT_NE(shown.find("== Caption ==\r\nText of the box.\r\nSecond line.\r\n"), std::string::npos) << shown;
  // Typing "n" answers No, which the program prints as 7.
  ASSERT_EQ(::write(master, "n\n", 2), 2);
  EXPECT_TRUE(WaitForTerminal(master, "answer 7", &shown)) << shown;
  int status = 0;
  ::waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  ::close(master);
}

TEST(Win32ProcessTest, AnImportThatCannotBeBoundStopsTheProgramWithOneLine) {
  struct Case {
    const char* argument;
    std::string line;
  };
  const Case cases[] = {
      {"missing-library", "win32_test_program: the library Win32NoSuchLibrary.dll could not be loaded ("},
      {"missing-function",
       "win32_test_program: the library Win32TestModule.dll has no function Win32Test_NoSuchFunction\n"},
  };
  // A binding failure exits with 1 and exactly one line on standard error and nothing on standard
  // output; the first line continues with a reason after "(".
  for (const Case& c : cases) {
    ProgramSandbox sandbox;
    auto child = sandbox.Start(kProgram, {c.argument});
    EXPECT_EQ(child->Wait(kProcessLimit), 1);
    const std::string errors = child->Errors();
    // rfind(line, 0) == 0 checks that the errors begin with the expected line.
    EXPECT_EQ(errors.rfind(c.line, 0), 0u) << errors;
    EXPECT_EQ(std::count(errors.begin(), errors.end(), '\n'), 1) << errors;
    EXPECT_EQ(child->Output(), "");
  }
}

TEST(Win32ProcessTest, WinMainGetsTheCommandLineAfterTheProgramName) {
  ProgramSandbox sandbox;
  // The arguments are quoted as Windows splits them, and WinMain receives everything after the
  // program name: echo "a b" "" /U.
  auto child = sandbox.Start(kProgram, {"echo", "a b", "", "/U"});
  EXPECT_EQ(child->Wait(kProcessLimit), 0);
  EXPECT_EQ(child->Output(), "[echo \"a b\" \"\" /U]\n");
}

}  // namespace
