// How a program describes itself to the stand-in: what a Windows program's image carries
// besides its code. Its entry (WinMain), its string table, and the functions it imports from
// libraries by name, bound before the entry runs (see program_startup.h).
#pragma once
#include "win32/base_types.h"

using WINMAIN_ENTRY = int(WINAPI*)(HINSTANCE instance, HINSTANCE previousInstance, LPSTR commandLine, int showCommand);

struct STRING_RESOURCE {
  UINT Id;
  LPCSTR Text;
};

// One imported library: each name of FunctionNames is looked up in it and its address stored
// in the same place of Addresses.
struct IMPORTED_LIBRARY {
  LPCSTR LibraryName;
  const LPCSTR* FunctionNames;
  FARPROC* Addresses;
  UINT FunctionCount;
};

struct WIN32_PROGRAM {
  LPCSTR ImageName;  // "Pomtitle.exe"
  WINMAIN_ENTRY WinMain;
  const STRING_RESOURCE* Strings;
  UINT StringCount;
  const IMPORTED_LIBRARY* Imports;
  UINT ImportCount;
};
