// Binding a program's imports before its entry runs, as the Windows loader does.
#pragma once
#include <string>

#include "win32/program_image.h"

// Loads each imported library and stores the address of each imported function. On failure
// returns false with the reason in one line in *problem; addresses bound so far stay set.
bool BindImports(const WIN32_PROGRAM& program, std::string* problem);
