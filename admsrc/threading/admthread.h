// The administration server's thread table and signal model.
//
// Its threads run on the thread layer both programs share
// (threading/wxtd.h): this header gives that layer the administration
// server's table (15 thread types of one slot each, named "%s[%d]"; no
// FiberCtrl, Foreign or configured Dispatch type; one processor; no
// thread in the pid file) and its signal rows, in which SIGTERM and
// SIGABRT are only recorded on MainService and acted upon by the MainPoll
// loop (wxtdThread_SignalAction).  The shutdown state is the HTTP state's, which the
// request clean-up reads.
#ifndef ADMTHREAD_H
#define ADMTHREAD_H

#include <atomic>
#include <csignal>
#include <cstdint>

#include "threading/wxtd.h"

namespace marlposta {

enum wxtdThreadType : int32_t {
#define WXADTD_TYPE(no, id, name) wxtdType##id = no,
#include "threading/admthread_types.tbl"
#undef WXADTD_TYPE
    wxtdTypeRows = 16   // row 0 is never used
};

// The shutdown state, as the shared layer keeps it.
enum : uint32_t {
    wxtdShutdownRunning = ::wxtdShutdownRunning, wxtdShutdownStopNow = ::wxtdShutdownStopNow,
    wxtdShutdownOrderly = ::wxtdShutdownOrderly, wxtdShutdownAbort = ::wxtdShutdownAbortive
};

extern const ::wxtdProgramT wxtdProgram_AdminServer;
// Makes the shared layer the administration server's: its table, its
// signal model, the shutdown state in the HTTP state, the open
// connections the orderly stop waits for and the listeners it closes.
// Called before wxtdThread_InitF.
void wxtdThread_UseAdminServer(void);
// The shutdown state the layer keeps for this server.
extern std::atomic<uint32_t> &wxtdShutdownState;

// Resumes MainService[0].
void wxtdThread_WakeMainService(void);
// Sends the wake-up signal to the thread (type, index) when it is alive:
// the poll loop's way out of poll().
void wxtdThread_Signal(uint32_t type, uint32_t index);

// ---------------------------------------------------------------------------
// Signals

// The wake-up signal of the MainPoll thread (SIGSYS on this platform).
enum : int { wxtdWakeSignal = 31 };

}  // namespace marlposta

#endif
