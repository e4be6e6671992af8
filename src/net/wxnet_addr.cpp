// Name resolution into address lists, binary and text forms of addresses,
// and the socket-address helpers.
#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netdb.h>
#include <netinet/in.h>
#include <new>
#include <sys/socket.h>

#include "wxnet_int.h"

namespace {
const uint8_t kZero16[16] = {};
// The error number of this thread's last failed lookup: errno for a
// system failure, else the lookup's own code as a positive number.
thread_local uint32_t x_LookupErr = 0;

// Rounds up to the next multiple of 8 and leaves exact multiples alone: 13 gives 20 & ~7 = 16, and
// 16 gives 23 & ~7 = 16.
size_t x_Align8(size_t n) { return (n + 7) & ~static_cast<size_t>(7); }

// The filter shared by the lookup, counting and copying loops. Code that has passed it may treat
// "not AF_INET" as IPv6, as x_FillEntry does.
int x_IsInet(int family) { return family == AF_INET || family == AF_INET6; }

// IPv4-mapped: for an address the first 10 bytes zero and bytes 11 and 12
// 0xff; for a mask the first 12 bytes 0xff.
int x_IsMapped(const uint8_t *a, uint32_t mask)
{
    static const uint8_t kPrefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
    // A mask is written with ones over the mapped prefix, so it never matches kPrefix:
    // ffff:ffff:ffff:ffff:ffff:ffff:ff00:0 is recognised here and its last 4 bytes give 255.0.0.0.
    if (mask) {
        for (int i = 0; i < 12; ++i)
            if (a[i] != 0xff) return 0;
        return 1;
    }
    return memcmp(a, kPrefix, 12) == 0;
}

// Numeric text of a socket address; "::" for the unspecified IPv6 address
// without a lookup.  0 or the getnameinfo error.
int x_SaText(const struct sockaddr *sa, socklen_t len, char *text)
{
    // The address is read before len is looked at, so an AF_INET6 sa must point at a full
    // sockaddr_in6. The text buffer must hold 46 bytes, the size given to getnameinfo below.
    if (sa->sa_family == AF_INET6 &&
        memcmp(reinterpret_cast<const struct sockaddr_in6 *>(sa)->sin6_addr.s6_addr, kZero16, 16) == 0) {
        strcpy(text, "::");
        return 0;
    }
    return getnameinfo(sa, len, text, 46, nullptr, 0, NI_NUMERICHOST);
}

// One entry from a socket address.
int x_FillEntry(wxnetAddrEntryT *e, int32_t flags, int32_t protocol, int32_t sockType, const struct sockaddr *sa,
                socklen_t len)
{
    // Clearing the entry also sets next to null, so the last entry of a list ends it without
    // further work, and a place reused after a failure keeps nothing of the earlier attempt.
    memset(e, 0, sizeof *e);
    e->flags = flags;
    // Callers pass only the two IP families, so everything that is not AF_INET is stored as 10.
    // The list readers below compare against 2 and 10, not against the AF_ constants.
    e->family = sa->sa_family == AF_INET ? 2 : 10;
    e->protocol = protocol ? protocol : IPPROTO_TCP;
    e->sockType = sockType;
    // A length larger than the entry's storage is cut down, so that the copy cannot run into the
    // fields around it.
    if (len > sizeof e->storage) len = sizeof e->storage;
    memcpy(e->storage, sa, len);
    e->addrLen = len;
    // The pointer refers to the entry's own storage. An entry copied by value would still point
    // into the one it was copied from.
    e->addr = e->storage;
    const int rc = x_SaText(sa, len, e->text);
    if (rc != 0) {
        wxnetTrace("getnameinfo: %s\n", gai_strerror(rc));
        return 0;
    }
    return 1;
}

// Any family other than 2 is taken as IPv6. The structure is cleared first, so port, flow
// information and scope are zero.
void x_BinToSa(const wxnetBinAddrT *a, struct sockaddr_storage *ss, socklen_t *len)
{
    memset(ss, 0, sizeof *ss);
    if (a->family == 2) {
        auto *s4 = reinterpret_cast<struct sockaddr_in *>(ss);
        s4->sin_family = AF_INET;
        memcpy(&s4->sin_addr, a->addr, 4);
        *len = sizeof *s4;
    } else {
        auto *s6 = reinterpret_cast<struct sockaddr_in6 *>(ss);
        s6->sin6_family = AF_INET6;
        memcpy(&s6->sin6_addr, a->addr, 16);
        *len = sizeof *s6;
    }
}
}  // namespace

// ---- System lookups ----------------------------------------------------------

int swxnetGetAddrInfo(const char *host, const char *service, uint32_t flags, uint32_t family, struct addrinfo **out)
{
    *out = nullptr;
    struct addrinfo hints;
    memset(&hints, 0, sizeof hints);
    // Only bits 1, 4 and 8 are translated; other bits are ignored. Bit 4 restricts host to numeric
    // text, which is how the text conversions below avoid a name query.
    hints.ai_flags = ((flags & 1) ? AI_PASSIVE : 0) | ((flags & 4) ? AI_NUMERICHOST : 0) |
                     ((flags & 8) ? AI_ADDRCONFIG : 0);
    hints.ai_family = family == 2 ? AF_INET : family == 10 ? AF_INET6 : AF_UNSPEC;
    // Naming one socket type keeps getaddrinfo from returning the same address once for each type
    // it supports.
    hints.ai_socktype = SOCK_STREAM;
    struct addrinfo *res = nullptr;
    const int rc = getaddrinfo(host, service, &hints, &res);
    if (rc != 0) {
        // Stored before tracing, since a later call may change errno. Lookup codes are negative on
        // some systems and positive on others: with glibc EAI_NONAME is -2 and is kept as 2.
        x_LookupErr = static_cast<uint32_t>(rc == EAI_SYSTEM ? errno : (rc < 0 ? -rc : rc));
        wxnetTrace("getaddrinfo: %s for host %s service %s\n", gai_strerror(rc), host ? host : "(null)",
                   service ? service : "(null)");
        return -1;
    }
    // One IP entry is enough for success, but the whole list is handed out. It may hold entries of
    // other families, so its readers filter again. The caller owns it and ends it with
    // swxnetFreAddrInfo.
    for (struct addrinfo *e = res; e; e = e->ai_next)
        if (x_IsInet(e->ai_family)) {
            *out = res;
            return 0;
        }
    freeaddrinfo(res);
    x_LookupErr = static_cast<uint32_t>(EAI_NONAME < 0 ? -EAI_NONAME : EAI_NONAME);
    wxnetTrace("getaddrinfo: no address for host %s service %s\n", host ? host : "(null)",
               service ? service : "(null)");
    return -1;
}

void swxnetFreAddrInfo(struct addrinfo *list)
{
    // The test lets callers pass an empty result, as freeaddrinfo is not required to accept null.
    if (list) freeaddrinfo(list);
}

// Counts with the same family test as swxnetCopyAddr, so the result is the upper bound of what
// that function fills and can size its array. The byte figure covers the entries alone, without
// list header or texts.
uint32_t swxnetGetAddrLen(const struct addrinfo *list, uint64_t *bytes)
{
    uint32_t n = 0;
    for (const struct addrinfo *e = list; e; e = e->ai_next)
        if (x_IsInet(e->ai_family)) ++n;
    if (bytes) *bytes = static_cast<uint64_t>(n) * sizeof(wxnetAddrEntryT);
    return n;
}

// Fills consecutive entries from *slot, which must have room for the count given by
// swxnetGetAddrLen. On return *slot points just past the last entry filled.
uint32_t swxnetCopyAddr(const struct addrinfo *list, wxnetAddrEntryT **slot)
{
    uint32_t n = 0;
    wxnetAddrEntryT *prev = nullptr;
    for (const struct addrinfo *e = list; e; e = e->ai_next) {
        if (!x_IsInet(e->ai_family)) continue;
        wxnetAddrEntryT *d = *slot;
        // A failed entry does not advance *slot, so the next address overwrites its place. With
        // three addresses of which the second fails, the first and third end up adjacent and
        // linked, and 2 is returned.
        if (!x_FillEntry(d, e->ai_flags, e->ai_protocol, e->ai_socktype, e->ai_addr, e->ai_addrlen)) continue;
        if (prev) prev->next = d;
        prev = d;
        ++*slot;
        ++n;
    }
    return n;
}

// The input is an array with a stride of one sockaddr_storage, even for IPv4 addresses; tightly
// packed sockaddr_in records would be misread. Skipped and failed addresses leave no gap in the
// output.
uint32_t swxnetCopyAddrSa(const void *sa, uint32_t count, wxnetAddrEntryT **slot)
{
    const auto *ss = static_cast<const struct sockaddr_storage *>(sa);
    uint32_t n = 0;
    wxnetAddrEntryT *prev = nullptr;
    for (uint32_t i = 0; i < count; ++i) {
        const struct sockaddr *a = reinterpret_cast<const struct sockaddr *>(&ss[i]);
        if (!x_IsInet(a->sa_family)) continue;
        const socklen_t len = a->sa_family == AF_INET ? sizeof(struct sockaddr_in) : sizeof(struct sockaddr_in6);
        wxnetAddrEntryT *d = *slot;
        if (!x_FillEntry(d, 0, IPPROTO_TCP, SOCK_STREAM, a, len)) continue;
        if (prev) prev->next = d;
        prev = d;
        ++*slot;
        ++n;
    }
    return n;
}

// ---- Address lists -------------------------------------------------------------

uint32_t wxnetiAddrResolve(const char *host, const char *service, uint32_t flags, uint32_t family,
                           wxnetAddrListT **list, uint32_t *count, wxnetErrT *err)
{
    wxnetErrT scratch;
    // With a stand-by record in place, the code below can write err without testing it each time.
    if (!err) err = &scratch;
    memset(err, 0, sizeof *err);
    // 1.
    struct addrinfo *res = nullptr;
    if (swxnetGetAddrInfo(host, service, flags, family, &res) != 0) {
        *err = {WXNET_CMD_RESOLVE, WXNET_ERROR, 0, x_LookupErr};
        return WXNET_FAILURE;
    }
    // 2.
    const uint32_t n = swxnetGetAddrLen(res, nullptr);
    // 3. One allocation: header, entries, host text, service text.
    const size_t hdr = x_Align8(sizeof(wxnetAddrListT));
    // Both lengths include the terminating zero, and a null string takes no room. The texts come
    // last because characters need no alignment, whereas the entries start at the rounded header
    // size.
    const size_t hostLen = host ? strlen(host) + 1 : 0;
    const size_t servLen = service ? strlen(service) + 1 : 0;
    const size_t total = hdr + n * sizeof(wxnetAddrEntryT) + hostLen + servLen;
    char *mem = static_cast<char *>(wxnetiMmAlloc(total));
    // The list object is constructed inside the block, so wxnetAddrRel has to call its destructor
    // by hand before it frees the memory.
    wxnetAddrListT *l = new (mem) wxnetAddrListT();
    l->magic = WXNET_ADDRLIST_MAGIC;
    // This first count belongs to the caller that receives the list, who gives it back through
    // wxnetAddrRel.
    l->refCnt.store(1);
    wxnetAddrEntryT *entries = reinterpret_cast<wxnetAddrEntryT *>(mem + hdr);
    char *texts = mem + hdr + n * sizeof(wxnetAddrEntryT);
    if (host) {
        memcpy(texts, host, hostLen);
        l->host = texts;
        texts += hostLen;
    }
    if (service) {
        memcpy(texts, service, servLen);
        l->service = texts;
    }
    // 4.
    wxnetAddrEntryT *slot = entries;
    const uint32_t filled = swxnetCopyAddr(res, &slot);
    // If no address could be converted, first is null and readers see an empty list instead of an
    // unfilled entry.
    l->first = filled ? entries : nullptr;
    // 5.
    l->cursor.store(l->first);
    // The entries hold their own copies of the socket addresses, so the system's list is no longer
    // needed.
    swxnetFreAddrInfo(res);
    if (list) *list = l;
    if (count) *count = n;
    return WXNET_OK;
}

uint32_t wxnetAddrResolve(const char *host, const char *service, uint32_t flags, uint32_t family,
                          wxnetAddrListT **list, uint32_t *count, wxnetErrT *err, wxnetResolveCb cb, void *cbData)
{
    if (err) memset(err, 0, sizeof *err);
    // Without a callback the lookup runs here and blocks the caller. With one, list and count are
    // not used or set, since the request carries only the callback to report through.
    if (!cb) return wxnetiAddrResolve(host, service, flags, family, list, count, err);
    if (!wxnetObjPool) {
        // No NetUtil thread runs: the answer could never come.
        if (err) *err = {WXNET_CMD_RESOLVE, WXNET_ERROR, 0, 0};
        return WXNET_FAILURE;
    }
    wxnetOpT *op = wxnetiOpGet();
    op->code = wxnetOpResolve;
    op->state = 1;
    // Just the pointers are stored, so host and service must stay valid until the queued lookup
    // has used them.
    op->u.resolve.host = host;
    op->u.resolve.service = service;
    op->u.resolve.flags = flags;
    op->u.resolve.family = family;
    op->u.resolve.cb = cb;
    op->u.resolve.cbData = cbData;
    wxnetiOpDispatch(nullptr, op);
    return WXNET_QUEUED;
}

// Writes at most n records in list order and returns how many were written. Each is cleared first,
// so the 12 bytes after an IPv4 address are zero and whole records can be compared.
uint32_t wxnetAddrGet(const wxnetAddrListT *list, wxnetBinAddrT *out, uint32_t n)
{
    uint32_t k = 0;
    if (!list || !out) return 0;
    for (const wxnetAddrEntryT *e = list->first; e && k < n; e = e->next) {
        if (e->family == 2) {
            memset(&out[k], 0, sizeof out[k]);
            out[k].family = 2;
            memcpy(out[k].addr, &reinterpret_cast<const struct sockaddr_in *>(e->storage)->sin_addr, 4);
            ++k;
        } else if (e->family == 10) {
            memset(&out[k], 0, sizeof out[k]);
            out[k].family = 10;
            memcpy(out[k].addr, reinterpret_cast<const struct sockaddr_in6 *>(e->storage)->sin6_addr.s6_addr, 16);
            ++k;
        }
    }
    return k;
}

// A list is freed once its last holder lets it go: the caller that asked
// for it, and every connection made from it (each takes a count).
void wxnetAddrRel(wxnetAddrListT *list)
{
    if (!list || list->magic != WXNET_ADDRLIST_MAGIC) return;
    // fetch_sub returns the count before the subtraction. Of three holders letting go, they see 3,
    // 2 and 1, and the one that sees 1 frees the list, even if they run at the same time.
    if (list->refCnt.fetch_sub(1) != 1) return;
    list->magic = 0;
    list->~wxnetAddrListT();
    wxnetiMmFree(list);
}

uint32_t wxnetAddrFind(const wxnetAddrListT *list, const wxnetBinAddrT *addr)
{
    if (!list || !addr) return 0;
    // Every entry of the family is compared, not only the first.
    for (const wxnetAddrEntryT *e = list->first; e; e = e->next) {
        // Families must agree before any bytes are compared, so an IPv4 address does not match its
        // IPv4-mapped IPv6 form.
        if (e->family != static_cast<int32_t>(addr->family)) continue;
        if (e->family == 2 &&
            memcmp(&reinterpret_cast<const struct sockaddr_in *>(e->storage)->sin_addr, addr->addr, 4) == 0)
            return 1;
        if (e->family == 10 &&
            memcmp(reinterpret_cast<const struct sockaddr_in6 *>(e->storage)->sin6_addr.s6_addr, addr->addr, 16) == 0)
            return 1;
    }
    return 0;
}

// ---- Binary addresses -------------------------------------------------------------

uint32_t wxnetAddrPtoN(const char *text, wxnetBinAddrT *out, uint32_t family, uint32_t fold, uint32_t mask)
{
    wxnetTrace("--> wxnetAddrPtoN\n");
    struct addrinfo *res = nullptr;
    // Flag 4 accepts numeric text only; a host name fails here. Success guarantees at least one IP
    // entry, so the search below cannot end on null.
    if (!text || !out || swxnetGetAddrInfo(text, nullptr, 4, family, &res) != 0) {
        wxnetTrace("<-- wxnetAddrPtoN\n");
        return WXNET_FAILURE;
    }
    const struct addrinfo *e = res;
    while (e && !x_IsInet(e->ai_family)) e = e->ai_next;
    // The whole record is written (unused bytes zero), so that records
    // compare and hash alike.
    wxnetBinAddrT r;
    memset(&r, 0, sizeof r);
    if (e->ai_family == AF_INET) {
        r.family = 2;
        memcpy(r.addr, &reinterpret_cast<const struct sockaddr_in *>(e->ai_addr)->sin_addr, 4);
        if (!fold && (family == 10 || strchr(text, ':'))) {
            uint8_t v4[4];
            memcpy(v4, r.addr, 4);
            memset(r.addr, 0, sizeof r.addr);
            r.family = 10;
            r.addr[10] = r.addr[11] = 0xff;
            memcpy(r.addr + 12, v4, 4);
        }
    } else {
        const uint8_t *a = reinterpret_cast<const struct sockaddr_in6 *>(e->ai_addr)->sin6_addr.s6_addr;
        if (fold && x_IsMapped(a, mask)) {
            r.family = 2;
            memcpy(r.addr, a + 12, 4);
        } else {
            r.family = 10;
            memcpy(r.addr, a, 16);
        }
    }
    swxnetFreAddrInfo(res);
    *out = r;
    wxnetTrace("<-- wxnetAddrPtoN\n");
    return WXNET_OK;
}

int swxnetAddrNtoP(const wxnetBinAddrT *addr, char *text)
{
    if (addr->family != 2 && memcmp(addr->addr, kZero16, 16) == 0) {
        strcpy(text, "::");
        return 0;
    }
    struct sockaddr_storage ss;
    socklen_t len = 0;
    x_BinToSa(addr, &ss, &len);
    const int rc = getnameinfo(reinterpret_cast<struct sockaddr *>(&ss), len, text, 46, nullptr, 0, NI_NUMERICHOST);
    if (rc != 0) wxnetTrace("swxnetAddrNtoP:getnameinfo error: %s\n", gai_strerror(rc));
    return rc;
}

uint32_t wxnetAddrNtoP(const wxnetBinAddrT *addr, char *text)
{
    wxnetTrace("--> wxnetAddrNtoP\n");
    if (!addr || !text) return WXNET_FAILURE;
    const uint32_t rc = swxnetAddrNtoP(addr, text) == 0 ? 0 : 2;
    wxnetTrace("<-- wxnetAddrNtoP: rc = %u\n", rc);
    return rc;
}

// ---- Reverse lookups ---------------------------------------------------------------

int swxnetGetHostByAddr(const char *addrText, char *buf, uint32_t size)
{
    wxnetTrace("==> swxnetGetHostByAddr\n");
    struct addrinfo *res = nullptr;
    // The text must be a numeric address. A bad argument stops the test before the lookup, so
    // there is no list to free on this path.
    if (!addrText || !buf || size == 0 || swxnetGetAddrInfo(addrText, nullptr, 4, 0, &res) != 0) {
        wxnetTrace("<== swxnetGetHostByAddr:error=%d\n", -1);
        return -1;
    }
    int rc = -1;
    for (const struct addrinfo *e = res; e; e = e->ai_next) {
        if (!x_IsInet(e->ai_family)) continue;
        // NI_NAMEREQD makes an address without a name an error; otherwise getnameinfo would put
        // the numeric text into buf as if it were a name. After a failure the next address is
        // tried, and the last error is returned if none succeeds.
        rc = getnameinfo(e->ai_addr, e->ai_addrlen, buf, size, nullptr, 0, NI_NAMEREQD);
        if (rc == 0) {
            wxnetTrace("addrgethost: %s\n", buf);
            break;
        }
        wxnetTrace("getnameinfo: %s\n", gai_strerror(rc));
    }
    swxnetFreAddrInfo(res);
    wxnetTrace("<== swxnetGetHostByAddr:error=%d\n", rc);
    return rc;
}

uint32_t wxnetGetHostByAddr(const char *addrText, char *buf, uint32_t size, wxnetErrT *err, wxnetHostCb cb,
                            void *cbData)
{
    if (err) memset(err, 0, sizeof *err);
    if (!cb) {
        if (swxnetGetHostByAddr(addrText, buf, size) == 0) return WXNET_OK;
        if (err) *err = {WXNET_CMD_RESOLVE, WXNET_FAILURE, 0, 0};
        return WXNET_FAILURE;
    }
    if (!wxnetObjPool) {
        if (err) *err = {WXNET_CMD_RESOLVE, WXNET_FAILURE, 0, 0};
        return WXNET_FAILURE;
    }
    wxnetOpT *op = wxnetiOpGet();
    op->code = wxnetOpHostByAddr;
    op->state = 1;
    op->u.host.addrText = addrText;
    // The buffer itself travels with the request, so the caller must keep it, and the address
    // text, until the callback has run.
    op->u.host.hostBuf = buf;
    op->u.host.bufSize = size;
    op->u.host.cb = cb;
    op->u.host.cbData = cbData;
    wxnetiOpDispatch(nullptr, op);
    return WXNET_QUEUED;
}

// ---- Socket addresses ----------------------------------------------------------------

uint32_t swxnetGetLocalAddr(int32_t sock, void *sa128, char *text46)
{
    struct sockaddr_storage ss;
    socklen_t len = sizeof ss;
    memset(&ss, 0, sizeof ss);
    if (getsockname(sock, reinterpret_cast<struct sockaddr *>(&ss), &len) != 0 || !x_IsInet(ss.ss_family)) {
        wxnetTrace("wxnetGetLocalAddr: getsockname error = %d\n", errno);
        return WXNET_FAILURE;
    }
    // The full sockaddr_storage is copied whatever the family, so the caller's buffer must be that
    // large. The bytes beyond the address are zero from the memset.
    if (sa128) memcpy(sa128, &ss, sizeof ss);
    // A failed text conversion is not an error here: the caller gets an empty string with
    // WXNET_OK.
    if (text46 && x_SaText(reinterpret_cast<struct sockaddr *>(&ss), len, text46) != 0) text46[0] = '\0';
    return WXNET_OK;
}

uint32_t swxnetGetRemoteAddr(int32_t sock, void *sa128, char *text46)
{
    struct sockaddr_storage ss;
    socklen_t len = sizeof ss;
    memset(&ss, 0, sizeof ss);
    const int rc = getpeername(sock, reinterpret_cast<struct sockaddr *>(&ss), &len);
    if (rc != 0 || !x_IsInet(ss.ss_family)) {
        wxnetTrace("wxnetGetRemoteAddr: getpeername err=%d af=%d syserr=%d\n", rc, ss.ss_family, errno);
        return WXNET_FAILURE;
    }
    if (sa128) memcpy(sa128, &ss, sizeof ss);
    // Unlike the local variant, a failed conversion fails the call, though sa128 has already been
    // filled by then.
    if (text46) {
        const int trc = x_SaText(reinterpret_cast<struct sockaddr *>(&ss), len, text46);
        if (trc != 0) {
            wxnetTrace("wxnetGetRemoteAddr: getnameinfo err=%d af=%d syserr=%d\n", trc, ss.ss_family, errno);
            return WXNET_FAILURE;
        }
    }
    return WXNET_OK;
}

// Either pointer may be null, in which case nothing is written. There is no result to test, so a
// conversion failure is not reported to the caller.
void swxnetGetAddrStr(const void *sa, uint64_t saLen, char *text46)
{
    if (!sa || !text46) return;
    (void)x_SaText(static_cast<const struct sockaddr *>(sa), static_cast<socklen_t>(saLen), text46);
}
