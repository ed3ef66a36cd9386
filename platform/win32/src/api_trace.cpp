#include "api_trace.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "win32/process.h"

namespace {

int TraceFile() {
  static const int fd = [] {
    const char* path = std::getenv("POMERIDGE_WIN32_TRACE");
    if (!path || !*path) return -1;
    return ::open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  }();
  return fd;
}

}  // namespace

bool ApiTraceEnabled() { return TraceFile() >= 0; }

void TraceCall(const char* function, const char* format, ...) {
  const int fd = TraceFile();
  if (fd < 0) return;
  char details[2048];
  va_list arguments;
  va_start(arguments, format);
  std::vsnprintf(details, sizeof details, format, arguments);
  va_end(arguments);
  std::string line = std::to_string(GetCurrentProcessId()) + " " + std::to_string(GetCurrentThreadId()) + " " +
                     function + " " + details + "\n";
  // One write per line: lines of several processes appending to one trace do not mix.
  [[maybe_unused]] ssize_t written = ::write(fd, line.data(), line.size());
}

std::string TraceText(const char* text) {
  if (!text) return "NULL";
  std::string quoted = "\"";
  for (const char* p = text; *p; ++p) {
    switch (*p) {
      case '\\': quoted += "\\\\"; break;
      case '"': quoted += "\\\""; break;
      case '\n': quoted += "\\n"; break;
      default: quoted += *p;
    }
  }
  return quoted + "\"";
}
