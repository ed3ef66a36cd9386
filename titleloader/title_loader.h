// Pomtitle keeps the outside title library loaded for a log-on: it installs the library's
// hooks for its own thread and runs a message loop until told to quit ("Pomtitle /U" from
// another copy, or the end of the log-on).
#pragma once
#include <windows.h>

// The program's entry. Command line (upper-cased): empty loads and stays, "/U" unloads a
// running copy, anything else is refused with message 10011. Exit status 0, or 1 after a
// failure shown in a message box.
int WINAPI PomTitleWinMain(HINSTANCE instance, HINSTANCE previousInstance, LPSTR commandLine, int showCommand);
