#include "terminal_progress.h"

#include <unistd.h>

#include <atomic>
#include <csignal>
#include <string>

#include "format_messages.h"

namespace {

std::atomic<bool> g_stopRequested{false};

void RequestStop(int) { g_stopRequested = true; }

}  // namespace

TerminalProgress::TerminalProgress(FILE* out) : out_(out), shown_(isatty(fileno(out)) != 0) {
  g_stopRequested = false;
  std::signal(SIGINT, RequestStop);
  std::signal(SIGTERM, RequestStop);
}

TerminalProgress::~TerminalProgress() {
  Close();
  std::signal(SIGINT, SIG_DFL);
  std::signal(SIGTERM, SIG_DFL);
}

bool TerminalProgress::Report(uint32_t step, int64_t value) {
  if (value < 0) {
    range_ = -value;
    value = 0;
  } else if (step != step_) {
    range_ = 0;
  }
  if (shown_) {
    const std::string text = FormatStepText(step);
    int percent = range_ > 0 ? static_cast<int>(value * 100 / range_) : -1;
    if (step != step_ || percent != lastPercent_ || !lineOpen_) {
      if (percent >= 0)
        std::fprintf(out_, "\r%-40s %3d%%", text.c_str(), percent);
      else
        std::fprintf(out_, "\r%-45s", text.c_str());
      std::fflush(out_);
      lineOpen_ = true;
    }
    lastPercent_ = percent;
  }
  step_ = step;
  return g_stopRequested;
}

void TerminalProgress::Close() {
  if (lineOpen_) std::fputc('\n', out_);
  lineOpen_ = false;
}
