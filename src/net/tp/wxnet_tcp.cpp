// The TCP transport: the operation table through which the network layer
// reaches its sockets, over a thin layer of socket calls that map errno
// to network statuses.  The per-connection state lives in the transport
// area of the connection record (fd, pendingFd, tpFlags).
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/ioctl.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include "memmgr/wxmm.h"
#include "net/wxnet_int.h"

std::atomic<int (*)(void)> wxnetiAcceptFault{nullptr};

namespace {

enum : uint32_t { TP_NONBLOCK = 1, TP_CONNECT = 4, TP_LISTEN = 8 };

// Zeroed memory from ctx.  The network memory context is shared by the
// layer's threads and is reached only under its lock.
void *x_Alloc(wxmmCtx *ctx, uint64_t len)
{
    if (ctx == wxnetMmCtx) return wxnetiMmAlloc(static_cast<size_t>(len));
    return wxmmMallocF(ctx, static_cast<int32_t>(len), &initValZero_wxmmg, WXMM_COMMENT);
}

void x_Need(const void *p, int line)
{
    if (!p) wxdgasrt(line, __FILE__, wxdgasrtUInt, 0u, wxdgasrtEnd);
}

// One failing call: ose takes errno, the result is its mapped status.
uint32_t x_Fail(wxnetErrT *err, int e)
{
    if (err) err->ose = static_cast<uint32_t>(e);
    return swxnetMapErrno(e);
}

// One failing call of the kind that reports any failure as 2.
uint32_t x_Fail2(wxnetErrT *err, int e)
{
    if (err) err->ose = static_cast<uint32_t>(e);
    return WXNET_FAILURE;
}

// The accept of one pending socket into the listener's pendingFd.  A
// blocking listener repeats an interrupted accept.
uint32_t x_Accept(wxnetiConT *lsn, wxnetErrT *err)
{
    int (*fault)(void) = wxnetiAcceptFault.load(std::memory_order_acquire);
    if (fault) {
        const int e = fault();
        if (e != 0) return x_Fail(err, e);
    }
    for (;;) {
        const int fd = swxnetSockAccept(lsn->fd);
        if (fd >= 0) {
            lsn->pendingFd = fd;
            return 0;
        }
        const int e = errno;
        if (e == EWOULDBLOCK) return x_Fail(err, EAGAIN);
        const uint32_t st = x_Fail(err, e);
        if (st == WXNET_INTERRUPTED && !(lsn->tpFlags & TP_NONBLOCK)) continue;
        return st;
    }
}

uint32_t x_SetIntOpt(int fd, int level, int name, int v, wxnetErrT *err)
{
    const int e = swxnetSockSetInt(fd, level, name, v);
    return e ? x_Fail2(err, e) : 0;
}

uint32_t x_SetMode(wxnetiConT *con, int nonBlocking, wxnetErrT *err)
{
    const int e = swxnetSockNonBlocking(con->fd, nonBlocking);
    if (e) return x_Fail2(err, e);
    if (nonBlocking) con->tpFlags |= TP_NONBLOCK;
    else con->tpFlags &= ~TP_NONBLOCK;
    return 0;
}

// ---- operations --------------------------------------------------------

// A file that every socket call refuses at once (no data, no waiting, no
// signal): /dev/null read-only, or a pipe's read end where that cannot be
// opened.  An aborted connection's number names it until the teardown.
int x_DeadFd(void)
{
    const int fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (fd >= 0) return fd;
    int p[2];
    if (pipe2(p, O_CLOEXEC) != 0) return -1;
    close(p[1]);
    return p[0];
}

// The dead file lives while any transport instance does (one per NetUser
// thread); a park finds none only in a start and end that overlap, and then
// closes the socket as before.
std::atomic<int> x_DeadUsers{0};
std::atomic<int> x_Dead{-1};

uint32_t tcpInit(wxmmCtx *ctx, wxnettpT **out, wxnettq tq, wxnetErrT *)
{
    if (x_DeadUsers.fetch_add(1) == 0) {
        const int old = x_Dead.exchange(x_DeadFd());
        if (old >= 0) close(old);
    }
    x_Need(ctx, __LINE__);
    x_Need(out, __LINE__);
    wxnettpT *tp = static_cast<wxnettpT *>(x_Alloc(ctx, sizeof(wxnettpT)));
    tp->tq = tq;
    tp->platform = 0;   // the platform part has nothing to set up
    *out = tp;
    return 0;
}

void tcpTerm(wxnettpT **tp)
{
    x_Need(tp, __LINE__);
    wxnetiMmFree(*tp);
    *tp = nullptr;
    if (x_DeadUsers.fetch_sub(1) == 1) {
        const int dead = x_Dead.exchange(-1);
        if (dead >= 0) close(dead);
    }
}

void tcpNoop(void) {}

uint32_t tcpSock(wxnettpT *tp, wxnetiConT *con, wxnetAddrEntryT *entry, wxnetErrT *err)
{
    x_Need(tp, __LINE__);
    x_Need(con, __LINE__);
    x_Need(entry, __LINE__);
    const int fd = swxnetSockOpen(entry->family, entry->sockType, entry->protocol);
    if (fd < 0) {
        con->fd = -1;
        return x_Fail2(err, errno);
    }
    con->fd = fd;
    con->tpFlags = 0;
    con->tpSpare = 0;
    con->pendingFd = -1;
    return 0;
}

uint32_t tcpCnnt(wxnettpT *tp, wxnetiConT *con, wxnetAddrEntryT *entry, wxnetErrT *err)
{
    x_Need(tp, __LINE__);
    x_Need(con, __LINE__);
    x_Need(entry, __LINE__);
    con->tpFlags |= TP_CONNECT;
    for (;;) {
        if (connect(con->fd, static_cast<const sockaddr *>(entry->addr), static_cast<socklen_t>(entry->addrLen)) == 0)
            return 0;
        const uint32_t st = x_Fail(err, errno);
        if (st == WXNET_INTERRUPTED && !(con->tpFlags & TP_NONBLOCK)) continue;
        return st;
    }
}

uint32_t tcpLstn(wxnettpT *tp, wxnetiConT *con, wxnetAddrEntryT *entry, uint32_t backlog, wxnetErrT *err)
{
    x_Need(tp, __LINE__);
    x_Need(con, __LINE__);
    x_Need(entry, __LINE__);
    if (bind(con->fd, static_cast<const sockaddr *>(entry->addr), static_cast<socklen_t>(entry->addrLen)) != 0)
        return x_Fail2(err, errno);
    if (listen(con->fd, static_cast<int>(backlog)) != 0) return x_Fail2(err, errno);
    con->tpFlags |= TP_LISTEN;
    con->pendingFd = -1;
    return 0;
}

uint32_t tcpPrap(wxnettpT *tp, wxnetiConT *lsn, wxnetErrT *err)
{
    x_Need(tp, __LINE__);
    x_Need(lsn, __LINE__);
    if (lsn->pendingFd >= 0) return 0;
    return x_Accept(lsn, err);
}

uint32_t tcpDrap(wxnettpT *tp, wxnetiConT *lsn, wxnetiConT *con, wxnetErrT *err)
{
    x_Need(tp, __LINE__);
    x_Need(lsn, __LINE__);
    x_Need(con, __LINE__);
    // 1.
    if (lsn->pendingFd < 0) {
        const uint32_t st = x_Accept(lsn, err);
        if (st != 0) return st;
    }
    // 2.
    con->fd = lsn->pendingFd;
    con->pendingFd = -1;
    con->tpFlags = lsn->tpFlags;
    con->tpSpare = 0;
    // 4. The socket belongs to the new connection from here on.
    lsn->pendingFd = -1;
    // 3. Accepted sockets do not inherit the listener's mode; a socket that
    // cannot be made non-blocking is handed over all the same.
    if (con->tpFlags & TP_NONBLOCK) {
        wxnetErrT scratch{};
        (void)x_SetMode(con, 1, &scratch);
    }
    return 0;
}

uint32_t tcpSend(wxnettpT *tp, wxnetiConT *con, const void *data, uint32_t len, wxnetOpT *op, uint32_t *sent,
                 wxnetErrT *err)
{
    x_Need(tp, __LINE__);
    x_Need(con, __LINE__);
    x_Need(sent, __LINE__);
    *sent = 0;
    const int flags = op ? static_cast<int>(op->xferFlags) : 0;
    const char *p = static_cast<const char *>(data);
    while (*sent < len) {
        wxtdThread_CountNetCall(wxtdNetSend);
        const ssize_t n = send(con->fd, p + *sent, len - *sent, flags);
        if (n < 0) {
            const int e = errno;
            if (e == EINTR) continue;
            return x_Fail(err, e == EWOULDBLOCK ? EAGAIN : e);
        }
        *sent += static_cast<uint32_t>(n);
    }
    return 0;
}

// Whether an entry's bytes lie in the memory file (a stored body's pages).
inline bool x_InFile(const struct iovec &v, uint64_t *off)
{
    return v.iov_len != 0 && wxmmMemFileOffset(v.iov_base, off);
}

// Which road the vectors with entries in the memory file take on this
// thread: their pages handed to the socket, or their bytes copied into
// socket buffers as every other entry's are.  Which costs less depends on
// the machine (the kernel's page set-up and copy against its page
// references), so each thread measures it: a probe of calls taking the
// two roads in turn, each timed by the thread's CPU clock, chooses the
// road for the calls that follow, and the probe comes again after them,
// so that a change of load is followed.  The pages need to be clearly the
// cheaper (kPagesShare of the copy's time per byte): the thread's clock
// does not see all of their cost (work done for them in other CPUs'
// softirqs and where the receiver frees the socket buffers, and the
// page references every thread sending the same pages contends for).
// On loopback, 4 cores sending 256 KB hits, probes found the pages from
// 5% cheaper to 34% dearer while that road alone ran at 0.76 of the
// copy's rate, and each probe that found them a little cheaper held its
// thread on the dearer road for all the calls after it.
struct x_RoadT {
    uint64_t ns[2];      // CPU time of the probe's calls: copied, pages
    uint64_t bytes[2];   // and the bytes they wrote
    uint32_t step;       // calls since the probe began
    int      pages;      // the road chosen
};
constexpr uint32_t kProbeCalls = 512;
constexpr double kPagesShare = 0.875;
constexpr uint32_t kHoldCalls = 16384;
thread_local x_RoadT x_Road{{0, 0}, {0, 0}, 0, 1};

// MARLPOST_SENDFILE_ROAD pins the road: "pages" or "copy" (else -1, the
// measured road), so that a test can hold either one.
int x_PinnedRoad(void)
{
    static const int pinned = [] {
        const char *v = getenv("MARLPOST_SENDFILE_ROAD");
        if (!v) return -1;
        if (strcmp(v, "pages") == 0) return 1;
        if (strcmp(v, "copy") == 0) return 0;
        return -1;
    }();
    return pinned;
}

// The road of the next such call: *timed while probing.
bool x_RoadTakesPages(bool *timed)
{
    const int pinned = x_PinnedRoad();
    if (pinned >= 0) {
        *timed = false;
        return pinned != 0;
    }
    x_RoadT &r = x_Road;
    const uint32_t s = r.step++;
    if (r.step == kProbeCalls + kHoldCalls) r = x_RoadT{{0, 0}, {0, 0}, 0, r.pages};
    *timed = s < kProbeCalls;
    return *timed ? (s & 1) != 0 : r.pages != 0;
}

// A timed call that wrote bytes, begun at t0; the probe's last chooses.
void x_RoadCount(bool pages, uint64_t bytes, const timespec &t0)
{
    timespec t1;
    if (bytes == 0 || clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t1) != 0) return;
    x_RoadT &r = x_Road;
    const int64_t ns = (t1.tv_sec - t0.tv_sec) * 1000000000LL + (t1.tv_nsec - t0.tv_nsec);
    r.ns[pages] += ns > 0 ? static_cast<uint64_t>(ns) : 0;
    r.bytes[pages] += bytes;
    if (r.step == kProbeCalls && r.bytes[0] && r.bytes[1])
        r.pages = static_cast<double>(r.ns[1]) / static_cast<double>(r.bytes[1]) <=
                  kPagesShare * static_cast<double>(r.ns[0]) / static_cast<double>(r.bytes[0]);
}

// A long vector of a stored body's bytes on the road of copies leaves its
// last 16 KB in a write of its own.  Written whole, a megabyte's vector
// had the segments it queued go out from the acknowledgements taken
// inside the same call, in bursts with interrupts held off: a tenth more
// system time on loopback.  With the tail written apart that time is
// gone, and a 1 MB hit costs less than one copied out of ordinary
// buffers, whose vectors already end in a short write of their own (16 KB
// buffers, 64 to a batch).  At 256 KB the split gains nothing, so it
// starts at kTailFrom.
// Only short vectors are split (a head and a stored body's blocks): the
// copy lies on the sending thread's stack.
constexpr uint64_t kTailLen = 16384;
constexpr uint64_t kTailFrom = 524288;
constexpr uint32_t kTailEntries = 64;

bool x_SplitsTail(const struct iovec *iov, uint32_t k, uint64_t want)
{
    return k <= kTailEntries && iov[k - 1].iov_len > kTailLen && want >= kTailFrom;
}

// Writes the k entries less the last kTailLen bytes, then, when those went
// whole, the last kTailLen bytes; a short count when either stops short.
ssize_t x_WritevTail(int fd, const struct iovec *iov, uint32_t k, uint64_t want)
{
    struct iovec part[kTailEntries];
    memcpy(part, iov, k * sizeof part[0]);
    part[k - 1].iov_len -= kTailLen;
    const ssize_t n = writev(fd, part, static_cast<int>(k));
    if (n < 0 || static_cast<uint64_t>(n) < want - kTailLen) return n;
    struct iovec t{static_cast<char *>(iov[k - 1].iov_base) + (iov[k - 1].iov_len - kTailLen), kTailLen};
    ssize_t m;
    do {
        wxtdThread_CountNetCall(wxtdNetWritev);
        m = writev(fd, &t, 1);
    } while (m < 0 && errno == EINTR);
    return m > 0 ? n + m : n;
}

// The gather write.  The system takes at most IOV_MAX elements per write:
// a longer vector goes out part by part while each part goes out whole.
// On the road of pages (x_RoadT), entries whose bytes lie in the memory
// file go with sendfile (their pages handed to the socket, neither copied
// nor put in fresh socket buffers); a part in front of one is written with sendmsg holding its bytes back
// for what follows (MSG_MORE), so that a head and its body leave in the
// same segments.  The writing stops at the first short write; what went
// out stands, and the next call meets an error again.
uint32_t tcpSndv(wxnettpT *tp, wxnetiConT *con, const struct iovec *iov, uint32_t cnt, wxnetOpT *, uint32_t *written,
                 wxnetErrT *err)
{
    x_Need(tp, __LINE__);
    x_Need(con, __LINE__);
    x_Need(written, __LINE__);
    *written = 0;
    if (con->fd < 0) return x_Fail(err, EBADF);
    bool inFile = false, file = false, timed = false;
    timespec t0{};
    if (memFileBase_wxmmg.load(std::memory_order_relaxed)) {
        uint64_t off = 0;
        for (uint32_t i = 0; i < cnt && !inFile; ++i) inFile = x_InFile(iov[i], &off);
        if (inFile) file = x_RoadTakesPages(&timed);
        if (timed && clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t0) != 0) timed = false;
    }
    const bool copies = inFile && !file;
    uint32_t at = 0;
    uint64_t done = 0;
    while (at < cnt) {
        uint64_t off = 0, want = 0;
        ssize_t n;
        uint32_t end = at;
        if (file && x_InFile(iov[at], &off)) {
            want = iov[at].iov_len;
            off_t pos = static_cast<off_t>(off);
            wxtdThread_CountNetCall(wxtdNetWritev);
            n = sendfile(con->fd, memFileFd_wxmmg, &pos, static_cast<size_t>(want));
            end = at + 1;
        } else {
            while (end < cnt && end - at < static_cast<uint32_t>(IOV_MAX) && !(file && x_InFile(iov[end], &off)))
                want += iov[end++].iov_len;
            wxtdThread_CountNetCall(wxtdNetWritev);
            if (end < cnt && file && x_InFile(iov[end], &off)) {
                msghdr m{};
                m.msg_iov = const_cast<struct iovec *>(iov + at);
                m.msg_iovlen = end - at;
                n = sendmsg(con->fd, &m, MSG_MORE);
            } else if (copies && end == cnt && x_SplitsTail(iov + at, end - at, want)) {
                n = x_WritevTail(con->fd, iov + at, end - at, want);
            } else {
                n = writev(con->fd, iov + at, static_cast<int>(end - at));
            }
        }
        if (n < 0) {
            const int e = errno;
            if (e == EINTR) continue;
            // What went out before stands; the next call meets the error again.
            if (done > 0) break;
            return x_Fail(err, e == EWOULDBLOCK ? EAGAIN : e);
        }
        done += static_cast<uint64_t>(n);
        at = end;
        if (static_cast<uint64_t>(n) < want) break;
    }
    *written = static_cast<uint32_t>(done);
    if (timed) x_RoadCount(file, done, t0);
    return 0;
}

uint32_t tcpRecv(wxnettpT *tp, wxnetiConT *con, void *buf, uint32_t size, wxnetOpT *op, uint32_t *len, wxnetErrT *err)
{
    x_Need(tp, __LINE__);
    x_Need(con, __LINE__);
    x_Need(len, __LINE__);
    *len = 0;
    const int flags = op ? static_cast<int>(op->xferFlags) : 0;
    for (;;) {
        wxtdThread_CountNetCall(wxtdNetRecv);
        const ssize_t n = recv(con->fd, buf, size, flags);
        if (n >= 0) {
            *len = static_cast<uint32_t>(n);   // 0: end of stream
            return 0;
        }
        const int e = errno;
        const uint32_t st = x_Fail(err, e == EWOULDBLOCK ? EAGAIN : e);
        if (st == WXNET_INTERRUPTED && !(con->tpFlags & TP_NONBLOCK)) continue;
        return st;
    }
}

int32_t tcpExpt(wxnettpT *, wxnetiConT *con, int32_t *fd)
{
    x_Need(con, __LINE__);
    if (fd) *fd = con->fd;
    return con->fd;
}

uint32_t tcpDscn(wxnettpT *tp, wxnetiConT *con, uint32_t, wxnetErrT *err)
{
    x_Need(tp, __LINE__);
    x_Need(con, __LINE__);
    if (shutdown(con->fd, SHUT_WR) != 0) return x_Fail2(err, errno);
    return 0;
}

// Puts the dead file in the socket's place under the same number: the
// socket's last reference goes (as a close would), but the number is not
// free for the next accept while another thread may still read it.
int x_Park(int fd)
{
    const int dead = x_Dead.load(std::memory_order_acquire);
    if (dead < 0) return 0;
    for (int i = 0; i < 8; ++i) {
        if (dup3(dead, fd, O_CLOEXEC) == fd) return 1;
        if (errno != EINTR && errno != EBUSY) break;
    }
    return 0;
}

uint32_t tcpClos(wxnettpT *tp, wxnetiConT *con, uint32_t abortive, wxnetErrT *err)
{
    x_Need(tp, __LINE__);
    x_Need(con, __LINE__);
    uint32_t st = 0;
    if (con->fd >= 0) {
        if (abortive) {
            // A zero linger makes the close send a reset.
            (void)swxnetSockLinger(con->fd, 1, 0);
        }
        if (abortive == WXNET_CLOS_PARK && x_Park(con->fd)) {
            // The socket is closed (and the reset sent); the number stays.
        } else {
            st = close(con->fd) == 0 ? 0 : x_Fail(err, errno);
            con->fd = -1;
        }
    }
    if (con->pendingFd >= 0) {
        st = close(con->pendingFd) == 0 ? 0 : x_Fail(err, errno);
        con->pendingFd = -1;
    }
    return st;
}

uint32_t tcpCtrl(wxnettpT *tp, wxnetiConT *con, uint32_t code, uint64_t value, void *ptr, wxnetErrT *err)
{
    x_Need(tp, __LINE__);
    x_Need(con, __LINE__);
    switch (code) {
    case WXNET_TPCTL_MODE:
        return x_SetMode(con, value == 0, err);
    case WXNET_TPCTL_NONBLOCK:
        return x_SetMode(con, value == 1, err);
    case WXNET_TPCTL_LINGER: {
        int seconds = 0;
        if (value == 0) {
            x_Need(ptr, __LINE__);
            seconds = static_cast<int>(*static_cast<const uint64_t *>(ptr) & 0xffffffffu);
        }
        const int e = swxnetSockLinger(con->fd, value == 0, seconds);
        return e ? x_Fail2(err, e) : 0;
    }
    case WXNET_TPCTL_REUSEADDR:
        return x_SetIntOpt(con->fd, SOL_SOCKET, SO_REUSEADDR, value == 0 ? 1 : 0, err);
    case WXNET_TPCTL_SNDBUF:
    case WXNET_TPCTL_RCVBUF:
        if (value != 0) return 0;
        x_Need(ptr, __LINE__);
        return x_SetIntOpt(con->fd, SOL_SOCKET, code == WXNET_TPCTL_SNDBUF ? SO_SNDBUF : SO_RCVBUF,
                           *static_cast<const int *>(ptr), err);
    case WXNET_TPCTL_NODELAY:
        return x_SetIntOpt(con->fd, IPPROTO_TCP, TCP_NODELAY, value != 0 ? 1 : 0, err);
    case WXNET_TPCTL_OUTQ: {
        x_Need(ptr, __LINE__);
        int n = 0;
        if (con->fd < 0 || ioctl(con->fd, SIOCOUTQ, &n) != 0) return x_Fail2(err, con->fd < 0 ? EBADF : errno);
        *static_cast<uint32_t *>(ptr) = n > 0 ? static_cast<uint32_t>(n) : 0u;
        return 0;
    }
    case WXNET_TPCTL_V6ONLY:
        return x_SetIntOpt(con->fd, IPPROTO_IPV6, IPV6_V6ONLY, value == 0 ? 1 : 0, err);
    default:
        return WXNET_FAILURE;   // 2, 8 and unknown codes change nothing
    }
}

}  // namespace

uint32_t swxnetMapErrno(int e)
{
    switch (e) {
    case EINTR:        return WXNET_INTERRUPTED;
    case EAGAIN:       return WXNET_WOULD_BLOCK;
    case ECONNRESET:   return WXNET_RESET;
    // A refusal is its own status, so that a connect over an address
    // list moves on to the next address.
    case ECONNREFUSED: return WXNET_REFUSED;
    case EINPROGRESS:  return WXNET_QUEUED;
    default:           return WXNET_ERROR;
    }
}

uint32_t wxnettcpSockErr(wxnetiConT *con, wxnetErrT *err)
{
    if (con->fd < 0) return x_Fail(err, EBADF);
    const int e = swxnetSockError(con->fd);
    return e == 0 ? 0 : x_Fail(err, e);
}

const wxnettpOpsT wxnettcpv = {tcpInit, tcpTerm, tcpNoop, tcpNoop, tcpSock, tcpCnnt, tcpLstn,
                               tcpPrap, tcpDrap, tcpSend, tcpSndv, tcpRecv, tcpExpt, tcpDscn,
                               tcpClos, tcpCtrl, nullptr, nullptr, nullptr, nullptr, nullptr};
const wxnetTpTabEntryT wxnetTpTab[] = {{6, &wxnettcpv}};
const uint32_t wxnetTpCnt = 1;
