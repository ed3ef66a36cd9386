/*
 * Places a small write-back cache of one-sector slots between the engine and the area. Transfer
 * checks each range against the engine's sector count and splits it at sector boundaries.
 * MovePiece serves each piece from the slot SlotFor picks, or goes straight to the device when
 * every slot is dirty. Cached writes reach the medium only through Flush. Every failed device
 * transfer is recorded in deviceStatus_.
 */
#include "sector_access.h"

#include <algorithm>
#include <cstring>

SectorAccess::SectorAccess(BlockDevice& area, uint64_t sectors) : area_(area), sectors_(sectors) {}

NTSTATUS SectorAccess::Device(void* buffer, uint64_t offset, uint32_t length, bool write) {
  NTSTATUS status = area_.Transfer(buffer, 0, offset, length, write ? TRANSFER_WRITE : TRANSFER_READ, nullptr);
  // Only failures overwrite deviceStatus_, so it holds the most recent one.
  if (!NT_SUCCESS(status)) deviceStatus_ = status;
  return status;
}

// The slot holding `sector`; else the first slot without a buffer, else the first clean slot,
// each loaded with the sector; null when every slot holds a dirty sector.
SectorAccess::Slot* SectorAccess::SlotFor(uint64_t sector, NTSTATUS* status) {
  *status = STATUS_SUCCESS;
  // A hit returns the slot without reading again, so its contents may be newer than the medium.
  for (Slot& slot : slots_)
    if (slot.buffer && slot.sector == sector) return &slot;
  Slot* chosen = nullptr;
  for (Slot& slot : slots_) {
    if (!slot.buffer) {
      chosen = &slot;
      break;
    }
  }
  // A clean slot can be reused by reading the new sector over it, since its old contents match the
  // medium.
  if (!chosen) {
    for (Slot& slot : slots_) {
      if (!slot.dirty) {
        chosen = &slot;
        break;
      }
    }
  }
  if (!chosen) return nullptr;
  // Buffers are allocated the first time a slot is chosen.
  if (!chosen->buffer) chosen->buffer = std::make_unique<uint8_t[]>(kSectorSize);
  *status = Device(chosen->buffer.get(), sector * kSectorSize, kSectorSize, false);
  if (!NT_SUCCESS(*status)) {
    // Dropping the buffer stops the slot from later matching a sector it does not hold.
    chosen->buffer.reset();  // holds no sector now
    return nullptr;
  }
  chosen->sector = sector;
  chosen->dirty = false;
  return chosen;
}

NTSTATUS SectorAccess::MovePiece(uint8_t* data, uint64_t sector, uint32_t within, uint32_t length, bool write) {
  NTSTATUS status;
  Slot* slot = SlotFor(sector, &status);
  if (!NT_SUCCESS(status)) return status;
  // With no slot to use, the piece bypasses the cache, and a write goes to the medium at once.
  if (!slot) return Device(data, sector * kSectorSize + within, length, write);
  if (write) {
    std::memcpy(slot->buffer.get() + within, data, length);
    slot->dirty = true;
  } else {
    std::memcpy(data, slot->buffer.get() + within, length);
  }
  return STATUS_SUCCESS;
}

NTSTATUS SectorAccess::Transfer(void* buffer, uint64_t bufferOffset, uint64_t partitionOffset, uint32_t length,
                                uint32_t flags, uint32_t* transferred) {
  if (transferred) *transferred = 0;
  if (flags & TRANSFER_MEMORY_DESCRIPTOR) return STATUS_INVALID_PARAMETER;
  const uint64_t end = sectors_ * kSectorSize;
  if (partitionOffset >= end) return STATUS_END_OF_FILE;
  // A range running past the end is cut only when the caller can learn the shorter count. For
  // example, with 8 sectors left, a 10-sector request with transferred given moves 4096 bytes.
  if (length > end - partitionOffset) {
    if (!transferred) return STATUS_END_OF_FILE;
    length = static_cast<uint32_t>(end - partitionOffset);
  }
  const bool write = flags & TRANSFER_WRITE;
  auto* bytes = static_cast<uint8_t*>(buffer) + bufferOffset;
  for (uint32_t done = 0; done < length;) {
    const uint64_t position = partitionOffset + done;
    const uint32_t within = static_cast<uint32_t>(position % kSectorSize);
    const uint32_t piece = std::min(kSectorSize - within, length - done);
    // Pieces follow sector boundaries. For example, 1000 bytes at byte 700 split into 324 bytes of
    // sector 1, all 512 of sector 2 and 164 of sector 3.
    if (!NT_SUCCESS(MovePiece(bytes + done, position / kSectorSize, within, piece, write))) return STATUS_ACCESS_DENIED;
    done += piece;
    if (transferred) *transferred = done;
  }
  return STATUS_SUCCESS;
}

NTSTATUS SectorAccess::Flush() {
  NTSTATUS first = STATUS_SUCCESS;
  for (Slot& slot : slots_) {
    if (!slot.dirty) continue;
    NTSTATUS status = Device(slot.buffer.get(), slot.sector * kSectorSize, kSectorSize, true);
    // A failed write leaves the slot dirty so that a later Flush tries it again; only the first
    // failure is returned.
    if (NT_SUCCESS(status))
      slot.dirty = false;
    else if (NT_SUCCESS(first))
      first = status;
  }
  return first;
}

uint32_t SectorAccess::DirtySlots() const {
  return static_cast<uint32_t>(std::count_if(slots_.begin(), slots_.end(), [](const Slot& s) { return s.dirty; }));
}
