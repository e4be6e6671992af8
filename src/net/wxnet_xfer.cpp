// The two transfer passes of a data connection, run by its socket events
// and by the send and receive requests: the receive pass fills the queued
// receive requests from the socket, the send pass writes the queued send
// requests into it.
#include <cstring>

#include "logging/wxlg.h"
#include "wxnet_int.h"

void wxnetiMuteRead(wxnetiUsrThrT *utg, wxnetiConT *con)
{
    if (con->EVM & WXNET_EV_READ) return;
    wxnetepp->Mut(utg->ep, con, WXNET_EV_READ, 1);
    con->EVM |= WXNET_EV_READ;
}

void wxnetiUnmuteRead(wxnetiUsrThrT *utg, wxnetiConT *con)
{
    if (!(con->EVM & WXNET_EV_READ)) return;
    wxnetepp->Mut(utg->ep, con, WXNET_EV_READ, 0);
    con->EVM &= ~WXNET_EV_READ;
}

namespace {

int x_Released(const wxnetiConT *con) { return (con->flags.load() & WXNET_CF_RELEASED) != 0; }

// Moves the vector of a send request past n bytes written.
void x_Advance(wxnetiConT *con, wxnetOpT *op, uint32_t n)
{
    wxnetiIoLogData(con, &op->err, WXLG_IOOP_ADVANCE, 0, nullptr, n);
    while (n > 0) {
        if (op->u.send.iovCnt == 0)
            wxdgasrt(__LINE__, __FILE__, wxdgasrtUInt, n, wxdgasrtUInt, op->u.send.done, wxdgasrtEnd);
        struct iovec *v = op->u.send.iov;
        if (v->iov_len > n) {
            v->iov_base = static_cast<char *>(v->iov_base) + n;
            v->iov_len -= n;
            return;
        }
        n -= static_cast<uint32_t>(v->iov_len);
        ++op->u.send.iov;
        --op->u.send.iovCnt;
    }
}

}  // namespace

void wxnetiCloseCompTest(wxnetiConT *con)
{
    const uint32_t fl = con->flags.load();
    if (!(fl & (WXNET_CF_CLOSING | WXNET_CF_ABORTING)) || (fl & WXNET_CF_LINGER) || con->rxAio != 0) return;
    wxnetCloseCb cb = con->closeCb.exchange(nullptr);
    if (cb) cb(con, con->closeData.load());
}

void wxnetiRecvComplete(wxnetiUsrThrT *, wxnetiConT *con, wxnetOpT *op)
{
    if (op->u.recv.kind == 1) {
        // A read-ahead buffer waits on the completed list for its consumer.
        wxtdMutex_WaitForLockF(&con->rahMutex, WXMM_COMMENT);
        wxnetListAppend(&con->rahDone, &op->qLink);
        ++con->rahDoneCnt;
        wxtdMutex_UnlockF(&con->rahMutex, WXMM_COMMENT);
        ++con->raDone;
        if (con->rahFlags.load() & WXNET_RAH_ON) {
            if (con->evCb) con->evCb(con, 0, con->evData);
        } else if (con->flags.load() & (WXNET_CF_CLOSING | WXNET_CF_ABORTING)) {
            wxnetiCloseCompTest(con);
        } else if (con->raDone == con->raQue) {
            if (con->evCb) con->evCb(con, 3, con->evData);
        }
        return;
    }
    const int lingering = (con->flags.load() & WXNET_CF_LINGER) != 0;
    wxnetCompCb cb = op->u.recv.cb;
    void *data = op->u.recv.cbData;
    const uint32_t len = op->u.recv.len;
    wxnetErrT err = op->err;
    if (cb) cb(con, len, &err, data);
    wxnetiOpRel(op);
    if (!lingering && !x_Released(con)) wxnetiCloseCompTest(con);
}

void wxnetiEvtRecv(wxnetiUsrThrT *utg, wxnetiConT *con)
{
    int wouldBlock = 0;
    wxnetOpT *blocked = nullptr;
    for (;;) {
        // 1.
        wxnetOpT *op = static_cast<wxnetOpT *>(wxnetListFirst(&con->rxQueue));
        if (!op) {
            wxnetTrace("wxnetiEvtRecv: con=%p: No Buffer to read in: Mute READ\n", static_cast<void *>(con));
            wxnetiMuteRead(utg, con);
            return;
        }
        con->EVP &= ~1u;
        // 2.
        wxnetListRemove(&con->rxQueue, &op->cqLink);
        --con->rxAio;
        op->u.recv.len = 0;
        const uint32_t st =
            con->tp->Recv(utg->tp, con, op->u.recv.buf, op->u.recv.size, op, &op->u.recv.len, &op->err);
        const uint32_t len = op->u.recv.len;
        // 3.
        if (len > 0) {
            wxnetiIoLogData(con, &op->err, WXLG_IOOP_RECV, st, op->u.recv.buf, len);
            con->EVP &= ~0x20u;
            const uint32_t size = op->u.recv.size;
            // A short read emptied the socket, as a blocked one would --
            // unless the peer's end of stream was reported with the bytes:
            // only a read that returns it takes it, and no edge follows.
            if (len < size && !(con->epSeen & WXNET_SEEN_RDHUP)) con->epSeen &= ~WXNET_SEEN_IN;
            wxnetiRecvComplete(utg, con, op);
            if (x_Released(con)) return;
            if (st == 0 && len == size) continue;
            break;
        }
        // 4.
        uint32_t fail;
        if (st == WXNET_WOULD_BLOCK) {
            con->epSeen &= ~WXNET_SEEN_IN;
            if (!(con->EVP & 0x20u)) {
                wxnetListPrepend(&con->rxQueue, &op->cqLink);
                ++con->rxAio;
                wxnetiIoLog(con, &op->err, WXLG_IOOP_RECV, st, nullptr);
                wouldBlock = 1;
                blocked = op;
                break;
            }
            fail = WXNET_TIMEOUT;
        } else if (st == 0 || st == WXNET_CLOSED) {
            fail = WXNET_CLOSED;
        } else {
            wxnetTrace("wxnetiEvtRecv: Recv failed:con=%p rc=%u ose=%u\n", static_cast<void *>(con), st, op->err.ose);
            fail = st;
        }
        con->EVP &= ~0x20u;
        op->err.cmd = WXNET_CMD_RECV;
        op->err.pri = fail;
        wxnetiSetError(con, WXNET_CMD_RECV, &op->err);
        wxnetiIoLog(con, &op->err, WXLG_IOOP_RECV, fail, nullptr);
        const int lingering = (con->flags.load() & WXNET_CF_LINGER) != 0;
        wxnetiRecvComplete(utg, con, op);
        if (lingering || x_Released(con)) return;
        wxnetiMuteRead(utg, con);
        return;
    }
    // 5.
    wxnetiUnmuteRead(utg, con);
    if (wouldBlock && blocked->u.recv.timeout) {
        con->EVW |= WXNET_EV_RTMO;
        wxnetepp->Tmr(utg->ep, con, WXNET_EV_RTMO, blocked->u.recv.timeout);
    }
}

void wxnetiEvtSend(wxnetiUsrThrT *utg, wxnetiConT *con)
{
    // 1.
    uint32_t status = con->err.pri;
    wxnetErrT werr = con->err;
    for (;;) {
        // 2.
        wxnetOpT *op = static_cast<wxnetOpT *>(wxnetListFirst(&con->txQueue));
        if (!op || op->code != wxnetOpSend) return;   // a pending connect is not a send
        wxnetListRemove(&con->txQueue, &op->cqLink);
        --con->txAio;
        // 3.
        if (status == 0) {
            memset(&werr, 0, sizeof werr);
            uint32_t written = 0;
            const uint32_t st =
                con->tp->Sndv(utg->tp, con, op->u.send.iov, op->u.send.iovCnt, op, &written, &werr);
            // 4.
            if (written > 0) {
                wxnetiIoLogV(con, &werr, WXLG_IOOP_SEND, st, op->u.send.iov, op->u.send.iovCnt, written);
                op->u.send.done += written;
            }
            if (st != 0 && st != WXNET_WOULD_BLOCK) {
                status = st;
            } else if (op->u.send.done >= op->u.send.total) {
                // 5.
                wxnetCompCb cb = op->u.send.cb;
                void *data = op->u.send.cbData;
                const uint32_t done = op->u.send.done;
                wxnetiOpRel(op);
                if (cb) cb(con, done, &werr, data);
                if (x_Released(con)) return;
                status = 0;
                continue;
            } else if (con->EVP & 0x40u) {
                // 6.
                status = WXNET_TIMEOUT;
                wxnetTrace("wxnetiEvtSend: Send timeout!:con=%p pr=%u dt=%u os=%u\n", static_cast<void *>(con),
                           werr.pri, werr.gen, werr.ose);
            } else {
                con->epSeen &= ~WXNET_SEEN_OUT;
                if (written > 0) x_Advance(con, op, written);
                wxnetListPrepend(&con->txQueue, &op->cqLink);
                ++con->txAio;
                con->EVW |= WXNET_EV_WRITE;
                wxnetepp->Set(utg->ep, con, con->EVW & ~con->EVM);
                if (op->u.send.timeout) wxnetepp->Tmr(utg->ep, con, WXNET_EV_WTMO, op->u.send.timeout);
                return;
            }
        }
        // 7.
        wxnetiIoLog(con, &werr, WXLG_IOOP_SEND, status, nullptr);
        werr.cmd = WXNET_CMD_SEND;
        werr.pri = status;
        wxnetiSetError(con, WXNET_CMD_SEND, &werr);
        wxnetCompCb cb = op->u.send.cb;
        void *data = op->u.send.cbData;
        const uint32_t done = op->u.send.done;
        wxnetiOpRel(op);
        if (cb) cb(con, done, &werr, data);
        if (x_Released(con)) return;
    }
}
