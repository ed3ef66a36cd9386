// What one format run is given and what it keeps: the options, the bad blocks a surface scan
// found, the wrapper's creation date for the HFS+ volume inside it and the summary counters.
#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "hfs_layout.h"

struct FormatOptions {
  std::u16string label;  // decomposed UTF-16, checked as an HFS volume name
  bool hfsPlus = false;  // Mac OS Extended inside its FrameVolume
  bool floppy = false;   // a 1.44 MB floppy: 2880 sectors, boot blocks filled with 0xF6
  bool superDisk = false;  // SuperDisk media: their own first 1024 bytes
};

// One bit per allocation block, most significant bit first within each byte.
class BlockBitmap {
 public:
  static constexpr uint32_t kBlocks = 65536;
  bool Test(uint32_t block) const { return block < kBlocks && (bits_[block / 8] & (0x80u >> (block % 8))); }
  void Set(uint32_t block) {
    if (block < kBlocks) bits_[block / 8] = static_cast<uint8_t>(bits_[block / 8] | (0x80u >> (block % 8)));
  }
  uint32_t Count() const;
  const uint8_t* Bytes() const { return bits_.data(); }

 private:
  std::array<uint8_t, kBlocks / 8> bits_{};
};

// The four byte counts shown when a format ends.
struct SummaryCounters {
  uint64_t total = 0;
  uint64_t system = 0;
  uint64_t bad = 0;
  uint64_t available = 0;
};

struct FormatContext {
  // Set by the surface scan when it found bad blocks: the volume is then plain HFS with the
  // scan's layout and these blocks recorded in the bad-block file.
  bool badSectorFlag = false;
  BlockBitmap badBlocks;
  HfsLayout scanLayout;
  // The FrameVolume's creation date (host time), given to the HFS+ volume inside it.
  uint64_t wrapperCreateDate = 0;
  SummaryCounters summary;

  // Where this run put volume signatures, so that a failed run can take them away again.
  bool wroteToArea = false;
  uint32_t areaSectors = 0;
  bool embedded = false;
  uint64_t embedOffset = 0;
  uint64_t embedLength = 0;
};

// The progress callback: a negative value sets the range 0..-value; returns true to stop the run.
class FormatProgress {
 public:
  virtual ~FormatProgress() = default;
  virtual bool Report(uint32_t step, int64_t value) = 0;
};
