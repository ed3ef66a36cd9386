// Turns SIGTERM and SIGHUP into the log-off messages of session_end.h.
#pragma once

// Installs the signal handlers and starts the thread that delivers the messages. A signal
// ignored when this runs (SIGHUP under nohup) stays ignored. Call once, before the program's
// threads start.
void StartSessionEndBridge();
// What the bridge does when a signal arrives: asks every top-level window, then ends the
// process (status 0, or 1 when a window did not answer in time). Does not return.
[[noreturn]] void EndSession(int signalNumber);
