// Reading a registry file: decoding the text, then applying its key and value lines in order.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "reg_file_format.h"
#include "registry_error.h"
#include "utf_text.h"

namespace {

constexpr std::string_view kWhitespace = " \t";

std::string_view TrimLeft(std::string_view s) {
  const size_t start = s.find_first_not_of(kWhitespace);
  return start == s.npos ? std::string_view{} : s.substr(start);
}

std::string_view TrimRight(std::string_view s) {
  const size_t end = s.find_last_not_of(kWhitespace);
  return end == s.npos ? std::string_view{} : s.substr(0, end + 1);
}

std::string_view Trim(std::string_view s) { return TrimRight(TrimLeft(s)); }

bool StartsWithNoCase(std::string_view s, std::string_view prefix) {
  if (s.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    char c = s[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != prefix[i]) return false;
  }
  return true;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// 1 to `maxDigits` hex digits, nothing else.
std::optional<uint32_t> ParseHexNumber(std::string_view digits, size_t maxDigits) {
  if (digits.empty() || digits.size() > maxDigits) return std::nullopt;
  uint32_t value = 0;
  for (char c : digits) {
    const int digit = HexDigit(c);
    if (digit < 0) return std::nullopt;
    value = (value << 4) | static_cast<uint32_t>(digit);
  }
  return value;
}

int LineOfOffset(std::string_view text, size_t offset) {
  int line = 1;
  for (size_t i = 0; i < offset && i < text.size(); ++i) line += text[i] == '\n';
  return line;
}

// The file's text as UTF-8 without BOM.
std::string DecodeText(std::string_view bytes, const std::string& source) {
  if (bytes.size() >= 2 && bytes[0] == '\xFE' && bytes[1] == '\xFF') {
    throw RegistryError(source, 0, "UTF-16 big-endian text is not supported (use UTF-8 or UTF-16LE)");
  }
  if (bytes.size() >= 2 && bytes[0] == '\xFF' && bytes[1] == '\xFE') {
    std::u16string units;
    int line = 1;
    for (size_t i = 2; i + 1 < bytes.size(); i += 2) {
      units += static_cast<char16_t>(static_cast<uint8_t>(bytes[i]) | (static_cast<uint8_t>(bytes[i + 1]) << 8));
    }
    for (size_t i = 0; i < units.size(); ++i) {
      const char16_t unit = units[i];
      line += unit == u'\n';
      if (unit == 0) throw RegistryError(source, line, "NUL character in the text");
      const bool high = unit >= 0xD800 && unit <= 0xDBFF;
      const bool low = unit >= 0xDC00 && unit <= 0xDFFF;
      if (high && i + 1 < units.size() && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF) {
        ++i;
      } else if (high || low) {
        throw RegistryError(source, line, "invalid UTF-16 text (unpaired surrogate)");
      }
    }
    if (bytes.size() % 2 != 0) throw RegistryError(source, line, "UTF-16 text ends in the middle of a character");
    return *Utf16ToUtf8(units);
  }
  if (bytes.size() >= 3 && bytes.substr(0, 3) == "\xEF\xBB\xBF") bytes.remove_prefix(3);
  const size_t nul = bytes.find('\0');
  if (nul != bytes.npos) {
    throw RegistryError(source, LineOfOffset(bytes, nul),
                        "NUL character in the text (UTF-16 text needs its byte-order mark)");
  }
  const size_t invalid = FindInvalidUtf8(bytes);
  if (invalid != bytes.npos) throw RegistryError(source, LineOfOffset(bytes, invalid), "invalid UTF-8 text");
  return std::string(bytes);
}

class RegFileParser {
 public:
  RegFileParser(std::string_view text, RegistryKey& roots, const std::string& source)
      : text_(text), roots_(roots), source_(source) {}

  void Run() {
    if (text_.find_first_not_of(" \t\r\n") == std::string_view::npos) return;
    std::string_view line;
    NextLine(&line);
    const std::string_view header = Trim(line);
    if (header == "REGEDIT4")
      Fail("REGEDIT4 files are not supported; the first line must be \"" + std::string(kRegFileHeader) + "\"");
    if (header != kRegFileHeader) Fail("the first line must be \"" + std::string(kRegFileHeader) + "\"");
    while (NextLine(&line)) {
      line = Trim(line);
      if (line.empty() || line[0] == ';') continue;
      if (line[0] == '[') {
        ParseKeyLine(line);
      } else if (line[0] == '"' || line[0] == '@') {
        ParseValueLine(line);
      } else {
        Fail("unexpected text (expected a [key] line, a \"value\"= line or a ; comment)");
      }
    }
  }

 private:
  [[noreturn]] void Fail(const std::string& message) const { throw RegistryError(source_, line_, message); }

  bool NextLine(std::string_view* line) {
    if (pos_ >= text_.size()) return false;
    size_t end = text_.find('\n', pos_);
    if (end == text_.npos) end = text_.size();
    *line = text_.substr(pos_, end - pos_);
    if (!line->empty() && line->back() == '\r') line->remove_suffix(1);
    pos_ = end + 1;
    ++line_;
    return true;
  }

  void ParseKeyLine(std::string_view line) {
    if (line.back() != ']') Fail("key line has no closing ']'");
    std::string_view path = line.substr(1, line.size() - 2);
    const bool remove = !path.empty() && path[0] == '-';
    if (remove) path.remove_prefix(1);
    std::vector<std::string_view> names;
    if (path.empty() || !SplitKeyPath(path, &names)) Fail("key path has an empty key name");
    const std::string_view root = CanonicalRootKeyName(names[0]);
    if (root.empty()) Fail("unknown root key \"" + std::string(names[0]) + "\"");
    names[0] = root;
    current_ = nullptr;
    if (remove) {
      if (names.size() == 1) Fail("a root key cannot be deleted");
      const std::string_view leaf = names.back();
      names.pop_back();
      if (RegistryKey* parent = FindKeyPath(roots_, names)) parent->RemoveSubkey(leaf);
      afterKeyDeletion_ = true;
    } else {
      current_ = &CreateKeyPath(roots_, names);
    }
  }

  void ParseValueLine(std::string_view line) {
    if (current_ == nullptr) {
      Fail(afterKeyDeletion_ ? "value line follows a key deletion line" : "value line before the first key line");
    }
    std::string name;
    std::string_view rest = line;
    if (rest[0] == '@') {
      rest.remove_prefix(1);
    } else {
      name = ParseQuoted(rest, "value name");
    }
    rest = TrimLeft(rest);
    if (rest.empty() || rest[0] != '=') Fail("expected '=' after the value name");
    rest = TrimLeft(rest.substr(1));

    if (rest == "-") {
      current_->RemoveValue(name);
    } else if (!rest.empty() && rest[0] == '"') {
      const std::string text = ParseQuoted(rest, "string");
      if (!Trim(rest).empty()) Fail("unexpected text after the closing quote");
      current_->SetValue(name, MakeStringValue(text));
    } else if (StartsWithNoCase(rest, "dword:")) {
      const auto number = ParseHexNumber(Trim(rest.substr(6)), 8);
      if (!number) Fail("dword: needs 1 to 8 hex digits");
      current_->SetValue(name, MakeDwordValue(*number));
    } else if (StartsWithNoCase(rest, "hex:")) {
      current_->SetValue(name, RegistryValue{REG_BINARY, ParseHexBytes(rest.substr(4))});
    } else if (StartsWithNoCase(rest, "hex(")) {
      const size_t close = rest.find("):");
      const auto type = close == rest.npos ? std::nullopt : ParseHexNumber(rest.substr(4, close - 4), 8);
      if (!type) Fail("hex(N): needs a type of 1 to 8 hex digits");
      current_->SetValue(name, RegistryValue{*type, ParseHexBytes(rest.substr(close + 2))});
    } else {
      Fail("unrecognised value data (expected \"text\", dword:, hex:, hex(N): or -)");
    }
  }

  // Reads a quoted string at the start of `rest` (with \\ and \" escapes) and leaves
  // `rest` after its closing quote.
  std::string ParseQuoted(std::string_view& rest, const char* what) {
    std::string out;
    for (size_t i = 1; i < rest.size(); ++i) {
      const char c = rest[i];
      if (c == '"') {
        rest.remove_prefix(i + 1);
        return out;
      }
      if (c == '\\') {
        if (i + 1 == rest.size() || (rest[i + 1] != '\\' && rest[i + 1] != '"')) {
          Fail(std::string("unsupported escape in the ") + what + " (write \\\\ for a backslash, \\\" for a quote)");
        }
        out += rest[++i];
      } else {
        out += c;
      }
    }
    Fail(std::string("the ") + what + " has no closing quote");
  }

  // Comma-separated bytes; a line ending in '\' continues on the next line.
  std::vector<uint8_t> ParseHexBytes(std::string_view rest) {
    std::vector<uint8_t> bytes;
    while (true) {
      std::string_view segment = Trim(rest);
      const bool continued = !segment.empty() && segment.back() == '\\';
      if (continued) segment.remove_suffix(1);
      AppendHexSegment(segment, &bytes);
      if (!continued) return bytes;
      std::string_view next;
      if (!NextLine(&next)) Fail("the data continues past the end of the file");
      rest = next;
    }
  }

  void AppendHexSegment(std::string_view segment, std::vector<uint8_t>* bytes) {
    size_t start = 0;
    while (start <= segment.size()) {
      size_t comma = segment.find(',', start);
      const bool last = comma == segment.npos;
      if (last) comma = segment.size();
      const std::string_view token = Trim(segment.substr(start, comma - start));
      if (token.empty()) {
        // Only the end of a segment may be empty (after a final comma, or an empty list).
        if (!last) Fail("empty byte in hex data");
      } else {
        const auto byte = ParseHexNumber(token, 2);
        if (!byte) Fail("invalid byte \"" + std::string(token) + "\" in hex data");
        bytes->push_back(static_cast<uint8_t>(*byte));
      }
      start = comma + 1;
    }
  }

  std::string_view text_;
  size_t pos_ = 0;
  int line_ = 0;
  RegistryKey& roots_;
  const std::string& source_;
  RegistryKey* current_ = nullptr;
  bool afterKeyDeletion_ = false;
};

}  // namespace

std::string_view CanonicalRootKeyName(std::string_view name) {
  static constexpr std::string_view kRoots[][2] = {
      {"HKEY_LOCAL_MACHINE", "HKLM"}, {"HKEY_CURRENT_USER", "HKCU"},   {"HKEY_CLASSES_ROOT", "HKCR"},
      {"HKEY_USERS", "HKU"},          {"HKEY_CURRENT_CONFIG", "HKCC"},
  };
  for (const auto& root : kRoots) {
    if (RegistryNamesEqual(name, root[0]) || RegistryNamesEqual(name, root[1])) return root[0];
  }
  return {};
}

void ReadRegFile(std::string_view bytes, RegistryKey& roots, const std::string& source) {
  const std::string text = DecodeText(bytes, source);
  RegFileParser(text, roots, source).Run();
}
