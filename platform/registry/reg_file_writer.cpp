// Writing a registry file the way a registry editor exports one.
#include <cstdio>
#include <optional>
#include <string>

#include "reg_file_format.h"
#include "utf_text.h"

namespace {

// A binary line is broken after the comma that brings it to this many characters.
constexpr size_t kHexLineLength = 77;

std::string Quote(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '\\' || c == '"') out += '\\';
    out += c;
  }
  return out + '"';
}

// REG_SZ data written as "text" when it reads back to the same bytes: UTF-16LE with one
// terminator at the end, no other NUL and no line break.
std::optional<std::string> StringDataAsText(const std::vector<uint8_t>& data) {
  if (data.size() < 2 || data.size() % 2 != 0) return std::nullopt;
  std::u16string units;
  for (size_t i = 0; i < data.size(); i += 2) units += static_cast<char16_t>(data[i] | (data[i + 1] << 8));
  if (units.back() != 0) return std::nullopt;
  units.pop_back();
  if (units.find_first_of(u"\0\r\n", 0, 3) != units.npos) return std::nullopt;
  return Utf16ToUtf8(units);
}

std::string HexByte(uint8_t byte) {
  char text[3];
  std::snprintf(text, sizeof text, "%02x", byte);
  return text;
}

void AppendHexData(std::string& out, size_t column, const std::vector<uint8_t>& data) {
  for (size_t i = 0; i < data.size(); ++i) {
    out += HexByte(data[i]);
    if (i + 1 == data.size()) break;
    out += ',';
    column += 3;
    if (column >= kHexLineLength) {
      out += "\\\n  ";
      column = 2;
    }
  }
}

void AppendValue(std::string& out, const NamedRegistryValue& named) {
  const RegistryValue& value = named.value;
  std::string line = named.name.empty() ? "@=" : Quote(named.name) + "=";
  if (value.type == REG_DWORD && value.data.size() == 4) {
    char text[16];
    std::snprintf(
        text, sizeof text, "dword:%08x",
        value.data[0] | value.data[1] << 8 | value.data[2] << 16 | static_cast<unsigned>(value.data[3]) << 24);
    out += line + text + "\n";
    return;
  }
  if (value.type == REG_SZ) {
    if (const auto text = StringDataAsText(value.data)) {
      out += line + Quote(*text) + "\n";
      return;
    }
  }
  if (value.type == REG_BINARY) {
    line += "hex:";
  } else {
    char text[24];
    std::snprintf(text, sizeof text, "hex(%x):", static_cast<unsigned>(value.type));
    line += text;
  }
  out += line;
  AppendHexData(out, CountCodePoints(line), value.data);
  out += "\n";
}

void AppendKey(std::string& out, const RegistryKey& key, const std::string& path, bool isRoot) {
  // A key without values is written only when nothing below it would recreate it.
  if (!key.values.empty() || (!isRoot && key.subkeys.empty())) {
    out += "[" + path + "]\n";
    for (const auto& value : key.values) AppendValue(out, value);
    out += "\n";
  }
  for (const auto& subkey : key.subkeys) AppendKey(out, subkey, path + "\\" + subkey.name, false);
}

}  // namespace

std::string FormatRegFile(const RegistryKey& roots) {
  std::string out = std::string(kRegFileHeader) + "\n\n";
  for (const auto& root : roots.subkeys) AppendKey(out, root, root.name, true);
  return out;
}
