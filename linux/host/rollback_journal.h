// The rollback journal: a file that holds the bytes a set of medium ranges had before a
// commit overwrote them, so that a commit cut short (a failed write, a dead process) can be
// undone. It is written complete and durable before the first range is overwritten, and
// removed once the new bytes are durable.
//
// Layout, all integers little-endian:
//   header   magic "POMJRNL\0" (8 bytes), version u32 (1), reserved u32 (0),
//            medium size in bytes u64                                      24 bytes
//   record   kind u32 (1), length u32, medium offset u64, old bytes[length]   per range
//   trailer  kind u32 (2), record count u32, journal size in bytes u64,
//            checksum u64                                                  24 bytes
// The checksum is FNV-1a (64-bit) over every byte before it. A journal whose checksum does
// not hold was cut short while being written, so none of its ranges was overwritten yet.
#pragma once
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "ntstatus.h"

// One medium range and the bytes it held before the commit.
struct JournalRecord {
  uint64_t offset = 0;
  std::vector<uint8_t> oldBytes;
};

// FNV-1a, 64-bit, continued from `hash`.
constexpr uint64_t kFnvOffsetBasis = 0xcbf29ce484222325u;
uint64_t Fnv1a64(const uint8_t* data, size_t length, uint64_t hash = kFnvOffsetBasis);

// Creates the journal at `path` (never over an existing file: STATUS_OBJECT_NAME_COLLISION)
// and makes it and its directory entry durable. On failure nothing is left behind.
NTSTATUS WriteRollbackJournal(const std::filesystem::path& path, uint64_t mediumBytes,
                              const std::vector<JournalRecord>& records);

// Removes the journal and makes the removal durable. A missing journal is success.
NTSTATUS RemoveRollbackJournal(const std::filesystem::path& path);

enum class JournalState {
  kMissing,     // no journal: nothing to undo
  kIncomplete,  // cut short while being written (checksum fails): nothing was overwritten
  kUnreadable,  // the file could not be read
  kUnusable,    // complete, but of an unknown format or naming ranges outside its medium
  kComplete,    // complete and consistent: its old bytes can be written back
};

// Where one record's old bytes lie in the journal file.
struct JournalEntry {
  uint64_t offset = 0;        // on the medium
  uint32_t length = 0;
  uint64_t filePosition = 0;  // of the old bytes in the journal
};

// Opens a journal and checks it (checksum, format, ranges inside the medium it names).
class RollbackJournalReader {
 public:
  explicit RollbackJournalReader(const std::filesystem::path& path);
  ~RollbackJournalReader();
  RollbackJournalReader(const RollbackJournalReader&) = delete;
  RollbackJournalReader& operator=(const RollbackJournalReader&) = delete;

  JournalState state() const { return state_; }
  // Why the journal is unreadable or unusable.
  const std::string& problem() const { return problem_; }
  uint64_t mediumBytes() const { return mediumBytes_; }
  const std::vector<JournalEntry>& entries() const { return entries_; }

  // Reads `length` old bytes of `entry`, starting `within` bytes into it; false on error.
  bool ReadOldBytes(const JournalEntry& entry, uint64_t within, uint8_t* buffer, uint32_t length) const;

 private:
  void Check(uint64_t fileBytes);
  bool ChecksumHolds(uint64_t fileBytes);
  void ReadLayout(uint64_t fileBytes);
  bool ReadAt(uint64_t position, uint8_t* buffer, size_t length) const;
  void Fail(JournalState state, std::string problem);

  int fd_ = -1;
  JournalState state_ = JournalState::kMissing;
  std::string problem_;
  uint64_t mediumBytes_ = 0;
  std::vector<JournalEntry> entries_;
};
