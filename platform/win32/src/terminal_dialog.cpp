/*
 * Shows a message box as text on a terminal descriptor and reads typed answers until one matches a
 * button. AskOnTerminal draws the box once, then writes the prompt again after each line that
 * matches nothing. Input is read one byte at a time, with carriage returns dropped, blanks trimmed
 * from both ends and letters lowered. The result is compared with each button's key and lowered
 * name. Reads and writes retry on EINTR. End of input or a read error picks Cancel when the set
 * has it, else the default.
 */
#include "terminal_dialog.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>

namespace {

void WriteAll(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    // A zero-byte or failed write gives up on the rest of the text instead of looping on it.
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
}

// One line from the terminal without its end; false at end of input.
bool ReadLine(int fd, std::string* line) {
  line->clear();
  for (;;) {
    char c;
    const ssize_t n = ::read(fd, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    if (c == '\n') return true;
    // Carriage returns are dropped so a CRLF line reads the same as an LF line.
    if (c != '\r') *line += c;
  }
}

std::string Lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); });
  return text;
}

std::string Trimmed(const std::string& text) {
  const size_t first = text.find_first_not_of(" \t");
  if (first == std::string::npos) return "";
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

std::string DrawBox(const std::string& caption, const std::string& text) {
  std::string box = "\n== " + caption + " ==\n" + text;
  if (box.back() != '\n') box += '\n';
  return box;
}

std::string Prompt(const std::vector<MessageBoxButton>& buttons, size_t defaultIndex) {
  std::string prompt;
  for (size_t i = 0; i < buttons.size(); ++i) {
    if (i) prompt += "  ";
    prompt += std::string("[") + buttons[i].key + "] " + buttons[i].name;
  }
  // defaultIndex is used without a range check, so it must index an existing button.
  return prompt + "  (Enter: " + buttons[defaultIndex].name + ") ";
}

}  // namespace

int AskOnTerminal(int terminal, const std::string& caption, const std::string& text,
                  const std::vector<MessageBoxButton>& buttons, size_t defaultIndex) {
  WriteAll(terminal, DrawBox(caption, text));
  const std::string prompt = Prompt(buttons, defaultIndex);
  for (;;) {
    WriteAll(terminal, prompt);
    std::string line;
    if (!ReadLine(terminal, &line)) {
      WriteAll(terminal, "\n");
      for (const MessageBoxButton& button : buttons) {
        if (button.answer == IDCANCEL) return IDCANCEL;
      }
      return buttons[defaultIndex].answer;
    }
    const std::string answer = Lower(Trimmed(line));
    if (answer.empty()) return buttons[defaultIndex].answer;
    for (const MessageBoxButton& button : buttons) {
      // A key matches only a one-character answer and a name only the whole answer, so "y" or
      // "yes" both pick a button keyed y and named Yes.
      if (answer == std::string(1, button.key) || answer == Lower(button.name)) return button.answer;
    }
  }
}
