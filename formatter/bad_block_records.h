// The bad-block file (ID 5) of a new HFS volume: runs of bad allocation blocks become extents
// records of the extents tree, three runs to a record.
#pragma once
#include <cstdint>
#include <vector>

#include "format_context.h"

constexpr uint32_t BAD_BLOCK_FILE_ID = 5;

// The leaf records (8-byte key and three extent descriptors) for the set bits of `bitmap`, in
// key order: each record's start block is the number of bad blocks recorded before it.
std::vector<std::vector<uint8_t>> BadBlockRecords(const BlockBitmap& bitmap);
