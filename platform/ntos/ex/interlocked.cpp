/*
 * Serialises every read, exchange and add on 8-, 16- or 32-bit words through one process-wide
 * mutex; the entry point checks the address and width and picks the matching template instance,
 * which returns the old value.
 */
#include "interlocked.h"

#include <mutex>

#include "raise_status.h"

namespace ntos {
namespace {

std::mutex& GlobalInterlockedLock() {
  // A function-local static, so it is built on first use whatever the order of static
  // initialisation.
  static std::mutex lock;
  return lock;
}

template <typename Word>
uint32_t Apply(InterlockedOperation op, void* address, uint32_t value) {
  Word* word = static_cast<Word*>(address);
  std::lock_guard<std::mutex> guard(GlobalInterlockedLock());
  const Word before = *word;
  switch (op) {
    case InterlockedOperation::Read:
      break;
    case InterlockedOperation::Exchange:
      *word = static_cast<Word>(value);
      break;
    case InterlockedOperation::Add:
      *word = static_cast<Word>(before + value);
      break;
    default:
      RaiseStatus(STATUS_INVALID_PARAMETER);
  }
  return before;
}

}  // namespace

uint32_t InterlockedUnderGlobalLock(InterlockedOperation op, void* address, int widthBits, uint32_t value) {
  if (address == nullptr) RaiseStatus(STATUS_INVALID_PARAMETER);
  switch (widthBits) {
    case 8:
      return Apply<uint8_t>(op, address, value);
    case 16:
      return Apply<uint16_t>(op, address, value);
    case 32:
      return Apply<uint32_t>(op, address, value);
    default:
      RaiseStatus(STATUS_INVALID_PARAMETER);
  }
}

}  // namespace ntos
