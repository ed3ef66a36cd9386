// The outside library's stand-in: one live holder per log-on, taken over from a dead one,
// refused without a message while another process holds it, messages on the process heap for
// every other failure, and the injected failures.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "pomtitle.h"

namespace {

// Linux thread ids are what the library looks up under /proc/self/task.
DWORD ThisThread() { return static_cast<DWORD>(::gettid()); }

// The text of a message the library left in the slot, freed as the loader frees it.
std::string TakeMessage(ULONG_PTR slot) {
  if (slot == 0) return "";
  // The slot holds a pointer to a NUL-terminated copy on the process heap.
  std::string text = reinterpret_cast<const char*>(slot);
  EXPECT_TRUE(HeapFree(GetProcessHeap(), 0, reinterpret_cast<LPVOID>(slot)));
  return text;
}

class PomtitleLibraryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "pom-library-XXXXXX").string();
    // Each test gets a fresh runtime folder, so records and locks left by one test cannot reach
    // the next.
    runtime_ = ::mkdtemp(pattern.data());
    setenv("XDG_RUNTIME_DIR", runtime_.c_str(), 1);
    setenv("XDG_SESSION_ID", "library-test", 1);
    // A failure injected by the environment or an earlier test must not leak in.
    unsetenv("POMTITLE_FAIL");
  }
  void TearDown() override {
    // The library's installed state is process-wide, so a hold left by a test is dropped before
    // the next one starts.
    PomTitle_RemoveHooks();
    unsetenv("POMTITLE_FAIL");
    std::filesystem::remove_all(runtime_);
  }
  std::string runtime_;
};

TEST_F(PomtitleLibraryTest, InstallMakesTheCopyLoadedAndRemoveFreesTheLogOn) {
  EXPECT_EQ(PomTitle_IsLoaded(), 0u);
  // A marker value: a successful install must leave the slot as it was.
  ULONG_PTR slot = 0x1000;
  ASSERT_TRUE(PomTitle_InstallHooks(ThisThread(), &slot));
  EXPECT_EQ(slot, 0x1000u);
  EXPECT_EQ(PomTitle_IsLoaded(), ThisThread());
  // A second install from the same process is refused with a message, not with the silent refusal
  // meant for another copy.
  EXPECT_FALSE(PomTitle_InstallHooks(ThisThread(), &slot));
  EXPECT_EQ(TakeMessage(slot), "Pomtitle's hooks are installed already.");
  PomTitle_RemoveHooks();
  EXPECT_EQ(PomTitle_IsLoaded(), 0u);
  // A second removal finds nothing installed and only logs.
  PomTitle_RemoveHooks();
  // With no slot the call fails without writing anything.
  EXPECT_FALSE(PomTitle_InstallHooks(ThisThread(), nullptr));
}

TEST_F(PomtitleLibraryTest, ALiveProcessHoldsTheLogOnUntilItDies) {
  // The pipe lets the parent wait until the child's install has finished before checking.
  int pipeEnds[2];
  ASSERT_EQ(::pipe(pipeEnds), 0);
  const pid_t child = ::fork();
  if (child == 0) {
    ULONG_PTR slot = 0;
    // The child's main thread has the process id as its thread id, so it passes the thread check;
    // the pause that follows keeps the process, and so its flock, alive.
    const char installed = PomTitle_InstallHooks(static_cast<DWORD>(::getpid()), &slot) ? 'y' : 'n';
    [[maybe_unused]] ssize_t written = ::write(pipeEnds[1], &installed, 1);
    ::pause();
    ::_exit(0);
  }
  char installed = 0;
  ASSERT_EQ(::read(pipeEnds[0], &installed, 1), 1);
  ASSERT_EQ(installed, 'y');
  // The parent opens the record on its own, so it sees the child's exclusive lock and reads the
  // child's id.
  EXPECT_EQ(PomTitle_IsLoaded(), static_cast<DWORD>(child));
  ULONG_PTR slot = 0x1000;
  EXPECT_FALSE(PomTitle_InstallHooks(ThisThread(), &slot));
  EXPECT_EQ(slot, 0u);  // refused without a message

  // A different session id names different files, so that log-on is free even while the child
  // holds this one.
  setenv("XDG_SESSION_ID", "another-log-on", 1);
  EXPECT_EQ(PomTitle_IsLoaded(), 0u);
  ASSERT_TRUE(PomTitle_InstallHooks(ThisThread(), &slot));
  PomTitle_RemoveHooks();
  setenv("XDG_SESSION_ID", "library-test", 1);

  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  // SIGKILL gives the child no chance to remove its hooks; the kernel dropping its flock is what
  // frees the record.
  EXPECT_EQ(PomTitle_IsLoaded(), 0u);
  // The text the dead child left is truncated and overwritten by the new holder's.
  EXPECT_TRUE(PomTitle_InstallHooks(ThisThread(), &slot));
  EXPECT_EQ(PomTitle_IsLoaded(), ThisThread());
  ::close(pipeEnds[0]);
  ::close(pipeEnds[1]);
}

TEST_F(PomtitleLibraryTest, AnUnusableRecordPlaceFailsWithAMessage) {
  struct Case {
    const char* runtime;  // nullptr: unset; "" keeps the test's own
    const char* session;  // nullptr: unset
    bool sharedFolder;
  };
  // One character over the 64 allowed for a session id.
  const std::string tooLong(65, 'x');
  const Case cases[] = {
      {nullptr, "s", false},       {"relative/run", "s", false}, {"", "../up", false},
      {"", "with space", false},   {"", ".hidden", false},       {"", tooLong.c_str(), false},
      {"", "s", true},
  };
  for (const Case& c : cases) {
    // Removed before each case so the library makes the folder itself, except where the case makes
    // a shared one.
    std::filesystem::remove_all(runtime_ + "/pomtitle");
    if (!c.runtime) unsetenv("XDG_RUNTIME_DIR");
    else setenv("XDG_RUNTIME_DIR", *c.runtime ? c.runtime : runtime_.c_str(), 1);
    if (c.session) setenv("XDG_SESSION_ID", c.session, 1);
    // Mode 0755 gives group and others access, which Open rejects.
    if (c.sharedFolder) ::mkdir((runtime_ + "/pomtitle").c_str(), 0755);
    // IsLoaded reports 0 rather than an error when the record cannot be opened.
    EXPECT_EQ(PomTitle_IsLoaded(), 0u);
    ULONG_PTR slot = 0x1000;
    EXPECT_FALSE(PomTitle_InstallHooks(ThisThread(), &slot));
    // rfind at position 0 checks that the message starts with the prefix.
    EXPECT_EQ(TakeMessage(slot).rfind("Pomtitle cannot keep its record of this log-on: ", 0), 0u)
        << (c.session ? c.session : "");
  }
  setenv("XDG_RUNTIME_DIR", runtime_.c_str(), 1);
  unsetenv("XDG_SESSION_ID");  // a systemd user service: the user's whole stay is the log-on
  std::filesystem::remove_all(runtime_ + "/pomtitle");
  ULONG_PTR slot = 0;
  EXPECT_TRUE(PomTitle_InstallHooks(ThisThread(), &slot));
  EXPECT_TRUE(std::filesystem::exists(runtime_ + "/pomtitle/session-user.record"));
}

TEST_F(PomtitleLibraryTest, HooksAreOnlyForAThreadOfTheCallingProcess) {
  // 0 is rejected before the lookup, and 1 has no entry under /proc/self/task of this process.
  for (DWORD thread : {0u, 1u}) {
    ULONG_PTR slot = 0;
    EXPECT_FALSE(PomTitle_InstallHooks(thread, &slot));
    EXPECT_EQ(TakeMessage(slot),
              "Pomtitle cannot install its hooks: thread " + std::to_string(thread) + " is no thread of this program.");
  }
  EXPECT_EQ(PomTitle_IsLoaded(), 0u);
}

TEST_F(PomtitleLibraryTest, InjectedFailures) {
  struct Case {
    const char* failure;
    ULONG_PTR slotAfter;  // 1: a message
  };
  // A slotAfter of 0x1000 checks that the slot was left as it was.
  const Case cases[] = {{"install-message", 1}, {"install-zero", 0}, {"install-untouched", 0x1000}};
  for (const Case& c : cases) {
    setenv("POMTITLE_FAIL", c.failure, 1);
    ULONG_PTR slot = 0x1000;
    EXPECT_FALSE(PomTitle_InstallHooks(ThisThread(), &slot)) << c.failure;
    if (c.slotAfter == 1) {
      EXPECT_EQ(TakeMessage(slot), "Pomtitle could not install its hooks (a failure injected for a test).");
    } else {
      EXPECT_EQ(slot, c.slotAfter) << c.failure;
    }
    // No injected install failure takes the record.
    EXPECT_EQ(PomTitle_IsLoaded(), 0u);
  }
  setenv("POMTITLE_FAIL", "stale-check", 1);
  ULONG_PTR slot = 0;
  // stale-check leaves installation alone, so this install succeeds.
  ASSERT_TRUE(PomTitle_InstallHooks(ThisThread(), &slot));
  EXPECT_EQ(PomTitle_IsLoaded(), 0u);  // the first check of the process only
  // The second check reaches the real record; the flag behind the injected 0 is never reset, so
  // only one stale answer can come in this process.
  EXPECT_EQ(PomTitle_IsLoaded(), ThisThread());
}

}  // namespace
