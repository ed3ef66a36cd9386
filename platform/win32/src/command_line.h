// The process's command line in its Windows form.
#pragma once
#include <string>

// The Windows command line of argv: arguments separated by one space, each quoted where
// needed so that Windows' own splitting gives the same arguments back (an empty argument or
// one with a blank or a quote is put between quotes; a quote inside is \", backslashes
// before a quote are doubled). The program name, argv[0], is quoted when it holds a blank and
// loses any double quote (a Windows path has none).
std::string WindowsCommandLine(int argc, char** argv);
// What follows the program name, as the C runtime hands it to WinMain: the name skipped (up
// to the closing quote when it starts with one, else up to the first blank), then the blanks.
const char* SkipProgramName(const char* commandLine);
// Makes `commandLine` what GetCommandLineA gives from now on.
void SetProcessCommandLine(std::string commandLine);
