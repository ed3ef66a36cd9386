// MessageBoxA: on the controlling terminal, else on standard error.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "api_trace.h"
#include "message_box_buttons.h"
#include "terminal_dialog.h"
#include "win32/errors.h"
#include "win32/message_box.h"

int WINAPI MessageBoxA(HWND, LPCSTR text, LPCSTR caption, UINT type) {
  TraceCall("MessageBox", "caption=%s type=0x%x text=%s", TraceText(caption).c_str(), type, TraceText(text).c_str());
  const std::vector<MessageBoxButton> buttons = ButtonsOfType(type);
  // An unknown button set in `type` fails before anything is shown.
  if (buttons.empty()) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  const std::string shownCaption = caption ? caption : "Error";
  const std::string shownText = text ? text : "";
  const size_t defaultIndex = DefaultButtonIndex(type, buttons.size());
  const int terminal = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  // With no controlling terminal, the text goes to standard error and the default button's answer
  // returns at once; MB_YESNO with MB_DEFBUTTON2 thus returns IDNO.
  if (terminal < 0) {
    std::fprintf(stderr, "%s: %s\n", shownCaption.c_str(), shownText.c_str());
    std::fflush(stderr);
    return buttons[defaultIndex].answer;
  }
  // The terminal descriptor is opened here and closed after AskOnTerminal returns, so the dialog
  // never owns it.
  const int answer = AskOnTerminal(terminal, shownCaption, shownText, buttons, defaultIndex);
  ::close(terminal);
  return answer;
}
