#include "utf8.h"

#include "cli_error.h"
#include "utf_text.h"

std::u16string TerminalToUtf16(std::string_view text) {
  std::optional<std::u16string> converted = Utf8ToUtf16(text);
  if (!converted) throw CliError("a name is not valid UTF-8");
  return *converted;
}

std::string Utf16ToTerminal(std::u16string_view text) {
  std::u16string repaired(text);
  for (size_t i = 0; i < repaired.size(); ++i) {
    char16_t c = repaired[i];
    bool high = c >= 0xD800 && c <= 0xDBFF;
    bool low = c >= 0xDC00 && c <= 0xDFFF;
    if (high && i + 1 < repaired.size() && repaired[i + 1] >= 0xDC00 && repaired[i + 1] <= 0xDFFF) {
      ++i;
    } else if (high || low) {
      repaired[i] = 0xFFFD;
    }
  }
  return Utf16ToUtf8(repaired).value_or("");
}
