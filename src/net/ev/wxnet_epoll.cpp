// The epoll event port of a NetUser thread: the same operations as the
// poll port, but the kernel keeps the watched set, so a wait costs what is
// ready rather than what is watched (with a thousand kept-alive clients a
// poll pass walks a thousand entries to find a handful).  A data
// connection is registered once, edge-triggered for reading and writing,
// so that its interest changes (a read muted and unmuted, a one-shot
// write) cost no epoll_ctl call: what the kernel reports while nobody asks
// is kept in epSeen and handed to the interest when it comes back (the
// transfer passes clear what was seen when the socket would block in it,
// and a receive request finding nothing seen since waits for the edge
// without trying).  Listeners and TLS connections, whose
// readers may leave bytes in the socket, are level-triggered with the
// kernel mask following the interest: it grows when asked and shrinks when
// the kernel reports what nobody wants.  The wake-up is an eventfd.
#include <cerrno>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include "net/wxnet_int.h"

namespace {

// epKern: the kernel mask of the registration, whether there is one and
// whether it is edge-triggered.
enum : uint32_t { KERN_ON = 0x80000000u, KERN_ET = WXNET_EPK_ET, KERN_MASK = EPOLLIN | EPOLLOUT };
// epSeen: on the recheck list.
enum : uint32_t { SEEN_RECHECK = 0x40000000u };
static_assert(WXNET_SEEN_IN == EPOLLIN && WXNET_SEEN_OUT == EPOLLOUT && WXNET_SEEN_HUP == EPOLLHUP &&
                  WXNET_SEEN_RDHUP == EPOLLRDHUP,
              "seen bits are the kernel's");
// Events taken from the kernel in one wait.
const uint32_t kBatch = 512;

uint32_t x_Mask(uint32_t ev)
{
    uint32_t m = 0;
    if (ev & WXNET_EPI_IN) m |= EPOLLIN;
    if (ev & WXNET_EPI_OUT) m |= EPOLLOUT;
    return m;
}

int x_InSet(const wxnetiConT *con) { return con->pos >= 0; }

// The registration's descriptor is still this connection's open socket
// (a socket closed before its removal has left the kernel's set with it).
int x_OwnFd(const wxnetiConT *con)
{
    return con->epFd >= 0 && (con->fd == con->epFd || con->sock == con->epFd);
}

void x_KernDrop(wxnetepT *ep, wxnetiConT *con)
{
    if (!(con->epKern & KERN_ON)) return;
    if (x_OwnFd(con)) (void)epoll_ctl(ep->epfd, EPOLL_CTL_DEL, con->epFd, nullptr);
    con->epKern = 0;
}

int x_WantEt(const wxnetiConT *con) { return !con->ssl && con->kind != WXNET_KIND_LSN; }

// Makes the kernel watch at least what the interest asks for.  A failed
// registration is an error event of the connection.
void x_KernGrow(wxnetepT *ep, wxnetiConT *con)
{
    const uint32_t want = x_Mask(con->epEvents);
    if (!want) return;
    const uint32_t et = x_WantEt(con) ? KERN_ET : 0u;
    const int on = (con->epKern & KERN_ON) != 0;
    if (on && (con->epKern & KERN_ET) == et && (con->epKern & want) == want) return;
    epoll_event e{};
    e.data.ptr = con;
    // The peer's end of stream is asked for too: it often comes in the
    // same report as the last bytes, and a read that takes those bytes
    // short of its room must not take the socket for empty.
    if (et) e.events = EPOLLIN | EPOLLOUT | EPOLLRDHUP | EPOLLET;
    else e.events = ((on && !(con->epKern & KERN_ET)) ? (con->epKern & KERN_MASK) : 0u) | want;
    int rc;
    if (on) {
        rc = epoll_ctl(ep->epfd, EPOLL_CTL_MOD, con->epFd, &e);
    } else {
        con->epFd = con->sock;
        con->epSeen &= SEEN_RECHECK;
        rc = epoll_ctl(ep->epfd, EPOLL_CTL_ADD, con->epFd, &e);
        if (rc != 0 && errno == EEXIST) rc = epoll_ctl(ep->epfd, EPOLL_CTL_MOD, con->epFd, &e);
    }
    if (rc != 0) {
        wxnetTrace("wxnetepoll: epoll_ctl con=%p soc=%d errno=%d\n", static_cast<void *>(con), con->sock, errno);
        wxnetepFail(ep, con);
        return;
    }
    con->epKern = KERN_ON | et | (e.events & KERN_MASK);
}

// An edge-triggered connection whose interest grew: what the kernel
// reported meanwhile is its event now (at worst a try that would block).
void x_Seen(wxnetepT *ep, wxnetiConT *con, uint32_t gained)
{
    if (!(con->epKern & KERN_ET) || !con->epSeen) return;
    const uint32_t had = con->epReady;
    // What was seen stays until a transfer pass finds the socket empty
    // (or full).
    if ((gained & WXNET_EPI_IN) && (con->epSeen & (EPOLLIN | EPOLLHUP))) con->epReady |= gained & WXNET_EPI_IN;
    if ((gained & WXNET_EPI_OUT) && (con->epSeen & EPOLLOUT)) con->epReady |= gained & WXNET_EPI_OUT;
    if ((gained & WXNET_EPI_OUT) && (con->epSeen & EPOLLHUP)) con->epReady |= WXNET_EV_ERROR;
    if (con->epReady != had) wxnetepQueue(ep, con);
}

// After a report: the kernel stops watching what nobody asks for.  With no
// interest left the registration goes, since a hang-up is reported whatever
// the mask; the next interest registers again and hears of it then.
void x_KernShrink(wxnetepT *ep, wxnetiConT *con, uint32_t reported)
{
    if (con->epKern & KERN_ET) return;
    const uint32_t want = x_Mask(con->epEvents);
    if (!(reported & (EPOLLHUP | EPOLLERR)) && !(reported & KERN_MASK & ~want)) return;
    if (!want) {
        x_KernDrop(ep, con);
        return;
    }
    if ((con->epKern & KERN_MASK) == want) return;
    epoll_event e{};
    e.data.ptr = con;
    e.events = want;
    if (epoll_ctl(ep->epfd, EPOLL_CTL_MOD, con->epFd, &e) == 0) con->epKern = KERN_ON | want;
}

// ---- operations --------------------------------------------------------

void epTrm(wxnetepT **pep)
{
    if (!pep || !*pep) return;
    wxnetepT *ep = *pep;
    if (ep->wtrSock >= 0) close(ep->wtrSock);
    if (ep->epfd >= 0) close(ep->epfd);
    wxnetepFree(pep);
}

uint32_t epIni(wxmmCtx *ctx, wxnetepT **pep, wxnettq tq, uint32_t budget, wxnetErrT *err)
{
    wxnetepT *ep = wxnetepNew(&wxnetepEpv, ctx, tq, budget);
    ep->nevs = ep->cap < kBatch ? ep->cap : kBatch;
    int e = 0;
    if (ep->cap == 0) e = ENOMEM;
    if (!e) {
        ep->mem = wxnetepAlloc(ctx, static_cast<uint64_t>(ep->nevs) * sizeof(epoll_event));
        ep->epfd = epoll_create1(EPOLL_CLOEXEC);
        if (ep->epfd < 0) e = errno;
    }
    if (!e) {
        ep->wtrSock = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
        if (ep->wtrSock < 0) e = errno;
    }
    if (!e) {
        epoll_event ev{};
        ev.events = EPOLLIN;
        ev.data.ptr = nullptr;   // the wake-up
        if (epoll_ctl(ep->epfd, EPOLL_CTL_ADD, ep->wtrSock, &ev) != 0) e = errno;
    }
    if (e) {
        return wxnetepIniFail(ep, pep, err, e);
    }
    // The count of entries in use, as the poll port keeps it (the wake-up
    // takes one): the admission check of the accept pass reads it.
    ep->lo = 0;
    ep->hi = 1;
    *pep = ep;
    return 0;
}

void epSet(wxnetepT *ep, wxnetiConT *con, uint32_t events);

uint32_t epAdd(wxnetepT *ep, wxnetiConT *con, uint32_t events)
{
    if (events == 0) return 0;
    if (x_InSet(con)) {
        // Already watched: the events join its interest.
        epSet(ep, con, (con->epEvents & WXNET_EPI_INTEREST) | events);
        if (events & WXNET_EPI_TIMEOUTS) con->epEvents |= events & WXNET_EPI_TIMEOUTS;
        return 0;
    }
    con->epMark = WXNET_EP_MARK;
    if (wxnetepFull(ep, con)) return WXNET_FAILURE;
    con->epKern = 0;
    con->epFd = -1;
    con->epReady = 0;
    con->epEvents = events;
    x_KernGrow(ep, con);
    if (con->epReady & WXNET_EV_ERROR) {
        con->epEvents = 0;
        return WXNET_FAILURE;
    }
    con->pos = ep->hi++;
    wxnetTrace("wxnetepAdd:ADD gbl=%p con=%p soc=%d ev=%u n=%d\n", static_cast<void *>(ep), static_cast<void *>(con),
               con->sock, events, ep->hi);
    return 0;
}

void epRmv(wxnetepT *ep, wxnetiConT *con)
{
    if (!x_InSet(con)) {
        con->pos = -1;
        return;
    }
    x_KernDrop(ep, con);
    con->pos = -1;
    con->epFd = -1;
    if (ep->hi > 1) --ep->hi;
    wxnetepRelTmrs(ep, con);
    // Nothing of the port may point at it once it is released (another
    // thread may take it up for its own port).
    wxnetepUnqueue(ep, con);
    if (con->epSeen & SEEN_RECHECK) {
        for (wxnetiConT **at = &ep->recheck; *at; at = &(*at)->epRecheck)
            if (*at == con) {
                *at = con->epRecheck;
                break;
            }
        con->epRecheck = nullptr;
        con->epSeen &= ~SEEN_RECHECK;
    }
}

void epSet(wxnetepT *ep, wxnetiConT *con, uint32_t events)
{
    events &= WXNET_EPI_INTEREST;
    if (!x_InSet(con)) {
        if (epAdd(ep, con, events) != 0) wxnetepFail(ep, con);
        return;
    }
    const uint32_t gained = events & ~con->epEvents;
    con->epEvents = events | (con->epEvents & WXNET_EPI_TIMEOUTS);
    x_KernGrow(ep, con);
    x_Seen(ep, con, gained);
}

void epClr(wxnetepT *ep, wxnetiConT *con, uint32_t events)
{
    (void)ep;
    // The kernel's mask is narrowed when it reports what was cleared.
    if (con->epEvents == 0 || !x_InSet(con)) return;
    con->epEvents &= ~events;
}

void epGet(wxnetepT *ep, wxnetiConT *con, uint32_t *out)
{
    wxnetepGet(ep, con, out);
    // A read handed to an edge-triggered connection is looked at again
    // after its pass: a pass that ended neither blocked nor short (an end
    // of stream, an error) left the socket readable with no edge to come.
    if ((*out & WXNET_EPI_IN) && (con->epKern & KERN_ET) && !(con->epSeen & SEEN_RECHECK)) {
        con->epSeen |= SEEN_RECHECK;
        con->epRecheck = ep->recheck;
        ep->recheck = con;
    }
}

uint32_t epWat(wxnetepT *ep, wxnetiConT **ready, uint32_t ms)
{
    for (wxnetiConT *c = ep->recheck; c;) {
        wxnetiConT *next = c->epRecheck;
        c->epRecheck = nullptr;
        c->epSeen &= ~SEEN_RECHECK;
        if (x_InSet(c) && !(c->flags.load() & WXNET_CF_RELEASED) && (c->epKern & KERN_ET) &&
            (c->epSeen & (EPOLLIN | EPOLLHUP)) && (c->epEvents & WXNET_EPI_IN)) {
            c->epReady |= c->epEvents & WXNET_EPI_IN;
            wxnetepQueue(ep, c);
        }
        c = next;
    }
    ep->recheck = nullptr;
    const int timeout = ep->ready ? 0 : static_cast<int>(ms);
    epoll_event *evs = static_cast<epoll_event *>(ep->mem);
    const int n = epoll_wait(ep->epfd, evs, static_cast<int>(ep->nevs), timeout);
    if (n < 0) {
        wxnetTrace("wxnetepWait: [gbl=%p] epoll_wait failed errno=%d\n", static_cast<void *>(ep), errno);
        wxnetepHandOver(ep, ready, 0);
        return WXNET_FAILURE;
    }
    for (int i = 0; i < n; ++i) {
        const uint32_t r = evs[i].events;
        wxnetiConT *c = static_cast<wxnetiConT *>(evs[i].data.ptr);
        if (!c) {
            uint64_t v;
            (void)read(ep->wtrSock, &v, sizeof v);
            continue;
        }
        if (!x_InSet(c)) continue;
        const uint32_t had = c->epReady;
        if (c->epKern & KERN_ET) {
            // Kept for an interest that comes later, also when taken now:
            // a reader may stop before the socket is empty, a writer may
            // ask again before it filled it.  The transfer passes clear a
            // direction when the socket would block in it.
            c->epSeen |= r & (EPOLLIN | EPOLLOUT | EPOLLHUP | EPOLLRDHUP);
        }
        uint32_t seen = 0;
        if (r & EPOLLERR) {
            seen = WXNET_EV_ERROR;
        } else {
            if (r & EPOLLIN) seen |= WXNET_EV_READ;
            if (r & EPOLLOUT) seen |= WXNET_EV_WRITE;
            if (r & EPOLLHUP) seen |= WXNET_EPI_HUP;
        }
        wxnetepNote(ep, c, seen);
        // An error is kept in the connection's events until it is closed:
        // the kernel, which would report it on every wait, stops watching.
        if (r & EPOLLERR) x_KernDrop(ep, c);
        else x_KernShrink(ep, c, r);
        if (c->epReady != had) wxnetepQueue(ep, c);
    }
    wxnetepHandOver(ep, ready, 1);
    return 0;
}

uint32_t epPst(wxnetepT *ep)
{
    const uint64_t one = 1;
    if (!ep || ep->wtrSock < 0) return WXNET_FAILURE;
    return write(ep->wtrSock, &one, sizeof one) == static_cast<ssize_t>(sizeof one) ? 0 : WXNET_FAILURE;
}

}  // namespace

const wxnetepOpsT wxnetepEpv = {epIni, epTrm, wxnetepRsz, epAdd, epRmv, epSet,
                                epClr, wxnetepMut, wxnetepTmr, epGet, epWat, epPst};
