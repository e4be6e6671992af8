// The origin connection pool: per server a reuse stack of idle keep-alive
// connections and a free stack of connection records, the server's free
// capacity with the ramp-up of a rejoining member, and the flush fiber
// that closes idle connections whose keep-alive time ran out.
#include "wxos.h"

#include <cstdio>
#include <cstring>

#include "counters/wxsmctr.h"
#include "fiber/async.h"
#include "logging/wxlg.h"
#include "memmgr/wxmm.h"
#include "net/wxnet.h"
#include "net/wxnet_int.h"

connPoolNodeT *poolNodes = nullptr;
uint32_t poolNodeNum = 0;
connPoolStatsT connPoolStats_x;
connPoolStatsT connPoolTotals_x;

namespace {
const uint8_t kZero = 0;
Fiber s_flushFiber;
// Keeps a second connPool_Init from starting the static fiber again while it is running.
int s_flushRunning = 0;

// Adds to the same field of both statistics blocks, so the two are changed together; by may be
// negative.
void x_Count(int64_t connPoolStatsT::*field, int64_t by = 1)
{
    connPoolStats_x.*field += by;
    connPoolTotals_x.*field += by;
}

int64_t x_TicksPerSec(void)
{
    return statistics_timerIntervalsPerSecond ? statistics_timerIntervalsPerSecond : 10;
}

// Null before the pool exists, for a number out of range and for a node not yet added. Callers
// turn this into no capacity or no record.
connPoolNodeT *x_Node(int32_t server)
{
    if (!poolNodes || server < 0 || static_cast<uint32_t>(server) >= poolNodeNum) return nullptr;
    connPoolNodeT *n = &poolNodes[server];
    return n->added ? n : nullptr;
}

// Empties a record: its connection is closed (abortively or gracefully)
// and the record goes back on the free stack.
void x_CloseRecord(connPoolNodeT *n, connPoolConnT *r, int abort)
{
    // An empty record is left alone; closing it twice would put it on the free stack twice and
    // give it to two fetches.
    if (!r->conn) return;
    wxnetiConT *con = r->conn;
    // The record is emptied before the connection is closed, so a fetch that still remembers it no
    // longer matches in connPool_releaseConn.
    r->conn = nullptr;
    r->conId = 0;
    r->expiry = 0;
    x_Count(&connPoolStatsT::connections, -1);
    if (n->freeCursor > n->freeBottom) n->slots[--n->freeCursor] = r;
    wxnetErrT err{};
    if (abort) wxnetAbort(con, nullptr, nullptr, &err);
    else wxnetClose(con, 1, nullptr, nullptr, &err);
}

int32_t FlushFiberFunc(int32_t state, void **ppArg)
{
    (void)ppArg;
    if (state == ASYNC_STATE_ABORT) {
        s_flushRunning = 0;
        return ASYNC_STATE_DONE;
    }
    if (state != ASYNC_STATE_INIT) return ASYNC_STATE_DONE;   // no other state is ever entered
    const int64_t wait = connPool_FlushPass();
    connpoolStatsXFlush();
    // Each round sleeps for as long as the pass allows and then enters the first state again.
    FiberSynch_BlockTimedFiber(wait);
    return 0;
}
}  // namespace

int connPool_Init(uint32_t numServers)
{
    // The count names the origins and the other caches; this cache's own
    // member has a node (of capacity 0) as well.
    poolNodeNum = numServers + 1;
    poolNodes = static_cast<connPoolNodeT *>(wxmmMallocF(
        pLifetimeCtx_wxmmg, static_cast<int32_t>(sizeof(connPoolNodeT) * poolNodeNum), &kZero,
        WXMM_COMMENT));
    memset(&connPoolStats_x, 0, sizeof connPoolStats_x);
    memset(&connPoolTotals_x, 0, sizeof connPoolTotals_x);
    if (!s_flushRunning) {
        s_flushRunning = 1;
        Async_StartFiberWithFreeFunc(FiberTypeConnPoolTimer, FlushFiberFunc, &s_flushFiber, nullptr,
                                     Async_Fiber_Null_Free, nullptr);
    }
    return 1;
}

// Lays out both stacks in one slot array. For a capacity of 4 there are 12 slots: idle connections
// use slots 1 to 5, free records slots 6 to 11. Slot 0 stays unused because the reuse stack
// advances its top before it stores.
int connPool_AddNode(int32_t server, uint32_t capacity)
{
    if (!poolNodes || server < 0 || static_cast<uint32_t>(server) >= poolNodeNum) return 0;
    connPoolNodeT *n = &poolNodes[server];
    memset(n, 0, sizeof *n);
    n->capacity = capacity;
    n->slotCount = static_cast<int32_t>(2 * capacity + 4);
    n->freeCapacity = capacity;
    n->rampCapacity = capacity;
    n->records = static_cast<connPoolConnT *>(wxmmMallocF(
        pLifetimeCtx_wxmmg, static_cast<int32_t>(sizeof(connPoolConnT)) * n->slotCount, &kZero, WXMM_COMMENT));
    n->slots = static_cast<connPoolConnT **>(wxmmMallocF(
        pLifetimeCtx_wxmmg, static_cast<int32_t>(sizeof(connPoolConnT *)) * n->slotCount, &kZero, WXMM_COMMENT));
    for (int32_t i = 0; i < n->slotCount; ++i) {
        n->records[i].index = i;
        n->records[i].node = n;
        n->slots[i] = &n->records[i];
    }
    n->reuseBase = n->reuseTop = 0;
    n->reuseLimit = static_cast<int32_t>(capacity) + 1;
    // The free stack grows downwards: freeCursor names the next free record, taking one moves it
    // up, and a cursor beyond freeEnd means that none is left.
    n->freeBottom = n->freeCursor = static_cast<int32_t>(capacity) + 2;
    n->freeEnd = static_cast<int32_t>(2 * capacity) + 3;
    n->server = server;
    n->added = 1;
    x_Count(&connPoolStatsT::addNode);
    return 1;
}

// Gives the fetch an idle connection or starts a new one. Capacity is not checked here; the caller
// takes its unit with connPool_TakeCapacity. After connPoolPending the caller has to finish with
// connPool_connectDone.
int connPool_getConn(wxosConnInfoT *ci, uint32_t *err)
{
    x_Count(&connPoolStatsT::getConn);
    ci->connection = nullptr;
    ci->keepAlive = 0;
    if (err) *err = 0;
    connPoolNodeT *n = x_Node(ci->server);
    if (!n) return connPoolNoRecord;
    // Reuse the top idle connection when it has more than a second left.
    if (n->reuseTop > n->reuseBase) {
        connPoolConnT *r = n->slots[n->reuseTop--];
        const uint64_t now = statistics_timerCount.load();
        // With 10 ticks a second and the clock at 1000, an expiry of 1010 is too close and 1011 is
        // accepted. A pending reset rejects the connection whatever its age.
        if (!n->resetFlag && now + static_cast<uint64_t>(x_TicksPerSec()) < r->expiry && r->conn &&
            wxnetCheckIdleConStatus(r->conn, nullptr) == 1) {
            // The record is now on neither stack and belongs to the fetch until
            // connPool_releaseConn.
            r->expiry = 0;
            ci->connection = r->conn;
            ci->recordIndex = r->index;
            ci->conId = r->conId;
            x_Count(&connPoolStatsT::reuseSucc);
            return connPoolReady;
        }
        // One idle connection failed: it and every one below it go.
        int32_t discarded = 1;
        x_CloseRecord(n, r, 1);
        while (n->reuseTop > n->reuseBase) {
            x_CloseRecord(n, n->slots[n->reuseTop--], 1);
            ++discarded;
        }
        x_Count(&connPoolStatsT::reuseFail, discarded);
        // The reset is done once the idle connections are gone, so the flag is cleared and later
        // ones can be reused.
        if (n->resetFlag) {
            n->resetFlag = 0;
            char idx[16], cnt[16];
            snprintf(idx, sizeof idx, "%d", ci->server);
            snprintf(cnt, sizeof cnt, "%d", discarded);
            const char *host = ci->server < LBFO_numOS ? LBFO_originServers[ci->server].host : "";
            const char *port = ci->server < LBFO_numOS ? LBFO_originServers[ci->server].portText : "";
            wxlgReport_Inform(11240, wxlgModOs, wxlgSevTrace, host ? host : "", port ? port : "", idx, cnt);
        }
    } else if (n->resetFlag) {
        n->resetFlag = 0;
    }
    // A new connection on a free record.
    if (n->freeCursor > n->freeEnd) return connPoolNoRecord;
    connPoolConnT *r = n->slots[n->freeCursor++];
    wxnetAddrListT *list = nullptr;
    wxnetsslCtxT *ssl = nullptr;
    uint64_t timeout = 0;
    if (LBFO_GetConnectTarget(ci->server, &list, &ssl, &timeout) != 0 || !list) {
        // Nothing was connected, so the record goes straight back; otherwise each failure would
        // cost the node one record.
        n->slots[--n->freeCursor] = r;
        return connPoolFailed;
    }
    memset(&ci->err, 0, sizeof ci->err);
    ci->recordIndex = r->index;
    const uint32_t rc = wxnetfbConnect(wxOS_netUser, list, ssl, timeout, 0, 0, 0, 0, &ci->connection, &ci->err);
    if (rc == 0 || rc == 1) {
        // A pending connect is counted already; connPool_connectDone takes it off again if it
        // fails.
        x_Count(&connPoolStatsT::connections);
        if (rc == 1) return connPoolPending;
        return connPool_connectDone(ci, 0);
    }
    if (ci->connection) {
        wxnetErrT e{};
        wxnetAbort(ci->connection, nullptr, nullptr, &e);
        ci->connection = nullptr;
    }
    n->slots[--n->freeCursor] = r;
    ci->recordIndex = -1;
    char ose[16];
    snprintf(ose, sizeof ose, "%u", ci->err.ose);
    wxlgReport_Inform(20100, wxlgModShared, wxlgSevDebug, ose);
    // rc is nonzero on this path, so the caller gets a nonzero code even when the error structure
    // is empty.
    if (err) *err = ci->err.pri ? ci->err.pri : rc;
    return connPoolFailed;
}

// Ties a finished connect to its record, or returns the record after a failure. The connection id
// is stored on both sides, so that a release can tell whether the record still holds this fetch's
// connection.
int connPool_connectDone(wxosConnInfoT *ci, uint32_t err)
{
    connPoolNodeT *n = x_Node(ci->server);
    if (!n || ci->recordIndex < 0 || ci->recordIndex >= n->slotCount) return connPoolFailed;
    connPoolConnT *r = &n->records[ci->recordIndex];
    if (err == 0 && ci->err.pri == 0 && ci->connection) {
        r->conn = ci->connection;
        r->conId = ci->connection->conId;
        r->expiry = 0;
        ci->conId = r->conId;
        return connPoolReady;
    }
    // A connect that failed after it was queued.
    x_Count(&connPoolStatsT::connections, -1);
    if (ci->connection) {
        wxnetErrT e{};
        wxnetAbort(ci->connection, nullptr, nullptr, &e);
        ci->connection = nullptr;
    }
    if (n->freeCursor > n->freeBottom) n->slots[--n->freeCursor] = r;
    ci->recordIndex = -1;
    return connPoolFailed;
}

// Keeps the connection for reuse or closes it, and clears the fetch's hold on it. The capacity
// unit is not returned here; that takes a separate connPool_GiveCapacity.
void connPool_releaseConn(wxosConnInfoT *ci, int abort)
{
    x_Count(&connPoolStatsT::relConn);
    connPoolNodeT *n = x_Node(ci->server);
    if (!n) {
        ci->connection = nullptr;
        ci->recordIndex = -1;
        return;
    }
    // Each release opens up to 4 more units of a node still in its ramp-up. With a capacity of 100
    // the ramp goes 1, 5, 9 and so on to 97, and the last step adds 3.
    if (n->rampCapacity < n->capacity) {
        uint32_t add = n->capacity - n->rampCapacity;
        if (add > 4) add = 4;
        n->freeCapacity += add;
        n->rampCapacity += add;
        char idx[16], ramp[16];
        snprintf(idx, sizeof idx, "%d", ci->server - LBFO_numOS);
        snprintf(ramp, sizeof ramp, "%u", n->rampCapacity);
        wxlgReport_Inform(11231, wxlgModOs, wxlgSevDebug, idx, ramp, "4");
    }
    if (ci->recordIndex >= 0 && ci->recordIndex < n->slotCount) {
        connPoolConnT *r = &n->records[ci->recordIndex];
        // The record may have been closed and given to another connection
        // since this fetch took it: then it is not this fetch's to touch.
        if (r->conn && r->conId == ci->conId && r->conn == ci->connection) {
            // A keep-alive of 1 second is not worth keeping, as connPool_getConn wants more than a
            // second left. When the reuse stack is full, the connection is closed too.
            if (ci->state == wxosConnReusable && ci->keepAlive > 1 && n->reuseTop < n->reuseLimit) {
                r->expiry = statistics_timerCount.load() + static_cast<uint64_t>(x_TicksPerSec()) * ci->keepAlive;
                n->slots[++n->reuseTop] = r;
            } else {
                x_CloseRecord(n, r, abort);
            }
        }
    }
    ci->connection = nullptr;
    ci->recordIndex = -1;
}

// Only sets a flag; the idle connections are closed when the next fetch asks for one.
void connPool_ResetNode(int32_t server)
{
    if (connPoolNodeT *n = x_Node(server)) n->resetFlag = 1;
}

void connPool_ResetNode_withRampup(int32_t server)
{
    connPoolNodeT *n = x_Node(server);
    if (!n) return;
    n->resetFlag = 1;
    // Units in use stay valid through the reset, and the ramp restarts at one above them. With a
    // capacity of 100 and 97 free, 3 are in use, the ramp becomes 4 and one unit is free. A fully
    // used node keeps its full ramp and has none free.
    const uint32_t inUse = n->rampCapacity - n->freeCapacity;
    n->rampCapacity = inUse + 1 < n->capacity ? inUse + 1 : n->capacity;
    n->freeCapacity = n->rampCapacity > inUse ? n->rampCapacity - inUse : 0;
    char idx[16], fr[16], iu[16];
    snprintf(idx, sizeof idx, "%d", server - LBFO_numOS);
    snprintf(fr, sizeof fr, "%u", n->freeCapacity);
    snprintf(iu, sizeof iu, "%u", inUse);
    wxlgReport_Inform(11230, wxlgModOs, wxlgSevDebug, idx, fr, iu);
}

int connPool_TakeCapacity(int32_t server)
{
    connPoolNodeT *n = x_Node(server);
    if (!n || n->freeCapacity == 0) return 0;
    --n->freeCapacity;
    return 1;
}

void connPool_GiveCapacity(int32_t server)
{
    connPoolNodeT *n = x_Node(server);
    // Free units never rise above the ramp; connPool_ResetNode_withRampup depends on this when it
    // subtracts the two.
    if (n && n->freeCapacity < n->rampCapacity) ++n->freeCapacity;
}

uint32_t connPool_FreeCapacity(int32_t server)
{
    connPoolNodeT *n = x_Node(server);
    return n ? n->freeCapacity : 0;
}

// The full capacity, even during a ramp-up, when fewer units can be taken.
uint32_t connPool_Capacity(int32_t server)
{
    connPoolNodeT *n = x_Node(server);
    return n ? n->capacity : 0;
}

int32_t connPool_IdleCount(int32_t server)
{
    connPoolNodeT *n = x_Node(server);
    if (!n) return 0;
    int32_t c = 0;
    for (int32_t i = n->reuseBase + 1; i <= n->reuseTop; ++i)
        if (n->slots[i]->conn) ++c;
    return c;
}

// Returns the ticks until the next pass: the time to the earliest expiry, but at least one second,
// or 15 seconds if nothing is idle. At 10 ticks a second, 4 ticks left give 10, 37 give 37 and an
// empty pool gives 150.
int64_t connPool_FlushPass(void)
{
    const int64_t tps = x_TicksPerSec();
    const uint64_t now = statistics_timerCount.load();
    int64_t minLeft = -1;
    for (uint32_t s = 0; poolNodes && s < poolNodeNum; ++s) {
        connPoolNodeT *n = &poolNodes[s];
        if (!n->added) continue;
        // Expired entries are closed and taken off the stack at once (the
        // rest keep their order): a record left on the stack while the
        // free stack hands it out again would be reused under a fetch.
        int32_t keep = n->reuseBase;
        for (int32_t i = n->reuseBase + 1; i <= n->reuseTop; ++i) {
            connPoolConnT *r = n->slots[i];
            if (r->conn && r->expiry > now) {
                const int64_t left = static_cast<int64_t>(r->expiry - now);
                if (minLeft < 0 || left < minLeft) minLeft = left;
                // The kept entries move down within the same array; keep never passes i, so no
                // entry is overwritten before it has been looked at.
                n->slots[++keep] = r;
            } else if (r->conn) {
                x_Count(&connPoolStatsT::broken);
                x_CloseRecord(n, r, 1);
            }
        }
        n->reuseTop = keep;
    }
    if (minLeft < 0) return 15 * tps;
    return minLeft < tps ? tps : minLeft;
}

void connPoolShutDown(void)
{
    // The pool trace is not kept; the totals stay in connPoolTotals_x.
}
