// The NetUser thread of a network user: its loop over the request queue
// and the event port, the execution of every request code, the completion
// of outbound connects, the recording of connection errors and the stop
// of the thread.
#include <cstring>
#include <netinet/in.h>
#include <sys/socket.h>

#include "fiber/async.h"
#include "logging/wxlg.h"
#include "wxnet_int.h"

namespace {

void x_Rel(wxnetOpT *op) { wxnetiOpRel(op); }

// The thread's own trace of a request it does not know.
void x_Skip(wxnetOpT *op)
{
    wxnetTrace("wxnetiUsrThr: skipped request %p code=%u\n", static_cast<void *>(op), op->code);
    x_Rel(op);
}

// Takes every queued request at once into *batch, oldest first.  What is
// queued after this waits for the next pass, so that a queue that other
// threads keep filling never keeps the thread from its sockets.
void x_TakeAll(wxnetiUsrThrT *utg, wxnetListT *batch)
{
    wxtdMutex_WaitForLockF(&utg->reqMutex, WXMM_COMMENT);
    *batch = utg->reqQueue;
    if (utg->reqCnt != batch->count)
        wxdgasrt(__LINE__, __FILE__, wxdgasrtUInt, utg->reqCnt, wxdgasrtUInt, batch->count, wxdgasrtEnd);
    wxnetListInit(&utg->reqQueue);
    utg->reqCnt = 0;
    wxtdMutex_UnlockF(&utg->reqMutex, WXMM_COMMENT);
}

// Puts what is left of a batch back in front of the queue, in its order.
void x_PutBack(wxnetiUsrThrT *utg, wxnetListT *batch)
{
    if (wxnetListEmpty(batch)) return;
    wxtdMutex_WaitForLockF(&utg->reqMutex, WXMM_COMMENT);
    while (!wxnetListEmpty(batch)) {
        wxnetLinkT *k = batch->tail;
        wxnetListRemove(batch, k);
        wxnetListPrepend(&utg->reqQueue, k);
        ++utg->reqCnt;
    }
    wxtdMutex_UnlockF(&utg->reqMutex, WXMM_COMMENT);
}

// Executes one request; 1 when it was the terminate request.
int x_Execute(wxnetiUsrThrT *utg, wxnetOpT *op)
{
    op->state = 2;
    if (op->con) wxnetiOwnerCheck(utg, op->con);
    switch (op->code) {
    case wxnetOpListen:    wxnetiDoListen(utg, op); break;
    case wxnetOpConnect:   wxnetiDoConnect(utg, op); break;
    case wxnetOpRecv:      wxnetiDoRecv(utg, op); break;
    case wxnetOpSend:      wxnetiDoSend(utg, op); break;
    case wxnetOpSwitchSSL: wxnetiDoSwitchSSL(utg, op); break;
    case wxnetOpLsnSuspend: {
        wxnetiConT *lead = op->con;
        x_Rel(op);
        lead->lsnFlags |= 1u;
        for (wxnetLinkT *k = lead->group.head; k; k = k->next) {
            wxnetiConT *m = static_cast<wxnetiConT *>(k->obj);
            m->lsnFlags |= 1u;
            wxnetiIoLog(m, &m->err, WXLG_IOOP_SUSPEND, 0, nullptr);
        }
        break;
    }
    case wxnetOpLsnResume: wxnetiDoResume(utg, op); break;
    case wxnetOpRahClr:    wxnetiDoRahClr(utg, op); break;
    case wxnetOpClose:     wxnetiDoClose(utg, op); break;
    case wxnetOpAbort:     wxnetiDoAbort(utg, op); break;
    case wxnetOpTimer:     wxnetiDoTimer(utg, op); break;
    case wxnetOpTerm:      wxnetiDoTerm(utg, op); return 1;
    case wxnetOpDetach:    wxnetiDoDetach(utg, op); break;
    case wxnetOpAdopt:     wxnetiDoAdopt(utg, op); break;
    case wxnetOpDrainIbl:  wxnetiDoDrainIbl(utg, op); break;
    default:               x_Skip(op); break;
    }
    return 0;
}

int x_Released(const wxnetiConT *con) { return (con->flags.load() & WXNET_CF_RELEASED) != 0; }

// The event bits of one connection, from the lowest to the highest.
void x_Events(wxnetiUsrThrT *utg, wxnetiConT *con, uint32_t ev)
{
    wxnetiOwnerCheck(utg, con);
    for (uint32_t bit = 1; bit && bit <= ev; bit <<= 1) {
        if (!(ev & bit)) continue;
        if (x_Released(con)) return;
        switch (bit) {
        case WXNET_EV_READ:
            con->EVW &= ~WXNET_EV_RTMO;
            con->EVP = (con->EVP & ~0x20u) | 1u;
            if (con->ssl) wxnetsslEvtRecv(utg, con);
            else wxnetiEvtRecv(utg, con);
            break;
        case WXNET_EV_WRITE:
            con->EVW &= ~WXNET_EV_WRITE;
            con->EVP &= ~0x40u;
            if (con->ssl) wxnetsslEvtSend(utg, con);
            else wxnetiEvtSend(utg, con);
            break;
        case WXNET_EV_ICALL:
            wxnetiEvtIcall(utg, con);
            break;
        case WXNET_EV_OCALL:
            con->EVW &= ~WXNET_EV_OCALL;
            wxnetiEvtOcall(utg, con, 0);
            break;
        case WXNET_EV_RTMO:
            if (con->kind == WXNET_KIND_LSN) {
                wxnetiLsnRetry(utg, con);
                break;
            }
            con->EVP |= 0x20u;
            con->EVW &= ~WXNET_EV_RTMO;
            if (con->ssl) wxnetsslRecvTim(utg, con);
            else wxnetiEvtRecv(utg, con);
            break;
        case WXNET_EV_WTMO:
            con->EVP |= 0x40u;
            if (con->EVW & WXNET_EV_OCALL) {
                con->EVW &= ~WXNET_EV_OCALL;
                wxnetiEvtOcall(utg, con, 1);
            } else if (con->ssl) {
                wxnetsslEvtSend(utg, con);
            } else {
                wxnetiEvtSend(utg, con);
            }
            break;
        case WXNET_EV_UTMO:
            wxnetiEvtUtim(utg, con);
            break;
        case WXNET_EV_WAKE:
            break;
        case WXNET_EV_ERROR:
            if (con->EVW & WXNET_EV_OCALL) {
                // A connect that the system failed: the socket's own error
                // decides, so that a refusal can move on to the next address.
                con->EVW &= ~WXNET_EV_OCALL;
                wxnetiEvtOcall(utg, con, 0);
            } else {
                wxnetiEvtErr(utg, con);
            }
            break;
        default:
            wxnetTrace("wxnetiUsrThr: Got Unknown event\n");
            break;
        }
    }
}

void x_ConnectFail(wxnetiUsrThrT *utg, wxnetiConT *con, wxnetOpT *op, uint32_t status, const wxnetErrT *tpErr)
{
    wxnetErrT e{};
    e.cmd = WXNET_CMD_CONNECT;
    e.pri = status;
    e.ose = tpErr ? tpErr->ose : 0;
    wxnetiConComp(utg, con, op, &e);
}

// Takes a connection out of the event port (its interest is gone).
void x_EpOut(wxnetiUsrThrT *utg, wxnetiConT *con)
{
    if (con->flags.load() & WXNET_CF_EPREG) {
        wxnetepp->Rmv(utg->ep, con);
        con->flags.fetch_and(~WXNET_CF_EPREG);
    }
    con->EVW = 0;
}

}  // namespace

// ---- I/O log -------------------------------------------------------------

void wxnetiIoLog(wxnetiConT *con, const wxnetErrT *err, uint32_t op, uint32_t status, const char *text)
{
    if (!con || !con->ioLog) return;
    wxlgIOLogPieceT pc[2];
    uint32_t n = 0;
    uint32_t len = 0;
    if (text) {
        len = static_cast<uint32_t>(strlen(text));
        pc[0].len = len;
        pc[0].ptr = text;
        n = 1;
    }
    pc[n].len = 0;
    pc[n].ptr = nullptr;
    wxlgIOLogWrite(con, err, op, status, len, n, pc);
}

void wxnetiIoLogData(wxnetiConT *con, const wxnetErrT *err, uint32_t op, uint32_t status, const void *data,
                     uint32_t len)
{
    if (!con || !con->ioLog) return;
    wxlgIOLogPieceT pc[2];
    uint32_t n = 0;
    if (data && len) {
        pc[0].len = len;
        pc[0].ptr = static_cast<const char *>(data);
        n = 1;
    }
    pc[n].len = 0;
    pc[n].ptr = nullptr;
    wxlgIOLogWrite(con, err, op, status, len, n, pc);
}

void wxnetiIoLogV(wxnetiConT *con, const wxnetErrT *err, uint32_t op, uint32_t status, const struct iovec *iov,
                  uint32_t cnt, uint32_t total)
{
    if (!con || !con->ioLog) return;
    wxlgIOLogWriteV(con, err, op, status, total, cnt, iov);
}

// ---- the loop --------------------------------------------------------------

uint32_t wxnetiWaitTime(uint32_t connections) { return 10u + 10u * (connections / 200u); }

thread_local wxnetiUsrThrT *wxnetiCurUtg = nullptr;

int wxnetiUsrThr(wxtdThreadT *thread)
{
    wxnetiUsrThrT *utg = static_cast<wxnetiUsrThrT *>(wxtdThread_GetThreadArg(thread));
    wxnetUserT *user = utg->ugbl;
    // 1.
    utg->threadIdx = static_cast<uint32_t>(wxtdThread_GetThreadTypeIndex(thread));
    wxnetiCurUtg = utg;
    // Whether the queue is to be taken although the posted mark is clear:
    // in the first pass (requests queued before the thread ran), and in
    // the pass after one whose wait took the mark.
    int takeQueue = 1;
    for (;;) {
        ++utg->passes;
        // Completions of the queued requests and of the ready sockets wake
        // their fibers as they come, but the MainService thread is resumed
        // once for each of the two runs: woken for the first completion it
        // would run that fiber, find nothing else ready and sleep again,
        // once per completion, at the cost of a wake-up on both sides.
        Async_HoldResumes();
        // 2. and 3.  The queue as it stands, in order; a request that a
        // handler queues runs in the next pass, after the sockets had
        // their turn, except the sends and receives this thread asks for
        // its own connections, which run as soon as that handler has
        // returned (wxnetiRunOwn).
        // Every request is queued before its dispatch sets the posted
        // mark, so with the mark clear the queue is empty, or its filler
        // has yet to mark it and the wait below cannot block on it: the
        // queue's mutex is taken only when there may be something.
        wxnetListT batch;
        if (takeQueue || utg->posted.load() != 0) x_TakeAll(utg, &batch);
        else wxnetListInit(&batch);
        takeQueue = 0;
        while (wxnetOpT *op = static_cast<wxnetOpT *>(wxnetListPop(&batch))) {
            if (x_Execute(utg, op)) {
                // Requests behind a terminate are never executed.
                x_PutBack(utg, &utg->ownQueue);
                x_PutBack(utg, &batch);
                wxnetiOpGiveBack(utg);
                Async_ReleaseResumes();
                return 0;
            }
            wxnetiRunOwn(utg);
        }
        Async_ReleaseResumes();
        // 4.  Waiting is announced before the dispatch mark is taken: a
        // dispatch either left its mark before (the wait does not block)
        // or sees the thread waiting and wakes it.  The mark is cleared
        // only here, where it is read, so no dispatch goes unseen.
        wxtdThread_EndExecF(thread, WXMM_COMMENT);
        utg->waiting.store(1);
        uint32_t ms = 0;
        if (utg->posted.exchange(0) == 0) {
            // Only the wait's length hangs on the sum, which may be a
            // connection out either way.
            const uint32_t cons = user->incon.load(std::memory_order_relaxed) +
                                  user->outcon.load(std::memory_order_relaxed);
            ms = wxnetiWaitTime(cons);
        } else {
            takeQueue = 1;
        }
        // The thread's spare requests stay with it across the wait: they
        // are counted as the pool's free ones (wxnetiOpCounts).
        // 5.
        wxnetiConT *ready = nullptr;
        (void)wxnetepp->Wat(utg->ep, &ready, ms);
        // 6.
        utg->waiting.store(0);
        wxtdThread_BeginExecF(thread, WXMM_COMMENT);
        Async_HoldResumes();
        // 7. A connection released earlier in the pass (flag 0x1) is not
        // handled; one handed out again meanwhile has a fresh event area
        // and shows only its own events.
        // The list stays with the port while it is worked through, so that
        // a connection that leaves the port meanwhile is taken off it.
        utg->ep->walk = ready;
        while (wxnetiConT *con = utg->ep->walk) {
            utg->ep->walk = con->readyNext;
            con->readyNext = nullptr;
            con->readyQueued = 0;
            if (x_Released(con)) continue;
            uint32_t ev = 0;
            wxnetepp->Get(utg->ep, con, &ev);
            if (ev) x_Events(utg, con, ev);
            // What the events' handlers asked of this thread goes out now:
            // an answer written from a receive's completion, and the
            // connection's next receive started, in this pass.
            wxnetiRunOwn(utg);
        }
        // 8.  The fibers of this pass's sockets run while the queued
        // requests are executed.
        Async_ReleaseResumes();
    }
}

namespace {
// A receive request that would read the socket at once (the socket has
// shown bytes, or its port is not edge-triggered), rather than wait for
// the port's next edge.
int x_ReadsAtOnce(const wxnetiConT *con)
{
    return !((con->epKern & WXNET_EPK_ET) && !(con->epSeen & (WXNET_SEEN_IN | WXNET_SEEN_HUP)));
}
}  // namespace

void wxnetiRunOwn(wxnetiUsrThrT *utg)
{
    // A receive that would read at once goes to the next pass, as it did
    // when every request went through the queue: a connection whose bytes
    // keep coming (its completion answering and receiving again) reads
    // once per pass and never keeps the thread from the other sockets.
    // What was asked after it follows it there, in its order.
    int later = 0;
    while (wxnetOpT *op = static_cast<wxnetOpT *>(wxnetListPop(&utg->ownQueue))) {
        if (!later && op->code == wxnetOpRecv && x_ReadsAtOnce(op->con)) later = 1;
        if (!later) {
            (void)x_Execute(utg, op);
            continue;
        }
        wxtdMutex_WaitForLockF(&utg->reqMutex, WXMM_COMMENT);
        wxnetListAppend(&utg->reqQueue, &op->qLink);
        ++utg->reqCnt;
        wxtdMutex_UnlockF(&utg->reqMutex, WXMM_COMMENT);
        // Marked, so that the pass's wait does not block.
        utg->posted.store(1);
    }
}

// ---- request handlers ------------------------------------------------------

void wxnetiDoListen(wxnetiUsrThrT *utg, wxnetOpT *op)
{
    wxnetiConT *lead = op->con;
    const wxnettpOpsT *tp = wxnetTpTab[utg->tpIndex].ops;
    wxnetErrT e{};
    uint32_t st = 0;
    // Preparing every socket of the group: the leader first.
    for (wxnetiConT *c = lead; c && st == 0;) {
        memset(&e, 0, sizeof e);
        c->tp = tp;
        c->tpIndex = utg->tpIndex;
        st = tp->Sock(utg->tp, c, c->addrEntry, &e);
        if (st != 0) break;
        c->flags.fetch_or(WXNET_CF_SOCKOPEN);
        (void)tp->Expt(utg->tp, c, &c->sock);
        wxnetErrT ig{};
        if (c->addrEntry->family == AF_INET6) (void)tp->Ctrl(utg->tp, c, WXNET_TPCTL_V6ONLY, 0, nullptr, &ig);
        (void)tp->Ctrl(utg->tp, c, WXNET_TPCTL_NODELAY, 1, nullptr, &ig);
        st = tp->Ctrl(utg->tp, c, WXNET_TPCTL_MODE, 0, nullptr, &e);
        if (st != 0) break;
        c->EVW |= WXNET_EV_ICALL;
        (void)wxnetepp->Add(utg->ep, c, c->EVW);
        c->flags.fetch_or(WXNET_CF_EPREG);
        wxnetErrT re{};
        const uint32_t rc = tp->Ctrl(utg->tp, c, WXNET_TPCTL_REUSEADDR, 0, nullptr, &re);
        if (rc != 0)
            wxnetTrace("wxnetiDoListen:CTRL rc=%u pri=%u dt=%u ose=%u\n", rc, re.pri, re.gen, re.ose);
        c->localText = c->addrEntry->text;
        wxnetLinkT *nx = (c == lead) ? lead->group.head : c->link.next;
        c = nx ? static_cast<wxnetiConT *>(nx->obj) : nullptr;
    }
    if (st == 0) {
        memset(&e, 0, sizeof e);
        st = tp->Lstn(utg->tp, lead, lead->addrEntry, op->u.listen.backlog, &e);
        if (st == 0) wxnetiIoLog(lead, &e, WXLG_IOOP_OPEN, 0, nullptr);
        for (wxnetLinkT *k = lead->group.head; k && st == 0; k = k->next) {
            wxnetiConT *m = static_cast<wxnetiConT *>(k->obj);
            memset(&e, 0, sizeof e);
            st = tp->Lstn(utg->tp, m, m->addrEntry, op->u.listen.backlog, &e);
            wxnetiIoLog(m, &e, WXLG_IOOP_OPEN, st, nullptr);
        }
    }
    if (st != 0) {
        // Every listener of the call goes: the members, then the leader.
        while (!wxnetListEmpty(&lead->group)) {
            wxnetiConT *m = static_cast<wxnetiConT *>(wxnetListPop(&lead->group));
            wxnetiCloseCon(m);
        }
        wxnetiCloseCon(lead);
    }
    utg->syncErr.cmd = st != 0 ? WXNET_CMD_LISTEN : 0;
    utg->syncErr.pri = st;
    utg->syncErr.gen = st;
    utg->syncErr.ose = st != 0 ? e.ose : 0;
    wxtdCondition_WaitForLockF(&utg->syncCond, WXMM_COMMENT);
    wxtdCondition_SignalF(&utg->syncCond, WXMM_COMMENT);
    wxtdCondition_UnlockF(&utg->syncCond, WXMM_COMMENT);
    x_Rel(op);
}

namespace {
// Binds the socket to the list's source address of the entry's family,
// with any port.  A bind that fails leaves the choice to the system: the
// connection itself is still wanted.
void x_BindSource(const wxnetiConT *con, const wxnetAddrEntryT *cur)
{
    const wxnetAddrListT *src = con->addrList ? con->addrList->source : nullptr;
    for (const wxnetAddrEntryT *s = src ? src->first : nullptr; s; s = s->next) {
        if (s->family != cur->family || s->addrLen > sizeof(sockaddr_storage)) continue;
        sockaddr_storage a{};
        memcpy(&a, s->addr, s->addrLen);
        if (a.ss_family == AF_INET) reinterpret_cast<sockaddr_in *>(&a)->sin_port = 0;
        else if (a.ss_family == AF_INET6) reinterpret_cast<sockaddr_in6 *>(&a)->sin6_port = 0;
        else return;
        (void)bind(con->sock, reinterpret_cast<const sockaddr *>(&a), static_cast<socklen_t>(s->addrLen));
        return;
    }
}
}  // namespace

void wxnetiDoConnect(wxnetiUsrThrT *utg, wxnetOpT *op)
{
    wxnetiConT *con = op->con;
    wxnetUserT *user = utg->ugbl;
    con->tpIndex = 0;
    con->tp = &wxnettcpv;
    // Counted once, however many attempts the connect makes.
    if (!(con->flags.load() & WXNET_CF_COUNTED)) {
        wxtdMutex_WaitForLockF(&user->userMutex, WXMM_COMMENT);
        wxnetListAppend(&user->openCons, &con->link);
        con->flags.fetch_or(WXNET_CF_COUNTED);
        ++user->outcon;
        wxtdMutex_UnlockF(&user->userMutex, WXMM_COMMENT);
    }
    wxnetAddrEntryT *cur = op->u.connect.cur;
    wxnetiSplitSockAddr(cur->addr, &con->remoteFamily, con->remoteAddr, &con->remotePort);
    con->remoteText = cur->text;
    const wxnettpOpsT *tp = con->tp;
    wxnetErrT e{};
    // 1.
    uint32_t st = tp->Sock(utg->tp, con, cur, &e);
    if (st != 0) {
        wxnetiIoLog(con, &e, WXLG_IOOP_OPEN, st, "[Open failed!!]");
        x_ConnectFail(utg, con, op, st, &e);
        return;
    }
    // 2.
    con->flags.fetch_or(WXNET_CF_SOCKOPEN);
    (void)tp->Expt(utg->tp, con, &con->sock);
    x_BindSource(con, cur);
    st = tp->Ctrl(utg->tp, con, WXNET_TPCTL_MODE, 0, nullptr, &e);
    wxnetiIoLog(con, &e, WXLG_IOOP_CONNECT, st, "[Initiated...]");
    if (st != 0) {
        x_ConnectFail(utg, con, op, st, &e);
        return;
    }
    // 3.
    st = tp->Cnnt(utg->tp, con, cur, &e);
    int now = 0;
    if (st == WXNET_QUEUED) {
        con->flags.fetch_or(WXNET_CF_CNNTSTART);
        con->EVW |= WXNET_EV_OCALL;
    } else if (st == 0) {
        con->flags.fetch_or(WXNET_CF_CNNTSTART | WXNET_CF_CNNTNOW);
        con->EVW |= WXNET_EV_READ;
        now = 1;
    } else {
        x_ConnectFail(utg, con, op, st, &e);
        return;
    }
    // 4.
    (void)wxnetepp->Add(utg->ep, con, con->EVW);
    con->flags.fetch_or(WXNET_CF_EPREG);
    if (!now) {
        wxnetListAppend(&con->txQueue, &op->cqLink);
        ++con->txAio;
        if (op->u.connect.timeout) wxnetepp->Tmr(utg->ep, con, WXNET_EV_WTMO, op->u.connect.timeout);
        return;
    }
    wxnetErrT ok{};
    wxnetiConComp(utg, con, op, &ok);
}

void wxnetiConComp(wxnetiUsrThrT *utg, wxnetiConT *con, wxnetOpT *op, wxnetErrT *err)
{
    const uint32_t fl = con->flags.load();
    // 1.
    if (fl & (WXNET_CF_CLOSING | WXNET_CF_ABORTING)) {
        wxnetErrT ab{};
        ab.cmd = WXNET_CMD_ABORT;
        ab.pri = WXNET_ABORTED;
        wxnetConnCompCb cb = op->u.connect.cb;
        void *data = op->u.connect.cbData;
        x_Rel(op);
        if (cb) cb(con, &ab, data);
        wxnetCloseCb ccb = con->closeCb.exchange(nullptr);
        if (ccb) ccb(con, con->closeData.load());
        if (!x_Released(con)) wxnetiCloseCon(con);
        return;
    }
    // 2.
    wxnetAddrListT *list = con->addrList;
    if (err->pri != 0) wxnetiSetError(con, WXNET_CMD_CONNECT, err);
    else if (list) list->cursor.store(op->u.connect.cur);
    // 3.
    if (err->pri == WXNET_TIMEOUT || err->pri == WXNET_REFUSED) {
        ++op->u.connect.tries;
        wxnetAddrEntryT *next = op->u.connect.cur->next;
        if (op->u.connect.tries < op->u.connect.maxTries && next != op->u.connect.start) {
            if (!next) next = list ? list->first : nullptr;
            if (next) {
                op->u.connect.cur = next;
                x_EpOut(utg, con);
                if (con->flags.load() & WXNET_CF_SOCKOPEN) {
                    wxnetErrT ce{};
                    const uint32_t cst = con->tp->Clos(utg->tp, con, 1, &ce);
                    con->flags.fetch_and(~(WXNET_CF_SOCKOPEN | WXNET_CF_CNNTSTART | WXNET_CF_CNNTNOW));
                    con->sock = -1;
                    wxnetiIoLog(con, &ce, WXLG_IOOP_CLOSE, cst, nullptr);
                }
                wxnetiDoConnect(utg, op);
                return;
            }
        }
    }
    // 4.
    if (err->pri != 0) {
        // A failed connect leaves the poll set: its socket would otherwise
        // report the error on every wait until the owner closes it.
        x_EpOut(utg, con);
        con->ssl = nullptr;
        wxnetConnCompCb cb = op->u.connect.cb;
        void *data = op->u.connect.cbData;
        x_Rel(op);
        if (cb) cb(con, err, data);
        return;
    }
    // 5.
    wxnetAddrEntryT *at = list ? list->cursor.load() : nullptr;
    if (!at) at = op->u.connect.cur;
    wxnetiSplitSockAddr(at->addr, &con->remoteFamily, con->remoteAddr, &con->remotePort);
    con->remoteText = at->text;
    alignas(8) uint8_t sa[128];
    memset(sa, 0, sizeof sa);
    if (swxnetGetLocalAddr(con->sock, sa, con->localAddrText) == 0) {
        wxnetiSplitSockAddr(sa, &con->localFamily, con->localAddr, &con->localPort);
        con->localText = con->localAddrText;
    }
    con->EVW |= WXNET_EV_READ;
    con->flags.fetch_or(WXNET_CF_CNNTNOW | WXNET_CF_SENDOK | WXNET_CF_RECVOK);
    wxnetepp->Set(utg->ep, con, con->EVW & ~con->EVM);
    // Earlier attempts' errors do not stay on an established connection.
    wxtdMutex_WaitForLockF(&con->conMutex, WXMM_COMMENT);
    memset(&con->err, 0, sizeof con->err);
    wxtdMutex_UnlockF(&con->conMutex, WXMM_COMMENT);
    con->flags.fetch_and(~WXNET_CF_ERROR);
    wxnetiIoLog(con, &con->err, WXLG_IOOP_CONNECT, 0, "[Complete]");
    wxnetConnCompCb cb = op->u.connect.cb;
    void *data = op->u.connect.cbData;
    x_Rel(op);
    if (con->ssl) {
        wxnetsslNewCon(utg, con, cb, data);
        return;
    }
    if (cb) cb(con, &con->err, data);
}

void wxnetiDoRecv(wxnetiUsrThrT *utg, wxnetOpT *op)
{
    wxnetiConT *con = op->con;
    const int queued = !wxnetListEmpty(&con->rxQueue);
    ++con->rxAio;
    wxnetListAppend(&con->rxQueue, &op->cqLink);
    // An edge-triggered socket that was found empty and has reported
    // nothing since has nothing to read: trying would only cost a receive
    // that blocks (for a kept-alive client, nearly every request's first).
    // The request waits for the edge as a blocked pass leaves it.
    if ((con->epKern & WXNET_EPK_ET) && !(con->epSeen & (WXNET_SEEN_IN | WXNET_SEEN_HUP))) {
        if (queued) return;   // the first queued receive waits already
        wxnetiUnmuteRead(utg, con);
        if (op->u.recv.timeout) {
            con->EVW |= WXNET_EV_RTMO;
            wxnetepp->Tmr(utg->ep, con, WXNET_EV_RTMO, op->u.recv.timeout);
        }
        return;
    }
    wxnetiEvtRecv(utg, con);
}

void wxnetiDoSend(wxnetiUsrThrT *utg, wxnetOpT *op)
{
    wxnetiConT *con = op->con;
    wxnetListAppend(&con->txQueue, &op->cqLink);
    ++con->txAio;
    if (con->EVW & WXNET_EV_WRITE) return;   // the WRITE event sends it
    wxnetiEvtSend(utg, con);
}

void wxnetiDoSwitchSSL(wxnetiUsrThrT *utg, wxnetOpT *op)
{
    wxnetiConT *con = op->con;
    const uint32_t fl = con->flags.load();
    uint32_t st = 0;
    if (!(fl & WXNET_CF_SENDOK)) st = (fl & WXNET_CF_SOCKOPEN) ? WXNET_RESET : WXNET_NOT_CONNECTED;
    wxnetConnCompCb cb = op->u.ssl.cb;
    void *data = op->u.ssl.cbData;
    wxnetsslCtxT *ctx = op->u.ssl.ssl;
    x_Rel(op);
    wxnetiIoLog(con, &con->err, WXLG_IOOP_SWITCH, st, nullptr);
    if (st == 0) {
        con->ssl = ctx;
        wxnetsslNewCon(utg, con, cb, data);
        return;
    }
    if (cb) cb(con, &con->err, data);
}

void wxnetiDoResume(wxnetiUsrThrT *utg, wxnetOpT *op)
{
    wxnetiConT *lead = op->con;
    x_Rel(op);
    lead->EVW |= WXNET_EV_ICALL;
    lead->lsnFlags &= ~1u;
    for (wxnetLinkT *k = lead->group.head; k; k = k->next) {
        wxnetiConT *m = static_cast<wxnetiConT *>(k->obj);
        m->EVW |= WXNET_EV_ICALL;
        m->lsnFlags &= ~1u;
        wxnetiIoLog(m, &m->err, WXLG_IOOP_RESUME, 0, nullptr);
    }
    wxnetiDrainIbl(utg, lead);
}

void wxnetiDoRahClr(wxnetiUsrThrT *utg, wxnetOpT *op)
{
    wxnetiConT *con = op->con;
    x_Rel(op);
    if (con->raDone == con->raQue) {
        if (con->evCb) con->evCb(con, 3, con->evData);
        return;
    }
    while (!wxnetListEmpty(&con->rxQueue)) {
        wxnetOpT *r = static_cast<wxnetOpT *>(wxnetListPop(&con->rxQueue));
        --con->rxAio;
        r->err.cmd = WXNET_CMD_RECV;
        r->err.pri = WXNET_CANCELLED;
        wxnetiRecvComplete(utg, con, r);
        if (x_Released(con)) return;
    }
}

void wxnetiDoClose(wxnetiUsrThrT *utg, wxnetOpT *op)
{
    wxnetiConT *con = op->con;
    con->flags.fetch_or(WXNET_CF_CLOSING);
    x_Rel(op);
    if (con->kind == WXNET_KIND_LSN) {
        con->reject.store(1);
        con->lsnFlags |= 1u;
        while (!wxnetListEmpty(&con->group)) {
            wxnetiConT *m = static_cast<wxnetiConT *>(wxnetListPop(&con->group));
            m->reject.store(1);
            m->lsnFlags |= 1u;
            wxnetiCloseHandler(utg, m);
        }
    }
    wxnetiCloseHandler(utg, con);
}

void wxnetiDoAbort(wxnetiUsrThrT *utg, wxnetOpT *op)
{
    wxnetiConT *con = op->con;
    x_Rel(op);
    wxnetiAbortHandler(utg, con);
    if (!x_Released(con)) wxnetiCloseCon(con);
}

void wxnetiDoTimer(wxnetiUsrThrT *utg, wxnetOpT *op)
{
    wxnetiConT *con = op->con;
    const uint32_t val = op->timerVal;
    x_Rel(op);
    int arm = 0;
    uint32_t ms = 0;
    wxtdMutex_WaitForLockF(&con->conMutex, WXMM_COMMENT);
    if (con->timerCb) {
        con->flags.fetch_or(WXNET_CF_TIMER);
        wxnetiIoLog(con, &con->err, WXLG_IOOP_TIMER, 0, "Set");
        arm = 1;
        ms = val;
    } else if (con->flags.load() & WXNET_CF_TIMER) {
        con->flags.fetch_and(~WXNET_CF_TIMER);
        wxnetiIoLog(con, &con->err, WXLG_IOOP_TIMER, 0, "Clear");
        arm = 1;
        ms = 0;
    }
    wxtdMutex_UnlockF(&con->conMutex, WXMM_COMMENT);
    if (arm) wxnetepp->Tmr(utg->ep, con, WXNET_EV_UTMO, ms);
}

void wxnetiDoTerm(wxnetiUsrThrT *, wxnetOpT *op) { x_Rel(op); }

void wxnetiDoAdopt(wxnetiUsrThrT *utg, wxnetOpT *op)
{
    wxnetiConT *con = op->con;
    wxnetiConT *lead = op->u.adopt.lead;
    wxnetsslCtxT *ssl = op->u.adopt.ssl;
    wxnetAcceptCb cb = op->u.adopt.cb;
    void *data = op->u.adopt.cbData;
    x_Rel(op);
    // From here on only this thread touches the connection.  A socket the
    // port cannot watch has an error event queued, which ends it the usual
    // way.
    (void)wxnetepp->Add(utg->ep, con, con->EVW);
    con->flags.fetch_or(WXNET_CF_EPREG);
    if (ssl) {
        con->ssl = ssl;
        wxnetsslNewCon(utg, con, nullptr, nullptr);
        return;
    }
    if (cb) cb(lead, con, data);
}

void wxnetiDoDrainIbl(wxnetiUsrThrT *utg, wxnetOpT *op)
{
    wxnetiConT *lead = op->con;
    wxnetUserT *user = utg->ugbl;
    x_Rel(op);
    // The port may have closed since the slot was freed: only a leader
    // the user still lists is drained.
    int live = 0;
    wxtdMutex_WaitForLockF(&user->userMutex, WXMM_COMMENT);
    for (wxnetLinkT *k = user->leaders.head; k && !live; k = k->next) live = k->obj == lead;
    wxtdMutex_UnlockF(&user->userMutex, WXMM_COMMENT);
    if (live && !(lead->flags.load() & WXNET_CF_RELEASED) &&
        (!wxnetListEmpty(&lead->ibl) || (lead->flags.load() & WXNET_CF_LSNHELD)))
        wxnetiDrainIbl(utg, lead);
}

// ---- errors and the stop ---------------------------------------------------

void wxnetiSetError(wxnetiConT *con, uint32_t cmd, const wxnetErrT *err)
{
    // 1.
    if (err->pri == 0 || err->pri == WXNET_QUEUED || err->pri == WXNET_WOULD_BLOCK) return;
    // 2.  Under conMutex: a refused call copies the record on its own
    // thread.
    wxtdMutex_WaitForLockF(&con->conMutex, WXMM_COMMENT);
    if (con->err.pri == 0) {
        con->err = *err;
        con->err.cmd = cmd;
    }
    if (err->pri == WXNET_RESET || err->pri == WXNET_ABORTED) con->err.pri = err->pri;
    wxtdMutex_UnlockF(&con->conMutex, WXMM_COMMENT);
    // 3.
    switch (err->pri) {
    case WXNET_CLOSED:
        con->flags.fetch_or(WXNET_CF_PEERCLOSE);
        break;
    case WXNET_RESET:
    case WXNET_ABORTED:
        // The record (its status taken above) is complete before the
        // flags tell other threads to read it.
        con->flags.fetch_and(~(WXNET_CF_SENDOK | WXNET_CF_RECVOK));
        con->flags.fetch_or(WXNET_CF_RESET | WXNET_CF_ERROR);
        break;
    default:
        con->flags.fetch_and(~(WXNET_CF_SENDOK | WXNET_CF_RECVOK));
        con->flags.fetch_or(WXNET_CF_ERROR);
        break;
    }
}

void wxnetiUsrThrStp(wxnetUserT *user, uint32_t index)
{
    wxnetiUsrThrT *utg = &user->utg[index];
    // 1.
    if (utg->running == 1 && utg->thread) {
        const int32_t idx = wxtdThread_GetThreadTypeIndex(utg->thread);
        if (idx >= 0 && wxtdThread_IsValid(wxtdTypeNetUser, static_cast<uint32_t>(idx)) &&
            wxtdThread_IsActive(wxtdTypeNetUser, static_cast<uint32_t>(idx))) {
            wxnetOpT *op = wxnetiOpGet();
            op->code = wxnetOpTerm;
            op->state = 1;
            op->utg = utg;
            wxnetiOpDispatch(user, op);
            wxtdThread_WaitForTerminate(wxtdTypeNetUser, static_cast<uint32_t>(idx));
        }
        utg->running = 0;
        utg->thread = nullptr;
    }
    // 2. Once its thread has ended: the port, the transport and the timer
    // queue go by their flags (a second stop finds them gone), then
    // 3. the mutexes and the condition.
    if ((utg->flags & WXNET_UTG_EP) && utg->ep) wxnetepp->Trm(&utg->ep);
    utg->flags &= ~WXNET_UTG_EP;
    if ((utg->flags & WXNET_UTG_TP) && utg->tp) wxnetTpTab[utg->tpIndex].ops->Term(&utg->tp);
    utg->flags &= ~WXNET_UTG_TP;
    if (utg->flags & WXNET_UTG_TQ) wxnettqTerm(&utg->tq);
    utg->flags &= ~WXNET_UTG_TQ;
    if (wxtdMutex_IsValidF(&utg->mutex, WXMM_COMMENT)) wxtdMutex_DeleteF(&utg->mutex, WXMM_COMMENT);
    if (wxtdMutex_IsValidF(&utg->reqMutex, WXMM_COMMENT)) wxtdMutex_DeleteF(&utg->reqMutex, WXMM_COMMENT);
    if (wxtdCondition_IsValidF(&utg->syncCond, WXMM_COMMENT)) wxtdCondition_DeleteF(&utg->syncCond, WXMM_COMMENT);
}
