// Running the outside readers of the model test: a program with its arguments passed as they
// are (no shell, so any name bytes reach it unchanged), HOME set to a private folder (hfsutils
// keeps its current volume in $HOME/.hcwd), its output collected.
#pragma once
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace write_model {

struct ToolResult {
  int exitCode = -1;
  std::string out;  // standard output
  std::string err;  // standard error
};

inline std::string ReadWholeFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

inline ToolResult RunTool(const std::vector<std::string>& argv, const std::filesystem::path& home) {
  ToolResult result;
  const std::filesystem::path outFile = home / "tool.out", errFile = home / "tool.err";
  const pid_t child = fork();
  if (child < 0) return result;
  if (child == 0) {
    int out = open(outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int err = open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int in = open("/dev/null", O_RDONLY);
    if (out < 0 || err < 0 || in < 0 || chdir(home.c_str()) != 0) _exit(126);
    dup2(in, 0);
    dup2(out, 1);
    dup2(err, 2);
    setenv("HOME", home.c_str(), 1);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    _exit(127);
  }
  int status = 0;
  while (waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) return result;
  }
  result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  result.out = ReadWholeFile(outFile);
  result.err = ReadWholeFile(errFile);
  return result;
}

// A private folder for one reader's run, removed at the end.
class ToolHome {
 public:
  ToolHome() {
    std::string pattern = (std::filesystem::temp_directory_path() / "pomeridge-model-XXXXXX").string();
    if (mkdtemp(pattern.data())) path_ = pattern;
  }
  ~ToolHome() {
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
  }
  ToolHome(const ToolHome&) = delete;
  ToolHome& operator=(const ToolHome&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace write_model
