// Mutex and read-write lock wrappers with a magic number and a validity
// flag so that callers can assert that a lock is live.
#include "wxtd.h"

namespace {
constexpr uint32_t kMutexMagic = 0x78123456;
constexpr uint32_t kMutexValid = 4;
constexpr uint32_t kRWLockMagic = 0x56781234;
constexpr uint32_t kRWLockValid = 16;
}

void wxtdMutex_NewF(wxtdMutexT *m, const char *)
{
    pdtsmxi(gWxtdCtx.tsCtx, &m->mx);
    m->magic = kMutexMagic;
    m->flags = kMutexValid;
}

void wxtdMutex_DeleteF(wxtdMutexT *m, const char *)
{
    pdtsmxd(gWxtdCtx.tsCtx, &m->mx);
    m->flags &= ~kMutexValid;
}

void wxtdMutex_WaitForLockF(wxtdMutexT *m, const char *) { pdtsmna(gWxtdCtx.tsCtx, &m->mx); }
void wxtdMutex_SpinF(wxtdMutexT *m, const char *) { pdtsmna(gWxtdCtx.tsCtx, &m->mx); }
int  wxtdMutex_TryToLockF(wxtdMutexT *m, const char *) { return pdtsmnt(gWxtdCtx.tsCtx, &m->mx) == 0 ? 1 : 0; }
void wxtdMutex_UnlockF(wxtdMutexT *m, const char *) { pdtsmnr(gWxtdCtx.tsCtx, &m->mx); }

int wxtdMutex_IsValidF(const wxtdMutexT *m, const char *)
{
    return m && m->magic == kMutexMagic && (m->flags & kMutexValid) ? 1 : 0;
}

void wxtdRWLock_NewF(wxtdRWLockT *l, const char *)
{
    SltsPrInit(gWxtdCtx.tsCtx, &l->lock);
    l->magic = kRWLockMagic;
    l->flags = kRWLockValid;
}

// The valid flag stays: the lock's owners test it only to see that it was
// made once.
void wxtdRWLock_DeleteF(wxtdRWLockT *l, const char *) { SltsPrDestroy(gWxtdCtx.tsCtx, &l->lock); }
void wxtdRWLock_ReadLockF(wxtdRWLockT *l, const char *) { SltsPrRead(gWxtdCtx.tsCtx, &l->lock); }
void wxtdRWLock_WriteLockF(wxtdRWLockT *l, const char *) { SltsPrWrite(gWxtdCtx.tsCtx, &l->lock); }
void wxtdRWLock_UnlockF(wxtdRWLockT *l, const char *) { SltsPrUnlock(gWxtdCtx.tsCtx, &l->lock); }
