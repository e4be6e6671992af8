// Thread service over POSIX threads: threads with fixed stack sizes that
// start with every signal blocked, mutexes, condition variables on the
// monotonic clock, read-write locks and thread-local keys.
#include "pandro.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <sched.h>
#include <semaphore.h>

struct pdtsCtxS {
    uint32_t magic;
};

namespace {
constexpr uint32_t kCtxMagic = 0x70647473;
pdtsCtxS g_ctx = {0};

// The spawned thread's first frame fills the id and the handle itself and
// only then lets the creator go on: both are complete before the entry runs
// and before pdtstspawn returns, with no write racing a reader.
struct SpawnArg {
    pdtsEntry         entry;
    void             *arg;
    pdtsThreadId     *id;
    pdtsThreadHandle *handle;
    sem_t             ready;
};

void x_Fill(pdtsThread *t)
{
    memset(t, 0, sizeof *t);
    t->thr = pthread_self();
    t->set = 1;
    t->spawned = 1;
}

void *x_ThreadStart(void *p)
{
    SpawnArg *sa = static_cast<SpawnArg *>(p);
    pdtsEntry entry = sa->entry;
    void *arg = sa->arg;
    if (sa->id) x_Fill(sa->id);
    if (sa->handle) x_Fill(sa->handle);
    sem_post(&sa->ready);   // sa lives on the creator's stack: not used after this
    entry(arg);
    return nullptr;
}

void x_Clear(pdtsThread *t)
{
    memset(t, 0, sizeof *t);
}

// Absolute CLOCK_MONOTONIC time ms milliseconds from now.
void x_Deadline(struct timespec *ts, uint32_t ms)
{
    clock_gettime(CLOCK_MONOTONIC, ts);
    ts->tv_sec += ms / 1000;
    ts->tv_nsec += static_cast<long>(ms % 1000) * 1000000L;
    if (ts->tv_nsec >= 1000000000L) {
        ts->tv_sec += 1;
        ts->tv_nsec -= 1000000000L;
    }
}
}  // namespace

extern "C" {

int pdtspin(void)
{
    return 0;
}

pdtsCtx pdtsini(void)
{
    g_ctx.magic = kCtxMagic;
    return &g_ctx;
}

int pdtster(pdtsCtx ctx)
{
    if (ctx) ctx->magic = 0;
    return 0;
}

int pdtstspawn(pdtsCtx, pdtsEntry entry, void *arg, pdtsThreadId *id,
               pdtsThreadHandle *handle, uint32_t stackSize, void *attr)
{
    if (!entry || attr) { errno = EINVAL; return EINVAL; }
    pthread_attr_t pa;
    int rc = pthread_attr_init(&pa);
    if (rc != 0) { errno = rc; return rc; }
    if (stackSize) {
        size_t sz = stackSize < PTHREAD_STACK_MIN ? PTHREAD_STACK_MIN : stackSize;
        rc = pthread_attr_setstacksize(&pa, sz);
        if (rc != 0) { pthread_attr_destroy(&pa); errno = rc; return rc; }
    }
    SpawnArg sa;
    sa.entry = entry;
    sa.arg = arg;
    sa.id = id;
    sa.handle = handle;
    sem_init(&sa.ready, 0, 0);

    // The new thread inherits the creator's mask: block everything around
    // the create so that it starts with all signals blocked.
    sigset_t all, old;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &old);
    pthread_t t;
    rc = pthread_create(&t, &pa, x_ThreadStart, &sa);
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    pthread_attr_destroy(&pa);
    if (rc == 0)
        while (sem_wait(&sa.ready) != 0 && errno == EINTR) {}
    sem_destroy(&sa.ready);
    errno = rc;
    return rc;
}

int pdtstidinit(pdtsCtx, pdtsThreadId *id)
{
    x_Clear(id);
    return 0;
}

int pdtstiddestroy(pdtsCtx, pdtsThreadId *id)
{
    x_Clear(id);
    return 0;
}

int pdtstgi(pdtsCtx, pdtsThreadId *id)
{
    x_Clear(id);
    id->thr = pthread_self();
    id->set = 1;
    return 0;
}

int pdtsThrIsSame(const pdtsThreadId *a, const pdtsThreadId *b)
{
    if (!a || !b || !a->set || !b->set) return 0;
    return pthread_equal(a->thr, b->thr) ? 1 : 0;
}

int pdtstprint(pdtsCtx, const pdtsThread *t, char *buf, size_t size)
{
    if (!buf || size == 0) return 1;
    buf[0] = '\0';
    if (!t || !t->set) return 1;
    int n = snprintf(buf, size, "%lu", static_cast<unsigned long>(t->thr));
    if (n < 0 || static_cast<size_t>(n) >= size) { buf[0] = '\0'; return 1; }
    return 0;
}

int pdtsthndinit(pdtsCtx, pdtsThreadHandle *h)
{
    x_Clear(h);
    return 0;
}

int pdtsthnddestroy(pdtsCtx, pdtsThreadHandle *h)
{
    x_Clear(h);
    return 0;
}

int pdtsthan(pdtsCtx, pdtsThreadHandle *h)
{
    x_Clear(h);
    h->thr = pthread_self();
    h->set = 1;
    return 0;
}

int pdtsThndIsNull(const pdtsThreadHandle *h)
{
    return !h || !h->set ? 1 : 0;
}

int pdtstjn(pdtsCtx, pdtsThreadHandle *h)
{
    if (!h || !h->set || !h->spawned || h->joined || h->abandoned) return EINVAL;
    int rc = pthread_join(h->thr, nullptr);
    if (rc == 0) h->joined = 1;
    return rc;
}

int pdtstcl(pdtsCtx, pdtsThreadHandle *h)
{
    if (!h || !h->set) return EINVAL;
    int rc = 0;
    // A spawned thread that was never joined is detached so that its
    // resources go when it ends.
    if (h->spawned && !h->joined) {
        rc = pthread_detach(h->thr);
        h->joined = 1;
    }
    return rc;
}

int pdtstkill(pdtsCtx, pdtsThreadHandle *h)
{
    if (h && h->set) h->abandoned = 1;
    return ENOTSUP;
}

int pdtstyield(pdtsCtx)
{
    return sched_yield();
}

int pdtstraise(pdtsCtx, const pdtsThreadHandle *h, int sig)
{
    if (!h || !h->set || h->joined) return ESRCH;
    return pthread_kill(h->thr, sig);
}

int pdtskyc(pdtsCtx, pdtsKey *key, void (*destructor)(void *))
{
    return pthread_key_create(key, destructor);
}

int pdtskydestroy(pdtsCtx, pdtsKey *key)
{
    return pthread_key_delete(*key);
}

int pdtsmxi(pdtsCtx, pdtsMutex *m)
{
#ifdef PTHREAD_ADAPTIVE_MUTEX_INITIALIZER_NP
    // The server's locks guard a few stores each (a fiber's ready mark, a
    // request queue) and are taken by the fiber thread and the network
    // threads in turn: a locker that finds one held spins for a moment
    // before it sleeps, rather than paying a sleep and a wake-up for a
    // hold of a few dozen instructions.
    pthread_mutexattr_t a;
    int rc = pthread_mutexattr_init(&a);
    if (rc != 0) return rc;
    (void)pthread_mutexattr_settype(&a, PTHREAD_MUTEX_ADAPTIVE_NP);
    rc = pthread_mutex_init(m, &a);
    pthread_mutexattr_destroy(&a);
    return rc;
#else
    return pthread_mutex_init(m, nullptr);
#endif
}

int pdtsmxd(pdtsCtx, pdtsMutex *m)
{
    return pthread_mutex_destroy(m);
}

int pdtsmna(pdtsCtx, pdtsMutex *m)
{
    return pthread_mutex_lock(m);
}

int pdtsmnt(pdtsCtx, pdtsMutex *m)
{
    return pthread_mutex_trylock(m);
}

int pdtsmnr(pdtsCtx, pdtsMutex *m)
{
    return pthread_mutex_unlock(m);
}

int pdtspcinit(pdtsCtx, pdtsCondVar *cv)
{
    pthread_condattr_t ca;
    int rc = pthread_condattr_init(&ca);
    if (rc != 0) return rc;
    pthread_condattr_setclock(&ca, CLOCK_MONOTONIC);
    rc = pthread_cond_init(cv, &ca);
    pthread_condattr_destroy(&ca);
    return rc;
}

int pdtspcdestroy(pdtsCtx, pdtsCondVar *cv)
{
    return pthread_cond_destroy(cv);
}

int pdtspcsignal(pdtsCtx, pdtsCondVar *cv)
{
    return pthread_cond_signal(cv);
}

int pdtspcbroadcast(pdtsCtx, pdtsCondVar *cv)
{
    return pthread_cond_broadcast(cv);
}

int pdtspcwait(pdtsCtx, pdtsCondVar *cv, pdtsMutex *m)
{
    int rc = pthread_cond_wait(cv, m);
    return rc == EINTR ? PDTS_INTERRUPTED : rc;
}

int pdtspctimewait(pdtsCtx, pdtsCondVar *cv, pdtsMutex *m, uint32_t ms)
{
    struct timespec ts;
    x_Deadline(&ts, ms);
    int rc = pthread_cond_timedwait(cv, m, &ts);
    if (rc == 0) return 0;
    if (rc == EINTR) return PDTS_INTERRUPTED;
    return rc;
}

int SltsPrInit(pdtsCtx, pdtsRWLock *l)
{
    return pthread_rwlock_init(l, nullptr);
}

int SltsPrDestroy(pdtsCtx, pdtsRWLock *l)
{
    return pthread_rwlock_destroy(l);
}

int SltsPrRead(pdtsCtx, pdtsRWLock *l)
{
    return pthread_rwlock_rdlock(l);
}

int SltsPrWrite(pdtsCtx, pdtsRWLock *l)
{
    return pthread_rwlock_wrlock(l);
}

int SltsPrUnlock(pdtsCtx, pdtsRWLock *l)
{
    return pthread_rwlock_unlock(l);
}

}  // extern "C"
