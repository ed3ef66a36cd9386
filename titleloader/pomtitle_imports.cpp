#include "pomtitle_imports.h"

namespace {

using IsLoadedProc = DWORD(WINAPI*)();
using InstallHooksProc = BOOL(WINAPI*)(DWORD threadId, ULONG_PTR* slot);
using RemoveHooksProc = void(WINAPI*)();

enum ImportIndex { kIsLoaded, kInstallHooks, kRemoveHooks, kImportCount };

const LPCSTR kFunctionNames[kImportCount] = {"PomTitle_IsLoaded", "PomTitle_InstallHooks", "PomTitle_RemoveHooks"};
// The import address table, filled before WinMain runs.
FARPROC g_addresses[kImportCount] = {};

// An imported function as its real type (through void (*)(), the type that stands for any).
template <typename Proc>
Proc Imported(ImportIndex index) {
  return reinterpret_cast<Proc>(reinterpret_cast<void (*)()>(g_addresses[index]));
}

}  // namespace

const IMPORTED_LIBRARY kPomTitleLibraryImport = {"Pomtitle.dll", kFunctionNames, g_addresses, kImportCount};

DWORD PomTitle_IsLoaded() { return Imported<IsLoadedProc>(kIsLoaded)(); }

BOOL PomTitle_InstallHooks(DWORD threadId, ULONG_PTR* slot) {
  return Imported<InstallHooksProc>(kInstallHooks)(threadId, slot);
}

void PomTitle_RemoveHooks() { Imported<RemoveHooksProc>(kRemoveHooks)(); }
