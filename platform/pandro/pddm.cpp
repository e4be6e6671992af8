// Diagnostic-log handles: the clean-up closes the log and ends the library.
#include "pandro.h"

#include <unistd.h>

extern "C" {

int pddmClose(pddmHandle *log)
{
    if (!log || !log->open) return 0;
    if (log->fd >= 0) close(log->fd);
    log->fd = -1;
    log->open = 0;
    return 0;
}

int pddmTerm(pddmHandle *lib)
{
    if (lib) lib->open = 0;
    return 0;
}

}  // extern "C"
