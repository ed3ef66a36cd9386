// Pomtitle as a program image: its entry, its string table and its imports.
#pragma once
#include <windows.h>

#include "win32/program_image.h"

extern const WIN32_PROGRAM kPomTitleProgram;
