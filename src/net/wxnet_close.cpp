// Connection close, linger, drain and abort, and the teardown that every
// end of a connection goes through.  All of it runs on the NetUser thread
// of the connection's user.
#include "logging/wxlg.h"
#include "wxnet_int.h"

namespace {

// The scratch buffer that lingering connections read into; one per
// NetUser thread, never looked at.
enum : uint32_t { kDrainSize = 8096 };
thread_local char x_DrainBuf[kDrainSize];

wxnetErrT x_Err(uint32_t cmd, uint32_t pri)
{
    wxnetErrT e;
    memset(&e, 0, sizeof e);
    e.cmd = cmd;
    e.pri = pri;
    return e;
}

// A failure of Dscn or Clos is recorded on the connection as a close error.
void x_RecordClose(wxnetiConT *con, uint32_t status, const wxnetErrT *tpErr)
{
    wxnetErrT e = *tpErr;
    e.cmd = WXNET_CMD_CLOSE;
    e.pri = status;
    wxnetiSetError(con, WXNET_CMD_CLOSE, &e);
}

// Ends one receive taken off rxQueue with the request's err and len as
// they are: a read-ahead buffer goes to the completed list, any other
// receive gets its callback.  No close-completion test: the abort and the
// teardown call the close completion once everything queued has been
// answered.
void x_EndRecv(wxnetiConT *con, wxnetOpT *op)
{
    if (op->u.recv.kind == 1) {
        wxtdMutex_WaitForLockF(&con->rahMutex, WXMM_COMMENT);
        wxnetListAppend(&con->rahDone, &op->qLink);
        ++con->rahDoneCnt;
        wxtdMutex_UnlockF(&con->rahMutex, WXMM_COMMENT);
        const uint32_t done = std::atomic_ref<uint32_t>(con->raDone).fetch_add(1) + 1;
        if (con->rahFlags.load() & WXNET_RAH_ON) {
            if (con->evCb) con->evCb(con, 0, con->evData);
        } else if (!(con->flags.load() & (WXNET_CF_CLOSING | WXNET_CF_ABORTING)) && done == con->raQue) {
            if (con->evCb) con->evCb(con, 3, con->evData);
        }
        return;
    }
    wxnetCompCb cb = op->u.recv.cb;
    void *data = op->u.recv.cbData;
    const uint32_t len = op->u.recv.len;
    wxnetErrT e = op->err;
    wxnetiOpRel(op);
    if (cb) cb(con, len, &e, data);
}

// Every queued receive, then every queued send and connect, completes with
// {7 "abort", 2824}, in queue order.
void x_FailQueued(wxnetiConT *con)
{
    while (wxnetOpT *op = static_cast<wxnetOpT *>(wxnetListPop(&con->rxQueue))) {
        if (con->rxAio) --con->rxAio;
        op->err = x_Err(WXNET_CMD_ABORT, WXNET_ABORTED);
        x_EndRecv(con, op);
    }
    while (wxnetOpT *op = static_cast<wxnetOpT *>(wxnetListPop(&con->txQueue))) {
        if (con->txAio) --con->txAio;
        wxnetErrT e = x_Err(WXNET_CMD_ABORT, WXNET_ABORTED);
        if (op->code == wxnetOpConnect) {
            wxnetConnCompCb cb = op->u.connect.cb;
            void *data = op->u.connect.cbData;
            wxnetiOpRel(op);
            if (cb) cb(con, &e, data);
        } else {
            wxnetCompCb cb = op->u.send.cb;
            void *data = op->u.send.cbData;
            wxnetiOpRel(op);
            if (cb) cb(con, 0, &e, data);
        }
    }
}

// The bytes sent on the connection that its peer has not acknowledged
// yet; 0 when the transport cannot say.
uint32_t x_Outq(wxnetiConT *con)
{
    if (!(con->flags.load() & WXNET_CF_SOCKOPEN)) return 0;
    uint32_t n = 0;
    wxnetErrT e;
    memset(&e, 0, sizeof e);
    return con->tp->Ctrl(con->utg->tp, con, WXNET_TPCTL_OUTQ, 0, &n, &e) == 0 ? n : 0;
}

// How long a lingering connection may wait for its peer to take any of
// its queued bytes.
uint64_t x_ProgressTime(const wxnetiConT *con)
{
    const wxnetUserParamsT &p = con->ugbl->params;
    return p.closeSendTime ? p.closeSendTime : p.lingerTime;
}

// How often a lingering connection with bytes queued looks at them: the
// linger's own time starts soon after the last one is taken.
enum : uint64_t { kOutqLookMs = 250 };
uint64_t x_LookTime(const wxnetiConT *con)
{
    const uint64_t t = x_ProgressTime(con);
    return t && t < kOutqLookMs ? t : kOutqLookMs;
}

void x_CallCloseCb(wxnetiConT *con)
{
    wxnetCloseCb cb = con->closeCb.exchange(nullptr);
    if (cb) cb(con, con->closeData.load());
}

void x_EpRemove(wxnetiUsrThrT *utg, wxnetiConT *con)
{
    if (!(con->flags.load() & WXNET_CF_EPREG)) return;
    if (utg && utg->ep) wxnetepp->Rmv(utg->ep, con);
    con->flags.fetch_and(~WXNET_CF_EPREG);
}

// Returns a listener to the pool by the group rule: a member at once, the
// leader when its group has no member left.
void x_ReleaseListener(wxnetiConT *con)
{
    wxnetUserT *user = con->ugbl;
    wxnetiConT *leader = wxnetiLeaderOf(con);
    wxtdMutex_WaitForLockF(&user->userMutex, WXMM_COMMENT);
    if (con != leader && wxnetLinkOn(&leader->group, &con->link)) wxnetListRemove(&leader->group, &con->link);
    if (leader->members) --leader->members;
    const uint32_t left = leader->members;
    // The leader leaves the user's list with its last member: a released
    // object must not stay linked.
    if (left == 0 && wxnetLinkOn(&user->leaders, &leader->link)) wxnetListRemove(&user->leaders, &leader->link);
    wxtdMutex_UnlockF(&user->userMutex, WXMM_COMMENT);
    if (left == 0 && leader != con) wxnetiConRel(leader);
    if (con != leader || left == 0) wxnetiConRel(con);
}

// The teardown of wxnetiCloseCon; drain says whether a freed admission
// slot may admit a parked connection.
void x_Teardown(wxnetiConT *con, int drain)
{
    wxnetiUsrThrT *utg = con->utg;
    wxnetUserT *user = con->ugbl;
    const uint32_t kind = con->kind;
    wxnetiConT *leader = (kind == WXNET_KIND_IN) ? con->listener : nullptr;
    int slot = 0;
    // 1.
    uint32_t f = con->flags.load();
    if (f & WXNET_CF_COUNTED) {
        wxtdMutex_WaitForLockF(&user->userMutex, WXMM_COMMENT);
        if (wxnetLinkOn(&user->openCons, &con->link)) wxnetListRemove(&user->openCons, &con->link);
        // A connection that stood aside gave its slot back then.
        const int aside = (con->flags.load() & WXNET_CF_ASIDE) != 0;
        if (kind == WXNET_KIND_IN && !aside) {
            // The listener may have been closed before its connections.
            if (leader && !(leader->flags.load() & WXNET_CF_RELEASED) && leader->anscon) --leader->anscon;
            if (user->incon) --user->incon;
        } else if (kind == WXNET_KIND_OUT) {
            if (user->outcon) --user->outcon;
        }
        wxnetiAdmitMove(user, con, WXNET_ADM_NONE);
        wxtdMutex_UnlockF(&user->userMutex, WXMM_COMMENT);
        con->flags.fetch_and(~(WXNET_CF_COUNTED | WXNET_CF_ASIDE));
        slot = kind == WXNET_KIND_IN && !aside;
    } else if (f & WXNET_CF_INIBL) {
        if (leader && wxnetLinkOn(&leader->ibl, &con->link)) {
            wxnetListRemove(&leader->ibl, &con->link);
            if (leader->iblcnt)
                std::atomic_ref<uint32_t>(leader->iblcnt).store(leader->iblcnt - 1, std::memory_order_relaxed);
        }
        con->flags.fetch_and(~WXNET_CF_INIBL);
        wxtdMutex_WaitForLockF(&user->userMutex, WXMM_COMMENT);
        wxnetiAdmitMove(user, con, WXNET_ADM_NONE);
        wxtdMutex_UnlockF(&user->userMutex, WXMM_COMMENT);
        slot = 1;
    }
    // 2.
    x_EpRemove(utg, con);
    // 3.
    if (con->flags.load() & WXNET_CF_SOCKOPEN) {
        wxnetErrT e;
        memset(&e, 0, sizeof e);
        const uint32_t st = con->tp->Clos(utg->tp, con, 0, &e);
        if (st != 0) x_RecordClose(con, st, &e);
        con->flags.fetch_and(~WXNET_CF_SOCKOPEN);
        con->sock = -1;
        e.pri = st;
        wxnetiIoLog(con, &e, WXLG_IOOP_CLOSE, st, nullptr);
    } else if (con->flags.load() & WXNET_CF_PARKED) {
        // The number an abort kept goes now: the owner is done with it.
        wxnetErrT e;
        memset(&e, 0, sizeof e);
        (void)con->tp->Clos(utg->tp, con, 0, &e);
        con->flags.fetch_and(~WXNET_CF_PARKED);
    }
    // Requests still queued are answered before the close completion, so
    // that no owner waits for them for ever.
    if (kind != WXNET_KIND_LSN) x_FailQueued(con);
    // 4.
    x_CallCloseCb(con);
    // 5.
    if (kind == WXNET_KIND_LSN) x_ReleaseListener(con);
    else wxnetiConRel(con);
    // 6.
    if (drain && slot) wxnetiSlotFreed(utg, user, leader);
}

}  // namespace

void wxnetiSlotFreed(wxnetiUsrThrT *utg, wxnetUserT *user, wxnetiConT *leader)
{
    // The backlog is the listener's thread's: a slot freed on another
    // thread asks that thread to drain it.
    if (!leader || (leader->flags.load() & WXNET_CF_RELEASED)) return;
    // A held group waits in the kernel's listen queue for this slot too.
    const int held = (leader->flags.load() & WXNET_CF_LSNHELD) != 0;
    if (leader->utg == utg) {
        if (held || !wxnetListEmpty(&leader->ibl)) wxnetiDrainIbl(utg, leader);
        return;
    }
    if (!held && std::atomic_ref<uint32_t>(leader->iblcnt).load(std::memory_order_relaxed) == 0) return;
    wxnetOpT *op = wxnetiOpGet();
    op->code = wxnetOpDrainIbl;
    op->state = 1;
    op->utg = leader->utg;
    op->con = leader;
    wxnetiOpDispatch(user, op);
}

// ---- Close handler and linger ---------------------------------------------------

void wxnetiCloseHandler(wxnetiUsrThrT *utg, wxnetiConT *con)
{
    if (con->kind == WXNET_KIND_LSN) {
        con->reject.store(1);
        con->lsnFlags |= 1u;
        // Parked connections were never admitted: no counts change.
        while (wxnetiConT *p = static_cast<wxnetiConT *>(wxnetListPop(&con->ibl))) {
            if (con->iblcnt)
                std::atomic_ref<uint32_t>(con->iblcnt).store(con->iblcnt - 1, std::memory_order_relaxed);
            p->flags.fetch_and(~WXNET_CF_INIBL);
            wxtdMutex_WaitForLockF(&p->ugbl->userMutex, WXMM_COMMENT);
            wxnetiAdmitMove(p->ugbl, p, WXNET_ADM_NONE);
            wxtdMutex_UnlockF(&p->ugbl->userMutex, WXMM_COMMENT);
            x_Teardown(p, 0);
        }
        con->iblMax = 0;
        x_Teardown(con, 0);
        return;
    }
    if (con->flags.load() & WXNET_CF_SOCKOPEN) {
        wxnetErrT e;
        memset(&e, 0, sizeof e);
        const uint32_t st = con->tp->Dscn(utg->tp, con, 0, &e);
        if (st == WXNET_QUEUED) return;
        if (st != 0) x_RecordClose(con, st, &e);
    }
    wxnetiCloseLinger(utg, con);
}

void wxnetiCloseLinger(wxnetiUsrThrT *utg, wxnetiConT *con)
{
    const uint32_t f = con->flags.load();
    if (!(f & WXNET_CF_COUNTED) || !(f & (WXNET_CF_SENDOK | WXNET_CF_RECVOK)) ||
        (f & (WXNET_CF_PEERCLOSE | WXNET_CF_RESET | WXNET_CF_ABORTING | WXNET_CF_ERROR))) {
        wxnetiCloseCon(con);
        return;
    }
    if (f & WXNET_CF_LINGER) return;
    con->flags.fetch_or(WXNET_CF_LINGER);
    // Bytes still queued for a peer that keeps reading are its answer: the
    // linger waits for them while they move, and runs its own time once
    // they are all taken.
    con->lingerOutq = x_Outq(con);
    con->lingerIdle = 0;
    wxnetiCloseResetUtim(utg, con, wxnetiCloseLingerTimerCB, nullptr,
                         con->lingerOutq ? x_LookTime(con) : con->ugbl->params.lingerTime);
    wxnetiCloseDrainData(utg, con);
}

void wxnetiCloseResetUtim(wxnetiUsrThrT *utg, wxnetiConT *con, wxnetTimerCb, void *, uint64_t ms)
{
    // Whatever the owner had set is replaced by the linger timer.
    wxtdMutex_WaitForLockF(&con->conMutex, WXMM_COMMENT);
    const int wasArmed = (con->flags.load() & WXNET_CF_TIMER) != 0;
    con->flags.fetch_and(~WXNET_CF_TIMER);
    con->timerCb = wxnetiCloseLingerTimerCB;
    con->timerData = nullptr;
    if (ms != 0) con->flags.fetch_or(WXNET_CF_TIMER);
    wxtdMutex_UnlockF(&con->conMutex, WXMM_COMMENT);
    if (!utg->ep) return;
    if (wasArmed) wxnetepp->Tmr(utg->ep, con, WXNET_EV_UTMO, 0);
    if (ms != 0) wxnetepp->Tmr(utg->ep, con, WXNET_EV_UTMO, ms);
}

// ---- Draining ------------------------------------------------------------------------

namespace {
wxnetOpT *x_DrainOp(wxnetiUsrThrT *utg, wxnetiConT *con)
{
    wxnetOpT *op = wxnetiOpGet();
    op->code = wxnetOpRecv;
    op->state = 2;
    op->utg = utg;
    op->con = con;
    op->u.recv.kind = 0;
    op->u.recv.buf = x_DrainBuf;
    op->u.recv.size = kDrainSize;
    // The linger timer bounds the drain: a read time-out of its own would
    // reset a peer that sends nothing while it still takes the answer.
    op->u.recv.timeout = 0;
    op->u.recv.cb = wxnetiCloseDrainCB;
    op->u.recv.cbData = nullptr;
    return op;
}
}  // namespace

void wxnetiCloseDrainData(wxnetiUsrThrT *utg, wxnetiConT *con)
{
    wxnetiDoRecv(utg, x_DrainOp(utg, con));
}

void wxnetiCloseDrainCB(wxnetiConT *con, uint32_t, wxnetErrT *err, void *)
{
    if (con->flags.load() & WXNET_CF_RELEASED) return;
    const uint32_t pri = err ? err->pri : 0;
    if (pri == WXNET_CLOSED) {
        wxnetiCloseCon(con);
    } else if (pri == 0) {
        // This runs inside the receive pass that read the data: the next
        // drain read is queued for that pass (it goes on while buffers come
        // back full) or for the next read event, rather than starting a
        // pass inside the pass, which a peer that keeps sending would
        // drive ever deeper.
        wxnetOpT *op = x_DrainOp(con->utg, con);
        wxnetListAppend(&con->rxQueue, &op->cqLink);
        ++con->rxAio;
    } else if (!(con->flags.load() & WXNET_CF_ABORTING)) {
        wxnetiAbortHandler(con->utg, con);
        wxnetiCloseCon(con);
    }
}

void wxnetiCloseLingerTimerCB(wxnetiConT *con, void *)
{
    const uint32_t f = con->flags.load();
    if (f & (WXNET_CF_RELEASED | WXNET_CF_ABORTING)) return;
    if (con->lingerOutq) {
        // A peer that took some of the queued bytes since the last look
        // has another send time; once it has them all, the linger's own
        // time runs for its close.  One that took nothing for a whole
        // send time is given up.
        const uint32_t q = x_Outq(con);
        const uint64_t look = x_LookTime(con);
        if (q < con->lingerOutq) con->lingerIdle = 0;
        else con->lingerIdle += look;
        con->lingerOutq = q;
        if (q == 0 || con->lingerIdle < x_ProgressTime(con)) {
            wxnetiCloseResetUtim(con->utg, con, wxnetiCloseLingerTimerCB, nullptr,
                                 q ? look : con->ugbl->params.lingerTime);
            return;
        }
    }
    wxnetiAbortHandler(con->utg, con);
    wxnetiCloseCon(con);
}

// ---- Abort ---------------------------------------------------------------------------

void wxnetiAbortHandler(wxnetiUsrThrT *utg, wxnetiConT *con)
{
    // 1.
    con->flags.fetch_or(WXNET_CF_ABORTING);
    wxnetErrT ab = x_Err(WXNET_CMD_ABORT, WXNET_ABORTED);
    wxnetiSetError(con, WXNET_CMD_ABORT, &ab);
    // 2.
    if (con->flags.load() & WXNET_CF_SOCKOPEN) {
        wxnetErrT e;
        memset(&e, 0, sizeof e);
        // The owner may be reading the descriptor right now on the
        // MainService thread (the direct path): its number is kept until
        // the teardown, so that no new connection takes it meanwhile and
        // the owner's next call fails instead of reading a stranger's
        // request.  Listeners are never read directly.
        const int park = con->kind != WXNET_KIND_LSN;
        const uint32_t st = con->tp->Clos(utg->tp, con, park ? WXNET_CLOS_PARK : 1u, &e);
        if (park && con->fd >= 0) con->flags.fetch_or(WXNET_CF_PARKED);
        con->flags.fetch_and(~WXNET_CF_SOCKOPEN);
        con->sock = -1;
        e.pri = st;
        wxnetiIoLog(con, &e, WXLG_IOOP_ABORT, st, nullptr);
        if (st == WXNET_QUEUED) return;
    }
    // 3. and 4.
    x_FailQueued(con);
    // 5.
    if (con->rxAio == 0) {
        x_CallCloseCb(con);
        x_EpRemove(utg, con);
    }
}

// ---- Teardown and release ---------------------------------------------------------

void wxnetiCloseCon(wxnetiConT *con)
{
    if (!con || (con->flags.load() & WXNET_CF_RELEASED)) return;
    x_Teardown(con, 1);
}

void wxnetiConRel(wxnetiConT *con)
{
    // The connection's hold on its address list ends here; the last
    // holder frees it.
    if (con->addrList) {
        wxnetAddrRel(con->addrList);
        con->addrList = nullptr;
    }
    // Completed read-ahead buffers nobody took go with the connection, so
    // that the object's next use does not find them.
    wxtdMutex_WaitForLockF(&con->rahMutex, WXMM_COMMENT);
    while (wxnetOpT *op = static_cast<wxnetOpT *>(wxnetListPop(&con->rahDone))) {
        if (op->u.recv.buf) wxmmFreeF(op->u.recv.buf, WXMM_COMMENT);
        wxnetiOpRel(op);
    }
    con->rahDoneCnt = 0;
    wxtdMutex_UnlockF(&con->rahMutex, WXMM_COMMENT);
    con->flags.store(WXNET_CF_RELEASED);
    if (con->utg && con->utg->tq) wxnettqRelGrp(con->utg->tq, con->timerGroup);
    if (con->utg) con->utg->conCnt.fetch_sub(1, std::memory_order_relaxed);
    // The blocking-close condition stays with the object until the pool
    // ends: its waiter may still be on its way out of it.
    con->rahFlags.fetch_and(~WXNET_RAH_COND);
    wxopRel(con->ugbl->conPool, con);
}
