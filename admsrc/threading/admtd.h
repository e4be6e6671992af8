// The MainPoll and MainService threads of the administration server run
// on the cache server's thread layer, since the fiber scheduler that
// MainService runs wakes it there.  This header gives their loops the
// rows of that table, suspend and resume over it, and the calls of the
// administration server's own thread layer (threading/admthread.h) that
// those loops make: the signal action and the stop test.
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

// Of the administration server's own layer: the recorded SIGTERM or
// SIGABRT acted upon, and the stop test.
void wxtdThread_SignalAction(void);
int  wxtdThread_ShouldTerminate(void);

}  // namespace marlposta

#endif
