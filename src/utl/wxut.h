// Runtime utilities: status codes, conversions, text pools, hash index,
// URLs, time values, environment table, platform wrappers, base64, hashing.
// INCOMPLETE: only the resource-usage wrapper exists so far.
#ifndef WXUT_H
#define WXUT_H

#include <sys/resource.h>

// getrusage for the process or the calling thread; returns its result.
int wxutGetRusage(int who, struct rusage *out);

#endif
