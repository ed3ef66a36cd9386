// Failures a test can ask of the stand-in: POMERIDGE_WIN32_FAIL lists routines by their
// Windows names without the A suffix, separated by commas ("RegisterClass,CreateWindow").
// A listed routine fails as if the system were out of memory. Read at each call.
#pragma once

bool FailureInjected(const char* routine);
