#include "cli_error.h"

#include <cstdio>

#include "engine_request.h"

std::string StatusText(NTSTATUS status) {
  switch (status) {
    case STATUS_UNRECOGNIZED_VOLUME: return "not an HFS or HFS+ volume";
    case STATUS_DISK_CORRUPT_ERROR: return "the volume is damaged";
    case STATUS_NOT_FOUND:
    case STATUS_OBJECT_NAME_NOT_FOUND: return "no such file or folder";
    case STATUS_FILE_IS_A_DIRECTORY: return "is a folder";
    case STATUS_NOT_A_DIRECTORY: return "not a folder";
    case STATUS_END_OF_FILE: return "the volume is damaged (data beyond its end)";
    case STATUS_ACCESS_DENIED: return "access denied";
    case STATUS_MEDIA_WRITE_PROTECTED: return "the volume is write-protected";
    case STATUS_IO_DEVICE_ERROR: return "input/output error";
    case STATUS_INSUFFICIENT_RESOURCES: return "out of memory";
    case STATUS_NOT_IMPLEMENTED: return "names in this text encoding are not supported";
    case STATUS_HFS_NAME_UNREPRESENTABLE: return "a name cannot be represented on the volume";
    case STATUS_HFS_NAME_TOO_LONG: return "a name is too long for the volume";
    case STATUS_DISK_FULL: return "the volume is full";
    case STATUS_OBJECT_NAME_COLLISION: return "a file or folder with that name exists";
    case STATUS_OBJECT_NAME_INVALID: return "the name is not valid";
    case STATUS_HFS_FOLDER_NOT_EMPTY: return "the folder is not empty";
    default: {
      char text[32];
      std::snprintf(text, sizeof text, "status 0x%08X", static_cast<unsigned>(status));
      return text;
    }
  }
}

void CheckStatus(NTSTATUS status, const std::string& what) {
  if (!NT_SUCCESS(status)) throw CliError(what + ": " + StatusText(status));
}
