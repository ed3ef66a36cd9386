// Text for a debugger. The stand-in's debugger is its API trace: with POMERIDGE_WIN32_TRACE
// naming a file, every OutputDebugStringA appends one line to it (see api_trace.h); without
// it, the text goes nowhere, as on Windows with no debugger attached.
#pragma once
#include "win32/base_types.h"

void WINAPI OutputDebugStringA(LPCSTR text);
inline void OutputDebugString(LPCSTR text) { OutputDebugStringA(text); }
