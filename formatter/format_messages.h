// The formatter's messages (string-table ids and their texts) and the progress steps.
#pragma once
#include <cstdint>
#include <string>

enum FormatMessage : uint32_t {
  MSG_SUMMARY = 10221,
  MSG_ABORTED = 10223,
  MSG_WRAPPER_FILE_NAME = 10241,
  MSG_BAD_SECTORS_NO_HFS_PLUS = 10263,
  MSG_OUT_OF_MEMORY = 10323,
  MSG_UNRECOVERABLE = 10324,
  MSG_INVALID_LABEL = 10325,
  MSG_SYSTEM_SECTOR_DAMAGED = 10701,
  MSG_WRITE_PROTECTED = 10801,
  MSG_DEVICE_ACCESS = 10802,
  MSG_UNEXPECTED = 11003,
  MSG_VOLUME_TOO_LARGE = 11006,
};

// Progress steps reported by a format run.
enum FormatStep : uint32_t {
  STEP_SECTOR_ACCESS = 6,
  STEP_SYSTEM_AREA = 7,
  STEP_ROOT_FOLDER = 8,
  STEP_FRAME_VOLUME = 9,
  STEP_HFS_PLUS_ROOT = 10,
  STEP_FINISHED = 11,
};

// The text of a message; an id without a string gives "Internal Error: Code %xh, Error %xh".
std::string FormatMessageText(uint32_t id, uint32_t errorCode = 0);
// The status text of a progress step ("" for a step without one).
std::string FormatStepText(uint32_t step);
// The string resource `id` when the formatter carries one.
bool FindFormatString(uint32_t id, std::string* text);
