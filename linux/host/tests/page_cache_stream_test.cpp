/*
 * Tests PageCacheStream, which serves byte reads and writes from whole pages that it fills and
 * writes back through two callbacks. FakeMedium stands behind those callbacks and records each
 * (offset, length) request, so the tests can assert exactly which pages are filled and which runs
 * are written back; failWith and shortBy make its transfers fail or fall short. The cases cover
 * single fills, end-of-file bounds, coalesced write-back capped at 256 KiB, failures that leave no
 * half-made page, resizing, the reader-writer lock, concurrent access and the factory's Create and
 * Close. The stream reports errors as StatusException, and StatusOf turns them back into a status.
 */
#include "page_cache_stream.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "raise_status.h"

namespace {

using namespace std::chrono_literals;

// The expected calls below use 4096 for this page size.
constexpr uint64_t kPage = PageCacheStream::kPageSize;

// The position / 509 term breaks the 256-byte period of position * 13, so bytes copied from the
// wrong offset do not match.
uint8_t PatternByte(uint64_t position) { return static_cast<uint8_t>(position * 13 + position / 509); }

// One recorded callback request. The defaulted == and the operator<< below let vectors of calls be
// compared with EXPECT_EQ and printed when a check fails.
struct Call {
  uint64_t offset;
  uint32_t length;
  bool operator==(const Call&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Call& call) {
  return out << "(" << call.offset << ", " << call.length << ")";
}

// The medium behind a stream, as the engine's callbacks would reach it: records every call
// and can fail or fall short on demand. Calls outside the medium are refused, so a stream
// that asks for bytes beyond its size is caught.
struct FakeMedium {
  explicit FakeMedium(uint64_t size) : bytes(size) {
    for (uint64_t i = 0; i < size; ++i) bytes[i] = PatternByte(i);
  }

  // Read and Write are static so they fit the stream's callback type; context is the FakeMedium
  // pointer handed to the stream in MakeStream.
  static NTSTATUS Read(void* context, uint64_t offset, uint32_t length, void* buffer,
                       bool isDescriptor, uint32_t* transferred) {
    return static_cast<FakeMedium*>(context)->Move(offset, length, buffer, isDescriptor,
                                                   transferred, false);
  }
  static NTSTATUS Write(void* context, uint64_t offset, uint32_t length, void* buffer,
                        bool isDescriptor, uint32_t* transferred) {
    return static_cast<FakeMedium*>(context)->Move(offset, length, buffer, isDescriptor,
                                                   transferred, true);
  }

  NTSTATUS Move(uint64_t offset, uint32_t length, void* buffer, bool isDescriptor,
                uint32_t* transferred, bool write) {
    // The lock is needed because the concurrency test reaches the callbacks from several threads.
    // The call is recorded before any check, so refused calls show up in reads and writes too.
    std::lock_guard<std::mutex> guard(mutex);
    (write ? writes : reads).push_back({offset, length});
    *transferred = 0;
    // The stream must never ask for a byte outside the medium. Comparing length with size -
    // offset, after offset <= size is known, avoids the overflow that offset + length could have.
    if (isDescriptor || offset > bytes.size() || length > bytes.size() - offset) {
      return STATUS_INVALID_PARAMETER;
    }
    // An injected failure moves nothing and leaves transferred at 0.
    if (!NT_SUCCESS(failWith)) return failWith;
    // shortBy trims the count; with length 4096 and shortBy 4096 the call succeeds with 0 bytes
    // moved.
    const uint32_t count = length > shortBy ? length - shortBy : 0;
    if (write) {
      std::memcpy(bytes.data() + offset, buffer, count);
    } else {
      std::memcpy(buffer, bytes.data() + offset, count);
    }
    *transferred = count;
    return STATUS_SUCCESS;
  }

  std::mutex mutex;
  std::vector<uint8_t> bytes;
  std::vector<Call> reads;
  std::vector<Call> writes;
  NTSTATUS failWith = STATUS_SUCCESS;
  uint32_t shortBy = 0;
};

// The stream's size is passed apart from the medium's, so tests can make a stream smaller than its
// medium.
PageCacheStream MakeStream(FakeMedium& medium, uint64_t size) {
  return PageCacheStream(size, &FakeMedium::Read, &FakeMedium::Write, &medium);
}

NTSTATUS StatusOf(const std::function<void()>& action) {
  try {
    action();
    return STATUS_SUCCESS;
  } catch (const StatusException& failure) {
    return failure.status;
  }
}

std::vector<uint8_t> ReadBytes(PageCacheStream& stream, uint64_t offset, uint32_t length) {
  std::vector<uint8_t> out(length);
  stream.Read(offset, length, out.data());
  return out;
}

std::vector<uint8_t> Pattern(uint64_t offset, uint32_t length) {
  std::vector<uint8_t> out(length);
  for (uint32_t i = 0; i < length; ++i) out[i] = PatternByte(offset + i);
  return out;
}

TEST(PageCacheStream, FillsEachPageOnceThroughTheReadCallback) {
  FakeMedium medium(5 * kPage);
  PageCacheStream stream = MakeStream(medium, 5 * kPage);

  // Offset 5000 lies in page 1, [4096, 8192), so the stream fills that whole page in one call.
  EXPECT_EQ(ReadBytes(stream, 5000, 10), Pattern(5000, 10));
  EXPECT_EQ(medium.reads, (std::vector<Call>{{4096, 4096}}));
  EXPECT_EQ(ReadBytes(stream, 4100, 100), Pattern(4100, 100));
  EXPECT_EQ(medium.reads.size(), 1u) << "resident page read again";

  // Bytes 4090 to 4101 straddle pages 0 and 1; page 1 is already resident, so only page 0 is
  // fetched.
  EXPECT_EQ(ReadBytes(stream, 4090, 12), Pattern(4090, 12));
  EXPECT_EQ(medium.reads, (std::vector<Call>{{4096, 4096}, {0, 4096}}));

  // Reading everything fetches only pages 2 to 4, bringing the total to five fills for five pages.
  EXPECT_EQ(ReadBytes(stream, 0, 5 * kPage), Pattern(0, 5 * kPage));
  EXPECT_EQ(medium.reads.size(), 5u);
  EXPECT_EQ(stream.ResidentPages(), 5u);
  EXPECT_TRUE(medium.writes.empty());
  stream.Flush();
  EXPECT_TRUE(medium.writes.empty()) << "clean pages written back";
}

TEST(PageCacheStream, PartialLastPageAsksOnlyForBytesInsideTheStream) {
  FakeMedium medium(10000);
  PageCacheStream stream = MakeStream(medium, 10000);
  EXPECT_EQ(ReadBytes(stream, 9990, 10), Pattern(9990, 10));
  // The last page starts at 8192, and only the 10000 - 8192 = 1808 bytes inside the stream are
  // asked for.
  EXPECT_EQ(medium.reads, (std::vector<Call>{{8192, 1808}}));
}

TEST(PageCacheStream, RangesBeyondTheSizeAreEndOfFile) {
  FakeMedium medium(10000);
  PageCacheStream stream = MakeStream(medium, 10000);
  uint8_t byte = 0;
  struct Case {
    uint64_t offset;
    uint32_t length;
    NTSTATUS status;
  };
  // An offset equal to the size is fine only with length 0; past it, even length 0 is end of file.
  // The UINT64_MAX cases have offset + length wrap, and they must still be refused.
  const Case cases[] = {
      {9999, 1, STATUS_SUCCESS},         {10000, 0, STATUS_SUCCESS},
      {9999, 2, STATUS_END_OF_FILE},     {10000, 1, STATUS_END_OF_FILE},
      {10001, 0, STATUS_END_OF_FILE},    {UINT64_MAX, 2, STATUS_END_OF_FILE},
      {UINT64_MAX - 1, 4, STATUS_END_OF_FILE},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> in(c.length);
    const std::vector<uint8_t> out(c.length, 0x5A);
    EXPECT_EQ(StatusOf([&] { stream.Read(c.offset, c.length, in.data()); }), c.status)
        << "read " << c.offset << "+" << c.length;
    EXPECT_EQ(StatusOf([&] { stream.Write(c.offset, c.length, out.data()); }), c.status)
        << "write " << c.offset << "+" << c.length;
  }
  // The (9999, 1) write was accepted, so that byte now reads 0x5A.
  stream.Read(9999, 1, &byte);
  EXPECT_EQ(byte, 0x5A) << "the accepted one-byte write";
}

TEST(PageCacheStream, FlushWritesBackExactlyTheDirtyPagesCoalesced) {
  // The size is 16484 bytes: four whole pages and a fifth that holds only 100 bytes.
  const uint64_t size = 4 * kPage + 100;
  FakeMedium medium(size);
  PageCacheStream stream = MakeStream(medium, size);
  std::vector<uint8_t> expected = medium.bytes;
  auto write = [&](uint64_t offset, std::vector<uint8_t> data) {
    stream.Write(offset, static_cast<uint32_t>(data.size()), data.data());
    std::copy(data.begin(), data.end(), expected.begin() + static_cast<ptrdiff_t>(offset));
  };
  write(100, std::vector<uint8_t>(10, 0x01));           // page 0, partial
  write(4096, std::vector<uint8_t>(4096, 0x02));        // page 1, whole: no fill
  write(12300, std::vector<uint8_t>(1, 0x03));          // page 3
  write(16400, std::vector<uint8_t>(50, 0x04));         // page 4, the partial last page
  // Partial writes to pages 0, 3 and 4 need a fill so that their other bytes keep the medium's
  // data. Page 4's fill is its 100 bytes, and page 1, wholly overwritten, needs none.
  EXPECT_EQ(medium.reads, (std::vector<Call>{{0, 4096}, {12288, 4096}, {16384, 100}}));
  EXPECT_TRUE(medium.writes.empty()) << "written before the flush";
  EXPECT_EQ(ReadBytes(stream, 0, static_cast<uint32_t>(size)), expected);

  stream.Flush();
  // Dirty pages 0 and 1 are adjacent and go out as one run of 8192. Clean page 2 breaks the run,
  // so pages 3 and 4 go out as 4096 + 100 = 4196 bytes.
  EXPECT_EQ(medium.writes, (std::vector<Call>{{0, 8192}, {12288, 4196}}));
  EXPECT_EQ(medium.bytes, expected);
  stream.Flush();
  EXPECT_EQ(medium.writes.size(), 2u) << "clean pages written again";

  // Bytes 4000 to 4199 fall in resident pages 0 and 1, so there is no fill, and the flush writes
  // them again as one run.
  write(4000, std::vector<uint8_t>(200, 0x05));  // dirties pages 0 and 1 again
  stream.Flush();
  EXPECT_EQ(medium.writes.back(), (Call{0, 8192}));
  EXPECT_EQ(medium.bytes, expected);
}

TEST(PageCacheStream, WriteBackRunsStopAt256KiB) {
  const uint64_t pages = 100;
  FakeMedium medium(pages * kPage);
  PageCacheStream stream = MakeStream(medium, pages * kPage);
  std::vector<uint8_t> data(pages * kPage, 0x77);
  stream.Write(0, static_cast<uint32_t>(data.size()), data.data());
  EXPECT_TRUE(medium.reads.empty()) << "whole pages need no fill";
  stream.Flush();
  // The 100 pages make 409600 bytes, split into a run of 64 pages (262144) and the remaining 36
  // pages (147456).
  EXPECT_EQ(medium.writes, (std::vector<Call>{{0, 262144}, {262144, 147456}}));
  EXPECT_EQ(medium.bytes, data);
}

TEST(PageCacheStream, FailedOrShortFillsRaiseAndLeaveNothingBehind) {
  struct Case {
    const char* what;
    NTSTATUS failWith;
    uint32_t shortBy;
    NTSTATUS raised;
  };
  // STATUS_BUFFER_OVERFLOW is a warning, which NT_SUCCESS treats as failure, and it is raised
  // unchanged. A short transfer, even with a success status, raises STATUS_DRIVER_INTERNAL_ERROR.
  const Case cases[] = {
      {"device error", STATUS_IO_DEVICE_ERROR, 0, STATUS_IO_DEVICE_ERROR},
      {"warning status", STATUS_BUFFER_OVERFLOW, 0, STATUS_BUFFER_OVERFLOW},
      {"one byte short", STATUS_SUCCESS, 1, STATUS_DRIVER_INTERNAL_ERROR},
      {"nothing moved", STATUS_SUCCESS, kPage, STATUS_DRIVER_INTERNAL_ERROR},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakeMedium medium(2 * kPage);
    PageCacheStream stream = MakeStream(medium, 2 * kPage);
    // Page 0 is made resident and clean before the fault is switched on, so only page 1's fill can
    // fail.
    ReadBytes(stream, 0, 1);  // page 0 resident and clean
    medium.failWith = c.failWith;
    medium.shortBy = c.shortBy;

    uint8_t buffer[8] = {};
    EXPECT_EQ(StatusOf([&] { stream.Read(4096, 8, buffer); }), c.raised);
    // A write across pages 0 and 1 fails on the fill of page 1 and changes neither.
    const std::vector<uint8_t> data(200, 0xAB);
    EXPECT_EQ(StatusOf([&] { stream.Write(4000, 200, data.data()); }), c.raised);
    // The failed fill of page 1 leaves no page 1 behind, and the write did not dirty page 0
    // either.
    EXPECT_EQ(stream.ResidentPages(), 1u);

    medium.failWith = STATUS_SUCCESS;
    medium.shortBy = 0;
    // Once the fault is off, reads across the boundary show the medium's bytes. The flush writes
    // nothing because page 0 stayed clean.
    EXPECT_EQ(ReadBytes(stream, 3990, 200), Pattern(3990, 200));
    stream.Flush();
    EXPECT_TRUE(medium.writes.empty());
  }
}

TEST(PageCacheStream, FailedOrShortWriteBackRaisesAndKeepsPagesDirty) {
  struct Case {
    const char* what;
    NTSTATUS failWith;
    uint32_t shortBy;
    NTSTATUS raised;
  };
  const Case cases[] = {
      {"device error", STATUS_MEDIA_WRITE_PROTECTED, 0, STATUS_MEDIA_WRITE_PROTECTED},
      {"short", STATUS_SUCCESS, 10, STATUS_DRIVER_INTERNAL_ERROR},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakeMedium medium(3 * kPage);
    PageCacheStream stream = MakeStream(medium, 3 * kPage);
    const std::vector<uint8_t> data(3 * kPage, 0xCD);
    stream.Write(0, static_cast<uint32_t>(data.size()), data.data());
    medium.failWith = c.failWith;
    medium.shortBy = c.shortBy;
    // Flush raises the failure itself, without returning a status.
    EXPECT_EQ(StatusOf([&] { stream.Flush(); }), c.raised);

    medium.failWith = STATUS_SUCCESS;
    medium.shortBy = 0;
    medium.writes.clear();
    stream.Flush();
    // After the failure all three pages are still dirty, so the next flush writes them as one
    // 12288-byte run.
    EXPECT_EQ(medium.writes, (std::vector<Call>{{0, 3 * kPage}}));
    EXPECT_EQ(medium.bytes, data);
  }
}

TEST(PageCacheStream, ShrinkingDropsPagesBeyondTheNewSize) {
  FakeMedium medium(3 * kPage);
  PageCacheStream stream = MakeStream(medium, 3 * kPage);
  const std::vector<uint8_t> data(3 * kPage, 0x11);
  stream.Write(0, static_cast<uint32_t>(data.size()), data.data());

  // The new size keeps page 0 and 10 bytes of page 1; page 2 is dropped.
  stream.SetSize(kPage + 10);
  EXPECT_EQ(stream.Size(), kPage + 10);
  EXPECT_EQ(stream.ResidentPages(), 2u);
  uint8_t byte = 0;
  EXPECT_EQ(StatusOf([&] { stream.Read(kPage + 10, 1, &byte); }), STATUS_END_OF_FILE);
  EXPECT_EQ(StatusOf([&] { stream.Write(kPage + 9, 2, &byte); }), STATUS_END_OF_FILE);

  stream.Flush();
  // Only the 4106 bytes inside the new size are written back. The dropped dirty page 2 never
  // reaches the medium, so its bytes keep the pattern.
  EXPECT_EQ(medium.writes, (std::vector<Call>{{0, kPage + 10}}));
  std::vector<uint8_t> expected = Pattern(0, 3 * kPage);
  std::fill_n(expected.begin(), kPage + 10, 0x11);
  EXPECT_EQ(medium.bytes, expected) << "dropped dirty pages reached the medium";
}

TEST(PageCacheStream, GrowingShowsTheMediumPastTheOldSize) {
  FakeMedium medium(3 * kPage);
  // A dirty partial last page has the new part read into it.
  {
    PageCacheStream stream = MakeStream(medium, kPage + 10);
    const uint8_t marker[4] = {9, 9, 9, 9};
    // Writing to the 10-byte last page fills only those 10 bytes.
    stream.Write(kPage + 2, 4, marker);
    EXPECT_EQ(medium.reads, (std::vector<Call>{{kPage, 10}}));
    // Growing to three pages reads the rest of dirty page 1, kPage - 10 bytes from kPage + 10, so
    // the marker is kept next to the medium's bytes.
    stream.SetSize(3 * kPage);
    EXPECT_EQ(medium.reads.back(), (Call{kPage + 10, kPage - 10}));
    std::vector<uint8_t> expected = Pattern(kPage, 2 * kPage);
    std::copy(marker, marker + 4, expected.begin() + 2);
    EXPECT_EQ(ReadBytes(stream, kPage, 2 * kPage), expected);
    stream.Flush();
    // Only page 1 is dirty; page 2 was never touched, so it is not written back.
    EXPECT_EQ(medium.writes, (std::vector<Call>{{kPage, kPage}}));
  }
  // A clean partial last page is dropped and read whole when next used.
  medium.reads.clear();
  {
    PageCacheStream stream = MakeStream(medium, kPage + 10);
    // This leaves a clean partial page; growing drops it, so the next read fetches page 1 whole.
    ReadBytes(stream, kPage, 10);
    stream.SetSize(2 * kPage);
    EXPECT_EQ(ReadBytes(stream, kPage + 10, 100), std::vector<uint8_t>(Pattern(kPage + 10, 100)));
    EXPECT_EQ(medium.reads, (std::vector<Call>{{kPage, 10}, {kPage, kPage}}));
  }
}

TEST(PageCacheStream, LockIsAReaderWriterLock) {
  FakeMedium medium(kPage);
  PageCacheStream stream = MakeStream(medium, kPage);
  // Two shared holds nest, and the exclusive Lock(true) must wait until both are released.
  stream.Lock(false);
  stream.Lock(false);  // nested shared
  std::atomic<bool> writerIn{false};
  std::thread writer([&] {
    stream.Lock(true);
    writerIn = true;
    stream.Unlock();
  });
  // The sleep gives the writer time to block on the lock; writerIn must still be false while the
  // shared holds last.
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(writerIn);
  stream.Unlock();
  stream.Unlock();
  writer.join();
  EXPECT_TRUE(writerIn);
}

TEST(PageCacheStream, ConcurrentWritersAndReadersKeepEveryByte) {
  constexpr int kThreads = 4;
  constexpr uint64_t kSize = 64 * kPage + 123;
  FakeMedium medium(kSize);
  PageCacheStream stream = MakeStream(medium, kSize);
  std::vector<std::thread> threads;
  std::atomic<bool> mismatch{false};
  for (int t = 0; t < kThreads; ++t) {
    // Thread t writes slices t, t + 4, t + 8, and so on, and reads each back at once, while other
    // threads change the same pages.
    threads.emplace_back([&, t] {
      // Each thread owns every kThreads-th 1000-byte slice; slices straddle page boundaries,
      // so threads share pages.
      for (uint64_t slice = static_cast<uint64_t>(t); slice * 1000 < kSize; slice += kThreads) {
        const uint64_t offset = slice * 1000;
        // kSize is 262267, so the last slice, at 262000, holds only 267 bytes.
        const uint32_t length = static_cast<uint32_t>(std::min<uint64_t>(1000, kSize - offset));
        const std::vector<uint8_t> data(length, static_cast<uint8_t>(0x80 + t));
        stream.Write(offset, length, data.data());
        if (ReadBytes(stream, offset, length) != data) mismatch = true;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_FALSE(mismatch);
  stream.Flush();
  for (uint64_t i = 0; i < kSize; ++i) {
    // Byte i lies in slice i / 1000, which belongs to thread (i / 1000) % 4 and holds 0x80 plus
    // that thread's number.
    ASSERT_EQ(medium.bytes[i], 0x80 + (i / 1000) % kThreads) << "byte " << i;
  }
}

TEST(PageCacheStreamFactory, CloseDiscardsDirtyPagesWithoutWriting) {
  FakeMedium medium(2 * kPage);
  PageCacheStreamFactory factory;
  CachedStream* stream = factory.Create(nullptr, 2 * kPage, &FakeMedium::Read, &FakeMedium::Write,
                                        &medium);
  const uint8_t data[3] = {1, 2, 3};
  stream->Write(10, 3, data);
  // Close drops the dirty page without writing it back, and a following Close(nullptr) must not
  // raise.
  factory.Close(stream);
  factory.Close(nullptr);
  EXPECT_TRUE(medium.writes.empty());
  EXPECT_EQ(medium.bytes, Pattern(0, 2 * kPage));
}

// A null read or write callback makes Create raise STATUS_INVALID_PARAMETER.
TEST(PageCacheStreamFactory, MissingCallbacksAreRejected) {
  PageCacheStreamFactory factory;
  FakeMedium medium(kPage);
  EXPECT_EQ(StatusOf([&] { factory.Create(nullptr, kPage, nullptr, &FakeMedium::Write, &medium); }),
            STATUS_INVALID_PARAMETER);
  EXPECT_EQ(StatusOf([&] { factory.Create(nullptr, kPage, &FakeMedium::Read, nullptr, &medium); }),
            STATUS_INVALID_PARAMETER);
}

}  // namespace
