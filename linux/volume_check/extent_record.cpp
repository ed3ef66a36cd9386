#include "extent_record.h"

#include "big_endian.h"

ParsedExtentRecord ParseExtentRecord(const uint8_t* record, bool hfsPlus) {
  ParsedExtentRecord parsed;
  const int descriptors = hfsPlus ? 8 : 3;
  bool ended = false;
  for (int i = 0; i < descriptors; ++i) {
    Extent e;
    if (hfsPlus) {
      e.start = Get32(record + 8 * i);
      e.count = Get32(record + 8 * i + 4);
    } else {
      e.start = Get16(record + 4 * i);
      e.count = Get16(record + 4 * i + 2);
    }
    if (ended) {
      if (e.start != 0 || e.count != 0) parsed.junkAfterEnd = true;
      continue;
    }
    if (e.count == 0) {
      ended = true;
      if (e.start != 0) parsed.junkAfterEnd = true;
      continue;
    }
    parsed.extents.push_back(e);
    parsed.blocks += e.count;
  }
  parsed.full = !ended;
  return parsed;
}
