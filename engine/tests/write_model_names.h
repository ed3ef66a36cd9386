// Names for the write-path model test: random valid names in the canonical decomposed form the
// engine takes, deliberately invalid ones, the case folding that decides when two names are
// the same catalog entry, and conversions to Mac Roman and UTF-8 for the outside readers.
//
// The repertoire is kept small on purpose: ASCII letters, digits and punctuation that the
// outside tools take literally, a handful of accented letters in both cases (Mac Roman bytes
// known here, independently of the engine's tables), some Mac Roman symbols, and on HFS+ a few
// characters Mac Roman lacks. Within it, two names name the same entry on both formats exactly
// when their folded forms are equal.
#pragma once
#include <cstdint>
#include <optional>
#include <random>
#include <string>

namespace write_model {

using Rng = std::mt19937_64;

inline uint64_t Uniform(Rng& rng, uint64_t low, uint64_t high) {
  return std::uniform_int_distribution<uint64_t>(low, high)(rng);
}
inline bool Chance(Rng& rng, double p) { return std::bernoulli_distribution(p)(rng); }

// One character of the repertoire: its UTF-16 units (decomposed) and its Mac Roman byte (0: none).
struct NameChar {
  char16_t units[2];
  uint8_t unitCount;
  uint8_t macRoman;
  char16_t folded;  // the folded base unit (the mark, when there is one, folds to itself)
};

// Accented letters in both cases, Mac Roman symbols, and characters Mac Roman does not have.
inline constexpr NameChar kAccented[] = {
    {{u'e', 0x0301}, 2, 0x8E, u'e'}, {{u'E', 0x0301}, 2, 0x83, u'e'}, {{u'u', 0x0308}, 2, 0x9F, u'u'},
    {{u'U', 0x0308}, 2, 0x86, u'u'}, {{u'n', 0x0303}, 2, 0x96, u'n'}, {{u'N', 0x0303}, 2, 0x84, u'n'},
    {{u'a', 0x030A}, 2, 0x8C, u'a'}, {{u'A', 0x030A}, 2, 0x81, u'a'}, {{u'o', 0x0308}, 2, 0x9A, u'o'},
    {{u'O', 0x0308}, 2, 0x85, u'o'}, {{u'c', 0x0327}, 2, 0x8D, u'c'}, {{u'C', 0x0327}, 2, 0x82, u'c'},
    {{u'a', 0x0300}, 2, 0x88, u'a'}, {{u'A', 0x0300}, 2, 0xCB, u'a'}, {{0x00F8, 0}, 1, 0xBF, 0x00F8},
    {{0x00D8, 0}, 1, 0xAF, 0x00F8},  {{0x00E6, 0}, 1, 0xBE, 0x00E6},  {{0x00C6, 0}, 1, 0xAE, 0x00E6},
};
inline constexpr NameChar kSymbols[] = {
    {{0x00DF, 0}, 1, 0xA7, 0x00DF}, {{0x00A9, 0}, 1, 0xA9, 0x00A9}, {{0x2022, 0}, 1, 0xA5, 0x2022},
    {{0x2122, 0}, 1, 0xAA, 0x2122}, {{0x03C0, 0}, 1, 0xB9, 0x03C0},
};
inline constexpr NameChar kNotMacRoman[] = {
    {{0x0436, 0}, 1, 0, 0x0436},  // Cyrillic small zhe
    {{0x03B1, 0}, 1, 0, 0x03B1},  // Greek small alpha
    {{0x65E5, 0}, 1, 0, 0x65E5},  // CJK "sun"
    {{0x263A, 0}, 1, 0, 0x263A},  // white smiling face
};
// ASCII taken literally by the shell-free paths of every outside reader (no '/', no ':', no
// glob characters, no backslash).
inline constexpr char kAsciiPunctuation[] = " -_.()!#%+,=@~'&";

template <size_t N>
const NameChar* FindIn(const NameChar (&table)[N], const char16_t* units, size_t available) {
  for (const NameChar& c : table) {
    if (c.unitCount > available) continue;
    if (units[0] == c.units[0] && (c.unitCount == 1 || units[1] == c.units[1])) return &c;
  }
  return nullptr;
}

inline const NameChar* FindNameChar(const char16_t* units, size_t available) {
  if (const NameChar* c = FindIn(kAccented, units, available)) return c;
  if (const NameChar* c = FindIn(kSymbols, units, available)) return c;
  return FindIn(kNotMacRoman, units, available);
}

// The form under which two names are the same entry: letters folded to lower case.
inline std::u16string FoldName(const std::u16string& name) {
  std::u16string folded;
  for (char16_t u : name) {
    if (u >= u'A' && u <= u'Z') u = static_cast<char16_t>(u - u'A' + u'a');
    if (u == 0x00D8) u = 0x00F8;
    if (u == 0x00C6) u = 0x00E6;
    folded.push_back(u);
  }
  return folded;
}

// Mac Roman bytes of a name, or nothing when a character has none.
inline std::optional<std::string> ToMacRoman(const std::u16string& name) {
  std::string bytes;
  for (size_t i = 0; i < name.size();) {
    char16_t u = name[i];
    if (u < 0x80 && !(i + 1 < name.size() && name[i + 1] >= 0x0300 && name[i + 1] < 0x0370)) {
      bytes.push_back(static_cast<char>(u));
      ++i;
      continue;
    }
    const NameChar* c = FindNameChar(name.data() + i, name.size() - i);
    if (!c || c->macRoman == 0) return std::nullopt;
    bytes.push_back(static_cast<char>(c->macRoman));
    i += c->unitCount;
  }
  return bytes;
}

// The decomposed UTF-16 of Mac Roman bytes from the repertoire; nothing for any other byte.
inline std::optional<std::u16string> FromMacRoman(const std::string& bytes) {
  std::u16string name;
  for (unsigned char b : bytes) {
    if (b < 0x80) {
      name.push_back(b);
      continue;
    }
    const NameChar* found = nullptr;
    for (const NameChar& c : kAccented)
      if (c.macRoman == b) found = &c;
    for (const NameChar& c : kSymbols)
      if (c.macRoman == b) found = &c;
    if (!found) return std::nullopt;
    name.append(found->units, found->unitCount);
  }
  return name;
}

inline std::string ToUtf8(const std::u16string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    uint32_t c = text[i];
    if (c >= 0xD800 && c < 0xDC00 && i + 1 < text.size()) c = 0x10000 + ((c - 0xD800) << 10) + (text[++i] - 0xDC00);
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (c >> 6)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (c >> 12)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (c >> 18)));
      out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  return out;
}

// For messages: the name in UTF-8 between quotes, a long one shortened.
inline std::string Shown(const std::u16string& name) {
  if (name.size() <= 40) return "\"" + ToUtf8(name) + "\"";
  return "\"" + ToUtf8(name.substr(0, 32)) + "...\" (" + std::to_string(name.size()) + " units)";
}

// Limits of a name: 31 Mac Roman bytes on HFS, 255 UTF-16 units on HFS+.
inline size_t NameCost(const std::u16string& name, bool hfsPlus) {
  if (hfsPlus) return name.size();
  auto mac = ToMacRoman(name);
  return mac ? mac->size() : name.size();
}
inline size_t NameLimit(bool hfsPlus) { return hfsPlus ? 255 : 31; }

// Appends one random character of the valid repertoire (cost: bytes on HFS, units on HFS+).
inline void AppendRandomChar(Rng& rng, bool hfsPlus, std::u16string& name) {
  uint64_t kind = Uniform(rng, 0, 99);
  if (kind < 55) {
    static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    name.push_back(static_cast<char16_t>(kLetters[Uniform(rng, 0, sizeof kLetters - 2)]));
  } else if (kind < 70) {
    name.push_back(static_cast<char16_t>(kAsciiPunctuation[Uniform(rng, 0, sizeof kAsciiPunctuation - 2)]));
  } else if (kind < 88) {
    const NameChar& c = kAccented[Uniform(rng, 0, std::size(kAccented) - 1)];
    name.append(c.units, c.unitCount);
  } else if (kind < 95 || !hfsPlus) {
    const NameChar& c = kSymbols[Uniform(rng, 0, std::size(kSymbols) - 1)];
    name.append(c.units, c.unitCount);
  } else {
    const NameChar& c = kNotMacRoman[Uniform(rng, 0, std::size(kNotMacRoman) - 1)];
    name.append(c.units, c.unitCount);
  }
}

// A valid name: mostly short, sometimes exactly at the format's limit.
inline std::u16string RandomValidName(Rng& rng, bool hfsPlus) {
  const size_t limit = NameLimit(hfsPlus);
  const bool atLimit = Chance(rng, 0.08);
  const size_t wanted = atLimit ? limit : Uniform(rng, 1, Chance(rng, 0.8) ? 14 : limit);
  std::u16string name;
  while (true) {
    std::u16string longer = name;
    AppendRandomChar(rng, hfsPlus, longer);
    if (NameCost(longer, hfsPlus) > wanted) {
      if (NameCost(name, hfsPlus) == wanted || !atLimit) break;
      continue;  // a two-unit character does not fit the last unit on HFS+: try another
    }
    name = std::move(longer);
  }
  // "." and ".." name no file on any system that reads the volume (Apple's checker calls them
  // illegal), and no front end passes them: they are not names the engine is given.
  if (name.empty() || name == u"." || name == u"..") name = u"x";
  return name;
}

// The same name with its ASCII letters' case changed at random: still the same entry.
inline std::u16string CaseVariant(Rng& rng, const std::u16string& name) {
  std::u16string variant = name;
  for (char16_t& u : variant) {
    if (!Chance(rng, 0.5)) continue;
    if (u >= u'a' && u <= u'z')
      u = static_cast<char16_t>(u - u'a' + u'A');
    else if (u >= u'A' && u <= u'Z')
      u = static_cast<char16_t>(u - u'A' + u'a');
  }
  return variant;
}

// Deliberately invalid names and the status each must give on create.
enum class BadName { Empty, Colon, TooLong, NotMacRoman };

inline std::u16string MakeBadName(Rng& rng, bool hfsPlus, BadName kind) {
  switch (kind) {
    case BadName::Empty:
      return u"";
    case BadName::Colon: {
      std::u16string name = RandomValidName(rng, hfsPlus);
      if (NameCost(name, hfsPlus) >= NameLimit(hfsPlus)) name.pop_back();
      if (!name.empty() && name.back() >= 0x0300 && name.back() < 0x0370) name.pop_back();
      name.insert(Uniform(rng, 0, name.size()), 1, u':');
      // A mark may now follow the colon; a colon then a mark is still a colon.
      return name;
    }
    case BadName::TooLong: {
      std::u16string name;
      const size_t wanted = NameLimit(hfsPlus) + Uniform(rng, 1, 3);
      while (NameCost(name, hfsPlus) < wanted) name.push_back(static_cast<char16_t>(u'a' + Uniform(rng, 0, 25)));
      return name;
    }
    case BadName::NotMacRoman: {
      std::u16string name = u"no ";
      name.push_back(kNotMacRoman[Uniform(rng, 0, std::size(kNotMacRoman) - 1)].units[0]);
      return name;
    }
  }
  return u"";
}

}  // namespace write_model
