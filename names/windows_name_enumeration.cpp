#include "windows_name_enumeration.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "directory_name_cache.h"
#include "name_layer.h"
#include "raise_status.h"

namespace {

constexpr uint32_t kMaximumAttempts = 9999;

// The next suffix: the delimiter and a number while fewer than EnumLimit names were tried,
// afterwards four hexadecimal digits of a running sum, the delimiter and '1'.
size_t MakeSuffix(uint32_t attempts, uint32_t& number, uint16_t& sum, uint16_t step, char16_t* suffix) {
  Settings& settings = *g_names.settings;
  const char16_t delimiter = static_cast<char16_t>(SettingWord(settings.EnumDelimiter));
  const uint32_t limit = std::min(SettingWord(settings.EnumLimit), kEnumLimitMax);
  size_t length = 0;
  if (attempts < limit) {
    suffix[length++] = delimiter;
    char digits[12];
    const int count = std::snprintf(digits, sizeof digits, "%u", number++);
    for (int i = 0; i < count; ++i) suffix[length++] = static_cast<char16_t>(digits[i]);
  } else {
    sum = static_cast<uint16_t>(sum + step);
    static constexpr char kHex[] = "0123456789ABCDEF";
    for (int shift = 12; shift >= 0; shift -= 4) suffix[length++] = static_cast<char16_t>(kHex[(sum >> shift) & 0xF]);
    suffix[length++] = delimiter;
    suffix[length++] = u'1';
  }
  return length;
}

}  // namespace

void MakeNameUnique(uint32_t handle, char16_t* name, size_t* lengthBytes, size_t extensionPositionBytes,
                    size_t maximumBytes, uint32_t startNumber, uint32_t hash, bool force) {
  size_t length = *lengthBytes / 2;
  if (!force && !PinnedDirectoryHasName(handle, name, static_cast<uint16_t>(length * 2))) return;

  size_t position = std::min(extensionPositionBytes / 2, length);
  char16_t extension[256];
  const size_t extensionLength = std::min<size_t>(length - position, 11);
  std::memcpy(extension, name + position, extensionLength * 2);

  const uint16_t step = static_cast<uint16_t>((hash ^ (hash >> 16)) | 1);
  uint16_t sum = 0;
  uint32_t number = startNumber == 0 ? 1 : startNumber;
  for (uint32_t attempts = 0;; ) {
    char16_t suffix[16];
    const size_t suffixLength = MakeSuffix(attempts, number, sum, step, suffix);
    const size_t room = maximumBytes / 2 > suffixLength ? maximumBytes / 2 - suffixLength : 0;
    position = std::min(position, room);
    std::memcpy(name + position, suffix, suffixLength * 2);
    std::memcpy(name + position + suffixLength, extension, extensionLength * 2);
    length = position + suffixLength + extensionLength;
    *lengthBytes = length * 2;
    if (!PinnedDirectoryHasName(handle, name, static_cast<uint16_t>(length * 2))) return;
    if (++attempts >= kMaximumAttempts) RaiseStatus(STATUS_ACCESS_DENIED);
  }
}
