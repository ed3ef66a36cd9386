// A failure the user caused or must know about: reported as one line on standard error.
#pragma once
#include <stdexcept>
#include <string>

#include "ntstatus.h"

class CliError : public std::runtime_error {
 public:
  explicit CliError(const std::string& message, int exitCode = 1) : std::runtime_error(message), exitCode_(exitCode) {}
  int exitCode() const { return exitCode_; }

 private:
  int exitCode_;
};

// Exit status for a wrong command line.
constexpr int EXIT_USAGE = 2;

// A short description of an engine or device status.
std::string StatusText(NTSTATUS status);
// Throws CliError "<what>: <status text>" unless the status is a success.
void CheckStatus(NTSTATUS status, const std::string& what);
