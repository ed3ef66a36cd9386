// The stand-in's API trace, for tests and for looking at what a program does.
//
// With POMERIDGE_WIN32_TRACE naming a file when the process starts, calls that show a program's
// dealings with the system (classes and windows made, posts to other threads, message boxes,
// heap blocks, the session's end, OutputDebugStringA) append one line each to it:
//   PID TID Function details
// Texts in details are quoted ("...") with \\, \" and \n escaped. Each line is one write to a
// file opened for appending, so several processes may share one trace.
#pragma once
#include <string>

bool ApiTraceEnabled();
void TraceCall(const char* function, const char* format, ...) __attribute__((format(printf, 2, 3)));
// `text` quoted and escaped for a trace line; "NULL" for a null pointer.
std::string TraceText(const char* text);
