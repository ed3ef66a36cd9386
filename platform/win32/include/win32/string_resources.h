// String resources: the texts of a program's string table (see program_image.h), by id.
#pragma once
#include "win32/base_types.h"

// Copies string `id` of `instance` (NULL: the running program) into `buffer`, cut to
// `bufferMax` - 1 characters, always zero-terminated; returns the characters copied. 0 with
// ERROR_RESOURCE_NAME_NOT_FOUND when there is no such string, ERROR_INVALID_PARAMETER for no
// buffer, ERROR_INVALID_HANDLE for a module without string table.
int WINAPI LoadStringA(HINSTANCE instance, UINT id, LPSTR buffer, int bufferMax);
inline int LoadString(HINSTANCE instance, UINT id, LPSTR buffer, int bufferMax) {
  return LoadStringA(instance, id, buffer, bufferMax);
}
