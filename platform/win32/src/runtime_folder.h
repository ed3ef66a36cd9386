// The stand-in's folder in the user's runtime directory: $XDG_RUNTIME_DIR/pomeridge-win32, made
// on first use, a directory of the user's own that nobody else may enter.
#pragma once
#include <string>

// "" when XDG_RUNTIME_DIR is not an absolute path or the folder cannot be made or is not
// private (a link, another owner, rights for group or others).
std::string Win32RuntimeFolder();
