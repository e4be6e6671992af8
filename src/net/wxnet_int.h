// Network layer internals: the records shared by the whole layer (user,
// NetUser thread record, connection, request), the NetUtil thread record,
// the transport and event-port operation tables, the timer queue, and the
// layer's process-wide state.  Only src/net includes this header.
//
// Several people work in this module at once: add declarations only under
// the section marker of your area; a field missing from a shared record
// goes at the END of the record under a comment naming your area.
#ifndef WXNET_INT_H
#define WXNET_INT_H

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <sys/uio.h>

#include "diagnostics/wxdg.h"
#include "memmgr/wxmm.h"
#include "op/wxop.h"
#include "threading/wxtd.h"
#include "wxnet.h"

// ---- model, addresses, NetUtil, timers ----

// ===========================================================================
// Lists: doubly linked, with a head.  Every link knows the record it sits
// in, so one record can be on several lists at once.
// ===========================================================================
struct wxnetLinkT {
    wxnetLinkT *next;   // null while not on a list
    wxnetLinkT *prev;
    void       *obj;    // the record that holds this link
};
struct wxnetListT {
    wxnetLinkT *head;   // oldest
    wxnetLinkT *tail;   // newest
    uint32_t    count;
};

inline void wxnetListInit(wxnetListT *l) { l->head = l->tail = nullptr; l->count = 0; }
inline void wxnetLinkInit(wxnetLinkT *k, void *obj) { k->next = k->prev = nullptr; k->obj = obj; }
inline int  wxnetListEmpty(const wxnetListT *l) { return l->head == nullptr; }
// 1 when the link is on the list (a link is on at most one list).
inline int  wxnetLinkOn(const wxnetListT *l, const wxnetLinkT *k)
{
    return k->prev != nullptr || l->head == k;
}
inline void wxnetListAppend(wxnetListT *l, wxnetLinkT *k)
{
    k->next = nullptr;
    k->prev = l->tail;
    if (l->tail) l->tail->next = k; else l->head = k;
    l->tail = k;
    ++l->count;
}
inline void wxnetListPrepend(wxnetListT *l, wxnetLinkT *k)
{
    k->prev = nullptr;
    k->next = l->head;
    if (l->head) l->head->prev = k; else l->tail = k;
    l->head = k;
    ++l->count;
}
inline void wxnetListRemove(wxnetListT *l, wxnetLinkT *k)
{
    if (k->prev) k->prev->next = k->next; else l->head = k->next;
    if (k->next) k->next->prev = k->prev; else l->tail = k->prev;
    k->next = k->prev = nullptr;
    --l->count;
}
// Takes the oldest record off the list; null when empty.
inline void *wxnetListPop(wxnetListT *l)
{
    wxnetLinkT *k = l->head;
    if (!k) return nullptr;
    wxnetListRemove(l, k);
    return k->obj;
}
inline void *wxnetListFirst(const wxnetListT *l) { return l->head ? l->head->obj : nullptr; }

// ===========================================================================
// Timer queue (timer service of the platform runtime, 10 ms ticks)
// ===========================================================================
struct pdtmCtxT;
struct pdtmTmrT;
// The 16-byte timer-service context a queue handle points to.
struct wxnettqCtxT {
    pdtmCtxT *svc;
    uint64_t  spare;
};
typedef wxnettqCtxT *wxnettq;
typedef pdtmTmrT    *wxnettmrT;
// Called inside the drive with the timer's argument (the connection) and
// the timer.
typedef void (*wxnettqCb)(void *arg, pdtmTmrT *tmr);

// ===========================================================================
// Forward declarations of records defined by other areas
// ===========================================================================
struct wxnettpT;    // transport handle (TCP transport)
struct wxnetepT;    // event port (poll)
struct wxnetfpT;    // fast-path learner of a NetUser thread

// ===========================================================================
// Transport operation table (21 slots)
// ===========================================================================
typedef uint32_t (*wxnettpInitFn)(wxmmCtx *ctx, wxnettpT **out, wxnettq tq, wxnetErrT *err);
typedef void     (*wxnettpTermFn)(wxnettpT **tp);
typedef void     (*wxnettpNoopFn)(void);
typedef uint32_t (*wxnettpSockFn)(wxnettpT *tp, wxnetiConT *con, wxnetAddrEntryT *entry, wxnetErrT *err);
typedef uint32_t (*wxnettpCnntFn)(wxnettpT *tp, wxnetiConT *con, wxnetAddrEntryT *entry, wxnetErrT *err);
typedef uint32_t (*wxnettpLstnFn)(wxnettpT *tp, wxnetiConT *con, wxnetAddrEntryT *entry, uint32_t backlog,
                                  wxnetErrT *err);
typedef uint32_t (*wxnettpPrapFn)(wxnettpT *tp, wxnetiConT *lsn, wxnetErrT *err);
typedef uint32_t (*wxnettpDrapFn)(wxnettpT *tp, wxnetiConT *lsn, wxnetiConT *con, wxnetErrT *err);
typedef uint32_t (*wxnettpSendFn)(wxnettpT *tp, wxnetiConT *con, const void *data, uint32_t len, wxnetOpT *op,
                                  uint32_t *sent, wxnetErrT *err);
typedef uint32_t (*wxnettpSndvFn)(wxnettpT *tp, wxnetiConT *con, const struct iovec *iov, uint32_t cnt,
                                  wxnetOpT *op, uint32_t *written, wxnetErrT *err);
typedef uint32_t (*wxnettpRecvFn)(wxnettpT *tp, wxnetiConT *con, void *buf, uint32_t size, wxnetOpT *op,
                                  uint32_t *len, wxnetErrT *err);
typedef int32_t  (*wxnettpExptFn)(wxnettpT *tp, wxnetiConT *con, int32_t *fd);
typedef uint32_t (*wxnettpDscnFn)(wxnettpT *tp, wxnetiConT *con, uint32_t reserved, wxnetErrT *err);
typedef uint32_t (*wxnettpClosFn)(wxnettpT *tp, wxnetiConT *con, uint32_t abortive, wxnetErrT *err);
// The abortive close that keeps the descriptor's number (WXNET_CF_PARKED).
inline constexpr uint32_t WXNET_CLOS_PARK = 2;
typedef uint32_t (*wxnettpCtrlFn)(wxnettpT *tp, wxnetiConT *con, uint32_t code, uint64_t value, void *ptr,
                                  wxnetErrT *err);
// The control codes of a transport's Ctrl slot; 2, 8 and any other code
// change nothing and answer WXNET_FAILURE.
inline constexpr uint32_t WXNET_TPCTL_MODE = 0;       // value 0 non-blocking, else blocking
inline constexpr uint32_t WXNET_TPCTL_NONBLOCK = 1;   // value 1 non-blocking, else blocking
inline constexpr uint32_t WXNET_TPCTL_LINGER = 3;     // value 0: linger for *ptr seconds (u64); else off
inline constexpr uint32_t WXNET_TPCTL_REUSEADDR = 4;  // value 0 on, else off
inline constexpr uint32_t WXNET_TPCTL_SNDBUF = 5;     // value 0: set to *ptr (int)
inline constexpr uint32_t WXNET_TPCTL_RCVBUF = 6;     // value 0: set to *ptr (int)
inline constexpr uint32_t WXNET_TPCTL_NODELAY = 7;    // value non-zero on, 0 off
inline constexpr uint32_t WXNET_TPCTL_V6ONLY = 9;     // value 0 on, else off
inline constexpr uint32_t WXNET_TPCTL_OUTQ = 11;      // *ptr (u32): sent bytes the peer has not acknowledged
// Slots 16 to 20: empty in TCP; the SSL vector fills 19 (asynchronous
// vector send) and 20 (asynchronous receive).
typedef uint32_t (*wxnettpAioFn)(wxnettpT *tp, wxnetiConT *con, wxnetOpT *op, wxnetErrT *err);

struct wxnettpOpsT {
    wxnettpInitFn Init;    // 0
    wxnettpTermFn Term;    // 1
    wxnettpNoopFn Noop2;   // 2
    wxnettpNoopFn Noop3;   // 3
    wxnettpSockFn Sock;    // 4
    wxnettpCnntFn Cnnt;    // 5
    wxnettpLstnFn Lstn;    // 6
    wxnettpPrapFn Prap;    // 7
    wxnettpDrapFn Drap;    // 8
    wxnettpSendFn Send;    // 9
    wxnettpSndvFn Sndv;    // 10
    wxnettpRecvFn Recv;    // 11
    wxnettpExptFn Expt;    // 12
    wxnettpDscnFn Dscn;    // 13
    wxnettpClosFn Clos;    // 14
    wxnettpCtrlFn Ctrl;    // 15
    wxnettpAioFn  Slot16;  // 16
    wxnettpAioFn  Slot17;  // 17
    wxnettpAioFn  Slot18;  // 18
    wxnettpAioFn  AioSndv; // 19
    wxnettpAioFn  AioRecv; // 20
};
struct wxnetTpTabEntryT {
    uint64_t           protocol;   // 6 (TCP)
    const wxnettpOpsT *ops;
};
extern const wxnettpOpsT      wxnettcpv;
extern const wxnetTpTabEntryT wxnetTpTab[];
extern const uint32_t         wxnetTpCnt;   // 1

// ===========================================================================
// Event-port operation table
// ===========================================================================
struct wxnetepOpsT {
    uint32_t (*Ini)(wxmmCtx *ctx, wxnetepT **ep, wxnettq tq, uint32_t budget, wxnetErrT *err);
    void     (*Trm)(wxnetepT **ep);
    void     (*Rsz)(wxnetepT *ep);
    uint32_t (*Add)(wxnetepT *ep, wxnetiConT *con, uint32_t events);
    void     (*Rmv)(wxnetepT *ep, wxnetiConT *con);
    void     (*Set)(wxnetepT *ep, wxnetiConT *con, uint32_t events);
    void     (*Clr)(wxnetepT *ep, wxnetiConT *con, uint32_t events);
    void     (*Mut)(wxnetepT *ep, wxnetiConT *con, uint32_t events, uint32_t mute);
    void     (*Tmr)(wxnetepT *ep, wxnetiConT *con, uint32_t event, uint64_t ms);
    void     (*Get)(wxnetepT *ep, wxnetiConT *con, uint32_t *events);
    uint32_t (*Wat)(wxnetepT *ep, wxnetiConT **ready, uint32_t ms);
    uint32_t (*Pst)(wxnetepT *ep);
};
struct wxnetEvTabEntryT {
    const char        *name;   // "POLL", "SELECT", "DEVPOLL", "IOC", "EPOLL"
    const wxnetepOpsT *ops;    // null for the mechanisms this system lacks
};
extern const wxnetepOpsT      wxnetepv;     // poll
extern const wxnetepOpsT      wxnetepEpv;   // epoll
extern const wxnetEvTabEntryT wxnetEvTab[5];
// The port every NetUser thread uses: epoll, which costs per wait what is
// ready instead of what is watched.
extern const wxnetepOpsT     *wxnetepp;

// Network event bits (wxnetEvent).
inline constexpr uint32_t WXNET_EV_READ = 0x1;
inline constexpr uint32_t WXNET_EV_WRITE = 0x2;
inline constexpr uint32_t WXNET_EV_ICALL = 0x4;
inline constexpr uint32_t WXNET_EV_OCALL = 0x8;
inline constexpr uint32_t WXNET_EV_RTMO = 0x20;
inline constexpr uint32_t WXNET_EV_WTMO = 0x40;
inline constexpr uint32_t WXNET_EV_UTMO = 0x80;
inline constexpr uint32_t WXNET_EV_WAKE = 0x100;
inline constexpr uint32_t WXNET_EV_ERROR = 0x200;
// What an edge-triggered port saw of a socket (epSeen): the transfer
// passes clear a direction when the socket would block in it.
inline constexpr uint32_t WXNET_SEEN_IN = 0x1;    // EPOLLIN
inline constexpr uint32_t WXNET_SEEN_OUT = 0x4;   // EPOLLOUT
inline constexpr uint32_t WXNET_SEEN_HUP = 0x10;  // EPOLLHUP
// The peer's end of stream was reported (EPOLLRDHUP): reading goes on
// until it returns it, for no edge is to come after it.
inline constexpr uint32_t WXNET_SEEN_RDHUP = 0x2000;
// epKern: the registration is edge-triggered.
inline constexpr uint32_t WXNET_EPK_ET = 0x40000000u;

// ===========================================================================
// Requests
// ===========================================================================
enum wxnetOpCode : uint32_t {
    wxnetOpResolve = 1, wxnetOpListen = 2, wxnetOpConnect = 3, wxnetOpRecv = 4, wxnetOpSend = 5,
    wxnetOpSwitchSSL = 6, wxnetOpSslRxBuf = 7, wxnetOpLsnSuspend = 9, wxnetOpLsnResume = 10,
    wxnetOpRahClr = 12, wxnetOpClose = 13, wxnetOpAbort = 14, wxnetOpTimer = 15,
    wxnetOpHostByAddr = 16, wxnetOpTerm = 17,
    // detach
    wxnetOpDetach = 18,
    // NetUser threads: an accepted connection goes to its owner thread;
    // a slot freed on another thread lets the listener's thread drain.
    wxnetOpAdopt = 19, wxnetOpDrainIbl = 20
};

struct wxnetiUsrThrT;

// A request; an object of the process-wide request pool.  Plain data: a
// user clears everything behind magic, timerVal and code (wxnetiOpClear)
// before filling it.
struct wxnetOpT {
    uint32_t       magic;      // 0x400faced
    uint32_t       timerVal;   // timer value in ms (code 15)
    uint32_t       code;       // wxnetOpCode
    uint32_t       state;      // 1 queued by a caller, 2 taken by the thread
    uint32_t       xferFlags;  // 0
    wxnetiUsrThrT *utg;        // target NetUser thread
    wxnetiConT    *con;
    wxnetLinkT     qLink;      // reqQueue, the NetUtil queue, or a connection's rahDone
    wxnetLinkT     cqLink;     // a connection's rxQueue or txQueue
    wxnetErrT      err;        // result
    union {
        struct {               // 1 resolve
            const char    *host;
            const char    *service;
            uint32_t       flags;
            uint32_t       family;
            wxnetResolveCb cb;
            void          *cbData;
        } resolve;
        struct {               // 2 listen
            uint32_t         backlog;
            wxnetAddrEntryT *first;
        } listen;
        struct {               // 3 connect
            uint64_t         timeout;   // ms
            uint32_t         maxTries;
            uint32_t         tries;
            uint32_t         reserved;
            wxnetConnCompCb  cb;
            void            *cbData;
            wxnetAddrEntryT *cur;
            wxnetAddrEntryT *start;
        } connect;
        struct {               // 4 receive (7: the SSL receive-buffer descriptor)
            uint32_t    kind;      // 1 read-ahead, 0 the caller's buffer
            void       *buf;
            uint32_t    size;
            uint32_t    len;       // received
            uint64_t    timeout;   // ms, 0 none
            wxnetCompCb cb;
            void       *cbData;
        } recv;
        struct {               // 5 send
            struct iovec *iov;     // first unsent element
            uint32_t      iovCnt;
            uint32_t      total;
            uint32_t      done;
            uint64_t      timeout; // ms
            wxnetCompCb   cb;
            void         *cbData;
            struct iovec  inl;     // single-buffer sends
        } send;
        struct {               // 6 switch to SSL
            wxnetsslCtxT   *ssl;
            wxnetConnCompCb cb;
            void           *cbData;
        } ssl;
        struct {               // 16 host by address
            const char *addrText;
            char       *hostBuf;
            uint32_t    bufSize;
            wxnetHostCb cb;
            void       *cbData;
        } host;
        // detach
        struct {               // 18 detach
            wxnetDetachCb cb;
            void         *cbData;
            int32_t       fd;      // the descriptor taken from the connection
        } detach;
        // NetUser threads
        struct {               // 19 adopt: what the listener's hand-over gives
            wxnetiConT   *lead;   // an identifier only: the port may close meanwhile
            wxnetsslCtxT *ssl;
            wxnetAcceptCb cb;
            void         *cbData;
        } adopt;
    } u;
};

// ===========================================================================
// NetUser thread record, user, connection
// ===========================================================================
inline constexpr uint32_t WXNET_UTG_TQ = 1;
inline constexpr uint32_t WXNET_UTG_TP = 2;
inline constexpr uint32_t WXNET_UTG_EP = 4;
// The NetUser threads one user may run (wxnetUserParamsT.count).
inline constexpr uint32_t WXNET_UTG_MAX = 8;

// Requests a NetUser thread keeps between the pool and its pass.
enum : uint32_t { WXNET_SPARE_OPS = 16 };

struct wxnetiUsrThrT {
    uint32_t              flags;      // WXNET_UTG_...
    uint32_t              tpIndex;    // 0
    uint32_t              budget;     // the user's connection budget
    uint32_t              threadIdx;  // written by the thread
    std::atomic<uint32_t> waiting;    // 1 while in the event port's wait
    std::atomic<uint32_t> posted;     // set by every dispatch
    uint32_t              running;    // 1 once the thread was created
    uint32_t              reqCnt;     // under reqMutex
    wxnetListT            reqQueue;   // wxnetOpT via qLink, oldest first
    wxtdMutexT            reqMutex;
    wxnettq               tq;
    wxnetUserT           *ugbl;
    wxnetfpT             *fp;
    wxnetepT             *ep;
    wxnettpT             *tp;
    wxtdThreadT          *thread;
    wxnetErrT             syncErr;    // result of the synchronous listen
    wxtdConditionT        syncCond;   // the listen caller waits on it
    wxtdMutexT            mutex;
    // NetUser threads
    uint32_t              index;      // in the user's utg
    std::atomic<uint32_t> conCnt;     // connections owned (taken from the pool and not released)
    // Requests the thread gave back, reused by its next requests without
    // the pool's mutex, kept across its waits and given back to the pool
    // when the thread ends (wxnetiOpGiveBack).  They are free requests:
    // the pool's counts are read with them (wxnetiOpCounts), which is why
    // the count is an atomic (written by the thread alone, relaxed).
    std::atomic<uint32_t> spareCnt;
    wxnetOpT             *spare[WXNET_SPARE_OPS];
    // Sends and receives the thread queued for its own connections while
    // it handled an event or a request (a completion answering at once,
    // a receive started again): run as soon as that handler has returned,
    // in the same pass, instead of waiting for the next turn of the loop
    // behind another wait on the port.  A receive that would read at once
    // still waits for the next pass (wxnetiRunOwn).  The thread's alone,
    // no mutex.
    wxnetListT            ownQueue;   // wxnetOpT via qLink, oldest first
    // The loop's turns so far (the thread's own; its handlers may read it).
    uint64_t              passes;
};

struct wxnetUserT {
    uint32_t              magic;      // 0x100faced
    // Changed under userMutex; atomic so that a NetUser thread about to
    // wait reads their sum for its time-out without taking the mutex.
    std::atomic<uint32_t> incon;
    std::atomic<uint32_t> outcon;
    uint32_t              threadCnt;
    wxnetUserParamsT      params;
    wxop                 *conPool;
    wxmmCtx              *conCtx;
    wxnetListT            leaders;    // wxnetiConT via link
    wxnetListT            openCons;   // wxnetiConT via link
    wxnetLinkT            link;       // in wxnetUsrQ
    wxtdMutexT            userMutex;
    wxnetUserEventCb      eventCb;
    wxnetiUsrThrT         utg[WXNET_UTG_MAX];   // threadCnt of them run
    // NetUser threads
    std::atomic<uint32_t> pickFrom;   // where the owner choice starts looking (ties rotate)
    // The records of the source addresses of its inbound connections
    // (WXNET_ADM_ADDR_SLOTS, made at the first use), under userMutex.
    struct wxnetAdmitAddrT *admAddrs;
};

// Connection flags.
inline constexpr uint32_t WXNET_CF_RELEASED = 0x1;
inline constexpr uint32_t WXNET_CF_SOCKOPEN = 0x2;
inline constexpr uint32_t WXNET_CF_CNNTSTART = 0x4;
inline constexpr uint32_t WXNET_CF_CNNTNOW = 0x8;
inline constexpr uint32_t WXNET_CF_SENDOK = 0x10;
inline constexpr uint32_t WXNET_CF_RECVOK = 0x20;
inline constexpr uint32_t WXNET_CF_PEERCLOSE = 0x200;
inline constexpr uint32_t WXNET_CF_RESET = 0x400;
inline constexpr uint32_t WXNET_CF_INIBL = 0x1000;
inline constexpr uint32_t WXNET_CF_COUNTED = 0x2000;
inline constexpr uint32_t WXNET_CF_TIMER = 0x4000;
inline constexpr uint32_t WXNET_CF_EPREG = 0x8000;
inline constexpr uint32_t WXNET_CF_CLOSING = 0x10000;
inline constexpr uint32_t WXNET_CF_LSNSUSP = 0x20000;
// A leader whose group takes no more connections from the kernel's listen
// queue until a slot or a backlog place frees.
inline constexpr uint32_t WXNET_CF_LSNHELD = 0x40000;
inline constexpr uint32_t WXNET_CF_ABORTING = 0x400000;
inline constexpr uint32_t WXNET_CF_ERROR = 0x800000;
inline constexpr uint32_t WXNET_CF_LINGER = 0x1000000;
// The socket is gone (reset by an abort) but its descriptor number still
// names a dead file until the teardown: the owner's direct calls on the
// MainService thread may still read con->fd.
inline constexpr uint32_t WXNET_CF_PARKED = 0x2000000;
// An inbound connection has delivered bytes to its owner at least once;
// until then a head has brought nothing for the short grace to wait on.
inline constexpr uint32_t WXNET_CF_HEARD = 0x4000000;
// An inbound connection that stood aside (wxnetAdmitAside): still
// listed among the user's connections, no longer in the counts.
inline constexpr uint32_t WXNET_CF_ASIDE = 0x8000000;
// rahFlags.
inline constexpr uint32_t WXNET_RAH_ON = 1;
inline constexpr uint32_t WXNET_RAH_ABORT = 2;
inline constexpr uint32_t WXNET_RAH_CLOSE = 4;
inline constexpr uint32_t WXNET_RAH_COND = 8;
// Connection kinds (the names the I/O log prints).
inline constexpr uint32_t WXNET_KIND_IN = 1;
inline constexpr uint32_t WXNET_KIND_OUT = 2;
inline constexpr uint32_t WXNET_KIND_LSN = 3;
// A listener that cannot accept for want of descriptors or buffers rests
// this long (on its read timer, which listeners do not otherwise use).
inline constexpr uint64_t WXNET_ACCEPT_RETRY_MS = 1000;
// The rest of one that has just woken connections waiting to be refused:
// their owners end them within a turn of the MainService thread.
inline constexpr uint64_t WXNET_ACCEPT_RETRY_SOON_MS = 10;
// A connection chosen to make room: its socket is shut down and its owner
// closes it as a peer's close.
inline constexpr uint32_t WXNET_ROOM_TAKEN = 3;
// Bytes of a head (or of the next request on a kept-alive connection)
// were received and wait for the owner to look at them: not slow and not
// idle, since the wait is this server's, and the request may be whole.
// The owner's next mark ends it; a head still incomplete then keeps the
// time it has been arriving (wxnetiRoomReceived).
inline constexpr uint32_t WXNET_ROOM_READ = 4;
// A request head counts as slow, and may be closed for room, only once it
// has been arriving this long: a client that sends its head in one go is
// never taken for a slow one.
inline constexpr uint64_t WXNET_ROOM_HEAD_GRACE_MS = 2000;
// The grace of a listener whose clients send their head at once (lsnFlags
// bit 3): none.  Under a crowd of slow heads each one admitted gives way
// to the next as soon as the bytes it brought are read (a head with bytes
// unread is never chosen), so that the kernel's queue drains to a client
// that sends its head whole, not in the crowd's own time.  A connection
// accepted before its first bytes arrived has brought nothing yet: it
// keeps the full grace, or a client that connects and then writes its
// head would be closed unanswered in between.
inline constexpr uint64_t WXNET_ROOM_HEAD_SHORT_GRACE_MS = 0;

// The record of one source address: its connections' counts per
// admission state across the user's listeners.  Free when every count is
// 0.  An address is looked for in a window of WXNET_ADM_ADDR_PROBE slots
// from its hash, so a slot that empties needs no tombstone.
struct wxnetAdmitAddrT {
    uint16_t family;
    uint8_t  addr[16];
    uint32_t count[WXNET_ADM_STATES];
};
inline constexpr uint32_t WXNET_ADM_ADDR_SLOTS = 4096;
inline constexpr uint32_t WXNET_ADM_ADDR_PROBE = 16;
// Moves an inbound connection to another admission state in its group's
// and its address's records, and tells wxnetAdmitHook.  Under the user's
// mutex; the address's record is found at the first move out of NONE.
void wxnetiAdmitMove(wxnetUserT *user, wxnetiConT *con, uint32_t to);

struct wxnetiConT;
// A receive of an inbound connection delivered bytes to its owner.
void wxnetiRoomReceived(wxnetiConT *con);
// An admission slot of the leader's group was freed on thread utg (any
// thread): the leader's own thread admits what waits for it.
void wxnetiSlotFreed(wxnetiUsrThrT *utg, wxnetUserT *user, wxnetiConT *leader);

struct wxnetiConT {
    // Survive reuse (set by the pool's constructor).
    uint32_t              magic;       // 0x200faced
    wxtdMutexT            conMutex;    // timerCb, timerData, flag 0x4000, writes of err
    wxnetUserT           *ugbl;
    uint32_t              rahDoneCnt;
    wxnetListT            rahDone;     // completed read-ahead receives (wxnetOpT via qLink)
    wxtdMutexT            rahMutex;

    // Reset each time the object is taken from the pool.
    uint32_t              bufSize;     // read-ahead buffer size (4096 for 0)
    std::atomic<uint32_t> rahFlags;    // WXNET_RAH_...
    uint32_t              conId;
    uint32_t              ioLog;       // 1 when the I/O logger records this connection
    uint32_t              lsnFlags;    // listeners: bit 0 not accepting, bit 1 hold when full, bit 2 make room at the limit,
                                       // bit 3 with the short grace
    std::atomic<uint32_t> flags;       // WXNET_CF_...
    uint32_t              kind;        // WXNET_KIND_...
    wxnetLinkT            link;        // leaders / openCons / a leader's group / a listener's ibl
    int32_t               sock;
    uint32_t              ioLogType;
    wxnetiUsrThrT        *utg;
    uint32_t              tpIndex;
    uint32_t              EVW;         // events waited for
    uint32_t              EVM;         // muted
    uint32_t              EVP;         // pending
    wxnetAddrListT       *addrList;    // its refCnt is held
    char                 *localText;
    uint16_t              localFamily;
    uint8_t               localAddr[16];
    uint16_t              localPort;
    uint32_t              timerGroup;
    char                 *remoteText;
    uint16_t              remoteFamily;
    uint8_t               remoteAddr[16];
    uint16_t              remotePort;
    // Set by the closing thread while the owning NetUser thread may be
    // aborting the connection on an error event: both are atomics, and
    // the callback is taken once, by exchange.
    std::atomic<wxnetCloseCb> closeCb;
    std::atomic<void *>       closeData;
    wxnetTimerCb          timerCb;     // under conMutex
    void                 *timerData;
    wxnetsslCtxT         *ssl;
    wxnetsslConT         *sslCon;
    const wxnettpOpsT    *tp;
    wxnetErrT             err;         // the first error recorded (NetUser thread; others copy it under conMutex)
    char                  localAddrText[48];
    char                  remoteAddrText[48];
    wxtdConditionT        closeCond;   // blocking close (rahFlags 8)

    // Listener fields (kind 3; admission fields kept on the group leader).
    std::atomic<uint32_t> reject;
    uint32_t              iblMax;      // backlog limit, default 5
    uint32_t              iblcnt;
    uint32_t              anscon;
    uint32_t              dropCnt;
    uint32_t              ansMin;
    uint32_t              ansMax;
    uint32_t              members;
    wxnetiConT           *leader;
    wxnetAddrEntryT      *addrEntry;
    wxnetListT            ibl;         // internal backlog
    // The bytes a connection of the group is sent before the server closes
    // it unanswered (closed for room while its head was still arriving, or
    // dropped at the accept), so that its client reads an answer rather
    // than an empty close; the owner's, for as long as the listener lives.
    // Published after its length (the owner may set it while this thread
    // already parks connections of a port not yet accepting).
    std::atomic<const char *> roomAnswer;
    uint32_t              roomAnswerLen;
    // The group's admission record (on the leader; wxnetAdmitT): its
    // counts change under the user's mutex only (x_AdmitMove).
    wxnetAdmitT           adm;
    // An inbound connection's admission state (WXNET_ADM_...) and its
    // source address's record (an index into the user's table, -1 when
    // the table had no room for the address), under the user's mutex;
    // while it stands aside, how its owner's wait is woken.
    uint32_t              admState;
    int32_t               admAddr;
    wxnetAsideWakeFn      asideWake;
    void                 *asideData;
    wxnetListT            accepted;
    wxnetListT            group;       // the leader's other listeners
    void                 *acceptData;
    wxnetAcceptCb         acceptCb;
    uint32_t              lsnBackoff;  // 1 out of the poll until its retry timer, 2 reported since the last accept, 4 out of the poll while its leader is held

    // Data-connection fields (kind 1 and 2).
    uint32_t              txAio;
    wxnetListT            txQueue;     // wxnetOpT via cqLink
    uint32_t              rxAio;
    wxnetListT            rxQueue;     // wxnetOpT via cqLink
    uint32_t              raMax;
    uint32_t              raQue;
    uint32_t              raDone;
    wxnetiConT           *listener;
    void                 *evData;
    wxmmCtx              *raCtx;
    wxnetConEventCb       evCb;
    uint32_t              lingerOutq;  // lingering: bytes the peer had not acknowledged at the last look
    uint64_t              lingerIdle;  // lingering: milliseconds since the peer last took any of them

    // Transport area (set by Sock or Drap; kept across reuse).
    int32_t               fd;          // -1 when none
    int32_t               pendingFd;   // listeners: accepted, not handed over
    uint32_t              tpFlags;     // 1 non-blocking, 4 connect attempted, 8 listening
    uint32_t              tpSpare;

    // Event-port area (set by the port's Add; kept across reuse).
    uint32_t              epMark;      // 0x800faced
    int32_t               pos;         // entry in the port, -1 after removal
    uint32_t              epEvents;
    uint32_t              epReady;
    wxnettmrT             epTimers[3]; // read, write, user
    // A time-out's deadline and the expiry its timer is armed for, in
    // microseconds of CLOCK_MONOTONIC (0: none, not armed).  A kept-alive
    // connection arms the same read time-out for every request and is
    // ready before it ends: the timer is armed in the service only when it
    // would fire after the new deadline, left armed when the time-out
    // ends, and its expiry looks at the deadline and arms again for the
    // rest while the deadline lies ahead (wxnetepArmTmr, wxnetepTmrCb).
    int64_t               epDue[3];
    int64_t               epTmrAt[3];
    wxnetiConT           *readyNext;
    uint32_t              readyQueued;
    uint32_t              epKern;      // epoll: the kernel's mask, 0 when unregistered
    int32_t               epFd;        // epoll: the registered descriptor
    uint32_t              epSeen;      // epoll: reported and not yet spent (EPOLLIN/OUT/HUP)
    wxnetiConT           *epRecheck;   // epoll: next on the port's recheck list

    // Admission area (inbound connections; set when accepted): what room
    // for a new connection may close, and since when (layer clock ticks).
    std::atomic<uint32_t> roomMark;    // WXNET_ROOM_..., or WXNET_ROOM_TAKEN
    std::atomic<int64_t>  roomSince;
};

// ===========================================================================
// NetUtil thread record and process-wide state
// ===========================================================================
struct wxnetUtilTdT {
    wxtdThreadT          *thread;
    uint32_t              cnt;      // queued requests, under mutex
    wxnetListT            queue;    // wxnetOpT via qLink
    wxtdMutexT            mutex;
    std::atomic<uint32_t> state;    // 1 working, 2 waiting, 3 ended
    std::atomic<uint32_t> stop;
};

// An entry of the local-address cache.
struct wxnetLocalIpT {
    uint32_t family;
    uint8_t  addr[16];
    char     text[48];
};

extern wxnetListT            wxnetUsrQ;      // wxnetUserT via link
extern wxtdMutexT            wxnetLock;      // wxnetUsrQ, additions to wxnetLocalIps
extern wxmmCtx              *wxnetMmCtx;     // usage 19
extern wxopParams            wxnetOpTab;
extern wxop                 *wxnetObjPool;   // the request pool
extern wxnetUtilTdT          wxnetUtilTd;
extern std::atomic<uint32_t> wxnetConnID;
extern wxnetLocalIpT         wxnetLocalIps[64];
extern std::atomic<uint32_t> wxnetLocalIpCnt;
// Trace component 1 "network": opened when a user registers, perhaps
// while the threads of an earlier user already trace through it.
extern std::atomic<wxdgTraceRowT *> wxnetdfp;

// The network memory context is shared by every thread of the layer (the
// NetUtil thread builds address lists in it while other threads register
// users): allocate from it and free into it only through these two, which
// hold wxnetMmLock.  Blocks are zero-filled.
extern wxtdMutexT wxnetMmLock;
void *wxnetiMmAlloc(size_t len);
void  wxnetiMmFree(void *blk);

// Trace through the network component (nothing while it is closed).
#define wxnetTrace(...) wxdgTracePrintf(wxnetdfp, 0xffffffffu, __VA_ARGS__)

// ---- Requests and dispatch ----
// A request from the pool with everything behind magic, timerVal and code
// cleared (never fails).
wxnetOpT *wxnetiOpGet(void);
// Clears everything behind magic, timerVal and code.
void      wxnetiOpClear(wxnetOpT *op);
// Returns a request to the pool (on a NetUser thread, to the thread's
// spares while they have room).
void      wxnetiOpRel(wxnetOpT *op);
// The calling NetUser thread's spares back to the pool.
void      wxnetiOpGiveBack(wxnetiUsrThrT *utg);
// The request pool's free and total counts, the NetUser threads' spares
// counted as free: what the pool holds of requests nobody uses.
void      wxnetiOpCounts(uint32_t *nFree, uint32_t *nTotal);
// Queues a request: codes 1 and 16 to the NetUtil thread, every other code
// to op->utg (waking its event port when the thread waits).
void      wxnetiOpDispatch(wxnetUserT *user, wxnetOpT *op);
// Runs the requests the thread queued for its own connections (ownQueue)
// until none is left; those they queue in turn run in the same call.  The
// first receive that would read at once, and what was asked after it, go
// to the request queue for the next pass instead.
void      wxnetiRunOwn(wxnetiUsrThrT *utg);
// Wakes every NetUser thread the calling thread still owes a wake-up.
void      wxnetiPayOwedWakeups(void);
// The scheduler's pass hook (see wxnet_model.cpp).
void      wxnetiPassHook(uint32_t readyLeft);
// Request-pool constructor and destructor.
void      wxnetiAioInitCB(void *pool, void *obj);
void      wxnetiAioTermCB(void *pool, void *obj);
// Connection-pool constructor and destructor (pool user data: the user).
void      wxnetiConNew(void *user, void *obj);
void      wxnetiConDel(void *user, void *obj);
// The next connection id (never 0).
uint32_t  wxnetiNextConnId(void);

// ---- NetUtil thread and addresses ----
int      wxnetiUtilThr(wxtdThreadT *thread);
uint32_t wxnetiAddrResolve(const char *host, const char *service, uint32_t flags, uint32_t family,
                           wxnetAddrListT **list, uint32_t *count, wxnetErrT *err);
uint32_t swxnetGetAddrLen(const struct addrinfo *list, uint64_t *bytes);
// Fills the entries starting at *slot; returns the number filled and
// leaves *slot behind the last one.
uint32_t swxnetCopyAddr(const struct addrinfo *list, wxnetAddrEntryT **slot);
// sa: count socket addresses of 128 bytes each (sockaddr_storage).
uint32_t swxnetCopyAddrSa(const void *sa, uint32_t count, wxnetAddrEntryT **slot);
int      swxnetGetHostByAddr(const char *addrText, char *buf, uint32_t size);
int      swxnetAddrNtoP(const wxnetBinAddrT *addr, char *text);

// ---- Timer queue ----
uint32_t wxnettqInit(wxmmCtx *ctx, wxnettq *out, uint32_t count);
void     wxnettqTerm(wxnettq *tq);
uint32_t wxnettqNewGrp(wxnettq tq, uint32_t *group);
void     wxnettqRelGrp(wxnettq tq, uint32_t group);
uint32_t wxnettqClrGrp(wxnettq tq, uint32_t group);
uint32_t wxnettqNewTmr(wxnettq tq, wxnettqCb cb, wxnetiConT *con, uint32_t group, wxnettmrT *out);
void     wxnettqSetTmr(wxnettq tq, wxnettmrT tmr, uint64_t ms);
void     wxnettqClrTmr(wxnettq tq, wxnettmrT tmr);
void     wxnettqRelTmr(wxnettq tq, wxnettmrT tmr);
void     wxnettqDrv(wxnettq tq);

// The layer's clock: 10 ms ticks of CLOCK_MONOTONIC (100 a second; the
// rate is never 0).
int64_t  wxnetiClockTick(void);
uint32_t wxnetiClockTicksPerSec(void);

// ---- provided by other areas, called by the model ----
// NetUser thread body (argument: the wxnetiUsrThrT) and the stop of one
// thread record of a user (frees port, transport, timer queue, mutexes).
int      wxnetiUsrThr(wxtdThreadT *thread);
void     wxnetiUsrThrStp(wxnetUserT *user, uint32_t index);
// Records an error on a connection (the first one is kept).
void     wxnetiSetError(wxnetiConT *con, uint32_t cmd, const wxnetErrT *err);
// Learner of a thread record; the name of a learner state.
void     wxnetfpStartup(wxnetiUsrThrT *utg);
wxtx     wxnetfpStateName(int32_t state);
// SSL layer start and stop.
uint32_t wxnetsslStartup(wxmmCtx *ctx);
void     wxnetsslShutdown(void);
// Frees the pool of fiber-call records (the layer's threads have ended).
void     wxnetfbShutdown(void);
// SSL toolkit error texts (sorted by number, closed by number 0).
struct qkErrMsgT {
    uint32_t    number;
    const char *text;
};
extern const qkErrMsgT qkErrMsg[];

// ---- transport, event port, NetUser thread ----
#include <poll.h>

// Family, address and port of a socket address (an IPv4-mapped IPv6
// address as IPv4); the 16 address bytes are cleared first.
void wxnetiSplitSockAddr(const void *sa, uint16_t *family, uint8_t *addr, uint16_t *port);
// Mutes or unmutes READ on a connection, noting it in its EVM mask.
void wxnetiMuteRead(wxnetiUsrThrT *utg, wxnetiConT *con);
void wxnetiUnmuteRead(wxnetiUsrThrT *utg, wxnetiConT *con);

// The TCP transport's handle: the user's timer queue and a platform word,
// both kept only for the record (TCP reads neither).
struct wxnettpT {
    wxnettq  tq;
    uint64_t platform;
};
// errno to network status: EINTR 2825, EAGAIN 2822, ECONNRESET 2820,
// ECONNREFUSED 2821, EINPROGRESS 1, anything else 2816.
uint32_t swxnetMapErrno(int e);
// The pending error of a socket whose connect has finished (SO_ERROR):
// 0, or the mapped status with ose.
uint32_t wxnettcpSockErr(wxnetiConT *con, wxnetErrT *err);

// The poll event port of a NetUser thread.  The entries in use are the
// dense window lo..hi-1 of pfds; the wake-up socket keeps the first.
struct wxnetepT {
    const wxnetepOpsT *ops;   // the port's own table
    void          *mem;       // holds pfds and cons
    struct pollfd *pfds;      // cap entries, 4096-aligned inside mem
    struct pollfd *wtrPfd;    // the wake-up socket's entry
    int32_t        lo;
    int32_t        hi;
    wxnetiConT   **cons;      // the connection of each entry
    wxnetiConT    *ready;     // ready list (through readyNext), in the order made ready
    wxnetiConT    *readyLast; // its last entry (meaningless while ready is null)
    wxnettq        tq;
    uint32_t       cap;       // budget + 1
    int64_t        nextDrive; // clock tick of the next timer drive
    int32_t        wtrSock;   // -1 when closed
    int32_t        wtrPos;
    char           wtrBuf[64];
    int32_t        epfd;      // epoll: the kernel's set (-1 for poll)
    uint32_t       nevs;      // epoll: events taken per wait (in mem)
    wxnetiConT    *recheck;   // epoll: given a read, looked at again by the next wait
    // NetUser threads
    wxnetiConT    *walk;      // the handed-over ready list its thread is working through
};
enum : uint32_t { WXNET_EP_MARK = 0x800faced };
// Called by the timer queue for every timer the port created.
void wxnetepTmrCb(void *con, pdtmTmrT *tmr);

// What the ports share (ev/wxnet_epcom.cpp).  Event groups of a
// connection's epEvents, and the hang-up bit of what a socket reported.
inline constexpr uint32_t WXNET_EPI_INTEREST = WXNET_EV_READ | WXNET_EV_WRITE | WXNET_EV_ICALL | WXNET_EV_OCALL;
inline constexpr uint32_t WXNET_EPI_TIMEOUTS = WXNET_EV_RTMO | WXNET_EV_WTMO | WXNET_EV_UTMO;
inline constexpr uint32_t WXNET_EPI_IN = WXNET_EV_READ | WXNET_EV_ICALL;
inline constexpr uint32_t WXNET_EPI_OUT = WXNET_EV_WRITE | WXNET_EV_OCALL;
inline constexpr uint32_t WXNET_EPI_HUP = 0x80000000u;
// Zeroed memory from ctx (the network context under its lock).
void    *wxnetepAlloc(wxmmCtx *ctx, uint64_t len);
// A new port record (tq and cap set, no descriptors yet), and its end
// (with mem, when there is one).
wxnetepT *wxnetepNew(const wxnetepOpsT *ops, wxmmCtx *ctx, wxnettq tq, uint32_t budget);
void     wxnetepFree(wxnetepT **pep);
// A failed Ini: ends the partial port ep with its Trm, clears *pep,
// records errno e in err, returns WXNET_FAILURE.
uint32_t wxnetepIniFail(wxnetepT *ep, wxnetepT **pep, wxnetErrT *err, int e);
// 1 (after an assertion report, with con->pos -1) when the set is full.
int      wxnetepFull(const wxnetepT *ep, wxnetiConT *con);
// Puts con on the ready list once.
void     wxnetepQueue(wxnetepT *ep, wxnetiConT *con);
// Takes a connection that leaves the port off the ready list and the list
// being worked through: once released it may be taken by another thread.
void     wxnetepUnqueue(wxnetepT *ep, wxnetiConT *con);
// An error event of con, queued.
void     wxnetepFail(wxnetepT *ep, wxnetiConT *con);
// Arms (ms > 0) or disarms (ms 0) the time-out event of con, making its
// timer the first time; a timer that cannot be had is an error event.
void     wxnetepArmTmr(wxnetepT *ep, wxnetiConT *con, uint32_t event, uint64_t ms);
// Frees the timers of a connection that leaves the port.
void     wxnetepRelTmrs(wxnetepT *ep, wxnetiConT *con);
// Operations written once, through the port's own table (ep->ops).
// Get: the pending events con asked for in *out (an error alone when one
// is pending); fired time-outs are spent, delivered write interest cleared.
void     wxnetepGet(wxnetepT *ep, wxnetiConT *con, uint32_t *out);
void     wxnetepMut(wxnetepT *ep, wxnetiConT *con, uint32_t events, uint32_t mute);
// Tmr of a connection in the set when con->pos >= 0.
void     wxnetepTmr(wxnetepT *ep, wxnetiConT *con, uint32_t event, uint64_t ms);
// What a socket reported (WXNET_EV_READ, WXNET_EV_WRITE, WXNET_EV_ERROR,
// WXNET_EPI_HUP) becomes the ready events of con's interest; readiness
// ends the time-out of its direction.
void     wxnetepNote(wxnetepT *ep, wxnetiConT *con, uint32_t seen);
// End of a wait: drives the timer queue when a tick is due (drive 1) and
// hands the ready list to the caller.
void     wxnetepHandOver(wxnetepT *ep, wxnetiConT **ready, int drive);
void     wxnetepRsz(wxnetepT *ep);

// NetUser thread: request handlers (on the thread, with its record).
void wxnetiDoListen(wxnetiUsrThrT *utg, wxnetOpT *op);
void wxnetiDoConnect(wxnetiUsrThrT *utg, wxnetOpT *op);
void wxnetiDoRecv(wxnetiUsrThrT *utg, wxnetOpT *op);
void wxnetiDoSend(wxnetiUsrThrT *utg, wxnetOpT *op);
void wxnetiDoSwitchSSL(wxnetiUsrThrT *utg, wxnetOpT *op);
void wxnetiDoResume(wxnetiUsrThrT *utg, wxnetOpT *op);
void wxnetiDoRahClr(wxnetiUsrThrT *utg, wxnetOpT *op);
void wxnetiDoClose(wxnetiUsrThrT *utg, wxnetOpT *op);
void wxnetiDoAbort(wxnetiUsrThrT *utg, wxnetOpT *op);
void wxnetiDoTimer(wxnetiUsrThrT *utg, wxnetOpT *op);
void wxnetiDoTerm(wxnetiUsrThrT *utg, wxnetOpT *op);
// detach: takes the connection out of the layer, its socket left open.
void wxnetiDoDetach(wxnetiUsrThrT *utg, wxnetOpT *op);
// NetUser threads.  Adopt: the owner thread takes an accepted connection
// into its port and hands it to the port's owner.  DrainIbl: the
// listener's thread admits parked connections after a slot was freed on
// another thread.
void wxnetiDoAdopt(wxnetiUsrThrT *utg, wxnetOpT *op);
void wxnetiDoDrainIbl(wxnetiUsrThrT *utg, wxnetOpT *op);
// The thread record of the NetUser thread running this code (null on any
// other thread).
extern thread_local wxnetiUsrThrT *wxnetiCurUtg;
// The owner of a new connection: of the user's threads the one owning the
// fewest connections (ties rotate), or dflt when the user has one thread.
wxnetiUsrThrT *wxnetiPickThr(wxnetUserT *user, wxnetiUsrThrT *dflt);
// A connection's events and requests run only on its owner thread: an
// assertion report when con belongs to another one than utg, or utg is
// not the calling thread's.
inline void wxnetiOwnerCheck(const wxnetiUsrThrT *utg, const wxnetiConT *con)
{
    if (con->utg != utg || wxnetiCurUtg != utg)
        wxdgasrt(__LINE__, __FILE__, wxdgasrt64, reinterpret_cast<uint64_t>(con->utg), wxdgasrt64,
                 reinterpret_cast<uint64_t>(utg), wxdgasrt64, reinterpret_cast<uint64_t>(wxnetiCurUtg), wxdgasrtEnd);
}
// Completion of an outbound connect (retry over the address list).
void wxnetiConComp(wxnetiUsrThrT *utg, wxnetiConT *con, wxnetOpT *op, wxnetErrT *err);
// The wait of a NetUser thread for a user with this many connections (ms).
uint32_t wxnetiWaitTime(uint32_t connections);

// Socket events, the transfer passes and accepting.
void        wxnetiEvtRecv(wxnetiUsrThrT *utg, wxnetiConT *con);
void        wxnetiEvtSend(wxnetiUsrThrT *utg, wxnetiConT *con);
void        wxnetiEvtIcall(wxnetiUsrThrT *utg, wxnetiConT *lsn);
// The retry timer of a listener that rested: it polls and accepts again.
void        wxnetiLsnRetry(wxnetiUsrThrT *utg, wxnetiConT *lsn);
// Test hook of the TCP accept, inert while null: called before each
// accept, a non-zero result is the errno that the accept then fails with.
extern std::atomic<int (*)(void)> wxnetiAcceptFault;
void        wxnetiEvtAns(wxnetiUsrThrT *utg, wxnetiConT *con);
int         wxnetiAnsUp(wxnetUserT *user, wxnetiUsrThrT *utg, wxnetiConT *con);
int         wxnetiAddIbl(wxnetiUsrThrT *utg, wxnetiConT *leader, wxnetiConT *con);
void        wxnetiDrainIbl(wxnetiUsrThrT *utg, wxnetiConT *leader);
// The text of a local address: shared from the cache of local addresses,
// or, once the cache is full, written into own (48 bytes) for a new one.
const char *wxnetiLocalIpGet(const void *sa, char *own);
void        wxnetiEvtOcall(wxnetiUsrThrT *utg, wxnetiConT *con, int timedOut);
void        wxnetiEvtUtim(wxnetiUsrThrT *utg, wxnetiConT *con);
void        wxnetiEvtErr(wxnetiUsrThrT *utg, wxnetiConT *con);
// Completes a receive request taken off rxQueue whose err and len are
// filled (read-ahead buffers go to the completed list).  Also used by the
// read-ahead clear and the abort.
void        wxnetiRecvComplete(wxnetiUsrThrT *utg, wxnetiConT *con, wxnetOpT *op);
// A closing, not lingering connection without receives left gets its
// close completion (once).
void        wxnetiCloseCompTest(wxnetiConT *con);
// The group leader of a listener.
inline wxnetiConT *wxnetiLeaderOf(wxnetiConT *lsn) { return lsn->leader ? lsn->leader : lsn; }

// I/O-log records of a connection (written only when its ioLog is set):
// with an optional text, with data, or with a vector.
void wxnetiIoLog(wxnetiConT *con, const wxnetErrT *err, uint32_t op, uint32_t status, const char *text);
void wxnetiIoLogData(wxnetiConT *con, const wxnetErrT *err, uint32_t op, uint32_t status, const void *data,
                     uint32_t len);
void wxnetiIoLogV(wxnetiConT *con, const wxnetErrT *err, uint32_t op, uint32_t status, const struct iovec *iov,
                  uint32_t cnt, uint32_t total);

// ---- requests, close, fiber-blocking, learner ----
// Takes a connection from the user's pool with its per-use fields reset
// (timer group, kind, buffer size, I/O-log type, thread record, address
// list with its reference, id); null when no timer group is left.
wxnetiConT *wxnetiConGet(wxnetUserT *user, wxnetiUsrThrT *utg, uint32_t kind, uint32_t bufSize,
                         uint32_t ioLogType, wxnetAddrListT *list);
// The I/O-log decision of a new connection of this kind (3 listeners and
// so the front side, 2 outbound).
uint32_t    wxnetiIoLogDecision(uint32_t kind);
// Queues read-ahead receives up to the connection's depth.
void        wxnetiPostRah(wxnetiConT *con);
// 0 when the vector's lengths add up to total; else 2 with err set to
// {2 "send", 2, 0, EINVAL} when err is given.
uint32_t    wxnetiovCheck(const struct iovec *iov, uint32_t cnt, uint32_t total, wxnetErrT *err);
// Moves a vector position on by n bytes (fewer than are left).
void        wxnetiovAdvance(wxnetiConT *con, struct iovec **pos, uint32_t *cnt, uint32_t n);
// Close, linger, drain and abort (NetUser thread).
void        wxnetiCloseHandler(wxnetiUsrThrT *utg, wxnetiConT *con);
void        wxnetiCloseLinger(wxnetiUsrThrT *utg, wxnetiConT *con);
void        wxnetiCloseResetUtim(wxnetiUsrThrT *utg, wxnetiConT *con, wxnetTimerCb cb, void *data, uint64_t ms);
void        wxnetiCloseDrainData(wxnetiUsrThrT *utg, wxnetiConT *con);
void        wxnetiCloseDrainCB(wxnetiConT *con, uint32_t bytes, wxnetErrT *err, void *cbData);
void        wxnetiCloseLingerTimerCB(wxnetiConT *con, void *data);
void        wxnetiAbortHandler(wxnetiUsrThrT *utg, wxnetiConT *con);
// Teardown: out of every list, count and the port, socket closed, queued
// requests failed with {7, 2824}, close completion, back to the pool.
void        wxnetiCloseCon(wxnetiConT *con);
void        wxnetiConRel(wxnetiConT *con);

// The learner's statistics row (group "WxnetStatsY").
// WxnetStatsY, the row record, comes from the statistics catalogue.
// The last ten per-second samples of a request counter.
struct wxnetfpWinT {
    uint64_t last;
    uint64_t sum;
    int32_t  trend;
    uint64_t samples[10];
    int32_t  diffs[10];
    uint64_t base;
    uint32_t idx;
    int64_t  lastSec;
    int64_t  lastTick;
};
enum : int32_t {
    WXNETFP_INACTIVE = 0, WXNETFP_INITIALIZE = 1, WXNETFP_STARTLEARNING = 2, WXNETFP_LEARNFAST = 3,
    WXNETFP_LEARNASYNC = 4, WXNETFP_DECIDE = 5, WXNETFP_USEFAST = 6, WXNETFP_USEASYNC = 7
};
// A road in use whose recent throughput has grown past this many times the
// figure it was chosen on, or fallen below that figure divided by it, runs
// under another load than the other road was measured at: the other road
// is measured again before the comparison is trusted.
enum : uint64_t { WXNETFP_LOAD_MOVED_FACTOR = 2 };
struct wxnetfpT {
    wxdgTraceRowT *trace;
    int32_t        state;
    int64_t        switchTime;
    int64_t        learnTime;
    int64_t        minLearnTime;
    int64_t        maxLearnTime;
    int64_t        deadline;
    int32_t        decision;
    int64_t        now;
    uint64_t       curTput;
    wxnetfpWinT    fast;
    wxnetfpWinT    async;
    uint64_t       chosenSum;   // the road in use's sum when it was chosen
    WxnetStatsY   *statsRow;
    char          *rowName;     // 20 bytes
};
void wxnetfpShutdown(wxnetiUsrThrT *utg);
void wxnetfpStatsUpdate(wxnetfpT *fp);
// Server-wide request counts the learner measures (the site-aggregated
// HttpRequest and the host-aggregated Request statistics); counted here
// until the statistics catalogue carries those groups.
extern std::atomic<uint64_t> wxnetfpSiteHttpRequests;
extern std::atomic<uint64_t> wxnetfpHostRequests;

// ---- SSL ----
#include "quesk/quesk.h"

// One SSL context (flags WXNETSSL_CF_...).  The record and every block the
// toolkit allocates through it live in mem; mutex guards mem and the
// session cache.
struct wxnetsslCtxT {
    uint32_t      flags;
    uint64_t      hsTimeout;     // ms, 0 none
    qkosEnvT     *env;           // toolkit handle
    qktCtxT      *tctx;          // toolkit context
    qkPersonaT   *persona;
    qkosSslCtxT  *sctx;          // protocol context
    wxmmCtx      *mem;           // usage SSL_Library
    wxtdMutexT    mutex;
    qkWalletT     wallet;
    uint32_t      walletOpen;
    qkConfigT     cfg;
    qkCredentialT cred;
    uint32_t      clientCertMode;
    wxmmCtx      *sessMem;       // usage SSL_Session_Cache
    wxnetListT    sessList;      // wxnetsslSessT via link, newest first
    qkCallbacksT  cbs;
};

// One cached session (in the context's session memory).
struct wxnetsslSessT {
    uint32_t   idLen;
    uint8_t   *id;
    uint32_t   dataLen;
    uint8_t   *data;
    int64_t    lastUse;   // wall-clock seconds
    wxnetLinkT link;
};
// Sessions one collector run examines at most.
inline constexpr uint32_t WXNETSSL_GC_BATCH = 300;

// Each SSL connection takes one block of this size; behind the header is
// the raw receive buffer.
inline constexpr uint32_t WXNETSSL_CON_BLOCK = 8100;
inline constexpr uint32_t WXNETSSL_RAW_SIZE = 7884;

// The SSL transport vector (a copy of the TCP one with the SSL slots).
extern wxnettpOpsT *wxnetsslv;

// Toolkit callbacks (memory and time; transport; sessions).
int32_t wxnetsslAllocCB(qkMemBlkT *blk, void *ctx);
int32_t wxnetsslFreeCB(qkMemBlkT *blk, void *ctx);
int32_t wxnetsslReallocCB(qkMemBlkT *blk, size_t newSize, void *ctx);
int32_t wxnetsslReadCB(uint32_t size, void *buf, uint32_t *count, void *con);
int32_t wxnetsslWriteCB(uint32_t size, const void *data, uint32_t *count, void *con);
int32_t wxnetsslAddSessionCB(uint32_t idLen, const uint8_t *id, uint32_t dataLen, const uint8_t *data, void *ctx);
int32_t wxnetsslGetSessionCB(uint32_t idLen, const uint8_t *id, qkSessDataT *out, void *ctx);
int32_t wxnetsslDelSessionCB(uint32_t idLen, const uint8_t *id, void *ctx);
// Unlinks and frees a session (the cookie cache hears of it); under the
// context's mutex.
void     wxnetsslSessFree(wxnetsslCtxT *ctx, wxnetsslSessT *s);

// Called by the NetUser thread.  Becoming SSL: the connection's ssl context
// is set; cb (none for an accepted connection, which goes to the accept
// callback) is called when the handshake ends.
void wxnetsslNewCon(wxnetiUsrThrT *utg, wxnetiConT *con, wxnetConnCompCb cb, void *cbData);
// READ, WRITE and read time-out events of an SSL connection.
void wxnetsslEvtRecv(wxnetiUsrThrT *utg, wxnetiConT *con);
void wxnetsslEvtSend(wxnetiUsrThrT *utg, wxnetiConT *con);
void wxnetsslRecvTim(wxnetiUsrThrT *utg, wxnetiConT *con);
// Key sizes of a negotiated suite.
void wxnetsslGetKeySize(uint16_t suite, int32_t *useKey, int32_t *algKey, int32_t *exportFlag);
// The SSL slots of the transport vector.
uint32_t wxnetsslSend(wxnettpT *tp, wxnetiConT *con, const void *data, uint32_t len, wxnetOpT *op, uint32_t *sent,
                      wxnetErrT *err);
uint32_t wxnetsslSendv(wxnettpT *tp, wxnetiConT *con, const struct iovec *iov, uint32_t cnt, wxnetOpT *op,
                       uint32_t *written, wxnetErrT *err);
uint32_t wxnetsslRecv(wxnettpT *tp, wxnetiConT *con, void *buf, uint32_t size, wxnetOpT *op, uint32_t *len,
                      wxnetErrT *err);
uint32_t wxnetsslDisc(wxnettpT *tp, wxnetiConT *con, uint32_t reserved, wxnetErrT *err);
uint32_t wxnetsslClose(wxnettpT *tp, wxnetiConT *con, uint32_t how, wxnetErrT *err);
uint32_t wxnetsslSendvA(wxnettpT *tp, wxnetiConT *con, wxnetOpT *op, wxnetErrT *err);
uint32_t wxnetsslRecvA(wxnettpT *tp, wxnetiConT *con, wxnetOpT *op, wxnetErrT *err);

#endif
