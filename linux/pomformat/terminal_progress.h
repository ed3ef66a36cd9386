// Progress of a format run on the terminal, and the stop request of Ctrl-C.
#pragma once
#include <cstdint>
#include <cstdio>

#include "format_context.h"

class TerminalProgress final : public FormatProgress {
 public:
  // Shows nothing unless `out` is a terminal; Ctrl-C asks the run to stop either way.
  explicit TerminalProgress(FILE* out);
  ~TerminalProgress() override;
  bool Report(uint32_t step, int64_t value) override;
  // Ends the progress line.
  void Close();

 private:
  FILE* out_;
  bool shown_;
  bool lineOpen_ = false;
  uint32_t step_ = 0;
  int64_t range_ = 0;
  int lastPercent_ = -1;
};
