// Character functions on ANSI text.
//
// The stand-in's ANSI code page is UTF-8 (GetACP() gives CP_UTF8), the encoding of Linux
// command lines and terminals. Case mapping changes the ASCII letters only, so a multi-byte
// character is never split or altered.
#pragma once
#include "win32/base_types.h"

constexpr UINT CP_UTF8 = 65001;
UINT WINAPI GetACP();

// Upper-cases a zero-terminated string in place and returns it. A pointer whose upper bits
// are all zero (a value below 0x10000) is a single character in its low word instead: the
// upper-cased character is returned in the same form.
LPSTR WINAPI CharUpperA(LPSTR text);
inline LPSTR CharUpper(LPSTR text) { return CharUpperA(text); }
