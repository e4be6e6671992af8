// Helpers of the memory manager tests.  The manager is process-wide and the
// tests share one process, so they read counters as differences and put
// back whatever they take from the queues.
#ifndef MM_TEST_UTIL_H
#define MM_TEST_UTIL_H

#include <cstdint>
#include <cstdio>
#include <unistd.h>
#include <vector>

#include "memmgr/wxmm.h"

// Resident bytes of this process (the second field of /proc/self/statm).
inline uint64_t ResidentBytes()
{
    FILE *f = fopen("/proc/self/statm", "r");
    if (!f) return 0;
    unsigned long long size = 0, res = 0;
    const int n = fscanf(f, "%llu %llu", &size, &res);
    fclose(f);
    return n == 2 ? res * static_cast<uint64_t>(sysconf(_SC_PAGESIZE)) : 0;
}

inline wxmmBlkHdr *Hdr(void *blk) { return static_cast<wxmmBlkHdr *>(blk) - 1; }

// A queue's counters with the threads' cached gets and frees folded in.
inline wxmmFreeQueStats QueStats(const wxmmFreeQue *q)
{
    wxmmfqFoldThreadCounts(const_cast<wxmmFreeQue *>(q));
    return q->stats;
}
inline wxmmUsageRow UsageRow(uint32_t usage)
{
    wxmmUsageRow r;
    wxmmGetUsageRow(usage, &r);
    return r;
}

inline uint64_t FreeCount(const wxmmFreeQue *q)
{
    const wxmmFreeQueStats s = QueStats(q);
    return s.allocCnt - s.inUseCnt;
}

// Blocks of the queue's system allocations not cut from them yet.
inline uint64_t UncutCount(const wxmmFreeQue *q)
{
    if (!q->blkSize) return 0;
    uint64_t n = static_cast<uint64_t>(q->carveHigh - q->carveLow) / q->blkSize;
    for (char *r = q->carveMore; r; r = reinterpret_cast<char **>(r)[1])
        n += static_cast<uint64_t>(reinterpret_cast<char **>(r)[0] - r) / q->blkSize;
    return n;
}

// Free blocks the queue can hand out: on its list, those whose pages
// went back, and those still to be cut.
inline uint64_t ListLength(const wxmmFreeQue *q)
{
    uint64_t n = q->relCnt + UncutCount(q);
    for (void *b = q->freeList; b; b = *static_cast<void **>(b)) ++n;
    return n;
}

// Takes every free block of the queue (without a refill).
inline std::vector<void *> Drain(wxmmFreeQue *q)
{
    std::vector<void *> v;
    // The blocks this thread keeps in front of the queue go back first.
    wxmmfqFlushThreadCache();
    while (q->freeList || q->relCnt || UncutCount(q)) v.push_back(wxmmfqGetBlkFromQue(q));
    return v;
}

inline void Refund(wxmmFreeQue *q, std::vector<void *> &v)
{
    for (void *b : v) wxmmfqReturnBlkToQue(q, b);
    v.clear();
}

// Saves and restores the memory levels that a test changes, and the
// garbage-collection block limit.
struct LevelGuard {
    uint64_t max = cacheSizeMax_wxmmg, maxMB = cacheSizeMaxMB_wxmmg;
    uint64_t lim = cacheSizeActionLimit_wxmmg, limMB = cacheSizeActionLimitMB_wxmmg;
    uint32_t gcMax = maxBlkSizeGCHandler_wxmmg;
    ~LevelGuard()
    {
        maxBlkSizeGCHandler_wxmmg = gcMax;
        cacheSizeMax_wxmmg = max;
        cacheSizeMaxMB_wxmmg = maxMB;
        cacheSizeActionLimit_wxmmg = lim;
        cacheSizeActionLimitMB_wxmmg = limMB;
    }
    // Puts the process far below its action limit.
    static void Below()
    {
        cacheSizeActionLimit_wxmmg = UINT64_MAX / 2;
        cacheSizeMax_wxmmg = UINT64_MAX / 2;
        cacheSizeMaxMB_wxmmg = (UINT64_MAX / 2) >> 20;
    }
};

#endif
