// Making a Windows name unique within a directory whose name cache the caller has pinned:
// numbered suffixes (~1, ~2, ...) and, after EnumLimit of them, hexadecimal ones (XXXX~1).
#pragma once
#include <cstddef>
#include <cstdint>

// `name` (capacity at least maximumBytes + 22 bytes, room for the extension after the cut base)
// is changed in place when it is taken in the directory, or always when `force` is set. The
// suffix goes before the extension that starts at extensionPositionBytes. Raises
// STATUS_ACCESS_DENIED after 9999 taken names.
void MakeNameUnique(uint32_t handle, char16_t* name, size_t* lengthBytes, size_t extensionPositionBytes,
                    size_t maximumBytes, uint32_t startNumber, uint32_t hash, bool force);
