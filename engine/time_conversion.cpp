// Mac dates (seconds since 1904) and host times (100 ns units since 1601).
#include "platform_services.h"

namespace {
constexpr uint64_t kSecondsFrom1601To1904 = 9561628800ull;
constexpr uint64_t kUnitsPerSecond = 10000000ull;
}  // namespace

uint64_t PlatformServices::MacTimeToHostTime(uint32_t seconds, bool local) {
  if (seconds == 0) return 0;
  uint64_t time = (seconds + kSecondsFrom1601To1904) * kUnitsPerSecond;
  return local ? LocalToUtc(time) : time;
}

uint32_t PlatformServices::HostTimeToMacTime(uint64_t time, bool local) {
  if (time == 0) return 0;
  if (local) time = UtcToLocal(time);
  return static_cast<uint32_t>(time / kUnitsPerSecond - kSecondsFrom1601To1904);
}

uint32_t FoldHash(uint32_t a, uint32_t b, uint32_t modulus) {
  uint32_t x = a ^ b;
  if (modulus == 0) return x;
  if (modulus == 1) return 0;  // every value folds to 0 modulo 1; the loop below would not end
  while (x >= modulus) x = (x / modulus) ^ (x % modulus);
  return x;
}
