// Socket events of a connection besides data transfer and accepting: the
// completion of an outbound connect, the user timer and the error event.
#include "wxnet_int.h"

void wxnetiEvtOcall(wxnetiUsrThrT *utg, wxnetiConT *con, int timedOut)
{
    wxnetErrT err{};
    if (timedOut) {
        err.cmd = WXNET_CMD_CONNECT;
        err.pri = WXNET_TIMEOUT;
    } else {
        // Writability also ends a connect that failed: the socket's pending
        // error tells which.
        const uint32_t st = wxnettcpSockErr(con, &err);
        if (st != 0) {
            err.cmd = WXNET_CMD_CONNECT;
            err.pri = st;
        }
    }
    wxnetOpT *op = static_cast<wxnetOpT *>(wxnetListFirst(&con->txQueue));
    if (!op || op->code != wxnetOpConnect) return;
    wxnetListRemove(&con->txQueue, &op->cqLink);
    --con->txAio;
    wxnetiConComp(utg, con, op, &err);
}

void wxnetiEvtUtim(wxnetiUsrThrT *, wxnetiConT *con)
{
    wxtdMutex_WaitForLockF(&con->conMutex, WXMM_COMMENT);
    wxnetTimerCb cb = con->timerCb;
    void *data = con->timerData;
    con->timerCb = nullptr;
    con->flags.fetch_and(~WXNET_CF_TIMER);
    wxtdMutex_UnlockF(&con->conMutex, WXMM_COMMENT);
    if (cb) cb(con, data);
}

void wxnetiEvtErr(wxnetiUsrThrT *utg, wxnetiConT *con)
{
    wxnetErrT e{};
    e.cmd = WXNET_CMD_EVENT;
    e.pri = WXNET_ERROR;
    wxnetiSetError(con, WXNET_CMD_EVENT, &e);
    if (con->flags.load() & WXNET_CF_COUNTED) {
        wxnetiAbortHandler(utg, con);
        const uint32_t fl = con->flags.load();
        if (!(fl & WXNET_CF_RELEASED) && (fl & WXNET_CF_LINGER)) wxnetiCloseCon(con);
        return;
    }
    wxnetiCloseCon(con);
}
