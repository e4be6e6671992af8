// incomplete: the administration server's network layer is not built yet.
// This is the least of its poll registry that the MainPoll thread needs:
// descriptors waited on by fibers, listening sockets and their accepted
// connections, all served by one poll() on the MainPoll thread.  The
// socket layer proper (asynchronous reads and writes of connections) comes
// with that layer.
#ifndef ADMIO_H
#define ADMIO_H

#include <cstdint>

struct Fiber;

namespace marlposta {

// Called on the MainPoll thread when a registered descriptor is ready (or
// its wait timed out: revents 0).  It must not block.
typedef void (*FD_ReadyFunc)(int fd, short revents, void *arg);

enum { FD_DirRead = 1, FD_DirWrite = 2 };

// 1 when the poll loop is ready.
int  Net_Init(void);
// Closes every registered socket and empties the registry.
void Net_ShutDown(void);

// Marks the fiber blocked until the descriptor is ready in the direction
// (FD_DirRead or FD_DirWrite) or the time-out (10-ms ticks, -1 none)
// passes; the fiber is then woken.  The calling fiber must return from its
// step.  0 when the registry is full.
int  FD_BlockFiberOnFileF(Fiber *fiber, int fd, int direction, int32_t ticks);
// The same for two descriptors at once: whichever is ready first wakes
// the fiber (the other wait stays listed until it is cleared).  0 when
// neither could be listed.
int  FD_BlockFiberOnTwoFilesF(Fiber *fiber, int fd1, int direction1, int fd2, int direction2, int32_t ticks);
// Removes the descriptor's wait (the descriptor is not closed).
void FD_ClearFileBlock(int fd);
// Registers a descriptor served by a function rather than a fiber; the
// registry closes it at Net_ShutDown unless it was cleared first.  ticks
// as above.  0 when the registry is full.
int  FD_AddHandler(int fd, int direction, int32_t ticks, FD_ReadyFunc func, void *arg);
// 1 when more than reserve entries of the registry are free.
int  FD_HasRoom(uint32_t reserve);
// Waits in poll() on every registered descriptor for at most ms
// milliseconds and serves what became ready.
void FD_WaitForActivity(uint32_t ms);
// At most once a second: serves the waits whose time-out has passed.
void FD_CheckTimedEvents(void);

}  // namespace marlposta

#endif
