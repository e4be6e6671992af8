// Conferencing hand-off (front end's own header): a GET under the
// configured prefix is not answered as HTTP; once the client has sent 'X'
// it gets the identification packet, and its socket goes, with a small
// data string, over a Unix-domain socket to a communication process that
// registered itself in the registration directory.
//
// The front end's part:
//  - when the request line is consumed and the module is on
//    (wxpdEnabled()), a GET whose original URI starts with
//    wxpdPrefix() goes to its hand-off state: wxpdConnInit() with the
//    bytes the parser has not consumed, then it pushes
//    wxpdStateBeginHandOffAsync with the wxpdConnT as argument block;
//  - when the fiber continues, wxpdConnT.handoffStatus says what to do:
//    1 the connection is gone (the network layer's record is released and
//    its socket is the communication process's: drop the pointer, no
//    close, no response); 9, 18, 21 send the 400, 500, 503 internal
//    response on the connection, which is still the network layer's.
//
// The registration directory is trusted only while it is a directory owned
// by this process's user with no access for others, and a communication
// process gets a socket only when the credentials of its end of the Unix
// socket name this user (or root).
#ifndef WXPD_H
#define WXPD_H

#include <cstdint>

#include "net/wxnet.h"

struct wxmmCtx;

// ---- the redirect library ----------------------------------------------------

// The names looked for in a hand-off request URI: the prefix before the
// pool name, and the query's process index and data for the process.
extern const char sg_uni_req_prefix[17];    // "/kwint/redirect/"
extern const char sg_uni_req_cpIndex[8];    // "cpIndex"
extern const char sg_uni_req_opaque[7];     // "opaque"
// The release text in the identification packet: "R4 (4.2.1.6)".
extern const char vv_ZebVersion[];

// Codes of the library (texts through perror_pass_descriptor).
enum : int32_t {
    RD_ERR_SOCKET = -1, RD_ERR_CONNECT = -3, RD_ERR_SENDFD = -11, RD_ERR_SENDLEN = -14, RD_ERR_SENDDATA = -15,
    RD_ERR_NOMEM = -16, RD_ERR_NOPATH = -17, RD_ERR_NOPROC = -18, RD_ERR_NOPREFIX = -19, RD_ERR_NOMATCH = -20,
    RD_ERR_NOPOOL = -21
};

struct wxpdHandoffReqT;
// Closes this process's copy of the client socket once it was passed.
typedef int32_t (*wxpdReplyCloseFn)(int32_t fd, wxpdHandoffReqT *rec);

// The hand-off request record, from the dispatcher task to the library.
struct wxpdHandoffReqT {
    wxpdReplyCloseFn replyClose;
    const char      *packet;
    uint32_t         packetLen;
    uint32_t         status;      // 200, 400, 500, 503
    struct wxpdConnT *conn;       // null outside the front end (the library alone)
};

struct rd_commPoolT;
struct rd_commPoolClassT;
// One registered communication process.
struct rd_commPoolProcT {
    char              index[10];   // index text
    char              ext[6];      // extension text
    uint16_t          extValue;
    rd_commPoolT     *pool;
    uint32_t          unseen;      // not found again by the last scan
    rd_commPoolProcT *next;        // in the pool's list (index order) or the free list
};
// One pool slot (procCount -1: free).
struct rd_commPoolT {
    char              name[64];
    int32_t           procCount;
    rd_commPoolProcT *procs;
};
// The pool table of one registration directory.
struct rd_commPoolClassT {
    wxmmCtx           *mem;         // everything of the table
    char              *dir;
    rd_commPoolT      *pools;
    uint32_t           poolCap;
    uint32_t           poolCnt;
    rd_commPoolProcT **all;         // sorted by pool name, then index text
    uint32_t           allCnt;
    rd_commPoolProcT  *freeProcs;
};

// The parts of a hand-off request URI (pointers into the caller's copy).
struct rdpaUriPartsT {
    char *pool;       // NUL-terminated
    char *cpIndex;    // value of "cpIndex=", null when none
    char *opaque;     // the data: 'c' then the "opaque=" value; null when none
};

rd_commPoolClassT *rd_commPoolClass_create(const char *dir);
void               rd_commPoolClass_destroy(rd_commPoolClassT *t);
rd_commPoolT      *rd_commPool_pool_get(rd_commPoolClassT *t, const char *name);
rd_commPoolProcT  *rd_commPool_proc_create(rd_commPoolClassT *t, rd_commPoolT *pool, const char *index,
                                           const char *ext);
void               rd_commPool_proc_fillarray(rd_commPoolClassT *t);
// Reads the registration directory (into t when given, else a new table);
// null without a directory.  An untrusted directory lists nothing.
rd_commPoolClassT *cplist_get_comm_pools(const char *dir, rd_commPoolClassT *t);
// The socket path of a process, in the table's memory; null when too long.
char              *cplist_get_filename(rd_commPoolClassT *t, const rd_commPoolProcT *p);
rd_commPoolProcT  *rd_commPool_proc_find(rd_commPoolClassT *t, const char *pool, const char *index);
// 1 when a directory entry's name is a registration: pool, index and
// extension copied out.
int                rd_commPool_parse_name(const char *name, char *pool, char *index, char *ext);

int32_t     rdpa_uni_req_uri_parse(char *uri, rdpaUriPartsT *out, char marker);
// The identification packet of the text into out (room for 2 + 243 + 10
// bytes); *len in: the text's length, out: the packet's.  code 0 only.
char       *rdpa_uni_req_reply(const char *text, uint32_t *len, int32_t code, char *out);
const char *perror_pass_descriptor(int32_t code, char *buf, uint32_t size);
int32_t     _unix_send_descriptor(int32_t usock, int32_t fd);
int32_t     pass_descriptor(const char *path, int32_t fd, const char *data, uint32_t len, wxpdHandoffReqT *rec);
int32_t     rdhd_proc_handover_socket(rd_commPoolClassT *t, int32_t fd, const char *data, uint32_t len,
                                      wxpdHandoffReqT *rec, const rd_commPoolProcT *p);
int32_t     rdhd_handover_socket(const char *dir, int32_t fd, const char *uri, uint32_t uriLen,
                                 wxpdHandoffReqT *rec);
// 1 when the directory may be trusted: a directory (not a link) of this
// process's user with no permission bits for group and others.
int         wxpdDirTrusted(const char *dir);
// 1 when the peer of a connected Unix socket runs as this process's user
// or as root.
int         wxpdPeerTrusted(int32_t usock);
void        wxpdSetSocketBlocking(int32_t fd);
void        wxpdSetSocketNonBlocking(int32_t fd);

// ---- the front end's part ---------------------------------------------------------

inline constexpr uint32_t WXPD_CONN_MAGIC = 0x9119c0f0;

// The connection's hand-off fields (kept by the front-end context).
struct wxpdConnT {
    uint32_t    magic;
    wxnetiConT *con;
    uint32_t    handoffStatus;   // 0 unset, 1 handed over, 9, 18, 21
    uint32_t    keptScanned;
    uint32_t    xSeen;
    uint16_t    packetLen;
    const char *rcvBuf;          // the kept bytes (unconsumed by the parser)
    uint32_t    keptBytes;
    uint32_t    lastCount;       // byte count of the last network operation
    wxnetErrT   netErr;          // its error
    char        oneByte;         // the one-byte receive
    const char *uri;             // the request's original URI
    uint32_t    uriLen;
    const char *mxPath;          // MODPONDRMXPATH
    uint64_t    recvTimeout;     // seconds
    uint64_t    sendTimeout;
};

// 1 when the hand-off is configured on; its URI prefix (null when off).
int         wxpdEnabled(void);
const char *wxpdPrefix(void);
// Start: checks the registration directory (message 12902 and 0 when it
// may not be trusted: every hand-off then fails with 503); 1 otherwise or
// when the module is off.
int         wxpdInit(void);
// Fills the record for one hand-off request from the configuration.
void        wxpdConnInit(wxpdConnT *pd, wxnetiConT *con, const char *uri, uint32_t uriLen, const char *kept,
                         uint32_t keptLen);
int32_t     wxpdStateBeginHandOffAsync(int32_t state, void **ppArg);
uint32_t    wxpdHandoffDescSendRes(wxpdConnT *pd);
uint32_t    wxpdHandoffDescInThread(wxpdConnT *pd);
int         wxpdHandoffDesc_Delegate_thread(void *userData, int onDispatcher);
int32_t     wxpdRegReplyClose(int32_t fd, wxpdHandoffReqT *rec);
// The identification packet (built on first use, MainService thread).
const char *wxpdPrepareReplyProtocolString(uint32_t *len);

#endif
