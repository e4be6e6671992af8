// Run-time reconfiguration: configuration re-reads and log roll-over
// requests.
// INCOMPLETE: only the semaphore that serialises configuration re-reads
// exists; the re-read requests and their application grow here in place.
#ifndef WXDYN_H
#define WXDYN_H

#include "fiber/async.h"

// Serialises configuration re-reads: 1 unit, at most 100 waiting fibers.
extern FiberSemaphore dynConfigSemaphore;

// 1: creates the semaphore that serialises configuration re-reads.
int wxdynDynamic_Init(void);

#endif
