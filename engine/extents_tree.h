// Key comparison hook of the extents tree: file ID, then fork type, then start block.
#pragma once
#include <cstdint>

struct BTreeRequest;

int CompareExtentsKeys(BTreeRequest* request, const uint8_t* record, uint32_t recordSize);
