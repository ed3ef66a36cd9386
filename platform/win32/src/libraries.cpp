// LoadLibraryA, GetProcAddress, FreeLibrary and GetModuleHandleA over the dynamic linker.
#include <dlfcn.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <list>
#include <mutex>
#include <string>

#include "library_search.h"
#include "program_module.h"
#include "win32/errors.h"
#include "win32/libraries.h"
#include "win32/process.h"

namespace {

// A library as LoadLibraryA loaded it; its address is its module handle.
struct LoadedLibrary {
  // The name as given to LoadLibraryA, and the only key GetModuleHandleA searches; two names that
  // reach the same file share one entry under the first name.
  std::string requestedName;
  void* handle;
  // LoadLibraryA calls on this entry minus FreeLibrary calls; at zero the entry and its dlopen
  // reference go.
  int references;
};

struct LibraryTable {
  std::mutex mutex;
  // A list, because module handles are entry addresses, and a list keeps them stable while other
  // entries are added and removed.
  std::list<LoadedLibrary> libraries;
};

LibraryTable& Libraries() {
  static auto* table = new LibraryTable;  // never destroyed: libraries stay loaded until exit
  return *table;
}

// Kept per thread, so one thread's failed load does not overwrite the reason another thread is
// about to read.
thread_local std::string t_lastProblem;

// Matches by address only and never dereferences `module`, so an unknown handle just gives null.
LoadedLibrary* FindLibrary(LibraryTable& table, HMODULE module) {
  for (LoadedLibrary& library : table.libraries) {
    if (reinterpret_cast<HMODULE>(&library) == module) return &library;
  }
  return nullptr;
}

std::string ProgramDirectory() {
  char path[PATH_MAX];
  // readlink does not NUL-terminate, so `length` bounds the copy.
  const ssize_t length = ::readlink("/proc/self/exe", path, sizeof path - 1);
  if (length <= 0) return "";
  std::string program(path, static_cast<size_t>(length));
  return program.substr(0, program.rfind('/'));
}

bool SameNameIgnoringCase(const std::string& a, const std::string& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

}  // namespace

std::string LinuxLibraryFileName(const std::string& windowsName) {
  if (windowsName.find('/') != std::string::npos) return windowsName;
  std::string base = windowsName;
  // Example: "Title.DLL" loses its suffix, matched without regard to case, and gives libtitle.so.
  // ".dll" alone is not longer than 4, so it is kept and gives lib.dll.so.
  if (base.size() > 4 && SameNameIgnoringCase(base.substr(base.size() - 4), ".dll")) base.resize(base.size() - 4);
  std::transform(base.begin(), base.end(), base.begin(),
                 [](char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); });
  return "lib" + base + ".so";
}

std::vector<std::string> LibraryCandidates(const std::string& windowsName) {
  const std::string file = LinuxLibraryFileName(windowsName);
  // A name that is a path is tried alone, skipping the places relative to the program.
  if (file.find('/') != std::string::npos) return {file};
  std::vector<std::string> candidates;
  // When /proc/self/exe cannot be read, only the bare name is tried.
  const std::string directory = ProgramDirectory();
  if (!directory.empty()) {
    candidates.push_back(directory + "/" + file);
    candidates.push_back(directory + "/../lib/pomeridge/" + file);
  }
  candidates.push_back(file);
  return candidates;
}

std::string LastLibraryProblem() { return t_lastProblem; }

HMODULE WINAPI LoadLibraryA(LPCSTR libraryName) {
  if (!libraryName || !*libraryName) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  void* handle = nullptr;
  std::string firstProblem;
  for (const std::string& candidate : LibraryCandidates(libraryName)) {
    const bool inDirectory = candidate.find('/') != std::string::npos;
    // A file missing from a directory is passed over silently, so firstProblem records the reason
    // for a file that exists but cannot load.
    if (inDirectory && ::access(candidate.c_str(), F_OK) != 0) continue;
    handle = ::dlopen(candidate.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle) break;
    // Later candidates do not overwrite the first reason.
    if (firstProblem.empty()) firstProblem = ::dlerror();
  }
  if (!handle) {
    // An empty reason means only path candidates were tried and none existed, as for a name
    // containing '/' that names no file.
    t_lastProblem = firstProblem.empty() ? LinuxLibraryFileName(libraryName) + " was not found" : firstProblem;
    SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
  }
  LibraryTable& table = Libraries();
  // dlopen ran outside the lock; only the table check and update below happen under it.
  std::lock_guard<std::mutex> lock(table.mutex);
  for (LoadedLibrary& library : table.libraries) {
    // dlopen gives the same handle for a library already open, which is how two requested names
    // for one file are found to be one module.
    if (library.handle == handle) {
      ::dlclose(handle);  // the table holds its own reference already
      ++library.references;
      return reinterpret_cast<HMODULE>(&library);
    }
  }
  // On a first load the entry keeps dlopen's reference and the caller's name.
  table.libraries.push_back({libraryName, handle, 1});
  return reinterpret_cast<HMODULE>(&table.libraries.back());
}

FARPROC WINAPI GetProcAddress(HMODULE module, LPCSTR procName) {
  // Values up to 0xFFFF are treated as ordinals, which dlsym cannot look up, so they always fail.
  if (reinterpret_cast<uintptr_t>(procName) <= 0xFFFF) {  // an ordinal
    SetLastError(ERROR_PROC_NOT_FOUND);
    return nullptr;
  }
  LibraryTable& table = Libraries();
  void* handle = nullptr;
  {
    std::lock_guard<std::mutex> lock(table.mutex);
    LoadedLibrary* library = FindLibrary(table, module);
    if (!library) {
      // The program's own instance is a known module with no exports here, so it reports a missing
      // function rather than a bad handle.
      SetLastError(module == ProgramInstance() ? ERROR_PROC_NOT_FOUND : ERROR_INVALID_HANDLE);
      return nullptr;
    }
    // The dlopen handle is copied out so that dlsym runs after the lock is released.
    handle = library->handle;
  }
  void* address = ::dlsym(handle, procName);
  if (!address) {
    SetLastError(ERROR_PROC_NOT_FOUND);
    return nullptr;
  }
  return reinterpret_cast<FARPROC>(address);
}

BOOL WINAPI FreeLibrary(HMODULE module) {
  LibraryTable& table = Libraries();
  std::lock_guard<std::mutex> lock(table.mutex);
  LoadedLibrary* library = FindLibrary(table, module);
  if (!library) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  // Only the last release closes the library; earlier ones just count down.
  if (--library->references == 0) {
    ::dlclose(library->handle);
    // Once the entry is removed, FindLibrary no longer knows its handle.
    table.libraries.remove_if([library](const LoadedLibrary& entry) { return &entry == library; });
  }
  return TRUE;
}

HMODULE WINAPI GetModuleHandleA(LPCSTR moduleName) {
  // A null name means the program itself; RunWin32Program uses this to get WinMain's instance.
  if (!moduleName) return ProgramInstance();
  LibraryTable& table = Libraries();
  std::lock_guard<std::mutex> lock(table.mutex);
  for (LoadedLibrary& library : table.libraries) {
    // Only names given to LoadLibraryA match, compared whole and without regard to case:
    // "USER32.DLL" does not find a library loaded as "user32".
    if (SameNameIgnoringCase(library.requestedName, moduleName)) return reinterpret_cast<HMODULE>(&library);
  }
  SetLastError(ERROR_MOD_NOT_FOUND);
  return nullptr;
}
