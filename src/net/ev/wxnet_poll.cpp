// The poll event port of a NetUser thread: the sockets it watches in one
// dense, page-aligned poll array, the events each connection wants, the
// connections' time-outs on the user's timer queue, and a wake-up socket
// through which other threads end its wait.
#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "net/wxnet_int.h"

namespace {

enum : uint32_t {
    EV_INTEREST = WXNET_EV_READ | WXNET_EV_WRITE | WXNET_EV_ICALL | WXNET_EV_OCALL,
    EV_TIMEOUTS = WXNET_EV_RTMO | WXNET_EV_WTMO | WXNET_EV_UTMO,
    EV_IN = WXNET_EV_READ | WXNET_EV_ICALL,
    EV_OUT = WXNET_EV_WRITE | WXNET_EV_OCALL
};
const short kPollIn = POLLIN | POLLRDNORM;

// Zeroed memory from ctx.  The network memory context is shared by the
// layer's threads and is reached only under its lock.
void *x_Alloc(wxmmCtx *ctx, uint64_t len)
{
    if (ctx == wxnetMmCtx) return wxnetiMmAlloc(static_cast<size_t>(len));
    return wxmmMallocF(ctx, static_cast<int32_t>(len), &initValZero_wxmmg, WXMM_COMMENT);
}

short x_PollEvents(uint32_t ev)
{
    short pe = 0;
    if (ev & EV_IN) pe = static_cast<short>(pe | kPollIn);
    if (ev & EV_OUT) pe = static_cast<short>(pe | POLLOUT);
    return pe;
}

// Index of the timer slot for a time-out event.
int x_TmrSlot(uint32_t ev)
{
    if (ev == WXNET_EV_RTMO) return 0;
    if (ev == WXNET_EV_WTMO) return 1;
    return 2;
}

// An entry that asks for nothing still hears of a hang-up, which poll
// reports at once on every call: such an entry is set aside (a negative
// descriptor, which poll skips) until the connection asks for events
// again, and the hang-up is then reported to that interest.
void x_Park(struct pollfd *pf) { if (pf->fd >= 0) pf->fd = ~pf->fd; }

void x_Ask(const wxnetiConT *con, struct pollfd *pf, short events)
{
    pf->events = events;
    if (events) pf->fd = con->sock;
}

void x_Queue(wxnetepT *ep, wxnetiConT *con)
{
    if (con->readyQueued) return;
    con->readyQueued = 1;
    con->readyNext = ep->ready;
    ep->ready = con;
}

void x_CancelTmo(wxnetepT *ep, wxnetiConT *con, uint32_t ev)
{
    wxnettmrT t = con->epTimers[x_TmrSlot(ev)];
    if (t) wxnettqClrTmr(ep->tq, t);
    con->epEvents &= ~ev;
}

// A connection is in the set when its entry exists and is its own.
int x_InSet(const wxnetepT *ep, const wxnetiConT *con)
{
    return con->pos >= ep->lo && con->pos < ep->hi && ep->cons[con->pos] == con;
}

void x_WtrTrm(wxnetepT *ep)
{
    if (ep->wtrSock >= 0) {
        if (ep->wtrPfd) ep->wtrPfd->fd = -1;
        close(ep->wtrSock);
        ep->wtrSock = -1;
    }
}

// The wake-up socket: a datagram socket on the loopback address that is
// connected to itself.  0, or errno.
int x_WtrIni(wxnetepT *ep)
{
    sockaddr_storage ss{};
    socklen_t len;
    int fam;
    if (swxnetHasIPv4LoopbackAddr()) {
        sockaddr_in *a = reinterpret_cast<sockaddr_in *>(&ss);
        a->sin_family = AF_INET;
        a->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        len = sizeof *a;
        fam = AF_INET;
    } else {
        sockaddr_in6 *a = reinterpret_cast<sockaddr_in6 *>(&ss);
        a->sin6_family = AF_INET6;
        a->sin6_addr = in6addr_loopback;
        len = sizeof *a;
        fam = AF_INET6;
    }
    ep->wtrSock = socket(fam, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (ep->wtrSock < 0) return errno;
    if (bind(ep->wtrSock, reinterpret_cast<sockaddr *>(&ss), len) != 0) return errno;
    socklen_t got = sizeof ss;
    if (getsockname(ep->wtrSock, reinterpret_cast<sockaddr *>(&ss), &got) != 0) return errno;
    if (connect(ep->wtrSock, reinterpret_cast<sockaddr *>(&ss), got) != 0) return errno;
    const int fl = fcntl(ep->wtrSock, F_GETFL, 0);
    if (fl < 0) return errno;
    if (fcntl(ep->wtrSock, F_SETFL, fl | O_NONBLOCK) != 0) return errno;
    ep->wtrPos = ep->hi;
    ++ep->hi;
    ep->wtrPfd = &ep->pfds[ep->wtrPos];
    ep->wtrPfd->fd = ep->wtrSock;
    ep->wtrPfd->events = kPollIn;
    ep->wtrPfd->revents = 0;
    return 0;
}

// ---- operations --------------------------------------------------------

void epTrm(wxnetepT **pep)
{
    if (!pep || !*pep) return;
    wxnetepT *ep = *pep;
    x_WtrTrm(ep);
    wxnetiMmFree(ep->mem);
    wxnetiMmFree(ep);
    *pep = nullptr;
}

uint32_t epIni(wxmmCtx *ctx, wxnetepT **pep, wxnettq tq, uint32_t budget, wxnetErrT *err)
{
    // 1.
    wxnetepT *ep = static_cast<wxnetepT *>(x_Alloc(ctx, sizeof(wxnetepT)));
    ep->tq = tq;
    ep->cap = budget + 1;
    ep->wtrSock = -1;
    ep->wtrPos = -1;
    ep->epfd = -1;
    // 2. One block: slack for the page alignment, the poll entries, then
    // the connection pointers right behind them.
    const uint64_t bytes = 4096u + static_cast<uint64_t>(ep->cap) * (sizeof(struct pollfd) + sizeof(wxnetiConT *));
    if (bytes > 0x7fffffffu || ep->cap == 0) {
        if (err) { err->gen = 2; err->ose = ENOMEM; }
        epTrm(&ep);
        *pep = nullptr;
        return WXNET_FAILURE;
    }
    ep->mem = x_Alloc(ctx, bytes);
    const uintptr_t base = (reinterpret_cast<uintptr_t>(ep->mem) + 4095u) & ~static_cast<uintptr_t>(4095u);
    ep->pfds = reinterpret_cast<struct pollfd *>(base);
    for (uint32_t i = 0; i < ep->cap; ++i) ep->pfds[i].fd = -1;
    ep->cons = reinterpret_cast<wxnetiConT **>(ep->pfds + ep->cap);
    // 3. and 4.
    const int e = x_WtrIni(ep);
    if (e != 0) {
        if (err) { err->gen = 2; err->ose = static_cast<uint32_t>(e); }
        epTrm(&ep);
        *pep = nullptr;
        return WXNET_FAILURE;
    }
    *pep = ep;
    return 0;
}

void epRsz(wxnetepT *) {}

uint32_t epAdd(wxnetepT *ep, wxnetiConT *con, uint32_t events)
{
    if (events == 0) return 0;
    con->epMark = WXNET_EP_MARK;
    if (static_cast<uint32_t>(ep->hi - ep->lo) >= ep->cap) {
        wxdgasrt(__LINE__, __FILE__, wxdgasrtInt, ep->hi, wxdgasrtInt, ep->lo, wxdgasrtUInt, ep->cap, wxdgasrtEnd);
        // The report may return (assertions switched off): the set is
        // never written past its end; the caller fails the connection.
        con->pos = -1;
        return WXNET_FAILURE;
    }
    int32_t p;
    if (static_cast<uint32_t>(ep->hi) < ep->cap) {
        p = ep->hi++;
    } else {
        p = --ep->lo;
    }
    ep->pfds[p].fd = con->sock;
    ep->pfds[p].events = x_PollEvents(events);
    ep->pfds[p].revents = 0;
    ep->cons[p] = con;
    con->pos = p;
    con->epReady = 0;
    con->epEvents = events;
    wxnetTrace("wxnetepAdd:ADD gbl=%p con=%p soc=%d pos=%d ev=%u lo=%d hi=%d\n", static_cast<void *>(ep),
               static_cast<void *>(con), con->sock, p, events, ep->lo, ep->hi);
    return 0;
}

void epRmv(wxnetepT *ep, wxnetiConT *con)
{
    // 1.
    if (con->pos < 0 || !x_InSet(ep, con)) {
        wxnetTrace("wxnetepRmv:Already removed con=%p lo=%d hi=%d\n", static_cast<void *>(con), ep->lo, ep->hi);
        con->pos = -1;
        return;
    }
    // 2.
    const int32_t p = con->pos;
    ep->pfds[p].fd = -1;
    ep->pfds[p].events = 0;
    ep->pfds[p].revents = 0;
    ep->cons[p] = nullptr;
    con->pos = -1;
    if (p == ep->hi - 1) {
        --ep->hi;
    } else if (p == ep->lo) {
        ++ep->lo;
    } else {
        const int32_t last = ep->hi - 1;
        wxnetiConT *moved = ep->cons[last];
        ep->cons[p] = moved;
        if (moved) moved->pos = p;
        ep->pfds[p] = ep->pfds[last];
        ep->pfds[last].fd = -1;
        ep->pfds[last].events = 0;
        ep->pfds[last].revents = 0;
        ep->cons[last] = nullptr;
        --ep->hi;
        wxnetTrace("wxnetepRmv: swap-in con=%p soc=%d pos=%d lo=%d hi=%d\n", static_cast<void *>(moved),
                   ep->pfds[p].fd, p, ep->lo, ep->hi);
    }
    // 3.
    for (int i = 0; i < 3; ++i) {
        if (con->epTimers[i]) {
            wxnettqRelTmr(ep->tq, con->epTimers[i]);
            con->epTimers[i] = nullptr;
        }
    }
}

void epSet(wxnetepT *ep, wxnetiConT *con, uint32_t events)
{
    // Only interest bits are set here; time-outs are armed by Tmr.
    events &= EV_INTEREST;
    if (con->epEvents == 0 || !x_InSet(ep, con)) {
        if (con->pos >= 0 && !x_InSet(ep, con)) con->pos = -1;
        if (con->pos >= 0) {
            // In the set with time-outs only, left there by a cancelled
            // time-out: take the interest in place rather than a second entry.
            x_Ask(con, &ep->pfds[con->pos], x_PollEvents(events));
            con->epEvents = events;
            return;
        }
        if (epAdd(ep, con, events) != 0) {
            con->epReady |= WXNET_EV_ERROR;
            x_Queue(ep, con);
        }
        return;
    }
    x_Ask(con, &ep->pfds[con->pos], x_PollEvents(events));
    con->epEvents = events | (con->epEvents & EV_TIMEOUTS);
}

void epClr(wxnetepT *ep, wxnetiConT *con, uint32_t events)
{
    if (con->epEvents == 0 || !x_InSet(ep, con)) return;
    con->epEvents &= ~events;
    if (con->epEvents == 0) {
        epRmv(ep, con);
        return;
    }
    struct pollfd *pf = &ep->pfds[con->pos];
    if (events & EV_IN) pf->events = static_cast<short>(pf->events & ~kPollIn);
    if (events & EV_OUT) pf->events = static_cast<short>(pf->events & ~POLLOUT);
}

void epMut(wxnetepT *ep, wxnetiConT *con, uint32_t events, uint32_t mute)
{
    if (mute) {
        epClr(ep, con, events);
        return;
    }
    // Unmuting gives the events back on top of the interest the connection
    // still has (a pending write must not be lost by unmuting a read).
    epSet(ep, con, (con->epEvents & EV_INTEREST) | events);
}

void epTmr(wxnetepT *ep, wxnetiConT *con, uint32_t event, uint64_t ms)
{
    if (con->pos >= 0 && !x_InSet(ep, con)) con->pos = -1;
    // 1.
    if (ms != 0 && con->pos < 0) {
        // In the set with no poll events.
        if (epAdd(ep, con, event) != 0) {
            con->epReady |= WXNET_EV_ERROR;
            x_Queue(ep, con);
            return;
        }
    }
    // 2.
    const int slot = x_TmrSlot(event);
    if (ms != 0) {
        // 3.
        if (!con->epTimers[slot]) {
            wxnettmrT t = nullptr;
            if (wxnettqNewTmr(ep->tq, wxnetepTmrCb, con, con->timerGroup, &t) != 0 || !t) {
                con->epReady |= WXNET_EV_ERROR;
                x_Queue(ep, con);
                return;
            }
            con->epTimers[slot] = t;
        }
        con->epEvents |= event;
        wxnettqSetTmr(ep->tq, con->epTimers[slot], ms);
        return;
    }
    // 4.
    if (con->epTimers[slot]) wxnettqClrTmr(ep->tq, con->epTimers[slot]);
    con->epEvents &= ~event;
}

void epGet(wxnetepT *ep, wxnetiConT *con, uint32_t *out)
{
    const uint32_t d = con->epReady & con->epEvents;
    con->epReady &= ~con->epEvents;
    if (con->epReady & WXNET_EV_ERROR) {
        wxnetTrace("wxnetepGet: gbl=%p con=%p ERRR!\n", static_cast<void *>(ep), static_cast<void *>(con));
        *out = WXNET_EV_ERROR;
        return;
    }
    *out = d;
    if (d & EV_TIMEOUTS) con->epEvents &= ~(d & EV_TIMEOUTS);
    // Write interest is one-shot.
    if (d & EV_OUT) epClr(ep, con, d & EV_OUT);
}

uint32_t epWat(wxnetepT *ep, wxnetiConT **ready, uint32_t ms)
{
    // 1.
    const int timeout = ep->ready ? 0 : static_cast<int>(ms);
    int n = poll(ep->pfds + ep->lo, static_cast<nfds_t>(ep->hi - ep->lo), timeout);
    // 2.
    if (n < 0) {
        const int e = errno;
        *ready = ep->ready;
        ep->ready = nullptr;
        wxnetTrace("wxnetepWait: [gbl=%p] poll failed=%d errno=%d\n", static_cast<void *>(ep), n, e);
        return WXNET_FAILURE;
    }
    // 3.
    if (n > 0 && ep->wtrPfd && ep->wtrPfd->revents) {
        ep->wtrPfd->revents = 0;
        (void)recv(ep->wtrSock, ep->wtrBuf, sizeof ep->wtrBuf, 0);
        --n;
    }
    // 4.
    for (int32_t i = ep->lo; i < ep->hi && n > 0; ++i) {
        if (i == ep->wtrPos) continue;
        struct pollfd *pf = &ep->pfds[i];
        const short r = pf->revents;
        if (!r) continue;
        wxnetiConT *c = ep->cons[i];
        pf->revents = 0;
        --n;
        if (!c) continue;
        const uint32_t had = c->epReady;
        if (r & (POLLERR | POLLNVAL)) {
            c->epReady |= WXNET_EV_ERROR;
        } else {
            if (r & kPollIn) {
                c->epReady |= c->epEvents & EV_IN;
                if (c->epEvents & WXNET_EV_RTMO) x_CancelTmo(ep, c, WXNET_EV_RTMO);
            }
            if (r & POLLOUT) {
                c->epReady |= c->epEvents & EV_OUT;
                pf->events = static_cast<short>(pf->events & ~POLLOUT);   // wxnetepAutoClr
                if (c->epEvents & WXNET_EV_WTMO) x_CancelTmo(ep, c, WXNET_EV_WTMO);
            }
            if (r & POLLHUP) {
                if (c->epEvents & EV_IN) {
                    c->epReady |= c->epEvents & EV_IN;
                    if (c->epEvents & WXNET_EV_RTMO) x_CancelTmo(ep, c, WXNET_EV_RTMO);
                }
                if (c->epEvents & EV_OUT) c->epReady |= WXNET_EV_ERROR;
            }
        }
        if (pf->events == 0) {
            // What poll says of an entry that asks for nothing it says again
            // at once: the entry waits for interest, and the connection is
            // queued only when it has something new.
            x_Park(pf);
            if (c->epReady == had) continue;
        }
        x_Queue(ep, c);
    }
    // 5.
    const int64_t now = wxnetiClockTick();
    if (now >= ep->nextDrive) {
        if (ep->tq) wxnettqDrv(ep->tq);
        ep->nextDrive = now + wxnetiClockTicksPerSec();
    }
    // 6.
    *ready = ep->ready;
    ep->ready = nullptr;
    return 0;
}

uint32_t epPst(wxnetepT *ep)
{
    const unsigned char b = 0x50;
    if (!ep || ep->wtrSock < 0) return WXNET_FAILURE;
    return send(ep->wtrSock, &b, 1, 0) == 1 ? 0 : WXNET_FAILURE;
}

}  // namespace

void wxnetepTmrCb(void *arg, pdtmTmrT *tmr)
{
    wxnetiConT *con = static_cast<wxnetiConT *>(arg);
    if (!con || !con->utg || !con->utg->ep) return;
    uint32_t ev;
    if (tmr == con->epTimers[0]) ev = WXNET_EV_RTMO;
    else if (tmr == con->epTimers[1]) ev = WXNET_EV_WTMO;
    else ev = WXNET_EV_UTMO;
    if (!(con->epEvents & ev)) return;   // no longer wanted
    con->epReady |= ev;
    x_Queue(con->utg->ep, con);
}

const wxnetepOpsT wxnetepv = {epIni, epTrm, epRsz, epAdd, epRmv, epSet, epClr, epMut, epTmr, epGet, epWat, epPst};
const wxnetEvTabEntryT wxnetEvTab[5] = {
    {"POLL", &wxnetepv}, {"SELECT", nullptr}, {"DEVPOLL", nullptr}, {"IOC", nullptr}, {"EPOLL", &wxnetepEpv}};
const wxnetepOpsT *wxnetepp = &wxnetepEpv;
