// Network layer: network users with their NetUser threads, listeners,
// connections, SSL, name resolution on the NetUtil thread, and completions
// and timers delivered on the NetUser threads (and, through the
// fiber-blocking calls, to fibers).
//
// One or more NetUser threads per user (wxnetUserParamsT.count), each
// with its own event port, wake-up and request queue.  Each connection
// belongs to one of them for its whole life: its requests, completions,
// timers, linger and close run there, in order.  A user's listeners are
// its first thread's; an accepted connection is given to the thread that
// owns the fewest connections when it is admitted.  Admission counts and
// limits are the user's, whatever thread a connection runs on.
//
// Threading rule.  A NetUser thread runs only its own connections, their
// callbacks and the layer's records of them; it never runs a fiber.  Fibers,
// and with them every change to the cache store, the configuration and the
// statistics catalogue, run on the MainService thread.  A NetUser thread
// that serves a fresh cache hit itself (the front end decides which
// requests may be, in one function) only reads the store through its
// reader calls, counts in its own statistics counters, and never waits on
// the MainService thread: whatever would need a wait is handed over to it.
//
// Calls return 0 done, 1 queued (the answer comes through the completion
// callback), 2 failure, or a network status 2816..2830; every call first
// clears the caller's wxnetErrT.  Times given to this layer are
// milliseconds, to the fiber-blocking calls whole seconds.
//
// This header shows what other modules use; the layer's own records are in
// wxnet_int.h.  Several people work in this module at once: add
// declarations only under the section marker of your area.
#ifndef WXNET_H
#define WXNET_H

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <sys/uio.h>

#include "counters/wxsmctr.h"
#include "string/wxstr.h"

struct wxnetUserT;
struct wxnetiConT;
struct wxnetOpT;
struct wxnetAddrListT;
struct wxnetAddrEntryT;
struct wxnetsslCtxT;
struct wxnetsslConT;

// ---- model, addresses, NetUtil, timers ----

// Magic numbers in the first word of the layer's records.
inline constexpr uint32_t WXNET_USER_MAGIC = 0x100faced;
inline constexpr uint32_t WXNET_CON_MAGIC = 0x200faced;
inline constexpr uint32_t WXNET_ADDRLIST_MAGIC = 0x300faced;
inline constexpr uint32_t WXNET_OP_MAGIC = 0x400faced;

// Results and network statuses (texts in the shared status table).
inline constexpr uint32_t WXNET_OK = 0;
inline constexpr uint32_t WXNET_QUEUED = 1; // also "in progress"
inline constexpr uint32_t WXNET_FAILURE = 2;
inline constexpr uint32_t WXNET_TIMEOUT = 4; // "operation timeout"
inline constexpr uint32_t WXNET_ERROR = 2816;
inline constexpr uint32_t WXNET_SSL_ERROR = 2817;
inline constexpr uint32_t WXNET_NOT_CONNECTED = 2818;
inline constexpr uint32_t WXNET_CLOSED = 2819;
inline constexpr uint32_t WXNET_RESET = 2820;
inline constexpr uint32_t WXNET_REFUSED = 2821;
inline constexpr uint32_t WXNET_WOULD_BLOCK = 2822;
inline constexpr uint32_t WXNET_CANCELLED = 2823;
inline constexpr uint32_t WXNET_ABORTED = 2824;
inline constexpr uint32_t WXNET_INTERRUPTED = 2825;
inline constexpr uint32_t WXNET_WAKEUP = 2826;
inline constexpr uint32_t WXNET_OVERFLOW = 2827;
inline constexpr uint32_t WXNET_INSUFF_EVENTS = 2828;
inline constexpr uint32_t WXNET_INCOMPLETE = 2829;
inline constexpr uint32_t WXNET_NETFAILURE = 2830;

// The network error record every network call fills.
struct wxnetErrT {
    uint32_t cmd;   // index into wxnetCmdName (WXNET_CMD_...)
    uint32_t pri;   // status
    uint32_t gen;   // detail: a status, or an SSL toolkit error number
    uint32_t ose;   // operating-system error number
};

// The failed operation (wxnetErrT.cmd).
inline constexpr uint32_t WXNET_CMD_INIT = 0;
inline constexpr uint32_t WXNET_CMD_RECV = 1;
inline constexpr uint32_t WXNET_CMD_SEND = 2;
inline constexpr uint32_t WXNET_CMD_CONNECT = 3;
inline constexpr uint32_t WXNET_CMD_ANSWER = 4;
inline constexpr uint32_t WXNET_CMD_OPEN = 5;
inline constexpr uint32_t WXNET_CMD_CLOSE = 6;
inline constexpr uint32_t WXNET_CMD_ABORT = 7;
inline constexpr uint32_t WXNET_CMD_LISTEN = 8;
inline constexpr uint32_t WXNET_CMD_HANDSHAKE = 9;
inline constexpr uint32_t WXNET_CMD_RESOLVE = 10;
inline constexpr uint32_t WXNET_CMD_EVENT = 11;
inline constexpr uint32_t WXNET_CMD_CANCEL = 12;
inline constexpr uint32_t WXNET_CMD_CREATE = 13;
inline constexpr uint32_t WXNET_CMD_OTHER = 14;
inline constexpr uint32_t WXNET_CMD_COUNT = 15;
extern const char *const wxnetCmdName[WXNET_CMD_COUNT];

// The registration parameters of a network user, copied into the user.
struct wxnetUserParamsT {
    uint32_t flags;       // bit 0: set up transport 0 (TCP); both users pass 0x31
    uint32_t bufSize;     // carried, not interpreted
    uint32_t sndBuf;      // carried, not interpreted (32768)
    uint32_t rcvBuf;      // carried, not interpreted (32768)
    uint32_t reserved;
    uint32_t maxIncon;    // limit on admitted inbound connections; default listener maximum
    uint32_t limit2;      // further counts that only enlarge the budget
    uint32_t limit3;
    uint32_t limit4;
    uint64_t lingerTime;  // milliseconds to drain a closing connection
    uint32_t count;       // NetUser threads (0 and 1: one; at most 8)
    // Milliseconds a closing connection may go without its peer taking
    // any of the bytes still queued in the system's send buffer before
    // it is given up (0: lingerTime).
    uint64_t closeSendTime;
};

// A listener's admission state changed (wxnetUserEventT.event).
inline constexpr uint32_t WXNET_UEVT_SUSPENDED = 1;    // accepting suspended (value anscon)
inline constexpr uint32_t WXNET_UEVT_RESUMED = 2;      // accepting resumed (value dropCnt)
inline constexpr uint32_t WXNET_UEVT_BACKLOG = 3;      // the internal backlog's first entry (value anscon)
inline constexpr uint32_t WXNET_UEVT_DRAINED = 4;      // the internal backlog drained (value dropCnt)
struct wxnetUserEventT {
    uint32_t    event;
    wxnetiConT *listener;   // the group leader
    uint32_t    value;
};

// Callbacks; all run on the NetUser thread that owns the connection (the
// user events and a listener's on its user's first thread), the
// resolution callbacks on the NetUtil thread.
typedef int  (*wxnetUserEventCb)(const wxnetUserEventT *evt);
typedef void (*wxnetAcceptCb)(wxnetiConT *leader, wxnetiConT *con, void *acceptData);
// Read-ahead: event 0 a buffer was queued, 3 all buffers came back after a clear.
typedef void (*wxnetConEventCb)(wxnetiConT *con, uint32_t event, void *evData);
// Send and receive completion.
typedef void (*wxnetCompCb)(wxnetiConT *con, uint32_t bytes, wxnetErrT *err, void *cbData);
// Connect and switch-to-SSL completion.
typedef void (*wxnetConnCompCb)(wxnetiConT *con, wxnetErrT *err, void *cbData);
// Close and abort completion.
typedef void (*wxnetCloseCb)(wxnetiConT *con, void *closeData);
// Resolution and host-by-address completion (NetUtil thread).
typedef void (*wxnetResolveCb)(void *cbData, wxnetErrT *err, uint32_t count, wxnetAddrListT *list);
typedef void (*wxnetHostCb)(void *cbData, wxnetErrT *err);
// The connection's user timer expired.
typedef void (*wxnetTimerCb)(wxnetiConT *con, void *timerData);

// Start and stop of the layer.  Startup: 0, or 2 when the NetUtil thread
// cannot be created (everything started is undone).  Shutdown ends every
// user (each NetUser thread gets a terminate request and is waited for)
// and stops and joins the NetUtil thread.
uint32_t wxnetStartup(void);
void     wxnetShutdown(void);
// Registers a network user: 0 with the handle stored; else the failing
// step's code with err {0, code} and the handle untouched.
uint32_t wxnetUserInit(const wxnetUserParamsT *params, wxnetUserEventCb eventCb, wxnetUserT **handle,
                       wxnetErrT *err);
// Ends a user (its NetUser threads are stopped and waited for); *handle
// becomes null.
void     wxnetUserTerm(wxnetUserT **handle);
// The NetUser threads the front end's user runs: the NETWORKUSERTHREADS
// tuning parameter (1 to 8), else one per processor the process may run
// on, at most 8.
uint32_t wxnetUserThreadsWanted(void);
// The socket layer: nothing to do (start answers 0).
uint32_t swxnetStartup(void);
void     swxnetShutdown(void);

// Socket set-up on a bare descriptor, for both programs' listeners and
// connections.  A socket is made and an accepted one taken close-on-exec
// in the same call, so that no child started meanwhile inherits it: the
// descriptor, or -1 with errno.  The setters answer 0 or the errno of
// the failing call; a mode already in place is not written again.
int swxnetSockOpen(int family, int type, int protocol);
int swxnetSockAccept(int listenFd);
int swxnetSockNonBlocking(int fd, int on);
int swxnetSockSetInt(int fd, int level, int name, int value);
// The socket's linger: off (the close returns at once and the system
// sends what is left), or on for that many seconds (0: the close resets).
int swxnetSockLinger(int fd, int on, int seconds);
// The error a socket holds (that of a connect made without waiting), 0
// for none, or the errno of the asking.
int swxnetSockError(int fd);
// The port the socket is bound to (the system's choice for port 0), or 0.
uint16_t swxnetSockLocalPort(int fd);

// Error texts.  Each returns a text view; the texts of the general and
// the system kind live in per-thread buffers until the same thread's next
// lookup of that kind.
void wxnetErrGetCmdMsg(const wxnetErrT *err, wxtx *out);
void wxnetErrGetPriMsg(const wxnetErrT *err, wxtx *out);
void wxnetErrGetGenMsg(const wxnetErrT *err, wxtx *out);
void wxnetErrGetOsdMsg(const wxnetErrT *err, wxtx *out);
void wxnetErrGetNzMsg(uint32_t sslErr, wxtx *out);
void swxnetErrGetOsdMsg(uint32_t ose, wxtx *out);

// Statistics group "WxnetStatsY": always one row; the State display
// writes the learner state's name.
uint32_t wxnetStatsYCnt(uint32_t group);
int      WxnetStatsYStateDsp(GStatsT *stat, char *out, uint32_t size, const char *name, uint64_t value);

// A binary address: family 2 (IPv4, the first 4 bytes in network order)
// or 10 (IPv6, 16 bytes).
struct wxnetBinAddrT {
    uint32_t family;
    uint8_t  addr[16];
};

// One resolved address, chained through next.
struct wxnetAddrEntryT {
    int32_t          flags;      // the system entry's flags
    int32_t          family;     // 2 or 10
    int32_t          protocol;   // 6 when the system gives 0
    int32_t          sockType;
    uint64_t         addrLen;
    void            *addr;       // points at storage
    wxnetAddrEntryT *next;
    char             text[46];   // numeric text ("::" for the unspecified IPv6 address)
    alignas(8) uint8_t storage[128];   // the socket address with its port
};

// A resolved address list: one allocation (header, entries, host text,
// service text), kept until the layer shuts down.
struct wxnetAddrListT {
    uint32_t                       magic;    // 0x300faced
    std::atomic<uint32_t>          refCnt;   // 1 + connections made from it
    char                          *host;     // copy of the host text, or null
    char                          *service;  // copy of the service text, or null
    std::atomic<wxnetAddrEntryT *> cursor;   // where an outbound connect starts
    wxnetAddrEntryT               *first;    // first entry, or null
    // Connections made from this list leave from source's first address
    // of the same family (any port); null, or no such address: from the
    // address the system chooses.
    const wxnetAddrListT          *source = nullptr;
};

// Lookup flags: 1 passive, 4 numeric host only, 8 configured families only.
// Family: 2 IPv4, 10 IPv6, anything else both.
// Without cb: 0 with the list and count, or 2 with err {10, 2816, 0, errno}.
// With cb: 1; the answer comes through cb on the NetUtil thread (host
// and service are read there: they must stay valid until cb runs); 2
// when the layer does not run.
uint32_t wxnetAddrResolve(const char *host, const char *service, uint32_t flags, uint32_t family,
                          wxnetAddrListT **list, uint32_t *count, wxnetErrT *err, wxnetResolveCb cb,
                          void *cbData);
// Reverse lookup of a numeric address text into buf; without cb 0 or 2
// ({10, 2}); with cb 1.
uint32_t wxnetGetHostByAddr(const char *addrText, char *buf, uint32_t size, wxnetErrT *err, wxnetHostCb cb,
                            void *cbData);
// Writes up to n binary addresses of the list; the number written.
uint32_t wxnetAddrGet(const wxnetAddrListT *list, wxnetBinAddrT *out, uint32_t n);
// The caller no longer uses the list.  Each connection made from a list
// holds a count on it; the release that drops the last count frees the
// list, and whatever is left goes with the layer's memory at shutdown.
void     wxnetAddrRel(wxnetAddrListT *list);
// Numeric text to binary: 0 or 2 (record left alone).  family 2, 10 or 0;
// fold turns IPv4-mapped into IPv4; mask reads the text as a mask.
uint32_t wxnetAddrPtoN(const char *text, wxnetBinAddrT *out, uint32_t family, uint32_t fold, uint32_t mask);
// Numeric text of an address into a 46-byte buffer; 0 or 2.
uint32_t wxnetAddrNtoP(const wxnetBinAddrT *addr, char *text);
// 1 when some entry of the list holds the address, else 0.
uint32_t wxnetAddrFind(const wxnetAddrListT *list, const wxnetBinAddrT *addr);
// 1 when the host has a working IPv4 loopback address (probed once).
int      swxnetHasIPv4LoopbackAddr(void);
// The system's lookup (stream sockets) with the lookup flags and family
// above: 0 with the system list, to be freed with swxnetFreAddrInfo, or
// -1 (no list) when it fails or finds no IPv4 or IPv6 address.
struct addrinfo;
int      swxnetGetAddrInfo(const char *host, const char *service, uint32_t flags, uint32_t family,
                           struct addrinfo **out);
void     swxnetFreAddrInfo(struct addrinfo *list);
// A socket's own or peer address: the socket address into sa128 (128
// bytes) and its numeric text into text46, each when given; 0, or 2 when
// it cannot be read or is neither IPv4 nor IPv6.
uint32_t swxnetGetLocalAddr(int32_t sock, void *sa128, char *text46);
uint32_t swxnetGetRemoteAddr(int32_t sock, void *sa128, char *text46);
// The numeric text of an IPv4 or IPv6 socket address (an IPv6 scope id
// as "%" and its interface) into a 46-byte buffer, "::" for the
// unspecified IPv6 address; a failure leaves the buffer as it was.
void     swxnetGetAddrStr(const void *sa, uint64_t saLen, char *text46);

// User timer of a connection (one-shot; any thread).  Clr: 1 when a
// callback was set and is now cleared (it will not run), else 0.
void     wxnetTimerSet(wxnetiConT *con, wxnetTimerCb cb, void *data, uint32_t ms);
uint32_t wxnetTimerClr(wxnetiConT *con);

// ---- SSL ----
// SSL contexts (one per SSL listening port, one for origin servers, one
// for the cluster's invalidation connections), created at start-up and
// read-only while connections use them.  Failures carry primary status
// 2817 and the SSL toolkit's code as general code.

// Protocol version numbers of a context (from the SSL type words).
inline constexpr uint32_t WXNETSSL_VER_DEFAULT = 0;   // "SSL" and any other word
inline constexpr uint32_t WXNETSSL_VER_SSLV2 = 2;
inline constexpr uint32_t WXNETSSL_VER_SSLV3_V2H = 100;
inline constexpr uint32_t WXNETSSL_VER_SSLV3 = 768;
inline constexpr uint32_t WXNETSSL_VER_TLSV1 = 769;
inline constexpr uint32_t WXNETSSL_VER_SSLV1V3 = 6;
inline constexpr uint32_t WXNETSSL_VER_ALL = 7;
inline constexpr uint32_t WXNETSSL_VER_SSLV2V3 = 8;

// Context flags.
inline constexpr uint32_t WXNETSSL_CF_CONFIGURED = 0x1;
inline constexpr uint32_t WXNETSSL_CF_CREDENTIAL = 0x2;
inline constexpr uint32_t WXNETSSL_CF_STRONG = 0x4;
inline constexpr uint32_t WXNETSSL_CF_SERVER = 0x8;
inline constexpr uint32_t WXNETSSL_CF_CHAIN = 0x10;
inline constexpr uint32_t WXNETSSL_CF_CRL = 0x20;
inline constexpr uint32_t WXNETSSL_CF_DETAILS = 0x80;

// The cipher suites that "strong only" keeps, for the listeners of every
// program (IANA numbers, the toolkit's): forward secrecy and
// authenticated encryption only, that is TLS 1.3's suites and TLS 1.2's
// ECDHE and DHE with AES-GCM or ChaCha20-Poly1305.  A client that offers
// none of them (RSA key exchange, CBC modes) gets a handshake failure.
inline constexpr uint32_t wxnetsslStrongSetCnt = 12;
extern const uint32_t wxnetsslStrongSet[wxnetsslStrongSetCnt];
// 1 when the suite is one of wxnetsslStrongSet.
int wxnetsslIsStrongSuite(uint32_t suite);

// Pieces of a context's set-up that every program's SSL set-up makes the
// same way, whatever holds its toolkit handles.
struct qkosEnvT;
struct qkosSslCtxT;
struct qkPersonaT;
struct qkMemBlkT;
struct qkConfigT;
struct qkCredentialT;
// The credential block of a persona under a client-certificate mode (0
// none, 1 required, 2 optional); without a persona, no credential.
void     wxnetsslFillCred(qkCredentialT *cred, qkPersonaT *persona, uint32_t clientCertMode);
// Configures sctx for the role (QK_ROLE_SERVER or QK_ROLE_CLIENT) and
// protocol version through cfg, then installs the credential of persona
// (filled into cred); a server also announces HTTP/1.1, the one protocol
// served, by ALPN.  0, or the toolkit's code with *step the call that
// failed: 1 the configure, 2 the credential, 3 the protocols.
uint32_t wxnetsslConfigure(qkosSslCtxT *sctx, qkConfigT *cfg, qkCredentialT *cred, uint32_t role,
                           uint32_t version, qkPersonaT *persona, uint32_t clientCertMode, int *step);
// The toolkit initialised into *env with the callbacks: hardware
// acceleration and thread use (2: several threads) are asked for, and a
// refusal of either is reported (11913, 11914, each with the toolkit's
// text) and passed over.  0, or the code of the failed initialisation,
// reported as 11915 with the severity given (each program's own) and *env
// cleared.
struct qkCallbacksT;
uint32_t wxnetsslToolkitInit(qkCallbacksT *cbs, qkosEnvT **env, int failSeverity);
// A connection's toolkit state under env, its transport callbacks given
// ioArg and its session callbacks sessArg: 0, or the toolkit's code,
// reported (11901 when the state cannot be made, 11928 when the session
// cache cannot be attached to it).
struct qkosConT;
uint32_t wxnetsslConCreate(qkosEnvT *env, qkosConT **tcon, void *ioArg, void *sessArg);
// The toolkit's supported suites (asked of sctx once per process) and,
// of them, those of the strong set in the toolkit's order.
extern uint32_t wxnetsslCiphers[256];
extern uint32_t wxnetsslCipherCnt;
extern uint32_t wxnetsslStrongCiphers[256];
extern uint32_t wxnetsslStrongCipherCnt;
// Fills the two lists if the strong one is still empty: 0, or the code of
// the toolkit's failed answer (nothing reported).
uint32_t wxnetsslStrongFill(qkosSslCtxT *sctx);
// The memory the toolkit asks for, in mem: the block's size (not filled)
// into its pointer, null when the size is beyond what the memory manager
// gives; the free clears the pointer; a resize that cannot be made leaves
// the old block to its owner and gives null.
void     wxnetsslMemAlloc(wxmmCtx *mem, qkMemBlkT *blk);
void     wxnetsslMemFree(qkMemBlkT *blk);
void     wxnetsslMemRealloc(qkMemBlkT *blk, size_t newSize);
// The toolkit's time callback: the wall-clock seconds.
int32_t  wxnetsslTimeCB(uint32_t *seconds);
// The wallet locator as the toolkit gets it ("file:" before a plain
// path) into buf of size bytes; its length.
uint32_t wxnetsslNormWalletLoc(const char *loc, char *buf, uint32_t size);

// Creates a context: 0 with *out, 2 (failure) or 2817 (SSL error) with
// err saying why and no context left behind.  walletLoc null: the
// toolkit's default wallet.  clientCertMode 0 none, 1 required, 2 optional.
// The SSL session clean-up walks the listeners' SSL contexts, which the
// front end's port table holds; the front end, above this layer,
// registers the walk: the number of ports and port i's context (null:
// none).  Unset, there is no port to walk.
extern uint32_t (*wxnetsslPortCountHook)(void);
extern wxnetsslCtxT *(*wxnetsslPortCtxHook)(uint32_t index);
uint32_t wxnetsslCreateCtx(const char *walletLoc, const char *walletPwd, const char *crlDir, const char *crlFile,
                           int crlOn, uint32_t clientCertMode, int certDetails, int strongOnly, int serverRole,
                           int certChain, uint32_t version, uint64_t hsTimeoutMs, wxnetsslCtxT **out,
                           wxnetErrT *err);
// 1 when a wallet locator names the toolkit's scheme of it ("file:",
// "default:", "reg:", "netcfg:", "entr:", "mcs:", "tavrin:"), or is itself
// the start of one ("reg"); else it is a directory, which the toolkit
// gets as "file:" and the locator.  Both servers read their wallets'
// locators so.
int      wxnetsslWalletLocHasScheme(const char *loc);
// Releases everything a context holds (its connections are gone).
void     wxnetsslDestroyCtx(wxnetsslCtxT *ctx);
// Writes a toolkit error to the event log (0, 28861 and 28864 write
// nothing); con and err add the addresses and the error record.
void     wxnetsslNetErrMsg(uint32_t code, const wxnetiConT *con, const wxnetErrT *err);
// The network status of a toolkit code; with err the code is logged and
// err gets gen 2817 and ose the code.
uint32_t wxnetsslMapNzError(uint32_t code, wxnetErrT *err);
// The toolkit callback code of a network status.
int32_t  wxnetsslMapSslErr(uint32_t status);

// The SSL state of one connection, with the peer's certificate (filled on
// accepted connections after the handshake, when the context has a
// persona).  Texts are the toolkit's; the record lives in the context's
// memory.
struct wxnetsslConT {
    qkosConT          *tcon;         // toolkit connection
    wxnetOpT          *rxDesc;       // the raw receive buffer's descriptor
    const void        *savedTp;      // the transport operations before SSL (restored at close)
    char              *b64Cert;
    uint32_t           b64CertLen;
    char             **chain;        // base64 certificates
    uint32_t           chainCnt;
    char              *issuer;
    uint32_t           issuerLen;
    char              *subject;
    uint32_t           subjectLen;
    char              *version;
    uint32_t           versionLen;
    uint8_t           *serial;
    uint32_t           serialLen;
    char              *protocol;     // "TLSv1", "SSLv2", "SSLv3" or "UNKNOWN"
    uint32_t           protocolLen;
    int32_t            useKeySize;
    int32_t            algKeySize;
    int32_t            exportFlag;
    uint16_t           cipher;       // TLS cipher-suite number
    const char        *cipherName;
    uint32_t           validFrom;
    uint32_t           validTo;
    uint32_t           state;        // WXNETSSL_CS_...
    wxnetConnCompCb    cb;           // outgoing connects and the switch to SSL
    void              *cbData;
    wxnetOpT          *sndOp;        // the send whose bytes the toolkit holds
    uint32_t           sndHanded;    // bytes of it handed to the toolkit
    uint32_t           rdOff;        // read offset in the raw buffer
};
inline constexpr uint32_t WXNETSSL_CS_ESTABLISHED = 0x1;
inline constexpr uint32_t WXNETSSL_CS_WANTWRITE = 0x2;
inline constexpr uint32_t WXNETSSL_CS_WANTREAD = 0x4;
inline constexpr uint32_t WXNETSSL_CS_CLOSING = 0x8;
inline constexpr uint32_t WXNETSSL_CS_FAILED = 0x10;

// Session cache.  The largest session-id length seen (the cookie cache
// sizes its buffer from it; read without a lock).
extern std::atomic<uint64_t> wxnetsslMaxSessIDLen;
// Set to 1 by every context creation; the collector does nothing while 0.
extern std::atomic<int>      wxnetsslIsSessionCacheUsed;
// The cookie cache's expiry hook for its records keyed by session id; the
// cookie cache sets it while it is enabled.  Called with a context's
// mutex held.
extern void (*wxnetsslSessExpireHook)(const wxtx *sessId);
// The session time-out in seconds (SSLSESSIONTIMEOUT, 3600 without it).
uint64_t wxnetsslSessTimeout(void);
// Sessions a cache keeps at most (20000); a new one beyond it pushes out
// the least recently added, so that clients cannot grow it without limit.
extern uint32_t wxnetsslSessMax;
// Starts the SSL session garbage-collection fiber.
void     wxnetsslStartSessionGCFiber(void);
// The collector's state function.
int32_t  SSLSessionGC_FiberFunc_x(int32_t state, void **ppArg);

// ---- requests, close, fiber-blocking, learner ----
// Connection requests.  Each call runs on the caller's thread, checks the
// connection's state, and queues a request to the connection's NetUser
// thread, whose completion callback answers (after the call returned).
// Results: 0 done, 1 queued, 2 failure, or a network status.
struct wxmmCtx;

// Opens one listener per address of the list under one group leader:
// 0 with *leader; 2 for an empty list; else the failure (no leader, every
// listener of the call closed).  ansMax 0: the user's maxIncon; iblMax 0:
// 5; bufSize 0: 4096; lsnFlags bit 0: start not accepting; bit 1: while
// the group can neither admit nor park a connection, leave the new ones in
// the kernel's listen queue instead of dropping them; bit 2: at the limit,
// make room for a new connection (wxnetRoomMark); bit 3: with bit 2, a
// head gives way without the 2 s grace once the bytes it brought are
// read, for a port whose clients send their head as they connect.
uint32_t wxnetListen(wxnetUserT *user, wxnetAddrListT *list, uint32_t ansMax, uint32_t ansMin, uint32_t iblMax,
                     uint32_t backlog, uint32_t bufSize, uint32_t lsnFlags, uint32_t ioLogType,
                     wxnetAcceptCb acceptCb, void *acceptData, wxnetsslCtxT *ssl, wxnetiConT **leader,
                     wxnetErrT *err);
// Stops accepting on the group (reject: low byte, sign-extended; set, new
// connections over the limits are dropped instead of parked) / accepts again.
void     wxnetListenSuspend(wxnetiConT *leader, int32_t reject);
void     wxnetListenResume(wxnetiConT *leader);
// Outbound connection over the address list (from its cursor entry): 1
// with *con; cb(con, err, cbData) reports.  2 when no connection can be
// made (the user's timer groups are used up), *con null.
uint32_t wxnetConnect(wxnetUserT *user, wxnetAddrListT *list, uint64_t timeoutMs, uint32_t maxTries,
                      uint32_t bufSize, uint32_t reserved, uint32_t ioLogType, wxnetConnCompCb cb, void *cbData,
                      wxnetsslCtxT *ssl, wxnetiConT **con, wxnetErrT *err);
uint32_t wxnetSwitchSSL(wxnetiConT *con, wxnetsslCtxT *ssl, wxnetConnCompCb cb, void *cbData, wxnetErrT *err);
// Send one buffer / a vector (the caller keeps the vector and its buffers
// until the completion: the thread advances the vector in place).  A
// vector whose lengths do not add up to the total is refused with 2 and
// {2 "send", 2}; a vector of any length goes out, in parts where the
// system takes fewer elements per write.
uint32_t wxnetSend(wxnetiConT *con, const void *buf, uint32_t len, uint64_t timeoutMs, wxnetCompCb cb,
                   void *cbData, uint32_t *sent, wxnetErrT *err);
uint32_t wxnetSendv(wxnetiConT *con, struct iovec *iov, uint32_t cnt, uint32_t total, uint64_t timeoutMs,
                    wxnetCompCb cb, void *cbData, uint32_t *sent, wxnetErrT *err);
// With *buf set: queues a receive into it (1).  With *buf null: hands over
// the oldest completed read-ahead buffer (0; the caller owns it), or 2822
// when none is there.
uint32_t wxnetRecv(wxnetiConT *con, void **buf, uint32_t size, uint64_t timeoutMs, wxnetCompCb cb, void *cbData,
                   uint32_t *len, wxnetErrT *err);
uint32_t wxnetReadAheadSet(wxnetiConT *con, wxmmCtx *ctx, uint32_t depth, wxnetConEventCb evCb, void *evData,
                           wxnetErrT *err);
uint32_t wxnetReadAheadClr(wxnetiConT *con, uint32_t *queued);
// Graceful close (graceful 0: wxnetAbort); 1 queued, 0 when a close or an
// abort was already asked for (its callback is the only one).  cb(con,
// cbData) runs once when the connection is finished; the object is back
// in its pool afterwards.
uint32_t wxnetClose(wxnetiConT *con, uint32_t graceful, wxnetCloseCb cb, void *cbData, wxnetErrT *err);
uint32_t wxnetAbort(wxnetiConT *con, wxnetCloseCb cb, void *cbData, wxnetErrT *err);
// An idle kept-alive connection: 1 healthy, 0 not (err, when given, says
// why).  An SSL connection is tested on its NetUser thread, which owns the
// SSL state; the caller waits for the answer.
uint32_t wxnetCheckIdleConStatus(wxnetiConT *con, wxnetErrT *err);
// Close for plain threads: returns when the close has completed.
void     wxnetblkClose(wxnetiConT *con, uint32_t graceful);

// ---- room at the limit ----
// What an inbound connection is doing, for the admission: when a port or
// the user is at its limit and a new connection has to wait, room is made
// by closing an idle kept-alive connection (the longest idle first), else
// a connection whose request head is still arriving (the longest arriving
// first, once past a short grace).  A busy connection, whose request has
// arrived whole, is never closed for room.  An accepted connection starts
// as WXNET_ROOM_HEAD.  Only a listener that asks for it makes room.
inline constexpr uint32_t WXNET_ROOM_BUSY = 0;
inline constexpr uint32_t WXNET_ROOM_IDLE = 1;
inline constexpr uint32_t WXNET_ROOM_HEAD = 2;
// Sets the mark; its time starts again only when the mark changes.  A
// connection already chosen to make room keeps that.
void     wxnetRoomMark(wxnetiConT *con, uint32_t mark);
// ---- admission record ----
// Every inbound connection is in one admission state, counted in its
// listener group's record and in its source address's record: admitted
// (holds a slot of the port and the user), parked in the group's internal
// backlog, standing aside while it waits out a delay before its refusal
// (holds a descriptor and its buffers, no slot), or closing with an
// answer (chosen to make room; holds its slot until its owner ends it).
// Each state has its bound: the port's and the user's limits, the
// backlog's, and the two bounds of the waiting set below; what a bound
// refuses is answered and closed at once.
inline constexpr uint32_t WXNET_ADM_NONE = 0;
inline constexpr uint32_t WXNET_ADM_ADMITTED = 1;
inline constexpr uint32_t WXNET_ADM_PARKED = 2;
inline constexpr uint32_t WXNET_ADM_ASIDE = 3;
inline constexpr uint32_t WXNET_ADM_CLOSING = 4;
inline constexpr uint32_t WXNET_ADM_STATES = 5;
// Connections of one source address waiting out a refusal at once, and
// of one listener group: a guesser gains nothing by more connections,
// and a crowd of them costs a few descriptors and their buffers.
inline constexpr uint32_t WXNET_ADM_ASIDE_PER_ADDR = 4;
inline constexpr uint32_t WXNET_ADM_ASIDE_PER_GROUP = 16;
// A count per state and its bound (0: none of its own).
struct wxnetAdmitT {
    uint32_t count[WXNET_ADM_STATES];
    uint32_t bound[WXNET_ADM_STATES];
};
// A copy of a listener group's record (any thread), or of the record of
// a source address (family AF_INET or AF_INET6, 4 or 16 bytes) across
// the user's listeners.
void     wxnetAdmitOf(const wxnetiConT *leader, wxnetAdmitT *out);
void     wxnetAdmitOfAddr(wxnetUserT *user, uint16_t family, const uint8_t *addr, wxnetAdmitT *out);
// Told each change of a group's record: a connection went from one state
// to another (either may be WXNET_ADM_NONE), with the record as it is now,
// under the user's mutex (any NetUser thread, or the thread that asks a
// connection aside): for gauges only, it must not call into this layer.
typedef void (*wxnetAdmitHookFn)(wxnetiConT *leader, const wxnetAdmitT *rec, uint32_t from, uint32_t to);
extern std::atomic<wxnetAdmitHookFn> wxnetAdmitHook;
// Wakes the owner's wait early (any thread, under the user's mutex).
typedef void (*wxnetAsideWakeFn)(void *data);
// Asks that a connection, whose owner is about to wait out a delay
// before it refuses the request, stand aside: 1 and from now on it
// counts against neither its port's limit nor the user's (a parked
// connection is admitted in its place), is never closed to make a slot,
// which closing it would not make, and never counts again (its owner ends
// it after that answer).  When a listener cannot accept for want of
// descriptors, the waiting connections' sockets are shut down and their
// waits woken through wake(data), so that their descriptors come back at
// once; wake is not called after wxnetAdmitAsideDone.  0 when the waiting
// set of the connection's address or of its group is full, or the
// connection cannot stand aside (not an admitted inbound one): the owner
// answers at once and closes.  Any thread.
int      wxnetAdmitAside(wxnetiConT *con, wxnetAsideWakeFn wake, void *data);
// The owner's wait has ended: no wake from now on.
void     wxnetAdmitAsideDone(wxnetiConT *con);
// The answer (whole response bytes) a listener group's connection is sent
// before it is closed without its request answered: closed for room while
// its head was still arriving (not an idle kept-alive one), or dropped as
// it was accepted.  Not for SSL listeners.  Set once, before the listener
// is resumed; the bytes stay the caller's and must outlive the listener.
void     wxnetListenRoomAnswer(wxnetiConT *leader, const char *bytes, uint32_t len);

// ---- detach ----
// Detach: the connection leaves the layer while its socket stays open, for
// a caller that hands the socket to another process.  The connection
// leaves the poll set, its lists and counts (a parked connection may be
// admitted in its place), requests still queued complete with {7, 2824}
// (bytes read ahead are dropped), and the record goes back to its pool;
// the descriptor, as it was (non-blocking), then belongs to the caller,
// who closes it.  Refused with 2 and the connection left as it was: a
// listener, an SSL connection (its TLS state cannot go with the socket),
// one whose close or abort was asked for already.  1: queued; cb(con, fd,
// err, cbData) runs once on the NetUser thread, with fd -1 and err set
// when the socket was no longer open (the record is gone all the same).
// con is only an identifier in cb and must not be used after it.
typedef void (*wxnetDetachCb)(wxnetiConT *con, int32_t fd, wxnetErrT *err, void *cbData);
uint32_t wxnetDetach(wxnetiConT *con, wxnetDetachCb cb, void *cbData, wxnetErrT *err);
// Detach for plain threads (not a NetUser thread, not MainService): the
// descriptor, or -1 with err saying why (refused or not open).
int32_t  wxnetblkDetach(wxnetiConT *con, wxnetErrT *err);
// The socket descriptor of a data connection (-1 when none), for a caller
// that changes its blocking mode or passes it on before a detach.
int32_t  wxnetSocketOf(const wxnetiConT *con);

// Fiber-blocking calls, made by a fiber state function on the MainService
// thread.  0 complete, 1 pending (a wait frame is pushed and the fiber is
// blocked; the caller's frame continues in the state it returns once the
// operation is complete), else a failure known at once.  Time-outs are
// whole seconds (0: none).
struct Fiber;
struct wxnetfbOp {
    std::atomic<int32_t> state;     // 1 pending, 2 done
    Fiber               *fiber;
    wxnetErrT           *res;       // the caller's error record
    std::atomic<int32_t> abort;     // 1 once the wait frame asked for an abort
    std::atomic<int32_t> aborted;   // 1 once the abort completion ran
    wxnetiConT          *con;
    void                *out;       // byte count / connection handle
    const char          *host;      // resolution only
    const char          *serv;
    uint32_t            *naCnt;
    wxnetAddrListT     **hAddr;
    std::atomic<uint32_t> life;     // outstanding completions and teardown (layer-internal)
    // wxnetfbRecvLook only: the buffer, its size and the look at it.
    uint32_t            (*look)(void *arg, wxnetfbOp *op, char *buf, uint32_t *bytes);
    void                 *lookArg;
    char                 *lookBuf;
    uint32_t              lookLen;
};
// A fiber send's or receive's result: WXNET_OK and WXNET_QUEUED are no
// failure; any other result is the error, recorded in err (as a failure
// of cmd) unless err already names one.  Returns 1 for a failure.
inline int wxnetfbKeepResult(uint32_t rc, uint32_t cmd, wxnetErrT *err)
{
    if (rc == WXNET_OK || rc == WXNET_QUEUED) return 0;
    if (err->pri == 0) {
        err->cmd = cmd;
        err->pri = rc;
    }
    return 1;
}
uint32_t wxnetfbSend(wxnetiConT *con, const void *buf, uint32_t len, uint64_t timeoutSec, uint32_t *sent,
                     wxnetErrT *err);
uint32_t wxnetfbSendv(wxnetiConT *con, struct iovec *iov, uint32_t cnt, uint32_t total, uint64_t timeoutSec,
                      uint32_t *sent, wxnetErrT *err);
uint32_t wxnetfbRecv(wxnetiConT *con, void **buf, uint32_t len, uint64_t timeoutSec, uint32_t *got,
                     wxnetErrT *err);
// wxnetfbRecv whose bytes are first looked at on the NetUser thread that
// received them: look(arg, op, buf, bytes) runs there before the fiber is
// woken, while the fiber is still blocked, so it may read the buffer and
// what the fiber holds; it must not wait.  It answers WXNET_LOOK_PASS: the
// fiber gets *bytes bytes from the buffer's start (the look may have moved
// them there), as from wxnetfbRecv; or WXNET_LOOK_HELD: the look keeps the
// receive open and ends it later, on that thread, through the calls
// below (the fiber stays blocked meanwhile).  The receive always goes
// through the NetUser thread (never the fast path), and look does not run
// for a receive that failed, delivered nothing or whose fiber let go.
uint32_t wxnetfbRecvLook(wxnetiConT *con, void *buf, uint32_t len, uint64_t timeoutSec, uint32_t *got,
                         wxnetErrT *err, uint32_t (*look)(void *arg, wxnetfbOp *op, char *buf, uint32_t *bytes),
                         void *arg);
inline constexpr uint32_t WXNET_LOOK_PASS = 0;
inline constexpr uint32_t WXNET_LOOK_HELD = 1;
// A held receive, on the connection's NetUser thread.  Claim first: 1 the
// fiber still waits (its buffer and what look's arg names may be used
// until one of the three calls below lets the claim go), 0 it has let go
// (use neither; end with wxnetfbLookDeliver all the same, which then only
// lets go of the record).  Keep leaves the receive held for a later end;
// Deliver wakes the fiber with bytes at the buffer's start and err (null:
// none); Recv receives again into the whole buffer, with its own
// time-out, and looks at what comes as before (a receive refused at once
// is delivered to the fiber as its failure).
int      wxnetfbLookClaim(wxnetfbOp *op);
void     wxnetfbLookKeep(wxnetfbOp *op);
void     wxnetfbLookDeliver(wxnetfbOp *op, int claimed, uint32_t bytes, const wxnetErrT *err);
void     wxnetfbLookRecv(wxnetfbOp *op, uint64_t timeoutSec);
uint32_t wxnetfbConnect(wxnetUserT *user, wxnetAddrListT *list, wxnetsslCtxT *ssl, uint64_t timeoutSec,
                        uint32_t maxTries, uint32_t bufSize, uint32_t reserved, uint32_t ioLogType,
                        wxnetiConT **con, wxnetErrT *err);
uint32_t wxnetfbSwitchSSL(wxnetiConT *con, wxnetsslCtxT *ssl, wxnetErrT *err);
uint32_t wxnetfbResolve(const char *host, const char *serv, uint32_t flags, uint32_t family, wxnetAddrListT **list,
                        uint32_t *count, wxnetErrT *err);
uint32_t wxnetfbGetHostByAddr(const char *addrText, char *buf, uint32_t size, wxnetErrT *err);
uint32_t wxnetfbClose(wxnetiConT *con, int graceful, wxnetErrT *err);
// The wait frame's state function (the data-structure dump knows it by name).
int32_t  wxnetfbStmc(int32_t state, void **ppArg);

// Fast-path learner: 1 when this send or receive should try the transport
// directly on the calling thread, 0 when it should go through the NetUser
// thread.  MainService thread only.
uint32_t wxnetfpUseFastPath(wxnetiConT *con);
// The request counts the learner measures throughput with: one client
// request the front end has finished, one request sent to an origin.
void     wxnetfpCountSiteRequest(void);
void     wxnetfpCountHostRequest(void);

#endif
