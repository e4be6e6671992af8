// What the event ports share: the mechanism table, the ready list, the
// connections' time-outs on the user's timer queue, the hand-over of what a
// connection has pending, and the translation of what a socket reported
// into the events its interest asked for.  Each port keeps its own set of
// watched sockets and its own wait; the rest is written once here.
#include "net/wxnet_int.h"

#include <ctime>

void *wxnetepAlloc(wxmmCtx *ctx, uint64_t len)
{
    // The network memory context is shared by the layer's threads and is
    // reached only under its lock.
    if (ctx == wxnetMmCtx) return wxnetiMmAlloc(static_cast<size_t>(len));
    return wxmmMallocF(ctx, static_cast<int32_t>(len), &initValZero_wxmmg, WXMM_COMMENT);
}

wxnetepT *wxnetepNew(const wxnetepOpsT *ops, wxmmCtx *ctx, wxnettq tq, uint32_t budget)
{
    wxnetepT *ep = static_cast<wxnetepT *>(wxnetepAlloc(ctx, sizeof(wxnetepT)));
    ep->ops = ops;
    ep->tq = tq;
    ep->cap = budget + 1;   // the wake-up takes one
    ep->wtrSock = -1;
    ep->wtrPos = -1;
    ep->epfd = -1;
    return ep;
}

void wxnetepFree(wxnetepT **pep)
{
    wxnetepT *ep = *pep;
    if (ep->mem) wxnetiMmFree(ep->mem);
    wxnetiMmFree(ep);
    *pep = nullptr;
}

uint32_t wxnetepIniFail(wxnetepT *ep, wxnetepT **pep, wxnetErrT *err, int e)
{
    ep->ops->Trm(&ep);
    *pep = nullptr;
    if (err) {
        err->gen = 2;
        err->ose = static_cast<uint32_t>(e);
    }
    return WXNET_FAILURE;
}

int wxnetepFull(const wxnetepT *ep, wxnetiConT *con)
{
    if (static_cast<uint32_t>(ep->hi - ep->lo) < ep->cap) return 0;
    wxdgasrt(__LINE__, __FILE__, wxdgasrtInt, ep->hi, wxdgasrtInt, ep->lo, wxdgasrtUInt, ep->cap, wxdgasrtEnd);
    // The report may return (assertions switched off): the set is never
    // written past its end; the caller fails the connection.
    con->pos = -1;
    return 1;
}

// Appended: a pass takes its sockets in the order the kernel reported
// them.  Taken last-first, a loaded thread would serve the socket it
// served last in one pass first in the next, and each client's wait would
// swing between nothing and two whole passes instead of staying at one.
void wxnetepQueue(wxnetepT *ep, wxnetiConT *con)
{
    if (con->readyQueued) return;
    con->readyQueued = 1;
    con->readyNext = nullptr;
    if (ep->ready) ep->readyLast->readyNext = con;
    else ep->ready = con;
    ep->readyLast = con;
}

void wxnetepUnqueue(wxnetepT *ep, wxnetiConT *con)
{
    if (!con->readyQueued) return;
    for (wxnetiConT **l : {&ep->ready, &ep->walk}) {
        wxnetiConT *prev = nullptr;
        for (wxnetiConT **at = l; *at; prev = *at, at = &(*at)->readyNext)
            if (*at == con) {
                *at = con->readyNext;
                if (l == &ep->ready && ep->readyLast == con) ep->readyLast = prev;
                con->readyNext = nullptr;
                con->readyQueued = 0;
                return;
            }
    }
}

// Index of the timer slot for a time-out event.
static int x_TmrSlot(uint32_t ev)
{
    if (ev == WXNET_EV_RTMO) return 0;
    if (ev == WXNET_EV_WTMO) return 1;
    return 2;
}

static int64_t x_NowUs(void)
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

// A time-out that ends before its timer fires: the timer stays armed in
// the service, and its expiry finds the event no longer wanted (or wanted
// again, with a later deadline).
static void x_CancelTmo(wxnetepT *, wxnetiConT *con, uint32_t ev)
{
    con->epDue[x_TmrSlot(ev)] = 0;
    con->epEvents &= ~ev;
}

void wxnetepRelTmrs(wxnetepT *ep, wxnetiConT *con)
{
    for (int i = 0; i < 3; ++i) {
        if (con->epTimers[i]) {
            wxnettqRelTmr(ep->tq, con->epTimers[i]);
            con->epTimers[i] = nullptr;
        }
        con->epDue[i] = 0;
        con->epTmrAt[i] = 0;
    }
}

void wxnetepFail(wxnetepT *ep, wxnetiConT *con)
{
    con->epReady |= WXNET_EV_ERROR;
    wxnetepQueue(ep, con);
}

void wxnetepArmTmr(wxnetepT *ep, wxnetiConT *con, uint32_t event, uint64_t ms)
{
    const int slot = x_TmrSlot(event);
    if (ms == 0) {
        x_CancelTmo(ep, con, event);
        return;
    }
    // A connection's timer of a kind is made the first time it is needed
    // and kept until the connection leaves the port.
    if (!con->epTimers[slot]) {
        wxnettmrT t = nullptr;
        if (wxnettqNewTmr(ep->tq, wxnetepTmrCb, con, con->timerGroup, &t) != 0 || !t) {
            wxnetepFail(ep, con);
            return;
        }
        con->epTimers[slot] = t;
    }
    con->epEvents |= event;
    // Whole ticks from now, as the service counts them (and caps them).
    const uint64_t cap = static_cast<uint64_t>(INT64_MAX / 4) / (PDTM_TICK_MS * 1000);
    const uint64_t ticks = ms / PDTM_TICK_MS < cap ? ms / PDTM_TICK_MS : cap;
    const int64_t now = x_NowUs();
    const int64_t due = now + static_cast<int64_t>(ticks * PDTM_TICK_MS * 1000);
    con->epDue[slot] = due;
    // A timer armed for this deadline or an earlier one is left as it is:
    // its expiry arms it again for the rest.
    if (con->epTmrAt[slot] != 0 && con->epTmrAt[slot] <= due) return;
    wxnettqSetTmr(ep->tq, con->epTimers[slot], ms);
    con->epTmrAt[slot] = due;
}

void wxnetepTmrCb(void *arg, pdtmTmrT *tmr)
{
    wxnetiConT *con = static_cast<wxnetiConT *>(arg);
    if (!con || !con->utg || !con->utg->ep) return;
    static constexpr uint32_t kEvents[3] = {WXNET_EV_RTMO, WXNET_EV_WTMO, WXNET_EV_UTMO};
    int slot = 0;
    while (slot < 3 && tmr != con->epTimers[slot]) ++slot;
    if (slot == 3) return;
    const uint32_t ev = kEvents[slot];
    con->epTmrAt[slot] = 0;   // the service disarmed it
    if (!(con->epEvents & ev)) return;   // no longer wanted
    // The deadline moved on since the timer was armed: armed again for
    // the rest, in whole ticks rounded up so that it never fires early.
    const int64_t now = x_NowUs();
    const int64_t rest = con->epDue[slot] - now;
    if (rest > 0) {
        const int64_t tickUs = int64_t{PDTM_TICK_MS} * 1000;
        const int64_t ticks = (rest + tickUs - 1) / tickUs;
        wxnettqSetTmr(con->utg->ep->tq, tmr, static_cast<uint64_t>(ticks) * PDTM_TICK_MS);
        con->epTmrAt[slot] = now + ticks * tickUs;
        return;
    }
    con->epReady |= ev;
    wxnetepQueue(con->utg->ep, con);
}

void wxnetepGet(wxnetepT *ep, wxnetiConT *con, uint32_t *out)
{
    const uint32_t d = con->epReady & con->epEvents;
    con->epReady &= ~con->epEvents;
    if (con->epReady & WXNET_EV_ERROR) {
        wxnetTrace("wxnetepGet: con=%p ERRR!\n", static_cast<void *>(con));
        *out = WXNET_EV_ERROR;
        return;
    }
    *out = d;
    if (d & WXNET_EPI_TIMEOUTS) con->epEvents &= ~(d & WXNET_EPI_TIMEOUTS);
    // Write interest is one-shot.
    if (d & WXNET_EPI_OUT) ep->ops->Clr(ep, con, d & WXNET_EPI_OUT);
}

void wxnetepMut(wxnetepT *ep, wxnetiConT *con, uint32_t events, uint32_t mute)
{
    if (mute) {
        ep->ops->Clr(ep, con, events);
        return;
    }
    // Unmuting gives the events back on top of the interest the connection
    // still has (a pending write must not be lost by unmuting a read).
    ep->ops->Set(ep, con, (con->epEvents & WXNET_EPI_INTEREST) | events);
}

void wxnetepTmr(wxnetepT *ep, wxnetiConT *con, uint32_t event, uint64_t ms)
{
    // A connection outside the set joins it with no socket events.
    if (ms != 0 && con->pos < 0 && ep->ops->Add(ep, con, event) != 0) {
        wxnetepFail(ep, con);
        return;
    }
    wxnetepArmTmr(ep, con, event, ms);
}

void wxnetepNote(wxnetepT *ep, wxnetiConT *con, uint32_t seen)
{
    if (seen & WXNET_EV_ERROR) {
        con->epReady |= WXNET_EV_ERROR;
        return;
    }
    // Only what is asked for counts (the kernel may watch more); a socket
    // that is ready in a direction ends that direction's time-out.
    const uint32_t want = con->epEvents;
    if ((seen & WXNET_EV_READ) && (want & WXNET_EPI_IN)) {
        con->epReady |= want & WXNET_EPI_IN;
        if (want & WXNET_EV_RTMO) x_CancelTmo(ep, con, WXNET_EV_RTMO);
    }
    if ((seen & WXNET_EV_WRITE) && (want & WXNET_EPI_OUT)) {
        con->epReady |= want & WXNET_EPI_OUT;
        if (want & WXNET_EV_WTMO) x_CancelTmo(ep, con, WXNET_EV_WTMO);
    }
    if (seen & WXNET_EPI_HUP) {
        // A hang-up ends a read (the pass reads the end of stream) and
        // fails a write.
        if (con->epEvents & WXNET_EPI_IN) {
            con->epReady |= con->epEvents & WXNET_EPI_IN;
            if (con->epEvents & WXNET_EV_RTMO) x_CancelTmo(ep, con, WXNET_EV_RTMO);
        }
        if (con->epEvents & WXNET_EPI_OUT) con->epReady |= WXNET_EV_ERROR;
    }
}

void wxnetepHandOver(wxnetepT *ep, wxnetiConT **ready, int drive)
{
    if (drive) {
        const int64_t now = wxnetiClockTick();
        if (now >= ep->nextDrive) {
            if (ep->tq) wxnettqDrv(ep->tq);
            ep->nextDrive = now + wxnetiClockTicksPerSec();
        }
    }
    *ready = ep->ready;
    ep->ready = nullptr;
}

void wxnetepRsz(wxnetepT *) {}

const wxnetEvTabEntryT wxnetEvTab[5] = {
    {"POLL", &wxnetepv}, {"SELECT", nullptr}, {"DEVPOLL", nullptr}, {"IOC", nullptr}, {"EPOLL", &wxnetepEpv}};
const wxnetepOpsT *wxnetepp = &wxnetepEpv;
