// The SSL steps of a connection and the toolkit's callbacks.  Unlike the
// network layer's SSL connections, a step calls the toolkit and waits in
// the poll registry itself, and the read and write callbacks move bytes
// on the socket at once instead of through a buffer its events fill.
#include "io/admssl.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <sys/socket.h>

#include "fiber/admfib.h"
#include "fiber/async.h"
#include "io/admio.h"
#include "io/admnet.h"
#include "logging/wxlg.h"
#include "memmgr/wxmm.h"
#include "net/wxnet.h"

namespace marlposta {

// Maps a transaction to the slot that holds its SSL state, so the steps need not know the record's
// layout. It starts null and must be set before the first handshake: until then x_Holder finds no
// slot, and handshakes, receives and buffer sends end with Net_ErrNetwork.
wxnetSSLConnT **(*wxnetSSLConnOf)(void *trans) = nullptr;
// A non-zero answer for a transaction lets SSL_Cleanup30 send the close alert; while the hook is
// null the alert is skipped.
int (*wxnetSSLClosing)(void *trans) = nullptr;

namespace {
// Codes of the toolkit the steps test.
enum : uint32_t { kDone = QK_OK, kWouldBlock = QK_WOULD_BLOCK, kClosed = QK_CLOSED };
// The states of the steps.
enum : int32_t { kHsStart = ASYNC_STATE_INIT, kHsGo = 4 };
// The start state equals ASYNC_STATE_INIT, so a fresh step enters there and clears its wait flag.
// A woken step re-enters at the go state, which repeats the toolkit call and keeps the flag.
enum : int32_t { kRvStart = ASYNC_STATE_INIT, kRvGo = 1 };
// SSL_Send_x and SSL_Writev_x share the write and flush states: first the toolkit takes the plain
// bytes, then its queued records are pushed to the socket.
enum : int32_t { kSdStart = ASYNC_STATE_INIT, kSdWrite = 2, kSdFlush = 3 };

// The step's arguments live in a fiber sub-block, because the starter returns before the step has
// finished. x_HandshakeStart fills the block by position, so the order of the fields matters.
struct x_HandshakeBlk {
    int32_t       *result;
    uint8_t        waited;
    wxnetSSLConnT *conn;
};
// Filled by position in SSL_Recv_Async30; a change in the order of the fields must be made there
// too.
struct x_RecvBlk {
    char          *buf;
    int32_t        size;
    int32_t       *result;
    int32_t        timeoutSec;
    void          *trans;
    uint8_t        waited;
    wxnetSSLConnT *conn;
};
// Filled by position in SSL_Raw_Send_Async. The count in sent survives the waits, so a resumed
// step goes on behind the bytes the toolkit already took.
struct x_SendBlk {
    const char    *buf;
    int32_t        length;
    int32_t       *result;
    int32_t        timeoutSec;
    int32_t        sent;
    uint8_t        waited;
    wxnetSSLConnT *conn;
};

// Gives the address of the slot rather than the state itself, so that the handshake starter can
// fill the slot and SSL_Cleanup can null it. The result is null without a transaction or without
// the hook.
wxnetSSLConnT **x_Holder(void *trans) { return trans && wxnetSSLConnOf ? wxnetSSLConnOf(trans) : nullptr; }

// The registry direction for the direction the callbacks recorded; a
// step that has nothing recorded waits for its own direction.
int32_t x_Dir(const wxnetSSLConnT *c, int32_t fallback)
{
    // A TLS read may have to write and a write may have to read, so the direction in which a
    // callback last met a would-block wins over the step's own.
    if (c->direction == wxnetSSL_DirWrite) return FD_DirWrite;
    if (c->direction == wxnetSSL_DirRead) return FD_DirRead;
    return fallback;
}

// The waiting rule of the SSL steps on a would-block.  1: the fiber
// waits (the step returns its state); 0: the wait timed out.  A wake-up
// that moved bytes starts the wait anew; for the handshake and the
// receive it also counts as a first wait again.
int x_Wait(uint8_t *waited, wxnetSSLConnT *c, int32_t direction, int32_t seconds, int clearOnProgress,
           const char *step, const char *call)
{
    // The first would-block has no earlier wait to judge, so the time-out is not tested. On a
    // later one, bytes moved since the last wake-up prove the peer alive, and FD_TimedOut is
    // consulted when none moved.
    if (!*waited) {
        *waited = 1;
    } else if (c->progress) {
        // With the flag cleared, the next would-block passes as a first wait, without a time-out
        // test. The write phases pass 0 here and keep the flag set.
        if (clearOnProgress) *waited = 0;
    } else {
        if (FD_TimedOut(c->fd)) return 0;
        // A wake-up that neither moved bytes nor timed out is logged, and the fiber waits again.
        wxlgReport_Inform(13321, wxlgModIo, wxlgSevDebug, step, call);
    }
    // Each wait gets the full time, so the limit bounds silence and not the whole step: with 30
    // seconds, a peer that sends something every 20 is never cut off. A block the registry does
    // not accept also gives 0, just like a time-out.
    return FD_BlockFiberOnFileF(Async_GetCurrentFiber(), c->fd, direction, seconds * FD_TicksPerSecond) ? 1 : 0;
}

int32_t x_Finish(int32_t *result, int32_t value)
{
    *result = value;
    return ASYNC_STATE_DONE;
}

// An abort drops the socket's wait, so that no wake-up reaches the
// finished step.
int32_t x_Abort(int32_t fd, int32_t *result)
{
    FD_ClearFileBlock(fd);
    return x_Finish(result, Net_ErrNetwork);
}

// Zero seconds stands for the configured client time-out, here and in x_SendSeconds.
int32_t x_RecvSeconds(int32_t seconds) { return seconds ? seconds : Net_ClientRecvTimeout(); }
int32_t x_SendSeconds(int32_t seconds) { return seconds ? seconds : Net_ClientSendTimeout(); }

// The flush phase of both send steps: 1 when the step is to be called
// again in the flush state, 0 when it finished (result written).
int x_Flush(wxnetSSLConnT *c, uint8_t *waited, int32_t *result, int32_t seconds, int32_t fallback,
            const char *step)
{
    // Cleared before the toolkit call, so that progress counts the bytes moved by this pass alone.
    c->progress = 0;
    const uint32_t rc = qkos_ServiceWriteQueue(c->ctx);
    // The result stays as the write phase left it, the count of bytes sent; the failures below
    // overwrite it with an error code.
    if (rc == kDone) return 0;
    if (rc != kWouldBlock) {
        *result = Net_ErrNetwork;
        return 0;
    }
    // A time-out ends the flush when this pass moved nothing. If part of the queue went out, the
    // step waits again for the full time.
    if (*waited && !c->progress && FD_TimedOut(c->fd)) {
        *result = Net_ErrTimeout;
        return 0;
    }
    if (*waited && !c->progress) wxlgReport_Inform(13321, wxlgModIo, wxlgSevDebug, step, "qkos_ServiceWriteQueue");
    *waited = 1;
    if (!FD_BlockFiberOnFileF(Async_GetCurrentFiber(), c->fd, x_Dir(c, fallback), seconds * FD_TicksPerSecond)) {
        *result = Net_ErrTimeout;
        return 0;
    }
    return 1;
}

// One handshake starter for every protocol value.
int x_HandshakeStart(int32_t fd, void *trans, int32_t *result, void *setupArg, uint32_t protocol)
{
    auto *setup = static_cast<wxnetSSLSetupT *>(setupArg);
    wxnetSSLConnT **holder = x_Holder(trans);
    Fiber *f = Async_GetCurrentFiber();
    // Leaves before the slot is touched, so the code below can rely on a fiber, a setup and a
    // place for the new state.
    if (!setup || !holder || !result || !f) {
        if (result) *result = Net_ErrNetwork;
        return 0;
    }
    *holder = nullptr;
    // The zeroed block leaves ctx null until the step creates it; SSL_Cleanup relies on this when
    // a handshake ends early. The connection state outlives the step and belongs to the slot,
    // while the sub-block serves the handshake alone.
    auto *c = static_cast<wxnetSSLConnT *>(
        wxmmMallocF(pDefaultCtx_wxmmg, static_cast<int32_t>(sizeof(wxnetSSLConnT)), &initValZero_wxmmg, WXMM_COMMENT));
    auto *b = static_cast<x_HandshakeBlk *>(
        Async_GetFiberSubBlkF(f, static_cast<int32_t>(sizeof(x_HandshakeBlk)), nullptr));
    // Either allocation may have failed, so the one that succeeded is given back.
    if (!c || !b) {
        if (c) wxmmFreeF(c, WXMM_COMMENT);
        if (b) Async_FreeFiberSubBlkF(f, b);
        *result = Net_ErrNetwork;
        return 0;
    }
    *holder = c;
    *result = 1;
    // The setup is borrowed, not copied: the step takes toolkit, flags and credential from it, and
    // SSL_Cleanup the toolkit again, so it must outlive the connection.
    c->setup = setup;
    c->fd = fd;
    c->direction = wxnetSSL_DirNone;
    *b = {result, 0, c};
    // The listener's context must be configured for the server role and this protocol before the
    // step creates a connection from it, so the step is pushed second.
    if (!wxnet_SSLCtxConfigure(setup, QK_ROLE_SERVER, static_cast<int32_t>(protocol)) ||
        !Async_DoCallWithFreeFunc(SSL_Handshake_x, b, nullptr)) {
        *result = Net_ErrNetwork;
        // No step will run, so both blocks are freed here and the slot is nulled; a later
        // SSL_Cleanup then finds nothing to free.
        wxmmFreeF(c, WXMM_COMMENT);
        Async_FreeFiberSubBlkF(f, b);
        *holder = nullptr;
        return 0;
    }
    return 1;
}
}  // namespace

// ---- The toolkit's callbacks ----

int32_t sslRead_CB(uint32_t size, void *buf, uint32_t *count, void *connArg)
{
    auto *c = static_cast<wxnetSSLConnT *>(connArg);
    *count = 0;
    errno = 0;
    ssize_t n = 0;
    // Reads until the buffer is full or the socket gives no more. With size 5, a recv() of 3
    // followed by EAGAIN answers 3 bytes and QK_CB_OK; the next call meets EAGAIN with nothing
    // read and answers would-block.
    while (*count < size) {
        n = recv(c->fd, static_cast<char *>(buf) + *count, size - *count, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        *count += static_cast<uint32_t>(n);
    }
    // The steps zero progress before each toolkit call to see whether that call moved bytes;
    // received keeps running over the connection.
    c->progress += *count;
    c->received += *count;
    // Bytes that arrived are the answer, whatever the last recv() said:
    // the toolkit would lose them behind a would-block.  The next call
    // meets the same condition with nothing read.
    if (*count) return QK_CB_OK;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        // Recorded for x_Dir, which picks the registry direction the fiber waits for.
        c->direction = wxnetSSL_DirRead;
        return QK_CB_WOULDBLOCK;
    }
    if (n < 0) {
        char text[16];
        snprintf(text, sizeof text, "%d", errno);
        wxlgReport_Inform(13364, wxlgModIo, wxlgSevDebug, text);
        return QK_CB_IO;
    }
    // Reached when recv() returned 0 with nothing read before it: the peer has ended its stream.
    return QK_CB_CLOSED;
}

int32_t sslWrite_CB(uint32_t size, const void *data, uint32_t *count, void *connArg)
{
    auto *c = static_cast<wxnetSSLConnT *>(connArg);
    *count = 0;
    errno = 0;
    ssize_t n = 0;
    while (*count < size) {
        // MSG_NOSIGNAL turns a write to a closed peer into an EPIPE error; otherwise SIGPIPE would
        // by default end the whole process.
        n = send(c->fd, static_cast<const char *>(data) + *count, size - *count, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        *count += static_cast<uint32_t>(n);
    }
    c->progress += *count;
    // A partial write counts as success and count tells the toolkit how much went. The comparison
    // with size matters for a write of zero bytes, which is also a success.
    if (*count == size || *count) return QK_CB_OK;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        c->direction = wxnetSSL_DirWrite;
        return QK_CB_WOULDBLOCK;
    }
    if (n < 0) {
        char text[16];
        snprintf(text, sizeof text, "%d", errno);
        wxlgReport_Inform(13379, wxlgModIo, wxlgSevDebug, text);
    }
    return QK_CB_IO;
}

int32_t sslAlloc_CB(qkMemBlkT *blk, void *)
{
    // Works on the toolkit's block in place, where the blocking client's callback works on a copy
    // and commits it on success.
    wxnetsslMemAlloc(pDefaultCtx_wxmmg, blk);
    return 0;
}

int32_t sslFree_CB(qkMemBlkT *blk, void *)
{
    wxnetsslMemFree(blk);
    return 0;
}

int32_t sslRealloc_CB(qkMemBlkT *blk, size_t newSize, void *)
{
    wxnetsslMemRealloc(blk, newSize);
    return 0;
}

// ---- The net-call slots ----

int SSL_Handshake_AsyncSSL(int32_t fd, void *trans, int32_t *result, void *setup)
{
    // NetHandshakeFn has no protocol parameter, so each protocol value needs a slot function of
    // its own; they differ in the constant alone.
    return x_HandshakeStart(fd, trans, result, setup, WXNETSSL_VER_DEFAULT);
}
int SSL_Handshake_AsyncSSLV3(int32_t fd, void *trans, int32_t *result, void *setup)
{
    return x_HandshakeStart(fd, trans, result, setup, WXNETSSL_VER_SSLV3);
}
int SSL_Handshake_AsyncSSLV2(int32_t fd, void *trans, int32_t *result, void *setup)
{
    return x_HandshakeStart(fd, trans, result, setup, WXNETSSL_VER_SSLV2);
}
int SSL_Handshake_AsyncSSLV3_V2H(int32_t fd, void *trans, int32_t *result, void *setup)
{
    return x_HandshakeStart(fd, trans, result, setup, WXNETSSL_VER_SSLV3_V2H);
}
int SSL_Handshake_AsyncTLSV1(int32_t fd, void *trans, int32_t *result, void *setup)
{
    return x_HandshakeStart(fd, trans, result, setup, WXNETSSL_VER_TLSV1);
}
int SSL_Handshake_AsyncSSLV1V3(int32_t fd, void *trans, int32_t *result, void *setup)
{
    return x_HandshakeStart(fd, trans, result, setup, WXNETSSL_VER_SSLV1V3);
}
int SSL_Handshake_AsyncSSLV2V3(int32_t fd, void *trans, int32_t *result, void *setup)
{
    return x_HandshakeStart(fd, trans, result, setup, WXNETSSL_VER_SSLV2V3);
}
int SSL_Handshake_AsyncSSL_ALL(int32_t fd, void *trans, int32_t *result, void *setup)
{
    return x_HandshakeStart(fd, trans, result, setup, WXNETSSL_VER_ALL);
}

int SSL_Recv_Async30(int32_t *result, int32_t fd, char *buf, int32_t size, int32_t timeoutSec, void *trans)
{
    Fiber *f = Async_GetCurrentFiber();
    wxnetSSLConnT **holder = x_Holder(trans);
    if (!result) return 0;
    // Refuses a transaction whose handshake has not created a toolkit connection. The socket is
    // taken from the SSL state, which is why fd goes unused.
    if (!f || !holder || !*holder || !(*holder)->ctx) {
        *result = Net_ErrNetwork;
        return 0;
    }
    (void)fd;
    auto *b = static_cast<x_RecvBlk *>(Async_GetFiberSubBlkF(f, static_cast<int32_t>(sizeof(x_RecvBlk)), nullptr));
    if (!b) return 0;
    *b = {buf, size, result, timeoutSec, trans, 0, *holder};
    // The step now owns the outcome: the caller's state function has to return, and *result is
    // meaningful once the fiber resumes it.
    return Async_DoCallWithFreeFunc(SSL_Recv_x, b, nullptr);
}

int SSL_Raw_Send_Async(int32_t *result, int32_t fd, const char *buf, int32_t length, int32_t timeoutSec,
                       wxnetSSLConnT *conn)
{
    Fiber *f = Async_GetCurrentFiber();
    if (!result) return 0;
    if (!f || !conn || !conn->ctx) {
        *result = Net_ErrNetwork;
        return 0;
    }
    (void)fd;
    auto *b = static_cast<x_SendBlk *>(Async_GetFiberSubBlkF(f, static_cast<int32_t>(sizeof(x_SendBlk)), nullptr));
    if (!b) return 0;
    *b = {buf, length, result, timeoutSec, 0, 0, conn};
    return Async_DoCallWithFreeFunc(SSL_Send_x, b, nullptr);
}

int SSL_Raw_Writev_Async(int32_t *result, int32_t fd, int32_t count, Net_WritevParams *params)
{
    if (!Net_WritevPrepare(result, fd, count, params)) return 0;
    // Net_WritevPrepare readies the vectors, but the caller has to supply sslConn, since a gather
    // write carries no transaction to look it up from.
    if (!params->sslConn || !params->sslConn->ctx) {
        *result = Net_ErrNetwork;
        return 0;
    }
    // The record belongs to the caller and is not a fiber sub-block, so it is pushed with a free
    // function of its own where the other steps pass null.
    return Async_DoCallWithFreeFunc(SSL_Writev_x, params, Async_Func_Null_Free);
}

int SSL_Send_Async30(int32_t *result, int32_t fd, const char *buf, int32_t length, void *record)
{
    // The null buffer must be tested first: record is then the gather-write record and length a
    // vector count, and handing it to x_Holder would treat it as a transaction.
    if (!buf) return SSL_Raw_Writev_Async(result, fd, length, static_cast<Net_WritevParams *>(record));
    wxnetSSLConnT **holder = x_Holder(record);
    return SSL_Raw_Send_Async(result, fd, buf, length, Net_ClientSendTimeout(), holder ? *holder : nullptr);
}

int SSL_Cleanup(wxnetSSLConnT **holder, uint8_t skipClose)
{
    // An empty slot counts as done, so a second clean-up of the same connection does nothing.
    if (!holder || !*holder) return 1;
    wxnetSSLConnT *c = *holder;
    // ctx is still null when the handshake ended before the toolkit connection was made. The alert
    // has to go out before the connection is destroyed, and both before the block is freed.
    if (c->ctx && c->setup) {
        // The close alert is sent as far as the socket takes it at once.
        if (!skipClose) (void)qkos_Close(c->ctx);
        (void)qkos_Destroy_Ctx(c->setup->toolkit, &c->ctx);
    }
    wxmmFreeF(c, WXMM_COMMENT);
    *holder = nullptr;
    return 1;
}

int SSL_Cleanup30(void *trans)
{
    // The alert is sent only if the hook is set, there is a transaction and the hook answers
    // non-zero for it; otherwise it is skipped.
    const uint8_t skip = wxnetSSLClosing && trans && wxnetSSLClosing(trans) ? 0 : 1;
    return SSL_Cleanup(x_Holder(trans), skip);
}

// ---- The steps ----

int32_t SSL_Handshake_x(int32_t state, void **ppArg)
{
    auto *b = static_cast<x_HandshakeBlk *>(*ppArg);
    wxnetSSLConnT *c = b->conn;
    switch (state) {
    case kHsStart: {
        b->waited = 0;
        *b->result = 1;
        wxnetSSLSetupT *s = c->setup;
        // The one session list serves every connection.
        uint32_t rc = wxnetsslConCreate(s->toolkit, &c->ctx, c, wxSSLSessionsList);
        // The SSL state stays in its slot after a failed handshake; SSL_Cleanup frees it.
        if (rc != 0) return x_Finish(b->result, Net_ErrNetwork);
        if (s->flags & wxnetSSL_StrongOnly) {
            rc = qkos_SetCipherSuite(c->ctx, wxnetsslStrongCiphers, wxnetsslStrongCipherCnt);
            if (rc != 0) wxlgReport_Inform(11926, wxlgModSecurity, wxlgSevWarning, static_cast<int>(rc));
        }
        [[fallthrough]];
    }
    case kHsGo: {
        c->progress = 0;
        const uint32_t rc = qkos_Handshake(c->ctx, &c->setup->cred);
        // Nothing is written here: *result has been 1 since the start state, and that 1 is the
        // success the caller sees.
        if (rc == kDone) return ASYNC_STATE_DONE;
        if (rc == kWouldBlock) {
            // The toolkit keeps its place in the handshake, so after the wake-up the same call is
            // simply repeated.
            if (x_Wait(&b->waited, c, x_Dir(c, FD_DirRead), Net_ClientRecvTimeout(), 1, "SSL_Handshake_x",
                       "qkos_Handshake"))
                return kHsGo;
            // The wait is withdrawn, so that no late wake-up reaches a step that has ended.
            FD_ClearFileBlock(c->fd);
            return x_Finish(b->result, Net_ErrNetwork);
        }
        // A peer that closes during the handshake ends it without a warning; other toolkit errors
        // are logged.
        if (rc != kClosed) wxlgReport_Inform(11904, wxlgModSecurity, wxlgSevWarning, static_cast<int>(rc));
        return x_Finish(b->result, Net_ErrNetwork);
    }
    case ASYNC_STATE_ABORT:
        return x_Abort(c->fd, b->result);
    case ASYNC_STATE_DONE:
        return ASYNC_STATE_DONE;
    default:
        return x_Finish(b->result, Net_ErrNetwork);
    }
}

int32_t SSL_Recv_x(int32_t state, void **ppArg)
{
    auto *b = static_cast<x_RecvBlk *>(*ppArg);
    wxnetSSLConnT *c = b->conn;
    switch (state) {
    case kRvStart:
        b->waited = 0;
        [[fallthrough]];
    case kRvGo: {
        c->progress = 0;
        // On the way in count is the room in the buffer, on the way out the bytes delivered. A
        // negative size asks for none, as the cast would otherwise make it huge.
        uint32_t count = b->size > 0 ? static_cast<uint32_t>(b->size) : 0;
        const uint32_t rc = qkos_Read(c->ctx, b->buf, &count);
        // Bytes delivered win over the return code: they are already out of the toolkit and would
        // be lost if the step waited or failed instead.
        if (count > 0 || rc == kDone) {
            (void)wxutDiagnosisLog(0, c->fd, nullptr, 64007, 0, b->buf, static_cast<int32_t>(count));
            return x_Finish(b->result, static_cast<int32_t>(count));
        }
        // The peer's close alert and a plain end of stream both end the
        // connection in order.
        if (rc == kClosed || rc == QK_ZERO_RETURN) return x_Finish(b->result, 0);
        if (rc == kWouldBlock) {
            if (x_Wait(&b->waited, c, x_Dir(c, FD_DirRead), x_RecvSeconds(b->timeoutSec), 1, "SSL_Recv_x", "qkos_Read"))
                return kRvGo;
            return x_Finish(b->result, Net_ErrTimeout);
        }
        return x_Finish(b->result, Net_ErrNetwork);
    }
    case ASYNC_STATE_ABORT:
        return x_Abort(c->fd, b->result);
    case ASYNC_STATE_DONE:
        return ASYNC_STATE_DONE;
    default:
        return x_Finish(b->result, Net_ErrNetwork);
    }
}

int32_t SSL_Send_x(int32_t state, void **ppArg)
{
    auto *b = static_cast<x_SendBlk *>(*ppArg);
    wxnetSSLConnT *c = b->conn;
    // Worked out on each entry, because local variables do not survive a wait; what must last is
    // kept in the block.
    const int32_t seconds = x_SendSeconds(b->timeoutSec);
    switch (state) {
    case kSdStart:
        b->waited = 0;
        b->sent = 0;
        [[fallthrough]];
    case kSdWrite: {
        c->progress = 0;
        // With length 10000 and a first call that takes 4096, sent becomes 4096 and the next pass
        // offers the remaining 5904 from buf + 4096.
        uint32_t count = static_cast<uint32_t>(b->length - b->sent);
        const uint32_t rc = qkos_Write(c->ctx, b->buf + b->sent, &count);
        b->sent += static_cast<int32_t>(count);
        if (rc != kDone && rc != kWouldBlock) return x_Finish(b->result, Net_ErrNetwork);
        if (b->sent >= b->length) {
            *b->result = b->sent;
            // The flush starts with a fresh wait flag, so its first would-block is not judged by a
            // wait of the write phase.
            b->waited = 0;
            (void)wxutDiagnosisLog(1, c->fd, nullptr, 64006, 0, b->buf, b->length);
            return kSdFlush;
        }
        if (rc == kDone) {
            // The toolkit took part of it: the rest at the next pass.
            return kSdWrite;
        }
        if (x_Wait(&b->waited, c, x_Dir(c, FD_DirWrite), seconds, 0, "SSL_Send_x", "qkos_Write")) return kSdWrite;
        return x_Finish(b->result, Net_ErrNetwork);
    }
    case kSdFlush:
        // x_Flush gives 0 for success and failure alike; the difference is in *result, which keeps
        // the byte count or now holds an error.
        if (x_Flush(c, &b->waited, b->result, seconds, FD_DirWrite, "SSL_Send_x")) return kSdFlush;
        return ASYNC_STATE_DONE;
    case ASYNC_STATE_ABORT:
        return x_Abort(c->fd, b->result);
    case ASYNC_STATE_DONE:
        return ASYNC_STATE_DONE;
    default:
        return x_Finish(b->result, Net_ErrNetwork);
    }
}

int32_t SSL_Writev_x(int32_t state, void **ppArg)
{
    auto *w = static_cast<Net_WritevParams *>(*ppArg);
    wxnetSSLConnT *c = w->sslConn;
    const int32_t seconds = Net_ClientSendTimeout();
    switch (state) {
    case ASYNC_STATE_INIT:
        w->waited = 0;
        [[fallthrough]];
    case kSdWrite: {
        // Vectors with a null base are passed over and add nothing to the total, whatever their
        // length says.
        while (w->remaining > 0 && !w->current->iov_base) {
            ++w->current;
            --w->remaining;
        }
        uint32_t rc = kDone;
        if (w->remaining > 0) {
            c->progress = 0;
            uint32_t count = static_cast<uint32_t>(w->current->iov_len);
            rc = qkos_Write(c->ctx, w->current->iov_base, &count);
            if (rc != kDone && rc != kWouldBlock) return x_Finish(w->result, Net_ErrNetwork);
            w->total += static_cast<int32_t>(count);
            // A vector taken whole moves the record on to the next one; each pass hands the
            // toolkit one vector.
            if (count >= w->current->iov_len) {
                ++w->current;
                --w->remaining;
            } else {
                // The vector itself is advanced, so the record always describes what is left: of
                // 100 bytes with 60 taken, the base moves by 60, the length becomes 40 and the
                // total grows by 60. The caller's lengths are therefore changed after the step.
                w->current->iov_base = static_cast<char *>(w->current->iov_base) + count;
                w->current->iov_len -= count;
            }
        }
        if (w->remaining <= 0) {
            *w->result = w->total;
            w->waited = 0;
            return kSdFlush;
        }
        // Vectors remain and the toolkit did not block, so the next pass goes on without a wait.
        if (rc == kDone) return kSdWrite;
        if (x_Wait(&w->waited, c, x_Dir(c, FD_DirRead), seconds, 0, "SSL_Writev_x", "qkos_Write")) return kSdWrite;
        return x_Finish(w->result, Net_ErrNetwork);
    }
    case kSdFlush:
        // As in SSL_Send_x, *result already holds the total, and the flush replaces it only when
        // it fails.
        if (x_Flush(c, &w->waited, w->result, seconds, FD_DirRead, "SSL_Writev_x")) return kSdFlush;
        return ASYNC_STATE_DONE;
    case ASYNC_STATE_ABORT:
        return x_Abort(w->fd, w->result);
    case ASYNC_STATE_DONE:
        return ASYNC_STATE_DONE;
    default:
        return x_Finish(w->result, Net_ErrNetwork);
    }
}

}  // namespace marlposta
