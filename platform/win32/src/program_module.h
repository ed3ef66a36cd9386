// The running program as a module: its instance handle and the image it described.
#pragma once
#include "win32/program_image.h"

// The instance handle of the running program; the same value for the life of the process.
HINSTANCE ProgramInstance();
// The image RunWin32Program runs; null before it.
const WIN32_PROGRAM* ProgramImage();
void SetProgramImage(const WIN32_PROGRAM* program);
