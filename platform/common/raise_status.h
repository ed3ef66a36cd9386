// Failures inside the engine are thrown as the NTSTATUS they carry.
#pragma once
#include "ntstatus.h"

struct StatusException {
  NTSTATUS status;
};

[[noreturn]] inline void RaiseStatus(NTSTATUS status) { throw StatusException{status}; }

// Raises STATUS_DISK_CORRUPT_ERROR unless the on-disk condition holds.
inline void RequireDisk(bool condition) {
  if (!condition) RaiseStatus(STATUS_DISK_CORRUPT_ERROR);
}
