// A message box drawn on a terminal and answered there.
#pragma once
#include <string>
#include <vector>

#include "message_box_buttons.h"

// Draws the caption, the text and the buttons on `terminal` (a file descriptor open for
// reading and writing) and reads answers until one names a button: its key or its name in any
// case, or an empty line for the default. At end of input (or a read error) answers Cancel
// when the set has it, else the default.
int AskOnTerminal(int terminal, const std::string& caption, const std::string& text,
                  const std::vector<MessageBoxButton>& buttons, size_t defaultIndex);
