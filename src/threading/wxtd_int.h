// Internal constants and helpers shared by the thread layer's units.
#ifndef WXTD_INT_H
#define WXTD_INT_H

#include <atomic>
#include <cstdint>

#include "wxtd.h"

constexpr uint32_t wxtdCtxMagic = 0x45671234;
constexpr uint32_t wxtdRowMagic = 0x34567812;
constexpr uint32_t wxtdThreadMagic = 0x23456781;
constexpr uint32_t wxtdIdMagic = 0x1234567a;
constexpr uint32_t wxtdHandleMagic = 0x1234567b;
constexpr uint32_t wxtdKeyMagic = 0x1234567c;

constexpr uint32_t wxtdCtxInited = 1;
constexpr uint32_t wxtdCtxKey = 2;
constexpr uint32_t wxtdRowWorker = 1;

// The ending word of a record: the thread runs its entry, does its
// end-of-thread bookkeeping, or has left the record for good.
constexpr uint32_t wxtdEndingRunning = 0;
constexpr uint32_t wxtdEndingBusy = 1;
constexpr uint32_t wxtdEndingDone = 2;

// The running program's table (wxtdThread_SetProgram).
extern std::atomic<const wxtdProgramT *> wxtdProgram;
inline const wxtdProgramT *wxtdProg(void) { return wxtdProgram.load(std::memory_order_relaxed); }
// Whether the type is one of the program's (a row number) and not its
// main thread's or the adopted threads' own, which are never spawned or
// waited for.
inline bool wxtdIsSpawnedType(int32_t type)
{
    const wxtdProgramT *p = wxtdProg();
    return type != p->mainProcess && type != p->foreign;
}

// Resets the context to its unbuilt state.
void wxtdClearCtx(void);

// Threads whose end was forced but which may still run: while any exists,
// destruction leaves their records, conditions and the thread mutex alone.
extern std::atomic<uint32_t> wxtdAbandonedThreads;
// The MainService host of a program with a thread layer of its own.
extern std::atomic<const wxtdMainServiceHostT *> wxtdMainServiceHost;
// Moved on whenever a record starts or the table is built or cleared: a
// thread's remembered answer to whether it is the MainService thread holds
// while this has not moved.
extern std::atomic<uint32_t> wxtdRoleEpoch;
inline void wxtdThread_RolesChanged(void) { wxtdRoleEpoch.fetch_add(1, std::memory_order_seq_cst); }

// The FiberCtrl thread's wake-up.  The stop handlers post it after they
// have recorded their signal (posting a semaphore is safe in a handler,
// signalling a condition is not), so that the signal is acted on at once
// rather than at the thread's next once-a-second round.  Wait answers 1
// when it was posted, 0 when the time ran out.
void wxtdSignalWakeupPost(void);
int wxtdSignalWakeupWait(uint32_t ms);

#endif
