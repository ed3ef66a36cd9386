// The registry file format (as a registry editor exports it): reading and writing.
#pragma once
#include <string>
#include <string_view>

#include "registry_key.h"

inline constexpr std::string_view kRegFileHeader = "Windows Registry Editor Version 5.00";

// Applies the file's lines to `roots` (whose subkeys are the root keys, named in full:
// HKEY_LOCAL_MACHINE, ...). Accepts UTF-8 with or without BOM and UTF-16LE with BOM;
// a file of nothing but white space is an empty registry. Throws RegistryError naming
// `source` and the line of the first fault.
void ReadRegFile(std::string_view bytes, RegistryKey& roots, const std::string& source);

// The text of the file for `roots`, UTF-8, one line per key and value, long binary
// data wrapped onto continuation lines.
std::string FormatRegFile(const RegistryKey& roots);

// The full name of a root key given by its full name or abbreviation (HKLM, ...),
// in any case; empty when it is not a root key.
std::string_view CanonicalRootKeyName(std::string_view name);
