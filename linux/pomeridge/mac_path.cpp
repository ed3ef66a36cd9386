#include "mac_path.h"

#include "charset.h"
#include "cli_error.h"
#include "utf8.h"

namespace {

// Names on the volume are decomposed; a name typed precomposed is decomposed to match.
std::u16string Decompose(const std::u16string& name) {
  std::u16string out(name.size() * 2 + 2, u'\0');
  size_t bytes = 0;
  if (DecomposeName(name.data(), name.size() * 2, out.data(), out.size() * 2, &bytes) != 0)
    throw CliError("a name is too long");
  out.resize(bytes / 2);
  return out;
}

}  // namespace

std::vector<std::u16string> ParseMacPath(std::string_view path) {
  std::vector<std::u16string> names;
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    std::string_view part = path.substr(start, end - start);
    if (!part.empty() && part != ".") {
      std::u16string name = TerminalToUtf16(part);
      for (char16_t& c : name)
        if (c == u':') c = u'/';
      names.push_back(Decompose(name));
    }
    start = end + 1;
  }
  return names;
}

std::string MacNameForDisplay(std::u16string_view name) {
  std::u16string composed(name.size() + 1, u'\0');
  size_t bytes = 0;
  ComposeName(name.data(), name.size() * 2, composed.data(), composed.size() * 2, &bytes, nullptr);
  composed.resize(bytes / 2);
  for (char16_t& c : composed)
    if (c == u'/') c = u':';
  return Utf16ToTerminal(composed);
}
