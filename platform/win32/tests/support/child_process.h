// A program under test as a real process: started in a session of its own (so it has no
// controlling terminal), standard input from /dev/null, standard output and error to files.
#pragma once
#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

class ChildProcess {
 public:
  // `environment` holds "NAME=value" entries, the whole environment of the child.
  ChildProcess(const std::string& program, const std::vector<std::string>& arguments,
               const std::vector<std::string>& environment, const std::string& outputPrefix);
  // Kills a child still running and reaps it.
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t Pid() const { return pid_; }
  // The exit status (128 + N for a child killed by signal N), or nullopt while it still runs
  // after `limit`.
  std::optional<int> Wait(std::chrono::milliseconds limit);
  bool Running();
  void Signal(int signalNumber);
  std::string Output() const;
  std::string Errors() const;
  // Waits until standard output holds `text`.
  bool WaitForOutput(const std::string& text, std::chrono::milliseconds limit);

 private:
  pid_t pid_ = -1;
  std::optional<int> status_;
  std::string outputPath_;
  std::string errorPath_;
};

std::string ReadWholeFile(const std::string& path);
