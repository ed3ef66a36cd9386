// Judging the journal of an HFS+ volume: empty journals leave it writable; a journal with
// transactions, or one that cannot be judged, does not. Each case changes one thing of a small
// journaled volume built in memory (bare at byte 0, behind a map, or inside an HFS wrapper).
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "hfs_journal.h"
#include "memory_media.h"

namespace {

// 8 MiB, that is 2048 blocks of kBlock bytes; the header's total-block field is set from it.
constexpr uint64_t kVolumeBytes = 8 << 20;
constexpr uint32_t kBlock = 4096;
constexpr uint64_t kInfoOffset = 1 * kBlock;     // the journal info block is block 1
constexpr uint64_t kJournalOffset = 2 * kBlock;  // the journal starts at block 2
// 512 KiB; starting at byte 8192 the journal ends well inside the 8 MiB volume.
constexpr uint64_t kJournalSize = 512 * 1024;

// Writes v least-significant byte first, unlike Put32, to build the little-endian journal headers.
void PutLittle32(MemoryMedia& m, uint64_t at, uint32_t v) {
  const uint8_t b[4] = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
                        static_cast<uint8_t>(v >> 24)};
  m.Put(at, b, 4);
}
// Two big-endian 32-bit halves, high half first, give a big-endian 64-bit field.
void Put64(MemoryMedia& m, uint64_t at, uint64_t v) {
  m.Put32(at, static_cast<uint32_t>(v >> 32));
  m.Put32(at + 4, static_cast<uint32_t>(v));
}

// A journaled HFS+ volume at `base` whose journal header says start and end, big-endian.
void PutVolume(MemoryMedia& m, uint64_t base, uint64_t start, uint64_t end) {
  // The header lies 1024 bytes into the volume: signature, version 4, attributes, info-block
  // number, block size and total blocks.
  m.PutText(base + 1024, "H+");
  m.Put16(base + 1026, 4);
  m.Put32(base + 1028, 0x2100);  // journaled, cleanly unmounted
  // Block 1, so the info block lies at base + 4096.
  m.Put32(base + 1036, kInfoOffset / kBlock);
  m.Put32(base + 1064, kBlock);
  m.Put32(base + 1068, kVolumeBytes / kBlock);
  m.Put32(base + kInfoOffset, 0x1);  // in this file system
  // The info block gives the journal's byte offset at +36 and its size at +44, both 64-bit.
  Put64(m, base + kInfoOffset + 36, kJournalOffset);
  Put64(m, base + kInfoOffset + 44, kJournalSize);
  // Journal header: magic, endian mark, then 64-bit start and end; the cases show equal start and
  // end read as empty.
  m.Put32(base + kJournalOffset, 0x4A4E4C78);
  m.Put32(base + kJournalOffset + 4, 0x12345678);
  Put64(m, base + kJournalOffset + 8, start);
  Put64(m, base + kJournalOffset + 16, end);
}

// One change to the built volume and the state and problem it must yield.
struct JournalCase {
  const char* what;
  std::function<void(MemoryMedia&, uint64_t base)> change;
  HfsJournalState state;
  HfsJournalProblem problem;
};

// Turns a state into words so that a failing comparison prints readable names.
std::string Name(HfsJournalState s) {
  switch (s) {
    case HfsJournalState::NotJournaled: return "not journaled";
    case HfsJournalState::Empty: return "empty";
    case HfsJournalState::HoldsTransactions: return "holds transactions";
    case HfsJournalState::CannotBeJudged: return "cannot be judged";
  }
  return "?";
}

const JournalCase kCases[] = {
    {"an empty journal (start equals end)", [](MemoryMedia&, uint64_t) {}, HfsJournalState::Empty, HfsJournalProblem::None},
    {"a journal that needs initialising",
     [](MemoryMedia& m, uint64_t b) {
       // 0x5 keeps the in-file-system flag 0x1 and adds the bit the case name calls needing
       // initialisation.
       m.Put32(b + kInfoOffset, 0x5);
       m.Put32(b + kJournalOffset, 0);  // its header is not even read
     },
     HfsJournalState::Empty, HfsJournalProblem::None},
    {"transactions (start differs from end)", [](MemoryMedia& m, uint64_t b) { Put64(m, b + kJournalOffset + 16, 8192); },
     HfsJournalState::HoldsTransactions, HfsJournalProblem::None},
    {"a little-endian header with transactions",
     [](MemoryMedia& m, uint64_t b) {
       PutLittle32(m, b + kJournalOffset, 0x4A4E4C78);
       PutLittle32(m, b + kJournalOffset + 4, 0x12345678);
       // Each PutLittle32 fills only the first four bytes of its 8-byte field; bytes 4 to 7 of
       // start and end keep the same big-endian 512 from PutVolume, so the fields differ exactly
       // when these words do.
       PutLittle32(m, b + kJournalOffset + 8, 512);
       PutLittle32(m, b + kJournalOffset + 16, 4096);
     },
     HfsJournalState::HoldsTransactions, HfsJournalProblem::None},
    {"a little-endian empty header",
     [](MemoryMedia& m, uint64_t b) {
       PutLittle32(m, b + kJournalOffset, 0x4A4E4C78);
       PutLittle32(m, b + kJournalOffset + 4, 0x12345678);
       PutLittle32(m, b + kJournalOffset + 8, 512);
       // Equal words, 512 and 512, make this header empty.
       PutLittle32(m, b + kJournalOffset + 16, 512);
     },
     HfsJournalState::Empty, HfsJournalProblem::None},
    {"the journaled attribute clear", [](MemoryMedia& m, uint64_t b) { m.Put32(b + 1028, 0x0100); },
     HfsJournalState::NotJournaled, HfsJournalProblem::None},
    {"a header without the journal magic", [](MemoryMedia& m, uint64_t b) { m.Put32(b + kJournalOffset, 0x12345678); },
     HfsJournalState::CannotBeJudged, HfsJournalProblem::BadSignature},
    {"a wrong endian mark", [](MemoryMedia& m, uint64_t b) { m.Put32(b + kJournalOffset + 4, 0x87654321); },
     HfsJournalState::CannotBeJudged, HfsJournalProblem::BadSignature},
    {"the journal on another device", [](MemoryMedia& m, uint64_t b) { m.Put32(b + kInfoOffset, 0x2); },
     HfsJournalState::CannotBeJudged, HfsJournalProblem::OnOtherDevice},
    {"another device and needing initialisation", [](MemoryMedia& m, uint64_t b) { m.Put32(b + kInfoOffset, 0x6); },
     HfsJournalState::CannotBeJudged, HfsJournalProblem::OnOtherDevice},
    {"neither in this file system nor on another device", [](MemoryMedia& m, uint64_t b) { m.Put32(b + kInfoOffset, 0); },
     HfsJournalState::CannotBeJudged, HfsJournalProblem::NotInFileSystem},
    {"the info block beyond the volume", [](MemoryMedia& m, uint64_t b) { m.Put32(b + 1036, 0x40000000); },
     HfsJournalState::CannotBeJudged, HfsJournalProblem::InfoBlockOutside},
    {"a zero block size", [](MemoryMedia& m, uint64_t b) { m.Put32(b + 1064, 0); },
     HfsJournalState::CannotBeJudged, HfsJournalProblem::InfoBlockOutside},
    {"the journal beyond the volume", [](MemoryMedia& m, uint64_t b) { Put64(m, b + kInfoOffset + 36, kVolumeBytes); },
     HfsJournalState::CannotBeJudged, HfsJournalProblem::JournalOutside},
    {"a journal whose size wraps around", [](MemoryMedia& m, uint64_t b) { Put64(m, b + kInfoOffset + 44, ~uint64_t{0}); },
     HfsJournalState::CannotBeJudged, HfsJournalProblem::JournalOutside},
    {"the info block unreadable",
     [](MemoryMedia& m, uint64_t b) { m.failingRead = {{b + kInfoOffset, STATUS_IO_DEVICE_ERROR}}; },
     HfsJournalState::CannotBeJudged, HfsJournalProblem::ReadFailed},
};

TEST(HfsJournal, JudgesBareAndMappedVolumes) {
  // Each case runs at byte 0 and at byte 262144, so the verdict must not depend on where the
  // volume lies on the medium.
  for (uint64_t base : {uint64_t{0}, uint64_t{262144}}) {
    for (const JournalCase& c : kCases) {
      SCOPED_TRACE(std::string(c.what) + " at byte " + std::to_string(base));
      MemoryMedia media(base + kVolumeBytes);
      // Start 512 and end 512 give the empty baseline each case then changes.
      PutVolume(media, base, 512, 512);
      c.change(media, base);
      // The length passed is the volume's 8 MiB, not the medium's, which is larger at base 262144;
      // true lets the judge follow an HFS wrapper.
      const HfsJournalVerdict verdict = JudgeHfsJournal(media, base, kVolumeBytes, true);
      EXPECT_EQ(Name(verdict.state), Name(c.state));
      EXPECT_EQ(verdict.problem, c.problem);
    }
  }
}

TEST(HfsJournal, FollowsAnHfsWrapperOnlyWhenAsked) {
  // The wrapper's allocation blocks start at sector 24; the HFS+ volume is its blocks 5 onwards.
  constexpr uint32_t kWrapperBlock = 4096;
  // 24 x 512 + 5 x 4096 = 12288 + 20480 = 32768, the byte where the embedded HFS+ volume begins.
  constexpr uint64_t kEmbedded = 24 * 512 + 5 * kWrapperBlock;
  // One extra wrapper block after the embedded volume keeps it wholly inside the medium.
  MemoryMedia media(kEmbedded + kVolumeBytes + kWrapperBlock);
  // Wrapper header: "BD", allocation block size at +20, first block sector at +28, and at +124 the
  // embedded signature, start block and block count.
  media.PutText(1024, "BD");
  media.Put32(1024 + 20, kWrapperBlock);
  media.Put16(1024 + 28, 24);
  media.PutText(1024 + 124, "H+");
  media.Put16(1024 + 126, 5);
  // 8 MiB / 4096 = 2048 blocks for the embedded volume.
  media.Put16(1024 + 128, kVolumeBytes / kWrapperBlock);
  // End 8192 differs from start 512, so the embedded journal holds transactions.
  PutVolume(media, kEmbedded, 512, 8192);
  EXPECT_EQ(JudgeHfsJournal(media, 0, media.length, true).state, HfsJournalState::HoldsTransactions);
  // With false the judge stays on the outer "BD" volume, which it takes as not journaled.
  EXPECT_EQ(JudgeHfsJournal(media, 0, media.length, false).state, HfsJournalState::NotJournaled);
  // An embedded volume said to run past the wrapper is not followed.
  media.Put16(1024 + 128, 0xFFFF);
  EXPECT_EQ(JudgeHfsJournal(media, 0, media.length, true).state, HfsJournalState::NotJournaled);
}

TEST(HfsJournal, AVolumeTooShortForItsHeaderCannotBeJudged) {
  MemoryMedia media(1024 * 1024);
  // A volume length of 1200 on a 1 MiB medium must give ReadFailed rather than a verdict drawn
  // from the zeros beyond it.
  EXPECT_EQ(JudgeHfsJournal(media, 0, 1200, true).problem, HfsJournalProblem::ReadFailed);
}

}  // namespace
