/*
 * Checks a routine name against a comma-separated list in an environment variable, which is read
 * afresh on every call.
 */
#include "fault_injection.h"

#include <cstdlib>
#include <string_view>

bool FailureInjected(const char* routine) {
  const char* list = std::getenv("POMERIDGE_WIN32_FAIL");
  if (!list) return false;
  std::string_view rest = list;
  while (!rest.empty()) {
    const size_t comma = rest.find(',');
    // Only whole entries match: in "RegisterClassEx,CreateWindow" the routine RegisterClass finds
    // nothing.
    if (rest.substr(0, comma) == routine) return true;
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  return false;
}
