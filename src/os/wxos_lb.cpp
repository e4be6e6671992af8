// Load balancing among the origins of a site pattern, the wait queues of
// fetches that found every origin busy.
#include "wxos.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <strings.h>
#include <sys/time.h>

#include "logging/wxlg.h"
#include "counters/wxsmctr.h"

namespace {
// Wakes the first fiber of the queue whose cell is negative or names the
// server (a session-bound fetch waits for its own origin only).
int x_NotBoundElsewhere(Fiber *f, void *arg)
{
    const int32_t server = *static_cast<int32_t *>(arg);
    return !f->pMsgSlot || *f->pMsgSlot < 0 || *f->pMsgSlot == server;
}
}  // namespace

namespace {
int64_t x_Now(void) { return static_cast<int64_t>(statistics_timerCount.load()); }

// A configured 0 counts as 1, so a new window lets at least one fetch through.
uint32_t x_LastResortLimit(const wxosOriginT *os) { return os->numRetryAfterError ? os->numRetryAfterError : 1; }

// Whether a failed-over origin may still be the last resort of a fetch in
// the current back-off window.  Without the bound every request for a dead
// origin connects to it again (and fails, and logs) at the request rate.
int x_LastResortOpen(const wxosOriginT *os)
{
    if (!os->failedOnConnect) return 1;
    const int64_t now = x_Now();
    // A reading earlier than the recorded tick also counts as a new window; otherwise a counter
    // that went back would keep the origin closed.
    if (now - os->lastResortTick >= wxosBackoffWindow(os) || now < os->lastResortTick) return 1;
    return os->lastResortCount < x_LastResortLimit(os);
}

// Called by getOS_fmPattern only when it hands the origin out. The renewal test matches
// x_LastResortOpen, so a window that has run out restarts with a count of 1.
void x_LastResortTaken(wxosOriginT *os)
{
    const int64_t now = x_Now();
    if (now - os->lastResortTick >= wxosBackoffWindow(os) || now < os->lastResortTick) {
        os->lastResortTick = now;
        os->lastResortCount = 0;
    }
    os->lastResortCount += 1;
}
}  // namespace

// The window doubles with each step, up to the ping interval if one is set. With 10 ticks a
// second, steps 0 and 1 give 5 ticks, step 2 gives 10, step 3 gives 20 and step 4 gives 40, or 30
// if pingInterval is 30. The shift is capped so that the value cannot overflow.
int64_t wxosBackoffWindow(const wxosOriginT *os)
{
    const int64_t tps = statistics_timerIntervalsPerSecond ? statistics_timerIntervalsPerSecond : 10;
    const int64_t first = tps / 2 > 0 ? tps / 2 : 1;
    const uint32_t step = os->backoffStep > 1 ? os->backoffStep - 1 : 0;
    int64_t w = first << (step < 20 ? step : 20);
    if (os->pingInterval > 0 && w > os->pingInterval) w = os->pingInterval;
    return w;
}

void wxosBackoffFailed(wxosOriginT *os)
{
    if (os->backoffStep < 64) ++os->backoffStep;
    // The next window starts now and is closed: the next probe comes
    // after a whole window, however many requests arrive meanwhile.
    os->lastResortTick = x_Now();
    os->lastResortCount = x_LastResortLimit(os);
}

// Returns 1 with an origin in *server, or with -1 there once the fetch is queued and will get its
// answer in ci->server. Returns 0 with -2 when no origin can serve, or with -1 when the usable
// ones are busy and the fetch may not wait. Capacity is only read here; no unit is taken for the
// chosen origin.
int getOS_fmPattern(int32_t pattern, int32_t *server, wxosConnInfoT *ci, int allowFailedOver)
{
    *server = -2;
    if (pattern < 0 || pattern >= sitePatternCount) return 0;
    wxosSitePatternT *p = &sitePatternTab[pattern];
    if (p->originCount == 0) return 0;
    wxosRouteReqT *req = ci ? ci->req : nullptr;
    const bool retry = req && req->isRetry;
    int32_t best = -1, failedOver = -1;
    double bestRatio = 0.0;
    bool examined = false;
    for (uint16_t k = 0; k < p->originCount; ++k) {
        const int32_t o = p->origins[(p->rotationStart + k) % p->originCount];
        if (o < 0 || o >= LBFO_numOS) continue;
        wxosOriginT *os = &LBFO_originServers[o];
        if (os->healthState == wxosHealthUp) {
            if (retry) {
                const uint64_t bit = o < 64 ? (1ull << o) : 0;
                if (req->triedMask & bit) continue;
                // A retry goes only to an origin whose retryCapability is 2. Others are skipped
                // before they count as examined, so if none qualifies the result is the last
                // resort or -2, not a wait.
                if (os->retryCapability != 2) {
                    req->triedMask |= bit;
                    char idx[16];
                    snprintf(idx, sizeof idx, "%d", o);
                    wxlgReport_Inform(11086, wxlgModShared, wxlgSevTrace, idx);
                    continue;
                }
            }
            // Set before the capacity test, so that busy origins lead to the queue and -2 is kept
            // for patterns with nothing to wait for.
            examined = true;
            const uint32_t cap = connPool_Capacity(o);
            const uint32_t fr = connPool_FreeCapacity(o);
            if (cap == 0 || fr == 0) continue;
            // The share of free units decides, not their number: 5 free of 10 (0.5) beats 20 free
            // of 50 (0.4).
            const double ratio = static_cast<double>(fr) / static_cast<double>(cap);
            // Strictly greater: a tie keeps the earlier origin in rotation.
            if (ratio > bestRatio) {
                bestRatio = ratio;
                best = o;
            }
        } else if (os->healthState == wxosHealthFailed) {
            if (failedOver < 0 && connPool_FreeCapacity(o) > 0 && x_LastResortOpen(os)) failedOver = o;
        }
    }
    p->rotationStart = (p->rotationStart + 1) % p->originCount;
    if (!examined) {
        *server = allowFailedOver && failedOver >= 0 ? failedOver : -2;
        if (*server >= 0) x_LastResortTaken(&LBFO_originServers[*server]);
        return *server >= 0 ? 1 : 0;
    }
    if (best >= 0) {
        *server = best;
        return 1;
    }
    *server = -1;
    if (retry || !ci || !wxosQueueHasRoom(&p->queue, req)) return 0;
    // Every in-service origin is busy: wait for a released unit.
    ci->server = -1;
    wxosQueueEnter(&p->queue, req);
    CondVar_WaitForMsg(&p->queue.list, &ci->server);
    if (req) {
        timeval tv;
        gettimeofday(&tv, nullptr);
        req->queueSec = tv.tv_sec;
        req->queueUsec = tv.tv_usec;
        req->queued = 1;
    }
    return 1;
}

int wxosQueueHasRoom(const wxosWaitQueueT *q, const wxosRouteReqT *req)
{
    if (req && req->pastQueueLimit) return 1;
    const uint32_t n = FiberList_GetNumFibers(&q->list);
    // Waiters admitted past the limit do not use up the ordinary places: with a limit of 10, 12
    // fibers waiting and 3 of them past the limit, 9 count and there is still room.
    return (n > q->pastLimit ? n - q->pastLimit : 0) < q->limit;
}

void wxosQueueEnter(wxosWaitQueueT *q, wxosRouteReqT *req)
{
    // A request is counted once; pastLimitQueue records which counter wxosQueueLeft has to lower.
    if (!req || !req->pastQueueLimit || req->pastLimitQueue) return;
    ++q->pastLimit;
    req->pastLimitQueue = q;
}

void wxosQueueLeft(wxosRouteReqT *req)
{
    wxosWaitQueueT *q = req ? req->pastLimitQueue : nullptr;
    if (!q) return;
    if (q->pastLimit) --q->pastLimit;
    req->pastLimitQueue = nullptr;
}

void patternReqDeque(int32_t server)
{
    if (server == -2) {
        while (dynamicOriginServer.freeCapacity > 0 && !FiberList_IsEmpty(&dynamicOriginServer.queue.list)) {
            if (!CondVar_Signal_Write_IntMsg(&dynamicOriginServer.queue.list, -2)) break;
            --dynamicOriginServer.freeCapacity;
        }
        return;
    }
    if (server < 0 || server >= LBFO_numOS) return;
    wxosOriginT *os = &LBFO_originServers[server];
    if (os->patternCount == 0) return;
    int woke = 1;
    // A pass wakes at most one fiber per pattern, and the cursor then moves on, so one long queue
    // cannot take every released unit. With 3 units, waiters on patterns A and B and the cursor at
    // A, the order is A, B, B.
    while (woke && connPool_FreeCapacity(server) > 0) {
        woke = 0;
        for (int32_t k = 0; k < os->patternCount && connPool_FreeCapacity(server) > 0; ++k) {
            const int32_t pi = os->patterns[(os->dequeCursor + k) % os->patternCount];
            wxosSitePatternT *p = &sitePatternTab[pi];
            int32_t s = server;
            if (FiberList_IsEmpty(&p->queue.list)) continue;
            if (CondVar_Signal_Write_IntMsg_Selective(&p->queue.list, server, x_NotBoundElsewhere, &s)) {
                // The unit is taken on behalf of the woken fiber, so the loop conditions see what
                // is really left.
                connPool_TakeCapacity(server);
                woke = 1;
            }
        }
        os->dequeCursor = (os->dequeCursor + 1) % os->patternCount;
    }
}

// Run when origin o leaves service. If a pattern has another origin up, waiters bound to o are
// released to wait for any origin; if not, its waiters are woken with -3, since no unit would come
// for them.
void wxosMaintainAllOSQues(int32_t o)
{
    if (o < 0 || o >= LBFO_numOS) return;
    wxosOriginT *os = &LBFO_originServers[o];
    for (int32_t k = 0; k < os->patternCount; ++k) {
        wxosSitePatternT *p = &sitePatternTab[os->patterns[k]];
        bool other = false;
        for (uint16_t i = 0; i < p->originCount; ++i) {
            const int32_t x = p->origins[i];
            if (x != o && x >= 0 && x < LBFO_numOS && LBFO_originServers[x].healthState == wxosHealthUp) other = true;
        }
        if (other) CondVar_Rewrite_IntMsg(&p->queue.list, o, -1);
        else CondVar_Broadcast_Write_IntMsg(&p->queue.list, -3);
    }
}

void getPatternCapacityAndLoad(int32_t pattern, uint32_t *capacity, uint32_t *load)
{
    *capacity = 0;
    *load = 0;
    if (pattern < 0 || pattern >= sitePatternCount) return;
    const wxosSitePatternT *p = &sitePatternTab[pattern];
    uint32_t cap = 0, fr = 0;
    for (uint16_t i = 0; i < p->originCount; ++i) {
        const int32_t o = p->origins[i];
        // Origins out of service add neither capacity nor load. Two up origins of 10 and 20 units
        // with 4 and 15 free give a capacity of 30 and a load of 11.
        if (o < 0 || o >= LBFO_numOS || LBFO_originServers[o].healthState != wxosHealthUp) continue;
        cap += connPool_Capacity(o);
        fr += connPool_FreeCapacity(o);
    }
    *capacity = cap;
    *load = cap >= fr ? cap - fr : 0;
}
