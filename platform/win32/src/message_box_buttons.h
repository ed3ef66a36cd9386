// The buttons of each MB_ button set, with the answer, name and key of each.
#pragma once
#include <vector>

#include "win32/message_box.h"

struct MessageBoxButton {
  int answer;
  const char* name;
  char key;
};

// Empty for an unknown set.
std::vector<MessageBoxButton> ButtonsOfType(UINT type);
// The index of the default button (MB_DEFBUTTON1..3; the first when the set has fewer).
size_t DefaultButtonIndex(UINT type, size_t buttonCount);
