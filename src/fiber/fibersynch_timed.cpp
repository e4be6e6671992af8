// Timed fibers: fibers that sleep until a tick of the statistics timer.
// The array is shared between the MainService thread (blocking, removal
// on a signal) and the FiberCtrl thread (the once-a-second check).
#include "async.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "async_int.h"
#include "logging/wxlg.h"
#include "memmgr/wxmm.h"
#include "threading/wxtd.h"

TimedFiberEntryT *blockedTimedFibers_x = nullptr;
uint32_t blockedTFCount_x = 0;
uint32_t tfArrayLen = 0;
uint32_t tfArrayIncreLen = 0;
std::atomic<int64_t> nextWakeupTime{INT64_MAX};
int64_t tfDelay_x = 0;
wxtdMutexT gTFMtx_x;

namespace {

constexpr uint32_t kTimedGrowth = 500;

int64_t x_LastCheckTick = 0;
std::atomic<int> x_TimedInited{0};

int64_t x_Now(void) { return static_cast<int64_t>(statistics_timerCount.load(std::memory_order_relaxed)); }

// Wakes the fiber of entry i and moves the last entry into its place.  The
// timed-blocked mark is cleared last: a signal on the MainService thread
// that still sees it takes the mutex and so waits until this wake is
// complete.
void x_WakeEntry(uint32_t i)
{
    Fiber *f = blockedTimedFibers_x[i].pFiber;
    blockedTimedFibers_x[i] = blockedTimedFibers_x[blockedTFCount_x - 1];
    blockedTFCount_x--;
    f->pWaitedCondVar.store(nullptr);
    f->bBlocked.store(0);
    f->bIsTimedBlocked.store(0);
    Async_ResumeMainService();
}

// The index of the fiber's entry, or the count when it has none.
uint32_t x_Find(const Fiber *f)
{
    uint32_t i = 0;
    while (i < blockedTFCount_x && blockedTimedFibers_x[i].pFiber != f) ++i;
    return i;
}

}  // namespace

void FiberSynch_TimedFiberInit(void)
{
    tfArrayLen = kTimedGrowth;
    tfArrayIncreLen = kTimedGrowth;
    blockedTimedFibers_x = static_cast<TimedFiberEntryT *>(
        wxmmMallocF(pLifetimeCtx_wxmmg, static_cast<int32_t>(tfArrayLen * sizeof(TimedFiberEntryT)),
                    &initValZero_wxmmg, WXMM_COMMENT));
    blockedTFCount_x = 0;
    nextWakeupTime.store(INT64_MAX);
    wxtdMutex_NewF(&gTFMtx_x, WXMM_COMMENT);
    tfDelay_x = statistics_timerIntervalsPerSecond;
    x_LastCheckTick = 0;
    x_TimedInited.store(1);
}

int FiberSynch_BlockTimedFiber(int64_t ticks)
{
    Fiber *f = ptiCurrent;
    if (!f || !x_TimedInited.load()) return 1;
    wxtdMutex_WaitForLockF(&gTFMtx_x, WXMM_COMMENT);
    if (blockedTFCount_x >= tfArrayLen) {
        char text[16];
        snprintf(text, sizeof(text), "%u", tfArrayLen);
        wxlgReport_Inform(12600, wxlgModFiber, wxlgSevDebug, text);
        uint32_t newLen = tfArrayLen + tfArrayIncreLen;
        TimedFiberEntryT *grown = static_cast<TimedFiberEntryT *>(
            wxmmMallocF(pLifetimeCtx_wxmmg, static_cast<int32_t>(newLen * sizeof(TimedFiberEntryT)),
                        &initValZero_wxmmg, WXMM_COMMENT));
        memcpy(grown, blockedTimedFibers_x, blockedTFCount_x * sizeof(TimedFiberEntryT));
        wxmmFreeF(blockedTimedFibers_x, WXMM_COMMENT);
        blockedTimedFibers_x = grown;
        tfArrayLen = newLen;
    }
    f->bBlocked.store(1);
    f->bIsTimedBlocked.store(1);
    const int64_t wake = x_Now() + ticks;
    blockedTimedFibers_x[blockedTFCount_x].pFiber = f;
    blockedTimedFibers_x[blockedTFCount_x].wakeTick = wake;
    blockedTFCount_x++;
    if (wake < nextWakeupTime.load()) nextWakeupTime.store(wake);
    wxtdMutex_UnlockF(&gTFMtx_x, WXMM_COMMENT);
    return 1;
}

void FiberSynch_CheckTimedFiber(void)
{
    if (!x_TimedInited.load()) return;
    const int64_t now = x_Now();
    // Once a second in ticks: the statistics start may set another rate
    // after this module started.
    tfDelay_x = statistics_timerIntervalsPerSecond;
    if (now - x_LastCheckTick < tfDelay_x) return;
    x_LastCheckTick = now;
    (void)Async_UpdateStats();
    if (now < nextWakeupTime.load()) return;

    wxtdMutex_WaitForLockF(&gTFMtx_x, WXMM_COMMENT);
    int64_t earliest = INT64_MAX;
    uint32_t i = 0;
    while (i < blockedTFCount_x) {
        if (blockedTimedFibers_x[i].wakeTick > now) {
            if (blockedTimedFibers_x[i].wakeTick < earliest) earliest = blockedTimedFibers_x[i].wakeTick;
            ++i;
            continue;
        }
        x_WakeEntry(i);   // the moved entry is examined next
    }
    nextWakeupTime.store(earliest);
    wxtdMutex_UnlockF(&gTFMtx_x, WXMM_COMMENT);
}

void FiberSynch_RemoveTimedFiber(Fiber *fiber)
{
    if (!x_TimedInited.load()) return;
    wxtdMutex_WaitForLockF(&gTFMtx_x, WXMM_COMMENT);
    if (fiber->bIsTimedBlocked.load()) {
        fiber->bIsTimedBlocked.store(0);
        uint32_t i = x_Find(fiber);
        if (i < blockedTFCount_x) {
            blockedTimedFibers_x[i] = blockedTimedFibers_x[blockedTFCount_x - 1];
            blockedTFCount_x--;
        }
    }
    wxtdMutex_UnlockF(&gTFMtx_x, WXMM_COMMENT);
}

void FiberSynch_UnBlockTimedFiber(Fiber *fiber)
{
    if (!x_TimedInited.load() || !fiber->bIsTimedBlocked.load()) return;
    wxtdMutex_WaitForLockF(&gTFMtx_x, WXMM_COMMENT);
    uint32_t i = x_Find(fiber);
    if (fiber->bIsTimedBlocked.load() && i < blockedTFCount_x) x_WakeEntry(i);
    wxtdMutex_UnlockF(&gTFMtx_x, WXMM_COMMENT);
}

uint32_t FiberSynch_GetTimedCount(void)
{
    if (!x_TimedInited.load()) return 0;
    wxtdMutex_WaitForLockF(&gTFMtx_x, WXMM_COMMENT);
    uint32_t n = blockedTFCount_x;
    wxtdMutex_UnlockF(&gTFMtx_x, WXMM_COMMENT);
    return n;
}

uint32_t FiberSynch_GetTimedCapacity(void)
{
    if (!x_TimedInited.load()) return 0;
    wxtdMutex_WaitForLockF(&gTFMtx_x, WXMM_COMMENT);
    uint32_t n = tfArrayLen;
    wxtdMutex_UnlockF(&gTFMtx_x, WXMM_COMMENT);
    return n;
}
