// pomtitle: runs the title patch loader over the Win32 stand-in.
#include "pomtitle_program.h"
#include "win32/program_startup.h"

int main(int argc, char** argv) { return RunWin32Program(argc, argv, kPomTitleProgram); }
