// Readable-memory probes.  While a probe runs, pdbad handles SIGSEGV and
// SIGBUS; a fault on the probing thread jumps back into the probe.  The
// jump point belongs to the probing thread, so a fault that another thread
// takes in the meantime is handed to the handler that was installed before
// the probe instead of jumping onto a foreign stack.  Probes are
// serialised because the handlers they swap are process-wide; the lock is
// recursive so that a dump written from a signal handler that interrupted
// a probe on the same thread can still probe.
#include "pandro.h"

#include <cstring>

namespace {
constexpr uintptr_t kUnprobed = 0xA000000000000000ULL;

pthread_mutex_t g_probeLock = PTHREAD_RECURSIVE_MUTEX_INITIALIZER_NP;
int g_probeDepth = 0;                   // guarded by g_probeLock
struct sigaction g_prevSegv, g_prevBus; // handlers in place before the outermost probe

// Volatile: the reads between setting and clearing it touch nothing else
// the compiler can see, so it would otherwise drop the store that the
// signal handler depends on.
thread_local sigjmp_buf *volatile t_jump = nullptr;

// Installs pdbad for SIGSEGV and SIGBUS; 1 on success.  The outermost probe
// keeps the earlier handlers for restoring and chaining.
int x_Install(struct sigaction *oldSegv, struct sigaction *oldBus)
{
    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sa.sa_sigaction = pdbad;
    sa.sa_flags = SA_SIGINFO | SA_RESTART;
    sigemptyset(&sa.sa_mask);
    sigaddset(&sa.sa_mask, SIGALRM);
    if (sigaction(SIGBUS, &sa, oldBus) != 0) return 0;
    if (sigaction(SIGSEGV, &sa, oldSegv) != 0) {
        sigaction(SIGBUS, oldBus, nullptr);
        return 0;
    }
    if (g_probeDepth == 0) {
        g_prevSegv = *oldSegv;
        g_prevBus = *oldBus;
    }
    return 1;
}

void x_Restore(const struct sigaction *oldSegv, const struct sigaction *oldBus)
{
    sigaction(SIGSEGV, oldSegv, nullptr);
    sigaction(SIGBUS, oldBus, nullptr);
}

// The reads themselves: the sanitizers must not intercept them, a fault is
// the expected answer for unreadable memory.
__attribute__((no_sanitize("address", "undefined"), noinline))
void x_Touch(const volatile char *p)
{
    (void)*p;
}

__attribute__((no_sanitize("address", "undefined"), noinline))
char x_Read(const volatile char *p)
{
    return *p;
}
}  // namespace

extern "C" {

void pdbad(int sig, siginfo_t *info, void *uc)
{
    if (t_jump) siglongjmp(*t_jump, 1);
    // Not a probe of this thread: give the fault to the earlier handler.
    const struct sigaction *prev = sig == SIGBUS ? &g_prevBus : &g_prevSegv;
    if ((prev->sa_flags & SA_SIGINFO) && prev->sa_sigaction) {
        prev->sa_sigaction(sig, info, uc);
        return;
    }
    if (!(prev->sa_flags & SA_SIGINFO) && prev->sa_handler != SIG_DFL && prev->sa_handler != SIG_IGN &&
        prev->sa_handler) {
        prev->sa_handler(sig);
        return;
    }
    // Default action: the faulting instruction runs again and ends the
    // process as it would have without the probe.
    signal(sig, SIG_DFL);
}

int pdrac(const void *addr, size_t len)
{
    uintptr_t a = reinterpret_cast<uintptr_t>(addr);
    if (a >= kUnprobed) return 1;
    pthread_mutex_lock(&g_probeLock);
    struct sigaction oldSegv, oldBus;
    if (!x_Install(&oldSegv, &oldBus)) {
        pthread_mutex_unlock(&g_probeLock);
        return 1;
    }
    ++g_probeDepth;
    sigjmp_buf jb;
    sigjmp_buf *outer = t_jump;
    volatile int bad = 0;
    if (sigsetjmp(jb, 1) == 0) {
        t_jump = &jb;
        const volatile char *p = static_cast<const volatile char *>(addr);
        x_Touch(p);
        if (len > 1) x_Touch(p + (len - 1));
    } else {
        bad = 1;
    }
    t_jump = outer;
    --g_probeDepth;
    x_Restore(&oldSegv, &oldBus);
    pthread_mutex_unlock(&g_probeLock);
    return bad;
}

size_t pdracs(const char *s, size_t max)
{
    uintptr_t a = reinterpret_cast<uintptr_t>(s);
    if (a >= kUnprobed) return 0;
    pthread_mutex_lock(&g_probeLock);
    struct sigaction oldSegv, oldBus;
    if (!x_Install(&oldSegv, &oldBus)) {
        pthread_mutex_unlock(&g_probeLock);
        return 0;
    }
    ++g_probeDepth;
    sigjmp_buf jb;
    sigjmp_buf *outer = t_jump;
    volatile size_t n = 0;
    if (sigsetjmp(jb, 1) == 0) {
        t_jump = &jb;
        const volatile char *p = s;
        while (n < max && x_Read(p + n) != '\0') n = n + 1;
    }
    t_jump = outer;
    --g_probeDepth;
    x_Restore(&oldSegv, &oldBus);
    pthread_mutex_unlock(&g_probeLock);
    return n;
}

}  // extern "C"
