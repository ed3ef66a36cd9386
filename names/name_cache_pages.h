// The chain of 4096-byte pages that holds one directory's entries. A page holds the next and the
// previous page (pointers), then entries packed one after another, then a 16-bit 0.
#pragma once
#include <cstddef>
#include <cstdint>

#include "name_cache_state.h"

constexpr size_t kNamePageBytes = 4096;
constexpr size_t kNamePageHeaderBytes = 2 * sizeof(uint8_t*);

// The first entry of a page, the entry after `entry`, and the page after `page` (null at the end).
inline uint8_t* FirstPageEntry(uint8_t* page) { return page + kNamePageHeaderBytes; }
uint8_t* NextPageEntry(uint8_t* entry);  // null at the terminator
uint8_t* NextNamePage(const uint8_t* page);

// The first entry of the directory, in chain and page order, that matches (see NameEntryMatches);
// null when none does.
uint8_t* FindNameEntry(const NameCacheSlot& slot, const char16_t* name, uint16_t lengthBytes, uint32_t nodeId);

// Appends a packed entry to the first page with room for it, or to a new page linked after the
// last one. A new page is taken under the page budget (see AllocateNamePage); the slot must be
// pinned so that the budget cannot evict it.
void AppendNameEntry(NameCacheSlot& slot, const uint8_t* record, uint16_t size, NameCacheBucketSet held);

// Removes the entry of `nodeId`, moving the rest of its page down; a page left empty is unlinked
// and freed. Returns false when no entry has that node ID.
bool RemoveNameEntry(NameCacheSlot& slot, uint32_t nodeId, uint16_t* removedFlags);

// Frees every page of the slot.
void FreeNamePages(NameCacheSlot& slot);

// A new, empty, unlinked page. When the page count has reached "NameCache4kPagesThreshold", one
// directory of every bucket is evicted first (see EvictForPageBudget), so the threshold is a soft
// limit. A failed allocation raises STATUS_INSUFFICIENT_RESOURCES.
uint8_t* AllocateNamePage(NameCacheBucketSet held);

// Pages in use by the whole cache.
uint32_t NamePageCount();
