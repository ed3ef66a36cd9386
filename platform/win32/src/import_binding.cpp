/*
 * Resolves a program image's imports by loading each library with LoadLibraryA and looking up each
 * named function with GetProcAddress. The addresses are written into the image's own tables. The
 * first failure stops the walk and yields a one-line reason.
 */
#include "import_binding.h"

#include "library_search.h"
#include "win32/libraries.h"

bool BindImports(const WIN32_PROGRAM& program, std::string* problem) {
  for (UINT i = 0; i < program.ImportCount; ++i) {
    const IMPORTED_LIBRARY& import = program.Imports[i];
    HMODULE library = LoadLibraryA(import.LibraryName);
    if (!library) {
      *problem = std::string("the library ") + import.LibraryName + " could not be loaded (" + LastLibraryProblem() + ")";
      return false;
    }
    for (UINT f = 0; f < import.FunctionCount; ++f) {
      import.Addresses[f] = GetProcAddress(library, import.FunctionNames[f]);
      if (!import.Addresses[f]) {
        *problem = std::string("the library ") + import.LibraryName + " has no function " + import.FunctionNames[f];
        return false;
      }
    }
  }
  return true;
}
