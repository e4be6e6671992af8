// The dynamic origin: fragments whose host matches no site pattern are
// fetched from the host their page's markup names (routing sends only
// hosts that are configured origin servers here).  The hosts are resolved
// once and kept in a table of derived sites; the connect runs inside the
// fetch's fiber as a sub-call.
#include "wxdyn.h"

#include <cstdio>
#include <cstring>
#include <arpa/inet.h>

#include "config/xmlcfg.h"
#include "logging/wxlg.h"
#include "memmgr/wxmm.h"
#include "net/wxnet.h"
#include "os/wxos.h"
#include "statistics/wxsm.h"
#include "string/wxstr.h"

// Resolves a "name:port" text once and shares the address list among the fetches that name it. A
// fetch enters through DynamicOS_ConnectAsync, which pushes getConnectionToDerivedSite; that finds
// or adds the table entry, resolves it or waits for the fiber already doing so, and connects. The
// entry's flags steer this: 2 makes later fibers wait, 1 lets them connect at once, and 0 means
// there are no usable addresses. Whoever ends a resolution must change the flags before
// broadcasting, because woken fibers decide by them alone.
struct wxdynSiteT {
    wxdynSiteT     *next;
    char            host[256];
    uint32_t        hostLen;
    uint32_t        flags;        // 1 resolved, 2 resolving, 8 kept
    int64_t         lastUse;
    // Tick at which the last lookup delivered its outcome, good or bad; 0 means none has yet.
    int64_t         resolvedAt;
    CondVar         waiters;
    wxnetAddrListT *addrs;
    uint32_t        count;
};

wxdynSiteT *dynamicSiteTab = nullptr;
// Counts the entries linked in dynamicSiteTab, not those on the free list; eviction by age starts
// at 1000.
uint32_t dynamicSiteCount = 0;
wxdynSiteT *freeDynamicSiteList = nullptr;
uint64_t DynamicOS_ResolutionsStarted = 0;

namespace {
constexpr int64_t kEvictAge = 18000;
constexpr int64_t kReresolveAge = 6000;
const uint8_t kZero = 0;

enum : int32_t { kLookup = 0, kWoken = 11, kResolved = 12, kConnected = 13 };

// State of one connect sub-call, kept across its waits. It arrives zeroed, so reresolved starts at
// 0 and permits a single repeat resolution.
struct CallBlockT {
    uint32_t       *result;
    uint64_t        timeout;
    const char     *host;
    wxosConnInfoT  *ci;
    int32_t         https;
    wxdynSiteT     *entry;
    wxnetErrT       err;
    char            name[256];
    char            port[16];
    int32_t         reresolved;
};

int64_t x_Now(void) { return static_cast<int64_t>(statistics_timerCount.load()); }
// Gives 2 only when the setting is present and zero; an absent setting gives 0, as a non-zero one
// does.
uint32_t x_Family(void) { return globalCfg.ipv6Enabled && *globalCfg.ipv6Enabled == 0 ? 2 : 0; }

// Entries are allocated ten at a time and recycled through the free list. The condition variable
// is set up only here, while a recycled entry keeps its old field values, so the lookup must set
// the others itself.
wxdynSiteT *x_NewEntry(void)
{
    if (!freeDynamicSiteList) {
        auto *block = static_cast<wxdynSiteT *>(
            wxmmMallocF(pLifetimeCtx_wxmmg, static_cast<int32_t>(sizeof(wxdynSiteT)) * 10, &kZero, WXMM_COMMENT));
        for (int i = 0; i < 10; ++i) {
            CondVar_Init(&block[i].waiters);
            block[i].next = freeDynamicSiteList;
            freeDynamicSiteList = &block[i];
        }
    }
    wxdynSiteT *e = freeDynamicSiteList;
    freeDynamicSiteList = e->next;
    return e;
}

// Host names are letters, digits, dots, hyphens and underscores; an IPv6
// literal is bracketed hexadecimal digits, colons and dots.
bool x_NameChars(const char *s, size_t n, bool v6)
{
    for (size_t i = 0; i < n; ++i) {
        const char c = s[i];
        const bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || c == ':' ||
                        c == '.' || (!v6 && ((c >= 'g' && c <= 'z') || (c >= 'G' && c <= 'Z') || c == '-' || c == '_'));
        if (!ok) return false;
    }
    return true;
}

// The result is stored before the sub-call ends, since the fetch reads it as soon as it is called
// again.
int32_t x_End(CallBlockT *b, uint32_t result)
{
    *b->result = result;
    return ASYNC_STATE_DONE;
}

// Begins a resolution and returns the next state. A lookup that finishes at once and one still
// pending both continue in kResolved; an immediate failure clears the mark, wakes the waiters and
// ends the call.
int32_t x_StartResolve(CallBlockT *b)
{
    wxdynSiteT *e = b->entry;
    // Set before the lookup starts, so that fibers arriving meanwhile wait instead of resolving
    // the same host again. It also drops the resolved bit, as the old addresses are released
    // below.
    e->flags = 2;
    uint16_t port = 0;
    const uint32_t nlen = DynamicOS_SplitHost(e->host, b->name, sizeof b->name, &port);
    if (nlen == 0 || nlen > 255) {
        e->flags = 0;
        wxlgReport_Inform(11295, wxlgModOs, wxlgSevAlert, e->host);
        CondVar_Broadcast(&e->waiters);
        return x_End(b, wxosRcTimeInRange);
    }
    // The port comes back in network order and is turned round before it is printed as decimal
    // text.
    snprintf(b->port, sizeof b->port, "%d", ntohs(port));
    if (e->addrs) {
        wxnetAddrRel(e->addrs);
        e->addrs = nullptr;
    }
    // kResolved judges the outcome by err.pri, so an error left from an earlier attempt must not
    // survive.
    memset(&b->err, 0, sizeof b->err);
    ++DynamicOS_ResolutionsStarted;
    const uint32_t rc = wxnetfbResolve(b->name, b->port, 0, x_Family(), &e->addrs, &e->count, &b->err);
    if (rc == 1) {
        wxlgReport_Inform(11290, wxlgModOs, wxlgSevTrace, e->host);
        return kResolved;
    }
    if (rc == 0) return kResolved;
    e->flags = 0;
    wxlgReport_Inform(11291, wxlgModOs, wxlgSevAlert, e->host);
    CondVar_Broadcast(&e->waiters);
    return x_End(b, wxosRcTimeInRange);
}

// Drops the failed connection, then resolves the host afresh if its addresses are at least 6000
// ticks old. With resolvedAt 1000, a failure at tick 7000 resolves again, while one at 6999 ends
// the call.
int32_t x_ConnectFailed(CallBlockT *b)
{
    wxdynSiteT *e = b->entry;
    if (b->ci->connection) {
        wxnetErrT err{};
        wxnetAbort(b->ci->connection, nullptr, nullptr, &err);
        // Cleared so that neither the abort state nor DynamicOS_Close touches the connection a
        // second time.
        b->ci->connection = nullptr;
    }
    if (!b->reresolved && x_Now() - e->resolvedAt >= kReresolveAge && !(e->flags & 2)) {
        // Marks the one retry as used: a second connect failure ends the call rather than looping
        // between resolving and connecting.
        b->reresolved = 1;
        wxlgReport_Inform(11293, wxlgModOs, wxlgSevTrace, e->host);
        return x_StartResolve(b);
    }
    wxlgReport_Inform(11294, wxlgModOs, wxlgSevTrace, e->host);
    CondVar_Broadcast(&e->waiters);
    return x_End(b, wxosRcTimeInRange);
}

// Reached from a lookup hit, after a resolution and after a wait, so it checks the entry again:
// the resolution waited for may have failed.
int32_t x_Connect(CallBlockT *b)
{
    wxdynSiteT *e = b->entry;
    if (!(e->flags & 1) || !e->addrs) {
        CondVar_Broadcast(&e->waiters);
        return x_End(b, wxosRcDynamicDnsFailure);
    }
    memset(&b->ci->err, 0, sizeof b->ci->err);
    wxnetsslCtxT *ssl = b->https ? static_cast<wxnetsslCtxT *>(g_ServPrefs.originSslContext) : nullptr;
    const uint32_t rc = wxnetfbConnect(wxOS_netUser, e->addrs, ssl, b->timeout, 0, 0, 0, 0, &b->ci->connection,
                                       &b->ci->err);
    // 1 means the connect is still under way and its outcome is read from ci->err in kConnected; 0
    // means it is already done.
    if (rc == 1) return kConnected;
    if (rc == 0) return x_End(b, 0);
    return x_ConnectFailed(b);
}

// Each return value is the state to run next. A new host normally passes kLookup, kResolved and
// kConnected; a fiber that arrives during the resolution passes kLookup, kWoken and kConnected.
int32_t getConnectionToDerivedSite(int32_t state, void **ppArg)
{
    CallBlockT *b = static_cast<CallBlockT *>(*ppArg);
    switch (state) {
    case kLookup: {
        const size_t len = strlen(b->host);
        wxdynSiteT *found = nullptr;
        const int64_t now = x_Now();
        // Walks by the address of the link, so an entry can be unlinked without tracking its
        // predecessor. The match is tested before eviction, so a lookup never drops the host it
        // wants, and entries behind the match are not examined.
        for (wxdynSiteT **pp = &dynamicSiteTab; *pp;) {
            wxdynSiteT *e = *pp;
            // The compared text includes the port, so one name with two ports has two entries.
            if (e->hostLen == len && memcmp(e->host, b->host, len) == 0) {
                e->lastUse = now;
                found = e;
                break;
            }
            // Each removal lowers the count, so eviction by age stops once 999 entries remain.
            // Entries being resolved are spared because a fiber still holds a pointer to them.
            const bool stale = dynamicSiteCount >= 1000 && now - e->lastUse > kEvictAge && !(e->flags & (2 | 8));
            // A failed entry is dropped only after its 6000-tick pause:
            // until then a request for it is answered at once.
            const bool failed = e->flags == 0 && now - e->resolvedAt >= kReresolveAge;
            if (stale || failed) {
                *pp = e->next;
                if (e->addrs) wxnetAddrRel(e->addrs);
                e->addrs = nullptr;
                e->next = freeDynamicSiteList;
                freeDynamicSiteList = e;
                --dynamicSiteCount;
                continue;
            }
            pp = &e->next;
        }
        if (!found) {
            // The host field has 256 bytes, so 255 characters and the NUL are the most that the
            // copy below can take.
            if (len > 255) {
                char n[24];
                snprintf(n, sizeof n, "%zu", len);
                wxlgReport_Inform(11296, wxlgModOs, wxlgSevError, n, b->host);
                return x_End(b, wxosRcDynamicDnsFailure);
            }
            found = x_NewEntry();
            memcpy(found->host, b->host, len + 1);
            found->hostLen = static_cast<uint32_t>(len);
            found->flags = 0;
            found->lastUse = now;
            found->resolvedAt = 0;
            found->addrs = nullptr;
            found->count = 0;
            found->next = dynamicSiteTab;
            dynamicSiteTab = found;
            ++dynamicSiteCount;
        }
        b->entry = found;
        if (found->flags & 2) {
            CondVar_Wait(&found->waiters);
            return kWoken;
        }
        // The age of the addresses is not checked here; old ones are tried first and renewed only
        // if the connect fails.
        if (found->flags & 1) return x_Connect(b);
        // After a failure at tick 10000, a request at 15999 is answered with 3, and one at 16000
        // resolves again.
        if (found->resolvedAt != 0 && now - found->resolvedAt < kReresolveAge) return x_End(b, 3);
        return x_StartResolve(b);
    }
    case kResolved: {
        wxdynSiteT *e = b->entry;
        e->resolvedAt = x_Now();
        // 0 is reserved for "never resolved"; without this step a failure at tick 0 would get no
        // pause.
        if (e->resolvedAt == 0) e->resolvedAt = 1;
        if (b->err.pri != 0 || !e->addrs) {
            e->flags = 0;
            wxlgReport_Inform(11295, wxlgModOs, wxlgSevWarning, e->host);
        } else {
            e->flags = 1;
            wxlgReport_Inform(11292, wxlgModOs, wxlgSevTrace, e->host);
        }
        // Waiters are released before this fiber connects, as each makes its own connection from
        // the shared addresses.
        CondVar_Broadcast(&e->waiters);
        return x_Connect(b);
    }
    case kWoken:
        if (b->entry->flags & 1) wxlgReport_Inform(11297, wxlgModOs, wxlgSevTrace, b->entry->host);
        return x_Connect(b);
    case kConnected:
        if (b->ci->err.pri != 0) return x_ConnectFailed(b);
        return x_End(b, 0);
    default:
        // The abort state: the fetch is going away.
        if (b->ci->connection) {
            wxnetErrT err{};
            wxnetAbort(b->ci->connection, nullptr, nullptr, &err);
            b->ci->connection = nullptr;
        }
        *b->result = WXNET_ABORTED;
        return ASYNC_STATE_DONE;
    }
}

void x_FreeBlock(void *arg)
{
    Fiber *f = Async_GetCurrentFiber();
    if (f) Async_FreeFiberSubBlkF(f, arg);
    else wxmmFreeF(arg, WXMM_COMMENT);
}

// CR, LF, NUL, blanks, slashes, "@" and the like have no place in a host
// text: such a host is never looked up.
bool x_HostTextSound(const char *host)
{
    if (!host || !*host) return false;
    for (const char *p = host; *p; ++p) {
        const unsigned char c = static_cast<unsigned char>(*p);
        if (c <= 0x20 || c >= 0x7f || c == '/' || c == '@' || c == '\\' || c == '?' || c == '#' || c == '%') return false;
    }
    return true;
}
}  // namespace

// Returns the name without brackets: "[::1]:8080" gives "::1", length 3, and port 8080. The
// outputs are written only when the whole text is valid.
uint32_t DynamicOS_SplitHost(const char *text, char *name, uint32_t size, uint16_t *port)
{
    while (*text == ' ' || *text == '\t') ++text;
    // The split is the string library's; a host a page named must besides
    // end in a colon and a decimal port from 1 to 65535 (read here, by
    // digits only), and its name must be a host name or an IPv6 address
    // that fits the caller's buffer.
    wxtx host;
    host.ptr = const_cast<char *>(text);
    host.len = static_cast<uint32_t>(strlen(text));
    uint16_t nbo = 0;
    if (parseSiteName(&host, &nbo) == 0) return 0;
    const bool v6 = *text == '[';
    // For a bracketed address the name ends at the closing bracket, so one more character is
    // skipped to reach the colon.
    const char *sep = host.ptr + host.len + (v6 ? 1 : 0);
    if (*sep != ':' || !sep[1]) return 0;
    uint32_t v = 0;
    for (const char *p = sep + 1; *p; ++p) {
        if (*p < '0' || *p > '9') return 0;
        v = v * 10 + static_cast<uint32_t>(*p - '0');
        // Testing after every digit keeps v from overflowing however long the text is: "65536"
        // goes from 6553 to 65536 and is refused.
        if (v >= 65536) return 0;
    }
    if (v == 0 || host.len >= size || !x_NameChars(host.ptr, host.len, v6)) return 0;
    memcpy(name, host.ptr, host.len);
    name[host.len] = 0;
    *port = htons(static_cast<uint16_t>(v));
    return host.len;
}

// The block keeps the result, host and ci pointers as given, so all three must stay valid until
// the sub-call ends. A refused host also returns 1, but with the result already set and no
// sub-call pushed.
int DynamicOS_ConnectAsync(uint32_t *result, uint64_t timeout, const char *host, wxosConnInfoT *ci, int32_t https)
{
    ci->state = wxosConnConnecting;
    // Only a host that a page's own markup named: a client's request never
    // chooses where the cache connects.
    if (!ci->req || !ci->req->hostFromMarkup || ci->req->pageAssemblyMode || !x_HostTextSound(host)) {
        *result = wxosRcDynamicNotAllowed;
        return 1;
    }
    Fiber *f = Async_GetCurrentFiber();
    auto *b = static_cast<CallBlockT *>(Async_GetFiberSubBlkF(f, sizeof(CallBlockT), &kZero));
    b->result = result;
    // A timeout of 0 is replaced by 10.
    b->timeout = timeout ? timeout : 10;
    b->host = host;
    b->ci = ci;
    b->https = https;
    Async_FiberDoCallWithFreeFunc(getConnectionToDerivedSite, b, x_FreeBlock);
    return 1;
}

void DynamicOS_Close(wxosConnInfoT *ci)
{
    if (ci->connection) {
        wxnetErrT err{};
        wxnetClose(ci->connection, 1, nullptr, nullptr, &err);
        ci->connection = nullptr;
    }
}

// Needs the full text with its port, and leaves lastUse alone, so asking does not delay eviction.
int32_t DynamicOS_EntryFlags(const char *host)
{
    for (wxdynSiteT *e = dynamicSiteTab; e; e = e->next)
        if (strcmp(e->host, host) == 0) return static_cast<int32_t>(e->flags);
    return -1;
}
