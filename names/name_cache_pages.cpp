/*
 * Keeps a directory's cached entries in a doubly linked chain of fixed-size pages that starts at
 * the slot's firstPage. Each page begins with the next-page pointer, then the previous-page
 * pointer, then packed entries ended by a two-byte zero, and every walk stops where EntrySize
 * reads that zero. Appending fills the first page with room or links a fresh page at the tail;
 * removal shifts the rest of its page down and frees a page left empty. Allocation and freeing
 * keep g_nameCache.pageCount current through the interlocked operations, and allocation may evict
 * other directories first.
 */
#include "name_cache_pages.h"

#include <cstring>

#include "name_cache_buckets.h"
#include "name_cache_entry.h"
#include "name_layer.h"

namespace {

// Copies the bytes rather than dereferencing a cast pointer, so nothing is assumed about the
// alignment of a position inside the byte page.
uint8_t* ReadPointer(const uint8_t* at) {
  uint8_t* pointer;
  std::memcpy(&pointer, at, sizeof pointer);
  return pointer;
}

void WritePointer(uint8_t* at, uint8_t* pointer) { std::memcpy(at, &pointer, sizeof pointer); }

// The header layout: the next page sits at offset 0 and the previous page one pointer further on,
// which together fill kNamePageHeaderBytes.
uint8_t* PreviousNamePage(const uint8_t* page) { return ReadPointer(page + sizeof(uint8_t*)); }
void SetNextNamePage(uint8_t* page, uint8_t* next) { WritePointer(page, next); }
void SetPreviousNamePage(uint8_t* page, uint8_t* previous) { WritePointer(page + sizeof(uint8_t*), previous); }

// Bytes of the page in use: the header and the entries, not the terminator.
size_t PageUsedBytes(uint8_t* page) {
  uint8_t* entry = FirstPageEntry(page);
  while (EntrySize(entry) != 0) entry += EntrySize(entry);
  // The offset of the terminator: a 16-byte header followed by entries of 40 and 24 bytes gives
  // 80, with the terminator at bytes 80 and 81.
  return static_cast<size_t>(entry - page);
}

void PutTerminator(uint8_t* at) { std::memset(at, 0, 2); }

void FreeNamePage(uint8_t* page) {
  NamePlatform().Free(page);
  // Adding 0xFFFFFFFF to the 32-bit count wraps around, so it takes one page off the count.
  NamePlatform().Interlocked(InterlockedOp::Add, &g_nameCache.pageCount, 32, 0xFFFFFFFFu);
}

void UnlinkNamePage(NameCacheSlot& slot, uint8_t* page) {
  uint8_t* previous = PreviousNamePage(page);
  uint8_t* next = NextNamePage(page);
  // A page with no previous page is the head, so the slot's firstPage moves on to the next page.
  // The unlinked page's own pointers are left as they are.
  if (previous)
    SetNextNamePage(previous, next);
  else
    slot.firstPage = next;
  if (next) SetPreviousNamePage(next, previous);
}

}  // namespace

uint8_t* NextNamePage(const uint8_t* page) { return ReadPointer(page); }

uint8_t* NextPageEntry(uint8_t* entry) {
  uint8_t* next = entry + EntrySize(entry);
  // Checks only the entry that follows; `entry` itself must not be the terminator.
  return EntrySize(next) == 0 ? nullptr : next;
}

uint8_t* FindNameEntry(const NameCacheSlot& slot, const char16_t* name, uint16_t lengthBytes, uint32_t nodeId) {
  // Searches pages in chain order and then entries in page order, so when several entries match,
  // only the first is ever returned.
  for (uint8_t* page = slot.firstPage; page; page = NextNamePage(page))
    for (uint8_t* entry = FirstPageEntry(page); EntrySize(entry) != 0; entry += EntrySize(entry))
      if (NameEntryMatches(entry, name, lengthBytes, nodeId)) return entry;
  return nullptr;
}

uint32_t NamePageCount() {
  return NamePlatform().Interlocked(InterlockedOp::Read, &g_nameCache.pageCount, 32, 0);
}

uint8_t* AllocateNamePage(NameCacheBucketSet held) {
  // The budget is checked against the current count before allocating. `held` tells the eviction
  // which bucket locks this caller already holds.
  if (NamePageCount() >= SettingWord(g_names.settings->NameCache4kPagesThreshold)) EvictForPageBudget(held);
  auto* page = static_cast<uint8_t*>(NamePlatform().Allocate(kNamePageBytes, 0));
  NamePlatform().Interlocked(InterlockedOp::Add, &g_nameCache.pageCount, 32, 1);
  SetNextNamePage(page, nullptr);
  SetPreviousNamePage(page, nullptr);
  // A terminator right after the header makes the new page read as empty.
  PutTerminator(FirstPageEntry(page));
  return page;
}

void AppendNameEntry(NameCacheSlot& slot, const uint8_t* record, uint16_t size, NameCacheBucketSet held) {
  uint8_t* last = nullptr;
  for (uint8_t* page = slot.firstPage; page; page = NextNamePage(page)) {
    const size_t used = PageUsedBytes(page);
    // The extra 2 bytes keep room for the terminator. With 4000 bytes used, a 94-byte record fits
    // exactly (4000+94+2=4096), but a 95-byte one goes on to the next page.
    if (used + size + 2 <= kNamePageBytes) {
      // The record overwrites the old terminator at `used`, and a new terminator follows it.
      std::memcpy(page + used, record, size);
      PutTerminator(page + used + size);
      return;
    }
    last = page;
  }
  // No page had room; the loop walked the whole chain, so `last` is the tail, or null when the
  // slot had no pages.
  uint8_t* page = AllocateNamePage(held);
  std::memcpy(FirstPageEntry(page), record, size);
  PutTerminator(FirstPageEntry(page) + size);
  SetPreviousNamePage(page, last);
  if (last)
    SetNextNamePage(last, page);
  else
    slot.firstPage = page;
}

bool RemoveNameEntry(NameCacheSlot& slot, uint32_t nodeId, uint16_t* removedFlags) {
  for (uint8_t* page = slot.firstPage; page; page = NextNamePage(page)) {
    for (uint8_t* entry = FirstPageEntry(page); EntrySize(entry) != 0; entry += EntrySize(entry)) {
      if (EntryNodeId(entry) != nodeId) continue;
      *removedFlags = EntryFlags(entry);
      uint8_t* rest = entry + EntrySize(entry);
      // Counts the bytes after the removed entry, including the terminator. With used 80 and a
      // 40-byte entry at offset 16, rest is at 56 and 80+2-56=26 bytes move: the 24-byte entry and
      // the terminator.
      const size_t restBytes = PageUsedBytes(page) + 2 - static_cast<size_t>(rest - page);  // with the terminator
      // memmove, because the source and destination ranges overlap.
      std::memmove(entry, rest, restBytes);
      // The page is empty once its first entry is the terminator; such a page is not kept in the
      // chain. Only the first entry with `nodeId` is removed.
      if (EntrySize(FirstPageEntry(page)) == 0) {
        UnlinkNamePage(slot, page);
        FreeNamePage(page);
      }
      return true;
    }
  }
  return false;
}

void FreeNamePages(NameCacheSlot& slot) {
  uint8_t* page = slot.firstPage;
  // The slot is cleared before the walk, so afterwards it reads as not built.
  slot.firstPage = nullptr;
  while (page) {
    uint8_t* next = NextNamePage(page);
    FreeNamePage(page);
    page = next;
  }
}
