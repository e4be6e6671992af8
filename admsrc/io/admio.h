// The poll registry of the administration server: one poll() set, served
// by the MainPoll thread, for every descriptor of the process.  A fiber
// that would block on a socket or pipe registers here, indexed by the
// descriptor, and returns from its state function; the MainPoll thread
// applies the batched changes, waits in poll(), hands ready listening
// sockets to the HTTP service, marks the waiting fibers runnable and
// times out the waits whose deadline passed.  Time is counted in ticks of
// 10 ms since FD_Init.  It differs from the cache server's network layer
// (src/net), whose NetUser threads each watch their own connection records
// through an event port: here one thread and one set serve every fiber.
#ifndef ADMIO_H
#define ADMIO_H

#include <atomic>
#include <cstdint>
#include <poll.h>

#include "threading/wxtd.h"

struct Fiber;

namespace marlposta {

enum { FD_DirRead = 1, FD_DirWrite = 2 };
// Modes of FD_SetSocketToCheck; 0 stops watching a listener.
enum { FD_CheckPause = 0, FD_CheckResume = 1, FD_CheckWrite = 2, FD_CheckListen = 4, FD_CheckStopListen = 8 };
// Ticks per second, the sweep's period in ticks, and the longest wait of
// one pass in ms.
enum : int32_t { FD_TicksPerSecond = 100, FD_SweepTicks = 100, FD_MaxWaitMs = 1000 };
// Descriptor numbers above the soft limit the table still has room for.
enum : uint32_t { FD_Slack = 100 };

// One descriptor's wait; indexed by the descriptor number.
struct FD_Entry {
    Fiber   *fiber;        // the waiting fiber, null when none waits
    int32_t  fd;
    uint8_t  noDeadline;   // 1: no time-out
    int32_t  deadline;     // in ticks
    int32_t  pos;          // slot in poll_fds, -1 when not in the set
    uint32_t timedOut;     // 1: the last wait ended by time-out
};

// One queued change of the poll set: events 1 (POLLIN), 4 (POLLOUT) or 0;
// -1 removes.  modifyOnly replaces the events of the existing record.
struct FD_Change {
    int32_t fd;
    int32_t events;
    uint8_t modifyOnly;
};

// A change list: room for size changes, count of them queued.
struct FD_ChangeList {
    FD_Change *changes;
    int32_t    count;
    int32_t    size;
};

extern FD_Entry      *arr;
extern struct pollfd *poll_fds;
extern int32_t        poll_fds_count;
extern FD_ChangeList  fds_delta;          // pending, appended under gFDMtx
extern FD_ChangeList  fds_delta_backup;   // being applied by the MainPoll thread
extern FD_ChangeList  fds_delta_temp;
extern int32_t        fds_delta_size;
extern wxtdMutexT     gFDMtx;
extern int32_t        gFDFiberCount;
extern std::atomic<int32_t> gInBlockedPoll;
extern uint32_t       nStartTime;
extern int32_t        nNow, nPrev;
extern uint32_t       realMaxDescriptorCount_x;
extern uint32_t       FDArr_Size;

// 1 success, 0 failure: reads RLIMIT_NOFILE and allocates every array.
int  FD_Init(void);
void FD_ShutDown(void);
// One pass of the poll loop; wait in ms (-1 forever), at most
// FD_MaxWaitMs is waited.
void FD_WaitForActivity(int32_t ms);
// The time-out sweep, at most once per FD_SweepTicks: 1 when some fiber
// timed out.
int  FD_CheckTimedEvents(void);
// Registers the current fiber as waiting on the descriptor in the
// direction (FD_DirRead or FD_DirWrite) for at most ticks (-1 none) and
// marks it blocked; the step must then return.  0 (the fiber not blocked)
// for a descriptor the table has no entry for.
int  FD_BlockFiberOnFileF(Fiber *fiber, int32_t fd, int32_t direction, int32_t ticks);
// Both descriptors at once: whichever is ready first wakes the fiber,
// which then clears both.  0 when neither could be registered.
int  FD_BlockFiberOnTwoFilesF(Fiber *fiber, int32_t fd1, int32_t direction1, int32_t fd2, int32_t direction2,
                              int32_t ticks);
// Ends a wait that is still registered (the descriptor is not closed).
void FD_ClearFileBlock(int32_t fd);
// Whether the last wait on the descriptor ended by time-out.
uint32_t FD_TimedOut(int32_t fd);
// Listening-socket control; the modes above.
void FD_SetSocketToCheck(int32_t fd, int32_t mode);
// The visitor of the accept queue: 1 when the listening socket was ready
// and was served.
int  FD_QueueProcessNewConnections(const int32_t *element);
int  FD_AcceptFDCompareFunction(const int32_t *a, const int32_t *b);
// Ticks since FD_Init (compared by signed difference only).
int32_t x_GetTime(void);

}  // namespace marlposta

#endif
