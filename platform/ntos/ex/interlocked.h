// Interlocked read / exchange / add on 8, 16 and 32-bit words, all serialised by one lock
// shared by every caller in the process (the driver's global spin lock).
#pragma once
#include <cstdint>


namespace ntos {

enum class InterlockedOperation { Read, Exchange, Add };

// Returns the word's value before the operation (zero-extended). Exchange stores the low
// `widthBits` bits of `value`; add wraps modulo 2^widthBits. Any other width, or a null
// address, raises STATUS_INVALID_PARAMETER.
uint32_t InterlockedUnderGlobalLock(InterlockedOperation op, void* address, int widthBits, uint32_t value);

}  // namespace ntos
