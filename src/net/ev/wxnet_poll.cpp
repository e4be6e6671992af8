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

const short kPollIn = POLLIN | POLLRDNORM;

short x_PollEvents(uint32_t ev)
{
    short pe = 0;
    if (ev & WXNET_EPI_IN) pe = static_cast<short>(pe | kPollIn);
    if (ev & WXNET_EPI_OUT) pe = static_cast<short>(pe | POLLOUT);
    return pe;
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

// Write interest is one-shot: a writable socket is reported once.
void wxnetepAutoClr(struct pollfd *pf) { pf->events = static_cast<short>(pf->events & ~POLLOUT); }

// A connection is in the set when its entry exists and is its own.
int x_InSet(const wxnetepT *ep, const wxnetiConT *con)
{
    return con->pos >= ep->lo && con->pos < ep->hi && ep->cons[con->pos] == con;
}

void wxnetepWtrTrm(wxnetepT *ep)
{
    if (ep->wtrSock >= 0) {
        if (ep->wtrPfd) ep->wtrPfd->fd = -1;
        close(ep->wtrSock);
        ep->wtrSock = -1;
    }
}

// The wake-up socket: a datagram socket on the loopback address that is
// connected to itself.  0, or errno.
int wxnetepWtrIni(wxnetepT *ep)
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

void wxnetepTrm(wxnetepT **pep)
{
    if (!pep || !*pep) return;
    wxnetepT *ep = *pep;
    wxnetepWtrTrm(ep);
    wxnetepFree(pep);
}

uint32_t wxnetepIni(wxmmCtx *ctx, wxnetepT **pep, wxnettq tq, uint32_t budget, wxnetErrT *err)
{
    // 1.
    wxnetepT *ep = wxnetepNew(&wxnetepv, ctx, tq, budget);
    // 2. One block: slack for the page alignment, the poll entries, then
    // the connection pointers right behind them.
    const uint64_t bytes = 4096u + static_cast<uint64_t>(ep->cap) * (sizeof(struct pollfd) + sizeof(wxnetiConT *));
    if (bytes > 0x7fffffffu || ep->cap == 0) {
        return wxnetepIniFail(ep, pep, err, ENOMEM);
    }
    ep->mem = wxnetepAlloc(ctx, bytes);
    const uintptr_t base = (reinterpret_cast<uintptr_t>(ep->mem) + 4095u) & ~static_cast<uintptr_t>(4095u);
    ep->pfds = reinterpret_cast<struct pollfd *>(base);
    for (uint32_t i = 0; i < ep->cap; ++i) ep->pfds[i].fd = -1;
    ep->cons = reinterpret_cast<wxnetiConT **>(ep->pfds + ep->cap);
    // 3. and 4.
    const int e = wxnetepWtrIni(ep);
    if (e != 0) {
        return wxnetepIniFail(ep, pep, err, e);
    }
    *pep = ep;
    return 0;
}

uint32_t wxnetepAdd(wxnetepT *ep, wxnetiConT *con, uint32_t events)
{
    if (events == 0) return 0;
    con->epMark = WXNET_EP_MARK;
    if (wxnetepFull(ep, con)) return WXNET_FAILURE;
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

void wxnetepRmv(wxnetepT *ep, wxnetiConT *con)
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
    wxnetepUnqueue(ep, con);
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
    wxnetepRelTmrs(ep, con);
}

void wxnetepSet(wxnetepT *ep, wxnetiConT *con, uint32_t events)
{
    // Only interest bits are set here; time-outs are armed by Tmr.
    events &= WXNET_EPI_INTEREST;
    if (con->epEvents == 0 || !x_InSet(ep, con)) {
        if (con->pos >= 0 && !x_InSet(ep, con)) con->pos = -1;
        if (con->pos >= 0) {
            // In the set with time-outs only, left there by a cancelled
            // time-out: take the interest in place rather than a second entry.
            x_Ask(con, &ep->pfds[con->pos], x_PollEvents(events));
            con->epEvents = events;
            return;
        }
        if (wxnetepAdd(ep, con, events) != 0) wxnetepFail(ep, con);
        return;
    }
    x_Ask(con, &ep->pfds[con->pos], x_PollEvents(events));
    con->epEvents = events | (con->epEvents & WXNET_EPI_TIMEOUTS);
}

void wxnetepClr(wxnetepT *ep, wxnetiConT *con, uint32_t events)
{
    if (con->epEvents == 0 || !x_InSet(ep, con)) return;
    con->epEvents &= ~events;
    if (con->epEvents == 0) {
        wxnetepRmv(ep, con);
        return;
    }
    struct pollfd *pf = &ep->pfds[con->pos];
    if (events & WXNET_EPI_IN) pf->events = static_cast<short>(pf->events & ~kPollIn);
    if (events & WXNET_EPI_OUT) pf->events = static_cast<short>(pf->events & ~POLLOUT);
}

void epTmr(wxnetepT *ep, wxnetiConT *con, uint32_t event, uint64_t ms)
{
    // An entry taken over by another connection is no longer this one's.
    if (con->pos >= 0 && !x_InSet(ep, con)) con->pos = -1;
    wxnetepTmr(ep, con, event, ms);
}

uint32_t wxnetepWat(wxnetepT *ep, wxnetiConT **ready, uint32_t ms)
{
    // 1.
    const int timeout = ep->ready ? 0 : static_cast<int>(ms);
    int n = poll(ep->pfds + ep->lo, static_cast<nfds_t>(ep->hi - ep->lo), timeout);
    // 2.
    if (n < 0) {
        wxnetTrace("wxnetepWait: [gbl=%p] poll failed=%d errno=%d\n", static_cast<void *>(ep), n, errno);
        wxnetepHandOver(ep, ready, 0);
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
        uint32_t seen = 0;
        if (r & (POLLERR | POLLNVAL)) {
            seen = WXNET_EV_ERROR;
        } else {
            if (r & kPollIn) seen |= WXNET_EV_READ;
            if (r & POLLOUT) {
                seen |= WXNET_EV_WRITE;
                wxnetepAutoClr(pf);
            }
            if (r & POLLHUP) seen |= WXNET_EPI_HUP;
        }
        wxnetepNote(ep, c, seen);
        if (pf->events == 0) {
            // What poll says of an entry that asks for nothing it says again
            // at once: the entry waits for interest, and the connection is
            // queued only when it has something new.
            x_Park(pf);
            if (c->epReady == had) continue;
        }
        wxnetepQueue(ep, c);
    }
    // 5. and 6.
    wxnetepHandOver(ep, ready, 1);
    return 0;
}

uint32_t wxnetepPst(wxnetepT *ep)
{
    const unsigned char b = 0x50;
    if (!ep || ep->wtrSock < 0) return WXNET_FAILURE;
    return send(ep->wtrSock, &b, 1, 0) == 1 ? 0 : WXNET_FAILURE;
}

}  // namespace

const wxnetepOpsT wxnetepv = {wxnetepIni, wxnetepTrm, wxnetepRsz, wxnetepAdd, wxnetepRmv, wxnetepSet,
                              wxnetepClr, wxnetepMut, epTmr, wxnetepGet, wxnetepWat, wxnetepPst};
