// Giving memory back: the notes of what was freed, the one rule that
// decides when they owe a release, and the thread that makes the releases.
//
// A note that owes a release marks it owed and wakes the releaser, which
// runs wxmmReleaseIdleMemory once for every note that came before it
// began; a note that comes while it runs owes one more release after it,
// so that the pages freed meanwhile go back too, and any number of such
// notes cost that one release.  The thread is started by the first note
// that owes, with every signal blocked (the program's threads take its
// signals), and waits on its condition between releases.  A child made
// by fork has no such thread: its first note starts its own.
#include <atomic>
#include <csignal>
#include <ctime>
#include <pthread.h>

#include "wxmm.h"

namespace {

pthread_mutex_t x_Lock = PTHREAD_MUTEX_INITIALIZER;
pthread_cond_t  x_Wake = PTHREAD_COND_INITIALIZER;   // the releaser: a release is owed
pthread_cond_t  x_Ended = PTHREAD_COND_INITIALIZER;  // a release ended
// Under x_Lock: whether the releaser runs, and the state of the releases.
int x_Started = 0;
enum : uint32_t { kNone = 0, kOwed = 1, kUnderWay = 2, kUnderWayOwed = 3 };
uint32_t x_State = kNone;

std::atomic<uint64_t> x_Owing[wxmmFreedKinds];
std::atomic<uint64_t> x_Releases{0};
std::atomic<uint64_t> x_Given{0};
std::atomic<uint64_t> x_LastGiven{0};

void x_Release(void)
{
    const uint64_t given = wxmmReleaseIdleMemory();
    x_Given.fetch_add(given, std::memory_order_relaxed);
    x_LastGiven.store(given, std::memory_order_relaxed);
    x_Releases.fetch_add(1, std::memory_order_relaxed);
}

void *x_Releaser(void *)
{
    pthread_mutex_lock(&x_Lock);
    for (;;) {
        while (x_State != kOwed) pthread_cond_wait(&x_Wake, &x_Lock);
        x_State = kUnderWay;
        pthread_mutex_unlock(&x_Lock);
        x_Release();
        pthread_mutex_lock(&x_Lock);
        x_State = x_State == kUnderWayOwed ? kOwed : kNone;
        pthread_cond_broadcast(&x_Ended);
    }
    return nullptr;
}

void x_ForkChild(void)
{
    // The child's only thread is the one that forked: no releaser, and
    // nobody holds the lock.
    x_Lock = PTHREAD_MUTEX_INITIALIZER;
    x_Wake = PTHREAD_COND_INITIALIZER;
    x_Ended = PTHREAD_COND_INITIALIZER;
    x_Started = 0;
    x_State = kNone;
}

// Under x_Lock: starts the releaser; 0 when the system refused a thread.
int x_Start(void)
{
    static int atFork = 0;
    if (!atFork && pthread_atfork(nullptr, nullptr, x_ForkChild) == 0) atFork = 1;
    sigset_t all, was;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &was);
    pthread_t t;
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    const int rc = pthread_create(&t, &attr, x_Releaser, nullptr);
    pthread_attr_destroy(&attr);
    pthread_sigmask(SIG_SETMASK, &was, nullptr);
    if (rc != 0) return 0;
    x_Started = 1;
    return 1;
}

}  // namespace

int wxmmNoteFreed(uint32_t kind, uint64_t bytes)
{
    if (kind >= wxmmFreedKinds) return 0;
    if (kind != wxmmFreedBurst && bytes < wxmmGiveBackAfterBytes) return 0;
    x_Owing[kind].fetch_add(1, std::memory_order_relaxed);
    pthread_mutex_lock(&x_Lock);
    if (!x_Started && !x_Start()) {
        // Without a thread of its own the release is made here, as a
        // note's caller would have made it itself.
        pthread_mutex_unlock(&x_Lock);
        x_Release();
        return 1;
    }
    if (x_State == kNone) x_State = kOwed;
    else if (x_State == kUnderWay) x_State = kUnderWayOwed;
    pthread_cond_signal(&x_Wake);
    pthread_mutex_unlock(&x_Lock);
    return 1;
}

void wxmmGetGiveBackStats(wxmmGiveBackStatsT *out)
{
    for (uint32_t k = 0; k < wxmmFreedKinds; ++k) out->owingNotes[k] = x_Owing[k].load(std::memory_order_relaxed);
    out->releases = x_Releases.load(std::memory_order_relaxed);
    out->givenBack = x_Given.load(std::memory_order_relaxed);
    out->lastGivenBack = x_LastGiven.load(std::memory_order_relaxed);
    pthread_mutex_lock(&x_Lock);
    out->pending = x_State == kOwed ? 1 : x_State == kNone ? 0 : 2;
    pthread_mutex_unlock(&x_Lock);
    out->inFlight = releasingBytes_wxmmg.load(std::memory_order_relaxed);
}

int wxmmGiveBackSettle(uint32_t secs)
{
    timespec until{};
    clock_gettime(CLOCK_REALTIME, &until);
    until.tv_sec += secs;
    pthread_mutex_lock(&x_Lock);
    int rc = 0;
    while (x_State != kNone && rc == 0) rc = pthread_cond_timedwait(&x_Ended, &x_Lock, &until);
    const int settled = x_State == kNone;
    pthread_mutex_unlock(&x_Lock);
    return settled;
}
