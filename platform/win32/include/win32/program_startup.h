// Starting a Win32 program in a Linux process: what the Windows loader and the C runtime's
// start-up do before WinMain.
#pragma once
#include "win32/program_image.h"

// Takes the command line from argv, makes `program` the process's module (its instance handle
// and string table), binds its imports, turns the session's end into WM_ENDSESSION
// (session_end.h) and runs its WinMain with the command line after the program name (leading
// blanks skipped). Returns WinMain's result. An import that cannot be bound is reported in one
// line on standard error ("NAME: ...") and gives 1 without running the program.
int RunWin32Program(int argc, char** argv, const WIN32_PROGRAM& program);
