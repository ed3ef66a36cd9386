/*
 * Gives each test a temporary folder holding a `run` runtime directory, the children's output
 * files and a trace file. Environment copies the test's own environ, drops entries with certain
 * prefixes and appends the sandbox's runtime directory, session id and trace path plus
 * caller-given entries. Start numbers each child so their output files never clash. Trace parses
 * the trace file afresh on every call, and TraceOf, WaitForTrace and CountTrace all work on its
 * result.
 */
#include "program_sandbox.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace {

// rfind(prefix, 0) matches only at position 0, so these names are dropped wherever the test's
// environment sets them.
bool ConcernsTheStandIn(const std::string& entry) {
  for (const char* prefix : {"XDG_RUNTIME_DIR=", "XDG_SESSION_ID=", "POMERIDGE_WIN32_", "POMTITLE_"}) {
    if (entry.rfind(prefix, 0) == 0) return true;
  }
  return false;
}

// The text before the first '='; an entry without '=' gives the whole entry.
std::string NameOf(const std::string& entry) { return entry.substr(0, entry.find('=')); }

}  // namespace

ProgramSandbox::ProgramSandbox() {
  std::string pattern = (std::filesystem::temp_directory_path() / "pom-win32-XXXXXX").string();
  if (!::mkdtemp(pattern.data())) throw std::runtime_error("cannot make a sandbox folder");
  folder_ = pattern;
  ::mkdir(RuntimeDirectory().c_str(), 0700);
}

// The error code is swallowed so that the destructor never throws.
ProgramSandbox::~ProgramSandbox() {
  std::error_code ignored;
  std::filesystem::remove_all(folder_, ignored);
}

std::vector<std::string> ProgramSandbox::Environment(const std::vector<std::string>& extra) const {
  std::vector<std::string> environment;
  for (char** entry = environ; *entry; ++entry) {
    if (!ConcernsTheStandIn(*entry)) environment.emplace_back(*entry);
  }
  std::vector<std::string> added = {"XDG_RUNTIME_DIR=" + RuntimeDirectory(), "XDG_SESSION_ID=test",
                                    "POMERIDGE_WIN32_TRACE=" + folder_ + "/trace"};
  for (const std::string& entry : extra) {
    // An extra entry removes a default or earlier extra of the same name, so the last one wins:
    // {"XDG_SESSION_ID=other"} drops XDG_SESSION_ID=test.
    std::erase_if(added, [&](const std::string& old) { return NameOf(old) == NameOf(entry); });
    added.push_back(entry);
  }
  environment.insert(environment.end(), added.begin(), added.end());
  return environment;
}

std::unique_ptr<ChildProcess> ProgramSandbox::Start(const std::string& program,
                                                    const std::vector<std::string>& arguments,
                                                    const std::vector<std::string>& extra) {
  // The first child writes child-1.out and child-1.err, the second child-2.out and so on.
  const std::string prefix = folder_ + "/child-" + std::to_string(++started_);
  return std::make_unique<ChildProcess>(program, arguments, Environment(extra), prefix);
}

std::vector<TraceLine> ProgramSandbox::Trace() const {
  std::vector<TraceLine> lines;
  std::istringstream text(ReadWholeFile(folder_ + "/trace"));
  std::string line;
  while (std::getline(text, line)) {
    std::istringstream fields(line);
    TraceLine parsed;
    // Three space-separated fields, then the rest of the line without its leading blanks as
    // details; a shorter line leaves the missing fields at their defaults.
    fields >> parsed.processId >> parsed.threadId >> parsed.function;
    std::getline(fields >> std::ws, parsed.details);
    lines.push_back(parsed);
  }
  return lines;
}

std::vector<TraceLine> ProgramSandbox::TraceOf(pid_t processId) const {
  std::vector<TraceLine> lines = Trace();
  std::erase_if(lines, [processId](const TraceLine& line) { return line.processId != processId; });
  return lines;
}

bool ProgramSandbox::WaitForTrace(const std::function<bool(const TraceLine&)>& match,
                                  std::chrono::milliseconds limit) const {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    // Rereads the whole trace on each round, then checks the deadline after the round, so lines
    // already written are found even with a zero limit.
    for (const TraceLine& line : Trace()) {
      if (match(line)) return true;
    }
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

// With the default empty `text` every line of `function` counts, since find("") returns 0.
size_t CountTrace(const std::vector<TraceLine>& trace, const std::string& function, const std::string& text) {
  size_t count = 0;
  for (const TraceLine& line : trace) {
    if (line.function == function && line.details.find(text) != std::string::npos) ++count;
  }
  return count;
}
