// incomplete: the administration server's own thread layer is not built
// yet.  The server runs on the cache server's thread layer; this header
// gives it the administration server's thread names and the two calls of
// its thread layer that the cache server's lacks, over the cache server's
// suspend and resume.
#ifndef ADMTD_H
#define ADMTD_H

#include <cstdint>

#include "threading/wxtd.h"

namespace marlposta {

// The administration server's two threads on the cache server's table:
// the MainPoll thread takes the row of the thread that does the same work
// there (signal actions, timed fibers), the MainService thread its own.
enum : int32_t {
    wxadtdTypeMainPoll    = wxtdTypeFiberCtrl,
    wxadtdTypeMainService = wxtdTypeMainService
};

// The calling thread waits, without a time-out, until wxtdThread_Resume
// for the same thread signals it.  A resume that arrives while the thread
// is not waiting is kept and ends the next wait at once, so that no wake-up
// is lost.
void wxtdThread_Suspend(int32_t type, uint32_t index);
// Signals the condition of the thread (type, index).
void wxtdThread_Resume(int32_t type, uint32_t index);

}  // namespace marlposta

#endif
