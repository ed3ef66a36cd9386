/*
 * Starts a program as a child process with posix_spawn, with standard input from /dev/null and
 * standard output and error in two files named from a prefix, and lets a test poll it. Wait reaps
 * with WNOHANG every 5 ms until a deadline and keeps the decoded status in status_. Once a status
 * is stored, Running, the destructor and later Wait calls reuse it and make no further waitpid
 * call. Output and WaitForOutput reread the whole output file on each call.
 */
#include "child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <stdexcept>
#include <thread>

namespace {

constexpr auto kPollInterval = std::chrono::milliseconds(5);

// Builds the null-ended char* array posix_spawn needs; the pointers stay valid only while `texts`
// is alive and unchanged.
std::vector<char*> PointersTo(std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  for (std::string& text : texts) pointers.push_back(text.data());
  pointers.push_back(nullptr);
  return pointers;
}

// A normal exit gives its code; a child killed by SIGKILL (9) gives 128 + 9 = 137.
int DecodeStatus(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status); }

}  // namespace

std::string ReadWholeFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

ChildProcess::ChildProcess(const std::string& program, const std::vector<std::string>& arguments,
                           const std::vector<std::string>& environment, const std::string& outputPrefix)
    : outputPath_(outputPrefix + ".out"), errorPath_(outputPrefix + ".err") {
  std::vector<std::string> argv = {program};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  std::vector<std::string> envp = environment;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, outputPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, errorPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  // POSIX_SPAWN_SETSID puts the child in a new session, so it has no controlling terminal.
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
  // The vectors returned by PointersTo are temporaries that last until the end of this full
  // expression, which covers the whole posix_spawn call.
  const int error = posix_spawn(&pid_, program.c_str(), &actions, &attributes, PointersTo(argv).data(),
                                PointersTo(envp).data());
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  if (error != 0) throw std::runtime_error("cannot start " + program);
}

ChildProcess::~ChildProcess() {
  // SIGKILL cannot be caught, so the following Wait reaps the child and stores its status.
  if (Running()) {
    ::kill(pid_, SIGKILL);
    Wait(std::chrono::seconds(10));
  }
}

// A limit of 0 still checks once, because the deadline is only tested after a waitpid.
std::optional<int> ChildProcess::Wait(std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!status_) {
    int status = 0;
    const pid_t done = ::waitpid(pid_, &status, WNOHANG);
    if (done == pid_) {
      status_ = DecodeStatus(status);
      break;
    }
    if (std::chrono::steady_clock::now() >= deadline) break;
    std::this_thread::sleep_for(kPollInterval);
  }
  return status_;
}

bool ChildProcess::Running() { return !Wait(std::chrono::milliseconds(0)).has_value(); }

void ChildProcess::Signal(int signalNumber) { ::kill(pid_, signalNumber); }

std::string ChildProcess::Output() const { return ReadWholeFile(outputPath_); }

std::string ChildProcess::Errors() const { return ReadWholeFile(errorPath_); }

// Polls every 5 ms and checks once more after the deadline is reached, so text already written is
// found even with a zero limit.
bool ChildProcess::WaitForOutput(const std::string& text, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    if (Output().find(text) != std::string::npos) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(kPollInterval);
  }
}
