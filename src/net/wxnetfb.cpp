// Fiber-blocking network calls: one call per operation with the shape of
// a blocking call for fiber state functions on the MainService thread.
// A call finishes at once (the fast path, or a failure known at once) or
// leaves the fiber blocked on a wait frame until the completion callback,
// on a NetUser or the NetUtil thread, has filled the caller's results and
// woken the MainService thread.
//
// The operation record is shared by the waiting fiber and the completion.
// It comes from the layer's own pool rather than from the fiber's frame
// blocks: a fiber can be torn down while its completion is outstanding,
// and then the record, the fiber and the caller's result fields are gone
// while the NetUser thread still holds the record.  The record's life word
// settles who lets go last:
//   HELD  the waiting side still uses the record;
//   COMP  the operation's completion is outstanding;
//   ABORT the abort completion is outstanding;
//   GONE  the waiting side has let go (frame ended or torn down): a
//         completion no longer writes into the caller's fields or fiber;
//   BUSY  a completion is writing into them; letting go waits for it.
// Whoever clears the last of HELD, COMP and ABORT gives the record back.
#include <new>

#include "fiber/async.h"
#include "logging/wxlg.h"
#include "wxnet_int.h"

namespace {

enum : uint32_t { kHeld = 1, kComp = 2, kAbort = 4, kGone = 8, kBusy = 16 };

wxop    *x_Pool = nullptr;
wxmmCtx *x_PoolCtx = nullptr;

void x_RecNew(void *, void *obj) { new (obj) wxnetfbOp(); }
void x_RecDel(void *, void *obj) { static_cast<wxnetfbOp *>(obj)->~wxnetfbOp(); }

// The pool is made by the first call (MainService thread) and lives until
// exit: completions may give records back at any time.
wxnetfbOp *x_RecGet(void)
{
    if (!x_Pool) {
        x_PoolCtx = wxmmCreateCtxF(wxmmUsageNetwork, WXMM_COMMENT);
        wxopParams pp;
        memset(&pp, 0, sizeof pp);
        pp.pCtx = x_PoolCtx;
        pp.objSize = sizeof(wxnetfbOp);
        pp.initCount = 64;
        pp.minPerChunk = 64;
        pp.construct = x_RecNew;
        pp.destruct = x_RecDel;
        x_Pool = wxopCreate(&pp);
    }
    return static_cast<wxnetfbOp *>(wxopGet(x_Pool));
}

void x_RecPut(wxnetfbOp *op) { wxopRel(x_Pool, op); }
}  // namespace

void wxnetfbShutdown(void)
{
    // Called once the layer's threads have ended: no completion is left
    // to give a record back.
    if (x_Pool) {
        wxopTerm(x_Pool);
        x_Pool = nullptr;
    }
    if (x_PoolCtx) {
        wxmmFreeCtxF(x_PoolCtx, 0, WXMM_COMMENT);
        x_PoolCtx = nullptr;
    }
}

namespace {

// A record of the call's shape, pending, with the completion outstanding
// (set before the request exists, since the completion may run before the
// request call returns).
wxnetfbOp *x_RecStart(wxnetiConT *con, void *out, wxnetErrT *res)
{
    Fiber *f = ptiCurrent;
    if (!f) wxdgasrt(__LINE__, __FILE__, wxdgasrtEnd);
    wxnetfbOp *op = x_RecGet();
    op->state.store(1);
    op->fiber = f;
    op->res = res;
    op->abort.store(0);
    op->aborted.store(0);
    op->con = con;
    op->out = out;
    op->host = nullptr;
    op->serv = nullptr;
    op->naCnt = nullptr;
    op->hAddr = nullptr;
    op->look = nullptr;
    op->lookArg = nullptr;
    op->lookBuf = nullptr;
    op->life.store(kHeld | kComp);
    // Blocked before the request exists: a completion that runs at once
    // then finds the mark it clears.
    f->bBlocked.store(1);
    return op;
}

// The request call did not queue: no completion will come.
uint32_t x_RecRefused(wxnetfbOp *op, uint32_t rc)
{
    op->fiber->bBlocked.store(0);
    Async_ResumeMainService();
    op->life.store(0);
    x_RecPut(op);
    return rc;
}

// The waiting side lets go of the record.
void x_RecLetGo(wxnetfbOp *op)
{
    op->life.fetch_or(kGone);
    while (op->life.load() & kBusy) wxtdThread_Yield();
    const uint32_t before = op->life.fetch_and(~kHeld);
    if (!(before & (kComp | kAbort))) x_RecPut(op);
}

uint32_t x_AskAbort(wxnetfbOp *op);

// The wait frame's argument block goes back through here, when the frame
// ends and when its fiber is torn down.  A frame that ends with its
// operation still pending is being torn down without having been asked to
// abort (a teardown passes over frames that never ran, and a wait frame
// often has not run yet: its fiber was blocked from the start).  The
// operation would then stay queued on a connection that nobody waits on
// any more, so it is aborted here.
void x_RecFree(void *arg)
{
    if (!arg) return;
    wxnetfbOp *op = static_cast<wxnetfbOp *>(arg);
    if (op->state.load() != 2 && op->abort.load() == 0 && op->con) (void)x_AskAbort(op);
    x_RecLetGo(op);
}

// A completion may write into the caller's fields unless the waiting side
// has let go.
int x_Claim(wxnetfbOp *op)
{
    uint32_t v = op->life.load();
    for (;;) {
        if (v & kGone) return 0;
        if (v & kBusy) {
            v = op->life.load();
            continue;
        }
        if (op->life.compare_exchange_weak(v, v | kBusy)) return 1;
    }
}

// Ends a completion: outputs are written; the state, the fiber's blocked
// mark and the resume follow in this order, since the fiber may run as
// soon as the mark is clear.  Then the completion's hold goes.
void x_Finish(wxnetfbOp *op, int claimed, uint32_t bit, int done)
{
    if (claimed) {
        if (done) op->state.store(2);
        op->fiber->bBlocked.store(0);
        Async_ResumeMainService();
    }
    const uint32_t clear = bit | (claimed ? kBusy : 0u);
    const uint32_t after = op->life.fetch_and(~clear) & ~clear;
    if (!(after & (kHeld | kComp | kAbort))) x_RecPut(op);
}

uint32_t x_Pending(wxnetfbOp *op)
{
    Async_FiberDoCallWithFreeFunc(wxnetfbStmc, op, x_RecFree);
    return WXNET_QUEUED;
}

void x_Wake(Fiber *f)
{
    f->bBlocked.store(0);
    Async_ResumeMainService();
}

uint64_t x_Ms(uint64_t sec) { return sec * 1000u; }

// ---- Completions ------------------------------------------------------------------

void wxnetfbSendComp(wxnetiConT *, uint32_t bytes, wxnetErrT *err, void *data)
{
    wxnetfbOp *op = static_cast<wxnetfbOp *>(data);
    const int c = x_Claim(op);
    if (c) {
        *static_cast<uint32_t *>(op->out) += bytes;
        if (err) *op->res = *err;
    }
    wxdgTracePrintf(wxnetdfp, 0x20, "wxnetfbSendComp: fiber=%p nBytes=%u rc=%u\n", static_cast<void *>(op->fiber),
                    bytes, err ? err->pri : 0u);
    x_Finish(op, c, kComp, 1);
}

void wxnetfbRecvComp(wxnetiConT *con, uint32_t bytes, wxnetErrT *err, void *data)
{
    wxnetfbOp *op = static_cast<wxnetfbOp *>(data);
    if (bytes) wxnetiRoomReceived(con);
    const int c = x_Claim(op);
    if (c) {
        *static_cast<uint32_t *>(op->out) = bytes;
        if (err) *op->res = *err;
        // Claimed, the fiber stays blocked and its buffer in place until
        // the finish below, or until the look that holds the receive ends
        // it.
        if (op->look && bytes && (!err || err->pri == 0)) {
            uint32_t n = bytes;
            if (op->look(op->lookArg, op, op->lookBuf, &n) == WXNET_LOOK_HELD) {
                op->life.fetch_and(~kBusy);
                return;
            }
            *static_cast<uint32_t *>(op->out) = n;
        }
    }
    wxdgTracePrintf(wxnetdfp, 0x20, "wxnetfbRecvComp: fiber=%p nBytes=%u rc=%u\n", static_cast<void *>(op->fiber),
                    bytes, err ? err->pri : 0u);
    x_Finish(op, c, kComp, 1);
}

void wxnetfbCallComp(wxnetiConT *con, wxnetErrT *err, void *data)
{
    wxnetfbOp *op = static_cast<wxnetfbOp *>(data);
    const int c = x_Claim(op);
    if (c) {
        // The request call has stored the connection there already, and
        // the caller reads it meanwhile: only a different one is written.
        wxnetiConT **out = static_cast<wxnetiConT **>(op->out);
        if (*out != con) *out = con;
        if (err) *op->res = *err;
    }
    wxdgTracePrintf(wxnetdfp, 0x20, "wxnetfbCallComp: fiber=%p con=%p rc=%u\n", static_cast<void *>(op->fiber),
                    static_cast<void *>(con), err ? err->pri : 0u);
    x_Finish(op, c, kComp, 1);
}

void wxnetfbSwitchSSLComp(wxnetiConT *, wxnetErrT *err, void *data)
{
    wxnetfbOp *op = static_cast<wxnetfbOp *>(data);
    const int c = x_Claim(op);
    if (c && err) *op->res = *err;
    wxdgTracePrintf(wxnetdfp, 0x20, "wxnetfbSwitchSSLComp: fiber=%p rc=%u\n", static_cast<void *>(op->fiber),
                    err ? err->pri : 0u);
    x_Finish(op, c, kComp, 1);
}

void wxnetfbResolveComp(void *data, wxnetErrT *err, uint32_t count, wxnetAddrListT *list)
{
    wxnetfbOp *op = static_cast<wxnetfbOp *>(data);
    const int c = x_Claim(op);
    if (c) {
        if (op->naCnt) *op->naCnt = count;
        if (err) *op->res = *err;
        if (op->hAddr) *op->hAddr = list;
    }
    x_Finish(op, c, kComp, 1);
}

void wxnetfbGetHostComp(void *data, wxnetErrT *err)
{
    wxnetfbOp *op = static_cast<wxnetfbOp *>(data);
    const int c = x_Claim(op);
    if (c && err) *op->res = *err;
    x_Finish(op, c, kComp, 1);
}

void wxnetfbCloseComp(wxnetiConT *, void *data)
{
    wxnetfbOp *op = static_cast<wxnetfbOp *>(data);
    const int c = x_Claim(op);
    wxdgTracePrintf(wxnetdfp, 0x20, "wxnetfbCloseComp: fiber=%p\n", static_cast<void *>(op->fiber));
    x_Finish(op, c, kComp, 1);
}

void wxnetfbAbortComp(wxnetiConT *, void *data)
{
    wxnetfbOp *op = static_cast<wxnetfbOp *>(data);
    const int c = x_Claim(op);
    if (c) op->aborted.store(1);
    wxdgTracePrintf(wxnetdfp, 0x20, "wxnetfbAbortComp: fiber=%p\n", static_cast<void *>(op->fiber));
    x_Finish(op, c, kAbort, 0);
}

// ---- The wait frame's abort -----------------------------------------------------------

int32_t wxnetfbStAbort(wxnetfbOp *op)
{
    Fiber *f = op->fiber;
    f->bBlocked.store(1);
    if (op->abort.load() == 1) {
        if (op->aborted.load() == 1) {
            x_Wake(f);
            return ASYNC_STATE_DONE;
        }
        return ASYNC_STATE_ABORT;
    }
    if (op->state.load() == 2) {
        x_Wake(f);
        return ASYNC_STATE_DONE;
    }
    // Name lookups cannot be aborted: their completion wakes the fiber.
    if (!op->con) return ASYNC_STATE_ABORT;
    if (x_AskAbort(op) == WXNET_QUEUED) return ASYNC_STATE_ABORT;
    // Already closing or aborting: the frame ends now.
    x_Wake(f);
    return ASYNC_STATE_DONE;
}

// Asks the network layer to abort the operation's connection, with the
// abort completion holding the record.
uint32_t x_AskAbort(wxnetfbOp *op)
{
    op->abort.store(1);
    op->life.fetch_or(kAbort);
    wxnetErrT e;
    const uint32_t rc = wxnetAbort(op->con, wxnetfbAbortComp, op, &e);
    if (rc != WXNET_QUEUED) op->life.fetch_and(~kAbort);
    return rc;
}

}  // namespace

int32_t wxnetfbStmc(int32_t state, void **ppArg)
{
    wxnetfbOp *op = static_cast<wxnetfbOp *>(*ppArg);
    if (state == ASYNC_STATE_ABORT) return wxnetfbStAbort(op);
    if (state != 0 && state != 1) return ASYNC_STATE_DONE;
    if (op->state.load() == 2) return ASYNC_STATE_DONE;
    // Blocked first, then the second look: a completion between the two
    // has cleared the mark after it was set, or is seen here.
    op->fiber->bBlocked.store(1);
    if (op->state.load() != 2) return 1;
    x_Wake(op->fiber);
    return ASYNC_STATE_DONE;
}

// ---- Send ------------------------------------------------------------------------------

uint32_t wxnetfbSend(wxnetiConT *con, const void *buf, uint32_t len, uint64_t timeoutSec, uint32_t *sent,
                     wxnetErrT *err)
{
    *sent = 0;
    memset(err, 0, sizeof *err);
    wxdgTracePrintf(wxnetdfp, 0x200, " == > wxnetfbSend: con=%p buf=%p Len=%u tim=%lu\n", static_cast<void *>(con),
                    buf, len, static_cast<unsigned long>(timeoutSec));
    const char *p = static_cast<const char *>(buf);
    uint32_t left = len;
    if (wxnetfpUseFastPath(con) == 1) {
        uint32_t cnt = 0;
        const uint32_t rc = con->tp->Send(con->utg->tp, con, p, left, nullptr, &cnt, err);
        *sent = cnt;
        if (con->ioLog) wxnetiIoLogData(con, err, WXLG_IOOP_SEND, rc, p, cnt);
        if (cnt == len) {
            wxdgTracePrintf(wxnetdfp, 0x200, "<== wxnetfbSend: con=%p buf=%p Len=%u rc=0\n", static_cast<void *>(con),
                            buf, len);
            return WXNET_OK;
        }
        // Whatever stopped the direct send, the request call below reports
        // the connection's state; only the rest goes to the thread.
        p += cnt;
        left -= cnt;
    }
    wxnetfbOp *op = x_RecStart(con, sent, err);
    uint32_t word = 0;
    const uint32_t rc = wxnetSend(con, p, left, x_Ms(timeoutSec), wxnetfbSendComp, op, &word, err);
    wxdgTracePrintf(wxnetdfp, 0x200, "<== wxnetfbSend: con=%p buf=%p Len=%u rc=%u\n", static_cast<void *>(con), buf,
                    len, rc);
    if (rc == WXNET_QUEUED) return x_Pending(op);
    return x_RecRefused(op, rc);
}

uint32_t wxnetfbSendv(wxnetiConT *con, struct iovec *iov, uint32_t cnt, uint32_t total, uint64_t timeoutSec,
                      uint32_t *sent, wxnetErrT *err)
{
    *sent = 0;
    memset(err, 0, sizeof *err);
    wxdgTracePrintf(wxnetdfp, 0x200, " == > wxnetfbSendv: con=%p iov=%p cnt=%u Len=%u tim=%lu\n",
                    static_cast<void *>(con), static_cast<void *>(iov), cnt, total,
                    static_cast<unsigned long>(timeoutSec));
    if (wxnetiovCheck(iov, cnt, total, err) != 0) return WXNET_FAILURE;
    struct iovec *v = iov;
    uint32_t c = cnt;
    uint32_t left = total;
    if (wxnetfpUseFastPath(con) == 1) {
        uint32_t n = 0;
        const uint32_t rc = con->tp->Sndv(con->utg->tp, con, v, c, nullptr, &n, err);
        *sent = n;
        if (con->ioLog) wxnetiIoLogV(con, err, WXLG_IOOP_SEND, rc, v, c, n);
        if (n == total) return WXNET_OK;
        // The vector is advanced in place past what went out directly.
        if (n != 0) wxnetiovAdvance(con, &v, &c, n);
        left -= n;
    }
    wxnetfbOp *op = x_RecStart(con, sent, err);
    uint32_t word = 0;
    const uint32_t rc = wxnetSendv(con, v, c, left, x_Ms(timeoutSec), wxnetfbSendComp, op, &word, err);
    wxdgTracePrintf(wxnetdfp, 0x200, "<== wxnetfbSendv: con=%p Len=%u rc=%u\n", static_cast<void *>(con), total, rc);
    if (rc == WXNET_QUEUED) return x_Pending(op);
    return x_RecRefused(op, rc);
}

// ---- Receive ---------------------------------------------------------------------------

uint32_t wxnetfbRecv(wxnetiConT *con, void **buf, uint32_t len, uint64_t timeoutSec, uint32_t *got,
                     wxnetErrT *err)
{
    memset(err, 0, sizeof *err);
    wxdgTracePrintf(wxnetdfp, 0x200, " == > wxnetfbRecv: con=%p buf=%p Len=%u tim=%lu\n", static_cast<void *>(con),
                    buf ? *buf : nullptr, len, static_cast<unsigned long>(timeoutSec));
    if (wxnetfpUseFastPath(con) == 1) {
        uint32_t rc = con->tp->Recv(con->utg->tp, con, *buf, len, nullptr, got, err);
        if (rc != WXNET_WOULD_BLOCK) {
            if (con->ioLog) wxnetiIoLogData(con, err, WXLG_IOOP_RECV, rc, *buf, *got);
            if (rc == 0 && *got) wxnetiRoomReceived(con);
            // Nothing read on a readable socket: the peer has closed.
            if (rc == 0 && *got == 0) rc = WXNET_CLOSED;
            if (rc != 0) err->cmd = WXNET_CMD_RECV;
            err->pri = rc;
            wxdgTracePrintf(wxnetdfp, 0x200, "<== wxnetfbRecv: con=%p Len=%u rc=%u\n", static_cast<void *>(con),
                            *got, rc);
            return rc;
        }
    }
    wxnetfbOp *op = x_RecStart(con, got, err);
    const uint32_t rc = wxnetRecv(con, buf, len, x_Ms(timeoutSec), wxnetfbRecvComp, op, got, err);
    wxdgTracePrintf(wxnetdfp, 0x200, "<== wxnetfbRecv: con=%p Len=%u rc=%u\n", static_cast<void *>(con), len, rc);
    if (rc == WXNET_QUEUED) return x_Pending(op);
    return x_RecRefused(op, rc);
}

uint32_t wxnetfbRecvLook(wxnetiConT *con, void *buf, uint32_t len, uint64_t timeoutSec, uint32_t *got,
                         wxnetErrT *err, uint32_t (*look)(void *arg, wxnetfbOp *op, char *buf, uint32_t *bytes),
                         void *arg)
{
    memset(err, 0, sizeof *err);
    wxnetfbOp *op = x_RecStart(con, got, err);
    op->look = look;
    op->lookArg = arg;
    op->lookBuf = static_cast<char *>(buf);
    op->lookLen = len;
    void *b = buf;
    const uint32_t rc = wxnetRecv(con, &b, len, x_Ms(timeoutSec), wxnetfbRecvComp, op, got, err);
    if (rc == WXNET_QUEUED) return x_Pending(op);
    return x_RecRefused(op, rc);
}

int wxnetfbLookClaim(wxnetfbOp *op) { return x_Claim(op); }

void wxnetfbLookKeep(wxnetfbOp *op) { op->life.fetch_and(~kBusy); }

void wxnetfbLookDeliver(wxnetfbOp *op, int claimed, uint32_t bytes, const wxnetErrT *err)
{
    if (claimed) {
        *static_cast<uint32_t *>(op->out) = bytes;
        if (err) *op->res = *err;
        else memset(op->res, 0, sizeof *op->res);
    }
    x_Finish(op, claimed, kComp, 1);
}

void wxnetfbLookRecv(wxnetfbOp *op, uint64_t timeoutSec)
{
    wxnetErrT e;
    void *b = op->lookBuf;
    const uint32_t rc = wxnetRecv(op->con, &b, op->lookLen, x_Ms(timeoutSec), wxnetfbRecvComp, op,
                                  static_cast<uint32_t *>(op->out), &e);
    if (rc == WXNET_QUEUED) {
        op->life.fetch_and(~kBusy);
        return;
    }
    if (e.pri == 0) {
        e.cmd = WXNET_CMD_RECV;
        e.pri = rc;
    }
    wxnetfbLookDeliver(op, 1, 0, &e);
}

// ---- Connect, switch to SSL, names, close ----------------------------------------------

uint32_t wxnetfbConnect(wxnetUserT *user, wxnetAddrListT *list, wxnetsslCtxT *ssl, uint64_t timeoutSec,
                        uint32_t maxTries, uint32_t bufSize, uint32_t reserved, uint32_t ioLogType,
                        wxnetiConT **con, wxnetErrT *err)
{
    memset(err, 0, sizeof *err);
    wxnetfbOp *op = x_RecStart(nullptr, con, err);
    const uint32_t rc = wxnetConnect(user, list, x_Ms(timeoutSec), maxTries, bufSize, reserved, ioLogType,
                                     wxnetfbCallComp, op, ssl, con, err);
    if (rc == WXNET_QUEUED) {
        // The connection the request call made, so that an abort reaches it.
        op->con = *con;
        return x_Pending(op);
    }
    return x_RecRefused(op, rc);
}

uint32_t wxnetfbSwitchSSL(wxnetiConT *con, wxnetsslCtxT *ssl, wxnetErrT *err)
{
    memset(err, 0, sizeof *err);
    wxnetfbOp *op = x_RecStart(con, nullptr, err);
    const uint32_t rc = wxnetSwitchSSL(con, ssl, wxnetfbSwitchSSLComp, op, err);
    if (rc == WXNET_QUEUED) return x_Pending(op);
    return x_RecRefused(op, rc);
}

uint32_t wxnetfbResolve(const char *host, const char *serv, uint32_t flags, uint32_t family, wxnetAddrListT **list,
                        uint32_t *count, wxnetErrT *err)
{
    memset(err, 0, sizeof *err);
    wxnetfbOp *op = x_RecStart(nullptr, nullptr, err);
    op->host = host;
    op->serv = serv;
    op->naCnt = count;
    op->hAddr = list;
    const uint32_t rc = wxnetAddrResolve(host, serv, flags, family, list, count, err, wxnetfbResolveComp, op);
    if (rc == WXNET_QUEUED) return x_Pending(op);
    return x_RecRefused(op, rc);
}

uint32_t wxnetfbGetHostByAddr(const char *addrText, char *buf, uint32_t size, wxnetErrT *err)
{
    memset(err, 0, sizeof *err);
    wxnetfbOp *op = x_RecStart(nullptr, nullptr, err);
    const uint32_t rc = wxnetGetHostByAddr(addrText, buf, size, err, wxnetfbGetHostComp, op);
    if (rc == WXNET_QUEUED) return x_Pending(op);
    return x_RecRefused(op, rc);
}

uint32_t wxnetfbClose(wxnetiConT *con, int graceful, wxnetErrT *err)
{
    memset(err, 0, sizeof *err);
    wxdgTracePrintf(wxnetdfp, 0x200, " == > wxnetfbClose: con=%p graceful=%d\n", static_cast<void *>(con), graceful);
    wxnetfbOp *op = x_RecStart(con, nullptr, err);
    const uint32_t rc = wxnetClose(con, graceful ? 1u : 0u, wxnetfbCloseComp, op, err);
    if (rc == WXNET_QUEUED) return x_Pending(op);
    return x_RecRefused(op, rc);
}
