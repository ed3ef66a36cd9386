// A failure that ends a format run: the message the user is shown and the status behind it.
#pragma once
#include <cstdint>

#include "ntstatus.h"

struct FormatError {
  uint32_t messageId;
  NTSTATUS status;
};

[[noreturn]] inline void RaiseFormatError(uint32_t messageId, NTSTATUS status = STATUS_UNSUCCESSFUL) {
  throw FormatError{messageId, status};
}
