/*
 * Builds the Windows form of the process's command line from argv and serves it through
 * GetCommandLineA. RunWin32Program sets the text with SetProcessCommandLine. Otherwise the first
 * GetCommandLineA call rebuilds it from /proc/self/cmdline through the same quoting. Both share
 * one heap-allocated store whose once_flag decides which source wins: SetProcessCommandLine uses
 * up the flag with an empty call, so a later GetCommandLineA never overwrites its text.
 * SkipProgramName works on the finished text to find what WinMain receives.
 */
#include "command_line.h"

#include <fstream>
#include <iterator>
#include <mutex>
#include <vector>

#include "win32/process.h"

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// An empty argument needs quotes too, since an unquoted empty argument would vanish when the line
// is split again.
bool NeedsQuotes(const std::string& argument) {
  return argument.empty() || argument.find_first_of(" \t\n\v\"") != std::string::npos;
}

void AppendQuotedArgument(std::string& line, const std::string& argument) {
  if (!NeedsQuotes(argument)) {
    line += argument;
    return;
  }
  line += '"';
  // Example: for a\"b (a, backslash, quote, b), the quote gets 2*1+1 = 3 backslashes before it,
  // and the result is the quoted text a\\\"b.
  size_t backslashes = 0;
  for (char c : argument) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    // Backslashes count as escapes only before a quote: double them there, keep them elsewhere.
    line.append(c == '"' ? 2 * backslashes + 1 : backslashes, '\\');
    backslashes = 0;
    line += c;
  }
  line.append(2 * backslashes, '\\');  // they stand before the closing quote
  line += '"';
}

std::string ProgramNameArgument(std::string name) {
  // Quotes are dropped rather than escaped because the program name is split at quotes alone, with
  // no backslash escapes, as SkipProgramName does.
  std::erase(name, '"');
  const bool blank = name.find_first_of(" \t") != std::string::npos;
  return blank ? "\"" + name + "\"" : name;
}

struct ProcessCommandLine {
  std::once_flag fromProcess;
  std::string text;
};

ProcessCommandLine& CommandLineStore() {
  static auto* store = new ProcessCommandLine;  // never destroyed: valid until the process ends
  return *store;
}

// The command line of a process not started through RunWin32Program, from /proc.
std::string CommandLineFromProc() {
  // A missing or unreadable file gives an empty string, so no arguments are collected and the
  // result is an empty line.
  std::ifstream file("/proc/self/cmdline", std::ios::binary);
  std::string raw((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  std::vector<std::string> arguments;
  for (size_t start = 0; start < raw.size();) {
    size_t end = raw.find('\0', start);
    if (end == std::string::npos) end = raw.size();
    arguments.push_back(raw.substr(start, end - start));
    // Each argument ends with a NUL, so after the last one start passes raw.size() and no empty
    // trailing argument is added.
    start = end + 1;
  }
  std::vector<char*> argv;
  // The pointers stay valid while `arguments` is alive, which covers the call below.
  for (std::string& argument : arguments) argv.push_back(argument.data());
  return WindowsCommandLine(static_cast<int>(argv.size()), argv.data());
}

}  // namespace

std::string WindowsCommandLine(int argc, char** argv) {
  // An argc of 0 or a null argv[0] gives an empty program name; the loop still starts at 1.
  std::string line = argc > 0 && argv[0] ? ProgramNameArgument(argv[0]) : std::string();
  for (int i = 1; i < argc; ++i) {
    line += ' ';
    AppendQuotedArgument(line, argv[i]);
  }
  return line;
}

const char* SkipProgramName(const char* commandLine) {
  const char* p = commandLine;
  // A quoted name has no escapes: the next quote closes it, and an unclosed quote runs to the end
  // of the string.
  if (*p == '"') {
    ++p;
    while (*p && *p != '"') ++p;
    if (*p == '"') ++p;
  } else {
    while (*p && !IsBlank(*p)) ++p;
  }
  while (IsBlank(*p)) ++p;
  return p;
}

void SetProcessCommandLine(std::string commandLine) {
  ProcessCommandLine& store = CommandLineStore();
  std::call_once(store.fromProcess, [] {});
  store.text = std::move(commandLine);
}

LPSTR WINAPI GetCommandLineA() {
  ProcessCommandLine& store = CommandLineStore();
  // The text lives in the store for the whole process, so the returned pointer stays valid until
  // SetProcessCommandLine replaces the string.
  std::call_once(store.fromProcess, [&store] { store.text = CommandLineFromProc(); });
  return store.text.data();
}
