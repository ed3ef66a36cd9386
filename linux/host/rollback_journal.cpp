/*
 * Writes, removes and reads the rollback journal. WriteRollbackJournal checks the records and
 * creates the file exclusively. It streams the header, records and trailer through
 * JournalFileWriter, which hashes every byte except the stored checksum. It then fsyncs the file
 * and its directory, and unlinks the file on any failure. RollbackJournalReader does all its
 * checking in the constructor: a size check, then ChecksumHolds over every byte before the last
 * eight, then ReadLayout, which fills entries_. Each failure goes through Fail, which sets the
 * state and problem and empties entries_, so entries survive only in the kComplete state.
 */
#include "rollback_journal.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

namespace {

constexpr uint8_t kMagic[8] = {'P', 'O', 'M', 'J', 'R', 'N', 'L', '\0'};
constexpr uint32_t kVersion = 1;
constexpr uint32_t kRecordKind = 1;
constexpr uint32_t kTrailerKind = 2;
// Magic 8, version 4, reserved 4 and medium size 8 bytes; the reserved field stays zero because
// the header array is zero-initialised.
constexpr uint64_t kHeaderBytes = 24;
// Kind 4, length 4 and medium offset 8 bytes, followed by the old bytes.
constexpr uint64_t kRecordHeadBytes = 16;
// Kind 4, record count 4, journal size 8 and checksum 8 bytes.
constexpr uint64_t kTrailerBytes = 24;
constexpr uint64_t kChecksumBytes = 8;
// The buffer size for writing and the read size for hashing.
constexpr size_t kChunkBytes = 1 << 20;
constexpr uint64_t kFnvPrime = 0x100000001b3u;

void PutLe32(uint8_t* out, uint32_t value) {
  for (int i = 0; i < 4; ++i) out[i] = static_cast<uint8_t>(value >> (8 * i));
}
void PutLe64(uint8_t* out, uint64_t value) {
  for (int i = 0; i < 8; ++i) out[i] = static_cast<uint8_t>(value >> (8 * i));
}
uint32_t GetLe32(const uint8_t* in) {
  uint32_t value = 0;
  // Builds the value from the highest byte down, so in[0] lands lowest: bytes 01 02 00 00 give
  // 0x0201.
  for (int i = 3; i >= 0; --i) value = (value << 8) | in[i];
  return value;
}
uint64_t GetLe64(const uint8_t* in) {
  uint64_t value = 0;
  for (int i = 7; i >= 0; --i) value = (value << 8) | in[i];
  return value;
}

// Any errno not listed becomes STATUS_IO_DEVICE_ERROR.
NTSTATUS StatusForErrno(int error) {
  switch (error) {
    case ENOSPC:
    case EDQUOT:
      return STATUS_DISK_FULL;
    case EACCES:
    case EPERM:
      return STATUS_ACCESS_DENIED;
    case EROFS:
      return STATUS_MEDIA_WRITE_PROTECTED;
    case EEXIST:
      return STATUS_OBJECT_NAME_COLLISION;
    default:
      return STATUS_IO_DEVICE_ERROR;
  }
}

std::filesystem::path DirectoryOf(const std::filesystem::path& path) {
  std::filesystem::path directory = path.parent_path();
  // A bare file name has an empty parent, so "." makes the fsync target the current directory.
  return directory.empty() ? std::filesystem::path(".") : directory;
}

// Makes the entries of a directory (a file created or removed in it) durable.
bool SyncDirectory(const std::filesystem::path& directory) {
  const int fd = open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool synced = fsync(fd) == 0;
  close(fd);
  return synced;
}

// Writes the journal through a buffer, hashing every byte that passes.
class JournalFileWriter {
 public:
  explicit JournalFileWriter(int fd) : fd_(fd) { buffer_.reserve(kChunkBytes); }

  void Put(const uint8_t* data, size_t length) {
    hash_ = Fnv1a64(data, length, hash_);
    // The checksum itself goes through PutUnhashed, which is why hashing and buffering are
    // separate steps.
    PutUnhashed(data, length);
  }
  void PutUnhashed(const uint8_t* data, size_t length) {
    // Flushing before a write that would overflow the buffer keeps the buffered bytes ahead of the
    // new ones in the file.
    if (buffer_.size() + length > kChunkBytes) Flush();
    // A piece of at least a chunk bypasses the buffer. For example, with 10 bytes buffered and a 2
    // MiB record, the 10 bytes are written and then the 2 MiB directly.
    if (length >= kChunkBytes) {
      WriteAll(data, length);
    } else {
      buffer_.insert(buffer_.end(), data, data + length);
    }
  }
  // Writes out what is buffered; false if any write so far failed.
  bool Flush() {
    WriteAll(buffer_.data(), buffer_.size());
    buffer_.clear();
    return error_ == 0;
  }
  uint64_t hash() const { return hash_; }
  int error() const { return error_; }

 private:
  void WriteAll(const uint8_t* data, size_t length) {
    // Once error_ is set, later writes are skipped, so error_ keeps the errno of the first
    // failure.
    while (length > 0 && error_ == 0) {
      const ssize_t written = write(fd_, data, length);
      if (written < 0 && errno == EINTR) continue;
      if (written <= 0) {
        // A zero-byte write is recorded as EIO so that the loop cannot spin forever.
        error_ = written < 0 ? errno : EIO;
        return;
      }
      data += written;
      length -= static_cast<size_t>(written);
    }
  }

  const int fd_;
  std::vector<uint8_t> buffer_;
  uint64_t hash_ = kFnvOffsetBasis;
  int error_ = 0;
};

// Writes the whole journal; the errno of the first failure, or 0.
int WriteJournalBytes(int fd, uint64_t mediumBytes, const std::vector<JournalRecord>& records) {
  JournalFileWriter writer(fd);
  uint8_t header[kHeaderBytes] = {};
  std::memcpy(header, kMagic, sizeof kMagic);
  PutLe32(header + 8, kVersion);
  PutLe64(header + 16, mediumBytes);
  writer.Put(header, sizeof header);

  // Starts with the header and trailer and adds 16 plus the length for each record, ending at the
  // file size that ReadLayout compares against. For example, one 100-byte record gives 24 + 24 +
  // 16 + 100 = 164.
  uint64_t journalBytes = kHeaderBytes + kTrailerBytes;
  for (const JournalRecord& record : records) {
    uint8_t head[kRecordHeadBytes];
    PutLe32(head, kRecordKind);
    PutLe32(head + 4, static_cast<uint32_t>(record.oldBytes.size()));
    PutLe64(head + 8, record.offset);
    writer.Put(head, sizeof head);
    writer.Put(record.oldBytes.data(), record.oldBytes.size());
    journalBytes += kRecordHeadBytes + record.oldBytes.size();
  }

  uint8_t trailer[kTrailerBytes];
  PutLe32(trailer, kTrailerKind);
  PutLe32(trailer + 4, static_cast<uint32_t>(records.size()));
  PutLe64(trailer + 8, journalBytes);
  // Only the first 16 trailer bytes are hashed, so the checksum covers every byte before its own
  // position.
  writer.Put(trailer, kTrailerBytes - kChecksumBytes);
  PutLe64(trailer + 16, writer.hash());
  writer.PutUnhashed(trailer + 16, kChecksumBytes);
  if (!writer.Flush()) return writer.error();
  return fsync(fd) == 0 ? 0 : errno;
}

}  // namespace

uint64_t Fnv1a64(const uint8_t* data, size_t length, uint64_t hash) {
  for (size_t i = 0; i < length; ++i) hash = (hash ^ data[i]) * kFnvPrime;
  return hash;
}

NTSTATUS WriteRollbackJournal(const std::filesystem::path& path, uint64_t mediumBytes,
                              const std::vector<JournalRecord>& records) {
  for (const JournalRecord& record : records) {
    // Empty records are refused because the reader rejects a zero length; each length must fit the
    // u32 length field.
    if (record.oldBytes.empty() || record.oldBytes.size() > UINT32_MAX) return STATUS_INVALID_PARAMETER;
  }
  if (records.size() > UINT32_MAX) return STATUS_INVALID_PARAMETER;

  // O_EXCL means an existing journal is never overwritten; EEXIST maps to
  // STATUS_OBJECT_NAME_COLLISION.
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) return StatusForErrno(errno);
  int error = WriteJournalBytes(fd, mediumBytes, records);
  // A close error counts only when nothing failed earlier, so the first errno is the one reported.
  if (close(fd) != 0 && error == 0) error = errno;
  if (error == 0 && !SyncDirectory(DirectoryOf(path))) error = EIO;
  if (error == 0) return STATUS_SUCCESS;

  // Cleanup results are ignored; the status still comes from the first error.
  unlink(path.c_str());
  SyncDirectory(DirectoryOf(path));
  return StatusForErrno(error);
}

NTSTATUS RemoveRollbackJournal(const std::filesystem::path& path) {
  if (unlink(path.c_str()) != 0) {
    // A journal that is already gone is success, and the directory is not synced in that case.
    if (errno == ENOENT) return STATUS_SUCCESS;
    return StatusForErrno(errno);
  }
  return SyncDirectory(DirectoryOf(path)) ? STATUS_SUCCESS : STATUS_IO_DEVICE_ERROR;
}

RollbackJournalReader::RollbackJournalReader(const std::filesystem::path& path) {
  fd_ = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd_ < 0) {
    // state_ keeps its default kMissing and fd_ stays -1, so the destructor closes nothing.
    if (errno == ENOENT) return;  // kMissing
    Fail(JournalState::kUnreadable, std::string("cannot open it: ") + std::strerror(errno));
    return;
  }
  struct stat info {};
  // In either case fd_ stays open and the destructor closes it.
  if (fstat(fd_, &info) != 0 || !S_ISREG(info.st_mode)) {
    Fail(JournalState::kUnreadable, "it is not a regular file");
    return;
  }
  Check(static_cast<uint64_t>(info.st_size));
}

RollbackJournalReader::~RollbackJournalReader() {
  if (fd_ >= 0) close(fd_);
}

void RollbackJournalReader::Fail(JournalState state, std::string problem) {
  state_ = state;
  problem_ = std::move(problem);
  entries_.clear();
}

void RollbackJournalReader::Check(uint64_t fileBytes) {
  // Set first, so that any Fail during checking lowers it.
  state_ = JournalState::kComplete;
  // Fewer than 48 bytes cannot hold a header and a trailer. That is treated like a failed
  // checksum: the file was cut short, not malformed.
  if (fileBytes < kHeaderBytes + kTrailerBytes) {
    Fail(JournalState::kIncomplete, "it is too short");
    return;
  }
  if (!ChecksumHolds(fileBytes)) return;
  ReadLayout(fileBytes);
}

bool RollbackJournalReader::ChecksumHolds(uint64_t fileBytes) {
  std::vector<uint8_t> chunk(kChunkBytes);
  uint64_t hash = kFnvOffsetBasis;
  // The size check in Check keeps fileBytes at 48 or more, so this subtraction cannot wrap.
  const uint64_t hashed = fileBytes - kChecksumBytes;
  for (uint64_t position = 0; position < hashed;) {
    const size_t piece = static_cast<size_t>(std::min<uint64_t>(kChunkBytes, hashed - position));
    if (!ReadAt(position, chunk.data(), piece)) {
      Fail(JournalState::kUnreadable, "it cannot be read");
      return false;
    }
    hash = Fnv1a64(chunk.data(), piece, hash);
    position += piece;
  }
  uint8_t stored[kChecksumBytes];
  if (!ReadAt(hashed, stored, sizeof stored)) {
    Fail(JournalState::kUnreadable, "it cannot be read");
    return false;
  }
  if (GetLe64(stored) != hash) {
    Fail(JournalState::kIncomplete, "its checksum does not match");
    return false;
  }
  return true;
}

// Walks header, records and trailer of a journal whose checksum holds; every count, length
// and offset is checked before use.
void RollbackJournalReader::ReadLayout(uint64_t fileBytes) {
  uint8_t header[kHeaderBytes];
  if (!ReadAt(0, header, sizeof header)) return Fail(JournalState::kUnreadable, "it cannot be read");
  if (std::memcmp(header, kMagic, sizeof kMagic) != 0) {
    return Fail(JournalState::kUnusable, "it is not a pomeridge journal");
  }
  if (GetLe32(header + 8) != kVersion) {
    return Fail(JournalState::kUnusable,
                "it has format version " + std::to_string(GetLe32(header + 8)) + ", not " +
                    std::to_string(kVersion));
  }
  mediumBytes_ = GetLe64(header + 16);

  // Records must fill exactly the bytes from kHeaderBytes up to this position.
  const uint64_t trailerPosition = fileBytes - kTrailerBytes;
  uint64_t position = kHeaderBytes;
  while (position < trailerPosition) {
    uint8_t head[kRecordHeadBytes];
    if (trailerPosition - position < kRecordHeadBytes) {
      return Fail(JournalState::kUnusable, "a record runs into the trailer");
    }
    if (!ReadAt(position, head, sizeof head)) return Fail(JournalState::kUnreadable, "it cannot be read");
    const JournalEntry entry{GetLe64(head + 8), GetLe32(head + 4), position + kRecordHeadBytes};
    if (GetLe32(head) != kRecordKind || entry.length == 0) {
      return Fail(JournalState::kUnusable, "a record is malformed");
    }
    // Comparing against the remaining distance avoids computing filePosition + length, which could
    // overflow. The earlier head check keeps that distance non-negative.
    if (entry.length > trailerPosition - entry.filePosition) {
      return Fail(JournalState::kUnusable, "a record runs into the trailer");
    }
    // The offset is tested first so that mediumBytes_ - offset cannot wrap. Example: medium 1000,
    // offset 900, length 200 gives 200 > 100, so the record lies outside.
    if (entry.offset > mediumBytes_ || entry.length > mediumBytes_ - entry.offset) {
      return Fail(JournalState::kUnusable, "a record lies outside the medium");
    }
    entries_.push_back(entry);
    position = entry.filePosition + entry.length;
  }

  uint8_t trailer[kTrailerBytes];
  if (!ReadAt(trailerPosition, trailer, sizeof trailer)) {
    return Fail(JournalState::kUnreadable, "it cannot be read");
  }
  // The trailer must agree with the number of records actually parsed and with the real file size.
  if (GetLe32(trailer) != kTrailerKind || GetLe32(trailer + 4) != entries_.size() ||
      GetLe64(trailer + 8) != fileBytes) {
    return Fail(JournalState::kUnusable, "its trailer does not match its records");
  }
}

bool RollbackJournalReader::ReadAt(uint64_t position, uint8_t* buffer, size_t length) const {
  while (length > 0) {
    // pread leaves the file offset alone; short reads continue, and 0 (end of file) or an error
    // gives false.
    const ssize_t got = pread(fd_, buffer, length, static_cast<off_t>(position));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    buffer += got;
    length -= static_cast<size_t>(got);
    position += static_cast<uint64_t>(got);
  }
  return true;
}

bool RollbackJournalReader::ReadOldBytes(const JournalEntry& entry, uint64_t within, uint8_t* buffer,
                                         uint32_t length) const {
  // `within` is tested first to avoid an unsigned wrap. Example: entry length 100, within 60,
  // length 50 gives 50 > 40, so false.
  if (within > entry.length || length > entry.length - within) return false;
  return ReadAt(entry.filePosition + within, buffer, length);
}
