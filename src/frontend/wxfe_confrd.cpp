// The handing-over side of the conferencing redirect library: the
// registration directory read into a pool table, the choice of a
// communication process, and the exchange that passes the client socket to
// it.  Everything here runs on a Dispatch thread and blocks; the pool table
// lives in a memory context of its own, freed with the table.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include "memmgr/wxmm.h"
#include "wxfe_conf.h"

namespace {

// These are arrays and not pointers, so sizeof gives the length with the terminating NUL: 8 for
// cpIndex and 7 for opaque. The URI parser's offsets depend on that.
const char kPrefix[] = "/kwint/redirect/";
const char kCpIndex[] = "cpIndex";
const char kOpaque[] = "opaque";
// A communication process that accepts the connection but does not read is
// given this long for each step of the exchange.
const int kExchangeSeconds = 10;

// Everything allocated here belongs to the table's own context. Callers count on zeroed memory:
// the directory text and the URI copy are not terminated explicitly, and the free list and the
// sorted array start as null.
void *x_Alloc(rd_commPoolClassT *t, uint64_t len)
{
    return wxmmMallocF(t->mem, wxmmRequestLen(len), &initValZero_wxmmg, WXMM_COMMENT);
}

// Orders by pool name, then by index, both as bytes, so index "10" comes before "2". A null index
// compares the pool name alone, and every process of that pool then counts as equal.
int x_CompareNameIndex(const rd_commPoolProcT *a, const char *pool, const char *index)
{
    const int c = strcmp(a->pool->name, pool);
    if (c != 0 || !index) return c;
    return strcmp(a->index, index);
}

int x_SortCmp(const void *l, const void *r)
{
    // The array holds pointers to processes, so qsort passes pointers to those pointers.
    const rd_commPoolProcT *a = *static_cast<rd_commPoolProcT *const *>(l);
    const rd_commPoolProcT *b = *static_cast<rd_commPoolProcT *const *>(r);
    return x_CompareNameIndex(a, b->pool->name, b->index);
}

// The process of a pool without an index: by the clock among two or more.
rd_commPoolProcT *x_PickInPool(rd_commPoolT *pool)
{
    if (!pool || pool->procCount <= 0) return nullptr;
    if (pool->procCount == 1) return pool->procs;
    // With three processes and a clock of 1000 seconds, 1000 % 3 = 1 takes the second in the list.
    // All requests within the same second get the same process.
    const uint32_t pos = static_cast<uint32_t>(time(nullptr)) % static_cast<uint32_t>(pool->procCount);
    rd_commPoolProcT *p = pool->procs;
    for (uint32_t i = 0; i < pos && p; ++i) p = p->next;
    return p;
}

rd_commPoolProcT *x_IndexInPool(rd_commPoolT *pool, const char *index)
{
    for (rd_commPoolProcT *p = pool->procs; p; p = p->next) {
        const int c = strcmp(p->index, index);
        if (c == 0) return p;
        // With "1", "10" and "2" in the list, a search for "15" ends at "2", for nothing after it
        // can match.
        if (c > 0) break;   // kept in index order
    }
    return nullptr;
}

// Writes all of len bytes; 0, or -1.
int x_WriteAll(int fd, const void *buf, size_t len)
{
    const char *p = static_cast<const char *>(buf);
    while (len > 0) {
        // MSG_NOSIGNAL turns a peer that has closed into an error return instead of a SIGPIPE. A
        // send may take only part of the bytes, so the loop goes on from where it stopped; a send
        // time-out set on the socket also comes back as -1.
        const ssize_t w = send(fd, p, len, MSG_NOSIGNAL);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return -1;
        p += w;
        len -= static_cast<size_t>(w);
    }
    return 0;
}

}  // namespace

// ---- trust ---------------------------------------------------------------------------

int wxpdDirTrusted(const char *dir)
{
    struct stat st;
    // lstat looks at the name itself, so a symbolic link to a directory fails the directory test
    // below. The trailing slashes cut off when the table was made matter here, for with one the
    // link would be followed.
    if (!dir || lstat(dir, &st) != 0) return 0;
    if (!S_ISDIR(st.st_mode)) return 0;
    if (st.st_uid != geteuid()) return 0;
    // No group or other bit may be set, read and search included: 0700 passes, while 0750 leaves
    // 050 and is refused.
    return (st.st_mode & 077) == 0;
}

// Asks the kernel for the uid of the process at the other end of a Unix socket, so nothing the
// peer sends has a part in the answer. Only our own effective uid and root are accepted, and a
// failed query counts as a refusal.
int wxpdPeerTrusted(int32_t usock)
{
    struct ucred cr;
    socklen_t len = sizeof cr;
    if (getsockopt(usock, SOL_SOCKET, SO_PEERCRED, &cr, &len) != 0 || len != sizeof cr) return 0;
    return cr.uid == geteuid() || cr.uid == 0;
}

void wxpdSetSocketBlocking(int32_t fd)
{
    // The flags are read first so that the others survive the change; if they cannot be read, the
    // socket stays as it is. They belong to the open file description, so a duplicate of the
    // descriptor, also one passed to another process, sees the change.
    const int fl = fcntl(fd, F_GETFL, 0);
    if (fl >= 0) (void)fcntl(fd, F_SETFL, fl & ~O_NONBLOCK);
}

void wxpdSetSocketNonBlocking(int32_t fd)
{
    const int fl = fcntl(fd, F_GETFL, 0);
    if (fl >= 0) (void)fcntl(fd, F_SETFL, fl | O_NONBLOCK);
}

// ---- texts and the request URI -------------------------------------------------------------

const char *perror_pass_descriptor(int32_t code, char *buf, uint32_t size)
{
    static const char *const texts[21] = {
        "pass_descriptor can't create redirect socket, redirect failed",
        "pass_descriptor can't bind redirect socket, redirect failed",
        "pass_descriptor can't connect to comm. proc, redirect failed",
        "pass_descriptor can't send WINCONN_REDIR_REQ packet",
        "pass_descriptor can't get WINCONN_REDIR_PID packet from comm. proc",
        "pass_descriptor can't pack socket to WSAPROTOCOL_INFO structure",
        "pass_descriptor can't send WINCONN_REDIR_WSAINFO packet",
        "pass_descriptor can't get WINCONN_REDIR_DONE packet from comm. proc",
        "pass_descriptor received unsuccesful status code from comm. proc, redirect failed",
        "pass_descriptor received too much data to send together with descriptor",
        "pass_descriptor can't send socket descriptor to comm. proc, redirect failed",
        "pass_descriptor failed for mismatched comm. proc IDs",
        "pass_descriptor can't get the ID of the comm. proc, redirect failed",
        "pass_descriptor can't send data length, redirect failed",
        "pass_descriptor can't send data, redirect failed",
        "handover_socket failed: out of memory",
        "handover_socket failed: null redirect path or out of memory",
        "handover_socket failed: no comm. proc is found under redirect path",
        "handover_socket failed: bad request string, no /kwint/redirect/",
        "handover_socket failed: no match among all comm. procs",
        "handover_socket failed: bad request string, no comm pool name",
    };
    // The table is in code order, from -1 at texts[0] to -21 at texts[20], so a new text must go
    // in at the place its code demands. Known codes return the static text and leave buf alone;
    // any other, 0 included, is written into buf, which must then outlive the use of the result.
    if (code <= -1 && code >= -21) return texts[-code - 1];
    snprintf(buf, size, "unknown error code %d", code);
    return buf;
}

// Cuts the URI in place, so the parts point into the caller's buffer and live only as long as it
// does. With marker 'c', "/kwint/redirect/sales?cpIndex=2&opaque=abc" gives pool "sales", cpIndex
// "2" and opaque "cabc". Returns 0, 1 without the prefix, or 3 without a pool name; parts that are
// absent stay null.
int32_t rdpa_uni_req_uri_parse(char *uri, rdpaUriPartsT *out, char marker)
{
    memset(out, 0, sizeof *out);
    char *p = strstr(uri, kPrefix);
    if (!p) return 1;
    char *pool = p + sizeof kPrefix - 1;
    char *q = strchr(pool, '?');
    // The cut ends the pool name and must come before the empty test, so that a '?' directly after
    // the prefix also counts as no pool name.
    if (q) *q = '\0';
    if (*pool == '\0') return 3;
    out->pool = pool;
    if (!q) return 0;
    char *query = q + 1;
    // Both names are plain substrings of the query; each value runs to the
    // next '&' or the end.  The values are cut only after both were found.
    char *ix = strstr(query, kCpIndex);
    char *op = strstr(query, kOpaque);
    // ix[7] must be the '=', and ix + 8 is the first byte of the value. An empty value gives an
    // empty string, not null, so the caller still takes it as an index that was asked for.
    char *ixVal = (ix && ix[sizeof kCpIndex - 1] == '=') ? ix + sizeof kCpIndex : nullptr;
    // This one stays on the '=' itself, the byte that the marker will replace. An empty value
    // therefore still yields the marker alone.
    char *opEq = (op && op[sizeof kOpaque - 1] == '=') ? op + sizeof kOpaque - 1 : nullptr;
    if (ixVal) {
        char *e = strchr(ixVal, '&');
        if (e) *e = '\0';
        out->cpIndex = ixVal;
    }
    if (opEq) {
        char *e = strchr(opEq + 1, '&');
        if (e) *e = '\0';
        // The data is the marker followed by the value: the '=' before it
        // is overwritten.
        *opEq = marker;
        out->opaque = opEq;
    }
    return 0;
}

// Builds a reply of two length bytes, high byte first, then the text and the tail, with no
// terminating NUL. A *len of 5 gives a body of 15 and a *len of 17 on return. A nonzero code gives
// null and leaves *len and out untouched.
char *rdpa_uni_req_reply(const char *text, uint32_t *len, int32_t code, char *out)
{
    static const char tail[] = " KWINT 3.0";
    if (code != 0) return nullptr;
    // With the ten bytes of the tail the body is at most 253, so out needs room for up to 255
    // bytes. Longer text is cut without notice.
    const uint32_t n = *len > 243 ? 243 : *len;
    const uint32_t body = n + static_cast<uint32_t>(sizeof tail - 1);
    out[0] = static_cast<char>((body >> 8) & 0xff);
    out[1] = static_cast<char>(body & 0xff);
    memcpy(out + 2, text, n);
    memcpy(out + 2 + n, tail, sizeof tail - 1);
    *len = 2 + body;
    return out;
}

// ---- the pool table ----------------------------------------------------------------------

rd_commPoolClassT *rd_commPoolClass_create(const char *dir)
{
    if (!dir) return nullptr;
    wxmmCtx *mem = wxmmCreateCtxF(wxmmUsageTemporary, WXMM_COMMENT);
    rd_commPoolClassT *t = static_cast<rd_commPoolClassT *>(
        wxmmMallocF(mem, static_cast<int32_t>(sizeof(rd_commPoolClassT)), &initValZero_wxmmg, WXMM_COMMENT));
    t->mem = mem;
    // Both kinds of trailing slash are dropped, since cplist_get_filename puts in its own
    // separator.
    size_t dl = strlen(dir);
    while (dl > 0 && (dir[dl - 1] == '/' || dir[dl - 1] == '\\')) --dl;
    t->dir = static_cast<char *>(x_Alloc(t, dl + 1));
    memcpy(t->dir, dir, dl);
    t->poolCap = 64;
    t->pools = static_cast<rd_commPoolT *>(x_Alloc(t, static_cast<uint64_t>(t->poolCap) * sizeof(rd_commPoolT)));
    // -1 marks a free slot. It has to be set explicitly, because the zero of fresh memory would
    // mean a pool in use that has no processes.
    for (uint32_t i = 0; i < t->poolCap; ++i) t->pools[i].procCount = -1;
    return t;
}

// Freeing the context releases the table with its pools, processes, arrays and path texts in one
// go, so no pointer obtained from the table may be used afterwards. Null is accepted.
void rd_commPoolClass_destroy(rd_commPoolClassT *t)
{
    if (t) wxmmFreeCtxF(t->mem, 0, WXMM_COMMENT);
}

// Finds the pool by name or makes an empty one. The pools lie in one array that moves when it
// grows, so a returned pointer holds only until the next call that may add a pool. A pool whose
// processes have all gone keeps its slot and name with a count of 0, and is found here again.
rd_commPoolT *rd_commPool_pool_get(rd_commPoolClassT *t, const char *name)
{
    for (uint32_t i = 0; i < t->poolCap; ++i)
        if (t->pools[i].procCount >= 0 && strcmp(t->pools[i].name, name) == 0) return &t->pools[i];
    for (uint32_t i = 0; i < t->poolCap; ++i) {
        if (t->pools[i].procCount < 0) {
            rd_commPoolT *p = &t->pools[i];
            snprintf(p->name, sizeof p->name, "%s", name);
            p->procCount = 0;
            p->procs = nullptr;
            ++t->poolCnt;
            return p;
        }
    }
    // Full: grown by half; the processes point at their pool, so they
    // follow it.
    const uint32_t cap = t->poolCap + t->poolCap / 2;
    rd_commPoolT *np = static_cast<rd_commPoolT *>(x_Alloc(t, static_cast<uint64_t>(cap) * sizeof(rd_commPoolT)));
    memcpy(np, t->pools, static_cast<size_t>(t->poolCap) * sizeof(rd_commPoolT));
    // The slots beyond the old capacity need the free mark, or the search after the growth would
    // find no room.
    for (uint32_t i = t->poolCap; i < cap; ++i) np[i].procCount = -1;
    for (uint32_t i = 0; i < t->poolCap; ++i)
        for (rd_commPoolProcT *p = np[i].procs; p; p = p->next) p->pool = &np[i];
    wxmmFreeF(t->pools, WXMM_COMMENT);
    t->pools = np;
    t->poolCap = cap;
    // The second call finds a free slot, for the capacity has just grown, from 64 to 96 the first
    // time, so it goes no deeper.
    return rd_commPool_pool_get(t, name);
}

// Adds a process without looking for one of the same index; the caller looks first. The sorted
// array does not know the new process until rd_commPool_proc_fillarray runs.
rd_commPoolProcT *rd_commPool_proc_create(rd_commPoolClassT *t, rd_commPoolT *pool, const char *index,
                                          const char *ext)
{
    rd_commPoolProcT *p = t->freeProcs;
    if (p) {
        t->freeProcs = p->next;
        // A record on the free list still carries the unseen mark that put it there. Were it not
        // cleared, the sweep at the end of the same directory scan would remove the process again.
        memset(p, 0, sizeof *p);
    } else {
        p = static_cast<rd_commPoolProcT *>(x_Alloc(t, sizeof(rd_commPoolProcT)));
    }
    snprintf(p->index, sizeof p->index, "%s", index);
    snprintf(p->ext, sizeof p->ext, "%s", ext);
    p->extValue = static_cast<uint16_t>(strtoul(ext, nullptr, 10));
    p->pool = pool;
    // In index order (byte comparison).
    rd_commPoolProcT **at = &pool->procs;
    while (*at && strcmp((*at)->index, index) < 0) at = &(*at)->next;
    p->next = *at;
    *at = p;
    ++pool->procCount;
    return p;
}

// Rebuilds the array over all pools that rd_commPool_proc_find searches. It must run after
// processes were added or removed: otherwise the array lacks the new ones and still points at
// records that are on the free list.
void rd_commPool_proc_fillarray(rd_commPoolClassT *t)
{
    uint32_t n = 0;
    for (uint32_t i = 0; i < t->poolCap; ++i)
        if (t->pools[i].procCount > 0) n += static_cast<uint32_t>(t->pools[i].procCount);
    if (t->all) wxmmFreeF(t->all, WXMM_COMMENT);
    // At least one element is asked for, so an empty table does not lead to a request for zero
    // bytes.
    t->all = static_cast<rd_commPoolProcT **>(x_Alloc(t, static_cast<uint64_t>(n ? n : 1) * sizeof(void *)));
    t->allCnt = 0;
    for (uint32_t i = 0; i < t->poolCap; ++i)
        if (t->pools[i].procCount > 0)
            for (rd_commPoolProcT *p = t->pools[i].procs; p; p = p->next) t->all[t->allCnt++] = p;
    // Both the binary search and the early end of the linear one need this order.
    qsort(t->all, t->allCnt, sizeof(void *), x_SortCmp);
}

int rd_commPool_parse_name(const char *name, char *pool, char *index, char *ext)
{
    const size_t len = strlen(name);
    if (len < 5) return 0;
    // The last '@' divides, so a pool name may contain one itself. The dot is looked for only
    // after it, so dots in the pool name do no harm.
    const char *at = strrchr(name, '@');
    if (!at) return 0;
    const size_t poolLen = static_cast<size_t>(at - name);
    if (poolLen < 1 || poolLen > 63) return 0;
    const char *dot = strrchr(at, '.');
    if (!dot) return 0;
    const size_t indexLen = static_cast<size_t>(dot - at - 1);
    const size_t extLen = len - static_cast<size_t>(dot - name) - 1;
    if (indexLen < 1 || indexLen > 9 || extLen < 1 || extLen > 5) return 0;
    memcpy(pool, name, poolLen);
    pool[poolLen] = '\0';
    memcpy(index, at + 1, indexLen);
    index[indexLen] = '\0';
    memcpy(ext, dot + 1, extLen);
    ext[extLen] = '\0';
    return 1;
}

// Makes a table, or refreshes the one given, by mark and sweep: each known process is marked
// unseen, the directory scan clears the mark of those still there, and the rest are removed. With
// a given table dir is ignored in favour of the directory it was made for.
rd_commPoolClassT *cplist_get_comm_pools(const char *dir, rd_commPoolClassT *t)
{
    if (!t) t = rd_commPoolClass_create(dir);
    if (!t) return nullptr;
    for (uint32_t i = 0; i < t->poolCap; ++i)
        for (rd_commPoolProcT *p = t->pools[i].procCount > 0 ? t->pools[i].procs : nullptr; p; p = p->next)
            p->unseen = 1;
    // Registrations count only in a directory that no other user can
    // write to: anyone who can create a socket file there would be handed
    // clients' connections.
    DIR *d = wxpdDirTrusted(t->dir) ? opendir(t->dir) : nullptr;
    // If the directory is refused or cannot be opened, nothing is seen, so the sweep empties the
    // table. The caller then gets a table with no processes, not a null.
    if (d) {
        while (struct dirent *e = readdir(d)) {
            char pool[64], index[10], ext[6];
            if (!rd_commPool_parse_name(e->d_name, pool, index, ext)) continue;
            // Looked up anew for each entry, because this call may have moved the pools that an
            // earlier entry's pointer led to.
            rd_commPoolT *pl = rd_commPool_pool_get(t, pool);
            if (rd_commPoolProcT *old = x_IndexInPool(pl, index)) {
                old->unseen = 0;
                continue;
            }
            rd_commPool_proc_create(t, pl, index, ext);
        }
        closedir(d);
    }
    // Processes no longer registered go to the free list.
    for (uint32_t i = 0; i < t->poolCap; ++i) {
        rd_commPoolT *pl = &t->pools[i];
        if (pl->procCount <= 0) continue;
        rd_commPoolProcT **at = &pl->procs;
        while (*at) {
            rd_commPoolProcT *p = *at;
            if (p->unseen) {
                *at = p->next;
                // The link is reused for the free list, so the pool's list must have been closed
                // over the record first. The cursor stays where it is, for it now leads to the
                // record that followed.
                p->next = t->freeProcs;
                t->freeProcs = p;
                --pl->procCount;
            } else {
                at = &p->next;
            }
        }
    }
    rd_commPool_proc_fillarray(t);
    return t;
}

// Puts the file name together again as rd_commPool_parse_name took it apart. It uses the text of
// ext and not its number, so leading zeros are kept. The memory is the table's: the caller may
// free it early, and otherwise it goes with the table.
char *cplist_get_filename(rd_commPoolClassT *t, const rd_commPoolProcT *p)
{
    const uint64_t len = strlen(t->dir) + 1 + strlen(p->pool->name) + 1 + strlen(p->index) + 1 + strlen(p->ext) + 1;
    char *path = static_cast<char *>(x_Alloc(t, len));
    snprintf(path, len, "%s/%s@%s.%s", t->dir, p->pool->name, p->index, p->ext);
    return path;
}

// Finds the process by pool and index, or lets x_PickInPool choose when index is null. An index
// that is not there gives null even if the pool exists; falling back to another process is the
// caller's decision. Up to ten processes are searched in line, more by halves, with the same
// result.
rd_commPoolProcT *rd_commPool_proc_find(rd_commPoolClassT *t, const char *pool, const char *index)
{
    rd_commPoolT *found = nullptr;
    if (t->allCnt > 10) {
        // The range excludes hi: with 12 entries the first probe is 6, and if that sorts too low
        // the next range is 7 to 12 with probe 9.
        uint32_t lo = 0, hi = t->allCnt;
        while (lo < hi) {
            const uint32_t mid = lo + (hi - lo) / 2;
            const int c = x_CompareNameIndex(t->all[mid], pool, index);
            if (c == 0) {
                found = t->all[mid]->pool;
                if (index) return t->all[mid];
                // Without an index a hit on whichever process of the pool is enough, as only the
                // pool is wanted.
                break;
            }
            if (c < 0) lo = mid + 1;
            else hi = mid;
        }
        if (!found) return nullptr;
    } else {
        for (uint32_t i = 0; i < t->allCnt; ++i) {
            const int c = strcmp(t->all[i]->pool->name, pool);
            // The array is sorted by pool name, so the first greater name proves that the pool is
            // absent.
            if (c > 0) break;
            if (c == 0) {
                found = t->all[i]->pool;
                break;
            }
        }
        if (!found) return nullptr;
        if (index) return x_IndexInPool(found, index);
    }
    return x_PickInPool(found);
}

// ---- the exchange ------------------------------------------------------------------------

int32_t _unix_send_descriptor(int32_t usock, int32_t fd)
{
    // On a stream socket the descriptor has to travel with at least one byte of ordinary data;
    // this byte serves as the carrier.
    char byte = 0;
    struct iovec iov;
    iov.iov_base = &byte;
    iov.iov_len = 1;
    union {
        // The header member is there for its alignment, which a bare char array would not
        // guarantee.
        struct cmsghdr align;
        char buf[CMSG_SPACE(sizeof(int))];
    } cbuf;
    memset(&cbuf, 0, sizeof cbuf);
    struct msghdr msg;
    memset(&msg, 0, sizeof msg);
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = cbuf.buf;
    msg.msg_controllen = sizeof cbuf.buf;
    struct cmsghdr *c = CMSG_FIRSTHDR(&msg);
    c->cmsg_level = SOL_SOCKET;
    c->cmsg_type = SCM_RIGHTS;
    c->cmsg_len = CMSG_LEN(sizeof(int));
    memcpy(CMSG_DATA(c), &fd, sizeof fd);
    ssize_t n;
    do {
        n = sendmsg(usock, &msg, MSG_NOSIGNAL);
    } while (n < 0 && errno == EINTR);
    // Returns 0, the errno of the failed send, or -1 for an unexpected count. The receiver gets a
    // descriptor of its own, so fd stays open here.
    if (n == 1) return 0;
    return n < 0 ? errno : -1;
}

int32_t pass_descriptor(const char *path, int32_t fd, const char *data, uint32_t len, wxpdHandoffReqT *rec)
{
    struct sockaddr_un sa;
    // The path needs room for its NUL as well, so one that would exactly fill sun_path is refused,
    // not cut short.
    if (strlen(path) >= sizeof sa.sun_path) return RD_ERR_SOCKET;
    const int us = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (us < 0) return RD_ERR_SOCKET;
    // The connect and every write are bounded: a process that registered
    // and then stopped reading must not hold a Dispatch thread for ever.
    struct timeval tv;
    tv.tv_sec = kExchangeSeconds;
    tv.tv_usec = 0;
    (void)setsockopt(us, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    memset(&sa, 0, sizeof sa);
    sa.sun_family = AF_UNIX;
    memcpy(sa.sun_path, path, strlen(path));
    int32_t rc = 0;
    // The peer's uid is checked between the connect and the first byte sent, so a process of
    // another user never receives the client's socket.
    if (connect(us, reinterpret_cast<struct sockaddr *>(&sa), sizeof sa) != 0 || !wxpdPeerTrusted(us)) {
        rc = RD_ERR_CONNECT;
    } else if (_unix_send_descriptor(us, fd) != 0) {
        rc = RD_ERR_SENDFD;
    } else {
        // The length covers the data and the result byte that ends the exchange. For the data "c"
        // it is 2, sent as the bytes 0 and 2, high byte first.
        const uint32_t l = len + 1;
        const unsigned char be[2] = {static_cast<unsigned char>((l >> 8) & 0xff), static_cast<unsigned char>(l & 0xff)};
        if (x_WriteAll(us, be, 2) != 0) {
            rc = RD_ERR_SENDLEN;
        } else if (len > 0 && x_WriteAll(us, data, len) != 0) {
            rc = RD_ERR_SENDDATA;
        } else {
            // Set before the callback, which is handed rec and would otherwise find the status
            // from before the exchange.
            rec->status = 200;
            // The callback runs only once the descriptor, length and data have all been written,
            // so after an earlier failure the caller can still try another process. Its result
            // goes out as one byte, or 0 without a callback. From here on the handover counts as
            // done, even if that last byte cannot be sent.
            const char res = static_cast<char>(rec->replyClose ? rec->replyClose(fd, rec) : 0);
            (void)x_WriteAll(us, &res, 1);
        }
    }
    close(us);
    return rc;
}

int32_t rdhd_proc_handover_socket(rd_commPoolClassT *t, int32_t fd, const char *data, uint32_t len,
                                  wxpdHandoffReqT *rec, const rd_commPoolProcT *p)
{
    char *path = cplist_get_filename(t, p);
    if (!path) return 1;
    const int32_t rc = pass_descriptor(path, fd, data, len, rec);
    wxmmFreeF(path, WXMM_COMMENT);
    return rc;
}

int32_t rdhd_handover_socket(const char *dir, int32_t fd, const char *uri, uint32_t uriLen, wxpdHandoffReqT *rec)
{
    // 1.
    rd_commPoolClassT *t = cplist_get_comm_pools(dir, nullptr);
    // Stays in place for the exits without a table, without a process or without a match. A bad
    // URI changes it to 400 and a failed exchange to 500.
    rec->status = 503;
    if (!t) return RD_ERR_NOPATH;
    int32_t rc = 0;
    if (t->allCnt == 0) {
        rd_commPoolClass_destroy(t);
        return RD_ERR_NOPROC;
    }
    // 2.
    char *copy = static_cast<char *>(x_Alloc(t, static_cast<uint64_t>(uriLen) + 1));
    // The parser writes into its input, so it gets a copy; the extra zeroed byte ends the string,
    // and uri itself need not be terminated. The parts point into this copy, so the table must
    // live until the exchange is over.
    memcpy(copy, uri, uriLen);
    rdpaUriPartsT parts;
    const int32_t pr = rdpa_uni_req_uri_parse(copy, &parts, 'c');
    if (pr != 0) {
        rec->status = 400;
        rd_commPoolClass_destroy(t);
        return pr == 1 ? RD_ERR_NOPREFIX : RD_ERR_NOPOOL;
    }
    // 3.
    const char *data = parts.opaque ? parts.opaque : "c";
    const uint32_t dataLen = static_cast<uint32_t>(strlen(data));
    // 4.
    rd_commPoolProcT *p = rd_commPool_proc_find(t, parts.pool, parts.cpIndex);
    // A process named by the client may have gone since; another one of the same pool is then
    // taken.
    if (!p && parts.cpIndex) p = rd_commPool_proc_find(t, parts.pool, nullptr);
    if (!p) {
        rd_commPoolClass_destroy(t);
        return RD_ERR_NOMATCH;
    }
    // 5.
    rc = rdhd_proc_handover_socket(t, fd, data, dataLen, rec, p);
    if (rc != 0 && p->pool->procCount > 1) {
        // The others are tried once each, in index order, until one succeeds. If none does, rc is
        // the result of the last attempt.
        for (rd_commPoolProcT *o = p->pool->procs; o && rc != 0; o = o->next) {
            if (o == p) continue;
            rc = rdhd_proc_handover_socket(t, fd, data, dataLen, rec, o);
        }
    }
    // 6.
    if (rc == 0) {
        rec->status = 200;
    } else {
        rec->status = 500;
        // 1 is what rdhd_proc_handover_socket returns when it has no path; it is turned into a
        // code that perror_pass_descriptor can look up.
        if (rc == 1) rc = RD_ERR_NOMEM;
    }
    // 7.
    rd_commPoolClass_destroy(t);
    return rc;
}
