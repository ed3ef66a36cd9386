// Names crossing between the terminal (UTF-8) and the engine (UTF-16).
#pragma once
#include <string>
#include <string_view>

std::u16string TerminalToUtf16(std::string_view text);   // throws CliError on malformed UTF-8
std::string Utf16ToTerminal(std::u16string_view text);   // unpaired surrogates become U+FFFD
