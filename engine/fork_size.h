// Changing a fork's size: allocation grows or shrinks in whole blocks, the sizes are written
// into the file's catalog record, and an open fork's cached state follows.
#pragma once
#include <cstdint>
#include <optional>

#include "allocation.h"

struct HfsFork;
struct HfsVolume;

// Runs a size change inside the caller's catalog change. `logical` is the wanted logical size
// (none: keep); `physical` the wanted allocation in bytes (none: derive from `logical`).
// Throws STATUS_DISK_FULL after giving back any partial growth.
void ChangeForkSize(SizeChange* change, std::optional<uint64_t> logical, std::optional<uint64_t> physical,
                    HfsFork* openFork);
// Sets a fork that no one has open to size 0 (delete and truncate), from its catalog record data.
void TruncateClosedFork(HfsVolume* volume, uint32_t parentId, const EngineName* name, uint32_t fileId,
                        uint8_t forkType, const uint8_t* recordData);
// Writes zeros over the part of an open fork's logical size that was never written, so that
// no byte of an earlier file shows through once the size reaches the medium.
void ZeroUnwrittenTail(HfsFork* fork);
// The same for every open fork of the volume (before the volume's structures are flushed).
void ZeroUnwrittenTails(HfsVolume* volume, HfsFork* held);
