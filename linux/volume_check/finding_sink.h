// Collects findings into a report, up to the configured limit, with a prefix that says which
// volume (wrapper or embedded) they concern.
#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "volume_check.h"

class FindingSink {
 public:
  FindingSink(CheckReport& report, size_t limit) : report_(report), limit_(limit) {}

  void Add(const char* code, const std::string& message, std::optional<uint32_t> node = {},
           std::optional<uint32_t> fileId = {});
  // Text put before every later message ("wrapper: ").
  void SetPrefix(std::string prefix) { prefix_ = std::move(prefix); }
  // Findings added so far (kept or not).
  size_t count() const { return kept_ + dropped_; }
  // Appends the note about dropped findings; call once at the end.
  void Finish();

 private:
  CheckReport& report_;
  size_t limit_;
  size_t kept_ = 0;
  size_t dropped_ = 0;
  std::string prefix_;
};
