// Fail-over and the ping fibers: an origin that fails too often leaves
// service and is pinged until it answers properly; every cluster member is
// watched by an active ping fiber for its whole life.  Also the origins'
// retry capability and host-and-port texts.
#include "wxos.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "cluster/wxcl.h"
#include "config/xmlcfg.h"
#include "exchange/wxxc.h"
#include "logging/wxlg.h"
#include "memmgr/wxmm.h"
#include "counters/wxsmctr.h"

namespace {
const uint8_t kZero = 0;

int64_t x_Tps(void) { return statistics_timerIntervalsPerSecond ? statistics_timerIntervalsPerSecond : 10; }
bool x_IsOrigin(int32_t s) { return s >= 0 && s < LBFO_numOS; }
// Servers share one numbering: origins come first and members follow. With 5 origins and 3
// members, 5 to 7 are members, and server 6 is entry 1 of the member table.
bool x_IsMember(int32_t s) { return s >= LBFO_numOS && s < LBFO_numOS + LBFO_numCS; }

// Ping frame states.
enum : int32_t {
    kPingInit = 0, kPingConnect = 2, kPingWatch = 3, kPingSend = 4, kPingRecv = 5, kPingGot = 6,
    kPingJudge = 8, kPingGood = 9, kPingFail = 10, kPingConnDone = 11, kPingSlept = 12
};

// State of one ping fiber, kept from one ping to the next. Whatever a pending network call fills
// in (got, err, recvPtr, the buffer) has to live here and not on the stack, because PingFiberFunc
// returns before the call completes.
struct PingCtxT {
    Fiber         fiber;
    int32_t       server;
    // Nonzero for the lasting watch of a cluster member, zero for a fiber that ends once its
    // server is back in service.
    int32_t       active;
    // Good answers in a row needed before the server counts as restored; always 1 for an origin.
    int32_t       required;
    int32_t       successes;
    // Set when the last answer was good but possibly still short of the requirement. It lets the
    // fail state tell such a ping from a real failure.
    int32_t       lastGood;
    int32_t       failures;
    int32_t       reason;
    // A real failure was already seen in this run; a second one can then condemn an up member.
    int32_t       failedThisRun;
    wxosConnInfoT ci;
    uint32_t      got;
    wxnetErrT     err;
    char          request[4096];
    uint32_t      requestLen;
    uint64_t      sendTimeout, recvTimeout;
    // Ticks between pings. LBFO_Init_Startup sets it for members, LBFO_StartOSPingFiber_x for
    // origins.
    int64_t       interval;
    int64_t       lastFailTick, lastReportTick;
    char         *buf;
    // Size of buf, and the bytes of the current answer in it. The buffer is kept between pings;
    // only have goes back to 0.
    uint32_t      bufSize, have;
    int64_t       ladderDownTime;   // the removal the requirement was last set for
    void         *recvPtr;
};

wxclMemberT *x_Member(int32_t server) { return &clusterMembersTable[server - LBFO_numOS]; }

// A member in states 2 to 5, or with no capacity, is neither pinged nor judged; its fiber just
// sleeps and looks again.
bool x_MemberOutOfPlay(const wxclMemberT *m) { return (m->state >= 2 && m->state <= 5) || m->capacity == 0; }

uint32_t x_PingRetry(void) { return globalCfg.cluster && globalCfg.cluster->pingRetry ? globalCfg.cluster->pingRetry : 1; }

// Begins a new run of pings with cleared counters. It is called when the fiber is created, each
// time the watch decides to ping, and when a member was removed in the middle of a run.
void LBFO_Init_Startup(PingCtxT *c)
{
    c->successes = 0;
    c->lastGood = 0;
    c->failures = 0;
    c->failedThisRun = 0;
    c->lastFailTick = 0;
    c->lastReportTick = static_cast<int64_t>(statistics_timerCount.load());
    if (x_IsMember(c->server)) {
        const uint64_t iv = globalCfg.cluster && globalCfg.cluster->pingInterval ? globalCfg.cluster->pingInterval : 10;
        c->interval = static_cast<int64_t>(iv) * x_Tps();
        // One step of the ladder per removal: the watch resets the counters
        // every interval, and an up member's requirement must not climb
        // with each of them.
        wxclMemberT *m = x_Member(c->server);
        // LBFO_MemberRequiredSuccesses raises the stored requirement with each call, so it may be
        // called only for the first run or for a removal with a new downTime.
        if (c->required == 0 || m->downTime != c->ladderDownTime) {
            c->ladderDownTime = m->downTime;
            c->required = LBFO_MemberRequiredSuccesses(m, wxclNow());
        }
    } else {
        c->required = 1;
    }
}

// Gives back what the ping holds: first the connection record, then the capacity unit. It may be
// called repeatedly, because the cleared connection, record index and server make a second call do
// nothing.
void x_ReleaseConn(PingCtxT *c, int failed)
{
    if (c->ci.connection || c->ci.recordIndex >= 0) {
        c->ci.state = failed ? wxosConnFailed : wxosConnNotKept;   // a ping connection is never kept
        connPool_releaseConn(&c->ci, failed);
    }
    // ci.server is 0 or more only after connPool_TakeCapacity succeeded, so a ping that got no
    // unit returns none.
    if (c->ci.server >= 0) connPool_GiveCapacity(c->ci.server);
    c->ci.server = -1;
}

// Runs after each ping that did not complete the requirement. A good answer keeps the success
// count and has its mark cleared; a real failure sets the count back to 0, since the successes
// must be consecutive.
void x_Bookkeeping(PingCtxT *c)
{
    if (c->lastGood) {
        c->lastGood = 0;
        if (x_IsMember(c->server)) {
            char idx[16], n[16];
            snprintf(idx, sizeof idx, "%d", c->server - LBFO_numOS);
            snprintf(n, sizeof n, "%d", c->successes);
            wxlgReport_Inform(11212, wxlgModOs, wxlgSevDebug, x_Member(c->server)->name ? x_Member(c->server)->name : "",
                              idx, n);
        }
    } else {
        c->successes = 0;
    }
    ++c->failures;
    const int64_t now = static_cast<int64_t>(statistics_timerCount.load());
    c->lastFailTick = now;
    // The warning about a server that stays down comes at most once an hour, measured from the
    // start of the run or from the last warning.
    if (now - c->lastReportTick >= 3600 * x_Tps()) {
        c->lastReportTick = now;
        char idx[16];
        snprintf(idx, sizeof idx, "%d", c->server);
        wxlgReport_Inform(11203, wxlgModOs, wxlgSevWarning, idx);
    }
}

// Parks the fiber and returns the state in which it wakes up. With an interval of 300 ticks and a
// back-off window of 5, a refusing origin is pinged again after 5; an interval of 0 means one
// second.
int32_t x_Sleep(PingCtxT *c, int32_t next)
{
    int64_t ticks = c->interval > 0 ? c->interval : x_Tps();
    // An origin that refused its connects is pinged once a back-off
    // window, which starts far shorter than the interval.
    if (x_IsOrigin(c->server) && LBFO_originServers[c->server].failedOnConnect) {
        const int64_t w = wxosBackoffWindow(&LBFO_originServers[c->server]);
        if (w < ticks) ticks = w;
    }
    FiberSynch_BlockTimedFiber(ticks);
    return next;
}

bool x_Terminating(void) { return g_HTTPState.ADITerminationReason.load() != 0; }

// State machine of a ping: connect, send, receive, judge, then good or fail. Each return value is
// the state entered next, either at once or when the pending call or the sleep is over. Origins
// leave through the good state; an active member fiber goes round between watch and connect until
// the server terminates.
int32_t PingFiberFunc(int32_t state, void **ppArg)
{
    PingCtxT *c = static_cast<PingCtxT *>(*ppArg);
    const bool member = x_IsMember(c->server);
    if (state == ASYNC_STATE_ABORT) {
        x_ReleaseConn(c, 1);
        return ASYNC_STATE_DONE;
    }
    // Tested on every entry, so a watching fiber that wakes from its sleep ends here before it
    // starts another ping.
    if (c->active && x_Terminating()) {
        x_ReleaseConn(c, 1);
        return ASYNC_STATE_DONE;
    }
    switch (state) {
    case kPingInit:
        if (member) x_Member(c->server)->pingFiber = &c->fiber;
        else LBFO_originServers[c->server].pingFiberID = &c->fiber;
        c->have = 0;
        c->reason = 0;
        // A fetch has just found the origin refusing: its first ping waits
        // a window, as the next fetch does.
        if (!member && LBFO_originServers[c->server].failedOnConnect) return x_Sleep(c, kPingConnect);
        return kPingConnect;
    case kPingConnect:
        if (member && x_MemberOutOfPlay(x_Member(c->server))) {
            // One more than the retry limit, the value at which the fail state regards a member as
            // gone.
            x_Member(c->server)->consecutiveFailures = static_cast<int32_t>(x_PingRetry()) + 1;
            return x_Sleep(c, kPingConnect);
        }
        // A member taken out of service while this run was still going (a
        // watch ping short of its requirement loops here, not through the
        // watch) starts a run of its own: the removal's step of the ladder.
        // An origin a fetch found back in service needs no more pings.
        if (!member && LBFO_originServers[c->server].healthState != wxosHealthFailed) {
            x_ReleaseConn(c, 1);
            return ASYNC_STATE_DONE;
        }
        if (member && c->active && x_Member(c->server)->state == wxclStateDown &&
            x_Member(c->server)->downTime != c->ladderDownTime)
            LBFO_Init_Startup(c);
        // A zeroed structure would name server 0 and record 0, both valid, so the two indexes are
        // set to -1 before anything can release them.
        memset(&c->ci, 0, sizeof c->ci);
        c->ci.recordIndex = -1;
        c->ci.server = -1;
        c->have = 0;
        // A ping uses a capacity unit just like a fetch. If none is free, the ping counts as
        // failed without a connect.
        if (!connPool_TakeCapacity(c->server)) {
            c->reason = 3;
            return kPingFail;
        }
        c->ci.server = c->server;
        {
            uint32_t err = 0;
            const int pr = connPool_getConn(&c->ci, &err);
            if (pr == connPoolReady) return kPingSend;
            // The connect is still under way; its result is in ci.err when the next state runs.
            if (pr == connPoolPending) return kPingConnDone;
        }
        c->reason = 3;
        return kPingFail;
    case kPingConnDone:
        if (connPool_connectDone(&c->ci, c->ci.err.pri) != connPoolReady) {
            c->reason = 3;
            return kPingFail;
        }
        return kPingSend;
    case kPingWatch: {
        wxclMemberT *m = x_Member(c->server);
        if (x_MemberOutOfPlay(m)) {
            m->consecutiveFailures = static_cast<int32_t>(x_PingRetry()) + 1;
            return x_Sleep(c, kPingWatch);
        }
        // An up member heard from less than 5 seconds ago needs no ping.
        if (m->state == wxclStateUp && wxclNow() - m->lastContact < 5) return x_Sleep(c, kPingWatch);
        LBFO_Init_Startup(c);
        return kPingConnect;
    }
    case kPingSend: {
        c->ci.state = wxosConnReusable;
        memset(&c->err, 0, sizeof c->err);
        const uint32_t rc = wxnetfbSend(c->ci.connection, c->request, c->requestLen, c->sendTimeout, &c->got, &c->err);
        if (rc == 0) return kPingRecv;
        if (rc == 1) return kPingRecv + 100;   // the send's completion is checked next
        c->reason = 2;
        return kPingFail;
    }
    // Entered when a send that was pending has completed; err then holds its result.
    case kPingRecv + 100:
        if (c->err.pri != 0) {
            c->reason = 2;
            return kPingFail;
        }
        return kPingRecv;
    case kPingRecv: {
        // At least 512 bytes must be free before a receive. The buffer starts at 4096 bytes and
        // doubles: with 3585 bytes held, 511 are left and it grows to 8192. At 1 MiB it grows no
        // more and the ping fails.
        if (c->bufSize - c->have < 512) {
            if (c->bufSize >= 1u << 20) {
                c->reason = 1029;
                return kPingFail;
            }
            const uint32_t size = c->bufSize ? c->bufSize * 2 : 4096;
            char *b = static_cast<char *>(wxmmMallocF(pDefaultCtx_wxmmg, static_cast<int32_t>(size), nullptr, WXMM_COMMENT));
            if (c->buf) {
                memcpy(b, c->buf, c->have);
                wxmmFreeF(c->buf, WXMM_COMMENT);
            }
            c->buf = b;
            c->bufSize = size;
        }
        memset(&c->err, 0, sizeof c->err);
        c->got = 0;
        c->recvPtr = c->buf + c->have;
        // One byte is held back for the terminator that the next state writes behind the data.
        const uint32_t rc = wxnetfbRecv(c->ci.connection, &c->recvPtr, c->bufSize - c->have - 1, c->recvTimeout,
                                        &c->got, &c->err);
        if (rc == 0 || rc == 1) return kPingGot;
        // A close by the peer is not an error yet: it may be the normal end of an answer without a
        // Content-Length, so the next state decides.
        if (rc == WXNET_CLOSED) {
            c->got = 0;
            return kPingGot;
        }
        c->reason = 2;
        return kPingFail;
    }
    case kPingGot: {
        // End of the stream: either nothing arrived or the close was reported along with the last
        // bytes.
        const bool eos = c->got == 0 || c->err.pri == WXNET_CLOSED;
        if (c->err.pri != 0 && c->err.pri != WXNET_CLOSED) {
            c->reason = 2;
            return kPingFail;
        }
        c->have += c->got;
        // The terminator lets the string searches below stop at the end of what was received.
        c->buf[c->have] = 0;
        const char *end = strstr(c->buf, "\r\n\r\n");
        if (!end) {
            if (eos) {
                c->reason = c->have ? 1029 : 2;
                return kPingFail;
            }
            return kPingRecv;
        }
        // The head is complete: the body is read to its Content-Length, or
        // without one until the connection delivers no more.
        const uint32_t headLen = static_cast<uint32_t>(end - c->buf) + 4;
        long cl = -1;
        // Walks the head line by line. The first round looks at the status line and moves p to its
        // line end; later rounds step over the two line-end characters to the next header. If the
        // header appears twice, the last one counts.
        for (const char *p = c->buf; p && p < end; p = strstr(p, "\r\n")) {
            p += (p == c->buf) ? 0 : 2;
            if (strncasecmp(p, "Content-Length:", 15) == 0) cl = strtol(p + 15, nullptr, 10);
            if (p == c->buf) p = strstr(p, "\r\n");
            if (!p) break;
        }
        // With a head of 100 bytes and a Content-Length of 50, the answer is complete at 150
        // bytes. An answer cut off earlier by the end of the stream is still judged, as the
        // verdict rests on the status line alone.
        const bool done = cl >= 0 ? c->have - headLen >= static_cast<uint32_t>(cl) : eos;
        if (!done && !eos) return kPingRecv;
        return kPingJudge;
    }
    case kPingJudge:
        if (LBFO_PingAnswerGood(c->buf, c->have, member)) {
            ++c->successes;
            c->lastGood = 1;
            if (c->successes >= c->required) return kPingGood;
            // A good answer short of the requirement also goes through the fail state, which does
            // the bookkeeping and the sleep. With a requirement of 4, three good pings pass that
            // way and the fourth restores the member.
            return kPingFail;
        }
        c->reason = 2;
        return kPingFail;
    case kPingGood:
        if (!c->active) {
            // The unit is given back before the restore, so that the waiters woken by
            // patternReqDeque can already use it.
            x_ReleaseConn(c, 0);
            LBFO_RestoreDeadOS_x(c->server);
            return ASYNC_STATE_DONE;
        } else {
            wxclMemberT *m = x_Member(c->server);
            m->consecutiveFailures = 0;
            m->lastContact = wxclNow();
            c->failedThisRun = 0;
            // The watch also pings members that are up; only one that was down is added to the
            // cluster again.
            if (m->state == wxclStateDown) LBFO_RestoreDeadOS_x(c->server);
            x_ReleaseConn(c, 0);
            c->successes = 0;
            c->lastGood = 0;
            return x_Sleep(c, kPingWatch);
        }
    case kPingFail:
        // The member went out of play while the ping was running, so the result counts neither for
        // nor against it.
        if (member && x_MemberOutOfPlay(x_Member(c->server))) {
            x_ReleaseConn(c, 1);
            x_Member(c->server)->consecutiveFailures = static_cast<int32_t>(x_PingRetry()) + 1;
            return x_Sleep(c, kPingConnect);
        }
        if (c->active) {
            wxclMemberT *m = x_Member(c->server);
            const bool real = !c->lastGood;
            // One lost ping is not enough. The first real failure of a run only sets
            // failedThisRun; a later one, with at least 5 seconds of silence, lifts the count past
            // the limit. With a pingRetry of 3 the count becomes 4, and an up member is failed
            // over just below.
            if (wxclNow() - m->lastContact >= 5 && real && c->failedThisRun)
                m->consecutiveFailures = static_cast<int32_t>(x_PingRetry()) + 1;
            if (real) c->failedThisRun = 1;
            // A member that stays silent while up is taken out of service.
            if (real && m->state == wxclStateUp && static_cast<uint32_t>(m->consecutiveFailures) > x_PingRetry())
                LBFO_OSFailOver(c->server, 0);
        }
        // Has to come after the test above, because it clears lastGood.
        x_Bookkeeping(c);
        x_ReleaseConn(c, 1);
        c->have = 0;
        // The window is widened before x_Sleep reads it, so this sleep already lasts for the new,
        // longer window.
        if (!member && LBFO_originServers[c->server].failedOnConnect) wxosBackoffFailed(&LBFO_originServers[c->server]);
        return x_Sleep(c, kPingConnect);
    default:
        x_ReleaseConn(c, 1);
        return ASYNC_STATE_DONE;
    }
}

// Clearing isPingRunning allows the next fail-over to start a fiber again. The context goes last:
// it contains the fiber itself, so neither may be touched afterwards.
void PingFiberFree(Fiber *f)
{
    PingCtxT *c = static_cast<PingCtxT *>(f->pContext);
    if (x_IsMember(c->server)) {
        x_Member(c->server)->isPingRunning = 0;
        x_Member(c->server)->pingFiber = nullptr;
    } else if (x_IsOrigin(c->server)) {
        LBFO_originServers[c->server].isPingRunning = 0;
        LBFO_originServers[c->server].pingFiberID = nullptr;
    }
    if (c->buf) wxmmFreeF(c->buf, WXMM_COMMENT);
    wxmmFreeF(c, WXMM_COMMENT);
}
}  // namespace

// Returns the length without the terminator, or 0 if the text does not fit, so a truncated request
// is never sent. For the URL "/" without a host the result is 18, and the buffer needs at least 19
// bytes.
uint32_t LBFO_BuildPingRequest(char *out, uint32_t size, const char *url, const char *hostForActive)
{
    int n;
    if (hostForActive)
        n = snprintf(out, size, "GET %s HTTP/1.1\r\nHost: %s\r\nTavrin-Marlpost-Ping: 0\r\n\r\n", url, hostForActive);
    else
        n = snprintf(out, size, "GET %s HTTP/1.0\r\n\r\n", url);
    if (n < 0 || static_cast<uint32_t>(n) >= size) return 0;
    return static_cast<uint32_t>(n);
}

// Makes a member that keeps dropping out prove itself longer. While removals repeat and the last
// is under 180 seconds old, the requirement goes 2, 4, 8, 16 and stays at 16; otherwise it falls
// back to 1. The result is stored in the member, so each call moves it on.
int32_t LBFO_MemberRequiredSuccesses(wxclMemberT *m, int64_t now)
{
    if (m->removalCount > 1 && now - m->downTime < 180) {
        int32_t r = m->requiredPingSuccesses * 2;
        if (r > 16) r = 16;
        if (r < 1) r = 1;
        m->requiredPingSuccesses = r;
    } else {
        m->requiredPingSuccesses = 1;
        m->removalCount = 1;
    }
    return m->requiredPingSuccesses;
}

int LBFO_PingAnswerGood(const char *head, uint32_t len, int member)
{
    // The shortest acceptable answer is 12 bytes: the version, a space and three digits, as in
    // "HTTP/1.1 200".
    if (len < 12 || (strncmp(head, "HTTP/1.0 ", 9) != 0 && strncmp(head, "HTTP/1.1 ", 9) != 0)) return 0;
    int status = 0;
    for (int i = 9; i < 12; ++i) {
        if (head[i] < '0' || head[i] > '9') return 0;
        status = status * 10 + (head[i] - '0');
    }
    if (status < 100) return 0;
    // A member only has to be alive, so even a 503 from it is good. An origin has to be able to
    // serve: the five listed codes fail it, while a 404 or a 501 passes.
    if (!member && (status == 500 || status == 502 || status == 503 || status == 504 || status == 510)) return 0;
    return 1;
}

// Returns 0 once the fiber is started, or 1 if the server number is unknown or a member's request
// does not fit. Callers check isPingRunning first, as this function does not.
int LBFO_StartOSPingFiber_x(int32_t server, int active)
{
    char req[4096], act[4096];
    uint32_t len = 0, alen = 0;
    const int32_t maxUri =
        globalCfg.internal && globalCfg.internal->misc && globalCfg.internal->misc->maxUriSize > 0
            ? globalCfg.internal->misc->maxUriSize : 3072;
    if (x_IsMember(server)) {
        const char *url = globalCfg.cluster && globalCfg.cluster->pingUrl ? globalCfg.cluster->pingUrl : "/";
        wxclMemberT *m = x_Member(server);
        len = LBFO_BuildPingRequest(req, sizeof req, url, nullptr);
        alen = LBFO_BuildPingRequest(act, sizeof act, url, m->host ? m->host : "");
        // Both forms of the request must fit, although only one of them is sent.
        if (len == 0 || alen == 0 || static_cast<int32_t>(len) > maxUri || static_cast<int32_t>(alen) > maxUri) return 1;
    } else if (x_IsOrigin(server)) {
        const wxosOriginT *os = &LBFO_originServers[server];
        len = os->pingRequestLen;
        memcpy(req, os->pingRequest, len + 1);
    } else {
        return 1;
    }
    // The zero fill matters: LBFO_Init_Startup reads required before anything has set it, and the
    // first receive relies on a null buf with size 0.
    auto *c = static_cast<PingCtxT *>(wxmmMallocF(pDefaultCtx_wxmmg, sizeof(PingCtxT), &kZero, WXMM_COMMENT));
    c->server = server;
    c->active = active;
    c->ci.recordIndex = -1;
    c->ci.server = -1;
    LBFO_Init_Startup(c);
    if (active && x_IsMember(server)) {
        memcpy(c->request, act, alen + 1);
        c->requestLen = alen;
    } else {
        memcpy(c->request, req, len + 1);
        c->requestLen = len;
    }
    const XMLCfg_NetInfoT *ni = globalCfg.netInfo;
    c->sendTimeout = ni && ni->osSendTimeout ? ni->osSendTimeout : 10;
    c->recvTimeout = ni && ni->osRecvTimeout ? ni->osRecvTimeout : 10;
    char idx[16];
    if (x_IsMember(server)) {
        // Members are held to 10 at most, whatever is configured for origins, so that a silent one
        // is noticed soon.
        if (c->sendTimeout > 10) c->sendTimeout = 10;
        if (c->recvTimeout > 10) c->recvTimeout = 10;
        wxclMemberT *m = x_Member(server);
        char n[16];
        snprintf(idx, sizeof idx, "%d", server - LBFO_numOS);
        snprintf(n, sizeof n, "%d", c->required);
        wxlgReport_Inform(11208, wxlgModOs, wxlgSevWarning, m->name ? m->name : "", idx, n);
        m->isPingRunning = 1;
    } else {
        wxosOriginT *os = &LBFO_originServers[server];
        c->interval = os->pingInterval;
        snprintf(idx, sizeof idx, "%d", server);
        const char *hp = LBFO_GetHostPortStr(server);
        wxlgReport_Inform(11207, wxlgModOs, wxlgSevWarning, hp ? hp : "", idx);
        os->isPingRunning = 1;
    }
    // The context now belongs to the fiber and is freed by PingFiberFree when the fiber ends.
    Async_StartFiberWithFreeFunc(FiberTypeOSPing, PingFiberFunc, &c->fiber, c, PingFiberFree, c);
    return 0;
}

// Takes a server out of service with the given health. Members are left to the cluster code; for
// an origin the waiters, sessions and cached state are put in order here.
int LBFO_RemoveLiveOS_x(int32_t server, int32_t siteNumber, uint32_t health)
{
    if (x_IsMember(server)) {
        if (x_Member(server)->state != wxclStateDown) Cluster_Remove_Node(server - LBFO_numOS);
        return 0;
    }
    if (!x_IsOrigin(server)) return 0;
    wxosOriginT *os = &LBFO_originServers[server];
    const bool wasUp = os->healthState == wxosHealthUp;
    os->healthState = health;
    // Waiters are moved and the generation raised only when the origin really leaves service, not
    // when one health value replaces another.
    if (wasUp) {
        wxosMaintainAllOSQues(server);
        ++os->generation;
    }
    os->retryCapability = 0;
    if (siteNumber != 0) LBFO_SessionTableRemoveOSSessions_x(server, siteNumber);
    os->load = 0;
    os->stopTime = wxclNow();
    char idx[16];
    snprintf(idx, sizeof idx, "%d", server);
    const char *hp = LBFO_GetHostPortStr(server);
    wxlgReport_Inform(11205, wxlgModOs, wxlgSevTrace, hp ? hp : "", idx);
    os->hostPortText = nullptr;   // lifetime memory: built again on next use
    return 0;
}

int LBFO_OSFailOver(int32_t server, int32_t siteNumber)
{
    if (x_IsMember(server)) {
        if (x_Member(server)->state == wxclStateDown) return 0;
        Cluster_Remove_Node(server - LBFO_numOS);
        return 0;
    }
    if (!x_IsOrigin(server)) return 0;
    wxosOriginT *os = &LBFO_originServers[server];
    // Only an up origin can fail over, so several fetches that fail together cause one removal and
    // one ping fiber.
    if (os->healthState != wxosHealthUp) return 0;
    if (!os->isPingRunning) LBFO_StartOSPingFiber_x(server, 0);
    return LBFO_RemoveLiveOS_x(server, siteNumber, wxosHealthFailed);
}

void LBFO_RestoreDeadOS_x(int32_t server)
{
    if (x_IsMember(server)) {
        wxclMemberT *m = x_Member(server);
        if (m->removalCount > 1) {
            char idx[16];
            snprintf(idx, sizeof idx, "%d", server - LBFO_numOS);
            wxlgReport_Inform(11210, wxlgModOs, wxlgSevWarning, m->name ? m->name : "", idx);
        }
        Cluster_Add_Node(server - LBFO_numOS);
        return;
    }
    if (!x_IsOrigin(server)) return;
    wxosOriginT *os = &LBFO_originServers[server];
    // Idle connections from before the failure are not to be reused; the flag has them dropped at
    // the next connPool_getConn.
    connPool_ResetNode(server);
    char idx[16];
    snprintf(idx, sizeof idx, "%d", server);
    const char *hp = LBFO_GetHostPortStr(server);
    wxlgReport_Inform(11209, wxlgModOs, wxlgSevWarning, hp ? hp : "", idx);
    os->healthState = wxosHealthUp;
    os->upSince = wxclNow();
    os->failCounter = 0;
    os->failedOnConnect = 0;
    os->backoffStep = 0;
    os->startTime = wxclNow();
    // Comes last, when the origin is up with its counters cleared, as the fetches woken here go
    // straight to it.
    patternReqDeque(server);
}

int LBFO_GetHostRetryCapability(int32_t server)
{
    return x_IsOrigin(server) ? LBFO_originServers[server].retryCapability : 4;
}

void LBFO_SetHostRetryCapability(int32_t server, int32_t value)
{
    // A value outside 0 to 4 leaves the stored one unchanged. Values 0 and 4 are stored without a
    // message.
    if (!x_IsOrigin(server) || value < 0 || value > 4) return;
    wxosOriginT *os = &LBFO_originServers[server];
    const char *hp = LBFO_GetHostPortStr(server);
    if (value == 1) wxlgReport_Inform(11073, wxlgModOs, wxlgSevTrace, hp ? hp : "");
    else if (value == 2) wxlgReport_Inform(11074, wxlgModLogging, wxlgSevTrace, hp ? hp : "");
    else if (value == 3) wxlgReport_Inform(11075, wxlgModLogging, wxlgSevTrace, hp ? hp : "");
    os->retryCapability = value;
}

// Counts the origins to which getOS_fmPattern would send a retry.
int32_t LBFO_GetHostRetryCount(void)
{
    int32_t n = 0;
    for (int32_t i = 0; i < LBFO_numOS; ++i)
        if (LBFO_originServers[i].retryCapability == 2) ++n;
    return n;
}

int32_t LBFO_GetHostCount(void) { return LBFO_numOS; }

// Builds the text on first use and then returns the stored one; null for a server that is not an
// origin or has no host. The extra 2 bytes hold the colon and the terminator: "web1" and "80" need
// 8.
const char *LBFO_GetHostPortStr(int32_t server)
{
    if (!x_IsOrigin(server)) return nullptr;
    wxosOriginT *os = &LBFO_originServers[server];
    if (!os->host) return nullptr;
    if (!os->hostPortText) {
        const size_t n = strlen(os->host) + strlen(os->portText ? os->portText : "") + 2;
        os->hostPortText = static_cast<char *>(wxmmMallocF(pLifetimeCtx_wxmmg, static_cast<int32_t>(n), nullptr, WXMM_COMMENT));
        snprintf(os->hostPortText, n, "%s:%s", os->host, os->portText ? os->portText : "");
    }
    return os->hostPortText;
}
