// RunWin32Program: the loader's and the C runtime's part of starting a program.
#include <cstdio>
#include <string>

#include "command_line.h"
#include "import_binding.h"
#include "program_module.h"
#include "session_end_bridge.h"
#include "win32/process.h"
#include "win32/program_startup.h"

namespace {

// Strips the directories from argv[0] for error messages: "/usr/bin/game" gives "game".
std::string ProgramName(const char* argv0) {
  const std::string path = argv0 ? argv0 : "";
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

int RunWin32Program(int argc, char** argv, const WIN32_PROGRAM& program) {
  // The command line is set first, so GetCommandLineA, both here and in WinMain, returns argv's
  // Windows form.
  SetProcessCommandLine(WindowsCommandLine(argc, argv));
  SetProgramImage(&program);
  std::string problem;
  // Imports are bound before the session-end bridge starts and before WinMain, so a missing
  // library ends with status 1 and no signal handlers installed.
  if (!BindImports(program, &problem)) {
    std::fprintf(stderr, "%s: %s\n", ProgramName(argc > 0 ? argv[0] : program.ImageName).c_str(), problem.c_str());
    return 1;
  }
  StartSessionEndBridge();
  std::string arguments = SkipProgramName(GetCommandLineA());  // WinMain may change its copy
  // GetModuleHandleA(nullptr) gives ProgramInstance(), which WinMain receives as its instance.
  return program.WinMain(GetModuleHandleA(nullptr), nullptr, arguments.data(), SW_SHOWDEFAULT);
}
