// Pomtitle as real processes over the Win32 stand-in and the outside library's stand-in: the
// command line, one copy per log-on, unloading, the session's end, and every failure.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "program_sandbox.h"

namespace {

using namespace std::chrono_literals;

// The path of the built program, given by the build.
const std::string kPomtitle = POMTITLE_PROGRAM;

// A message box shows up on error output as caption, a colon and the text, followed by a newline.
const std::string kIllegalParameters =
    "Pomeridge: Pomtitle was started with illegal parameters.\n"
    "To load the explorer title patch, start Pomtitle without parameters,\n"
    "to unload the title patch, start \"Pomtitle /U\".\n";
const std::string kRegisterClassFailed =
    "Pomeridge: Internal Pomtitle error (\"RegisterClass() failed\").\n"
    "Please remove Pomtitle from the Startup folder or contact Kestrova.\n";
const std::string kCreateWindowFailed =
    "Pomeridge: Internal Pomtitle error (\"CreateWindow() failed\").\n"
    "Please remove Pomtitle from the Startup folder or contact Kestrova.\n";

// Prefixes of the lines the library writes through OutputDebugString. Counting them tells how many
// installs and removals happened.
constexpr const char* kInstalled = "PomTitle_InstallHooks: installed for thread ";
constexpr const char* kRemoved = "PomTitle_RemoveHooks: removed";

// True for an install line written by the given process.
bool IsInstallOf(const TraceLine& line, pid_t processId) {
  return line.processId == processId && line.function == "OutputDebugString" &&
         line.details.find(kInstalled) != std::string::npos;
}

// Waits until `copy` has installed the hooks and returns the thread it installed them for.
pid_t WaitForInstall(const ProgramSandbox& sandbox, const ChildProcess& copy) {
  // Waits until the copy has written its install line, failing the test if the limit passes first.
  EXPECT_TRUE(sandbox.WaitForTrace([&](const TraceLine& line) { return IsInstallOf(line, copy.Pid()); },
                                   kProcessLimit));
  // Scans the copy's trace for its install line and returns that line's thread. It returns 0 only
  // when the wait above already failed.
  for (const TraceLine& line : sandbox.TraceOf(copy.Pid())) {
    if (IsInstallOf(line, copy.Pid())) return line.threadId;
  }
  return 0;
}

// Counts of install and removal lines in any trace: the whole sandbox's or a single process's.
size_t Installs(const std::vector<TraceLine>& trace) { return CountTrace(trace, "OutputDebugString", kInstalled); }
size_t Removals(const std::vector<TraceLine>& trace) { return CountTrace(trace, "OutputDebugString", kRemoved); }

TEST(PomtitleTest, EveryOtherCommandLineIsRefusedWithMessage10011) {
  // Only no argument, or exactly "/U" or "/u" as the single argument, is accepted. Extra
  // arguments, suffixes, spaces, an empty argument, other flags and a lower-case letter without
  // the slash are all refused.
  const std::vector<std::vector<std::string>> commandLines = {
      {"/X"}, {"/U", "x"}, {"/Ux"}, {"x"}, {"/"}, {"-U"}, {"/U/U"}, {""}, {"/ U"}, {"/U "}, {"u"}, {"/U", "/U"},
  };
  ProgramSandbox sandbox;
  for (const std::vector<std::string>& arguments : commandLines) {
    auto child = sandbox.Start(kPomtitle, arguments);
    // Each refusal ends with status 1 and one message box, before the library is asked anything
    // and before any class is registered.
    EXPECT_EQ(child->Wait(kProcessLimit), 1) << arguments[0];
    EXPECT_EQ(child->Errors(), kIllegalParameters) << arguments[0];
    const std::vector<TraceLine> trace = sandbox.TraceOf(child->Pid());
    EXPECT_EQ(CountTrace(trace, "MessageBox", "caption=\"Pomeridge\""), 1u);
    EXPECT_EQ(CountTrace(trace, "OutputDebugString", "PomTitle_IsLoaded"), 0u);
    EXPECT_EQ(CountTrace(trace, "RegisterClass"), 0u);
  }
}

TEST(PomtitleTest, TheWindowClassTheWindowAndTheShutdownParametersAreAsSpecified) {
  ProgramSandbox sandbox;
  auto copy = sandbox.Start(kPomtitle, {});
  // The thread the hooks were installed for, checked below against the thread that created the
  // window.
  const pid_t thread = WaitForInstall(sandbox, *copy);
  const std::vector<TraceLine> trace = sandbox.TraceOf(copy->Pid());
  // The trace text is compared exactly, so the arguments of each call are fixed by this test.
  EXPECT_EQ(CountTrace(trace, "SetProcessShutdownParameters", "level=0x100 flags=0x1"), 1u);
  EXPECT_EQ(CountTrace(trace, "RegisterClass",
                       "name=\"Kestrova_Pomeridge_PomTitle_Class\" style=0x0 icon=(nil) cursor=(nil) brush=(nil) "
                       "menu=NULL"),
            1u);
  EXPECT_EQ(CountTrace(trace, "CreateWindow",
                       "class=\"Kestrova_Pomeridge_PomTitle_Class\" title=\"System Shell Extension\" style=0x0 "
                       "exStyle=0x0 x=default y=default width=2 height=2 parent=(nil) menu=(nil) -> 0x"),
            1u);
  // The window is created on the same thread the hooks were installed for.
  for (const TraceLine& line : trace) {
    if (line.function == "CreateWindow") {
      EXPECT_EQ(line.threadId, thread);
    }
  }
  copy->Signal(SIGTERM);
  EXPECT_EQ(copy->Wait(kProcessLimit), 0);
}

TEST(PomtitleTest, UnloadEndsTheRunningCopyWithinItsWait) {
  // Both spellings at once, each in a log-on of its own.
  ProgramSandbox sandbox;
  struct Run {
    std::string argument;
    std::string session;
    std::unique_ptr<ChildProcess> copy;
    pid_t thread = 0;
    std::unique_ptr<ChildProcess> unloader;
  };
  // Each run has its own XDG_SESSION_ID, so each copy holds a separate log-on and each unloader
  // can find only its own copy.
  Run runs[] = {{"/U", "XDG_SESSION_ID=upper", nullptr, 0, nullptr}, {"/u", "XDG_SESSION_ID=lower", nullptr, 0, nullptr}};
  for (Run& run : runs) {
    run.copy = sandbox.Start(kPomtitle, {}, {run.session});
    run.thread = WaitForInstall(sandbox, *run.copy);
  }
  const auto start = std::chrono::steady_clock::now();
  // Both unloaders start only after both copies have installed.
  for (Run& run : runs) run.unloader = sandbox.Start(kPomtitle, {run.argument}, {run.session});
  for (Run& run : runs) {
    EXPECT_EQ(run.copy->Wait(kProcessLimit), 0) << run.argument;
    // The copy has already ended while its unloader still runs, so the unloader keeps waiting
    // after the copy is gone.
    EXPECT_TRUE(run.unloader->Running()) << run.argument;  // the copy ended within the unloader's wait
  }
  for (Run& run : runs) {
    EXPECT_EQ(run.unloader->Wait(kProcessLimit), 0) << run.argument;
    EXPECT_EQ(run.unloader->Errors(), "");
    const std::vector<TraceLine> unloaderTrace = sandbox.TraceOf(run.unloader->Pid());
    // The unloader posts to the exact thread its copy installed the hooks for.
    EXPECT_EQ(CountTrace(unloaderTrace, "PostThreadMessage",
                         "thread=" + std::to_string(run.thread) + " message=0x12 wParam=0x0 lParam=0x0 -> posted"),
              1u);
    EXPECT_EQ(CountTrace(unloaderTrace, "RegisterClass"), 0u);
    const std::vector<TraceLine> copyTrace = sandbox.TraceOf(run.copy->Pid());
    EXPECT_EQ(Removals(copyTrace), 1u) << run.argument;
    // The copy removed its hooks once, through the posted message and not through the session's
    // end.
    EXPECT_EQ(CountTrace(copyTrace, "SessionEnd"), 0u);
  }
  // Allows 100 ms of slack below the 4000 ms the unloaders wait.
  EXPECT_GE(std::chrono::steady_clock::now() - start, 3900ms);  // the unloaders waited 4000 ms

  // The log-on is free again.
  auto next = sandbox.Start(kPomtitle, {}, {runs[0].session});
  // The same session can install again once its copy has ended.
  WaitForInstall(sandbox, *next);
  next->Signal(SIGTERM);
  EXPECT_EQ(next->Wait(kProcessLimit), 0);
}

// A copy in another session does not count: the unloader finds none, ends within 3 s, posts
// nothing, and leaves that copy running.
TEST(PomtitleTest, UnloadWithNoCopyInTheLogOnEndsAtOnceAndPostsNothing) {
  ProgramSandbox sandbox;
  auto elsewhere = sandbox.Start(kPomtitle, {}, {"XDG_SESSION_ID=elsewhere"});
  WaitForInstall(sandbox, *elsewhere);
  const auto start = std::chrono::steady_clock::now();
  auto unloader = sandbox.Start(kPomtitle, {"/U"});
  EXPECT_EQ(unloader->Wait(kProcessLimit), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 3000ms);
  EXPECT_EQ(unloader->Errors(), "");
  EXPECT_EQ(CountTrace(sandbox.Trace(), "PostThreadMessage"), 0u);
  EXPECT_TRUE(elsewhere->Running());
  elsewhere->Signal(SIGTERM);
  EXPECT_EQ(elsewhere->Wait(kProcessLimit), 0);
}

TEST(PomtitleTest, ASecondCopyFindsTheFirstAndEndsWithZeroAtOnce) {
  ProgramSandbox sandbox;
  auto first = sandbox.Start(kPomtitle, {});
  const pid_t thread = WaitForInstall(sandbox, *first);
  auto second = sandbox.Start(kPomtitle, {});
  // The second copy learns the first copy's thread from the library and ends with 0, without
  // setting shutdown parameters or registering a class.
  EXPECT_EQ(second->Wait(kProcessLimit), 0);
  EXPECT_EQ(second->Errors(), "");
  const std::vector<TraceLine> trace = sandbox.TraceOf(second->Pid());
  EXPECT_EQ(CountTrace(trace, "OutputDebugString", "PomTitle_IsLoaded: " + std::to_string(thread)), 1u);
  EXPECT_EQ(CountTrace(trace, "SetProcessShutdownParameters"), 0u);
  EXPECT_EQ(CountTrace(trace, "RegisterClass"), 0u);
  EXPECT_TRUE(first->Running());
  first->Signal(SIGTERM);
  EXPECT_EQ(first->Wait(kProcessLimit), 0);
  // Across the whole sandbox only the first copy ever installed.
  EXPECT_EQ(Installs(sandbox.Trace()), 1u);
}

TEST(PomtitleTest, OfCopiesStartedTogetherExactlyOneInstallsTheOthersEndWithZero) {
  constexpr size_t kCopies = 4;
  ProgramSandbox sandbox;
  std::vector<std::unique_ptr<ChildProcess>> copies;
  for (size_t i = 0; i < kCopies; ++i) copies.push_back(sandbox.Start(kPomtitle, {}));
  // The predicate checks each line against its own process, so the wait ends at the first install
  // by any copy.
  ASSERT_TRUE(sandbox.WaitForTrace([](const TraceLine& line) { return IsInstallOf(line, line.processId); },
                                   kProcessLimit));
  // All but one end by themselves.
  std::vector<ChildProcess*> running;
  // Polls every 10 ms until at most one copy still runs or the limit passes.
  const auto deadline = std::chrono::steady_clock::now() + kProcessLimit;
  do {
    running.clear();
    for (auto& copy : copies) {
      if (copy->Running()) running.push_back(copy.get());
    }
    std::this_thread::sleep_for(10ms);
  } while (running.size() > 1 && std::chrono::steady_clock::now() < deadline);
  for (auto& copy : copies) {
    if (copy.get() == running.front()) continue;
    // These copies have already ended, so Wait(0ms) returns their status at once.
    EXPECT_EQ(copy->Wait(0ms), 0);
    EXPECT_EQ(copy->Errors(), "");
  }
  ASSERT_EQ(running.size(), 1u);
  const std::vector<TraceLine> trace = sandbox.Trace();
  EXPECT_EQ(Installs(trace), 1u);
  // The copy still running is the one that installed.
  EXPECT_EQ(Installs(sandbox.TraceOf(running[0]->Pid())), 1u);
  running[0]->Signal(SIGTERM);
  EXPECT_EQ(running[0]->Wait(kProcessLimit), 0);
  EXPECT_EQ(Removals(sandbox.Trace()), 1u);
}

TEST(PomtitleTest, TheLoserOfASimultaneousStartIsRefusedByTheLibraryAndEndsWithZero) {
  // The second copy's check answers as if the first had not installed yet: both go on to
  // install, and the library's install, one step with its check, refuses the second.
  ProgramSandbox sandbox;
  auto winner = sandbox.Start(kPomtitle, {});
  const pid_t thread = WaitForInstall(sandbox, *winner);
  // The injected failure makes this copy's check answer as if no copy were loaded.
  auto loser = sandbox.Start(kPomtitle, {}, {"POMTITLE_FAIL=stale-check"});
  EXPECT_EQ(loser->Wait(kProcessLimit), 0);
  EXPECT_EQ(loser->Errors(), "");
  const std::vector<TraceLine> trace = sandbox.TraceOf(loser->Pid());
  // The loser got as far as creating its window and was refused by the library. It then ended
  // quietly, with no box and nothing freed.
  EXPECT_EQ(CountTrace(trace, "CreateWindow"), 1u);
  EXPECT_EQ(CountTrace(trace, "OutputDebugString", "PomTitle_InstallHooks: refused"), 1u);
  EXPECT_EQ(CountTrace(trace, "OutputDebugString", "PomTitle_IsLoaded: " + std::to_string(thread)), 1u);
  EXPECT_EQ(CountTrace(trace, "MessageBox"), 0u);
  EXPECT_EQ(CountTrace(trace, "HeapFree"), 0u);
  EXPECT_TRUE(winner->Running());
  winner->Signal(SIGTERM);
  EXPECT_EQ(winner->Wait(kProcessLimit), 0);
}

TEST(PomtitleTest, TheSessionsEndRemovesTheHooksThroughWmEndSession) {
  // For both SIGTERM and SIGHUP, the session's end reaches the one window, the hooks are removed
  // once, and the status is 0. Each signal gets a fresh sandbox.
  for (int signalNumber : {SIGTERM, SIGHUP}) {
    ProgramSandbox sandbox;
    auto copy = sandbox.Start(kPomtitle, {});
    WaitForInstall(sandbox, *copy);
    copy->Signal(signalNumber);
    EXPECT_EQ(copy->Wait(kProcessLimit), 0) << signalNumber;
    const std::vector<TraceLine> trace = sandbox.TraceOf(copy->Pid());
    EXPECT_EQ(CountTrace(trace, "SessionEnd", "signal=" + std::to_string(signalNumber) + " windows=1"), 1u);
    EXPECT_EQ(CountTrace(trace, "SessionEnd", "status=0"), 1u);
    EXPECT_EQ(Removals(trace), 1u);
    EXPECT_EQ(CountTrace(trace, "OutputDebugString", "PomTitle_RemoveHooks: none installed"), 0u);
    // The log-on is free again for a new copy.
    auto next = sandbox.Start(kPomtitle, {});  // the log-on is free again
    WaitForInstall(sandbox, *next);
  }
}

TEST(PomtitleTest, ACopyThatDiedDoesNotHoldTheLogOn) {
  ProgramSandbox sandbox;
  auto dead = sandbox.Start(kPomtitle, {});
  WaitForInstall(sandbox, *dead);
  dead->Signal(SIGKILL);
  // SIGKILL allows no cleanup, and the status is reported as 128 + 9 = 137.
  EXPECT_EQ(dead->Wait(kProcessLimit), 128 + SIGKILL);
  // The dead copy is no longer found: the unloader posts nothing, and a new copy installs.
  auto unloader = sandbox.Start(kPomtitle, {"/U"});
  EXPECT_EQ(unloader->Wait(kProcessLimit), 0);
  EXPECT_EQ(CountTrace(sandbox.Trace(), "PostThreadMessage"), 0u);
  auto next = sandbox.Start(kPomtitle, {});
  WaitForInstall(sandbox, *next);
  next->Signal(SIGTERM);
  EXPECT_EQ(next->Wait(kProcessLimit), 0);
}

TEST(PomtitleTest, AFailedWindowClassOrWindowIsReportedWithItsMessage) {
  struct Case {
    const char* routine;
    // A reference to one of the file's message constants, which live for the whole program.
    const std::string& message;
  };
  const Case cases[] = {{"RegisterClass", kRegisterClassFailed}, {"CreateWindow", kCreateWindowFailed}};
  for (const Case& c : cases) {
    ProgramSandbox sandbox;
    // The failure is injected by the name of the Win32 function.
    auto copy = sandbox.Start(kPomtitle, {}, {std::string("POMERIDGE_WIN32_FAIL=") + c.routine});
    EXPECT_EQ(copy->Wait(kProcessLimit), 1) << c.routine;
    EXPECT_EQ(copy->Errors(), c.message);
    // When the class or the window fails, no hooks are ever installed.
    EXPECT_EQ(Installs(sandbox.Trace()), 0u);
  }
}

TEST(PomtitleTest, AFailedInstallShowsAndFreesOnlyAMessageOfTheLibrary) {
  struct Case {
    const char* failure;
    std::string shown;
  };
  // The three ways an install can fail: the library allocates a message, it sets the slot to 0, or
  // it leaves the instance handle in place.
  const Case cases[] = {
      {"install-message", "Pomeridge: Pomtitle could not install its hooks (a failure injected for a test).\n"},
      {"install-zero", ""},
      {"install-untouched", ""},  // the slot still holds the instance handle: no message
  };
  for (const Case& c : cases) {
    ProgramSandbox sandbox;
    auto copy = sandbox.Start(kPomtitle, {}, {std::string("POMTITLE_FAIL=") + c.failure});
    EXPECT_EQ(copy->Wait(kProcessLimit), 1) << c.failure;
    EXPECT_EQ(copy->Errors(), c.shown) << c.failure;
    const std::vector<TraceLine> trace = sandbox.TraceOf(copy->Pid());
    std::vector<std::string> allocated;
    std::vector<std::string> freed;
    for (const TraceLine& line : trace) {
      // Takes the block address after "-> " in HeapAlloc lines and after "block=" in HeapFree
      // lines. A line ending in "-> 0x55" yields "0x55", so the two lists compare address by
      // address.
      if (line.function == "HeapAlloc") allocated.push_back(line.details.substr(line.details.find("-> ") + 3));
      if (line.function == "HeapFree") freed.push_back(line.details.substr(line.details.find("block=") + 6));
    }
    EXPECT_EQ(freed, allocated) << c.failure;  // what the library allocated, and nothing else
    // Only the message case allocates anything, and only that case shows a box.
    EXPECT_EQ(allocated.size(), c.shown.empty() ? 0u : 1u) << c.failure;
    EXPECT_EQ(CountTrace(trace, "MessageBox"), c.shown.empty() ? 0u : 1u) << c.failure;
  }
}

TEST(PomtitleTest, WithoutTheLibraryThereIsOneLineAndStatusOne) {
  ProgramSandbox sandbox;
  // A copy of the program in a folder of its own finds no library beside it.
  const std::filesystem::path program = std::filesystem::path(sandbox.Folder()) / "bin" / "pomtitle";
  std::filesystem::create_directories(program.parent_path());
  // The copied program has no library beside it, so the import must fail.
  std::filesystem::copy_file(kPomtitle, program);
  for (const std::vector<std::string>& arguments : std::vector<std::vector<std::string>>{{}, {"/U"}, {"/X"}}) {
    auto copy = sandbox.Start(program.string(), arguments);
    EXPECT_EQ(copy->Wait(kProcessLimit), 1);
    const std::string errors = copy->Errors();
    // The output is exactly one line, and it starts with this text; rfind with position 0 tests
    // for a prefix.
    EXPECT_EQ(errors.rfind("pomtitle: the library Pomtitle.dll could not be loaded (", 0), 0u) << errors;
    EXPECT_EQ(std::count(errors.begin(), errors.end(), '\n'), 1) << errors;
  }
  // The failure comes before any traced call, whatever the arguments.
  EXPECT_EQ(sandbox.Trace().size(), 0u);
}

}  // namespace
