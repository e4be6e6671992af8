// Connection requests: the calls through which the rest of the server
// listens, connects, sends, receives, reads ahead, closes and aborts.
// Each call runs on the caller's thread, looks at the connection's state,
// fills a request and queues it to the connection's NetUser thread; only
// the listen call and the blocking close wait for the thread.
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <new>
#include <sys/socket.h>

#include "config/xmlcfg.h"
#include "logging/wxlg.h"
#include "wxnet_int.h"

namespace {

// The connection's recorded error into the caller's record.  A connection
// that has recorded nothing yet still answers a refusal: the caller's
// record then names the call and the status, so that a refused call is
// never read as a success by code that looks only at the record.
void x_RefuseErr(wxnetiConT *con, wxnetErrT *err, uint32_t cmd, uint32_t status)
{
    if (!err) return;
    // The NetUser thread may be recording an error right now (conMutex
    // orders the copy against that).
    wxtdMutex_WaitForLockF(&con->conMutex, WXMM_COMMENT);
    *err = con->err;
    wxtdMutex_UnlockF(&con->conMutex, WXMM_COMMENT);
    if (err->pri == 0) {
        err->cmd = cmd;
        err->pri = status;
    }
}

// The send check: 0 when the connection can take a send, else the status.
uint32_t x_SendCheck(const wxnetiConT *con)
{
    if (con->rahFlags.load() & (WXNET_RAH_ABORT | WXNET_RAH_CLOSE)) return WXNET_FAILURE;
    const uint32_t f = con->flags.load();
    if (f & WXNET_CF_SENDOK) return 0;
    if (!(f & WXNET_CF_SOCKOPEN)) return WXNET_NOT_CONNECTED;
    return WXNET_RESET;
}

// The receive check: 0 when usable for receiving, else the recorded
// status of a connection with an open socket, or 2818.
uint32_t x_RecvCheck(wxnetiConT *con)
{
    const uint32_t f = con->flags.load();
    if (f & WXNET_CF_RECVOK) return 0;
    if (!(f & WXNET_CF_SOCKOPEN)) return WXNET_NOT_CONNECTED;
    wxtdMutex_WaitForLockF(&con->conMutex, WXMM_COMMENT);
    const uint32_t pri = con->err.pri;
    wxtdMutex_UnlockF(&con->conMutex, WXMM_COMMENT);
    return pri;
}

wxnetOpT *x_NewOp(wxnetiConT *con, uint32_t code)
{
    wxnetOpT *op = wxnetiOpGet();
    op->code = code;
    op->state = 1;
    op->utg = con->utg;
    op->con = con;
    return op;
}

// Frees a completed read-ahead receive: its buffer and the request.
void x_DropRah(wxnetOpT *op)
{
    if (op->u.recv.buf) wxmmFreeF(op->u.recv.buf, WXMM_COMMENT);
    wxnetiOpRel(op);
}

// Takes the oldest completed read-ahead receive; null when none.
wxnetOpT *x_PopRah(wxnetiConT *con)
{
    wxtdMutex_WaitForLockF(&con->rahMutex, WXMM_COMMENT);
    wxnetOpT *op = static_cast<wxnetOpT *>(wxnetListPop(&con->rahDone));
    if (op) {
        if (con->rahDoneCnt == 0) wxdgasrt(__LINE__, __FILE__, wxdgasrtUInt, con->rahDoneCnt, wxdgasrtEnd);
        --con->rahDoneCnt;
    }
    wxtdMutex_UnlockF(&con->rahMutex, WXMM_COMMENT);
    return op;
}

// Unlinks the listeners taken so far by a listen call that cannot go on.
void x_UndoListeners(wxnetUserT *user, wxnetiConT *leader)
{
    if (!leader) return;
    wxtdMutex_WaitForLockF(&user->userMutex, WXMM_COMMENT);
    while (wxnetiConT *m = static_cast<wxnetiConT *>(wxnetListPop(&leader->group))) {
        wxtdMutex_UnlockF(&user->userMutex, WXMM_COMMENT);
        wxnetiConRel(m);
        wxtdMutex_WaitForLockF(&user->userMutex, WXMM_COMMENT);
    }
    if (wxnetLinkOn(&user->leaders, &leader->link)) wxnetListRemove(&user->leaders, &leader->link);
    wxtdMutex_UnlockF(&user->userMutex, WXMM_COMMENT);
    wxnetiConRel(leader);
}

// The blocking close's completion.  The waiter's flag, set under the
// condition's lock, tells a real signal from a spurious wake-up.
void x_BlkCloseComp(wxnetiConT *con, void *done)
{
    wxtdCondition_WaitForLockF(&con->closeCond, WXMM_COMMENT);
    *static_cast<int *>(done) = 1;
    wxtdCondition_SignalF(&con->closeCond, WXMM_COMMENT);
    wxtdCondition_UnlockF(&con->closeCond, WXMM_COMMENT);
}

}  // namespace

// ---- Connections from the pool -----------------------------------------------

uint32_t wxnetiIoLogDecision(uint32_t kind)
{
    const XMLCfg_DiagnosticsT *d = globalCfg.diagnostics;
    if (!d || !d->ioLogger || !d->ioLogger->enabled) return 0;
    const uint32_t excl = globalCfg.ioLoggerFilters ? globalCfg.ioLoggerFilters->excludeType : 0;
    // Listeners (and so the connections they accept) are the front side:
    // both the FRONTEND and the LISTENER word leave them out.
    if (kind == WXNET_KIND_LSN) return (excl == 1 || excl == 3) ? 0 : 1;
    if (kind == WXNET_KIND_OUT) return excl == 2 ? 0 : 1;
    return 1;
}

wxnetiConT *wxnetiConGet(wxnetUserT *user, wxnetiUsrThrT *utg, uint32_t kind, uint32_t bufSize,
                         uint32_t ioLogType, wxnetAddrListT *list)
{
    uint32_t group = 0;
    if (wxnettqNewGrp(utg->tq, &group) != 0) return nullptr;
    wxnetiConT *con = static_cast<wxnetiConT *>(wxopGet(user->conPool));
    // The per-use part runs from bufSize to the transport's area; the
    // blocking-close condition in it lives as long as the object (a
    // waiter may still be leaving it when the object is handed out
    // again), so it is kept across the reset.
    char *from = reinterpret_cast<char *>(&con->bufSize);
    char *cond = reinterpret_cast<char *>(&con->closeCond);
    char *condEnd = cond + sizeof con->closeCond;
    char *to = reinterpret_cast<char *>(&con->fd);
    memset(from, 0, static_cast<size_t>(cond - from));
    memset(condEnd, 0, static_cast<size_t>(to - condEnd));
    wxnetLinkInit(&con->link, con);
    con->flags.store(0);
    con->bufSize = bufSize ? bufSize : 4096;
    con->kind = kind;
    con->ioLogType = ioLogType;
    con->utg = utg;
    con->tpIndex = 0;
    con->tp = &wxnettcpv;
    con->sock = -1;
    con->timerGroup = group;
    con->addrList = list;
    if (list) list->refCnt.fetch_add(1);
    con->admAddr = -1;
    con->conId = wxnetiNextConnId();
    utg->conCnt.fetch_add(1, std::memory_order_relaxed);
    return con;
}

// ---- Listen ----------------------------------------------------------------------

uint32_t wxnetListen(wxnetUserT *user, wxnetAddrListT *list, uint32_t ansMax, uint32_t ansMin, uint32_t iblMax,
                     uint32_t backlog, uint32_t bufSize, uint32_t lsnFlags, uint32_t ioLogType,
                     wxnetAcceptCb acceptCb, void *acceptData, wxnetsslCtxT *ssl, wxnetiConT **leaderOut,
                     wxnetErrT *err)
{
    wxnetErrT scratch;
    if (!err) err = &scratch;
    memset(err, 0, sizeof *err);
    if (leaderOut) *leaderOut = nullptr;
    if (!user || !list || !list->first) return WXNET_FAILURE;
    wxnetiUsrThrT *utg = &user->utg[0];
    wxnetiConT *leader = nullptr;
    for (wxnetAddrEntryT *e = list->first; e; e = e->next) {
        wxnetiConT *con = wxnetiConGet(user, utg, WXNET_KIND_LSN, bufSize, ioLogType, list);
        if (!con) {
            // The user's timer queue has no group left: no listener of the
            // call opens.
            x_UndoListeners(user, leader);
            err->cmd = WXNET_CMD_LISTEN;
            err->pri = WXNET_FAILURE;
            return WXNET_FAILURE;
        }
        con->ansMax = ansMax ? ansMax : user->params.maxIncon;
        con->ansMin = ansMin;
        con->iblMax = iblMax ? iblMax : 5;
        con->acceptCb = acceptCb;
        con->acceptData = acceptData;
        con->leader = leader ? leader : con;
        con->addrEntry = e;
        con->ssl = ssl;
        if (lsnFlags & 1) con->lsnFlags |= 1;
        if (lsnFlags & 2) con->lsnFlags |= 2;
        if (lsnFlags & 4) con->lsnFlags |= 4;
        if (lsnFlags & 8) con->lsnFlags |= 8;
        con->ioLog = wxnetiIoLogDecision(WXNET_KIND_LSN);
        wxtdMutex_WaitForLockF(&user->userMutex, WXMM_COMMENT);
        if (!leader) wxnetListAppend(&user->leaders, &con->link);
        else wxnetListAppend(&leader->group, &con->link);
        wxtdMutex_UnlockF(&user->userMutex, WXMM_COMMENT);
        if (!leader) leader = con;
        ++leader->members;
    }
    wxnetOpT *op = x_NewOp(leader, wxnetOpListen);
    op->u.listen.backlog = backlog;
    op->u.listen.first = list->first;
    // The condition is locked before the dispatch, so the thread's signal
    // cannot come before the wait.
    wxtdCondition_WaitForLockF(&utg->syncCond, WXMM_COMMENT);
    wxnetiOpDispatch(user, op);
    wxtdCondition_WaitForSignalF(&utg->syncCond, WXMM_COMMENT);
    *err = utg->syncErr;
    wxtdCondition_UnlockF(&utg->syncCond, WXMM_COMMENT);
    const uint32_t rc = err->pri;
    if (rc == 0 && leaderOut) *leaderOut = leader;
    return rc;
}

void wxnetListenSuspend(wxnetiConT *leader, int32_t reject)
{
    if (!leader) return;
    leader->reject.store(static_cast<uint32_t>(static_cast<int32_t>(static_cast<int8_t>(reject & 0xff))));
    wxnetiOpDispatch(leader->ugbl, x_NewOp(leader, wxnetOpLsnSuspend));
}

void wxnetListenResume(wxnetiConT *leader)
{
    if (!leader) return;
    wxnetiOpDispatch(leader->ugbl, x_NewOp(leader, wxnetOpLsnResume));
}

// ---- Connect and switch to SSL ---------------------------------------------------

uint32_t wxnetConnect(wxnetUserT *user, wxnetAddrListT *list, uint64_t timeoutMs, uint32_t maxTries,
                      uint32_t bufSize, uint32_t reserved, uint32_t ioLogType, wxnetConnCompCb cb, void *cbData,
                      wxnetsslCtxT *ssl, wxnetiConT **conOut, wxnetErrT *err)
{
    wxnetErrT scratch;
    if (!err) err = &scratch;
    memset(err, 0, sizeof *err);
    if (conOut) *conOut = nullptr;
    wxnetAddrEntryT *cur = list ? list->cursor.load() : nullptr;
    if (list && !cur) cur = list->first;
    if (!user || !cur) {
        err->cmd = WXNET_CMD_CONNECT;
        err->pri = WXNET_FAILURE;
        return WXNET_FAILURE;
    }
    wxnetiUsrThrT *utg = wxnetiPickThr(user, &user->utg[0]);
    wxnetiConT *con = wxnetiConGet(user, utg, WXNET_KIND_OUT, bufSize, ioLogType, list);
    if (!con) {
        // No timer group left in the user's timer queue: no connection.
        err->cmd = WXNET_CMD_CONNECT;
        err->pri = WXNET_FAILURE;
        return WXNET_FAILURE;
    }
    if (conOut) *conOut = con;
    con->ssl = ssl;
    con->ioLog = wxnetiIoLogDecision(WXNET_KIND_OUT);
    wxnetOpT *op = x_NewOp(con, wxnetOpConnect);
    op->u.connect.timeout = timeoutMs;
    op->u.connect.maxTries = maxTries;
    op->u.connect.tries = 0;
    op->u.connect.reserved = reserved;
    op->u.connect.cb = cb;
    op->u.connect.cbData = cbData;
    op->u.connect.cur = cur;
    op->u.connect.start = cur;
    wxnetiOpDispatch(user, op);
    return WXNET_QUEUED;
}

uint32_t wxnetSwitchSSL(wxnetiConT *con, wxnetsslCtxT *ssl, wxnetConnCompCb cb, void *cbData, wxnetErrT *err)
{
    if (err) memset(err, 0, sizeof *err);
    const uint32_t rc = x_SendCheck(con);
    if (rc != 0) {
        x_RefuseErr(con, err, WXNET_CMD_HANDSHAKE, rc);
        return rc;
    }
    wxnetOpT *op = x_NewOp(con, wxnetOpSwitchSSL);
    op->u.ssl.ssl = ssl;
    op->u.ssl.cb = cb;
    op->u.ssl.cbData = cbData;
    wxnetiOpDispatch(con->ugbl, op);
    return WXNET_QUEUED;
}

// ---- Send and receive ------------------------------------------------------------

uint32_t wxnetSend(wxnetiConT *con, const void *buf, uint32_t len, uint64_t timeoutMs, wxnetCompCb cb,
                   void *cbData, uint32_t *sent, wxnetErrT *err)
{
    if (err) memset(err, 0, sizeof *err);
    if (sent) *sent = 0;
    const uint32_t rc = x_SendCheck(con);
    if (rc != 0) {
        x_RefuseErr(con, err, WXNET_CMD_SEND, rc);
        return rc;
    }
    wxnetOpT *op = x_NewOp(con, wxnetOpSend);
    op->u.send.inl.iov_base = const_cast<void *>(buf);
    op->u.send.inl.iov_len = len;
    op->u.send.iov = &op->u.send.inl;
    op->u.send.iovCnt = 1;
    op->u.send.total = len;
    op->u.send.done = 0;
    op->u.send.timeout = timeoutMs;
    op->u.send.cb = cb;
    op->u.send.cbData = cbData;
    wxnetiOpDispatch(con->ugbl, op);
    return WXNET_QUEUED;
}

uint32_t wxnetSendv(wxnetiConT *con, struct iovec *iov, uint32_t cnt, uint32_t total, uint64_t timeoutMs,
                    wxnetCompCb cb, void *cbData, uint32_t *sent, wxnetErrT *err)
{
    if (err) memset(err, 0, sizeof *err);
    if (sent) *sent = 0;
    const uint32_t rc = x_SendCheck(con);
    if (rc != 0) {
        x_RefuseErr(con, err, WXNET_CMD_SEND, rc);
        return rc;
    }
    // The thread counts the send done when total bytes went out: a total
    // that is not the vector's would end it short or run past the vector.
    if (wxnetiovCheck(iov, cnt, total, err) != 0) return WXNET_FAILURE;
    wxnetOpT *op = x_NewOp(con, wxnetOpSend);
    op->u.send.iov = iov;
    op->u.send.iovCnt = cnt;
    op->u.send.total = total;
    op->u.send.done = 0;
    op->u.send.timeout = timeoutMs;
    op->u.send.cb = cb;
    op->u.send.cbData = cbData;
    wxnetiOpDispatch(con->ugbl, op);
    return WXNET_QUEUED;
}

uint32_t wxnetRecv(wxnetiConT *con, void **buf, uint32_t size, uint64_t timeoutMs, wxnetCompCb cb, void *cbData,
                   uint32_t *len, wxnetErrT *err)
{
    wxnetErrT scratch;
    if (!err) err = &scratch;
    memset(err, 0, sizeof *err);
    if (len) *len = 0;
    if (buf && *buf) {
        if (con->rahFlags.load() & (WXNET_RAH_ABORT | WXNET_RAH_CLOSE)) {
            x_RefuseErr(con, err, WXNET_CMD_RECV, WXNET_FAILURE);
            return WXNET_FAILURE;
        }
        const uint32_t rc = x_RecvCheck(con);
        if (rc != 0 && rc != WXNET_CLOSED) {
            x_RefuseErr(con, err, WXNET_CMD_RECV, rc);
            return rc;
        }
        // A peer that has closed is answered by the thread itself.
        wxnetOpT *op = x_NewOp(con, wxnetOpRecv);
        op->u.recv.kind = 0;
        op->u.recv.buf = *buf;
        op->u.recv.size = size;
        op->u.recv.timeout = timeoutMs;
        op->u.recv.cb = cb;
        op->u.recv.cbData = cbData;
        wxnetiOpDispatch(con->ugbl, op);
        return WXNET_QUEUED;
    }
    // Read-ahead: the oldest completed buffer, skipping cancelled ones.
    while (wxnetOpT *op = x_PopRah(con)) {
        if (op->err.pri == WXNET_CANCELLED) {
            x_DropRah(op);
            continue;
        }
        if (buf) *buf = op->u.recv.buf;
        else if (op->u.recv.buf) wxmmFreeF(op->u.recv.buf, WXMM_COMMENT);
        if (len) *len = op->u.recv.len;
        *err = op->err;
        wxnetiOpRel(op);
        wxnetiPostRah(con);
        return WXNET_OK;
    }
    const uint32_t rc = x_RecvCheck(con);
    if (rc == 0) {
        err->cmd = WXNET_CMD_RECV;
        err->pri = WXNET_WOULD_BLOCK;
        return WXNET_WOULD_BLOCK;
    }
    x_RefuseErr(con, err, WXNET_CMD_RECV, rc);
    return rc;
}

// ---- Read-ahead ------------------------------------------------------------------

void wxnetiPostRah(wxnetiConT *con)
{
    const uint32_t f = con->flags.load();
    const bool usable = (f & WXNET_CF_RECVOK) || ((f & WXNET_CF_SOCKOPEN) && con->err.pri == 0);
    if (!usable || (con->rahFlags.load() & (WXNET_RAH_ABORT | WXNET_RAH_CLOSE))) return;
    // raDone is counted by the NetUser thread.
    while (con->raQue - std::atomic_ref<uint32_t>(con->raDone).load() < con->raMax) {
        wxnetOpT *op = x_NewOp(con, wxnetOpRecv);
        op->u.recv.kind = 1;
        op->u.recv.buf = wxmmMallocF(con->raCtx ? con->raCtx : pDefaultCtx_wxmmg, static_cast<int32_t>(con->bufSize),
                                     nullptr, WXMM_COMMENT);
        op->u.recv.size = con->bufSize;
        op->u.recv.timeout = 0;
        ++con->raQue;
        wxnetiOpDispatch(con->ugbl, op);
    }
}

uint32_t wxnetReadAheadSet(wxnetiConT *con, wxmmCtx *ctx, uint32_t depth, wxnetConEventCb evCb, void *evData,
                           wxnetErrT *err)
{
    if (err) memset(err, 0, sizeof *err);
    const uint32_t rc = x_RecvCheck(con);
    if (rc != 0) {
        x_RefuseErr(con, err, WXNET_CMD_RECV, rc);
        return rc;
    }
    if (con->rahFlags.load() & WXNET_RAH_ON) return WXNET_OK;
    con->raCtx = ctx;
    con->raMax = depth;
    con->evCb = evCb;
    con->evData = evData;
    con->rahFlags.fetch_or(WXNET_RAH_ON);
    wxnetiPostRah(con);
    return WXNET_OK;
}

uint32_t wxnetReadAheadClr(wxnetiConT *con, uint32_t *queued)
{
    if (queued) *queued = 0;
    if (!(con->rahFlags.load() & WXNET_RAH_ON)) return WXNET_OK;
    con->raMax = 0;
    con->rahFlags.fetch_and(~WXNET_RAH_ON);
    if (con->raQue != std::atomic_ref<uint32_t>(con->raDone).load()) {
        wxnetiOpDispatch(con->ugbl, x_NewOp(con, wxnetOpRahClr));
        return WXNET_QUEUED;
    }
    wxtdMutex_WaitForLockF(&con->rahMutex, WXMM_COMMENT);
    const int held = !wxnetListEmpty(&con->rahDone);
    wxtdMutex_UnlockF(&con->rahMutex, WXMM_COMMENT);
    if (queued) *queued = held ? 1 : 0;
    return WXNET_OK;
}

// ---- Close and abort ---------------------------------------------------------------

uint32_t wxnetClose(wxnetiConT *con, uint32_t graceful, wxnetCloseCb cb, void *cbData, wxnetErrT *err)
{
    if (!graceful) return wxnetAbort(con, cb, cbData, err);
    if (con->flags.load() & WXNET_CF_CLOSING) return WXNET_OK;
    // Only the first close or abort asked for on a connection is queued: a
    // second one would reach the thread after the first had given the
    // object back to its pool.
    const uint32_t before = con->rahFlags.fetch_or(WXNET_RAH_CLOSE);
    if (before & (WXNET_RAH_CLOSE | WXNET_RAH_ABORT)) {
        if (!(before & WXNET_RAH_CLOSE)) con->rahFlags.fetch_and(~WXNET_RAH_CLOSE);
        return WXNET_OK;
    }
    if (err) memset(err, 0, sizeof *err);
    if (con->kind != WXNET_KIND_LSN) {
        while (wxnetOpT *op = x_PopRah(con)) x_DropRah(op);
    }
    con->closeData.store(cbData);
    con->closeCb.store(cb);
    wxnetiOpDispatch(con->ugbl, x_NewOp(con, wxnetOpClose));
    return WXNET_QUEUED;
}

uint32_t wxnetAbort(wxnetiConT *con, wxnetCloseCb cb, void *cbData, wxnetErrT *err)
{
    if (con->flags.load() & (WXNET_CF_ABORTING | WXNET_CF_CLOSING)) return WXNET_OK;
    const uint32_t before = con->rahFlags.fetch_or(WXNET_RAH_ABORT);
    if (before & (WXNET_RAH_CLOSE | WXNET_RAH_ABORT)) {
        if (!(before & WXNET_RAH_ABORT)) con->rahFlags.fetch_and(~WXNET_RAH_ABORT);
        return WXNET_OK;
    }
    if (err) memset(err, 0, sizeof *err);
    con->rahFlags.fetch_and(~WXNET_RAH_ON);
    con->raMax = 0;
    con->closeData.store(cbData);
    con->closeCb.store(cb);
    wxnetiOpDispatch(con->ugbl, x_NewOp(con, wxnetOpAbort));
    return WXNET_QUEUED;
}

void wxnetblkClose(wxnetiConT *con, uint32_t graceful)
{
    if (!wxtdCondition_IsValidF(&con->closeCond, WXMM_COMMENT)) wxtdCondition_NewF(&con->closeCond, WXMM_COMMENT);
    con->rahFlags.fetch_or(WXNET_RAH_COND);
    int done = 0;
    wxtdCondition_WaitForLockF(&con->closeCond, WXMM_COMMENT);
    if (wxnetClose(con, graceful, x_BlkCloseComp, &done, nullptr) == WXNET_QUEUED) {
        while (!done) wxtdCondition_WaitForSignalF(&con->closeCond, WXMM_COMMENT);
    }
    wxtdCondition_UnlockF(&con->closeCond, WXMM_COMMENT);
}

// ---- Idle test -----------------------------------------------------------------------

namespace {

// The idle test's one-byte receive with its outcome.
struct x_IdleProbe {
    std::mutex              m;
    std::condition_variable cv;
    int                     done;
    uint32_t                rc;
    uint32_t                got;
    wxnetErrT               err;
};

// The receive itself, on the NetUser thread for an SSL connection.  On an
// idle connection reading is muted, so a close alert or the end of the
// stream may still wait in the socket: the SSL layer takes in what the
// socket holds first, as a read event would, and a receive that then has
// nothing answers with what that recorded.
void x_IdleRecv(wxnetiConT *con, x_IdleProbe *p)
{
    char byte = 0;
    memset(&p->err, 0, sizeof p->err);
    p->got = 0;
    wxnetsslConT *sc = con->sslCon;
    if (sc && !(sc->state & WXNETSSL_CS_ESTABLISHED)) {
        p->rc = WXNET_NOT_CONNECTED;
        return;
    }
    if (sc && (con->flags.load() & WXNET_CF_SOCKOPEN)) wxnetsslEvtRecv(con->utg, con);
    p->rc = con->tp->Recv(con->utg->tp, con, &byte, 1, nullptr, &p->got, &p->err);
    if (p->rc == WXNET_WOULD_BLOCK && con->err.pri != 0) {
        p->err = con->err;
        p->rc = con->err.pri;
    }
}

// The completion of the empty send that carries the SSL idle test to the
// NetUser thread.
void x_IdleProbeComp(wxnetiConT *con, uint32_t, wxnetErrT *, void *data)
{
    x_IdleProbe *p = static_cast<x_IdleProbe *>(data);
    x_IdleProbe r;
    x_IdleRecv(con, &r);
    std::lock_guard<std::mutex> g(p->m);
    p->rc = r.rc;
    p->got = r.got;
    p->err = r.err;
    p->done = 1;
    p->cv.notify_one();
}

}  // namespace

uint32_t wxnetCheckIdleConStatus(wxnetiConT *con, wxnetErrT *err)
{
    x_IdleProbe p;
    p.done = 0;
    p.rc = 0;
    p.got = 0;
    memset(&p.err, 0, sizeof p.err);
    if (con->ssl || con->sslCon) {
        // The SSL state belongs to the NetUser thread: the test runs there,
        // carried by an empty send, which the thread's send pass completes
        // at once behind anything queued.
        if (wxtdThread_GetCurrentThread() == con->utg->thread) {
            x_IdleRecv(con, &p);
        } else {
            uint32_t sent = 0;
            wxnetErrT se;
            static char none;
            const uint32_t rc = wxnetSend(con, &none, 0, 0, x_IdleProbeComp, &p, &sent, &se);
            if (rc != WXNET_QUEUED) {
                p.rc = se.pri ? se.pri : rc;
                p.err = se;
            } else {
                std::unique_lock<std::mutex> g(p.m);
                p.cv.wait(g, [&] { return p.done != 0; });
            }
        }
    } else {
        char byte = 0;
        p.rc = con->tp->Recv(con->utg->tp, con, &byte, 1, nullptr, &p.got, &p.err);
    }
    if (p.rc == WXNET_WOULD_BLOCK) return 1;
    wxnetErrT out;
    memset(&out, 0, sizeof out);
    out.cmd = WXNET_CMD_RECV;
    if (p.rc == 0) {
        out.pri = p.got == 0 ? WXNET_CLOSED : WXNET_ERROR;
    } else {
        out.pri = p.rc;
        out.gen = p.err.gen;
        out.ose = p.err.ose;
    }
    if (err) *err = out;
    return 0;
}

// ---- Vector advance ----------------------------------------------------------------

uint32_t wxnetiovCheck(const struct iovec *iov, uint32_t cnt, uint32_t total, wxnetErrT *err)
{
    uint64_t sum = 0;
    int ok = cnt == 0 || iov != nullptr;
    for (uint32_t i = 0; ok && i < cnt; ++i) {
        if (iov[i].iov_len > total - sum) ok = 0;
        else sum += iov[i].iov_len;
    }
    if (ok && sum == total) return 0;
    if (err) {
        err->cmd = WXNET_CMD_SEND;
        err->pri = WXNET_FAILURE;
        err->gen = 0;
        err->ose = EINVAL;
    }
    return WXNET_FAILURE;
}

void wxnetiovAdvance(wxnetiConT *con, struct iovec **pos, uint32_t *cnt, uint32_t n)
{
    if (con && con->ioLog) {
        wxnetErrT e;
        memset(&e, 0, sizeof e);
        wxlgIOLogWrite(con, &e, WXLG_IOOP_ADVANCE, 0, n, 0, nullptr);
    }
    struct iovec *v = *pos;
    uint32_t c = *cnt;
    while (c > 0) {
        if (v->iov_len > n) {
            v->iov_base = static_cast<char *>(v->iov_base) + n;
            v->iov_len -= n;
            *pos = v;
            *cnt = c;
            return;
        }
        n -= static_cast<uint32_t>(v->iov_len);
        ++v;
        --c;
    }
    // Callers advance by fewer bytes than are left.
    *pos = v;
    *cnt = 0;
    wxdgasrt(__LINE__, __FILE__, wxdgasrtUInt, n, wxdgasrtEnd);
}
