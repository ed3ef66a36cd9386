#include "hfs_journal.h"

#include <algorithm>
#include <cstring>

#include "big_endian.h"

namespace {

constexpr uint16_t kSignatureHfs = 0x4244;      // "BD"
constexpr uint16_t kSignatureHfsPlus = 0x482B;  // "H+"
constexpr uint16_t kSignatureHfsx = 0x4858;     // "HX"
constexpr uint64_t kHeaderOffset = 1024;
constexpr uint32_t kAttributeJournaled = 1u << 13;

constexpr uint32_t kJournalInFileSystem = 0x1;
constexpr uint32_t kJournalOnOtherDevice = 0x2;
constexpr uint32_t kJournalNeedsInit = 0x4;
constexpr uint32_t kJournalMagic = 0x4A4E4C78;  // "JNLx"
constexpr uint32_t kJournalEndianMark = 0x12345678;

// Bytes [offset, offset + length) of the device, read in whole chunks at multiples of the chunk
// size (which every sector size divides).
bool ReadBytes(MediaReader& reader, uint64_t offset, uint8_t* out, uint32_t length) {
  uint8_t chunk[MEDIA_CHUNK_SIZE];
  while (length > 0) {
    const uint64_t chunkStart = offset / MEDIA_CHUNK_SIZE * MEDIA_CHUNK_SIZE;
    if (!NT_SUCCESS(reader.ReadChunk(chunkStart, chunk))) return false;
    const uint32_t within = static_cast<uint32_t>(offset - chunkStart);
    const uint32_t piece = std::min(length, MEDIA_CHUNK_SIZE - within);
    std::memcpy(out, chunk + within, piece);
    out += piece;
    offset += piece;
    length -= piece;
  }
  return true;
}

// Whether [offset, offset + length) lies inside a volume of `volumeLength` bytes.
bool Inside(uint64_t offset, uint64_t length, uint64_t volumeLength) {
  return offset <= volumeLength && length <= volumeLength - offset;
}

uint32_t Little32(const uint8_t* p) {
  return uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
}
uint64_t Little64(const uint8_t* p) { return Little32(p) | (uint64_t{Little32(p + 4)} << 32); }

HfsJournalVerdict Problem(HfsJournalProblem problem) { return {HfsJournalState::CannotBeJudged, problem, 0, 0}; }

// The embedded HFS+ volume of an HFS wrapper, when the wrapper holds one inside its own range.
bool EmbeddedVolume(const uint8_t* mdb, uint64_t wrapperLength, uint64_t* offset, uint64_t* length) {
  if (Get16(mdb + 124) != kSignatureHfsPlus) return false;
  const uint64_t blockSize = Get32(mdb + 20);
  *offset = uint64_t{Get16(mdb + 28)} * 512 + uint64_t{Get16(mdb + 126)} * blockSize;
  *length = uint64_t{Get16(mdb + 128)} * blockSize;
  return blockSize != 0 && Inside(*offset, *length, wrapperLength);
}

}  // namespace

HfsJournalVerdict JudgeHfsJournal(MediaReader& reader, uint64_t volumeStart, uint64_t volumeLength, bool followWrapper) {
  uint8_t header[512];
  if (!Inside(kHeaderOffset, sizeof header, volumeLength) ||
      !ReadBytes(reader, volumeStart + kHeaderOffset, header, sizeof header))
    return Problem(HfsJournalProblem::ReadFailed);
  const uint16_t signature = Get16(header);
  if (signature == kSignatureHfs) {
    uint64_t offset, length;
    if (!followWrapper || !EmbeddedVolume(header, volumeLength, &offset, &length)) return {};
    return JudgeHfsJournal(reader, volumeStart + offset, length, false);
  }
  if (signature != kSignatureHfsPlus && signature != kSignatureHfsx) return {};
  if (!(Get32(header + 4) & kAttributeJournaled)) return {};

  const uint64_t blockSize = Get32(header + 40);
  const uint64_t infoOffset = uint64_t{Get32(header + 12)} * blockSize;
  uint8_t info[52];
  if (blockSize == 0 || !Inside(infoOffset, sizeof info, volumeLength))
    return Problem(HfsJournalProblem::InfoBlockOutside);
  if (!ReadBytes(reader, volumeStart + infoOffset, info, sizeof info)) return Problem(HfsJournalProblem::ReadFailed);
  const uint32_t flags = Get32(info);
  if (flags & kJournalOnOtherDevice) return Problem(HfsJournalProblem::OnOtherDevice);
  if (flags & kJournalNeedsInit) return {HfsJournalState::Empty, HfsJournalProblem::None, 0, 0};
  if (!(flags & kJournalInFileSystem)) return Problem(HfsJournalProblem::NotInFileSystem);

  const uint64_t journalOffset = Get64(info + 36);
  const uint64_t journalSize = Get64(info + 44);
  uint8_t journal[24];
  if (journalSize < sizeof journal || !Inside(journalOffset, journalSize, volumeLength))
    return Problem(HfsJournalProblem::JournalOutside);
  if (!ReadBytes(reader, volumeStart + journalOffset, journal, sizeof journal))
    return Problem(HfsJournalProblem::ReadFailed);
  uint64_t start, end;
  if (Get32(journal) == kJournalMagic && Get32(journal + 4) == kJournalEndianMark) {
    start = Get64(journal + 8);
    end = Get64(journal + 16);
  } else if (Little32(journal) == kJournalMagic && Little32(journal + 4) == kJournalEndianMark) {
    start = Little64(journal + 8);
    end = Little64(journal + 16);
  } else {
    return Problem(HfsJournalProblem::BadSignature);
  }
  if (start == end) return {HfsJournalState::Empty, HfsJournalProblem::None, 0, 0};
  return {HfsJournalState::HoldsTransactions, HfsJournalProblem::None, start, end};
}
