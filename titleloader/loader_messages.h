// The loader's message boxes.
#pragma once
#include <windows.h>

// Shows string resource `id` in a message box.
void ShowLoaderMessage(HINSTANCE instance, UINT id);
// After a failed hook install: when the slot holds a message of the library (anything but 0
// and the instance handle the loader put there), shows it and frees it on the process heap.
// Returns whether there was one. Memory the library did not allocate is never touched.
bool ShowLibraryMessage(HINSTANCE instance, ULONG_PTR slot);
