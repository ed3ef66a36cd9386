// The buttons of message boxes and the answers typed on a terminal.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <windows.h>

#include <string>

#include "message_box_buttons.h"
#include "terminal_dialog.h"

namespace {

struct Answered {
  int answer;
  std::string shown;
};

// Answers a box of `type` with `typed` through a socket pair standing for the terminal.
Answered AnswerBox(UINT type, const std::string& typed) {
  int ends[2];
  EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, ends), 0);
  EXPECT_EQ(::write(ends[1], typed.data(), typed.size()), static_cast<ssize_t>(typed.size()));
  ::shutdown(ends[1], SHUT_WR);
  const std::vector<MessageBoxButton> buttons = ButtonsOfType(type);
  Answered result;
  result.answer = AskOnTerminal(ends[0], "Pomeridge", "Line one.\nLine two.", buttons,
                                DefaultButtonIndex(type, buttons.size()));
  ::close(ends[0]);
  char buffer[4096];
  ssize_t n;
  while ((n = ::read(ends[1], buffer, sizeof buffer)) > 0) result.shown.append(buffer, static_cast<size_t>(n));
  ::close(ends[1]);
  return result;
}

TEST(MessageBoxTest, TypedAnswersNameButtons) {
  struct Case {
    UINT type;
    std::string typed;
    int answer;
  };
  const Case cases[] = {
      {MB_OK, "\n", IDOK},
      {MB_OK, "", IDOK},                        // end of input: the default
      {MB_OKCANCEL, "", IDCANCEL},              // end of input: Cancel when there is one
      {MB_YESNO, "n\n", IDNO},
      {MB_YESNO, "  YES \n", IDYES},
      {MB_YESNO, "maybe\nq\nN\n", IDNO},        // unknown answers are asked again
      {MB_YESNO | MB_DEFBUTTON2, "\n", IDNO},
      {MB_YESNO | MB_DEFBUTTON3, "\n", IDYES},  // no third button: the first
      {MB_YESNOCANCEL, "c\n", IDCANCEL},
      {MB_ABORTRETRYIGNORE | MB_DEFBUTTON3, "\r\n", IDIGNORE},
      {MB_RETRYCANCEL, "retry\n", IDRETRY},
      {MB_CANCELTRYCONTINUE, "t\n", IDTRYAGAIN},
      {MB_CANCELTRYCONTINUE, "Continue\n", IDCONTINUE},
  };
  for (const Case& c : cases) {
    const Answered answered = AnswerBox(c.type, c.typed);
    EXPECT_EQ(answered.answer, c.answer) << "type " << c.type << " typed " << c.typed;
  }
}

TEST(MessageBoxTest, TheBoxShowsCaptionTextAndButtons) {
  const Answered answered = AnswerBox(MB_YESNO | MB_ICONQUESTION, "y\n");
  EXPECT_NE(answered.shown.find("== Pomeridge ==\nLine one.\nLine two.\n"), std::string::npos) << answered.shown;
  EXPECT_NE(answered.shown.find("[y] Yes  [n] No  (Enter: Yes)"), std::string::npos) << answered.shown;
}

TEST(MessageBoxTest, AnUnknownButtonSetIsRefused) {
  EXPECT_TRUE(ButtonsOfType(7).empty());
  EXPECT_EQ(MessageBox(nullptr, "text", "caption", 7), 0);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

}  // namespace
