/*
 * Routes a BlockDevice's transfers three ways. Structure writes go into a ByteRangeOverlay under a
 * shared_mutex. Fork writes pass to the inner device and also refresh any kept bytes they overlap.
 * Reads copy kept bytes over what the inner device returned. Commit reads the old bytes under each
 * kept range, journals them, writes the overlay, syncs and removes the journal, and undoes in
 * place if any of this fails. The static Recover works from the journal file alone and shares the
 * write-back and sync helpers with the commit path.
 */
#include "journaled_block_device.h"

#include <algorithm>
#include <mutex>
#include <utility>

#include "file_block_device.h"

namespace {

constexpr uint64_t kSectorBytes = 512;
constexpr uint32_t kRecoverChunkBytes = 1 << 20;

// The bytes structure writes may reach: the device's whole sectors.
uint64_t MediumBytesOf(BlockDevice& device) {
  // Length() counts 512-byte sectors; clamping before multiplying keeps the product from
  // overflowing, e.g. a length of 8 gives 4096 bytes.
  return std::min(device.Length(), UINT64_MAX / kSectorBytes) * kSectorBytes;
}

// A given function wins; otherwise the lambda holds a pointer to the FileBlockDevice, so the
// device must outlive the returned function.
JournaledBlockDevice::SyncFunction SyncFor(BlockDevice& device, JournaledBlockDevice::SyncFunction given) {
  if (given) return given;
  if (auto* file = dynamic_cast<FileBlockDevice*>(&device)) return [file] { return file->Sync(); };
  return [] { return STATUS_SUCCESS; };
}

// Only a FileBlockDevice can report itself read-only; any other device counts as writable.
bool IsWritable(BlockDevice& device) {
  auto* file = dynamic_cast<FileBlockDevice*>(&device);
  return file == nullptr || file->IsWritable();
}

void Explain(std::string* problem, std::string text) {
  if (problem != nullptr) *problem = std::move(text);
}

// Writes the old bytes back, last record first, and syncs; removes the journal once that
// worked. Errors are not reported: when undoing fails, the journal stays for Recover().
void UndoInPlace(BlockDevice& inner, std::vector<JournalRecord>& records,
                 const JournaledBlockDevice::SyncFunction& sync, const std::filesystem::path& journal) {
  bool undone = true;
  for (auto it = records.rbegin(); it != records.rend(); ++it) {
    const NTSTATUS status = inner.Transfer(it->oldBytes.data(), 0, it->offset,
                                           static_cast<uint32_t>(it->oldBytes.size()),
                                           TRANSFER_WRITE | TRANSFER_STRUCTURE, nullptr);
    // A failed record does not stop the loop, so the rest are still restored, but the journal is
    // then kept.
    undone = undone && NT_SUCCESS(status);
  }
  if (undone && NT_SUCCESS(sync())) RemoveRollbackJournal(journal);
}

// Writes one journal entry's old bytes back to the medium, a chunk at a time.
NTSTATUS WriteBackEntry(BlockDevice& inner, const RollbackJournalReader& reader, const JournalEntry& entry,
                        std::vector<uint8_t>& chunk) {
  // Moves the entry in pieces of at most chunk.size(); with 1 MiB chunks, a 2.5 MiB entry takes
  // pieces of 1 MiB, 1 MiB and 0.5 MiB.
  for (uint64_t within = 0; within < entry.length;) {
    const uint32_t piece = static_cast<uint32_t>(std::min<uint64_t>(chunk.size(), entry.length - within));
    if (!reader.ReadOldBytes(entry, within, chunk.data(), piece)) return STATUS_IO_DEVICE_ERROR;
    const NTSTATUS status =
        inner.Transfer(chunk.data(), 0, entry.offset + within, piece, TRANSFER_WRITE | TRANSFER_STRUCTURE, nullptr);
    if (!NT_SUCCESS(status)) return status;
    within += piece;
  }
  return STATUS_SUCCESS;
}

}  // namespace

std::filesystem::path JournalPathFor(const std::filesystem::path& imagePath, uint64_t partitionOffset) {
  std::string name = imagePath.string();
  // Offset 0 keeps the plain image name; an offset of 1048576 appends ".1048576" before the
  // suffix.
  if (partitionOffset != 0) name += "." + std::to_string(partitionOffset);
  return name + ".pomeridge-journal";
}

JournaledBlockDevice::JournaledBlockDevice(BlockDevice& inner, std::filesystem::path journal, SyncFunction sync)
    : inner_(inner),
      journal_(std::move(journal)),
      sync_(SyncFor(inner, std::move(sync))),
      innerWritable_(IsWritable(inner)) {}

NTSTATUS JournaledBlockDevice::Transfer(void* buffer, uint64_t bufferOffset, uint64_t partitionOffset,
                                        uint32_t length, uint32_t flags, uint32_t* transferred) {
  if (transferred != nullptr) *transferred = 0;
  // TRANSFER_STRUCTURE on a read is allowed and reaches ReadUnderOverlay and the inner device
  // unchanged.
  if ((flags & ~(TRANSFER_WRITE | TRANSFER_STRUCTURE)) != 0) return STATUS_INVALID_PARAMETER;
  const bool write = (flags & TRANSFER_WRITE) != 0;
  if (write && (flags & TRANSFER_STRUCTURE) != 0) {
    // A null buffer stays null, so KeepStructureWrite can reject it only when bytes would actually
    // be kept.
    const uint8_t* data = buffer == nullptr ? nullptr : static_cast<const uint8_t*>(buffer) + bufferOffset;
    return KeepStructureWrite(data, partitionOffset, length, transferred);
  }
  if (write) return WriteThrough(buffer, bufferOffset, partitionOffset, length, flags, transferred);
  return ReadUnderOverlay(buffer, bufferOffset, partitionOffset, length, flags, transferred);
}

NTSTATUS JournaledBlockDevice::KeepStructureWrite(const uint8_t* data, uint64_t offset, uint32_t length,
                                                  uint32_t* transferred) {
  if (!innerWritable_) return STATUS_MEDIA_WRITE_PROTECTED;
  const uint64_t mediumBytes = MediumBytesOf(inner_);
  if (offset >= mediumBytes) return STATUS_END_OF_FILE;
  uint32_t count = length;
  // A write running past the medium is shortened only when the caller can learn the count; with
  // 4096 medium bytes, offset 3584 and length 1024 keep 512 bytes.
  if (count > mediumBytes - offset) {
    if (transferred == nullptr) return STATUS_END_OF_FILE;
    count = static_cast<uint32_t>(mediumBytes - offset);
  }
  if (data == nullptr && count != 0) return STATUS_INVALID_PARAMETER;
  {
    std::unique_lock lock(mutex_);
    overlay_.Write(offset, data, count);
  }
  if (transferred != nullptr) *transferred = count;
  return STATUS_SUCCESS;
}

// Fork data goes to the medium at once. Where it lands on kept structure bytes (which the
// engine should never do) those are updated too, so that a later commit does not bring back
// what this write replaced.
NTSTATUS JournaledBlockDevice::WriteThrough(void* buffer, uint64_t bufferOffset, uint64_t offset, uint32_t length,
                                            uint32_t flags, uint32_t* transferred) {
  // Set before the transfer, even if it then fails; at worst Commit syncs once more than needed.
  dataWritten_.store(true);
  {
    std::shared_lock lock(mutex_);
    // Fast path: with no kept bytes in the range, only the shared lock is held during the
    // transfer.
    if (!overlay_.Meets(offset, length)) return inner_.Transfer(buffer, bufferOffset, offset, length, flags, transferred);
  }
  // The inner write and the overlay update happen under one exclusive lock, so no read sees the
  // medium and the overlay disagree.
  std::unique_lock lock(mutex_);
  uint32_t moved = 0;
  const NTSTATUS status =
      inner_.Transfer(buffer, bufferOffset, offset, length, flags, transferred != nullptr ? &moved : nullptr);
  if (!NT_SUCCESS(status)) return status;
  // Without a count, a successful transfer is taken as having moved all length bytes.
  if (transferred == nullptr) moved = length;
  if (moved != 0) overlay_.UpdateHeld(offset, static_cast<const uint8_t*>(buffer) + bufferOffset, moved);
  if (transferred != nullptr) *transferred = moved;
  return STATUS_SUCCESS;
}

NTSTATUS JournaledBlockDevice::ReadUnderOverlay(void* buffer, uint64_t bufferOffset, uint64_t offset,
                                                uint32_t length, uint32_t flags, uint32_t* transferred) {
  std::shared_lock lock(mutex_);
  // The shared lock is held across the inner read, so a Commit cannot rewrite the medium between
  // the read and the overlay copy.
  const NTSTATUS status = inner_.Transfer(buffer, bufferOffset, offset, length, flags, transferred);
  if (!NT_SUCCESS(status)) return status;
  const uint32_t moved = transferred != nullptr ? *transferred : length;
  // Only the bytes actually moved are patched from the overlay.
  if (moved != 0) overlay_.CopyOver(offset, static_cast<uint8_t*>(buffer) + bufferOffset, moved);
  return STATUS_SUCCESS;
}

uint64_t JournaledBlockDevice::Length() { return inner_.Length(); }

void JournaledBlockDevice::RememberHeaderSector(uint64_t sector) { inner_.RememberHeaderSector(sector); }

bool JournaledBlockDevice::HasPendingWrites() const {
  std::shared_lock lock(mutex_);
  return !overlay_.empty();
}

void JournaledBlockDevice::Discard() {
  std::unique_lock lock(mutex_);
  overlay_.Clear();
}

// The journal is complete and durable before the first kept range is overwritten, and
// removed only once the new bytes are durable; a failure in between undoes the writes.
NTSTATUS JournaledBlockDevice::Commit() {
  std::unique_lock lock(mutex_);
  // With nothing kept, a sync is needed only if fork data was written since the last successful
  // Commit.
  if (overlay_.empty()) {
    if (!dataWritten_.load()) return STATUS_SUCCESS;
    const NTSTATUS status = sync_();
    // The flag is cleared only after a successful sync, so a later Commit retries it.
    if (NT_SUCCESS(status)) dataWritten_.store(false);
    return status;
  }

  std::vector<JournalRecord> records;
  NTSTATUS status = ReadOldBytes(records);
  if (NT_SUCCESS(status)) status = WriteRollbackJournal(journal_, MediumBytesOf(inner_), records);
  if (!NT_SUCCESS(status)) return status;  // the medium is untouched and no journal is left

  // If WriteOverlay stops midway, the undo still writes every record back; ranges not yet
  // overwritten simply receive their own old bytes.
  status = WriteOverlay();
  if (NT_SUCCESS(status)) status = sync_();
  if (NT_SUCCESS(status)) status = RemoveRollbackJournal(journal_);
  if (!NT_SUCCESS(status)) {
    // The overlay is left as it was, so the caller can Commit again or Discard.
    UndoInPlace(inner_, records, sync_, journal_);
    return status;
  }
  // Cleared only after the journal is gone, so a failure at any earlier step leaves the kept
  // writes available.
  overlay_.Clear();
  dataWritten_.store(false);
  return STATUS_SUCCESS;
}

NTSTATUS JournaledBlockDevice::ReadOldBytes(std::vector<JournalRecord>& records) {
  // One record per kept range, with the same offset and size, read from the medium under the
  // exclusive lock Commit holds.
  records.reserve(overlay_.ranges().size());
  for (const auto& [offset, bytes] : overlay_.ranges()) {
    JournalRecord& record = records.emplace_back();
    record.offset = offset;
    record.oldBytes.resize(bytes.size());
    const NTSTATUS status = inner_.Transfer(record.oldBytes.data(), 0, offset, static_cast<uint32_t>(bytes.size()),
                                            TRANSFER_READ | TRANSFER_STRUCTURE, nullptr);
    if (!NT_SUCCESS(status)) return status;
  }
  return STATUS_SUCCESS;
}

NTSTATUS JournaledBlockDevice::WriteOverlay() {
  for (const auto& [offset, bytes] : overlay_.ranges()) {
    // Kept ranges come from single transfers and are only ever cut, so each fits a transfer.
    const NTSTATUS status = inner_.Transfer(const_cast<uint8_t*>(bytes.data()), 0, offset,
                                            static_cast<uint32_t>(bytes.size()),
                                            TRANSFER_WRITE | TRANSFER_STRUCTURE, nullptr);
    if (!NT_SUCCESS(status)) return status;
  }
  return STATUS_SUCCESS;
}

NTSTATUS JournaledBlockDevice::Recover(BlockDevice& inner, const std::filesystem::path& journal,
                                       std::string* problem, SyncFunction sync) {
  const RollbackJournalReader reader(journal);
  const std::string name = "the journal " + journal.string();
  switch (reader.state()) {
    case JournalState::kMissing:
      return STATUS_SUCCESS;
    case JournalState::kIncomplete:
      return RemoveRollbackJournal(journal);
    case JournalState::kUnreadable:
      Explain(problem, name + " cannot be used: " + reader.problem());
      return STATUS_IO_DEVICE_ERROR;
    case JournalState::kUnusable:
      Explain(problem, name + " was kept and not applied: " + reader.problem());
      return STATUS_DISK_CORRUPT_ERROR;
    case JournalState::kComplete:
      break;
  }
  const uint64_t mediumBytes = MediumBytesOf(inner);
  // A size mismatch is refused before anything is written; a journal made for 1,048,576 bytes is
  // not applied to a 2,097,152-byte medium.
  if (reader.mediumBytes() != mediumBytes) {
    Explain(problem, name + " was written for a medium of " + std::to_string(reader.mediumBytes()) +
                         " bytes, but this one has " + std::to_string(mediumBytes) +
                         "; it was kept and not applied");
    return STATUS_OBJECT_TYPE_MISMATCH;
  }
  // Checked only after the journal is known to apply, so an unusable or mismatched journal is
  // reported first.
  if (!IsWritable(inner)) {
    Explain(problem, name + " holds an unfinished change that must be undone: open the image writable");
    return STATUS_MEDIA_WRITE_PROTECTED;
  }

  // One 1 MiB buffer is reused for every entry.
  std::vector<uint8_t> chunk(kRecoverChunkBytes);
  const std::vector<JournalEntry>& entries = reader.entries();
  // Entries are written back in reverse order, as UndoInPlace does with records.
  for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
    const NTSTATUS status = WriteBackEntry(inner, reader, *it, chunk);
    if (!NT_SUCCESS(status)) {
      Explain(problem, name + " could not be applied; it was kept");
      return status;
    }
  }
  // The sync is chosen the same way as in the constructor, so a FileBlockDevice is synced through
  // Sync().
  const NTSTATUS status = SyncFor(inner, std::move(sync))();
  if (!NT_SUCCESS(status)) {
    Explain(problem, name + " was applied but the medium could not be synced; it was kept");
    return status;
  }
  // The journal is removed only after the write-back and sync succeed, and the removal status
  // becomes the result.
  return RemoveRollbackJournal(journal);
}
