#include "json_text.h"

#include <cstdio>

std::string JsonString(std::string_view text) {
  std::string out = "\"";
  for (size_t i = 0; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    // DEL and the C1 controls (U+0080-U+009F, UTF-8 C2 80-C2 9F) are escaped too: a terminal
    // may act on them.
    if (c == 0x7F || (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) <= 0x9F &&
                      static_cast<unsigned char>(text[i + 1]) >= 0x80)) {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\u%04x", c == 0x7F ? 0x7F : static_cast<unsigned char>(text[++i]));
      out += escape;
      continue;
    }
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20) {
          char escape[8];
          std::snprintf(escape, sizeof escape, "\\u%04x", c);
          out += escape;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out + "\"";
}
