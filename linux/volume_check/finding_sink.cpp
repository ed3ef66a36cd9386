#include "finding_sink.h"

#include "finding_codes.h"

bool CheckReport::Has(std::string_view code) const {
  for (const Finding& f : findings)
    if (f.code == code) return true;
  return false;
}

void FindingSink::Add(const char* code, const std::string& message, std::optional<uint32_t> node,
                      std::optional<uint32_t> fileId) {
  if (kept_ >= limit_) {
    ++dropped_;
    return;
  }
  ++kept_;
  report_.findings.push_back(Finding{code, prefix_ + message, node, fileId});
}

void FindingSink::Finish() {
  if (dropped_ == 0) return;
  report_.findings.push_back(
      Finding{finding::kCheckTruncated, std::to_string(dropped_) + " further findings were not kept", {}, {}});
  dropped_ = 0;
}
