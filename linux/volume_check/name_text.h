// Names and text for messages: HFS and HFS+ names as UTF-8, and JSON string literals.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// A Mac Roman name as quoted UTF-8.
std::string HfsNameText(const uint8_t* name, size_t length);
// A name of big-endian UTF-16 units as quoted UTF-8; control characters and unpaired
// surrogates are shown as escapes.
std::string HfsPlusNameText(const uint8_t* units, size_t unitCount);
// `text` (UTF-8) as a JSON string literal.
std::string JsonQuoted(std::string_view text);
