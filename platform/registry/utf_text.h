// UTF-8 / UTF-16 conversions for registry text (file contents, REG_SZ data).
#pragma once
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

// Offset of the first byte that is not part of a well-formed UTF-8 sequence
// (overlong forms, surrogates and code points above U+10FFFF are ill-formed),
// or std::string_view::npos when the whole text is valid.
size_t FindInvalidUtf8(std::string_view text);

// Number of code points in valid UTF-8 text.
size_t CountCodePoints(std::string_view utf8);

// Both return nullopt on ill-formed input (invalid UTF-8; unpaired surrogates).
std::optional<std::u16string> Utf8ToUtf16(std::string_view utf8);
std::optional<std::string> Utf16ToUtf8(std::u16string_view utf16);
