// A BlockDevice that makes the structure writes of one command reach the medium together.
//
// Structure writes (TRANSFER_WRITE | TRANSFER_STRUCTURE) are kept in memory over the inner
// device; every read sees them. Fork data (unmarked transfers) goes straight to the inner
// device. Commit() then puts the kept writes on the medium behind a rollback journal, so
// that a failed write or a dead process leaves either the old or the new volume, never a
// mix; Discard() drops them. Recover() undoes a commit that was cut short and must run
// before a device with a journal path is used.
#pragma once
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <shared_mutex>
#include <string>
#include <vector>

#include "block_device.h"
#include "byte_range_overlay.h"
#include "rollback_journal.h"

// The journal kept beside an image while a commit is under way: the image path plus
// ".pomeridge-journal". A partition inside the image gets one of its own, named with its
// start offset, so that one partition's journal is never applied to another.
std::filesystem::path JournalPathFor(const std::filesystem::path& imagePath, uint64_t partitionOffset = 0);

class JournaledBlockDevice final : public BlockDevice {
 public:
  // Makes the writes that reached the inner device durable.
  using SyncFunction = std::function<NTSTATUS()>;

  // `inner` must outlive this device. Without `sync`, a FileBlockDevice is synced through its
  // Sync() and any other device is taken to be durable once written.
  JournaledBlockDevice(BlockDevice& inner, std::filesystem::path journal, SyncFunction sync = {});

  // Structure writes are bounded by Length() like the inner device's transfers and are then
  // kept in memory; STATUS_MEDIA_WRITE_PROTECTED when the inner device is a read-only
  // FileBlockDevice. STATUS_INVALID_PARAMETER for TRANSFER_MEMORY_DESCRIPTOR: the host
  // passes plain buffers.
  NTSTATUS Transfer(void* buffer, uint64_t bufferOffset, uint64_t partitionOffset, uint32_t length,
                    uint32_t flags, uint32_t* transferred) override;
  uint64_t Length() override;
  void RememberHeaderSector(uint64_t sector) override;

  // Puts the kept structure writes on the medium, all or none, and makes them and the fork
  // data written so far durable. On success nothing is kept any more. On failure the medium
  // holds its old structures (or, when even undoing failed, the journal is left for
  // Recover()), and the writes are still kept: Discard() them or Commit() again.
  // STATUS_OBJECT_NAME_COLLISION when a journal is already there (Recover() was not run).
  NTSTATUS Commit();
  // Drops the kept structure writes: none of them reaches the medium.
  void Discard();
  bool HasPendingWrites() const;

  // Undoes a commit that was cut short: writes the old bytes of a complete journal back,
  // syncs and removes the journal. A missing journal is success; one cut short while being
  // written is removed (no range was overwritten yet). A journal written for a medium of
  // another size, or complete but unusable, is kept and refused
  // (STATUS_OBJECT_TYPE_MISMATCH, STATUS_DISK_CORRUPT_ERROR); `problem` then tells why.
  static NTSTATUS Recover(BlockDevice& inner, const std::filesystem::path& journal,
                          std::string* problem = nullptr, SyncFunction sync = {});

 private:
  NTSTATUS KeepStructureWrite(const uint8_t* data, uint64_t offset, uint32_t length,
                              uint32_t* transferred);
  NTSTATUS WriteThrough(void* buffer, uint64_t bufferOffset, uint64_t offset, uint32_t length,
                        uint32_t flags, uint32_t* transferred);
  NTSTATUS ReadUnderOverlay(void* buffer, uint64_t bufferOffset, uint64_t offset, uint32_t length,
                            uint32_t flags, uint32_t* transferred);
  NTSTATUS ReadOldBytes(std::vector<JournalRecord>& records);
  NTSTATUS WriteOverlay();

  BlockDevice& inner_;
  const std::filesystem::path journal_;
  const SyncFunction sync_;
  const bool innerWritable_;
  // Transfers hold it shared, changes of the overlay and Commit() exclusive.
  mutable std::shared_mutex mutex_;
  ByteRangeOverlay overlay_;
  std::atomic<bool> dataWritten_{false};
};
