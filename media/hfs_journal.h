// Whether a journaled HFS+ volume may be changed without replaying its journal.
//
// The system does not replay HFS+ journals. A volume whose journal is empty is used as usual
// (whoever changes it stamps its own lastMountedVersion, so a journaling system will not replay
// the stale journal). A journal that still holds transactions, or one that cannot be judged,
// leaves the volume's structures possibly stale: such a volume is used read-only.
//
// The volume header (attributes bit 13, journalInfoBlock), the JournalInfoBlock (big-endian:
// flags, 32 bytes of device signature, offset and size from the volume start) and the journal
// header (magic 0x4A4E4C78, endian mark 0x12345678, start, end; in the byte order of the system
// that wrote it) are read through the media reader. Nothing read is trusted: every position is
// checked against the volume's length before it is read.
#pragma once
#include <cstdint>

#include "media_reader.h"

enum class HfsJournalState {
  NotJournaled,       // an HFS volume, or an HFS+ volume without the journaled attribute
  Empty,              // the journal needs initialising, or its start equals its end
  HoldsTransactions,  // start differs from end: changes not yet written to the volume
  CannotBeJudged,     // see HfsJournalProblem
};

enum class HfsJournalProblem {
  None,
  ReadFailed,           // the volume header, info block or journal header could not be read
  InfoBlockOutside,     // the journal info block lies beyond the volume
  OnOtherDevice,        // the journal is kept on another device
  NotInFileSystem,      // the info block says neither "in this file system" nor "other device"
  JournalOutside,       // the journal lies beyond the volume
  BadSignature,         // the journal header has no journal magic and endian mark
};

struct HfsJournalVerdict {
  HfsJournalState state = HfsJournalState::NotJournaled;
  HfsJournalProblem problem = HfsJournalProblem::None;
  // Only for HoldsTransactions: the journal header's start and end.
  uint64_t start = 0;
  uint64_t end = 0;
};

// Judges the journal of the volume of `volumeLength` bytes at device offset `volumeStart`. With
// `followWrapper`, an HFS wrapper that embeds an HFS+ volume leads to the embedded volume (the
// one that is mounted); otherwise the wrapper itself is judged (NotJournaled).
HfsJournalVerdict JudgeHfsJournal(MediaReader& reader, uint64_t volumeStart, uint64_t volumeLength, bool followWrapper);
