// The journal of a journaled HFS+ volume. The checker reads the volume as it lies on the
// medium; when the journal still holds transactions, the structures may be stale until the
// journal is replayed, and the report says so.
#include "big_endian.h"
#include "finding_codes.h"
#include "volume_checks.h"

using namespace finding;

namespace {

constexpr uint32_t kJournalInFileSystem = 0x1;
constexpr uint32_t kJournalOnOtherDevice = 0x2;
constexpr uint32_t kJournalNeedsInit = 0x4;
constexpr uint32_t kJournalMagic = 0x4A4E4C78;  // "JNLx"
constexpr uint32_t kJournalEndianMark = 0x12345678;

uint32_t Little32(const uint8_t* p) {
  return uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
}
uint64_t Little64(const uint8_t* p) { return Little32(p) | (uint64_t{Little32(p + 4)} << 32); }

}  // namespace

void CheckJournal(const VolumeReader& volume, uint32_t blockSize, uint32_t journalInfoBlock, FindingSink& sink) {
  uint8_t info[52];
  if (!volume.Read(uint64_t{journalInfoBlock} * blockSize, info, sizeof info)) {
    sink.Add(kJournalInfo, "the journal info block " + std::to_string(journalInfoBlock) + " cannot be read");
    return;
  }
  const uint32_t flags = Get32(info);
  if ((flags & kJournalOnOtherDevice) || (flags & kJournalNeedsInit) || !(flags & kJournalInFileSystem)) return;
  const uint64_t offset = Get64(info + 36);
  uint8_t journal[24];
  if (!volume.Read(offset, journal, sizeof journal)) {
    sink.Add(kJournalInfo, "the journal header at byte " + std::to_string(offset) + " cannot be read");
    return;
  }
  uint64_t start, end;
  if (Get32(journal) == kJournalMagic && Get32(journal + 4) == kJournalEndianMark) {
    start = Get64(journal + 8);
    end = Get64(journal + 16);
  } else if (Little32(journal) == kJournalMagic && Little32(journal + 4) == kJournalEndianMark) {
    start = Little64(journal + 8);
    end = Little64(journal + 16);
  } else {
    sink.Add(kJournalInfo, "the journal header at byte " + std::to_string(offset) + " has no journal signature");
    return;
  }
  if (start != end)
    sink.Add(kJournalPending, "the journal holds transactions not yet replayed (start " + std::to_string(start) +
                                  ", end " + std::to_string(end) + "); the volume may look inconsistent until " +
                                  "it is mounted by a journaling system");
}
