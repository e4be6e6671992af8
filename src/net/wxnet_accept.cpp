// Accepting on a listener: every pending socket becomes an inbound
// connection that is admitted against its port's and its user's limits,
// parked in the listener group's internal backlog, or dropped; the backlog
// drain admits parked connections later, and the user event callback hears
// of the port's suspension and resumption.  The admission records (one per
// listener group, one per source address) count every connection's state
// and hold the bounds of the waiting set.  Also the cache of local address
// texts.
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/ioctl.h>

#include "logging/wxlg.h"
#include "wxnet_int.h"

// Family, address and port of a socket address (an IPv4-mapped IPv6
// address as IPv4).
void wxnetiSplitSockAddr(const void *sa, uint16_t *family, uint8_t *addr, uint16_t *port)
{
    const sockaddr *s = static_cast<const sockaddr *>(sa);
    memset(addr, 0, 16);
    if (s->sa_family == AF_INET) {
        const sockaddr_in *a = static_cast<const sockaddr_in *>(sa);
        *family = AF_INET;
        memcpy(addr, &a->sin_addr, 4);
        *port = ntohs(a->sin_port);
        return;
    }
    const sockaddr_in6 *a = static_cast<const sockaddr_in6 *>(sa);
    *port = ntohs(a->sin6_port);
    if (IN6_IS_ADDR_V4MAPPED(&a->sin6_addr)) {
        *family = AF_INET;
        memcpy(addr, reinterpret_cast<const uint8_t *>(&a->sin6_addr) + 12, 4);
        return;
    }
    *family = AF_INET6;
    memcpy(addr, &a->sin6_addr, 16);
}

std::atomic<wxnetAdmitHookFn> wxnetAdmitHook{nullptr};

namespace {

int x_SameAddr(const uint8_t *a, uint16_t af, uint16_t bf, const uint8_t *b)
{
    return af == bf && memcmp(a, b, af == AF_INET ? 4 : 16) == 0;
}

uint32_t x_AddrHash(uint16_t family, const uint8_t *addr)
{
    // FNV-1a over the address bytes.
    uint32_t h = 2166136261u ^ family;
    for (uint32_t i = 0; i < (family == AF_INET ? 4u : 16u); ++i) h = (h ^ addr[i]) * 16777619u;
    return h;
}

int x_AddrFree(const wxnetAdmitAddrT *e)
{
    for (uint32_t k = 0; k < WXNET_ADM_STATES; ++k)
        if (e->count[k]) return 0;
    return 1;
}

// The slot of an address's record in the user's table: the one that holds
// it within the address's window, else a free one there when take is set;
// -1 when none.  Under the user mutex.
int32_t x_AddrSlot(wxnetUserT *user, uint16_t family, const uint8_t *addr, int take)
{
    if (family != AF_INET && family != AF_INET6) return -1;
    if (!user->admAddrs) {
        if (!take) return -1;
        user->admAddrs = static_cast<wxnetAdmitAddrT *>(
            wxmmMallocF(user->conCtx, static_cast<int32_t>(WXNET_ADM_ADDR_SLOTS * sizeof(wxnetAdmitAddrT)),
                        &initValZero_wxmmg, WXMM_COMMENT));
        if (!user->admAddrs) return -1;
    }
    const uint32_t h = x_AddrHash(family, addr);
    int32_t free = -1;
    for (uint32_t i = 0; i < WXNET_ADM_ADDR_PROBE; ++i) {
        const uint32_t at = (h + i) % WXNET_ADM_ADDR_SLOTS;
        wxnetAdmitAddrT *e = &user->admAddrs[at];
        if (x_AddrFree(e)) {
            if (free < 0) free = static_cast<int32_t>(at);
            continue;
        }
        if (x_SameAddr(e->addr, e->family, family, addr)) return static_cast<int32_t>(at);
    }
    if (!take || free < 0) return -1;
    wxnetAdmitAddrT *e = &user->admAddrs[free];
    e->family = family;
    memset(e->addr, 0, sizeof e->addr);
    memcpy(e->addr, addr, family == AF_INET ? 4 : 16);
    return free;
}

// The group's bounds as they stand: the port's slots (which closing
// connections hold too), the backlog's places and the waiting set's.
void x_Bounds(const wxnetiConT *lead, uint32_t *bound)
{
    bound[WXNET_ADM_NONE] = 0;
    bound[WXNET_ADM_ADMITTED] = lead->ansMax;
    bound[WXNET_ADM_PARKED] = lead->iblMax;
    bound[WXNET_ADM_ASIDE] = WXNET_ADM_ASIDE_PER_GROUP;
    bound[WXNET_ADM_CLOSING] = lead->ansMax;
}

}  // namespace

void wxnetiAdmitMove(wxnetUserT *user, wxnetiConT *con, uint32_t to)
{
    const uint32_t from = con->admState;
    if (from == to || to >= WXNET_ADM_STATES || con->kind != WXNET_KIND_IN) return;
    if (from == WXNET_ADM_NONE) con->admAddr = x_AddrSlot(user, con->remoteFamily, con->remoteAddr, 1);
    con->admState = to;
    if (con->admAddr >= 0 && user->admAddrs) {
        wxnetAdmitAddrT *e = &user->admAddrs[con->admAddr];
        if (from != WXNET_ADM_NONE && e->count[from]) --e->count[from];
        if (to != WXNET_ADM_NONE) ++e->count[to];
    }
    if (to == WXNET_ADM_NONE) con->admAddr = -1;
    wxnetiConT *lead = con->listener;
    // The listener may have been closed before its connections.
    if (!lead || (lead->flags.load() & WXNET_CF_RELEASED)) return;
    if (from != WXNET_ADM_NONE && lead->adm.count[from]) --lead->adm.count[from];
    if (to != WXNET_ADM_NONE) ++lead->adm.count[to];
    x_Bounds(lead, lead->adm.bound);
    if (wxnetAdmitHookFn hook = wxnetAdmitHook.load(std::memory_order_acquire)) hook(lead, &lead->adm, from, to);
}

void wxnetAdmitOf(const wxnetiConT *leader, wxnetAdmitT *out)
{
    memset(out, 0, sizeof *out);
    if (!leader || leader->kind != WXNET_KIND_LSN) return;
    wxnetUserT *user = leader->ugbl;
    wxtdMutex_WaitForLockF(&user->userMutex, WXMM_COMMENT);
    memcpy(out->count, leader->adm.count, sizeof out->count);
    x_Bounds(leader, out->bound);
    wxtdMutex_UnlockF(&user->userMutex, WXMM_COMMENT);
}

void wxnetAdmitOfAddr(wxnetUserT *user, uint16_t family, const uint8_t *addr, wxnetAdmitT *out)
{
    memset(out, 0, sizeof *out);
    if (!user || !addr) return;
    wxtdMutex_WaitForLockF(&user->userMutex, WXMM_COMMENT);
    const int32_t at = x_AddrSlot(user, family, addr, 0);
    if (at >= 0) memcpy(out->count, user->admAddrs[at].count, sizeof out->count);
    out->bound[WXNET_ADM_ASIDE] = WXNET_ADM_ASIDE_PER_ADDR;
    wxtdMutex_UnlockF(&user->userMutex, WXMM_COMMENT);
}

namespace {

void x_UserEvent(wxnetUserT *user, uint32_t event, wxnetiConT *lead, uint32_t value)
{
    if (!user->eventCb) return;
    wxnetUserEventT ev;
    ev.event = event;
    ev.listener = lead;
    ev.value = value;
    (void)user->eventCb(&ev);
}

// Hands an admitted connection to its owner: through the server-side
// handshake when the port is SSL, else straight to the accept callback.
// A connection that belongs to another NetUser thread goes there with
// what the hand-over needs (the port may close meanwhile), and this
// thread leaves it alone from then on.
void x_HandOver(wxnetiUsrThrT *utg, wxnetiConT *lead, wxnetiConT *con)
{
    if (con->utg != utg) {
        wxnetOpT *op = wxnetiOpGet();
        op->code = wxnetOpAdopt;
        op->state = 1;
        op->utg = con->utg;
        op->con = con;
        op->u.adopt.lead = lead;
        op->u.adopt.ssl = lead->ssl;
        op->u.adopt.cb = lead->acceptCb;
        op->u.adopt.cbData = lead->acceptData;
        wxnetiOpDispatch(con->ugbl, op);
        return;
    }
    if (lead->ssl) {
        con->ssl = lead->ssl;
        wxnetsslNewCon(utg, con, nullptr, nullptr);
        return;
    }
    if (lead->acceptCb) lead->acceptCb(lead, con, lead->acceptData);
}

// The group's answer for a connection closed unanswered, sent on its
// socket as it stands: a short response fits a fresh socket's send buffer,
// and a client that reads it learns why the server closed.
void x_SendRoomAnswer(const wxnetiConT *lead, int32_t fd)
{
    const char *bytes = lead ? lead->roomAnswer.load(std::memory_order_acquire) : nullptr;
    if (!bytes || !lead->roomAnswerLen || lead->ssl || fd < 0) return;
    (void)send(fd, bytes, lead->roomAnswerLen, MSG_NOSIGNAL | MSG_DONTWAIT);
}

// Drops an accepted connection that is neither admitted nor parked.
void x_Drop(wxnetiConT *con, uint32_t status)
{
    x_SendRoomAnswer(con->listener ? wxnetiLeaderOf(con->listener) : nullptr, wxnetSocketOf(con));
    wxnetiIoLog(con, &con->err, WXLG_IOOP_OPEN, status, nullptr);
    wxnetiCloseCon(con);
}

// Bytes the client sent that this server has not read yet: a head that
// waits for the server's own turn to read it is not slow, and closing it
// would lose a request that may have arrived whole.  Its grace counts on
// once the server reads what is there.
int x_UnreadBytes(const wxnetiConT *c)
{
    const int32_t fd = wxnetSocketOf(c);
    int n = 0;
    return fd >= 0 && ioctl(fd, FIONREAD, &n) == 0 && n > 0;
}

// When a newly admitted connection's head began, for the room-making: at
// the admission, since a wait in the backlog is not the client's doing;
// but a client that has sent nothing since its handshake has been silent
// from then on, in the kernel's listen queue too, so that a flood of such
// connections does not hold the real clients queued behind it back for a
// grace each.
int64_t x_HeadSince(const wxnetiConT *con)
{
    const int64_t now = wxnetiClockTick();
    const int32_t fd = wxnetSocketOf(con);
    tcp_info ti{};
    socklen_t len = sizeof ti;
    if (fd < 0 || x_UnreadBytes(con) || getsockopt(fd, IPPROTO_TCP, TCP_INFO, &ti, &len) != 0) return now;
    return now - static_cast<int64_t>(static_cast<uint64_t>(ti.tcpi_last_data_recv) * wxnetiClockTicksPerSec() / 1000u);
}

// The admission test; on success the counts and the user's list take the
// connection.  Under the user mutex.
int x_Admit(wxnetUserT *user, wxnetiConT *lead, wxnetiConT *con)
{
    wxtdMutex_WaitForLockF(&user->userMutex, WXMM_COMMENT);
    const int ok = !(lead->lsnFlags & 1u) &&
                   (lead->anscon < lead->ansMin ||
                    (user->incon < user->params.maxIncon && lead->anscon < lead->ansMax));
    if (ok) {
        ++lead->anscon;
        ++user->incon;
        wxnetListAppend(&user->openCons, &con->link);
        con->flags.fetch_or(WXNET_CF_COUNTED);
        wxnetiAdmitMove(user, con, WXNET_ADM_ADMITTED);
        con->roomSince.store(x_HeadSince(con));
    } else {
        wxnetTrace("AnsUp: Overflow: user incon=%u max=%u:Port anscon=%u max=%u IBL=%u\n", user->incon.load(),
                   user->params.maxIncon, lead->anscon, lead->ansMax, lead->iblcnt);
    }
    wxtdMutex_UnlockF(&user->userMutex, WXMM_COMMENT);
    return ok;
}

// Closes the listener's pending socket without making a connection of
// it: a scratch record takes it over and resets it.
void x_DropPending(wxnetiUsrThrT *utg, wxnetiConT *lsn)
{
    wxnetiConT tmp;
    tmp.fd = -1;
    tmp.pendingFd = -1;
    tmp.tpFlags = 0;
    tmp.tpSpare = 0;
    wxnetErrT ce{};
    if (lsn->tp->Drap(utg->tp, lsn, &tmp, &ce) != 0) return;
    x_SendRoomAnswer(wxnetiLeaderOf(lsn), tmp.fd);
    (void)lsn->tp->Clos(utg->tp, &tmp, 1, &ce);
}

int x_SameLocal(const wxnetLocalIpT *e, uint32_t family, const uint8_t *addr)
{
    if (e->family != family) return 0;
    return memcmp(e->addr, addr, family == AF_INET ? 4 : 16) == 0;
}

const char *x_FindLocal(uint32_t family, const uint8_t *addr)
{
    const uint32_t n = wxnetLocalIpCnt.load(std::memory_order_acquire);
    for (uint32_t i = 0; i < n && i < 64; ++i)
        if (x_SameLocal(&wxnetLocalIps[i], family, addr)) return wxnetLocalIps[i].text;
    return nullptr;
}

}  // namespace

const char *wxnetiLocalIpGet(const void *sa, char *own)
{
    uint16_t family = 0, port = 0;
    uint8_t addr[16];
    wxnetiSplitSockAddr(sa, &family, addr, &port);
    const char *t = x_FindLocal(family, addr);
    if (t) return t;
    // The text of the address itself (a mapped address as IPv4).
    sockaddr_storage ss{};
    uint64_t len;
    if (family == AF_INET) {
        sockaddr_in *a = reinterpret_cast<sockaddr_in *>(&ss);
        a->sin_family = AF_INET;
        memcpy(&a->sin_addr, addr, 4);
        len = sizeof *a;
    } else {
        sockaddr_in6 *a = reinterpret_cast<sockaddr_in6 *>(&ss);
        a->sin6_family = AF_INET6;
        memcpy(&a->sin6_addr, addr, 16);
        len = sizeof *a;
    }
    wxtdMutex_WaitForLockF(&wxnetLock, WXMM_COMMENT);
    t = x_FindLocal(family, addr);
    if (!t) {
        const uint32_t n = wxnetLocalIpCnt.load(std::memory_order_relaxed);
        char text[46];
        text[0] = '\0';
        swxnetGetAddrStr(&ss, len, text);
        text[45] = '\0';
        if (n < 64) {
            wxnetLocalIpT *e = &wxnetLocalIps[n];
            e->family = family;
            memset(e->addr, 0, sizeof e->addr);
            memcpy(e->addr, addr, family == AF_INET ? 4 : 16);
            memcpy(e->text, text, sizeof text);
            e->text[sizeof e->text - 1] = '\0';
            // Visible only once complete.
            wxnetLocalIpCnt.store(n + 1, std::memory_order_release);
            t = e->text;
        } else {
            // A full cache must not hand out another address's text: the
            // connection keeps its own.
            memcpy(own, text, sizeof text);
            t = own;
        }
    }
    wxtdMutex_UnlockF(&wxnetLock, WXMM_COMMENT);
    return t;
}

namespace {

// Accept failures that leave the connection pending, so that the listener
// stays readable: polling it on would only fail the same way.
int x_Resting(uint32_t ose) { return ose == EMFILE || ose == ENFILE || ose == ENOBUFS || ose == ENOMEM; }

// Closes the user's connections that stood aside: they hold no slot, only
// a descriptor and their buffers while they wait to be refused, and are
// the first to go when the process has no room for a new connection.
// Their sockets are shut down and their owners' waits woken, so that the
// owners end them now rather than after their delay.  Returns how many.
uint32_t x_CloseAside(wxnetUserT *user)
{
    uint32_t n = 0;
    wxtdMutex_WaitForLockF(&user->userMutex, WXMM_COMMENT);
    for (wxnetLinkT *k = user->openCons.head; k; k = k->next) {
        wxnetiConT *c = static_cast<wxnetiConT *>(k->obj);
        if (c->admState != WXNET_ADM_ASIDE) continue;
        if (c->roomMark.exchange(WXNET_ROOM_TAKEN) == WXNET_ROOM_TAKEN) continue;
        const int32_t fd = wxnetSocketOf(c);
        if (fd >= 0) (void)shutdown(fd, SHUT_RDWR);
        if (c->asideWake) c->asideWake(c->asideData);
        c->asideWake = nullptr;
        wxnetTrace("Rest: connection %u closed (waiting to be refused)\n", c->conId);
        ++n;
    }
    wxtdMutex_UnlockF(&user->userMutex, WXMM_COMMENT);
    return n;
}

// Takes the listener out of the poll until its retry timer; the first
// rest since the last accept is reported.  Connections that only wait to
// be refused give their descriptors up first: when there were some, the
// listener tries again as soon as their owners can have ended them.
void x_Rest(wxnetiUsrThrT *utg, wxnetiConT *lsn, uint32_t ose)
{
    const uint32_t woken = x_CloseAside(utg->ugbl);
    lsn->EVW &= ~WXNET_EV_ICALL;
    wxnetepp->Clr(utg->ep, lsn, WXNET_EV_ICALL);
    wxnetepp->Tmr(utg->ep, lsn, WXNET_EV_RTMO, woken ? WXNET_ACCEPT_RETRY_SOON_MS : WXNET_ACCEPT_RETRY_MS);
    lsn->lsnBackoff |= 1u;
    if (lsn->lsnBackoff & 2u) return;
    lsn->lsnBackoff |= 2u;
    const uint16_t port = swxnetSockLocalPort(lsn->sock);
    const char *text = lsn->localText ? lsn->localText : "";
    wxtx why = {0, nullptr};
    swxnetErrGetOsdMsg(ose, &why);
    wxlgReport_Inform(11944, wxlgModIo, wxlgSevWarning, text, static_cast<int>(port), why.ptr, static_cast<int>(ose));
}

// The listener's admitted connections for an event's figure: counted
// under the user mutex by whichever thread admits or closes one.
uint32_t x_Admitted(wxnetUserT *user, const wxnetiConT *lead)
{
    wxtdMutex_WaitForLockF(&user->userMutex, WXMM_COMMENT);
    const uint32_t n = lead->anscon;
    wxtdMutex_UnlockF(&user->userMutex, WXMM_COMMENT);
    return n;
}

// Full means that a connection accepted now could be neither admitted nor
// parked: the group's backlog is full (it fills only while admission
// fails).  Only a group whose owner asked for holding counts as full; a
// port that rejects on purpose keeps dropping.
int x_GroupFull(const wxnetiConT *lead)
{
    return (lead->lsnFlags & 2u) && lead->iblcnt >= lead->iblMax && !lead->reject.load();
}

// Leaves the pending connections in the kernel's listen queue, where the
// client waits for its turn instead of being closed without an answer:
// the listener goes out of the poll until a slot or a backlog place
// frees (x_Unhold).  The owner hears of it as a suspension.
void x_Hold(wxnetiUsrThrT *utg, wxnetiConT *lead, wxnetiConT *lsn)
{
    lsn->EVW &= ~WXNET_EV_ICALL;
    wxnetepp->Clr(utg->ep, lsn, WXNET_EV_ICALL);
    lsn->lsnBackoff |= 4u;
    if (lead->flags.load() & WXNET_CF_LSNHELD) return;
    lead->flags.fetch_or(WXNET_CF_LSNHELD);
    wxnetTrace("EvtIcall: group full, connections left in the listen queue\n");
    if (!(lead->flags.load() & WXNET_CF_LSNSUSP)) {
        lead->flags.fetch_or(WXNET_CF_LSNSUSP);
        wxnetiIoLog(lead, &lead->err, WXLG_IOOP_CONNECT, lead->err.pri, "[Listening suspended]");
        x_UserEvent(utg->ugbl, WXNET_UEVT_SUSPENDED, lead, x_Admitted(utg->ugbl, lead));
    }
}

// One held listener back into the poll, unless its owner stopped it
// meanwhile (its resumption polls it again).
void x_PollAgain(wxnetiUsrThrT *utg, wxnetiConT *m)
{
    if (!(m->lsnBackoff & 4u)) return;
    m->lsnBackoff &= ~4u;
    if (m->lsnFlags & 1u) return;
    m->EVW |= WXNET_EV_ICALL;
    wxnetepp->Set(utg->ep, m, m->EVW & ~m->EVM);
}

// Puts the group's held listeners back into the poll once room is made,
// and accepts what waited meanwhile.
void x_Unhold(wxnetiUsrThrT *utg, wxnetiConT *lead)
{
    if (!(lead->flags.load() & WXNET_CF_LSNHELD) || x_GroupFull(lead)) return;
    lead->flags.fetch_and(~WXNET_CF_LSNHELD);
    x_PollAgain(utg, lead);
    for (wxnetLinkT *k = lead->group.head; k; k = k->next) x_PollAgain(utg, static_cast<wxnetiConT *>(k->obj));
    // What waited is accepted now; a callback may close the port or fill
    // the group again, and then the rest waits.
    if (lead->EVW & WXNET_EV_ICALL) wxnetiEvtIcall(utg, lead);
    for (wxnetLinkT *k = lead->group.head; k; k = k->next) {
        if (lead->flags.load() & (WXNET_CF_RELEASED | WXNET_CF_LSNHELD)) return;
        wxnetiConT *m = static_cast<wxnetiConT *>(k->obj);
        if (m->EVW & WXNET_EV_ICALL) wxnetiEvtIcall(utg, m);
    }
}

// The chooser's pick: the longest idle kept-alive connection, else the
// longest arriving head past its grace; soonest is when the first head
// still in its grace passes it (-1 when none), owed the connections
// already chosen and not yet gone.  Under the user mutex.
struct x_RoomPick {
    wxnetiConT *con;
    uint32_t    mark;
    int64_t     soonest;
    uint32_t    owed;
};

x_RoomPick x_ChooseRoom(wxnetUserT *user, wxnetiConT *lead, int portFull, int64_t now, int64_t heardGrace,
                        int64_t silentGrace)
{
    x_RoomPick pick{nullptr, WXNET_ROOM_BUSY, -1, 0};
    wxnetiConT *idle = nullptr, *head = nullptr;
    int64_t idleSince = 0, headSince = 0;
    for (wxnetLinkT *k = user->openCons.head; k; k = k->next) {
        wxnetiConT *c = static_cast<wxnetiConT *>(k->obj);
        // A full port makes room among its own connections only.
        if (c->kind != WXNET_KIND_IN || (portFull && c->listener != lead)) continue;
        const uint32_t mark = c->roomMark.load();
        const int64_t since = c->roomSince.load();
        // One that stood aside holds no slot: closing it makes none.
        if (c->admState == WXNET_ADM_ASIDE) continue;
        if (mark == WXNET_ROOM_TAKEN) {
            ++pick.owed;
        } else if (mark == WXNET_ROOM_IDLE) {
            // A kept-alive connection whose next request has arrived but
            // not been read yet is not idle: closing it would drop that
            // request unanswered.
            if ((!idle || since < idleSince) && !x_UnreadBytes(c)) idle = c, idleSince = since;
        } else if (mark == WXNET_ROOM_HEAD) {
            const int64_t grace = (c->flags.load() & WXNET_CF_HEARD) ? heardGrace : silentGrace;
            if (now - since >= grace) {
                if ((!head || since < headSince) && !x_UnreadBytes(c)) head = c, headSince = since;
            } else if (pick.soonest < 0 || since + grace < pick.soonest) {
                pick.soonest = since + grace;
            }
        }
    }
    if (idle) pick.con = idle, pick.mark = WXNET_ROOM_IDLE;
    else if (head) pick.con = head, pick.mark = WXNET_ROOM_HEAD;
    return pick;
}

void x_MakeRoom(wxnetiUsrThrT *utg, wxnetiConT *lead);

void x_RoomTimer(wxnetiConT *lead, void *data)
{
    if ((lead->flags.load() & WXNET_CF_RELEASED) || wxnetListEmpty(&lead->ibl)) return;
    x_MakeRoom(static_cast<wxnetiUsrThrT *>(data), lead);
}

// Looks again later, unless a look is already due.  The leader's own thread only.
void x_RoomLater(wxnetiUsrThrT *utg, wxnetiConT *lead, int64_t ticks)
{
    if (lead->utg != utg || !utg->ep) return;
    const uint64_t ms = ticks > 0 ? static_cast<uint64_t>(ticks) * 1000u / wxnetiClockTicksPerSec() : 0;
    wxtdMutex_WaitForLockF(&lead->conMutex, WXMM_COMMENT);
    const int armed = (lead->flags.load() & WXNET_CF_TIMER) != 0;
    if (!armed) {
        lead->timerCb = x_RoomTimer;
        lead->timerData = utg;
        lead->flags.fetch_or(WXNET_CF_TIMER);
    }
    wxtdMutex_UnlockF(&lead->conMutex, WXMM_COMMENT);
    if (!armed) wxnetepp->Tmr(utg->ep, lead, WXNET_EV_UTMO, ms ? ms : 1);
}

// Room for the parked connections that the closes already under way do
// not cover: one connection is chosen and its socket shut down, so that
// its owner sees the peer's close and ends it its own way; its slot then
// drains the backlog.  Under the user mutex a listed connection's socket
// is still open (the teardown unlists it first).
void x_MakeRoom(wxnetiUsrThrT *utg, wxnetiConT *lead)
{
    wxnetUserT *user = utg->ugbl;
    if (!(lead->lsnFlags & 4u) || lead->reject.load() || (lead->lsnFlags & 1u)) return;
    const int64_t now = wxnetiClockTick();
    const uint64_t graceMs = (lead->lsnFlags & 8u) ? WXNET_ROOM_HEAD_SHORT_GRACE_MS : WXNET_ROOM_HEAD_GRACE_MS;
    const int64_t grace = static_cast<int64_t>(graceMs * wxnetiClockTicksPerSec() / 1000u);
    const int64_t fullGrace = static_cast<int64_t>(WXNET_ROOM_HEAD_GRACE_MS * wxnetiClockTicksPerSec() / 1000u);
    int64_t later = -1;
    wxtdMutex_WaitForLockF(&user->userMutex, WXMM_COMMENT);
    const int portFull = lead->anscon >= lead->ansMax;
    const int full = lead->anscon >= lead->ansMin && (portFull || user->incon >= user->params.maxIncon);
    // Room for every parked connection at once, so that a crowd drains in
    // step with the closes; a mark may change while a pick is made: a few
    // picks more, then the next parked connection or the timer looks again.
    const int picks = 4 + static_cast<int>(lead->iblcnt);
    for (int tries = 0; full && tries < picks; ++tries) {
        x_RoomPick pick = x_ChooseRoom(user, lead, portFull, now, grace, fullGrace);
        if (pick.owed >= lead->iblcnt) break;
        if (!pick.con) {
            // Nothing to close now: look again when a head passes its
            // grace, or after one grace, by when a busy one may be idle or
            // a head just received may have been read.  A head that has
            // sent nothing yet keeps the full grace, which on a port of no
            // grace is not a reason to look later than that.
            later = pick.soonest >= 0 && pick.soonest < now + grace ? pick.soonest : now + grace;
            break;
        }
        uint32_t expect = pick.mark;
        if (!pick.con->roomMark.compare_exchange_strong(expect, WXNET_ROOM_TAKEN)) continue;
        const int32_t fd = wxnetSocketOf(pick.con);
        // A head still arriving is answered before its close; an idle
        // kept-alive connection has had its answers and simply ends, as
        // does one that never sent a byte: its client may open another
        // for a request the server never read, where an answer would be
        // taken for that request's.
        if (pick.mark == WXNET_ROOM_HEAD && (pick.con->flags.load() & WXNET_CF_HEARD)) x_SendRoomAnswer(lead, fd);
        if (fd >= 0) (void)shutdown(fd, SHUT_RDWR);
        wxnetiAdmitMove(user, pick.con, WXNET_ADM_CLOSING);
        wxnetTrace("MakeRoom: connection %u closed (%s) for a parked one\n", pick.con->conId,
                   pick.mark == WXNET_ROOM_IDLE ? "idle" : "slow head");
    }
    wxtdMutex_UnlockF(&user->userMutex, WXMM_COMMENT);
    if (later >= 0) x_RoomLater(utg, lead, later - now);
}

}  // namespace

void wxnetRoomMark(wxnetiConT *con, uint32_t mark)
{
    if (!con || con->kind != WXNET_KIND_IN) return;
    uint32_t was = con->roomMark.load();
    while (was != mark && was != WXNET_ROOM_TAKEN) {
        // The time goes first: a chooser that sees the new mark sees its
        // time too.  A head that was read and is still incomplete keeps
        // the time it has been arriving, or a client sending a byte now
        // and then would never count as slow.
        if (!(was == WXNET_ROOM_READ && mark == WXNET_ROOM_HEAD)) con->roomSince.store(wxnetiClockTick());
        if (con->roomMark.compare_exchange_weak(was, mark)) return;
    }
}

int wxnetAdmitAside(wxnetiConT *con, wxnetAsideWakeFn wake, void *data)
{
    if (!con || con->kind != WXNET_KIND_IN) return 0;
    wxnetUserT *user = con->ugbl;
    wxnetiConT *lead = con->listener;
    wxtdMutex_WaitForLockF(&user->userMutex, WXMM_COMMENT);
    // Still listed: its teardown has not taken it out of the counts yet.
    int aside = con->admState == WXNET_ADM_ADMITTED && (con->flags.load() & WXNET_CF_COUNTED) &&
                wxnetLinkOn(&user->openCons, &con->link) && lead && !(lead->flags.load() & WXNET_CF_RELEASED);
    // Within the waiting set's bounds, its address's and its group's; an
    // address without a record (a full table) waits nowhere.
    if (aside)
        aside = con->admAddr >= 0 && user->admAddrs &&
                user->admAddrs[con->admAddr].count[WXNET_ADM_ASIDE] < WXNET_ADM_ASIDE_PER_ADDR &&
                lead->adm.count[WXNET_ADM_ASIDE] < WXNET_ADM_ASIDE_PER_GROUP;
    if (aside) {
        con->flags.fetch_or(WXNET_CF_ASIDE);
        con->asideWake = wake;
        con->asideData = data;
        if (lead->anscon) --lead->anscon;
        if (user->incon) --user->incon;
        wxnetiAdmitMove(user, con, WXNET_ADM_ASIDE);
    }
    wxtdMutex_UnlockF(&user->userMutex, WXMM_COMMENT);
    if (aside) wxnetiSlotFreed(wxnetiCurUtg, user, lead);
    return aside;
}

void wxnetAdmitAsideDone(wxnetiConT *con)
{
    if (!con || con->kind != WXNET_KIND_IN) return;
    wxnetUserT *user = con->ugbl;
    wxtdMutex_WaitForLockF(&user->userMutex, WXMM_COMMENT);
    con->asideWake = nullptr;
    con->asideData = nullptr;
    wxtdMutex_UnlockF(&user->userMutex, WXMM_COMMENT);
}

void wxnetListenRoomAnswer(wxnetiConT *leader, const char *bytes, uint32_t len)
{
    if (!leader || leader->kind != WXNET_KIND_LSN || leader->roomAnswer.load() || !bytes || !len) return;
    leader->roomAnswerLen = len;
    leader->roomAnswer.store(bytes, std::memory_order_release);
}

void wxnetiRoomReceived(wxnetiConT *con)
{
    if (!con || con->kind != WXNET_KIND_IN) return;
    con->flags.fetch_or(WXNET_CF_HEARD);
    uint32_t was = con->roomMark.load();
    while (was == WXNET_ROOM_HEAD || was == WXNET_ROOM_IDLE) {
        // A kept-alive connection's next head begins now.
        if (was == WXNET_ROOM_IDLE) con->roomSince.store(wxnetiClockTick());
        if (con->roomMark.compare_exchange_weak(was, WXNET_ROOM_READ)) return;
    }
}

void wxnetiLsnRetry(wxnetiUsrThrT *utg, wxnetiConT *lsn)
{
    if (!(lsn->lsnBackoff & 1u) || (lsn->flags.load() & WXNET_CF_RELEASED)) return;
    lsn->lsnBackoff &= ~1u;
    lsn->EVW |= WXNET_EV_ICALL;
    wxnetepp->Set(utg->ep, lsn, lsn->EVW & ~lsn->EVM);
    wxnetiEvtIcall(utg, lsn);
}

void wxnetiEvtIcall(wxnetiUsrThrT *utg, wxnetiConT *lsn)
{
    wxnetUserT *user = utg->ugbl;
    if (lsn->lsnBackoff & 1u) return;   // resting until its retry
    for (;;) {
        wxnetiConT *lead = wxnetiLeaderOf(lsn);
        if (x_GroupFull(lead)) {
            x_Hold(utg, lead, lsn);
            return;
        }
        // 1.
        wxnetErrT e{};
        uint32_t st = lsn->tp->Prap(utg->tp, lsn, &e);
        if (st == WXNET_WOULD_BLOCK) return;
        if (st != 0) {
            wxnetTrace("EvtIcall:PAns rc=%u pri=%u det=%u ose=%u\n", st, e.pri, e.gen, e.ose);
            if (x_Resting(e.ose)) x_Rest(utg, lsn, e.ose);
            return;
        }
        lsn->lsnBackoff &= ~2u;
        // 2. The limits of a user fill its poll set exactly (admitted
        // connections, backlogs and listeners, with the wake-up socket in
        // the extra entry), so a connection that arrives while the set is
        // full has no entry to be answered in: it is shed at once.
        // With several threads the connection goes to the one owning the
        // fewest; that thread's set holds at most the budget.
        wxnetiUsrThrT *own = wxnetiPickThr(user, utg);
        wxnetepT *ep = utg->ep;
        if (own == utg ? ep->hi - ep->lo >= static_cast<int32_t>(ep->cap)
                       : own->conCnt.load(std::memory_order_relaxed) >= own->budget) {
            x_DropPending(utg, lsn);
            wxnetTrace("EvtIcall: poll set full (%u), socket dropped\n", ep->cap);
            continue;
        }
        wxnetiConT *n = wxnetiConGet(user, own, WXNET_KIND_IN, lsn->bufSize, lsn->ioLogType, lsn->addrList);
        if (!n) {
            // Without a timer group the connection cannot be served: the
            // socket is closed and the pass ends.
            x_DropPending(utg, lsn);
            wxnetTrace("EvtIcall: no timer group, socket dropped\n");
            return;
        }
        n->ioLog = lsn->ioLog;
        n->tpIndex = lsn->tpIndex;
        n->tp = lsn->tp;
        n->listener = lsn;
        // 3.
        memset(&e, 0, sizeof e);
        st = lsn->tp->Drap(utg->tp, lsn, n, &e);
        if (st != 0) {
            wxnetTrace("EvtIcall:Ans rc=%u pri=%u det=%u ose=%u\n", st, e.pri, e.gen, e.ose);
            n->listener = nullptr;
            wxnetiCloseCon(n);
            return;
        }
        // 4.
        (void)n->tp->Expt(utg->tp, n, &n->sock);
        n->flags.fetch_or(WXNET_CF_SOCKOPEN | WXNET_CF_CNNTSTART);
        wxnetListAppend(&lsn->accepted, &n->link);
        wxnetiEvtAns(utg, n);
        if (lsn->flags.load() & WXNET_CF_RELEASED) return;   // an owner's callback closed it
    }
}

void wxnetiEvtAns(wxnetiUsrThrT *utg, wxnetiConT *n)
{
    wxnetiConT *lsn = n->listener;
    wxnetiConT *lead = wxnetiLeaderOf(lsn);
    // 1.
    if (wxnetLinkOn(&lsn->accepted, &n->link)) wxnetListRemove(&lsn->accepted, &n->link);
    n->flags.fetch_or(WXNET_CF_CNNTNOW | WXNET_CF_SENDOK | WXNET_CF_RECVOK);
    n->listener = lead;
    n->EVW |= WXNET_EV_READ;
    // A connection of another thread joins that thread's port when it is
    // handed over; parked until then, it is in no port.
    if (n->utg == utg) {
        (void)wxnetepp->Add(utg->ep, n, n->EVW);
        // 2.
        n->flags.fetch_or(WXNET_CF_EPREG);
    }
    alignas(8) uint8_t sa[128];
    memset(sa, 0, sizeof sa);
    if (swxnetGetLocalAddr(n->sock, sa, nullptr) != 0) {
        x_Drop(n, WXNET_FAILURE);
        return;
    }
    wxnetiSplitSockAddr(sa, &n->localFamily, n->localAddr, &n->localPort);
    n->localText = const_cast<char *>(wxnetiLocalIpGet(sa, n->localAddrText));
    memset(sa, 0, sizeof sa);
    if (swxnetGetRemoteAddr(n->sock, sa, n->remoteAddrText) != 0) {
        x_Drop(n, WXNET_FAILURE);
        return;
    }
    wxnetiSplitSockAddr(sa, &n->remoteFamily, n->remoteAddr, &n->remotePort);
    n->remoteText = n->remoteAddrText;
    // 3.
    wxnetiIoLog(n, &n->err, WXLG_IOOP_OPEN, 0, nullptr);
    // 4.  Until its head arrives the connection may be closed for room.
    n->roomSince.store(wxnetiClockTick());
    n->roomMark.store(WXNET_ROOM_HEAD);
    if (wxnetiAnsUp(utg->ugbl, utg, n)) return;
    if (wxnetiAddIbl(utg, lead, n)) {
        x_MakeRoom(utg, lead);
        return;
    }
    // 5.
    x_Drop(n, 0);
}

int wxnetiAnsUp(wxnetUserT *user, wxnetiUsrThrT *utg, wxnetiConT *con)
{
    wxnetiConT *lead = con->listener;
    if (!x_Admit(user, lead, con)) return 0;
    x_HandOver(utg, lead, con);
    return 1;
}

int wxnetiAddIbl(wxnetiUsrThrT *utg, wxnetiConT *lead, wxnetiConT *con)
{
    wxnetUserT *user = utg->ugbl;
    // 1.
    if (lead->iblcnt >= lead->iblMax || lead->reject.load()) {
        wxnetiIoLog(con, &con->err, WXLG_IOOP_COUNT, 0, "[Overflow: Backlog queue full. Drop it!]");
        if (!(lead->flags.load() & WXNET_CF_LSNSUSP) && lead->reject.load() == 0) {
            lead->flags.fetch_or(WXNET_CF_LSNSUSP);
            if (user->eventCb) {
                wxnetiIoLog(lead, &lead->err, WXLG_IOOP_CONNECT, lead->err.pri, "[Listening suspended]");
                x_UserEvent(user, WXNET_UEVT_SUSPENDED, lead, x_Admitted(user, lead));
            }
        }
        ++lead->dropCnt;
        wxnetErrT ov{};
        ov.cmd = WXNET_CMD_OPEN;
        ov.pri = 7;   // overflow
        wxnetiSetError(con, WXNET_CMD_OPEN, &ov);
        return 0;
    }
    // 2.
    con->flags.fetch_or(WXNET_CF_INIBL);
    wxnetListAppend(&lead->ibl, &con->link);
    wxtdMutex_WaitForLockF(&user->userMutex, WXMM_COMMENT);
    wxnetiAdmitMove(user, con, WXNET_ADM_PARKED);
    wxtdMutex_UnlockF(&user->userMutex, WXMM_COMMENT);
    // Written only here, on the listener's thread; other threads read the
    // count to tell whether a slot they free should drain the backlog.
    std::atomic_ref<uint32_t>(lead->iblcnt).store(lead->iblcnt + 1, std::memory_order_relaxed);
    wxnetiIoLog(con, &con->err, WXLG_IOOP_COUNT, 0, "[Overflow: Added to internal backlog queue]");
    if (lead->iblcnt == 1) x_UserEvent(user, WXNET_UEVT_BACKLOG, lead, x_Admitted(user, lead));
    return 1;
}

void wxnetiDrainIbl(wxnetiUsrThrT *utg, wxnetiConT *lead)
{
    wxnetUserT *user = utg->ugbl;
    uint32_t moved = 0;
    // 1.
    while (!wxnetListEmpty(&lead->ibl)) {
        wxnetiConT *n = static_cast<wxnetiConT *>(wxnetListPop(&lead->ibl));
        n->flags.fetch_and(~WXNET_CF_INIBL);
        if (!x_Admit(user, lead, n)) {
            n->flags.fetch_or(WXNET_CF_INIBL);
            wxnetListPrepend(&lead->ibl, &n->link);
            break;
        }
        std::atomic_ref<uint32_t>(lead->iblcnt).store(lead->iblcnt - 1, std::memory_order_relaxed);
        ++moved;
        x_HandOver(utg, lead, n);
        if (lead->flags.load() & WXNET_CF_RELEASED) return;   // the owner closed the port meanwhile
    }
    // The owner hears of the resumption or the drain before the listen
    // queue is let in again: accepting what waited there can fill the
    // backlog and suspend the port anew, and those events must follow
    // this one, not overtake it.
    if (moved != 0) {
        // 2.
        if (lead->flags.load() & WXNET_CF_LSNSUSP) {
            lead->flags.fetch_and(~WXNET_CF_LSNSUSP);
            if (user->eventCb) {
                wxnetiIoLog(lead, &lead->err, WXLG_IOOP_CONNECT, lead->err.pri, "[Listening resumed]");
                x_UserEvent(user, WXNET_UEVT_RESUMED, lead, lead->dropCnt);
                lead->dropCnt = 0;
            }
        } else if (lead->iblcnt == 0 && user->eventCb) {
            // 3.
            x_UserEvent(user, WXNET_UEVT_DRAINED, lead, lead->dropCnt);
            lead->dropCnt = 0;
        }
        if (lead->flags.load() & WXNET_CF_RELEASED) return;
    }
    // A place freed in the backlog lets the listen queue in again.
    x_Unhold(utg, lead);
    if (lead->flags.load() & WXNET_CF_RELEASED) return;
    // What still waits gets the next room.
    if (!wxnetListEmpty(&lead->ibl)) x_MakeRoom(utg, lead);
}
