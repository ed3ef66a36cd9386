#include "terminal_quoting.h"

#include <cstdio>

namespace {

bool IsControl(unsigned char c) { return c < 0x20 || c == 0x7F; }

// Bytes of the control character at `i`: 1 for C0 and DEL, 2 for a C1 control (UTF-8 C2 80-C2 9F),
// which some terminals also obey; 0 for anything else.
size_t ControlLength(std::string_view text, size_t i) {
  const auto c = static_cast<unsigned char>(text[i]);
  if (IsControl(c)) return 1;
  if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
      static_cast<unsigned char>(text[i + 1]) <= 0x9F)
    return 2;
  return 0;
}

// Characters a shell reads as something other than themselves, somewhere in a word.
bool NeedsQuotes(unsigned char c) {
  static constexpr std::string_view kSpecial = " \t!\"#$&'()*;<=>?[\\]^`{|}~";
  return kSpecial.find(static_cast<char>(c)) != std::string_view::npos;
}

std::string ControlEscape(unsigned char c) {
  if (c >= 0x80) {
    char text[8];
    std::snprintf(text, sizeof text, "\\%03o", c);
    return text;
  }
  switch (c) {
    case '\a': return "\\a";
    case '\b': return "\\b";
    case '\t': return "\\t";
    case '\n': return "\\n";
    case '\v': return "\\v";
    case '\f': return "\\f";
    case '\r': return "\\r";
    default: {
      char text[8];
      std::snprintf(text, sizeof text, "\\%03o", c);
      return text;
    }
  }
}

}  // namespace

std::string QuoteForTerminal(std::string_view text) {
  bool control = false, special = text.empty();
  for (size_t i = 0; i < text.size(); ++i) {
    control = control || ControlLength(text, i) != 0;
    special = special || NeedsQuotes(static_cast<unsigned char>(text[i]));
  }
  if (!control && !special) return std::string(text);
  std::string out;
  bool open = false;  // inside '...'
  for (size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (const size_t length = ControlLength(text, i)) {
      if (open) out += '\'';
      open = false;
      out += "$'";
      for (size_t k = 0; k < length; ++k) out += ControlEscape(static_cast<unsigned char>(text[i + k]));
      out += "'";
      i += length - 1;
    } else if (c == '\'') {
      if (open) out += '\'';
      open = false;
      out += "\\'";
    } else {
      if (!open) out += '\'';
      open = true;
      out += static_cast<char>(c);
    }
  }
  if (open) out += '\'';
  return out.empty() ? "''" : out;
}

std::optional<std::string> UnquoteTerminalForm(std::string_view text) {
  if (text.find_first_of("'\\") == std::string_view::npos) return std::nullopt;
  std::string out;
  size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    if (c == '\'') {  // '...': every character as it is
      const size_t close = text.find('\'', i + 1);
      if (close == std::string_view::npos) return std::nullopt;
      out.append(text.substr(i + 1, close - i - 1));
      i = close + 1;
    } else if (c == '$' && i + 1 < text.size() && text[i + 1] == '\'') {  // $'...': backslash escapes
      i += 2;
      for (;;) {
        if (i >= text.size()) return std::nullopt;
        char d = text[i++];
        if (d == '\'') break;
        if (d != '\\') {
          out += d;
          continue;
        }
        if (i >= text.size()) return std::nullopt;
        d = text[i++];
        static constexpr std::string_view kLetters = "abtnvfr", kValues = "\a\b\t\n\v\f\r";
        if (const size_t k = kLetters.find(d); k != std::string_view::npos) {
          out += kValues[k];
        } else if (d >= '0' && d <= '7') {
          unsigned value = static_cast<unsigned>(d - '0');
          for (int digits = 1; digits < 3 && i < text.size() && text[i] >= '0' && text[i] <= '7'; ++digits)
            value = value * 8 + static_cast<unsigned>(text[i++] - '0');
          if (value > 0xFF) return std::nullopt;
          out += static_cast<char>(value);
        } else {
          out += d;  // \\ \' \" and the like
        }
      }
    } else if (c == '\\') {  // \x outside quotes: x
      if (i + 1 >= text.size()) return std::nullopt;
      out += text[i + 1];
      i += 2;
    } else {
      out += c;
      ++i;
    }
  }
  return out;
}
