/*
 * Passes each transfer to the underlying device, shifted by the window's offset and kept within
 * its length.
 */
#include "area_window.h"

NTSTATUS AreaWindow::Transfer(void* buffer, uint64_t bufferOffset, uint64_t partitionOffset, uint32_t length,
                              uint32_t flags, uint32_t* transferred) {
  if (transferred) *transferred = 0;
  if (partitionOffset >= length_) return STATUS_END_OF_FILE;
  if (length > length_ - partitionOffset) {
    // A transfer running over the end is cut only when the caller can be told how much moved;
    // without `transferred` it fails whole.
    if (!transferred) return STATUS_END_OF_FILE;
    length = static_cast<uint32_t>(length_ - partitionOffset);
  }
  return device_.Transfer(buffer, bufferOffset, offset_ + partitionOffset, length, flags, transferred);
}
