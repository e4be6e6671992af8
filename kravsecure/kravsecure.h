// libkravsecure: the SSL plug-in of the process manager's notification
// client.  The host owns the sockets, the connection records and all
// memory, and calls the plug-in by name through the eight sslSecure*
// exports; the plug-in runs each connection's SSL over the project's SSL
// toolkit, with raw socket callbacks of its own, the host's allocator and
// the host's log callback.  Each role context (server, client) may write
// the toolkit's diagnostic messages to trace files of its own.
//
// The host's records cross the boundary to a closed program, so their
// layouts are fixed byte for byte (64-bit); the static assertions below
// hold them there.
#ifndef KRAVSECURE_H
#define KRAVSECURE_H

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <pthread.h>
#include <sys/types.h>

#include "quesk.h"

#define KRAV_EXPORT extern "C" __attribute__((visibility("default")))

// The host block given to sslSecureInit.
struct kravHostBlock {
    uint8_t     reserved0[16];
    const char *walletLocation;                  // 16; NULL: no wallet
    uint8_t     reserved1[8];
    const char *walletPassword;                  // 32; NULL: none given
    void     *(*allocate)(size_t size);          // 40
    void     *(*reallocate)(void *mem, size_t size);  // 48
    void      (*release)(void *mem);             // 56
    uint8_t     reserved2[32];
    void      (*log)(const char *fmt, ...);      // 96
    uint8_t     reserved3[72];
    void       *contextPair;                     // 176; written by the plug-in
    uint8_t     reserved4[8];
    uint32_t    flags;                           // 192
};
static_assert(offsetof(kravHostBlock, walletLocation) == 16 && offsetof(kravHostBlock, walletPassword) == 32 &&
                  offsetof(kravHostBlock, allocate) == 40 && offsetof(kravHostBlock, reallocate) == 48 &&
                  offsetof(kravHostBlock, release) == 56 && offsetof(kravHostBlock, log) == 96 &&
                  offsetof(kravHostBlock, contextPair) == 176 && offsetof(kravHostBlock, flags) == 192,
              "the host block's layout is the host's");

// Host flags.
enum : uint32_t {
    KRAV_HOST_WALLET_OPEN   = 0x2,    // written: the client role opened a wallet
    KRAV_HOST_SERVER_CERT   = 0x40,   // the server role presents the wallet's certificate
    KRAV_HOST_CLIENT_CERT   = 0x80,   // the client role does
    KRAV_HOST_VERSION_MASK  = 0x300,
    KRAV_HOST_VERSION_TLS10 = 0x100,
    KRAV_HOST_VERSION_SSL30 = 0x200
};

struct kravSSLconn;

// The host's connection record.
struct kravConnRecord {
    int32_t         fd;                          // 0; -1 during a reset
    uint8_t         reserved0[36];
    kravSSLconn    *ssl;                         // 40
    pthread_mutex_t mutex;                       // 48
    const char     *name;                        // 88
};
static_assert(offsetof(kravConnRecord, ssl) == 40 && offsetof(kravConnRecord, mutex) == 48 &&
                  offsetof(kravConnRecord, name) == 88,
              "the connection record's layout is the host's");

// Read and write states of a connection: where its threads are.
enum : int32_t {
    KRAV_STATE_IDLE = 0,
    KRAV_STATE_TOOLKIT = 1,
    KRAV_STATE_SOCKET_READ = 2,
    KRAV_STATE_SOCKET_WRITE = 3,
    KRAV_STATE_POLL = 4
};

// The connection SSL record (host memory; the host keeps only the
// pointer): the toolkit connection, the role's environment, where the
// connection's threads are, the wake-up a reset gives a thread that waits
// on the socket, and the bytes read from the socket ahead of the toolkit
// (one read takes what the socket holds, not one record header at a time),
// and the turn of a thread inside the toolkit.
struct kravSSLconn {
    qkosConT            *con;
    qkosEnvT            *env;
    std::atomic<int32_t> readState;
    std::atomic<int32_t> writeState;
    int                  wakeFd;
    uint8_t             *ahead;
    uint32_t             aheadLen;
    uint32_t             aheadOff;
    // The toolkit drives a connection from one thread at a time: a read
    // and a write of the host's threads take turns inside it (never
    // while waiting on the socket).
    pthread_mutex_t      toolkitMutex;
};
inline constexpr uint32_t KRAV_READ_AHEAD = 16384 + 512;

// The trace record of a role context; the toolkit reads its descriptor.
struct sslTraceRecord {
    qkTraceT        desc;            // level, sslTraceCB, the record
    char            dir[4096];
    char           *path;            // current file's name, allocated
    char           *suffix;          // its three-digit (or wider) number
    FILE           *file;
    pid_t           pid;             // that opened the file; 0 before the first message
    int32_t         level;           // 0: off
    int32_t         fileNumber;
    uint32_t        id;              // tells the files of the process's records apart
    time_t          cachedSecond;
    struct tm       cachedTm;
    uint64_t        sizeMax;
    uint64_t        written;
    pthread_mutex_t mutex;
};

// Role-context flags.
enum : uint32_t {
    KRAV_CTX_ALWAYS = 0x1,
    KRAV_CTX_WALLET = 0x2,
    KRAV_CTX_PRESENT_CERT = 0x08,
    KRAV_CTX_SERVER = 0x10,
    KRAV_CTX_CLIENT = 0x20
};

// The credential record.
struct kravCredential {
    uint16_t      type;              // 96 the persona is presented, 6 none
    qkPersonaT   *persona;
};
enum : uint16_t { KRAV_CRED_PERSONA = 96, KRAV_CRED_NONE = 6 };

// One role context (host memory).
struct kravSecureCtx {
    qkosEnvT        *env;
    qkosSslCtxT     *sslCtx;
    kravCredential  *cred;
    qktCtxT         *tctx;
    qkWalletT       *wallet;
    qkCallbacksT     init;           // the toolkit's initialisation block
    pthread_mutex_t  createMutex;
    uint32_t         flags;
    sslTraceRecord   trace;
    // The client role's pinned peer: the certificate the wallet's
    // "peer.pem" holds, as the Base64 of its DER form (NULL: none).  A
    // server must present exactly this certificate (its chain is checked
    // all the same); without one, the name the caller gives for the
    // connection is the host the certificate must name.
    char            *pinnedPeer;
    uint32_t         pinnedLen;
};
// The wallet file that pins the client role's peer.
inline constexpr char KRAV_PINNED_PEER_FILE[] = "peer.pem";

// The context pair.
struct kravSecurePair {
    kravSecureCtx *server;
    kravSecureCtx *client;
};

// The poll item of yvo_socket_poll.
struct yvoPollItem {
    int32_t fd;
    int32_t events;                  // 1 read, 2 write
    int32_t revents;                 // 1 readable, 2 writable, 4 anything else
};

// The exports.
KRAV_EXPORT void sslSecureInit(void *hostBlock);
KRAV_EXPORT void *sslSecureInitCB(const char *walletLocation, const char *walletPassword, int certFlag);
KRAV_EXPORT void sslSecureCleanup(void *pair);
KRAV_EXPORT int sslSecureStart(void *conn, void *pair, void *unused, const char *name, int role);
KRAV_EXPORT int sslSecureRead(void *conn, void *buf, int len);
KRAV_EXPORT int sslSecureWrite(void *conn, const void *data, int len);
KRAV_EXPORT void sslSecureReset(void *conn);
KRAV_EXPORT void sslSecureStop(void *conn);

// Inside the plug-in: the host block and the pair sslSecureInit made.
extern kravHostBlock *kravSSLblockPtr;
extern kravSecurePair *kravSSLinfo;
kravSecureCtx *kravSecureInitCB(const char *walletLocation, const char *walletPassword, uint32_t flags);
void kravSecureCleanCB(kravSecureCtx *ctx);
void *kravAlloc(size_t size);
void kravFree(void *mem);
void kravLog(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

int yvo_socket_poll(yvoPollItem *items, int count, int timeoutSecs, int *err);
int yvo_socket_poll_single(int fd, int timeoutSecs, int forWriting, int *err);

void sslTraceStart(sslTraceRecord *t);
void sslTraceCB(void *user, const char *tag, int32_t level, const char *fmt, ...);
void sslTraceFileInit(sslTraceRecord *t);
void sslTraceFileRotate(sslTraceRecord *t);
void sslTraceStop(sslTraceRecord *t);

#endif
