// Mac names on the command line: UTF-8 of the stored name, with '/' inside a name shown as
// ':' and '/' between names.
#pragma once
#include <string>
#include <string_view>
#include <vector>

// Splits "a/b:c" into the engine's names {"a", "b/c"} (decomposed UTF-16). Empty parts are skipped.
std::vector<std::u16string> ParseMacPath(std::string_view path);
// The display form of one stored name: composed UTF-8 with '/' shown as ':'.
std::string MacNameForDisplay(std::u16string_view name);
