/*
 * Reads POMTITLE_FAIL on every call and maps its exact text to a failure; unset or unknown text
 * gives None, so a test's change takes effect at the next call.
 */
#include "injected_failure.h"

#include <cstdlib>
#include <string_view>

InjectedFailure InjectedFailureNow() {
  const char* value = std::getenv("POMTITLE_FAIL");
  if (!value) return InjectedFailure::None;
  const std::string_view name = value;
  if (name == "install-message") return InjectedFailure::InstallMessage;
  if (name == "install-zero") return InjectedFailure::InstallZero;
  if (name == "install-untouched") return InjectedFailure::InstallUntouched;
  if (name == "stale-check") return InjectedFailure::StaleCheck;
  return InjectedFailure::None;
}
