// Failures tests can ask of the library through POMTITLE_FAIL (read at each call):
//   install-message    PomTitle_InstallHooks fails with a message in the slot
//   install-zero       PomTitle_InstallHooks fails with 0 in the slot
//   install-untouched  PomTitle_InstallHooks fails and leaves the slot as it was
//   stale-check        the first PomTitle_IsLoaded of the process answers 0, as if a copy
//                      started at the same moment had not installed yet
#pragma once

enum class InjectedFailure { None, InstallMessage, InstallZero, InstallUntouched, StaleCheck };

InjectedFailure InjectedFailureNow();
