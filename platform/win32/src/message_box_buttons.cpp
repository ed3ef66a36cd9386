/*
 * Maps the button-set bits of a MessageBox type to the buttons shown, in order, each with its
 * answer code, label and the key that picks it. It also turns the default-button bits into an
 * index into that list, falling back to the first button.
 */
#include "message_box_buttons.h"

namespace {

constexpr MessageBoxButton kOk{IDOK, "OK", 'o'};
constexpr MessageBoxButton kCancel{IDCANCEL, "Cancel", 'c'};
constexpr MessageBoxButton kAbort{IDABORT, "Abort", 'a'};
constexpr MessageBoxButton kRetry{IDRETRY, "Retry", 'r'};
constexpr MessageBoxButton kIgnore{IDIGNORE, "Ignore", 'i'};
constexpr MessageBoxButton kYes{IDYES, "Yes", 'y'};
constexpr MessageBoxButton kNo{IDNO, "No", 'n'};
constexpr MessageBoxButton kTryAgain{IDTRYAGAIN, "Try Again", 't'};
// Continue takes 'g' because 'c' already belongs to Cancel in the same set.
constexpr MessageBoxButton kContinue{IDCONTINUE, "Continue", 'g'};

}  // namespace

std::vector<MessageBoxButton> ButtonsOfType(UINT type) {
  // Only the set bits count, so icon and default-button flags in `type` don't change the buttons.
  switch (type & MB_TYPEMASK) {
    case MB_OK: return {kOk};
    case MB_OKCANCEL: return {kOk, kCancel};
    case MB_ABORTRETRYIGNORE: return {kAbort, kRetry, kIgnore};
    case MB_YESNOCANCEL: return {kYes, kNo, kCancel};
    case MB_YESNO: return {kYes, kNo};
    case MB_RETRYCANCEL: return {kRetry, kCancel};
    case MB_CANCELTRYCONTINUE: return {kCancel, kTryAgain, kContinue};
    default: return {};
  }
}

size_t DefaultButtonIndex(UINT type, size_t buttonCount) {
  // MB_DEFBUTTON3 (0x200) gives index 2; in a two-button set that is out of range and falls back
  // to 0.
  const size_t index = (type & MB_DEFMASK) >> 8;
  return index < buttonCount ? index : 0;
}
