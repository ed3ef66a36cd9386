/*
 * Implements OutputDebugStringA as a single trace entry of its text.
 */
#include "api_trace.h"
#include "win32/debug_output.h"

void WINAPI OutputDebugStringA(LPCSTR text) { TraceCall("OutputDebugString", "%s", TraceText(text).c_str()); }
