/* A host of the SSL plug-in libkravsecure, as the process manager's
 * notification client is one: it lays out the host block and the
 * connection records byte for byte, brings its own allocator (which counts
 * what is live) and log callback, loads the plug-in by path and resolves
 * its exports by name.  Each run plays one scenario over loopback TCP and
 * prints what it saw; the exit status is 0 when the scenario's own checks
 * held.
 *
 *   krav_host PLUGIN SCENARIO [ARG...]
 */
#define _GNU_SOURCE
#include <arpa/inet.h>
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <pthread.h>
#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <openssl/err.h>
#include <openssl/ssl.h>

/* ---- the host's records ---- */
struct HostBlock {
    uint8_t     pad0[16];
    const char *walletLocation;                 /* 16 */
    uint8_t     pad1[8];
    const char *walletPassword;                 /* 32 */
    void     *(*allocate)(size_t);              /* 40 */
    void     *(*reallocate)(void *, size_t);    /* 48 */
    void      (*release)(void *);               /* 56 */
    uint8_t     pad2[32];
    void      (*log)(const char *, ...);        /* 96 */
    uint8_t     pad3[72];
    void       *contextPair;                    /* 176 */
    uint8_t     pad4[8];
    uint32_t    flags;                          /* 192 */
};
_Static_assert(offsetof(struct HostBlock, walletPassword) == 32, "host block");
_Static_assert(offsetof(struct HostBlock, log) == 96, "host block");
_Static_assert(offsetof(struct HostBlock, contextPair) == 176, "host block");
_Static_assert(offsetof(struct HostBlock, flags) == 192, "host block");

struct ConnRecord {
    int32_t         fd;                         /* 0 */
    uint8_t         pad0[36];
    void           *ssl;                        /* 40 */
    pthread_mutex_t mutex;                      /* 48 */
    const char     *name;                       /* 88 */
};
_Static_assert(offsetof(struct ConnRecord, ssl) == 40, "connection record");
_Static_assert(offsetof(struct ConnRecord, mutex) == 48, "connection record");
_Static_assert(offsetof(struct ConnRecord, name) == 88, "connection record");

/* ---- the plug-in's exports ---- */
static void (*sslSecureInit)(void *);
static void *(*sslSecureInitCB)(const char *, const char *, int);
static void (*sslSecureCleanup)(void *);
static int (*sslSecureStart)(void *, void *, void *, const char *, int);
static int (*sslSecureRead)(void *, void *, int);
static int (*sslSecureWrite)(void *, const void *, int);
static void (*sslSecureReset)(void *);
static void (*sslSecureStop)(void *);

/* ---- the host's allocator: every block carries its size, and the live
 * count shows what the plug-in did not give back ---- */
static pthread_mutex_t g_memLock = PTHREAD_MUTEX_INITIALIZER;
static long g_liveBlocks;
static int g_failAllocs;

static void *HostAlloc(size_t n)
{
    if (g_failAllocs) return NULL;
    size_t *p = malloc(n + 16);
    if (!p) return NULL;
    p[0] = n;
    pthread_mutex_lock(&g_memLock);
    ++g_liveBlocks;
    pthread_mutex_unlock(&g_memLock);
    return (char *)p + 16;
}
static void HostFree(void *m)
{
    if (!m) return;
    pthread_mutex_lock(&g_memLock);
    --g_liveBlocks;
    pthread_mutex_unlock(&g_memLock);
    free((char *)m - 16);
}
static void *HostRealloc(void *m, size_t n)
{
    if (!m) return HostAlloc(n);
    size_t *p = realloc((char *)m - 16, n + 16);
    if (!p) return NULL;
    p[0] = n;
    return (char *)p + 16;
}

static pthread_mutex_t g_logLock = PTHREAD_MUTEX_INITIALIZER;
static void HostLog(const char *fmt, ...)
{
    va_list ap;
    pthread_mutex_lock(&g_logLock);
    fputs("log: ", stdout);
    va_start(ap, fmt);
    vfprintf(stdout, fmt, ap);
    va_end(ap);
    fputc('\n', stdout);
    fflush(stdout);
    pthread_mutex_unlock(&g_logLock);
}

static int g_failed;
#define CHECK(cond, ...)                                  \
    do {                                                  \
        if (!(cond)) {                                    \
            printf("FAILED %s:%d: ", __FILE__, __LINE__); \
            printf(__VA_ARGS__);                          \
            printf("\n");                                 \
            fflush(stdout);                               \
            g_failed = 1;                                 \
        }                                                 \
    } while (0)

static struct HostBlock g_block;

static void Load(const char *path)
{
    void *h = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (!h) {
        printf("FAILED dlopen: %s\n", dlerror());
        exit(2);
    }
#define RESOLVE(n)                                        \
    do {                                                  \
        *(void **)(&n) = dlsym(h, #n);                    \
        if (!n) {                                         \
            printf("FAILED no export %s\n", #n);          \
            exit(2);                                      \
        }                                                 \
    } while (0)
    RESOLVE(sslSecureInit);
    RESOLVE(sslSecureInitCB);
    RESOLVE(sslSecureCleanup);
    RESOLVE(sslSecureStart);
    RESOLVE(sslSecureRead);
    RESOLVE(sslSecureWrite);
    RESOLVE(sslSecureReset);
    RESOLVE(sslSecureStop);
}

static void Init(const char *wallet, const char *password, uint32_t flags)
{
    memset(&g_block, 0, sizeof g_block);
    g_block.walletLocation = wallet;
    g_block.walletPassword = password;
    g_block.allocate = HostAlloc;
    g_block.reallocate = HostRealloc;
    g_block.release = HostFree;
    g_block.log = HostLog;
    g_block.flags = flags;
    sslSecureInit(&g_block);
    printf("init: pair %s, wallet flag %d\n", g_block.contextPair ? "made" : "none", (g_block.flags & 0x2) ? 1 : 0);
    fflush(stdout);
}

static void ConnInit(struct ConnRecord *c, int fd, const char *name)
{
    memset(c, 0, sizeof *c);
    c->fd = fd;
    c->name = name;
    pthread_mutex_init(&c->mutex, NULL);
}

/* ---- loopback sockets ---- */
static int Listener(int *port)
{
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    struct sockaddr_in a;
    memset(&a, 0, sizeof a);
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(fd, (struct sockaddr *)&a, sizeof a) != 0 || listen(fd, 8) != 0) return -1;
    socklen_t l = sizeof a;
    getsockname(fd, (struct sockaddr *)&a, &l);
    *port = ntohs(a.sin_port);
    return fd;
}
static int Connect(int port)
{
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    struct sockaddr_in a;
    memset(&a, 0, sizeof a);
    a.sin_family = AF_INET;
    a.sin_port = htons((uint16_t)port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, (struct sockaddr *)&a, sizeof a) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}
static void TcpPair(int *server, int *client)
{
    int port = 0;
    int l = Listener(&port);
    *client = Connect(port);
    *server = accept(l, NULL, NULL);
    close(l);
}
static int IsBlocking(int fd) { return (fcntl(fd, F_GETFL) & O_NONBLOCK) == 0; }

static char *Pattern(size_t n)
{
    char *p = malloc(n);
    for (size_t i = 0; i < n; ++i) p[i] = (char)('a' + (i * 7 + i / 251) % 26);
    return p;
}

/* ---- one side of a connection on a thread ---- */
struct Side {
    struct ConnRecord *conn;
    int role;
    int started;
};
static void *StartSide(void *arg)
{
    struct Side *s = arg;
    s->started = sslSecureStart(s->conn, g_block.contextPair, NULL, s->conn->name, s->role);
    return NULL;
}
/* Starts SSL on both ends of a loopback pair: 0 when both started. */
static int StartPair(struct ConnRecord *srv, struct ConnRecord *cli, void *pair)
{
    int sfd, cfd;
    TcpPair(&sfd, &cfd);
    /* The client's connection is named by the host its peer's
     * certificate names. */
    ConnInit(srv, sfd, "srv");
    ConnInit(cli, cfd, "node");
    void *saved = g_block.contextPair;
    g_block.contextPair = pair;
    struct Side a = {srv, 1, -1}, b = {cli, 2, -1};
    pthread_t t;
    pthread_create(&t, NULL, StartSide, &a);
    StartSide(&b);
    pthread_join(t, NULL);
    g_block.contextPair = saved;
    printf("start: server %d, client %d\n", a.started, b.started);
    return a.started == 0 && b.started == 0 ? 0 : 1;
}
static void StopPair(struct ConnRecord *srv, struct ConnRecord *cli)
{
    sslSecureStop(cli);
    sslSecureStop(srv);
    close(cli->fd);
    close(srv->fd);
}

/* Reads exactly n bytes, printing the size of each read; 0 when complete. */
static int ReadAll(struct ConnRecord *c, char *buf, size_t n, int printSizes)
{
    size_t got = 0;
    if (printSizes) printf("reads:");
    while (got < n) {
        int r = sslSecureRead(c, buf + got, (int)(n - got < 16384 ? n - got : 16384));
        if (r <= 0) break;
        if (printSizes) printf(" %d", r);
        got += (size_t)r;
    }
    if (printSizes) printf("\n");
    return got == n ? 0 : 1;
}

/* ---- scenarios ---- */

/* The plug-in's two roles with each other: 10000 bytes each way, intact. */
static int ScenarioPair(int argc, char **argv)
{
    Init(argc > 0 ? argv[0] : NULL, argc > 1 ? argv[1] : NULL, 0);
    CHECK(g_block.contextPair != NULL, "no pair");
    if (!g_block.contextPair) return 1;
    struct ConnRecord srv, cli;
    CHECK(StartPair(&srv, &cli, g_block.contextPair) == 0, "start");
    char *data = Pattern(10000);
    char back[10000];
    CHECK(sslSecureWrite(&cli, data, 10000) == 10000, "write");
    CHECK(ReadAll(&srv, back, 10000, 1) == 0 && memcmp(back, data, 10000) == 0, "server read");
    CHECK(sslSecureWrite(&srv, back, 10000) == 10000, "write back");
    CHECK(ReadAll(&cli, back, 10000, 0) == 0 && memcmp(back, data, 10000) == 0, "read back");
    StopPair(&srv, &cli);
    free(data);
    return 0;
}

/* The client role against a foreign server that echoes each line
 * reversed (openssl s_server -rev). */
static int ScenarioClient(int argc, char **argv)
{
    if (argc < 1) return 2;
    Init(argc > 1 ? argv[1] : NULL, NULL, 0);
    if (!g_block.contextPair) return 1;
    struct ConnRecord cli;
    ConnInit(&cli, Connect(atoi(argv[0])), "node");
    int rc = sslSecureStart(&cli, g_block.contextPair, NULL, cli.name, 2);
    printf("start: client %d, blocking %d\n", rc, IsBlocking(cli.fd));
    if (rc != 0) return 0;
    /* 100 lines of 99 letters: 10000 bytes. */
    char data[10000], want[10000], back[10000];
    for (int l = 0; l < 100; ++l) {
        for (int i = 0; i < 99; ++i) {
            data[l * 100 + i] = (char)('a' + (l + i) % 26);
            want[l * 100 + 98 - i] = data[l * 100 + i];
        }
        data[l * 100 + 99] = want[l * 100 + 99] = '\n';
    }
    CHECK(sslSecureWrite(&cli, data, 10000) == 10000, "write");
    CHECK(ReadAll(&cli, back, 10000, 0) == 0, "read");
    CHECK(memcmp(back, want, 10000) == 0, "echo reversed");
    printf("exchanged 10000\n");
    sslSecureStop(&cli);
    close(cli.fd);
    return 0;
}

/* The client role alone, made with sslSecureInitCB (with a wallet or
 * without one, when WALLET is "-"), on a connection named NAME to a
 * foreign server that echoes each line reversed: whether the start
 * succeeds, and one line through it when it does.
 *   connect PORT NAME WALLET */
static int ScenarioConnect(int argc, char **argv)
{
    if (argc < 3) return 2;
    /* The host block first, as the host always gives it; without a
     * wallet its server role has no certificate and is not made. */
    Init(NULL, NULL, 0);
    void *pair = sslSecureInitCB(strcmp(argv[2], "-") == 0 ? NULL : argv[2], NULL, 0);
    printf("client pair: %s\n", pair ? "made" : "none");
    if (!pair) return 0;
    struct ConnRecord cli;
    ConnInit(&cli, Connect(atoi(argv[0])), argv[1]);
    int rc = sslSecureStart(&cli, pair, NULL, cli.name, 2);
    printf("start: client %d\n", rc);
    if (rc == 0) {
        char back[8] = "";
        CHECK(sslSecureWrite(&cli, "ping\n", 5) == 5, "write");
        CHECK(ReadAll(&cli, back, 5, 0) == 0 && memcmp(back, "gnip\n", 5) == 0, "echo reversed");
        printf("exchanged a line\n");
        sslSecureStop(&cli);
    }
    close(cli.fd);
    sslSecureCleanup(pair);
    return 0;
}

/* The server role for a foreign client (openssl s_client): accepts one
 * connection on the port it prints and echoes 10000 bytes. */
static int ScenarioServer(int argc, char **argv)
{
    Init(argc > 0 ? argv[0] : NULL, NULL, 0);
    if (!g_block.contextPair) return 1;
    int port = 0;
    int l = Listener(&port);
    printf("port %d\n", port);
    fflush(stdout);
    struct ConnRecord srv;
    ConnInit(&srv, accept(l, NULL, NULL), "from-s_client");
    close(l);
    int rc = sslSecureStart(&srv, g_block.contextPair, NULL, srv.name, 1);
    printf("start: server %d\n", rc);
    if (rc != 0) return 0;
    char buf[10000];
    CHECK(ReadAll(&srv, buf, 10000, 0) == 0, "read");
    CHECK(sslSecureWrite(&srv, buf, 10000) == 10000, "write");
    printf("exchanged 10000\n");
    fflush(stdout);
    sslSecureStop(&srv);
    close(srv.fd);
    return 0;
}

/* A peer that speaks no SSL: the start fails and hands the socket back in
 * blocking mode without an SSL record; a record without SSL reads and
 * writes -1. */
static void *PlainPeer(void *arg)
{
    int fd = *(int *)arg;
    char buf[512];
    (void)!read(fd, buf, sizeof buf);
    const char *reply = "HTTP/1.0 400 Bad Request\r\n\r\n";
    (void)!write(fd, reply, strlen(reply));
    close(fd);
    return NULL;
}
static int ScenarioPlain(int argc, char **argv)
{
    Init(argc > 0 ? argv[0] : NULL, NULL, 0);
    if (!g_block.contextPair) return 1;
    int sfd, cfd;
    TcpPair(&sfd, &cfd);
    pthread_t t;
    pthread_create(&t, NULL, PlainPeer, &sfd);
    struct ConnRecord cli;
    ConnInit(&cli, cfd, "plain");
    int rc = sslSecureStart(&cli, g_block.contextPair, NULL, cli.name, 2);
    pthread_join(t, NULL);
    printf("start: client %d, blocking %d, record %s\n", rc, IsBlocking(cfd), cli.ssl ? "attached" : "none");
    char buf[16];
    printf("no ssl: read %d, write %d\n", sslSecureRead(&cli, buf, sizeof buf), sslSecureWrite(&cli, "x", 1));
    close(cfd);
    return 0;
}

/* A reset from another thread while a read waits for data: the read
 * returns 0, the socket is blocking again and keeps its descriptor; a
 * write that a peer does not take is cut short by a reset and reports
 * only what went out. */
struct Blocked {
    struct ConnRecord *conn;
    int result;
    int done;
    char *data;
    int len;
    int tid;
};
static void *BlockedRead(void *arg)
{
    struct Blocked *b = arg;
    char buf[64];
    __atomic_store_n(&b->tid, (int)syscall(SYS_gettid), __ATOMIC_SEQ_CST);
    b->result = sslSecureRead(b->conn, buf, sizeof buf);
    __atomic_store_n(&b->done, 1, __ATOMIC_SEQ_CST);
    return NULL;
}
static void *BlockedWrite(void *arg)
{
    struct Blocked *b = arg;
    __atomic_store_n(&b->tid, (int)syscall(SYS_gettid), __ATOMIC_SEQ_CST);
    b->result = sslSecureWrite(b->conn, b->data, b->len);
    __atomic_store_n(&b->done, 1, __ATOMIC_SEQ_CST);
    return NULL;
}
/* Waits until the thread sits in poll (the system call its kernel entry
 * shows); 0 when it ended instead. */
static int WaitInPoll(struct Blocked *b)
{
    for (;;) {
        if (__atomic_load_n(&b->done, __ATOMIC_SEQ_CST)) return 0;
        int tid = __atomic_load_n(&b->tid, __ATOMIC_SEQ_CST);
        if (tid > 0) {
            char path[64], text[64] = "";
            snprintf(path, sizeof path, "/proc/self/task/%d/syscall", tid);
            FILE *f = fopen(path, "r");
            if (f) {
                if (!fgets(text, sizeof text, f)) text[0] = 0;
                fclose(f);
            }
            long nr = strtol(text, NULL, 10);
            if (text[0] >= '0' && text[0] <= '9' && (nr == SYS_poll || nr == SYS_ppoll)) return 1;
        }
        struct timespec ts = {0, 1000000};
        nanosleep(&ts, NULL);
    }
}
static int ScenarioReset(int argc, char **argv)
{
    Init(argc > 0 ? argv[0] : NULL, NULL, 0);
    if (!g_block.contextPair) return 1;
    struct ConnRecord srv, cli;
    if (StartPair(&srv, &cli, g_block.contextPair) != 0) return 1;
    const int fd = srv.fd;

    struct Blocked r = {&srv, -2, 0, NULL, 0, 0};
    pthread_t t;
    pthread_create(&t, NULL, BlockedRead, &r);
    CHECK(WaitInPoll(&r), "the read waits");
    sslSecureReset(&srv);
    pthread_join(t, NULL);
    printf("reset read: %d, blocking %d, descriptor kept %d\n", r.result, IsBlocking(srv.fd), srv.fd == fd);

    /* Non-blocking again for the toolkit, and still working. */
    fcntl(srv.fd, F_SETFL, fcntl(srv.fd, F_GETFL) | O_NONBLOCK);
    CHECK(sslSecureWrite(&cli, "ping", 4) == 4, "write after reset");
    char buf[8];
    CHECK(sslSecureRead(&srv, buf, sizeof buf) == 4 && memcmp(buf, "ping", 4) == 0, "read after reset");

    /* A write far larger than the socket buffers, with nobody reading. */
    int small = 4096;
    setsockopt(cli.fd, SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    setsockopt(srv.fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    const int big = 8 * 1024 * 1024;
    struct Blocked w = {&cli, -2, 0, Pattern((size_t)big), big, 0};
    pthread_create(&t, NULL, BlockedWrite, &w);
    CHECK(WaitInPoll(&w), "the write waits");
    sslSecureReset(&cli);
    pthread_join(t, NULL);
    printf("reset write: %s, whole pieces %d\n", w.result == -1 ? "-1" : w.result < big ? "part" : "all",
           w.result > 0 && w.result % 4096 == 0);
    free(w.data);
    /* The reader's end goes first: the writer's queued records then meet
     * a closed peer instead of a full one. */
    sslSecureStop(&srv);
    close(srv.fd);
    sslSecureStop(&cli);
    close(cli.fd);
    return 0;
}

/* Both directions at once on both connections: each connection is read
 * and written by two threads at the same time, 4 MB each way. */
static void *DuplexRead(void *arg)
{
    struct Blocked *b = arg;
    char *buf = malloc((size_t)b->len);
    b->result = ReadAll(b->conn, buf, (size_t)b->len, 0) == 0 && memcmp(buf, b->data, (size_t)b->len) == 0;
    free(buf);
    return NULL;
}
static int ScenarioDuplex(int argc, char **argv)
{
    Init(argc > 0 ? argv[0] : NULL, NULL, 0);
    if (!g_block.contextPair) return 1;
    struct ConnRecord srv, cli;
    if (StartPair(&srv, &cli, g_block.contextPair) != 0) return 1;
    const int len = 4 * 1024 * 1024;
    char *data = Pattern((size_t)len);
    struct Blocked w1 = {&cli, -2, 0, data, len, 0}, w2 = {&srv, -2, 0, data, len, 0};
    struct Blocked r1 = {&srv, 0, 0, data, len, 0}, r2 = {&cli, 0, 0, data, len, 0};
    pthread_t t[4];
    pthread_create(&t[0], NULL, BlockedWrite, &w1);
    pthread_create(&t[1], NULL, BlockedWrite, &w2);
    pthread_create(&t[2], NULL, DuplexRead, &r1);
    pthread_create(&t[3], NULL, DuplexRead, &r2);
    for (int i = 0; i < 4; ++i) pthread_join(t[i], NULL);
    printf("duplex: writes %d %d, reads intact %d %d\n", w1.result == len, w2.result == len, r1.result, r2.result);
    StopPair(&srv, &cli);
    free(data);
    return 0;
}

/* Initialisation alone: what the log and the host block say. */
static int ScenarioInit(int argc, char **argv)
{
    uint32_t flags = argc > 2 ? (uint32_t)strtoul(argv[2], NULL, 0) : 0;
    const char *wallet = argc > 0 && argv[0][0] ? argv[0] : NULL;
    const char *password = argc > 1 && strcmp(argv[1], "-") != 0 ? argv[1] : NULL;
    Init(wallet, password, flags);
    return 0;
}

/* A server whose certificate the client's wallet does not trust. */
static int ScenarioUntrusted(int argc, char **argv)
{
    if (argc < 2) return 2;
    Init(argv[0], NULL, 0);
    void *serverPair = g_block.contextPair;
    void *clientPair = sslSecureInitCB(argv[1], NULL, 0);
    CHECK(serverPair && clientPair, "contexts");
    if (!serverPair || !clientPair) return 1;
    int sfd, cfd;
    TcpPair(&sfd, &cfd);
    struct ConnRecord srv, cli;
    ConnInit(&srv, sfd, "srv");
    ConnInit(&cli, cfd, "untrusting");
    struct Side a = {&srv, 1, -1};
    pthread_t t;
    pthread_create(&t, NULL, StartSide, &a);
    int rc = sslSecureStart(&cli, clientPair, NULL, cli.name, 2);
    shutdown(cfd, SHUT_RDWR);
    pthread_join(t, NULL);
    printf("start: client %d\n", rc);
    if (srv.ssl) sslSecureStop(&srv);
    close(sfd);
    close(cfd);
    sslSecureCleanup(clientPair);
    return 0;
}

/* A peer that connects and sends nothing: the handshake ends at its
 * time-out. */
static int ScenarioSilent(int argc, char **argv)
{
    Init(argc > 0 ? argv[0] : NULL, NULL, 0);
    if (!g_block.contextPair) return 1;
    int sfd, cfd;
    TcpPair(&sfd, &cfd);
    struct ConnRecord srv;
    ConnInit(&srv, sfd, "silent");
    time_t t0 = time(NULL);
    int rc = sslSecureStart(&srv, g_block.contextPair, NULL, srv.name, 1);
    printf("start: server %d, waited %s, blocking %d\n", rc, time(NULL) - t0 >= 2 ? "its time-out" : "less", IsBlocking(sfd));
    close(cfd);
    close(sfd);
    return 0;
}

/* Traffic for the trace files: pairs started and bytes sent, then a
 * forked child that makes a pair of its own. */
static int ScenarioTraffic(int argc, char **argv)
{
    if (argc < 2) return 2;
    long bytes = atol(argv[1]);
    int forkChild = argc > 2 && strcmp(argv[2], "fork") == 0;
    Init(argv[0], NULL, 0);
    if (!g_block.contextPair) return 1;
    struct ConnRecord srv, cli;
    if (StartPair(&srv, &cli, g_block.contextPair) != 0) return 1;
    char *data = Pattern(65536);
    char *buf = malloc(65536);
    for (long sent = 0; sent < bytes;) {
        int n = bytes - sent < 65536 ? (int)(bytes - sent) : 65536;
        pthread_t t;
        struct Blocked w = {&cli, -2, 0, data, n, 0};
        pthread_create(&t, NULL, BlockedWrite, &w);
        CHECK(ReadAll(&srv, buf, (size_t)n, 0) == 0, "read");
        pthread_join(t, NULL);
        sent += n;
    }
    StopPair(&srv, &cli);
    if (forkChild) {
        pid_t child = fork();
        if (child == 0) {
            struct ConnRecord s2, c2;
            int rc = StartPair(&s2, &c2, g_block.contextPair);
            StopPair(&s2, &c2);
            _exit(rc);
        }
        int st = 0;
        waitpid(child, &st, 0);
        printf("child %d ended %d\n", (int)child, WIFEXITED(st) ? WEXITSTATUS(st) : -1);
    }
    free(data);
    free(buf);
    return 0;
}

/* Throughput of the plug-in's pair against a direct OpenSSL pair with the
 * same protocol, suite and 16 KB records. */
static double Now(void)
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec + ts.tv_nsec / 1e9;
}
struct Pump {
    struct ConnRecord *conn;
    SSL *ssl;
    long bytes;
};
static void *PumpWrite(void *arg)
{
    struct Pump *p = arg;
    char *data = Pattern(16384);
    for (long sent = 0; sent < p->bytes; sent += 16384) {
        if (p->ssl) {
            size_t w = 0;
            SSL_write_ex(p->ssl, data, 16384, &w);
        } else {
            sslSecureWrite(p->conn, data, 16384);
        }
    }
    free(data);
    return NULL;
}
/* 64 MB (or as asked) from the client role to the server role; seconds. */
static double BenchPlugin(long bytes, char *buf)
{
    struct ConnRecord srv, cli;
    if (StartPair(&srv, &cli, g_block.contextPair) != 0) return -1;
    double t0 = Now();
    struct Pump p = {&cli, NULL, bytes};
    pthread_t t;
    pthread_create(&t, NULL, PumpWrite, &p);
    for (long got = 0; got < bytes;) {
        int r = sslSecureRead(&srv, buf, 16384);
        if (r <= 0) break;
        got += r;
    }
    pthread_join(t, NULL);
    double secs = Now() - t0;
    StopPair(&srv, &cli);
    return secs;
}
/* The same through OpenSSL directly, blocking sockets, TLS 1.3 with the
 * suite the plug-in negotiates by default; seconds, and the suite. */
static double BenchDirect(long bytes, char *buf, const char *walletDir, const char **suite)
{
    char cert[4200], key[4200];
    snprintf(cert, sizeof cert, "%s/cert.pem", walletDir);
    snprintf(key, sizeof key, "%s/key.pem", walletDir);
    SSL_CTX *sc = SSL_CTX_new(TLS_server_method()), *cc = SSL_CTX_new(TLS_client_method());
    SSL_CTX_use_certificate_chain_file(sc, cert);
    SSL_CTX_use_PrivateKey_file(sc, key, SSL_FILETYPE_PEM);
    SSL_CTX_set_min_proto_version(sc, TLS1_3_VERSION);
    SSL_CTX_set_min_proto_version(cc, TLS1_3_VERSION);
    int sfd, cfd;
    TcpPair(&sfd, &cfd);
    SSL *ss = SSL_new(sc), *cs = SSL_new(cc);
    SSL_set_fd(ss, sfd);
    SSL_set_fd(cs, cfd);
    SSL_set_accept_state(ss);
    SSL_set_connect_state(cs);
    struct Pump q = {NULL, cs, bytes};
    double t0 = Now();
    pthread_t t;
    pthread_create(&t, NULL, PumpWrite, &q);
    for (long got = 0; got < bytes;) {
        size_t r = 0;
        if (!SSL_read_ex(ss, buf, 16384, &r)) break;
        got += (long)r;
    }
    pthread_join(t, NULL);
    double secs = Now() - t0;
    *suite = SSL_get_cipher_name(ss);
    SSL_free(ss);
    SSL_free(cs);
    SSL_CTX_free(sc);
    SSL_CTX_free(cc);
    close(sfd);
    close(cfd);
    return secs;
}
/* bench WALLET WALLETDIR MB [direct-first] */
static int ScenarioBench(int argc, char **argv)
{
    if (argc < 3) return 2;
    const long bytes = atol(argv[2]) * 1024L * 1024L;
    const int directFirst = argc > 3 && strcmp(argv[3], "direct-first") == 0;
    Init(argv[0], NULL, 0);
    if (!g_block.contextPair) return 1;
    char *buf = malloc(16384);
    const char *suite = "";
    double direct = 0, plug = 0;
    if (directFirst) direct = BenchDirect(bytes, buf, argv[1], &suite);
    plug = BenchPlugin(bytes, buf);
    if (!directFirst) direct = BenchDirect(bytes, buf, argv[1], &suite);
    printf("bench %ld MB: plugin %.1f MB/s, direct %.1f MB/s, ratio %.2f (suite %s)\n", bytes >> 20,
           (bytes / 1048576.0) / plug, (bytes / 1048576.0) / direct, direct / plug, suite);
    free(buf);
    return plug > 0 ? 0 : 1;
}

int main(int argc, char **argv)
{
    if (argc < 3) {
        fprintf(stderr, "usage: %s PLUGIN SCENARIO [ARG...]\n", argv[0]);
        return 2;
    }
    setvbuf(stdout, NULL, _IOLBF, 0);
    printf("pid %d\n", (int)getpid());
    Load(argv[1]);
    static const struct {
        const char *name;
        int (*run)(int, char **);
    } scenarios[] = {
        {"pair", ScenarioPair},     {"client", ScenarioClient}, {"server", ScenarioServer},
        {"plain", ScenarioPlain},   {"reset", ScenarioReset},   {"init", ScenarioInit},
        {"untrusted", ScenarioUntrusted}, {"silent", ScenarioSilent}, {"traffic", ScenarioTraffic},
        {"bench", ScenarioBench}, {"duplex", ScenarioDuplex}, {"connect", ScenarioConnect},
    };
    int rc = 2;
    for (size_t i = 0; i < sizeof scenarios / sizeof scenarios[0]; ++i)
        if (strcmp(argv[2], scenarios[i].name) == 0) rc = scenarios[i].run(argc - 3, argv + 3);
    if (g_block.contextPair) sslSecureCleanup(g_block.contextPair);
    printf("live blocks %ld\n", g_liveBlocks);
    if (rc == 0 && g_failed) rc = 1;
    return rc;
}
