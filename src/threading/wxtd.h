// Thread layer: thread types, mutexes, conditions and read-write locks,
// signals and shutdown requests.
// INCOMPLETE: only the mutex wrapper exists so far; the thread table,
// conditions, read-write locks, thread statistics and signals grow here.
#ifndef WXTD_H
#define WXTD_H

#include <cstdint>
#include <pthread.h>

struct wxtdMutexT {
    uint32_t        magic;   // 0x78123456 while live
    uint32_t        flags;   // 4 = valid
    pthread_mutex_t mx;
};

void wxtdMutex_NewF(wxtdMutexT *m, const char *source);
void wxtdMutex_DeleteF(wxtdMutexT *m, const char *source);
void wxtdMutex_WaitForLockF(wxtdMutexT *m, const char *source);
void wxtdMutex_SpinF(wxtdMutexT *m, const char *source);
int  wxtdMutex_TryToLockF(wxtdMutexT *m, const char *source);
void wxtdMutex_UnlockF(wxtdMutexT *m, const char *source);
int  wxtdMutex_IsValidF(const wxtdMutexT *m, const char *source);

#endif
