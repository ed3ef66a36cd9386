// Names shown on a terminal as GNU ls shows them there (its "shell-escape" quoting): a name that
// a shell would read as it is stays as it is; otherwise it is put in single quotes, and every
// control character is written as $'\ooo' (or $'\n', $'\t' ...), so that no escape sequence in a
// name reaches the terminal. A name quoted so can be given back as a PATH.
#pragma once
#include <optional>
#include <string>
#include <string_view>

// The terminal form of a name (UTF-8 in and out).
std::string QuoteForTerminal(std::string_view text);
// The name a terminal form stands for; nothing when `text` is not a quoted form (it has no
// quotes, or they do not close).
std::optional<std::string> UnquoteTerminalForm(std::string_view text);
