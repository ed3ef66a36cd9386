// A private runtime directory, login session id and API trace for the stand-in programs one
// test starts, so that tests running at the same time never see each other's copies.
#pragma once
#include <sys/types.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "child_process.h"

// A line of the stand-in's API trace: "PID TID Function details".
struct TraceLine {
  pid_t processId = 0;
  pid_t threadId = 0;
  std::string function;
  std::string details;
};

// Generous: the sanitizer builds start programs slowly.
constexpr std::chrono::milliseconds kProcessLimit{15000};

class ProgramSandbox {
 public:
  ProgramSandbox();
  ~ProgramSandbox();
  ProgramSandbox(const ProgramSandbox&) = delete;
  ProgramSandbox& operator=(const ProgramSandbox&) = delete;

  const std::string& Folder() const { return folder_; }
  // The sandbox's runtime directory (XDG_RUNTIME_DIR of its programs).
  std::string RuntimeDirectory() const { return folder_ + "/run"; }
  // Starts `program` with the test's environment, less what concerns the stand-in and the
  // title library, plus XDG_RUNTIME_DIR, XDG_SESSION_ID=test and POMERIDGE_WIN32_TRACE of the
  // sandbox, plus `extra` ("NAME=value", replacing an entry of the same name).
  std::unique_ptr<ChildProcess> Start(const std::string& program, const std::vector<std::string>& arguments,
                                      const std::vector<std::string>& extra = {});

  std::vector<TraceLine> Trace() const;
  std::vector<TraceLine> TraceOf(pid_t processId) const;
  // Waits until a line of the trace satisfies `match`.
  bool WaitForTrace(const std::function<bool(const TraceLine&)>& match, std::chrono::milliseconds limit) const;

 private:
  std::vector<std::string> Environment(const std::vector<std::string>& extra) const;

  std::string folder_;
  int started_ = 0;
};

// Trace lines of the function whose details contain `text`.
size_t CountTrace(const std::vector<TraceLine>& trace, const std::string& function, const std::string& text = "");
