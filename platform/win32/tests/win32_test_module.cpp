// A library for the tests of LoadLibraryA, GetProcAddress and import binding.
#include <windows.h>

extern "C" __attribute__((visibility("default"))) int Win32Test_Answer() { return 42; }
