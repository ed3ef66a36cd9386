#include "page_cache_stream.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "raise_status.h"

namespace {

// Runs `body`, turning an exhausted heap into the engine's status.
template <typename Body>
void WithStatusForAllocation(Body&& body) {
  try {
    body();
  } catch (const std::bad_alloc&) {
    RaiseStatus(STATUS_INSUFFICIENT_RESOURCES);
  }
}

void CheckTransfer(NTSTATUS status, uint32_t moved, uint32_t expected) {
  if (!NT_SUCCESS(status)) RaiseStatus(status);
  if (moved != expected) RaiseStatus(STATUS_DRIVER_INTERNAL_ERROR);
}

}  // namespace

PageCacheStream::PageCacheStream(uint64_t size, StreamCallback read, StreamCallback write,
                                 void* context)
    : read_(read), write_(write), context_(context), size_(size) {
  if (read == nullptr || write == nullptr) RaiseStatus(STATUS_INVALID_PARAMETER);
}

void PageCacheStream::CheckRange(uint64_t offset, uint32_t length) const {
  if (offset > size_ || length > size_ - offset) RaiseStatus(STATUS_END_OF_FILE);
}

uint32_t PageCacheStream::BytesInStream(uint64_t pageIndex) const {
  const uint64_t start = pageIndex * kPageSize;
  return start >= size_ ? 0 : static_cast<uint32_t>(std::min<uint64_t>(kPageSize, size_ - start));
}

void PageCacheStream::Fill(uint64_t offset, uint32_t length, uint8_t* into) {
  uint32_t moved = 0;
  const NTSTATUS status = read_(context_, offset, length, into, false, &moved);
  CheckTransfer(status, moved, length);
}

// The page, made resident. A page about to be overwritten in full needs no fill; otherwise
// the part inside the stream is read and the rest stays zero.
PageCacheStream::Page& PageCacheStream::ResidentPage(uint64_t pageIndex, bool overwrittenWhole) {
  auto found = pages_.find(pageIndex);
  if (found != pages_.end()) return found->second;
  Page page{std::make_unique<uint8_t[]>(kPageSize), false};
  if (!overwrittenWhole) Fill(pageIndex * kPageSize, BytesInStream(pageIndex), page.data.get());
  return pages_.emplace(pageIndex, std::move(page)).first->second;
}

void PageCacheStream::Read(uint64_t offset, uint32_t length, void* buffer) {
  std::lock_guard<std::mutex> guard(mutex_);
  CheckRange(offset, length);
  uint8_t* out = static_cast<uint8_t*>(buffer);
  WithStatusForAllocation([&] {
    uint64_t position = offset;
    const uint64_t end = offset + length;
    while (position < end) {
      const uint64_t index = position / kPageSize;
      const uint32_t inPage = static_cast<uint32_t>(position % kPageSize);
      const uint32_t count = static_cast<uint32_t>(std::min<uint64_t>(kPageSize - inPage, end - position));
      std::memcpy(out, ResidentPage(index, false).data.get() + inPage, count);
      out += count;
      position += count;
    }
  });
}

void PageCacheStream::Write(uint64_t offset, uint32_t length, const void* buffer) {
  std::lock_guard<std::mutex> guard(mutex_);
  CheckRange(offset, length);
  if (length == 0) return;
  const uint64_t end = offset + length;
  const uint64_t firstIndex = offset / kPageSize;
  const uint64_t lastIndex = (end - 1) / kPageSize;
  // Every page is made resident before any byte changes, so a failed fill leaves the
  // stream as it was.
  WithStatusForAllocation([&] {
    for (uint64_t index = firstIndex; index <= lastIndex; ++index) {
      const uint64_t pageStart = index * kPageSize;
      const bool whole = offset <= pageStart && end >= pageStart + BytesInStream(index);
      ResidentPage(index, whole);
    }
  });
  const uint8_t* in = static_cast<const uint8_t*>(buffer);
  uint64_t position = offset;
  while (position < end) {
    Page& page = pages_.at(position / kPageSize);
    const uint32_t inPage = static_cast<uint32_t>(position % kPageSize);
    const uint32_t count = static_cast<uint32_t>(std::min<uint64_t>(kPageSize - inPage, end - position));
    std::memcpy(page.data.get() + inPage, in, count);
    page.dirty = true;
    in += count;
    position += count;
  }
}

void PageCacheStream::SetSize(uint64_t size) {
  std::lock_guard<std::mutex> guard(mutex_);
  if (size < size_) {
    const uint64_t firstDropped = size / kPageSize + (size % kPageSize != 0 ? 1 : 0);
    pages_.erase(pages_.lower_bound(firstDropped), pages_.end());
    // Keep the bytes past the end of a partial last page zero, as a fresh fill leaves them.
    auto last = pages_.find(size / kPageSize);
    const uint32_t kept = static_cast<uint32_t>(size % kPageSize);
    if (kept != 0 && last != pages_.end()) {
      std::memset(last->second.data.get() + kept, 0, kPageSize - kept);
    }
  } else if (size > size_) {
    GrowFrom(size_, size);
  }
  size_ = size;
}

// A resident partial last page holds zeros past the old size; those bytes now belong to the
// stream, so they must show the medium like any page filled later. A clean page is simply
// dropped (and read again when used); a dirty one has the new part read into it.
void PageCacheStream::GrowFrom(uint64_t oldSize, uint64_t newSize) {
  const uint32_t oldBytes = static_cast<uint32_t>(oldSize % kPageSize);
  if (oldBytes == 0) return;
  auto last = pages_.find(oldSize / kPageSize);
  if (last == pages_.end()) return;
  if (!last->second.dirty) {
    pages_.erase(last);
    return;
  }
  const uint64_t pageStart = last->first * kPageSize;
  const uint32_t newBytes = static_cast<uint32_t>(std::min<uint64_t>(kPageSize, newSize - pageStart));
  Fill(oldSize, newBytes - oldBytes, last->second.data.get() + oldBytes);
}

void PageCacheStream::Flush() {
  std::lock_guard<std::mutex> guard(mutex_);
  WithStatusForAllocation([&] {
    auto page = pages_.begin();
    while (page != pages_.end()) {
      page = page->second.dirty ? WriteBackRun(page) : std::next(page);
    }
  });
}

// Writes back the dirty pages that follow `first` without a gap, up to kMaxWriteBack bytes,
// in one callback; returns the page after the run.
PageCacheStream::PageTable::iterator PageCacheStream::WriteBackRun(PageTable::iterator first) {
  constexpr uint64_t kMaxPages = kMaxWriteBack / kPageSize;
  auto after = first;
  uint64_t pages = 0;
  while (after != pages_.end() && after->second.dirty && after->first == first->first + pages &&
         pages < kMaxPages) {
    ++after;
    ++pages;
  }
  const uint32_t bytes =
      static_cast<uint32_t>((pages - 1) * kPageSize + BytesInStream(first->first + pages - 1));

  uint8_t* source = first->second.data.get();
  std::vector<uint8_t> joined;
  if (pages > 1) {
    joined.resize(pages * kPageSize);
    uint8_t* out = joined.data();
    for (auto page = first; page != after; ++page, out += kPageSize) {
      std::memcpy(out, page->second.data.get(), kPageSize);
    }
    source = joined.data();
  }
  uint32_t moved = 0;
  const NTSTATUS status = write_(context_, first->first * kPageSize, bytes, source, false, &moved);
  CheckTransfer(status, moved, bytes);
  for (auto page = first; page != after; ++page) page->second.dirty = false;
  return after;
}

void PageCacheStream::Lock(bool exclusive) { lock_.Acquire(exclusive, true); }

void PageCacheStream::Unlock() { lock_.Release(); }

uint64_t PageCacheStream::Size() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return size_;
}

size_t PageCacheStream::ResidentPages() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return pages_.size();
}

CachedStream* PageCacheStreamFactory::Create(BlockDevice* /*device*/, uint64_t size,
                                             StreamCallback read, StreamCallback write,
                                             void* context) {
  CachedStream* stream = new (std::nothrow) PageCacheStream(size, read, write, context);
  if (stream == nullptr) RaiseStatus(STATUS_INSUFFICIENT_RESOURCES);
  return stream;
}

void PageCacheStreamFactory::Close(CachedStream* stream) { delete stream; }
