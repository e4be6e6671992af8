// Resource usage.
#include "wxut.h"

int wxutGetRusage(int who, struct rusage *out) { return getrusage(who, out); }
