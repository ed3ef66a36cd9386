// The project's install step: the program, the stand-in and the outside library land where the
// installed program finds them, and the autostart entry and the systemd user unit name it.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "program_sandbox.h"

namespace {

// Runs the command through the shell. It counts as success only on a normal exit with status 0, so
// a signal or a missing command means failure.
bool Succeeds(const std::string& command) {
  const int status = std::system(command.c_str());
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Looks the tool up with "command -v", so checks needing an optional validator are skipped where
// it is not installed.
bool HasTool(const std::string& tool) { return Succeeds("command -v " + tool + " >/dev/null 2>&1"); }

class PomtitleInstallTest : public ::testing::Test {
 protected:
  // Installs both components into a fresh prefix inside the sandbox folder before each test. A
  // failed install stops the test before its body runs.
  void SetUp() override {
    prefix_ = sandbox_.Folder() + "/prefix";
    for (const char* component : {"win32", "pomtitle"}) {
      ASSERT_TRUE(Succeeds(std::string(CMAKE_COMMAND) + " --install " + BUILD_DIRECTORY + " --component " + component +
                      " --prefix " + prefix_ + " >/dev/null"));
    }
  }
  ProgramSandbox sandbox_;
  std::string prefix_;
};

TEST_F(PomtitleInstallTest, TheInstalledProgramRunsWithTheInstalledLibraries) {
  const std::string program = prefix_ + "/bin/pomtitle";
  EXPECT_TRUE(std::filesystem::exists(prefix_ + "/lib/pomeridge/libpomtitle.so"));
  EXPECT_TRUE(std::filesystem::exists(prefix_ + "/lib/pomeridge/libpom_win32.so"));
  // "/X" is an illegal parameter, so the installed program must end with status 1 and show that
  // message on its error output.
  auto refused = sandbox_.Start(program, {"/X"});
  EXPECT_EQ(refused->Wait(kProcessLimit), 1);
  EXPECT_NE(refused->Errors().find("illegal parameters"), std::string::npos) << refused->Errors();
  // Started without parameters, the installed program must load the installed library and install
  // its hooks. SIGTERM then ends it with 0.
  auto copy = sandbox_.Start(program, {});
  EXPECT_TRUE(sandbox_.WaitForTrace(
      [&](const TraceLine& line) { return line.details.find("PomTitle_InstallHooks: installed") != std::string::npos; },
      kProcessLimit));
  copy->Signal(SIGTERM);
  EXPECT_EQ(copy->Wait(kProcessLimit), 0);
}

TEST_F(PomtitleInstallTest, TheSessionFilesStartTheInstalledProgram) {
  const std::string desktop = prefix_ + "/etc/xdg/autostart/pomtitle.desktop";
  const std::string unit = prefix_ + "/lib/systemd/user/pomtitle.service";
  const std::string program = prefix_ + "/bin/pomtitle";
  // Each file must name the installed program's full path on a line of its own.
  EXPECT_NE(ReadWholeFile(desktop).find("\nExec=" + program + "\n"), std::string::npos) << ReadWholeFile(desktop);
  EXPECT_NE(ReadWholeFile(unit).find("\nExecStart=" + program + "\n"), std::string::npos) << ReadWholeFile(unit);
  if (HasTool("desktop-file-validate")) {
    EXPECT_TRUE(Succeeds("desktop-file-validate " + desktop));
  }
  if (HasTool("systemd-analyze")) {
    EXPECT_TRUE(Succeeds("systemd-analyze verify --man=no " + unit));
  }
}

}  // namespace
