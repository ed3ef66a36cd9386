// LoadStringA over the running program's string table.
#include <cstring>

#include "program_module.h"
#include "win32/errors.h"
#include "win32/string_resources.h"

int WINAPI LoadStringA(HINSTANCE instance, UINT id, LPSTR buffer, int bufferMax) {
  if (!buffer || bufferMax <= 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  // The buffer is emptied before the handle checks, so every later failure leaves an empty string.
  buffer[0] = '\0';
  const WIN32_PROGRAM* program = ProgramImage();
  // A null instance means the running program; any other handle must be that program's.
  if ((instance && instance != ProgramInstance()) || !program) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  for (UINT i = 0; i < program->StringCount; ++i) {
    if (program->Strings[i].Id != id) continue;
    const size_t length = std::strlen(program->Strings[i].Text);
    // The copy leaves room for the terminator: a 10-character string into an 8-byte buffer copies
    // 7 and returns 7, and the count never includes the '\0'.
    const size_t copied = length < static_cast<size_t>(bufferMax) ? length : static_cast<size_t>(bufferMax) - 1;
    std::memcpy(buffer, program->Strings[i].Text, copied);
    buffer[copied] = '\0';
    return static_cast<int>(copied);
  }
  SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
  return 0;
}
