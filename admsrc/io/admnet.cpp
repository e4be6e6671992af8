// Sockets, the fiber-asynchronous socket steps and the net-call table, on
// bare descriptors and the poll registry rather than the cache server's
// connection records; the socket set-up calls are the network layer's.
#include "io/admnet.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include "config/xmlcfg.h"
#include "fiber/admfib.h"
#include "fiber/async.h"
#include "http/admhttp.h"
#include "io/admio.h"
#include "logging/wxlg.h"
#include "net/wxnet.h"
#include "string/wxstr.h"
#include "threading/wxtd.h"

namespace marlposta {

namespace {
// The send-buffer size of every listening socket's connections.
enum : int { kSendBufferSize = 32768 };

// Receive block.
struct x_RecvBlk {
    // The block lives in the fiber's memory because a step returns to the scheduler while it
    // waits: what must survive until the next call is kept here, not in locals.
    int32_t  fd;
    char    *buf;
    int32_t  size;
    // Written by the step when it ends, so the caller's variable must stay valid until then.
    int32_t *result;
    // In seconds; 0 takes the configured client receive time-out.
    int32_t  timeoutSec;
    void    *context;
    // 1 once the step has registered a wait. Only then does the descriptor's time-out mark say
    // anything about this call.
    uint8_t  waited;
};
// Send block.
struct x_SendBlk {
    int32_t     fd;
    const char *buf;
    int32_t     length;
    int32_t    *result;
    int32_t     timeoutSec;
    // Bytes the kernel has taken so far, also the offset in buf where the next send starts.
    int32_t     sent;
    uint8_t     waited;
};

int32_t x_ClientRecvTimeout(void) { return Net_ClientRecvTimeout(); }
int32_t x_ClientSendTimeout(void) { return Net_ClientSendTimeout(); }

// The waiting rule on EAGAIN.  1: the fiber waits again (the step returns
// 1); 0: the wait timed out.
int x_Wait(uint8_t *waited, int32_t fd, int32_t direction, int32_t timeoutSec, const char *step, const char *call,
           int err)
{
    // The callers try the socket again before they come here, so data that arrives right at the
    // deadline is still taken. The time-out counts only when that attempt also found the socket
    // not ready.
    if (*waited) {
        if (FD_TimedOut(fd)) return 0;
        // Woken, but the socket is still not ready before the deadline.
        wxlgReport_Inform(13320, wxlgModIo, wxlgSevDebug, step, call, err);
    }
    *waited = 1;
    // Registering clears the time-out mark and sets a new deadline, so each wait gets the full
    // time: 30 seconds become 3000 ticks counted from now. A negative timeoutSec gives negative
    // ticks, which the registry takes as no deadline.
    if (!FD_BlockFiberOnFileF(Async_GetCurrentFiber(), fd, direction, timeoutSec * FD_TicksPerSecond)) return 0;
    return 1;
}

// The messages take the error number as decimal text; 16 characters hold any 32-bit int with its
// sign and terminator.
void x_ErrnoText(char *text, size_t size, int err) { snprintf(text, size, "%d", err); }

// A step called in a state other than its first or a later call: an
// abort drops the socket's wait first, so that no wake-up reaches the
// finished step; a finished step stays finished; any other state is an
// internal inconsistency.
int32_t x_StepOther(int32_t state, int32_t fd, int32_t *result)
{
    // The result is left as the finished step wrote it; the other paths below overwrite it with
    // Net_ErrNetwork.
    if (state == ASYNC_STATE_DONE) return ASYNC_STATE_DONE;
    if (state == ASYNC_STATE_ABORT) FD_ClearFileBlock(fd);
    else wxlgReport_Inform(11324, wxlgModFrontend, wxlgSevInternal, static_cast<int>(state));
    *result = Net_ErrNetwork;
    return ASYNC_STATE_DONE;
}

}  // namespace

// Makes one row for each of the four traffic classes. The suffix must be a string literal, since
// it is joined to the class name by the compiler: "NORM" and "SSL" become "NORMSSL".
#define NET_ROWS(suffix, hs, rv, sd, cl)                                                                   \
    {"NORM" suffix, 1, 0, hs, rv, sd, nullptr, cl, nullptr},                                               \
    {"STATISTICS" suffix, 2, 0, hs, rv, sd, nullptr, cl, nullptr},                                         \
    {"INVALIDATION" suffix, 3, 0, hs, rv, sd, nullptr, cl, nullptr},                                       \
    {"ADMINISTRATION" suffix, 4, 0, hs, rv, sd, nullptr, cl, nullptr}

// The order matters to Net_GetNetCall, which takes the first match: a suffix that begins another
// one has to come first, as SSLV3 does before SSLV3_V2H. The plain rows have null for the
// handshake and the cleanup, so a caller tests those before the call. The row with the null name
// ends the search.
const NetCallT x_NetCall[Net_NetCallRows + 1] = {
    NET_ROWS("", nullptr, HTTP_Recv_Async, HTTP_Send_Async, nullptr),
    NET_ROWS("SSL", SSL_Handshake_AsyncSSL, SSL_Recv_Async30, SSL_Send_Async30, SSL_Cleanup30),
    NET_ROWS("SSLV3", SSL_Handshake_AsyncSSLV3, SSL_Recv_Async30, SSL_Send_Async30, SSL_Cleanup30),
    NET_ROWS("SSLV2", SSL_Handshake_AsyncSSLV2, SSL_Recv_Async30, SSL_Send_Async30, SSL_Cleanup30),
    NET_ROWS("SSLV3_V2H", SSL_Handshake_AsyncSSLV3_V2H, SSL_Recv_Async30, SSL_Send_Async30, SSL_Cleanup30),
    NET_ROWS("TLSV1", SSL_Handshake_AsyncTLSV1, SSL_Recv_Async30, SSL_Send_Async30, SSL_Cleanup30),
    NET_ROWS("SSLV1V3", SSL_Handshake_AsyncSSLV1V3, SSL_Recv_Async30, SSL_Send_Async30, SSL_Cleanup30),
    NET_ROWS("SSLV2V3", SSL_Handshake_AsyncSSLV2V3, SSL_Recv_Async30, SSL_Send_Async30, SSL_Cleanup30),
    NET_ROWS("SSL_ALL", SSL_Handshake_AsyncSSL_ALL, SSL_Recv_Async30, SSL_Send_Async30, SSL_Cleanup30),
    {nullptr, 0, 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr}};
#undef NET_ROWS

// Only the first n characters are compared, ignoring case. "NORMSSL" with n = 7 passes over
// "NORM", which ends too early, and stops at "NORMSSL" before it can reach "NORMSSLV3", which
// shares those seven characters. Null for a null name or when no row matches.
const NetCallT *Net_GetNetCall(const char *name, uint32_t n)
{
    if (!name) return nullptr;
    // A name of n characters, so that a row name ending before them
    // differs at its end.
    for (const NetCallT *row = x_NetCall; row->name; ++row)
        if (Str_strnicmp(name, row->name, n) == 0) return row;
    return nullptr;
}

// Read from the configuration at each call, so a wait uses the value in force when it begins.
// Without a netInfo section XMLCfg_IoTimeout is given 0.
int32_t Net_ClientRecvTimeout(void)
{
    return static_cast<int32_t>(XMLCfg_IoTimeout(::globalCfg.netInfo ? ::globalCfg.netInfo->clientRecvTimeout : 0));
}
int32_t Net_ClientSendTimeout(void)
{
    return static_cast<int32_t>(XMLCfg_IoTimeout(::globalCfg.netInfo ? ::globalCfg.netInfo->clientSendTimeout : 0));
}

// The registry comes first: when it fails, the address layer has not been started and 0 is
// returned.
int Net_Init(void)
{
    if (!FD_Init()) return 0;
    wxanetAddrInit();
    return 1;
}

// FD_ShutDown frees the tables and deletes the mutexes that the poll loop works on, so the
// MainPoll thread must have ended before this is called.
void Net_ShutDown(void)
{
    FD_ShutDown();
    wxanetAddrTerm();
}

int32_t Net_RawSocketByAddrFamily(int family, int type, int protocol)
{
    // Close-on-exec from the start: the CGI children this server starts
    // never inherit a listener or a client's socket.
    return swxnetSockOpen(family, type, protocol);
}

// Returns -1 for a null handle, a negative index or an entry without an address. The sign is
// tested before the cast, which would turn -1 into a very large index.
int32_t Net_RawSocketByAddrInfo(const wxanetAddrInfo *handle, int32_t index)
{
    const struct sockaddr *sa = nullptr;
    uint32_t len = 0;
    int family = 0, type = 0, protocol = 0;
    if (!handle || index < 0 ||
        wxanetAddrInfoGetSockAddr(handle, static_cast<uint32_t>(index), &sa, &len, &family, &type, &protocol) != 0)
        return -1;
    return Net_RawSocketByAddrFamily(family, type, protocol);
}

// Returns the listening descriptor, or -1 with the reason in *errText. The socket options that act
// on bind() are set before it, and the socket is handed to the poll thread last.
int32_t Net_StartListenF(uint16_t port, const wxanetAddrInfo *handle, int32_t index, const char **errText,
                         int32_t *out)
{
    if (errText) *errText = nullptr;
    if (out) *out = 0;
    char portText[8];
    snprintf(portText, sizeof portText, "%u", static_cast<unsigned>(port));
    // The system's text of the reason, in the thread's buffer of the
    // network layer's error texts.
    auto fail = [&](int fd, int err, int32_t event) -> int32_t {
        // The error number comes in as an argument because the calls made here, close() among
        // them, may change errno.
        wxtx reason = {0, nullptr};
        swxnetErrGetOsdMsg(static_cast<uint32_t>(err), &reason);
        if (errText) *errText = reason.ptr;
        if (fd >= 0) close(fd);
        // Event 0 keeps the alert out of the log: failures to open the socket or to set
        // SO_REUSEADDR reach the caller only through errText.
        if (event) wxlgReport_Inform(event, wxlgModIo, wxlgSevAlert, portText, static_cast<int>(reason.len), reason.ptr);
        return -1;
    };
    const int32_t fd = Net_RawSocketByAddrInfo(handle, index);
    if (fd < 0) return fail(-1, errno, 0);
    // Lets a restarted server bind its port while connections of the previous run are still in
    // TIME_WAIT.
    int e = swxnetSockSetInt(fd, SOL_SOCKET, SO_REUSEADDR, 1);
    if (e) return fail(fd, e, 0);
    wxanetAddr a;
    // Only the IPv6 wildcard address, sixteen zero bytes, is restricted to IPv6. Otherwise it
    // could also claim the port for IPv4, and a separate IPv4 listener on the same port would fail
    // to bind. The option has no effect after bind(), hence its place here.
    if (wxanetAddrInfoConvert(handle, static_cast<uint32_t>(index), &a) == 0 && a.family == AF_INET6) {
        static const unsigned char zero[16] = {};
        if (memcmp(a.addr, zero, 16) == 0 && (e = swxnetSockSetInt(fd, IPPROTO_IPV6, IPV6_V6ONLY, 1)) != 0)
            return fail(fd, e, 13305);
    }
    const struct sockaddr *sa = nullptr;
    uint32_t len = 0;
    (void)wxanetAddrInfoGetSockAddr(handle, static_cast<uint32_t>(index), &sa, &len, nullptr, nullptr, nullptr);
    // Without an address bind() was never called and errno says nothing about it, so EINVAL is
    // reported instead.
    if (!sa || bind(fd, sa, len) != 0) return fail(fd, sa ? errno : EINVAL, 13305);
    if (listen(fd, Net_ListenBacklog) != 0) return fail(fd, errno, 13306);
    (void)swxnetSockNonBlocking(fd, 1);
    (void)swxnetSockLinger(fd, 0, 0);
    (void)swxnetSockSetInt(fd, IPPROTO_TCP, TCP_NODELAY, 1);
    (void)swxnetSockSetInt(fd, SOL_SOCKET, SO_SNDBUF, kSendBufferSize);
    // From here on the MainPoll thread may accept on the socket, so it must already be listening
    // and non-blocking: an accept() that blocked would hold up every fiber's wait.
    FD_SetSocketToCheck(fd, FD_CheckListen);
    return fd;
}

// Pausing keeps the record in the poll set with no events requested; resuming asks for POLLIN
// again. Both are queued and take effect when the MainPoll thread applies its changes, and neither
// adds a descriptor that is not in the set.
void Net_PayAttentionF(int32_t fd, uint8_t on) { FD_SetSocketToCheck(fd, on ? FD_CheckResume : FD_CheckPause); }

int Net_StopListenF(int32_t fd)
{
    // Before the close: afterwards the kernel may give the same number to a new socket, and the
    // removal would hit that one. The call also takes the accept queue's lock, which the poll
    // thread holds while it serves listeners, so none is being served when the descriptor is
    // closed.
    FD_SetSocketToCheck(fd, FD_CheckStopListen);
    return close(fd);
}

int32_t Net_Accept(int32_t fd, wxanetAddr *peer)
{
    const int c = swxnetSockAccept(fd);
    if (c < 0) return -1;
    // With a soft limit of 1024 at start the table has 1124 entries, so descriptor 1124 and above
    // are refused. Such numbers can occur if the limit is raised later.
    if (static_cast<uint32_t>(c) >= FDArr_Size) {
        // The registry could never wait on it.
        close(c);
        // Set after close(), which may itself change errno.
        errno = EMFILE;
        return -1;
    }
    if (peer) (void)wxanetAddrGetPeerAddr(c, peer, nullptr);
    (void)swxnetSockNonBlocking(c, 1);
    return c;
}

// The registry is not told, so a fiber's wait on the descriptor has to be ended with
// FD_ClearFileBlock before this call.
int Net_Close(int32_t fd)
{
    (void)shutdown(fd, SHUT_WR);
    (void)swxnetSockLinger(fd, 0, 0);
    close(fd);
    return 0;
}

// No state is kept for extra ports: opening reports success and closing has nothing to undo.
int  Net_OpenExtraPorts(void) { return 1; }
void Net_CloseExtraPorts(void) {}

// A step returns the state it wants to be called with next. 1 means to try again, after a wake-up
// if x_Wait has blocked the fiber. The result is the byte count, 0 when the peer has closed its
// side, or one of the Net_Err codes.
int32_t Net_Recv_x(int32_t state, void **ppArg)
{
    auto *b = static_cast<x_RecvBlk *>(*ppArg);
    switch (state) {
    case ASYNC_STATE_INIT:
        *b->result = 0;
        b->waited = 0;
        [[fallthrough]];
    case 1: {
        const ssize_t n = recv(b->fd, b->buf, static_cast<size_t>(b->size), 0);
        if (n >= 0) {
            *b->result = static_cast<int32_t>(n);
            return ASYNC_STATE_DONE;
        }
        // Saved at once, because the calls below may change errno.
        const int err = errno;
        if (err == EAGAIN || err == EWOULDBLOCK || err == EINTR) {
            const int32_t t = b->timeoutSec ? b->timeoutSec : x_ClientRecvTimeout();
            if (x_Wait(&b->waited, b->fd, FD_DirRead, t, "Net_Recv_x", "recv", err)) return 1;
            *b->result = Net_ErrTimeout;
            return ASYNC_STATE_DONE;
        }
        char text[16];
        x_ErrnoText(text, sizeof text, err);
        wxlgReport_Inform(13350, wxlgModIo, wxlgSevTrace, text);
        *b->result = Net_ErrNetwork;
        return ASYNC_STATE_DONE;
    }
    default:
        return x_StepOther(state, b->fd, b->result);
    }
}

int32_t Net_Send_x(int32_t state, void **ppArg)
{
    auto *b = static_cast<x_SendBlk *>(*ppArg);
    switch (state) {
    case ASYNC_STATE_INIT:
        *b->result = 0;
        b->waited = 0;
        b->sent = 0;
        [[fallthrough]];
    case 1: {
        // MSG_NOSIGNAL: a client gone is an outcome, not the end of the
        // process.
        const ssize_t n = send(b->fd, b->buf + b->sent, static_cast<size_t>(b->length - b->sent), MSG_NOSIGNAL);
        if (n >= 0) {
            // A partial send moves the offset on: of 10000 bytes with 4096 taken, the next call
            // sends 5904 from buf + 4096.
            b->sent += static_cast<int32_t>(n);
            if (b->sent >= b->length) {
                *b->result = b->sent;
                return ASYNC_STATE_DONE;
            }
            // The rest goes in the scheduler's next pass.
            b->waited = 0;
            // With waited cleared, a later EAGAIN starts a new wait. Were it left at 1, a time-out
            // mark from the earlier wait, which stays until the next registration, would end a
            // transfer that is still moving.
            return 1;
        }
        const int err = errno;
        if (err == EAGAIN || err == EWOULDBLOCK || err == EINTR) {
            const int32_t t = b->timeoutSec ? b->timeoutSec : x_ClientSendTimeout();
            if (x_Wait(&b->waited, b->fd, FD_DirWrite, t, "Net_Send_x", "send", err)) return 1;
            *b->result = Net_ErrTimeout;
            return ASYNC_STATE_DONE;
        }
        *b->result = Net_ErrNetwork;
        return ASYNC_STATE_DONE;
    }
    default:
        return x_StepOther(state, b->fd, b->result);
    }
}

int32_t Net_Writev_x(int32_t state, void **ppArg)
{
    auto *w = static_cast<Net_WritevParams *>(*ppArg);
    switch (state) {
    case ASYNC_STATE_INIT:
        *w->result = 0;
        w->waited = 0;
        [[fallthrough]];
    case 1: {
        // Also covers a count of 0, which ends with a total of 0 and no system call.
        if (w->remaining <= 0) {
            *w->result = w->total;
            return ASYNC_STATE_DONE;
        }
        // sendmsg rather than writev for MSG_NOSIGNAL; the same gather.
        struct msghdr m = {};
        m.msg_iov = w->current;
        m.msg_iovlen = static_cast<size_t>(w->remaining);
        ssize_t n = sendmsg(w->fd, &m, MSG_NOSIGNAL);
        if (n > 0) {
            w->total += static_cast<int32_t>(n);
            // Drops the vectors sent in full. With lengths 100, 50 and 200 and n = 120, the first
            // goes and n becomes 20, which leaves the second in place. An empty vector passes the
            // test even at n = 0, so trailing empty ones are dropped too and remaining can reach
            // 0.
            while (w->remaining > 0 && static_cast<size_t>(n) >= w->current->iov_len) {
                n -= static_cast<ssize_t>(w->current->iov_len);
                ++w->current;
                --w->remaining;
            }
            if (w->remaining > 0 && n > 0) {
                // The vector cut in the middle is shortened in place: in the example its base
                // moves by 20 and 30 bytes remain. The caller's vectors are therefore used up and
                // must be filled again before another call.
                w->current->iov_base = static_cast<char *>(w->current->iov_base) + n;
                w->current->iov_len -= static_cast<size_t>(n);
            }
            if (w->remaining == 0) {
                *w->result = w->total;
                return ASYNC_STATE_DONE;
            }
            w->waited = 0;
            return 1;
        }
        // Nothing was taken and no error given, as when only empty vectors are left; ending here
        // avoids repeating the same call forever.
        if (n == 0) {
            *w->result = w->total;
            return ASYNC_STATE_DONE;
        }
        const int err = errno;
        char text[16];
        x_ErrnoText(text, sizeof text, err);
        if (err == EAGAIN || err == EWOULDBLOCK || err == EINTR) {
            if (x_Wait(&w->waited, w->fd, FD_DirWrite, x_ClientSendTimeout(), "Net_Writev_x", "writev", err)) return 1;
            wxlgReport_Inform(13366, wxlgModIo, wxlgSevTrace, text);
            *w->result = Net_ErrTimeout;
            return ASYNC_STATE_DONE;
        }
        wxlgReport_Inform(13365, wxlgModIo, wxlgSevTrace, text);
        *w->result = Net_ErrNetwork;
        return ASYNC_STATE_DONE;
    }
    default:
        return x_StepOther(state, w->fd, w->result);
    }
}

// 0 means the step was not started and *result was not touched: there is no current fiber, no
// place for the result or no memory for the block. Otherwise *result is valid only once the step
// has ended.
int Net_Raw_Recv_Async(int32_t *result, int32_t fd, char *buf, int32_t size, int32_t timeoutSec, void *context)
{
    Fiber *f = Async_GetCurrentFiber();
    if (!f || !result) return 0;
    auto *b = static_cast<x_RecvBlk *>(Async_GetFiberSubBlkF(f, static_cast<int32_t>(sizeof(x_RecvBlk)), nullptr));
    if (!b) return 0;
    *b = {fd, buf, size, result, timeoutSec, context, 0};
    // The scheduler gives the block back when the frame ends.
    return Async_DoCallWithFreeFunc(Net_Recv_x, b, nullptr);
}

int Net_Raw_Send_Async(int32_t *result, int32_t fd, const char *buf, int32_t length, int32_t timeoutSec)
{
    Fiber *f = Async_GetCurrentFiber();
    if (!f || !result) return 0;
    auto *b = static_cast<x_SendBlk *>(Async_GetFiberSubBlkF(f, static_cast<int32_t>(sizeof(x_SendBlk)), nullptr));
    if (!b) return 0;
    *b = {fd, buf, length, result, timeoutSec, 0, 0};
    return Async_DoCallWithFreeFunc(Net_Send_x, b, nullptr);
}

// The caller has filled params->vectors; this sets only the progress fields. More than
// Net_MaxIOVectors vectors are refused.
int Net_WritevPrepare(int32_t *result, int32_t fd, int32_t count, Net_WritevParams *params)
{
    if (!Async_GetCurrentFiber() || !result || !params || count < 0 || count > Net_MaxIOVectors) return 0;
    params->total = 0;
    params->fd = fd;
    // Net_Writev_x moves this pointer along the vectors, so params must stay in place until the
    // step has ended.
    params->current = params->vectors;
    params->remaining = count;
    params->result = result;
    params->waited = 0;
    return 1;
}

int Net_Raw_Writev_Async(int32_t *result, int32_t fd, int32_t count, Net_WritevParams *params)
{
    if (!Net_WritevPrepare(result, fd, count, params)) return 0;
    // params belongs to the caller, so the free function given here does nothing, while the
    // receive and send blocks go back to the scheduler.
    return Async_DoCallWithFreeFunc(Net_Writev_x, params, Async_Func_Null_Free);
}

// Accepts the call and records nothing; its initialization below reports success.
int wxutDiagnosisLog(uint32_t, int32_t, const wxanetAddr *, uint32_t, int64_t, const char *, int32_t) { return 0; }

int wxutDiagnosisLogInit(void) { return 1; }

}  // namespace marlposta
