/*
 * Upper-cases one UTF-16 unit through towupper_l in a UTF-8 ctype locale that is opened once and
 * cached for the process, falling back to fixed Latin-1 rules when no such locale opens.
 */
#include "upcase.h"

#include <locale.h>
#include <wctype.h>

#include <initializer_list>

namespace ntos {
namespace {

locale_t Utf8CtypeLocale() {
  static const locale_t locale = [] {
    // The first name that opens wins; a base of 0 makes a fresh locale object.
    for (const char* name : {"C.UTF-8", "C.utf8", "en_US.UTF-8"}) {
      if (locale_t opened = newlocale(LC_CTYPE_MASK, name, static_cast<locale_t>(0))) return opened;
    }
    return static_cast<locale_t>(0);
  }();
  return locale;
}

bool IsSurrogate(char32_t c) { return c >= 0xD800 && c <= 0xDFFF; }

}  // namespace

char16_t Latin1UpcaseCharacter(char16_t c) {
  if (c >= u'a' && c <= u'z') return static_cast<char16_t>(c - 0x20);
  // These small letters sit 0x20 above their capitals, e.g. U+00E9 to U+00C9; U+00F7 is the
  // division sign.
  if (c >= 0x00E0 && c <= 0x00FE && c != 0x00F7) return static_cast<char16_t>(c - 0x20);
  if (c == 0x00B5) return 0x039C;
  if (c == 0x00FF) return 0x0178;
  return c;
}

char16_t HostUpcaseCharacter(char16_t c) {
  // A lone surrogate half has no case of its own.
  if (IsSurrogate(c)) return c;
  const locale_t locale = Utf8CtypeLocale();
  if (locale == static_cast<locale_t>(0)) return Latin1UpcaseCharacter(c);
  const wint_t upper = towupper_l(static_cast<wint_t>(c), locale);
  if (upper > 0xFFFF || IsSurrogate(static_cast<char32_t>(upper))) return c;
  return static_cast<char16_t>(upper);
}

bool HostUpcaseUsesUnicodeTables() { return Utf8CtypeLocale() != static_cast<locale_t>(0); }

}  // namespace ntos
