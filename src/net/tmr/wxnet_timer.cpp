// The one-shot user timer of a connection.  The NetUser thread arms and
// disarms it (timer request, code 15) and delivers its expiry; conMutex
// orders both against these calls, so a callback that wxnetTimerClr has
// cleared never runs.
#include "net/wxnet_int.h"

void wxnetTimerSet(wxnetiConT *con, wxnetTimerCb cb, void *data, uint32_t ms)
{
    if (!con) return;
    wxnetOpT *op = wxnetiOpGet();
    op->code = wxnetOpTimer;
    op->timerVal = ms;
    op->state = 1;
    op->utg = con->utg;
    op->con = con;
    wxtdMutex_WaitForLockF(&con->conMutex, WXMM_COMMENT);
    con->timerCb = cb;
    con->timerData = data;
    wxtdMutex_UnlockF(&con->conMutex, WXMM_COMMENT);
    wxnetiOpDispatch(con->ugbl, op);
}

uint32_t wxnetTimerClr(wxnetiConT *con)
{
    if (!con) return 0;
    uint32_t result = 0;
    uint32_t disarm = 0;
    wxtdMutex_WaitForLockF(&con->conMutex, WXMM_COMMENT);
    if (con->timerCb) {
        con->timerCb = nullptr;
        con->timerData = nullptr;
        result = 1;
        disarm = (con->flags.load() & WXNET_CF_TIMER) ? 1 : 0;
    }
    wxtdMutex_UnlockF(&con->conMutex, WXMM_COMMENT);
    if (disarm) {
        // The thread finds no callback with the flag set: it disarms.
        wxnetOpT *op = wxnetiOpGet();
        op->code = wxnetOpTimer;
        op->timerVal = 0;
        op->state = 1;
        op->utg = con->utg;
        op->con = con;
        wxnetiOpDispatch(con->ugbl, op);
    }
    return result;
}
