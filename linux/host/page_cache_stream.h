// CachedStream for the Linux host: an in-memory cache of 4096-byte pages, filled and written
// back only through the engine's read and write callbacks (never directly on the device).
//
// Pages are kept from their first use until the stream is closed or shrunk, so memory grows
// with the pages touched, never beyond the stream's size. One internal mutex guards the page
// table and is held across callbacks, so concurrent Read and Write calls are safe; a callback
// must therefore not use the same stream again.
#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

#include "cached_stream.h"
#include "ex/executive_resource.h"

class PageCacheStream final : public CachedStream {
 public:
  static constexpr uint32_t kPageSize = 4096;
  // Adjacent dirty pages are written back together, up to this many bytes per callback.
  static constexpr uint32_t kMaxWriteBack = 256 * 1024;

  // Raises STATUS_INVALID_PARAMETER when a callback is missing.
  PageCacheStream(uint64_t size, StreamCallback read, StreamCallback write, void* context);

  // Both raise STATUS_END_OF_FILE for a range beyond the size, the read callback's status
  // when a fill fails, and STATUS_DRIVER_INTERNAL_ERROR when it moves fewer bytes than asked.
  // A failed Write changes nothing.
  void Read(uint64_t offset, uint32_t length, void* buffer) override;
  void Write(uint64_t offset, uint32_t length, const void* buffer) override;
  // Pages beyond a smaller size are dropped, dirty or not. When the size grows, the bytes
  // between the old and the new size in a resident last page are read through the callback.
  void SetSize(uint64_t size) override;
  // Writes every dirty page back in ascending order; a page stays dirty until its write-back
  // succeeds.
  void Flush() override;
  void Lock(bool exclusive) override;
  void Unlock() override;

  uint64_t Size() const;
  size_t ResidentPages() const;

 private:
  struct Page {
    std::unique_ptr<uint8_t[]> data;
    bool dirty = false;
  };
  using PageTable = std::map<uint64_t, Page>;

  void CheckRange(uint64_t offset, uint32_t length) const;
  uint32_t BytesInStream(uint64_t pageIndex) const;
  Page& ResidentPage(uint64_t pageIndex, bool overwrittenWhole);
  void Fill(uint64_t offset, uint32_t length, uint8_t* into);
  PageTable::iterator WriteBackRun(PageTable::iterator first);
  void GrowFrom(uint64_t oldSize, uint64_t newSize);

  const StreamCallback read_;
  const StreamCallback write_;
  void* const context_;
  mutable std::mutex mutex_;
  uint64_t size_;
  PageTable pages_;
  ntos::ExecutiveResource lock_;
};

class PageCacheStreamFactory final : public CachedStreamFactory {
 public:
  // The device is not used: every transfer goes through the callbacks.
  CachedStream* Create(BlockDevice* device, uint64_t size, StreamCallback read,
                       StreamCallback write, void* context) override;
  // Discards the stream and its dirty pages without writing them. Null is ignored.
  void Close(CachedStream* stream) override;
};
