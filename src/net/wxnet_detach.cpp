// Detach: a connection leaves the layer with its socket left open, so that
// its owner can hand the socket to another process.  The request runs on
// the connection's NetUser thread, which owns the poll set: the socket is
// taken out of the record before the teardown, which then finds no socket
// to close, and the record goes back to its pool as after a close.
#include <condition_variable>
#include <mutex>

#include "logging/wxlg.h"
#include "wxnet_int.h"

namespace {

// The teardown's close completion: it runs before the record goes back to
// its pool and hands the descriptor to the caller's callback.
void x_DetachDone(wxnetiConT *con, void *data)
{
    wxnetOpT *op = static_cast<wxnetOpT *>(data);
    wxnetDetachCb cb = op->u.detach.cb;
    void *cbData = op->u.detach.cbData;
    const int32_t fd = op->u.detach.fd;
    wxnetErrT e = op->err;
    wxnetiOpRel(op);
    if (cb) cb(con, fd, &e, cbData);
}

// The blocking detach's meeting point.
struct x_BlkDetach {
    std::mutex              m;
    std::condition_variable cv;
    int                     done;
    int32_t                 fd;
    wxnetErrT               err;
};

void x_BlkDetachCb(wxnetiConT *, int32_t fd, wxnetErrT *err, void *data)
{
    x_BlkDetach *b = static_cast<x_BlkDetach *>(data);
    std::lock_guard<std::mutex> g(b->m);
    b->fd = fd;
    b->err = *err;
    b->done = 1;
    b->cv.notify_one();
}

}  // namespace

uint32_t wxnetDetach(wxnetiConT *con, wxnetDetachCb cb, void *cbData, wxnetErrT *err)
{
    wxnetErrT scratch;
    if (!err) err = &scratch;
    memset(err, 0, sizeof *err);
    err->cmd = WXNET_CMD_CLOSE;
    if (!con || con->magic != WXNET_CON_MAGIC || con->kind == WXNET_KIND_LSN || con->ssl || con->sslCon ||
        (con->flags.load() & (WXNET_CF_RELEASED | WXNET_CF_CLOSING | WXNET_CF_ABORTING))) {
        err->pri = WXNET_FAILURE;
        return WXNET_FAILURE;
    }
    // The detach takes the place of the close: a close or an abort asked
    // for afterwards finds one under way and queues nothing, and sends and
    // receives are refused from now on.
    const uint32_t before = con->rahFlags.fetch_or(WXNET_RAH_CLOSE);
    if (before & (WXNET_RAH_CLOSE | WXNET_RAH_ABORT)) {
        if (!(before & WXNET_RAH_CLOSE)) con->rahFlags.fetch_and(~WXNET_RAH_CLOSE);
        err->pri = WXNET_FAILURE;
        return WXNET_FAILURE;
    }
    con->rahFlags.fetch_and(~WXNET_RAH_ON);
    con->raMax = 0;
    wxnetOpT *op = wxnetiOpGet();
    op->code = wxnetOpDetach;
    op->state = 1;
    op->utg = con->utg;
    op->con = con;
    op->u.detach.cb = cb;
    op->u.detach.cbData = cbData;
    op->u.detach.fd = -1;
    wxnetiOpDispatch(con->ugbl, op);
    return WXNET_QUEUED;
}

int32_t wxnetblkDetach(wxnetiConT *con, wxnetErrT *err)
{
    wxnetErrT scratch;
    if (!err) err = &scratch;
    // The answer comes from the NetUser thread: waiting for it there would
    // never end.
    if (con && con->utg && wxtdThread_GetCurrentThread() == con->utg->thread) {
        wxdgasrt(__LINE__, __FILE__, wxdgasrt64, static_cast<uint64_t>(reinterpret_cast<uintptr_t>(con)), wxdgasrtEnd);
        memset(err, 0, sizeof *err);
        err->cmd = WXNET_CMD_CLOSE;
        err->pri = WXNET_FAILURE;
        return -1;
    }
    x_BlkDetach b;
    b.done = 0;
    b.fd = -1;
    memset(&b.err, 0, sizeof b.err);
    if (wxnetDetach(con, x_BlkDetachCb, &b, err) != WXNET_QUEUED) return -1;
    std::unique_lock<std::mutex> g(b.m);
    b.cv.wait(g, [&] { return b.done != 0; });
    *err = b.err;
    return b.fd;
}

int32_t wxnetSocketOf(const wxnetiConT *con)
{
    if (!con || con->kind == WXNET_KIND_LSN || !(con->flags.load() & WXNET_CF_SOCKOPEN)) return -1;
    return con->fd;
}

void wxnetiDoDetach(wxnetiUsrThrT *utg, wxnetOpT *op)
{
    wxnetiConT *con = op->con;
    memset(&op->err, 0, sizeof op->err);
    if (con->flags.load() & WXNET_CF_RELEASED) {
        // Cannot happen while the detach holds the close's place; answered
        // all the same so that no caller waits for ever.
        op->err.cmd = WXNET_CMD_CLOSE;
        op->err.pri = WXNET_NOT_CONNECTED;
        x_DetachDone(con, op);
        return;
    }
    if ((con->flags.load() & WXNET_CF_SOCKOPEN) && con->fd >= 0) {
        // The socket stays open in other hands: it leaves the port now,
        // while the port can still tell it is this connection's.
        if ((con->flags.load() & WXNET_CF_EPREG) && utg && utg->ep) {
            wxnetepp->Rmv(utg->ep, con);
            con->flags.fetch_and(~WXNET_CF_EPREG);
        }
        op->u.detach.fd = con->fd;
        con->fd = -1;
        con->sock = -1;
        con->flags.fetch_and(~WXNET_CF_SOCKOPEN);
        wxnetiIoLog(con, &op->err, WXLG_IOOP_CLOSE, 0, "Detach");
    } else {
        op->err.cmd = WXNET_CMD_CLOSE;
        op->err.pri = WXNET_NOT_CONNECTED;
    }
    // The teardown: counts, poll set (the entry goes by its position, not
    // by the descriptor), queued requests, then the completion and the
    // record's release.
    con->closeData.store(op);
    con->closeCb.store(x_DetachDone);
    wxnetiCloseCon(con);
}
