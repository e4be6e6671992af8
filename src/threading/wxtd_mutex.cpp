// Mutex wrapper with a magic number and a validity flag so that callers can
// assert that a lock is live.
#include "wxtd.h"

namespace {
constexpr uint32_t kMutexMagic = 0x78123456;
constexpr uint32_t kMutexValid = 4;
}

void wxtdMutex_NewF(wxtdMutexT *m, const char *)
{
    pthread_mutex_init(&m->mx, nullptr);
    m->magic = kMutexMagic;
    m->flags = kMutexValid;
}

void wxtdMutex_DeleteF(wxtdMutexT *m, const char *)
{
    pthread_mutex_destroy(&m->mx);
    m->flags &= ~kMutexValid;
}

void wxtdMutex_WaitForLockF(wxtdMutexT *m, const char *) { pthread_mutex_lock(&m->mx); }
void wxtdMutex_SpinF(wxtdMutexT *m, const char *) { pthread_mutex_lock(&m->mx); }
int  wxtdMutex_TryToLockF(wxtdMutexT *m, const char *) { return pthread_mutex_trylock(&m->mx) == 0 ? 1 : 0; }
void wxtdMutex_UnlockF(wxtdMutexT *m, const char *) { pthread_mutex_unlock(&m->mx); }

int wxtdMutex_IsValidF(const wxtdMutexT *m, const char *)
{
    return m && m->magic == kMutexMagic && (m->flags & kMutexValid) ? 1 : 0;
}
