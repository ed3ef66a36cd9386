#include "name_text.h"

#include <cstdio>

#include "big_endian.h"
#include "charset.h"

namespace {

void AppendUtf8(std::string& out, uint32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

void AppendEscape(std::string& out, uint32_t unit) {
  char text[12];
  std::snprintf(text, sizeof text, "\\u%04X", static_cast<unsigned>(unit));
  out += text;
}

// Appends UTF-16 units (host order) as UTF-8 with escapes for what cannot be shown.
void AppendUnits(std::string& out, const char16_t* units, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    uint32_t u = units[i];
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < count && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF) {
      AppendUtf8(out, 0x10000 + ((u - 0xD800) << 10) + (units[i + 1] - 0xDC00));
      ++i;
    } else if (u < 0x20 || u == 0x7F || (u >= 0xD800 && u <= 0xDFFF)) {
      AppendEscape(out, u);
    } else {
      AppendUtf8(out, u);
    }
  }
}

}  // namespace

std::string HfsNameText(const uint8_t* name, size_t length) {
  char16_t units[128];
  size_t bytes = 0;
  MacRomanToUnicode(name, length, units, sizeof units, &bytes);
  std::string out = "\"";
  AppendUnits(out, units, bytes / 2);
  return out + "\"";
}

std::string HfsPlusNameText(const uint8_t* units, size_t unitCount) {
  std::u16string host(unitCount, u'\0');
  for (size_t i = 0; i < unitCount; ++i) host[i] = static_cast<char16_t>(Get16(units + 2 * i));
  std::string out = "\"";
  AppendUnits(out, host.data(), host.size());
  return out + "\"";
}

std::string JsonQuoted(std::string_view text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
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
