#include "byte_range_overlay.h"

#include <algorithm>
#include <cstring>
#include <iterator>

namespace {

// The end of [offset, offset + length), held at the top of the offset space.
uint64_t EndOf(uint64_t offset, uint32_t length) {
  return offset > UINT64_MAX - length ? UINT64_MAX : offset + length;
}

// The first range that ends after `offset` (the first that can meet a window starting there).
template <typename Ranges>
auto FirstEndingAfter(Ranges& ranges, uint64_t offset) {
  auto it = ranges.upper_bound(offset);
  if (it != ranges.begin()) {
    auto previous = std::prev(it);
    if (previous->first + previous->second.size() > offset) return previous;
  }
  return it;
}

// Calls copy(heldBytes, windowIndex, count) for every stretch where a held range meets the
// window [offset, offset + length).
template <typename Ranges, typename Copy>
void ForEachMeeting(Ranges& ranges, uint64_t offset, uint32_t length, Copy copy) {
  const uint64_t end = EndOf(offset, length);
  for (auto it = FirstEndingAfter(ranges, offset); it != ranges.end() && it->first < end; ++it) {
    const uint64_t from = std::max(it->first, offset);
    const uint64_t to = std::min<uint64_t>(it->first + it->second.size(), end);
    copy(it->second.data() + (from - it->first), from - offset, to - from);
  }
}

}  // namespace

void ByteRangeOverlay::Write(uint64_t offset, const uint8_t* data, uint32_t length) {
  if (length == 0) return;
  const uint64_t end = EndOf(offset, length);
  std::vector<uint8_t> tail;
  auto it = FirstEndingAfter(ranges_, offset);
  while (it != ranges_.end() && it->first < end) {
    std::vector<uint8_t>& bytes = it->second;
    const uint64_t rangeStart = it->first;
    // Only the last range met can run past the new one; its rest stays as a range of its own.
    if (rangeStart + bytes.size() > end) tail.assign(bytes.begin() + (end - rangeStart), bytes.end());
    if (rangeStart < offset) {
      bytes.resize(offset - rangeStart);
      ++it;
    } else {
      it = ranges_.erase(it);
    }
  }
  if (!tail.empty()) ranges_.emplace(end, std::move(tail));
  ranges_.emplace(offset, std::vector<uint8_t>(data, data + (end - offset)));
}

void ByteRangeOverlay::UpdateHeld(uint64_t offset, const uint8_t* data, uint32_t length) {
  ForEachMeeting(ranges_, offset, length, [data](uint8_t* held, uint64_t index, uint64_t count) {
    std::memcpy(held, data + index, count);
  });
}

void ByteRangeOverlay::CopyOver(uint64_t offset, uint8_t* buffer, uint32_t length) const {
  ForEachMeeting(ranges_, offset, length, [buffer](const uint8_t* held, uint64_t index, uint64_t count) {
    std::memcpy(buffer + index, held, count);
  });
}

bool ByteRangeOverlay::Meets(uint64_t offset, uint32_t length) const {
  if (length == 0) return false;
  auto it = FirstEndingAfter(ranges_, offset);
  return it != ranges_.end() && it->first < EndOf(offset, length);
}
