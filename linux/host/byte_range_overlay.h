// Bytes written over a medium but not yet on it: non-overlapping ranges, keyed by their
// offset. A later write replaces the bytes of earlier ones where they overlap.
#pragma once
#include <cstdint>
#include <map>
#include <vector>

class ByteRangeOverlay {
 public:
  // Ranges by start offset; no two overlap.
  using Ranges = std::map<uint64_t, std::vector<uint8_t>>;

  // Keeps `length` bytes at `offset`, replacing whatever the overlay held there.
  void Write(uint64_t offset, const uint8_t* data, uint32_t length);
  // Replaces only bytes the overlay already holds inside [offset, offset + length); adds none.
  void UpdateHeld(uint64_t offset, const uint8_t* data, uint32_t length);
  // Copies the overlay's bytes inside [offset, offset + length) over `buffer`, which holds
  // the medium's bytes of that range.
  void CopyOver(uint64_t offset, uint8_t* buffer, uint32_t length) const;

  // Whether the overlay holds any byte inside [offset, offset + length).
  bool Meets(uint64_t offset, uint32_t length) const;

  const Ranges& ranges() const { return ranges_; }
  bool empty() const { return ranges_.empty(); }
  void Clear() { ranges_.clear(); }

 private:
  Ranges ranges_;
};
