#include <bit>

#include "format_context.h"

uint32_t BlockBitmap::Count() const {
  uint32_t count = 0;
  for (uint8_t byte : bits_) count += static_cast<uint32_t>(std::popcount(byte));
  return count;
}
