// The formatter's sector access: what its build of the engine reaches the medium through, in
// place of the drivers' block device. Transfers are split at 512-byte sector boundaries and pass
// through a write-back cache of 64 one-sector slots; the engine's flush at the end of a mount
// writes the dirty slots back.
#pragma once
#include <array>
#include <cstdint>
#include <memory>

#include "block_device.h"

class SectorAccess final : public BlockDevice {
 public:
  static constexpr uint32_t kSlots = 64;
  static constexpr uint32_t kSectorSize = 512;

  // `area` is the formatted area; the engine sees `sectors` sectors of it.
  SectorAccess(BlockDevice& area, uint64_t sectors);
  SectorAccess(const SectorAccess&) = delete;
  SectorAccess& operator=(const SectorAccess&) = delete;

  // A range at or beyond the end is STATUS_END_OF_FILE, one running past it too unless
  // `transferred` is given (the range is then cut at the end). A failed device transfer is
  // STATUS_ACCESS_DENIED to the engine; the device's own status is kept in DeviceStatus().
  NTSTATUS Transfer(void* buffer, uint64_t bufferOffset, uint64_t partitionOffset, uint32_t length,
                    uint32_t flags, uint32_t* transferred) override;
  uint64_t Length() override { return sectors_; }
  void RememberHeaderSector(uint64_t) override {}

  // Writes every dirty slot back to its sector. Returns the first device failure; a slot whose
  // write failed stays dirty.
  NTSTATUS Flush();

  // The status of the last failed device transfer (STATUS_SUCCESS when none failed).
  NTSTATUS DeviceStatus() const { return deviceStatus_; }
  // Slots holding a dirty sector.
  uint32_t DirtySlots() const;

 private:
  struct Slot {
    uint64_t sector = 0;
    std::unique_ptr<uint8_t[]> buffer;
    bool dirty = false;
  };

  NTSTATUS MovePiece(uint8_t* data, uint64_t sector, uint32_t within, uint32_t length, bool write);
  Slot* SlotFor(uint64_t sector, NTSTATUS* status);
  NTSTATUS Device(void* buffer, uint64_t offset, uint32_t length, bool write);

  BlockDevice& area_;
  const uint64_t sectors_;
  std::array<Slot, kSlots> slots_;
  NTSTATUS deviceStatus_ = STATUS_SUCCESS;
};
