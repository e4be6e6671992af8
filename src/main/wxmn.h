// Process core of the cache server: start-up, command line, daemonising,
// the ordered start and clean-up of every subsystem, and the one exit
// function.
#ifndef WXMN_H
#define WXMN_H

#include <cstdint>

// Ends the process with the code; a non-zero code is recorded in the event
// log with the source file and line (once, also when re-entered).
[[noreturn]] void QuenvarExit(int code, const char *file, int line);

#endif
