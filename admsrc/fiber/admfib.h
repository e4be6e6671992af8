// The administration server's fiber types and the names of their states,
// for diagnostic texts about a fiber: its type and the state of its top
// frame.  The fibers themselves run on the shared fiber layer
// (fiber/async.h); a fiber's type decides which state-name table applies.
#ifndef ADMFIB_H
#define ADMFIB_H

#include <cstdint>
#include <sys/time.h>

#include "fiber/async.h"

namespace marlposta {

enum FiberType : int32_t {
#define FIBER_TYPE(num, id, name, timed, machine) FiberType##id = num,
#include "fiber/admfib_types.tbl"
#undef FIBER_TYPE
    FiberTypeCount
};
static_assert(FiberTypeCount == 8, "8 fiber types");

// The state machines that fibers run, numbered as the diagnostics show them.
enum FiberMachine : int32_t {
    FiberMachineNone = 0,
    FiberMachineFrontEnd = 1,
    FiberMachineBackEnd = 2,
    FiberMachineBCT = 3,
    FiberMachineSSL = 4,
    FiberMachineLog = 5
};

// Rows of 20 characters: the 8 type names and an empty ninth row.
inline constexpr uint32_t FiberTypeNameLen = 20;
extern const char FiberTypeName[FiberTypeCount + 1][FiberTypeNameLen];

// The type's name; a type of 8 or more is "Generic Fiber".
const char *Async_GetFiberName(uint32_t type);
// 1 for the types that spend their life in periodic timed waits (1 to 4):
// the shared layer's Async_IsFiberTimed answers from it.
int32_t Async_FiberTypeIsTimed(const Fiber *fiber);
// The machine of the fiber's type (FiberMachineNone for type 0).
int32_t Async_GetFiberMachine(const Fiber *fiber);
// The name of the top frame's state in the machine's table: "Unknown" for
// an empty stack or a state outside the table; the SSL and log tables
// give "Done" for states of 3 or more.
const char *Async_GetFrontEndFiberStateName(const Fiber *fiber);
const char *Async_GetBackEndFiberStateName(const Fiber *fiber);
const char *Async_GetBCTFiberStateName(const Fiber *fiber);
const char *Async_GetSSLFiberStateName(const Fiber *fiber);
const char *Async_GetLogFiberStateName(const Fiber *fiber);
// "state:name" for the top frame (state 0 for an empty stack), in a static
// buffer that the next call overwrites.  A fiber of type 0 has no machine:
// asking is an internal error.
const char *Async_GetFiberStateName(const Fiber *fiber);

// Pushes a frame (state 0) with its argument block and argument free
// function on the current fiber; the frame's first call comes in the same
// turn.  Only from inside a state function, which then returns the state
// it is to be resumed in once the pushed frame has finished.  Returns 1:
// frame storage never fails visibly.
int32_t Async_DoCallWithFreeFunc(AsyncStateFn fn, void *arg, AsyncArgFreeFn argFree);
// 1 while any fiber exists, else 0.
int32_t Async_DoFibersExist(void);
// Clears the fiber's blocked mark; whoever calls it from another thread
// resumes the MainService thread itself.
void Async_ReinitFiber(Fiber *fiber);
// Ends the fiber's wait on a condition variable (and its timed entry, if
// any) from outside the condition variable: 1 when the fiber was still
// waiting and is now woken, else 0 and nothing changes.  Its list element
// stays behind and is dropped by a later signal.
int32_t CondVar_WakeFiber_x(Fiber *fiber);

// The fiber timing log, on when VUPPERFLOG is exactly "TRUE" (decided
// once): 1 on, -1 off.
int vupperflog(void);
enum : uint32_t { VupperflogSegmentSize = 8192 };
// The time of day into the fiber's start fields; 1.
int starttimelog(int64_t *seconds, int64_t *micros);
// Adds the time since the start to the segment's counters (attaching the
// segment the first time); 1.
int stoptimelogfiber(int64_t seconds, int64_t micros);
// The segment's permissions from an octal text; 1.
int changefibermode(const char *mode);
// Adds one elapsed time to the counters under the process's mutex; 1.
int writefiberfibershm(const struct timeval *elapsed);
// The fiber layer's calls while the log is on: the fiber's start is kept
// beside it until its end is counted.
void vupperflogFiberStart(const Fiber *fiber);
void vupperflogFiberEnd(const Fiber *fiber);

}  // namespace marlposta

#endif
