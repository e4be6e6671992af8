// libkravsecure: role contexts, connections, reads, writes, resets and the
// socket polls.  Everything the plug-in allocates comes from the host's
// allocator and goes back through the host's free function; every failure
// is told once through the host's log callback.
#include "kravsecure.h"

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

// The toolkit's long waits; only the test build of the plug-in shortens
// them.
#ifndef KRAV_HANDSHAKE_LIMIT_SECS
#define KRAV_HANDSHAKE_LIMIT_SECS 500
#endif
#ifndef KRAV_IO_WAIT_SECS
#define KRAV_IO_WAIT_SECS 3600
#endif

namespace {
// Limits the whole handshake: sslSecureStart measures it from one start time, however many polls
// it takes.
constexpr int kHandshakeLimitSecs = KRAV_HANDSHAKE_LIMIT_SECS;
// Limits a single wait of sslSecureRead or sslSecureWrite; each further wait of the same call
// starts with the full time again.
constexpr int kIoWaitSecs = KRAV_IO_WAIT_SECS;
// Application data goes to the toolkit in pieces of at most this many bytes.
constexpr uint32_t kWritePiece = 4096;
// What the memory callbacks return to the toolkit when the host's allocator yields nothing.
constexpr int32_t kNoMemory = -7000;
// Fixed room of the poll; more items take host memory.
constexpr int kPollFixed = 128;
// The wallet password tried when none is given, unless the environment
// names another.
constexpr char kDefaultWalletPasswordEnv[] = "TAVRIN_SSL_DEFAULT_WALLET_PASSWORD";
constexpr char kDefaultWalletPassword[] = "quandor";
// Pause between two looks at the read and write states while sslSecureReset waits for both to
// become idle.
constexpr useconds_t kResetWaitUsecs = 10;

}  // namespace

// The host's own block, kept by pointer and not copied, so it has to outlive every use of the
// plug-in. It is null until sslSecureInit runs, and until then kravAlloc gives null and kravLog
// drops its lines.
kravHostBlock *kravSSLblockPtr = nullptr;
// The pair made by sslSecureInit. A pair from sslSecureInitCB is not recorded here; its caller
// alone holds it.
kravSecurePair *kravSSLinfo = nullptr;

// Hands out memory as the host's allocator leaves it; callers that need zeroed fields clear them
// themselves.
void *kravAlloc(size_t size)
{
    if (!kravSSLblockPtr || !kravSSLblockPtr->allocate) return nullptr;
    return kravSSLblockPtr->allocate(size);
}

// Null is accepted, so clean-up paths can pass fields that were never filled.
void kravFree(void *mem)
{
    if (mem && kravSSLblockPtr && kravSSLblockPtr->release) kravSSLblockPtr->release(mem);
}

void kravLog(const char *fmt, ...)
{
    if (!kravSSLblockPtr || !kravSSLblockPtr->log) return;
    // A longer message is cut to 1023 characters and its terminator.
    char line[1024];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(line, sizeof line, fmt, ap);
    va_end(ap);
    // The host's callback gets the line as data, never as a format.
    kravSSLblockPtr->log("%s", line);
}

namespace {
// Null before sslSecureStart has attached the secure state and after sslSecureStop has taken it
// away; the socket callbacks allow for that.
kravSSLconn *x_Full(kravConnRecord *c) { return c->ssl; }

// Toolkit callback: gives zeroed memory of blk->size bytes. On failure blk->ptr keeps its old
// value and only the return code tells.
int32_t secureAlloc(qkMemBlkT *blk, void *)
{
    void *p = kravAlloc(blk->size);
    if (!p) return kNoMemory;
    memset(p, 0, blk->size);
    blk->ptr = p;
    return 0;
}

int32_t secureFree(qkMemBlkT *blk, void *)
{
    kravFree(blk->ptr);
    blk->ptr = nullptr;
    return 0;
}

// Toolkit callback: on failure the block's pointer and size stay as they were, so the toolkit
// still describes its old memory correctly. Unlike secureAlloc, it does not clear the added bytes.
int32_t secureRealloc(qkMemBlkT *blk, size_t newSize, void *)
{
    if (!kravSSLblockPtr || !kravSSLblockPtr->reallocate) return kNoMemory;
    void *p = kravSSLblockPtr->reallocate(blk->ptr, newSize);
    if (!p) return kNoMemory;
    blk->ptr = p;
    blk->size = newSize;
    return 0;
}

int32_t secureTime(uint32_t *seconds)
{
    *seconds = static_cast<uint32_t>(time(nullptr));
    return 0;
}

// Toolkit callback that tries to fill the whole request, looping over the read-ahead buffer and
// the socket. When it stops early, *count still tells how many bytes were delivered beside the
// code, so a caller must look at both.
int32_t secureRead(uint32_t size, void *buf, uint32_t *count, void *conArg)
{
    kravConnRecord *c = static_cast<kravConnRecord *>(conArg);
    kravSSLconn *s = x_Full(c);
    uint32_t got = 0;
    int32_t rc = QK_CB_OK;
    while (got < size) {
        // Serves what an earlier socket read left over. With 20 bytes held and 5 asked for, 5 are
        // copied, aheadOff moves from 0 to 5 and 15 stay for the next call.
        if (s && s->ahead && s->aheadOff < s->aheadLen) {
            uint32_t n = s->aheadLen - s->aheadOff;
            if (n > size - got) n = size - got;
            memcpy(static_cast<char *>(buf) + got, s->ahead + s->aheadOff, n);
            s->aheadOff += n;
            got += n;
            continue;
        }
        // Fetched anew each round because sslSecureReset puts -1 here to detach the socket; the
        // toolkit then sees a closed connection.
        const int fd = c->fd;
        if (fd < 0) {
            rc = QK_CB_CLOSED;
            break;
        }
        // Without room ahead the read goes straight to the toolkit's buffer.
        const int direct = !s || !s->ahead;
        // Marks the thread as inside a socket call and remembers the former state, which is
        // KRAV_STATE_TOOLKIT under sslSecureRead and KRAV_STATE_IDLE during the handshake. Putting
        // that back, rather than idle, keeps sslSecureReset waiting until the toolkit call has
        // ended too.
        const int32_t was = s ? s->readState.exchange(KRAV_STATE_SOCKET_READ) : 0;
        const ssize_t n = direct ? read(fd, static_cast<char *>(buf) + got, size - got) : read(fd, s->ahead, KRAV_READ_AHEAD);
        // Saved at once, before anything else can change errno.
        const int err = errno;
        if (s) s->readState = was;
        if (n > 0) {
            if (direct) {
                got += static_cast<uint32_t>(n);
            } else {
                // Nothing is copied yet: the next round finds the buffer filled and serves the
                // request from it.
                s->aheadLen = static_cast<uint32_t>(n);
                s->aheadOff = 0;
            }
            continue;
        }
        if (n == 0) {
            rc = QK_CB_CLOSED;
            break;
        }
        if (err == EINTR) continue;
        // An empty non-blocking socket is no failure: the toolkit turns this into a retry, and the
        // caller polls before calling again.
        rc = err == EAGAIN || err == EWOULDBLOCK ? QK_CB_WOULDBLOCK : QK_CB_IO;
        break;
    }
    *count = got;
    return rc;
}

// Toolkit callback that sends until all bytes are out or the socket refuses. *count gives the
// bytes really sent, also beside QK_CB_WOULDBLOCK, so the toolkit can go on from there.
int32_t secureWrite(uint32_t size, const void *data, uint32_t *count, void *conArg)
{
    kravConnRecord *c = static_cast<kravConnRecord *>(conArg);
    kravSSLconn *s = x_Full(c);
    uint32_t put = 0;
    int32_t rc = QK_CB_OK;
    while (put < size) {
        const int fd = c->fd;
        // A detached socket is an I/O error for a write, while secureRead reports the same state
        // as closed.
        if (fd < 0) {
            rc = QK_CB_IO;
            break;
        }
        const int32_t was = s ? s->writeState.exchange(KRAV_STATE_SOCKET_WRITE) : 0;
        // A peer that went away must not end the host with SIGPIPE.
        const ssize_t n = send(fd, static_cast<const char *>(data) + put, size - put, MSG_NOSIGNAL);
        const int err = errno;
        if (s) s->writeState = was;
        if (n > 0) {
            put += static_cast<uint32_t>(n);
            continue;
        }
        if (n < 0 && err == EINTR) continue;
        // Only a full socket buffer asks for a retry; any other result, a send of 0 bytes
        // included, ends the write as an I/O error.
        rc = n < 0 && (err == EAGAIN || err == EWOULDBLOCK) ? QK_CB_WOULDBLOCK : QK_CB_IO;
        break;
    }
    *count = put;
    return rc;
}

// The toolkit's credential for the plug-in's credential record: the
// persona when its certificate is presented, else none.
qkCredentialT x_ToolkitCredential(const kravCredential *cred)
{
    qkCredentialT qc{0, 0, nullptr};
    if (cred->type == KRAV_CRED_PERSONA && cred->persona) {
        qc.credFlags = 0x20;
        qc.persona = cred->persona;
    }
    return qc;
}

// Gives the protocol's version number: 769 is 0x0301 for TLS 1.0 and 768 is 0x0300 for SSL 3.0.
// Any other bits give 6, which kravSecureInitCB replaces by 0 to leave the choice to the toolkit.
uint32_t kravSecureSslVersion(uint32_t bits)
{
    switch (bits & KRAV_HOST_VERSION_MASK) {
    case KRAV_HOST_VERSION_TLS10: return 769;
    case KRAV_HOST_VERSION_SSL30: return 768;
    default: return 6;
    }
}

// Opens the wallet of a role context; 0, or the toolkit's code.
uint32_t kravSecureWallet(kravSecureCtx *ctx, const char *location, const char *password)
{
    // The wallet belongs to the context from here: freed below when it does not open, else by
    // kravSecureCleanCB.
    ctx->wallet = static_cast<qkWalletT *>(kravAlloc(sizeof(qkWalletT)));
    if (!ctx->wallet) return QK_ERR_OUT_OF_MEM;
    memset(ctx->wallet, 0, sizeof(qkWalletT));
    auto open = [&](const char *pw) -> uint32_t {
        uint32_t rc = qkos_OpenWallet(ctx->tctx, static_cast<uint32_t>(strlen(location)), location,
                                      pw ? static_cast<uint32_t>(strlen(pw)) : 0, pw, ctx->wallet);
        // The toolkit opens the wallet even when its key stays locked; a
        // password that does not unlock the key is a wallet that did not
        // open with that password.
        if (rc == 0 && !ctx->wallet->held && ctx->wallet->heldRc == QK_ERR_WALLET_PASSWORD) {
            // The toolkit reported success, so this wallet is open; it is closed before the same
            // structure serves another try.
            qktwCloseWallet(ctx->tctx, ctx->wallet);
            rc = QK_ERR_WALLET_PASSWORD;
        }
        return rc;
    };
    // Serves only the log line, which tells which of the two passwords was tried last.
    const char *tried = "user";
    // Without a given password the first try passes a null one of length 0; only when that fails
    // does the default follow.
    uint32_t rc = open(password);
    if (rc != 0 && !password) {
        // A given password is never replaced by the default one.
        const char *def = getenv(kDefaultWalletPasswordEnv);
        tried = "default";
        rc = open(def && *def ? def : kDefaultWalletPassword);
    }
    if (rc != 0) {
        kravLog("Failed to open wallet (%s) [%s password] (%d)", location, tried, static_cast<int>(rc));
        qktwCloseWallet(ctx->tctx, ctx->wallet);
        kravFree(ctx->wallet);
        // Cleared so that kravSecureCleanCB, which the caller runs after a failure, does not close
        // and free the wallet a second time.
        ctx->wallet = nullptr;
        return rc;
    }
    ctx->flags |= KRAV_CTX_WALLET;
    return 0;
}

// Reads the certificate the wallet pins the peer to, when its directory
// holds one: 0 (also without one), or the toolkit's code.
uint32_t kravSecurePinnedPeer(kravSecureCtx *ctx, const char *location)
{
    // Only a "file:" location names a directory to look in; any other kind has no pinned peer,
    // which is not an error.
    if (strncmp(location, "file:", 5) != 0) return 0;
    char path[1100];
    // snprintf returns the length it needed, so a path that was cut is noticed here and refused
    // rather than opened under a shortened name.
    if (snprintf(path, sizeof path, "%s/%s", location + 5, KRAV_PINNED_PEER_FILE) >= static_cast<int>(sizeof path))
        return QK_ERR_WALLET;
    // O_NOFOLLOW refuses a symbolic link as the last part of the path, and O_NONBLOCK keeps the
    // open from hanging on a FIFO without a writer.
    const int fd = open(path, O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    // Only a file that does not exist means "no pin". A file that is there but cannot be opened
    // fails the context, so that a pin is not silently dropped in favour of the host name check.
    if (fd < 0) return errno == ENOENT ? 0 : static_cast<uint32_t>(QK_ERR_WALLET);
    // A certificate in PEM: its Base64 lines between the markers.
    enum : size_t { kMost = 65536 };
    // One byte more than is ever read leaves room for the terminator that strstr needs. Of a
    // longer file only the first 65536 bytes count.
    char *text = static_cast<char *>(kravAlloc(kMost + 1));
    size_t len = 0;
    while (text && len < kMost) {
        const ssize_t n = read(fd, text + len, kMost - len);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        len += static_cast<size_t>(n);
    }
    close(fd);
    if (!text) return QK_ERR_OUT_OF_MEM;
    text[len] = '\0';
    static const char kBegin[] = "-----BEGIN CERTIFICATE-----", kEnd[] = "-----END CERTIFICATE-----";
    // Takes the first certificate of the file; whatever follows its end marker is ignored.
    const char *from = strstr(text, kBegin);
    const char *to = from ? strstr(from, kEnd) : nullptr;
    // Stays an error unless a body is found: missing markers or nothing but white space between
    // them make the wallet unusable.
    uint32_t rc = QK_ERR_WALLET;
    if (from && to) {
        from += sizeof kBegin - 1;
        char *b64 = static_cast<char *>(kravAlloc(static_cast<size_t>(to - from) + 1));
        uint32_t n = 0;
        // Drops line breaks and blanks, because x_IsPinnedPeer compares the text byte for byte
        // with the toolkit's Base64 of the peer's certificate. The result can only be shorter than
        // the source, so the buffer is large enough.
        for (const char *p = from; b64 && p < to; ++p)
            if (*p != '\r' && *p != '\n' && *p != ' ' && *p != '\t') b64[n++] = *p;
        if (!b64) {
            rc = QK_ERR_OUT_OF_MEM;
        } else if (n == 0) {
            kravFree(b64);
        } else {
            b64[n] = '\0';
            // Ownership passes to the context; kravSecureCleanCB frees it.
            ctx->pinnedPeer = b64;
            ctx->pinnedLen = n;
            rc = 0;
        }
    }
    kravFree(text);
    if (rc != 0) kravLog("Failed to read the pinned peer certificate (%s) (%d)", path, static_cast<int>(rc));
    return rc;
}

// The host part of the connection's name as the caller gives it ("host",
// "host:port", "[address]:port" or an IPv6 address), or "" when it has
// none.
void x_PeerHost(const char *name, char *host, size_t room)
{
    // An empty result is the answer for every name that cannot be used; sslSecureStart refuses a
    // client connection that gets it. Examples: "alpha:2484" gives "alpha", "[::1]:2484" gives
    // "::1", and "::1" stays whole.
    host[0] = '\0';
    const char *from = name, *to = name + strlen(name);
    if (*name == '[') {
        from = name + 1;
        to = strchr(from, ']');
        if (!to) return;
    } else if (const char *colon = strchr(name, ':')) {
        // A single colon separates a port; a second one means a bare IPv6 address, whose colons
        // belong to it.
        if (!strchr(colon + 1, ':')) to = colon;
    }
    const size_t n = static_cast<size_t>(to - from);
    // A name that does not fit is dropped rather than cut, as a cut name would be checked as a
    // different host.
    if (n == 0 || n >= room) return;
    memcpy(host, from, n);
    host[n] = '\0';
}

// 1 when the peer's certificate is the pinned one.
int x_IsPinnedPeer(kravSecureCtx *ctx, qkosConT *con)
{
    // Compares the Base64 text of the peer's certificate with the pinned text, length first. A
    // credential or text that cannot be had counts as no match, so the connection is refused.
    qkPeerCredT peer{nullptr};
    if (qkosGetPeerCredential(con, &peer) != 0) return 0;
    char *b64 = nullptr;
    uint32_t len = 0;
    const int same = qktGetBase64Cert(ctx->tctx, peer.cert, &b64, &len) == 0 && b64 && len == ctx->pinnedLen &&
                     memcmp(b64, ctx->pinnedPeer, len) == 0;
    qkumfree(ctx->tctx, b64);
    qkosDestroyCredential(con, &peer);
    return same;
}

// Waits for the socket and, when there is one, for the wake descriptor that sslSecureReset writes
// to. The result counts ready descriptors, so it can be positive for the wake alone; callers look
// at *woken before trusting the socket.
int x_PollOne(int fd, int wakeFd, int forWriting, int timeoutSecs, int *err, int *woken)
{
    yvoPollItem items[2] = {{fd, forWriting ? 2 : 1, 0}, {wakeFd, 1, 0}};
    int rc;
    do {
        // A signal starts the wait again with the full timeout.
        rc = yvo_socket_poll(items, wakeFd >= 0 ? 2 : 1, timeoutSecs, err);
    } while (rc < 0 && *err == EINTR);
    *woken = wakeFd >= 0 && (items[1].revents & 1);
    return rc;
}

// Takes the lock under which sslSecureReset changes the descriptor; -1 tells that a reset has
// detached it. The caller must not hold the connection's mutex.
int x_Descriptor(kravConnRecord *c)
{
    pthread_mutex_lock(&c->mutex);
    const int fd = c->fd;
    pthread_mutex_unlock(&c->mutex);
    return fd;
}

// Puts back a saved set of status flags as a whole; the socket becomes blocking only if it was so
// when the flags were read.
void x_SetBlocking(int fd, int flags)
{
    if (fd >= 0) fcntl(fd, F_SETFL, flags);
}
}  // namespace

// Polls with its own small bit set: 1 for readable, 2 for writable, 4 for any other condition, the
// last only as a result. It returns what poll returns, and *err is written only on failure.
int yvo_socket_poll(yvoPollItem *items, int count, int timeoutSecs, int *err)
{
    if (count < 0 || (count > 0 && !items)) {
        if (err) *err = EINVAL;
        return -1;
    }
    pollfd fixed[kPollFixed];
    pollfd *p = fixed;
    if (count > kPollFixed) {
        p = static_cast<pollfd *>(kravAlloc(sizeof(pollfd) * static_cast<size_t>(count)));
        if (!p) {
            if (err) *err = ENOMEM;
            return -1;
        }
    }
    for (int i = 0; i < count; ++i) {
        // A negative descriptor is passed on as it is; poll skips such an entry and reports
        // nothing for it.
        p[i].fd = items[i].fd;
        p[i].events = static_cast<short>(((items[i].events & 1) ? (POLLIN | POLLPRI) : 0) | ((items[i].events & 2) ? POLLOUT : 0));
        p[i].revents = 0;
    }
    // Seconds become milliseconds, 5 giving 5000, and any negative timeout waits without limit.
    const int rc = poll(p, static_cast<nfds_t>(count), timeoutSecs < 0 ? -1 : timeoutSecs * 1000);
    // Kept before kravFree runs, since the host's free function may change errno.
    const int e = errno;
    for (int i = 0; i < count; ++i) {
        const short r = p[i].revents;
        // Errors, hang-ups and invalid descriptors share bit 4. A peer that sent data and then
        // hung up gives POLLIN and POLLHUP, thus 1 + 4 = 5.
        items[i].revents = ((r & (POLLIN | POLLPRI)) ? 1 : 0) | ((r & POLLOUT) ? 2 : 0) |
                           ((r & ~(POLLIN | POLLPRI | POLLOUT)) ? 4 : 0);
    }
    if (p != fixed) kravFree(p);
    if (rc < 0 && err) *err = e;
    return rc;
}

// The result bits stay inside: a caller learns only that the wait ended, and an error on the
// socket counts as ready too.
int yvo_socket_poll_single(int fd, int timeoutSecs, int forWriting, int *err)
{
    yvoPollItem item = {fd, forWriting ? 2 : 1, 0};
    return yvo_socket_poll(&item, 1, timeoutSecs, err);
}

// Builds the context for one role in a fixed order: environment, toolkit context, wallet, pinned
// peer, configuration, credential, ciphers. Each step uses what the earlier ones made. It returns
// a complete context, or null after undoing all steps taken so far.
kravSecureCtx *kravSecureInitCB(const char *walletLocation, const char *walletPassword, uint32_t flags)
{
    kravSecureCtx *ctx = static_cast<kravSecureCtx *>(kravAlloc(sizeof(kravSecureCtx)));
    if (!ctx) return nullptr;
    memset(ctx, 0, sizeof *ctx);
    pthread_mutex_init(&ctx->createMutex, nullptr);
    pthread_mutex_init(&ctx->trace.mutex, nullptr);
    // The callbacks must be in place before qkos_Initialize, which receives them and may already
    // allocate through them.
    ctx->init.alloc = secureAlloc;
    ctx->init.free = secureFree;
    ctx->init.realloc = secureRealloc;
    ctx->init.memArg = ctx;
    ctx->init.time = secureTime;
    ctx->init.read = secureRead;
    ctx->init.write = secureWrite;
    ctx->init.trace = &ctx->trace.desc;
    ctx->flags = KRAV_CTX_ALWAYS;
    qkos_setThrUse(&ctx->init, 2);
    sslTraceStart(&ctx->trace);

    uint32_t rc = qkos_Initialize(&ctx->env, &ctx->init);
    if (rc != 0) {
        kravLog("Failed to initialize SSL environment (%d)", static_cast<int>(rc));
        // Undone by hand, because kravSecureCleanCB would shut down an environment that did not
        // come up.
        sslTraceStop(&ctx->trace);
        pthread_mutex_destroy(&ctx->createMutex);
        pthread_mutex_destroy(&ctx->trace.mutex);
        kravFree(ctx);
        return nullptr;
    }
    if ((rc = qkos_OToolkitContext(ctx->env, &ctx->tctx)) != 0) {
        kravLog("Failed to open Velum (%d)", static_cast<int>(rc));
        // From here on kravSecureCleanCB undoes everything: the structure was zeroed, so it can
        // tell by null fields which steps were not reached.
        kravSecureCleanCB(ctx);
        return nullptr;
    }
    if ((rc = qkos_SetIOSemantics(ctx->env, 1)) != 0) {
        kravLog("Failed to set IO semantics (%d)", static_cast<int>(rc));
        kravSecureCleanCB(ctx);
        return nullptr;
    }
    if ((rc = qkos_Get_Ctx(ctx->env, &ctx->sslCtx)) != 0) {
        kravLog("Failed to get SSL context (%d)", static_cast<int>(rc));
        kravSecureCleanCB(ctx);
        return nullptr;
    }
    if (walletLocation && kravSecureWallet(ctx, walletLocation, walletPassword) != 0) {
        kravSecureCleanCB(ctx);
        return nullptr;
    }
    if (walletLocation && !(flags & KRAV_CTX_SERVER) && kravSecurePinnedPeer(ctx, walletLocation) != 0) {
        kravSecureCleanCB(ctx);
        return nullptr;
    }
    const int server = (flags & KRAV_CTX_SERVER) != 0;
    const char *roleWord = server ? "server" : "client";
    // Without version bits (6) the toolkit's own default applies: TLS 1.2
    // and later; its word 6 would also offer SSL 3.0, which it refuses.
    const uint32_t version = kravSecureSslVersion(flags);
    qkConfigT cfg{server ? QK_ROLE_SERVER : QK_ROLE_CLIENT, version == 6 ? 0u : version};
    if (cfg.version == 768)
        kravLog("SSL 3.0 was asked for (version bits 0x%x); only TLS 1.2 and later are spoken",
                static_cast<unsigned>(flags & KRAV_HOST_VERSION_MASK));
    if ((rc = qkos_Configure(ctx->sslCtx, &cfg)) != 0) {
        kravLog("Connection %s SSL context configuration failed (%d)", roleWord, static_cast<int>(rc));
        kravSecureCleanCB(ctx);
        return nullptr;
    }
    ctx->cred = static_cast<kravCredential *>(kravAlloc(sizeof(kravCredential)));
    if (!ctx->cred) {
        kravLog("Connection %s SSL set credentials failed (%d)", roleWord, static_cast<int>(QK_ERR_OUT_OF_MEM));
        kravSecureCleanCB(ctx);
        return nullptr;
    }
    // Zeroed so that the persona is null unless one is retrieved below; kravSecureCleanCB passes
    // that field to the toolkit in either case.
    memset(ctx->cred, 0, sizeof *ctx->cred);
    if ((ctx->flags & KRAV_CTX_WALLET) && (flags & KRAV_CTX_PRESENT_CERT)) {
        if ((rc = qkos_RetrievePersonaCopy(ctx->tctx, ctx->wallet, 0, &ctx->cred->persona)) != 0) {
            kravLog("Connection %s SSL retrieve persona failed (%d)", roleWord, static_cast<int>(rc));
            kravSecureCleanCB(ctx);
            return nullptr;
        }
        ctx->cred->type = KRAV_CRED_PERSONA;
    } else {
        ctx->cred->type = KRAV_CRED_NONE;
        // From here the bit means that a certificate is presented, not merely that the wallet
        // opened. The wallet itself stays open until the clean-up. The cipher step below and the
        // host's KRAV_HOST_WALLET_OPEN both follow this bit.
        ctx->flags &= ~static_cast<uint32_t>(KRAV_CTX_WALLET);
    }
    // Only borrows the persona; the context's credential record goes on owning it.
    const qkCredentialT qc = x_ToolkitCredential(ctx->cred);
    if ((rc = qkosSetCredential(ctx->sslCtx, &qc)) != 0) {
        kravLog("Connection %s SSL set credentials failed (%d)", roleWord, static_cast<int>(rc));
        kravSecureCleanCB(ctx);
        return nullptr;
    }
    if (ctx->flags & KRAV_CTX_WALLET) {
        uint32_t suites[256];
        uint32_t count = 0;
        rc = qkosGetSupportedCipher(ctx->sslCtx, suites, &count);
        if (rc == 0) rc = qkosSetCipherSuite(ctx->sslCtx, suites, count);
        if (rc != 0) {
            kravLog("Connection %s SSL set cipher failed (%d)", roleWord, static_cast<int>(rc));
            kravSecureCleanCB(ctx);
            return nullptr;
        }
    }
    // The role and certificate bits are added only now, and the version bits are left out: they
    // have done their work in the configuration.
    ctx->flags |= flags & (KRAV_CTX_SERVER | KRAV_CTX_CLIENT | KRAV_CTX_PRESENT_CERT);
    return ctx;
}

// Takes a context at any stage after qkos_Initialize, or null. Wallet and persona go first because
// closing them needs the toolkit context, and the trace stops only after the environment that was
// given its descriptor is gone. Connections must have been stopped before, since sslSecureStop
// still uses this environment.
void kravSecureCleanCB(kravSecureCtx *ctx)
{
    if (!ctx) return;
    if (ctx->wallet) {
        qktwCloseWallet(ctx->tctx, ctx->wallet);
        kravFree(ctx->wallet);
        ctx->wallet = nullptr;
    }
    if (ctx->cred) {
        qkteDestroyPersona(ctx->tctx, &ctx->cred->persona);
        kravFree(ctx->cred);
        ctx->cred = nullptr;
    }
    kravFree(ctx->pinnedPeer);
    ctx->pinnedPeer = nullptr;
    qkos_Deinitialize(&ctx->env);
    sslTraceStop(&ctx->trace);
    pthread_mutex_destroy(&ctx->createMutex);
    pthread_mutex_destroy(&ctx->trace.mutex);
    kravFree(ctx);
}

// Has no return value: success shows in the block's contextPair, and KRAV_HOST_WALLET_OPEN tells
// whether the client presents a certificate from the wallet.
KRAV_EXPORT void sslSecureInit(void *hostBlock)
{
    kravHostBlock *b = static_cast<kravHostBlock *>(hostBlock);
    if (!b) return;
    // Has to come before the first kravAlloc, which goes through this pointer.
    kravSSLblockPtr = b;
    uint32_t certBits = b->flags & (KRAV_HOST_SERVER_CERT | KRAV_HOST_CLIENT_CERT);
    // A host that names neither role gets certificates for both.
    if (!certBits) certBits = KRAV_HOST_SERVER_CERT | KRAV_HOST_CLIENT_CERT;
    const uint32_t version = b->flags & KRAV_HOST_VERSION_MASK;
    kravSecurePair *pair = static_cast<kravSecurePair *>(kravAlloc(sizeof(kravSecurePair)));
    if (!pair) {
        b->flags &= ~static_cast<uint32_t>(KRAV_HOST_WALLET_OPEN);
        return;
    }
    memset(pair, 0, sizeof *pair);
    pair->server = kravSecureInitCB(b->walletLocation, b->walletPassword,
                                    version | KRAV_CTX_SERVER | ((certBits & KRAV_HOST_SERVER_CERT) ? static_cast<uint32_t>(KRAV_CTX_PRESENT_CERT) : 0u));
    if (pair->server)
        pair->client = kravSecureInitCB(b->walletLocation, b->walletPassword,
                                        version | KRAV_CTX_CLIENT | ((certBits & KRAV_HOST_CLIENT_CERT) ? static_cast<uint32_t>(KRAV_CTX_PRESENT_CERT) : 0u));
    if (pair->server && pair->client) {
        if (pair->client->flags & KRAV_CTX_WALLET) b->flags |= KRAV_HOST_WALLET_OPEN;
        kravSSLinfo = pair;
        b->contextPair = pair;
        return;
    }
    // One context without the other is of no use, so both are given up; the clean-up accepts the
    // null one.
    b->flags &= ~static_cast<uint32_t>(KRAV_HOST_WALLET_OPEN);
    kravSecureCleanCB(pair->server);
    kravSecureCleanCB(pair->client);
    kravFree(pair);
}

// Makes a pair with a client context only, so a later sslSecureStart in the server role finds no
// context and fails. The host block must already be set by sslSecureInit, as all memory comes
// through it.
KRAV_EXPORT void *sslSecureInitCB(const char *walletLocation, const char *walletPassword, int certFlag)
{
    kravSecurePair *pair = static_cast<kravSecurePair *>(kravAlloc(sizeof(kravSecurePair)));
    if (!pair) return nullptr;
    memset(pair, 0, sizeof *pair);
    pair->client = kravSecureInitCB(walletLocation, walletPassword, KRAV_CTX_CLIENT | (certFlag == 1 ? static_cast<uint32_t>(KRAV_CTX_PRESENT_CERT) : 0u));
    if (!pair->client) {
        kravFree(pair);
        return nullptr;
    }
    return pair;
}

KRAV_EXPORT void sslSecureCleanup(void *p)
{
    kravSecurePair *pair = static_cast<kravSecurePair *>(p);
    if (!pair) return;
    kravSecureCleanCB(pair->server);
    kravSecureCleanCB(pair->client);
    // Both places that may still point to the pair are cleared before it is freed.
    if (pair == kravSSLinfo) {
        kravSSLinfo = nullptr;
        if (kravSSLblockPtr && kravSSLblockPtr->contextPair == pair) kravSSLblockPtr->contextPair = nullptr;
    }
    kravFree(pair);
}

// Runs the whole handshake and returns 0, or 1 with the socket's flags restored and nothing
// attached to the connection. Role 1 is the server and any other value the client. After success
// the socket stays non-blocking, as the reads and writes poll for themselves.
KRAV_EXPORT int sslSecureStart(void *conn, void *p, void *, const char *name, int role)
{
    kravConnRecord *c = static_cast<kravConnRecord *>(conn);
    kravSecurePair *pair = static_cast<kravSecurePair *>(p);
    if (!c) return 1;
    if (!name) name = "";
    const int fd = c->fd;
    // Kept to give the socket back as it came if the start fails.
    const int oldFlags = fcntl(fd, F_GETFL);
    if (oldFlags < 0 || fcntl(fd, F_SETFL, oldFlags | O_NONBLOCK) < 0) {
        kravLog("Connection %s socket poll error (%d)", name, errno);
        return 1;
    }
    kravSecureCtx *ctx = pair ? (role == 1 ? pair->server : pair->client) : nullptr;
    kravSSLconn *s = ctx ? static_cast<kravSSLconn *>(kravAlloc(sizeof(kravSSLconn))) : nullptr;
    if (!s) {
        kravLog("Connection %s SSL context creation failed (%d)", name, static_cast<int>(ctx ? QK_ERR_OUT_OF_MEM : QK_ERR_NOTINIT));
        x_SetBlocking(fd, oldFlags);
        return 1;
    }
    // The atomics are constructed after the clearing, as their lifetime has to begin before
    // another thread may look at them.
    memset(static_cast<void *>(s), 0, sizeof *s);
    new (&s->readState) std::atomic<int32_t>(KRAV_STATE_IDLE);
    new (&s->writeState) std::atomic<int32_t>(KRAV_STATE_IDLE);
    pthread_mutex_init(&s->toolkitMutex, nullptr);
    // Readable only while a reset is under way; it gets threads out of a poll that could last an
    // hour.
    s->wakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    // May be null: secureRead then reads straight into the toolkit's buffer.
    s->ahead = static_cast<uint8_t *>(kravAlloc(KRAV_READ_AHEAD));
    s->env = ctx->env;
    // Attached before the toolkit's first call, because the socket callbacks get only the
    // connection record and find the states and the read-ahead buffer through it.
    c->ssl = s;

    // Held until the handshake is decided, so a reset or stop from another thread waits that long.
    // The socket callbacks read the descriptor without this lock and so do not block on it.
    pthread_mutex_lock(&c->mutex);
    int ok = 0;
    // Lets one connection at a time be created in an environment that several connections share.
    pthread_mutex_lock(&ctx->createMutex);
    uint32_t rc = qkos_Create_Ctx(ctx->env, &s->con, c);
    pthread_mutex_unlock(&ctx->createMutex);
    // The client role checks whom it talks to: the server's certificate
    // must be the one the wallet pins, or name the host the connection
    // goes to, on top of a chain that verifies.
    char host[256];
    // Stays empty for a server and for a client with a pinned peer, and then no peer name is set.
    host[0] = '\0';
    if (role != 1 && !ctx->pinnedPeer) x_PeerHost(name, host, sizeof host);
    if (rc != 0 || s->wakeFd < 0) {
        kravLog("Connection %s SSL context creation failed (%d)", name, static_cast<int>(rc ? rc : QK_ERR_INTERNAL));
    } else if (role != 1 && !ctx->pinnedPeer && !host[0]) {
        kravLog("Connection %s SSL peer name missing: no host to check the server's certificate against", name);
    } else if (host[0] && (rc = qkos_SetPeerName(s->con, host)) != 0) {
        kravLog("Connection %s SSL set peer name failed (%d)", name, static_cast<int>(rc));
    } else {
        const qkCredentialT qc = x_ToolkitCredential(ctx->cred);
        const time_t start = time(nullptr);
        for (;;) {
            rc = qkos_Handshake(s->con, &qc);
            if (rc == 0) {
                ok = 1;
                break;
            }
            if (rc != QK_WOULD_BLOCK) {
                kravLog("Connection %s SSL handshake failed (%d)", name, static_cast<int>(rc));
                break;
            }
            // Wait for the peer; for the socket's room only while the
            // toolkit has records to send, as an idle socket is always
            // writable.
            const int pending = qkos_ServiceWriteQueue(s->con) == QK_WOULD_BLOCK;
            // Each wait gets only what is left: with the limit of 500 and 120 seconds gone, 380.
            // At least 1 is passed, so that a spent limit still polls once instead of giving 0 or
            // a negative, endless timeout.
            long left = kHandshakeLimitSecs - static_cast<long>(time(nullptr) - start);
            if (left < 1) left = 1;
            // 3 asks for readable or writable, 1 for readable only.
            yvoPollItem item = {fd, pending ? 3 : 1, 0};
            int err = 0;
            int pr;
            do {
                pr = yvo_socket_poll(&item, 1, static_cast<int>(left), &err);
            } while (pr < 0 && err == EINTR);
            if (pr == 0) {
                kravLog("Connection %s SSL handshake timed out", name);
                break;
            }
            if (pr < 0) {
                kravLog("Connection %s socket poll error (%d)", name, err);
                break;
            }
        }
    }
    // A finished handshake is not enough: the toolkit must be able to name the cipher, context and
    // protocol version, and a pinned peer must match. The peer's certificate is known only now,
    // hence the late check.
    if (ok) {
        uint16_t suite = 0;
        qkosSslCtxT *sc = nullptr;
        uint32_t version = 0;
        if ((rc = qkosgnc_GetNegotiatedCipher(s->con, &suite)) != 0) {
            kravLog("Connection %s SSL get cipher failed (%d)", name, static_cast<int>(rc));
            ok = 0;
        } else if ((rc = qkosgscGetSSLContext(s->con, &sc)) != 0) {
            kravLog("Connection %s SSL get context failed (%d)", name, static_cast<int>(rc));
            ok = 0;
        } else if ((rc = qkosgpc_GetProtocolVer(s->con, &version)) != 0) {
            kravLog("Connection %s SSL get protocol version failed (%d)", name, static_cast<int>(rc));
            ok = 0;
        } else if (role != 1 && ctx->pinnedPeer && !x_IsPinnedPeer(ctx, s->con)) {
            kravLog("Connection %s SSL peer certificate is not the one the wallet pins", name);
            ok = 0;
        }
    }
    if (ok) {
        pthread_mutex_unlock(&c->mutex);
        return 0;
    }
    // Null when the toolkit could not create the connection; otherwise it is closed before it is
    // destroyed.
    if (s->con) {
        qkos_Close(s->con);
        qkos_Destroy_Ctx(ctx->env, &s->con);
    }
    // Detached under the lock before the memory is freed below, so nobody finds a dead pointer in
    // the record.
    c->ssl = nullptr;
    pthread_mutex_unlock(&c->mutex);
    x_SetBlocking(fd, oldFlags);
    if (s->wakeFd >= 0) close(s->wakeFd);
    pthread_mutex_destroy(&s->toolkitMutex);
    kravFree(s->ahead);
    kravFree(s);
    return 1;
}

// Returns the bytes read, 0 when the peer closed, the wait ran out or a reset came in during the
// wait, and -1 for an error. It may give fewer bytes than asked for.
KRAV_EXPORT int sslSecureRead(void *conn, void *buf, int len)
{
    kravConnRecord *c = static_cast<kravConnRecord *>(conn);
    if (!c || !c->ssl || len < 0) return -1;
    kravSSLconn *s = x_Full(c);
    const char *name = c->name ? c->name : "";
    for (;;) {
        uint32_t n = static_cast<uint32_t>(len);
        // Set before the lock is taken, so that a thread still queueing for the toolkit already
        // counts as busy for sslSecureReset.
        s->readState = KRAV_STATE_TOOLKIT;
        pthread_mutex_lock(&s->toolkitMutex);
        const uint32_t rc = qkos_Read(s->con, buf, &n);
        pthread_mutex_unlock(&s->toolkitMutex);
        s->readState = KRAV_STATE_IDLE;
        if (rc == 0 || rc == QK_CLOSED || rc == QK_ZERO_RETURN) return static_cast<int>(n);
        if (rc != QK_WOULD_BLOCK) {
            kravLog("Connection %s krav_qkos_Read error (%d)", name, static_cast<int>(rc));
            return -1;
        }
        // Bytes at hand are returned at once; waiting for the rest could hold them back for an
        // hour.
        if (n > 0) return static_cast<int>(n);
        const int fd = x_Descriptor(c);
        if (fd <= 0) return -1;
        int err = 0, woken = 0;
        s->readState = KRAV_STATE_POLL;
        const int pr = x_PollOne(fd, s->wakeFd, 0, kIoWaitSecs, &err, &woken);
        s->readState = KRAV_STATE_IDLE;
        // Both signs of a reset are needed. Once the state is idle again a reset may finish and
        // put the descriptor back before this line, and then only the wake seen by the poll tells
        // of it.
        const int now = x_Descriptor(c);
        if (now < 0 || woken) return 0;
        if (pr < 0) {
            kravLog("Connection %s socket read poll error (%d)", name, err);
            return 0;
        }
        if (pr == 0) return 0;
    }
}

// Returns len when everything went out, the bytes of whole pieces when a reset cut it short after
// at least one, and -1 otherwise.
KRAV_EXPORT int sslSecureWrite(void *conn, const void *data, int len)
{
    kravConnRecord *c = static_cast<kravConnRecord *>(conn);
    if (!c || !c->ssl || len < 0) return -1;
    kravSSLconn *s = x_Full(c);
    const char *name = c->name ? c->name : "";
    const char *p = static_cast<const char *>(data);
    const uint32_t total = static_cast<uint32_t>(len);
    uint32_t done = 0;       // bytes of pieces that went out whole
    uint32_t rc = 0;
    int detached = 0;
    while (done < total && !detached) {
        // 10000 bytes go as pieces of 4096, 4096 and 1808.
        const uint32_t piece = total - done < kWritePiece ? total - done : kWritePiece;
        uint32_t taken = 0;
        while (taken < piece) {
            uint32_t n = piece - taken;
            s->writeState = KRAV_STATE_TOOLKIT;
            pthread_mutex_lock(&s->toolkitMutex);
            rc = qkos_Write(s->con, p + done + taken, &n);
            pthread_mutex_unlock(&s->toolkitMutex);
            s->writeState = KRAV_STATE_IDLE;
            // Counted even beside QK_WOULD_BLOCK: the toolkit has taken these bytes into its
            // queue, and handing them over again would send them twice.
            taken += n;
            if (rc == 0) continue;
            if (rc != QK_WOULD_BLOCK) break;
            // Wait until the socket takes the toolkit's queued records.
            for (;;) {
                const int fd = x_Descriptor(c);
                if (fd <= 0) {
                    detached = 1;
                    break;
                }
                int err = 0, woken = 0;
                s->writeState = KRAV_STATE_POLL;
                const int pr = x_PollOne(fd, s->wakeFd, 1, kIoWaitSecs, &err, &woken);
                s->writeState = KRAV_STATE_IDLE;
                if (x_Descriptor(c) < 0 || woken) {
                    detached = 1;
                    break;
                }
                // Leaving the loop here keeps rc at QK_WOULD_BLOCK, which ends the whole write as
                // an error below.
                if (pr == 0) {
                    kravLog("Connection %s socket write poll timed out", name);
                    break;
                }
                if (pr < 0) {
                    kravLog("Connection %s socket write poll error (%d)", name, err);
                    break;
                }
                s->writeState = KRAV_STATE_TOOLKIT;
                pthread_mutex_lock(&s->toolkitMutex);
                // Pushes out records already queued and takes no new data. At 0 the outer loop
                // goes on with the rest of the piece; while it would block, the wait is repeated.
                rc = qkos_ServiceWriteQueue(s->con);
                pthread_mutex_unlock(&s->toolkitMutex);
                s->writeState = KRAV_STATE_IDLE;
                if (rc != QK_WOULD_BLOCK) break;
            }
            if (detached || rc != 0) break;
        }
        if (detached || rc != 0 || taken < piece) break;
        // Only a piece that went out whole counts. A reset during the third piece of 10000 bytes
        // thus reports 8192, even if part of that piece had been taken.
        done += piece;
    }
    if (done == total) return len;
    // Bytes a reset kept from going out are not reported as sent.
    if (detached || x_Descriptor(c) < 0) return done > 0 ? static_cast<int>(done) : -1;
    // An error other than a reset gives -1 even when earlier pieces have gone out.
    kravLog("Connection %s krav_qkos_Write error (%d)", name, static_cast<int>(rc));
    return -1;
}

// Gets other threads out of the connection's reads and writes, then hands the socket back in
// blocking mode. The secure state stays attached; sslSecureStop is what ends it.
KRAV_EXPORT void sslSecureReset(void *conn)
{
    kravConnRecord *c = static_cast<kravConnRecord *>(conn);
    if (!c) return;
    pthread_mutex_lock(&c->mutex);
    const int fd = c->fd;
    // Either there is no socket or another reset has already taken it; that one will put it back.
    if (fd == -1) {
        pthread_mutex_unlock(&c->mutex);
        return;
    }
    // From now on the socket callbacks and x_Descriptor see no socket, so no new socket call or
    // wait begins. The real descriptor lives on in fd.
    c->fd = -1;
    pthread_mutex_unlock(&c->mutex);
    kravSSLconn *s = x_Full(c);
    if (s) {
        // Threads waiting on the socket give up at once; the reset then
        // waits until none is inside the toolkit, a socket call or a wait.
        if (s->wakeFd >= 0) {
            // The counter stays readable until it is read, so one write wakes a waiting reader and
            // a waiting writer alike.
            const uint64_t one = 1;
            ssize_t w = write(s->wakeFd, &one, sizeof one);
            (void)w;
        }
        for (;;) {
            const int32_t r = s->readState, w = s->writeState;
            if (r == KRAV_STATE_IDLE && w == KRAV_STATE_IDLE) break;
            usleep(kResetWaitUsecs);
        }
        // Emptied only after both sides are idle; a count left behind would make the next wait
        // look like another reset.
        if (s->wakeFd >= 0) {
            uint64_t v = 0;
            ssize_t n = read(s->wakeFd, &v, sizeof v);
            (void)n;
        }
    }
    const int flags = fcntl(fd, F_GETFL);
    if (flags >= 0) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    // The socket is shown again last, when the wake is emptied and the blocking mode set.
    pthread_mutex_lock(&c->mutex);
    c->fd = fd;
    pthread_mutex_unlock(&c->mutex);
}

// Ends the secure session and frees its state, but leaves the socket open and in the record. No
// other thread may still be in a read or write of this connection, as they use the state freed
// here.
KRAV_EXPORT void sslSecureStop(void *conn)
{
    kravConnRecord *c = static_cast<kravConnRecord *>(conn);
    if (!c) return;
    pthread_mutex_lock(&c->mutex);
    kravSSLconn *s = x_Full(c);
    if (s) {
        // Taken inside the connection's mutex. The reads and writes release the toolkit's lock
        // before asking for the descriptor, so the two locks are not taken in the opposite order.
        pthread_mutex_lock(&s->toolkitMutex);
        qkos_Close(s->con);
        qkos_Destroy_Ctx(s->env, &s->con);
        pthread_mutex_unlock(&s->toolkitMutex);
        // Makes a second stop do nothing and later reads and writes return -1.
        c->ssl = nullptr;
    }
    pthread_mutex_unlock(&c->mutex);
    if (s) {
        if (s->wakeFd >= 0) close(s->wakeFd);
        pthread_mutex_destroy(&s->toolkitMutex);
        kravFree(s->ahead);
        kravFree(s);
    }
}
