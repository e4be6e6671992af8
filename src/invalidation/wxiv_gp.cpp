// Subscribers: caches that registered to receive this cache's
// invalidations, this cache's own identity as a sender of propagated
// messages, the sequence numbers of the messages received from other
// caches, and the host and address check of a message.
//
// Both lists are bounded and their entries expire: a table that any peer
// can make grow would in the end hold the memory of the process.  A
// subscriber that is no longer heard from (no announcement, no
// registration) for a day is taken off; an originator not heard from for
// a day is forgotten, which only means that its next number counts as its
// first.
#include "wxiv.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "cluster/wxcl.h"
#include "config/xmlcfg.h"
#include "fiber/async.h"
#include "frontend/wxfe.h"
#include "http/wxht.h"
#include "logging/wxlg.h"
#include "memmgr/wxmm.h"
#include "os/wxos.h"
#include "security/wxse.h"
#include "string/wxstr.h"
#include "threading/wxtd.h"
#include "wxiv_int.h"

wxnetBinAddrT my_ip = {};
char          my_ip_str[46] = "";
int32_t       my_port = 0;
int32_t       my_inv_port = 0;
int32_t       my_ssl = 0;
char          quenvarID[90] = "";
int32_t       quenvarIDLen = 0;
uint32_t gp_my_sequence_num = 1;

namespace {
// Records are added at the head; a removed one is kept (inactive) so that
// a peer fiber that still sends to it never sees it go, and is used again
// for the same cache or, when the list is full, for another one.
gp_subscriber *gp_subscriber_list = nullptr;
int32_t        total_gp_subscriber = 0;
int32_t        x_subscriberRecords = 0;

gp_sequence *gp_sequence_list = nullptr;
int32_t      total_gp_sequence = 0;

// The marker's storage: a record that is never on the list.
gp_subscriber x_ownMarker = {};

constexpr uint32_t kAuthHashMax = 128;
constexpr int32_t  kMaxSubscribers = 256;
constexpr int32_t  kMaxSequences = 1024;
constexpr int64_t  kEntryLifeSecs = 86400;
constexpr uint32_t kAddrTextMax = 47;

int x_DetailedLogging(void)
{
    const XMLCfg_InternalT *in = globalCfg.internal;
    return in && in->invalidation && in->invalidation->enableDetailedLogging;
}

int64_t x_Now(void) { return wxclNow(); }

// The IPv4 address that an address stands for: itself, or the last four
// bytes of an IPv4-mapped IPv6 address; null for any other.
const uint8_t *x_V4Bytes(const wxnetBinAddrT *a)
{
    if (a->family == 2) return a->addr;
    if (a->family != 10) return nullptr;
    for (int i = 0; i < 10; ++i)
        if (a->addr[i] != 0) return nullptr;
    if (a->addr[10] != 0xff || a->addr[11] != 0xff) return nullptr;
    return a->addr + 12;
}

int x_AddrUnset(const wxnetBinAddrT *a)
{
    const uint32_t n = a->family == 2 ? 4 : 16;
    for (uint32_t i = 0; i < n; ++i)
        if (a->addr[i] != 0) return 0;
    return 1;
}

// The IPv4 number of an address in host byte order, 0 for IPv6.
uint32_t x_V4Number(const wxnetBinAddrT *a)
{
    const uint8_t *b = a->family == 2 ? a->addr : nullptr;
    if (!b) return 0;
    return (uint32_t{b[0]} << 24) | (uint32_t{b[1]} << 16) | (uint32_t{b[2]} << 8) | b[3];
}

void x_AddrFromV4Number(uint32_t n, wxnetBinAddrT *out, char *text)
{
    memset(out, 0, sizeof *out);
    out->family = 2;
    out->addr[0] = static_cast<uint8_t>(n >> 24);
    out->addr[1] = static_cast<uint8_t>(n >> 16);
    out->addr[2] = static_cast<uint8_t>(n >> 8);
    out->addr[3] = static_cast<uint8_t>(n);
    if (text && wxnetAddrNtoP(out, text) != 0) text[0] = '\0';
}

// A word of at most kAddrTextMax characters that ends the text (blanks
// may follow): 1 with the word in out (48 bytes), else 0.
int x_LastWord(const char *p, char *out)
{
    while (*p == ' ' || *p == '\t') ++p;
    uint32_t n = 0;
    while (p[n] && p[n] != ' ' && p[n] != '\t' && p[n] != '\r' && p[n] != '\n') {
        if (n >= kAddrTextMax) return 0;
        out[n] = p[n];
        ++n;
    }
    out[n] = '\0';
    return n != 0;
}

// Bounded reading of "%u" or "%d" and a following ',' (blanks around):
// advances *pp; 1 when a number was read.
int x_Field(const char **pp, int64_t lo, int64_t hi, int64_t *out, int comma)
{
    const char *p = *pp;
    while (*p == ' ' || *p == '\t') ++p;
    int neg = 0;
    if (*p == '-' || *p == '+') neg = *p++ == '-';
    int64_t v = 0;
    uint32_t d = 0;
    while (*p >= '0' && *p <= '9') {
        if (++d > 10) return 0;
        v = v * 10 + (*p++ - '0');
    }
    if (!d) return 0;
    if (neg) v = -v;
    if (v < lo || v > hi) return 0;
    if (comma) {
        while (*p == ' ' || *p == '\t') ++p;
        if (*p != ',') return 0;
        ++p;
    }
    *out = v;
    *pp = p;
    return 1;
}

// The SSL kind of an invalidation listener from its protocol code; -1 for
// a code that names no kind (the start then fails rather than sending in
// the clear what was meant to go protected).
int32_t x_SslKindOfProtocol(uint32_t code)
{
    switch (code) {
    case 0: return 1;
    case 2: return 2;
    case 100: return 3;
    case 0x300: return 4;
    case 0x301: return 5;
    default: return -1;
    }
}

int32_t x_SslKindOfText(const char *v)
{
    if (!v) return 0;
    if (strcasecmp(v, "SSL") == 0) return 1;
    if (strcasecmp(v, "SSLV2") == 0) return 2;
    if (strcasecmp(v, "SSLV3_V2H") == 0) return 3;
    if (strcasecmp(v, "SSLV3") == 0) return 4;
    if (strcasecmp(v, "TLSV1") == 0) return 5;
    return 0;
}

// Steps 1 to 4 of the identity: 1, or 0 when no address could be found
// or a listener names an SSL protocol of no kind.
int x_ComputeIdentity(void)
{
    const XMLCfg_ClusterT *cl = globalCfg.cluster;
    for (int32_t i = 0; cl && i < cl->numInfo; ++i) {
        const char *n = cl->info[i].name, *v = cl->info[i].value;
        if (!n || !v) continue;
        if (strcasecmp(n, "CLUSTER_IP") == 0) {
            wxnetBinAddrT a{};
            if (wxnetAddrPtoN(v, &a, 0, 1, 0) == 0) my_ip = a;
        } else if (strcasecmp(n, "CLUSTER_NORM_PORT") == 0) {
            my_port = atoi(v);
        } else if (strcasecmp(n, "CLUSTER_INV_PORT") == 0) {
            my_inv_port = atoi(v);
        } else if (strcasecmp(n, "CLUSTER_INV_SSL") == 0) {
            my_ssl = x_SslKindOfText(v);
        }
    }
    if (x_AddrUnset(&my_ip) || my_port == 0 || my_inv_port == 0) {
        for (HTTP_PortInfo *p = g_HTTPState.portsBegin; p && p < g_HTTPState.portsEnd; ++p) {
            if (p->portType == XMLCfg_PortNorm) {
                if (my_port == 0) my_port = p->port;
            } else if (p->portType == XMLCfg_PortInval) {
                if (!x_AddrUnset(&my_ip) && my_inv_port != 0) continue;
                wxnetBinAddrT two[2];
                const uint32_t n = p->addrList ? wxnetAddrGet(static_cast<wxnetAddrListT *>(p->addrList), two, 2) : 0;
                if (n == 0) return 0;
                const wxnetBinAddrT *pick = &two[0];
                if (two[0].family != 2 && n > 1 && two[1].family == 2) pick = &two[1];
                my_ip = *pick;
                my_inv_port = p->port;
                if (!p->sslEnabled) {
                    my_ssl = 0;
                } else {
                    const int32_t k = x_SslKindOfProtocol(p->sslProtocol);
                    if (k < 0) return 0;
                    my_ssl = k;
                }
            }
        }
    }
    if (x_AddrUnset(&my_ip) && !gpGetDefaultAddress(&my_ip)) return 0;
    if (wxnetAddrNtoP(&my_ip, my_ip_str) != 0) return 0;
    const int n = snprintf(quenvarID, sizeof quenvarID, "%d, %s", my_port, my_ip_str);
    quenvarIDLen = n > 0 && n < static_cast<int>(sizeof quenvarID) ? n : static_cast<int32_t>(sizeof quenvarID - 1);
    return 1;
}

void x_Audit(int eventType, int ok, int row, const char *who, wxfeCtxT *conn = nullptr)
{
    wxlgAuditDetail d{};
    d.text2 = who && *who ? who : "-";
    d.authMethod = "-";
    d.remoteAddr = who;
    d.feCtx = conn;
    wxlgAuditRept(eventType, ok, row, &d);
}

constexpr int kAuditCreatePeerAssoc = 8, kAuditTerminatePeerAssoc = 10;
constexpr int kAuditRowPeerCreated = 37, kAuditRowPeerTerminated = 40;

// Takes expired subscribers off (their records stay for reuse).
void x_ExpireSubscribers(int64_t now)
{
    for (gp_subscriber *s = gp_subscriber_list; s; s = s->next)
        if (s->active && now - s->lastSeen > kEntryLifeSecs) gp_remove_subscriber(s);
}

// A record for a new subscriber: a fresh one while the list has room,
// else an inactive one that no propagation uses any more; null when the
// list is full of subscribers in use.
gp_subscriber *x_FreeRecord(void)
{
    if (x_subscriberRecords < kMaxSubscribers) {
        auto *s = static_cast<gp_subscriber *>(
            wxmmMallocF(pDefaultCtx_wxmmg, static_cast<int32_t>(sizeof(gp_subscriber)), &initValZero_wxmmg, WXMM_COMMENT));
        if (!s) return nullptr;
        s->next = gp_subscriber_list;
        gp_subscriber_list = s;
        ++x_subscriberRecords;
        return s;
    }
    for (gp_subscriber *s = gp_subscriber_list; s; s = s->next) {
        if (s->active || wxvbctChanBusy(&s->chan)) continue;
        if (s->invAddress) wxnetAddrRel(s->invAddress);
        gp_subscriber *keepNext = s->next;
        memset(s, 0, sizeof *s);
        s->next = keepNext;
        return s;
    }
    return nullptr;
}
}  // namespace

gp_subscriber *const gp_own_address = &x_ownMarker;

int gp_init(void)
{
    memset(&my_ip, 0, sizeof my_ip);
    quenvarIDLen = 0;
    gp_subscriber_list = nullptr;
    total_gp_subscriber = 0;
    x_subscriberRecords = 0;
    gp_sequence_list = nullptr;
    total_gp_sequence = 0;
    gp_my_sequence_num = 1;
    return gp_prepare_headers();
}

int gp_prepare_headers(void)
{
    if (quenvarIDLen == 0 && !x_ComputeIdentity()) {
        _gp_header[0] = _gp_register_header[0] = '\0';
        _gp_header_len = _gp_register_header_len = 0;
        return 0;
    }
    const int32_t v4 = static_cast<int32_t>(x_V4Number(&my_ip));
    int n = snprintf(_gp_header, sizeof _gp_header, "%d, %d, %s", v4, my_port, my_ip_str);
    _gp_header_len = n > 0 && n < static_cast<int>(sizeof _gp_header) ? n : 0;
    // What this cache registers with its origins is a random token of its
    // own: a password hash sent there would be the password itself.
    const char *token = wxSecPeerToken();
    n = token ? snprintf(_gp_register_header, sizeof _gp_register_header, "%d,%d,%d,%d,%s,%s", v4, my_port, my_inv_port,
                         my_ssl, token, my_ip_str)
              : 0;
    _gp_register_header_len = n > 0 && n < static_cast<int>(sizeof _gp_register_header) ? n : 0;
    if (!_gp_register_header_len) _gp_register_header[0] = '\0';
    return 1;
}

const char *gpGetClusterQuenvarID(void)
{
    if (quenvarIDLen == 0 && !x_ComputeIdentity()) return nullptr;
    return quenvarID;
}

int gpGetDefaultAddress(wxnetBinAddrT *out)
{
    const char *host = globalCfg.cacheHostName;
    if (!host || !*host) return 0;
    const uint32_t family = globalCfg.ipv6Enabled && !*globalCfg.ipv6Enabled ? 2 : 0;
    wxnetAddrListT *list = nullptr;
    uint32_t count = 0;
    wxnetErrT err{};
    if (wxnetAddrResolve(host, "80", 0, family, &list, &count, &err, nullptr, nullptr) != 0 || !list) return 0;
    wxnetBinAddrT all[16];
    const uint32_t n = wxnetAddrGet(list, all, 16);
    wxnetAddrRel(list);
    for (uint32_t i = 0; i < n; ++i)
        if (all[i].family == 2) {
            *out = all[i];
            return 1;
        }
    for (uint32_t i = 0; i < n; ++i)
        if (all[i].family == 10) {
            *out = all[i];
            return 1;
        }
    return 0;
}

int gp_addr_equal(const wxnetBinAddrT *a, const wxnetBinAddrT *b)
{
    if (a->family == b->family) {
        if (a->family == 2) return memcmp(a->addr, b->addr, 4) == 0;
        if (a->family == 10) return memcmp(a->addr, b->addr, 16) == 0;
        return 0;
    }
    const uint8_t *a4 = x_V4Bytes(a), *b4 = x_V4Bytes(b);
    return a4 && b4 && memcmp(a4, b4, 4) == 0;
}

int gp_ip_to_addrObj(const wxnetBinAddrT *address, int32_t port, wxnetAddrListT **list)
{
    char host[46], service[16];
    if (address->family != 2 && address->family != 10) return 0;
    if (wxnetAddrNtoP(address, host) != 0) return 0;
    snprintf(service, sizeof service, "%d", port);
    uint32_t count = 0;
    wxnetErrT err;
    constexpr uint32_t kNumericHost = 4, kConfiguredFamilies = 8;
    if (wxnetAddrResolve(host, service, kNumericHost | kConfiguredFamilies, 0, list, &count, &err, nullptr, nullptr) != 0)
        return 0;
    if (!*list || count == 0) {
        if (*list) wxnetAddrRel(*list);
        *list = nullptr;
        return 0;
    }
    return 1;
}

gp_subscriber *gp_insert_subscriber(const char *addressText, const wxnetBinAddrT *address, int32_t port,
                                    int32_t invPort, const char *authHash, int32_t sslKind, int lookupOnly)
{
    if (!address) return nullptr;
    if (!x_AddrUnset(&my_ip) && gp_addr_equal(address, &my_ip) && port == my_port) {
        if (x_DetailedLogging()) wxlgReport_Inform(11751, wxlgModInvalidation, wxlgSevDebug, addressText ? addressText : "", port);
        return gp_own_address;
    }
    const int64_t now = x_Now();
    x_ExpireSubscribers(now);
    for (gp_subscriber *s = gp_subscriber_list; s; s = s->next) {
        if (!s->active || s->port != port || !gp_addr_equal(&s->address, address)) continue;
        s->lastSeen = now;
        // A registration again (the cache restarted and has a new token)
        // replaces the credential of the record.
        if (!lookupOnly && authHash && *authHash) {
            const size_t n = strnlen(authHash, kAuthHashMax);
            memcpy(s->authHash, authHash, n);
            s->authHash[n] = '\0';
        }
        return s;
    }
    if (lookupOnly) return nullptr;
    // An SSL kind this cache does not know is refused: the messages would
    // otherwise go in the clear to a cache that asked for them protected.
    if (sslKind < 0 || sslKind > 5) return nullptr;
    if (!authHash || !*authHash) return nullptr;

    wxnetAddrListT *inv = nullptr;
    if (!gp_ip_to_addrObj(address, invPort, &inv)) return nullptr;
    // The same cache registering again after it was taken off gets its old
    // record back, so that its numbers go on where they stopped (it then
    // sees the gap of what it missed).
    gp_subscriber *s = nullptr;
    for (gp_subscriber *r = gp_subscriber_list; r && !s; r = r->next)
        if (!r->active && r->port == port && gp_addr_equal(&r->address, address)) s = r;
    if (s) {
        if (s->invAddress) wxnetAddrRel(s->invAddress);
        s->chan.nextSeq += 1;
    } else {
        s = x_FreeRecord();
        if (!s) {
            wxnetAddrRel(inv);
            return nullptr;
        }
        s->chan.nextSeq = 1;
    }
    s->address = *address;
    s->port = port;
    if (addressText) snprintf(s->addressText, sizeof s->addressText, "%s", addressText);
    else if (wxnetAddrNtoP(address, s->addressText) != 0) s->addressText[0] = '\0';
    s->invAddress = inv;
    s->invPort = invPort;
    const size_t n = strnlen(authHash, kAuthHashMax);
    memcpy(s->authHash, authHash, n);
    s->authHash[n] = '\0';
    s->sslKind = sslKind;
    s->failCount = 0;
    s->active = 1;
    s->lastSeen = now;
    ++total_gp_subscriber;
    if (x_DetailedLogging()) wxlgReport_Inform(11739, wxlgModInvalidation, wxlgSevDebug, s->addressText, port);
    // The registration comes with a request that a connection fiber serves:
    // the audit names that connection (its execution context and peer).
    const Fiber *f = Async_GetCurrentFiber();
    wxfeCtxT *conn = f && f->afType == FiberTypeConnection ? static_cast<wxfeCtxT *>(gp_req_pparams()) : nullptr;
    x_Audit(kAuditCreatePeerAssoc, 1, kAuditRowPeerCreated, s->addressText, conn);
    return s;
}

gp_subscriber *gp_get_subscriber_list(void) { return gp_subscriber_list; }

void *gp_req_pparams(void)
{
    if (!wxtdThread_bInMainServiceThread()) return nullptr;
    const Fiber *f = Async_GetCurrentFiber();
    return f && f->pTop ? f->pTop->pArg : nullptr;
}

int32_t gp_get_subscriber_total(void) { return total_gp_subscriber; }

void gp_increase_fail_count(gp_subscriber *s)
{
    if (!s || !s->active) return;
    ++s->failCount;
    const uint32_t cfg = wxivSettings()->maxGpConnectionRetries;
    const int32_t limit = cfg == 0 ? 3 : static_cast<int32_t>(cfg > 0x7fffffff ? 0x7fffffff : cfg);
    if (s->failCount > limit) gp_remove_subscriber(s);
}

void gp_remove_subscriber(gp_subscriber *s)
{
    if (!s || !s->active) return;
    --total_gp_subscriber;
    wxlgReport_Inform(11735, wxlgModInvalidation, wxlgSevNotification, s->addressText, s->port);
    x_Audit(kAuditTerminatePeerAssoc, 0, kAuditRowPeerTerminated, s->addressText);
    s->active = 0;
}

uint32_t gp_get_my_sequence_num(void) { return gp_my_sequence_num++; }

int gp_retrieve_seq_from_header(wxivInvParamsT *params, gp_sender *sender, uint32_t *seq)
{
    if (!params || !sender) return 0;
    const char *p = params->iccFields;
    int64_t v4 = 0, port = 0, num = 0, sum = 0, member = 0;
    char text[48];
    memset(sender, 0, sizeof *sender);
    if (params->iccKind == H_Inv) {
        if (!x_Field(&p, 0, UINT32_MAX, &v4, 1) || !x_Field(&p, INT32_MIN, INT32_MAX, &port, 1)) return 0;
        const char *afterSeq = p;
        if (!x_Field(&p, INT32_MIN, INT32_MAX, &num, 0)) return 0;
        const char *q = p;
        while (*q == ' ' || *q == '\t') ++q;
        if (*q == ',' && x_LastWord(q + 1, text)) {
            if (wxnetAddrPtoN(text, &sender->address, 0, 0, 0) != 0) return 0;
            snprintf(sender->addressText, sizeof sender->addressText, "%s", text);
        } else if (v4 != 0 && (*q == '\0' || *q == ',')) {
            x_AddrFromV4Number(static_cast<uint32_t>(v4), &sender->address, sender->addressText);
        } else {
            (void)afterSeq;
            return 0;
        }
    } else if (params->iccKind == C_Inv) {
        if (!x_Field(&p, 0, UINT32_MAX, &sum, 1) || !x_Field(&p, 0, UINT32_MAX, &v4, 1) ||
            !x_Field(&p, INT32_MIN, INT32_MAX, &port, 1))
            return 0;
        const int comma = [&] {
            const char *q = p;
            while (*q && *q != ',') ++q;
            return *q == ',';
        }();
        if (!x_Field(&p, INT32_MIN, INT32_MAX, &num, comma)) return 0;
        if (comma && x_Field(&p, 0, UINT32_MAX, &member, 1) && x_LastWord(p, text)) {
            // Only a message whose sender was found to be that member
            // changes the member's contact time.
            const int32_t count = globalClusterParameters ? globalClusterParameters->memberCount : 0;
            if (params->fromMember && member < count && clusterMembersTable) clusterMembersTable[member].lastContact = wxclNow();
            if (wxnetAddrPtoN(text, &sender->address, 0, 0, 0) != 0) return 0;
            snprintf(sender->addressText, sizeof sender->addressText, "%s", text);
        } else if (v4 != 0) {
            x_AddrFromV4Number(static_cast<uint32_t>(v4), &sender->address, sender->addressText);
        } else {
            return 0;
        }
    } else {
        return 0;
    }
    sender->port = static_cast<int32_t>(port);
    sender->seq = static_cast<uint32_t>(num);
    if (seq) *seq = sender->seq;
    return 1;
}

uint32_t gp_retrieve_seq_from_header_default(wxivInvParamsT *params, gp_sender *sender)
{
    uint32_t seq = 0;
    if (gp_retrieve_seq_from_header(params, sender, &seq)) return seq;
    memset(sender, 0, sizeof *sender);
    sender->address = my_ip;
    sender->port = my_port;
    snprintf(sender->addressText, sizeof sender->addressText, "%s", my_ip_str);
    if (params->propagationSeq == -1) params->propagationSeq = static_cast<int32_t>(gp_get_my_sequence_num());
    sender->seq = static_cast<uint32_t>(params->propagationSeq);
    return sender->seq;
}

int gp_insert_sequence(const char *addressText, const wxnetBinAddrT *address, int32_t port, uint32_t seq)
{
    const int64_t now = x_Now();
    gp_sequence *oldest = nullptr;
    for (gp_sequence *e = gp_sequence_list; e; e = e->next) {
        if (e->port == port && gp_addr_equal(&e->address, address) && now - e->lastSeen <= kEntryLifeSecs) {
            if (x_DetailedLogging())
                wxlgReport_Inform(11741, wxlgModInvalidation, wxlgSevDebug, e->addressText, port, e->lastSeq, seq);
            e->lastSeen = now;
            if (seq == 1 || seq == e->lastSeq + 1) {
                e->lastSeq = seq;
                return 1;
            }
            if (seq <= e->lastSeq) return 2;
            e->lastSeq = seq;
            return 3;
        }
        if (!oldest || e->lastSeen < oldest->lastSeen) oldest = e;
    }
    // A new originator (or one forgotten): the oldest entry is reused once
    // the table is full or the entry expired.
    gp_sequence *e = nullptr;
    if (oldest && (total_gp_sequence >= kMaxSequences || now - oldest->lastSeen > kEntryLifeSecs)) {
        e = oldest;
    } else {
        e = static_cast<gp_sequence *>(
            wxmmMallocF(pDefaultCtx_wxmmg, static_cast<int32_t>(sizeof(gp_sequence)), &initValZero_wxmmg, WXMM_COMMENT));
        if (!e) return 0;
        e->next = gp_sequence_list;
        gp_sequence_list = e;
        ++total_gp_sequence;
    }
    e->address = *address;
    e->port = port;
    snprintf(e->addressText, sizeof e->addressText, "%s", addressText ? addressText : "");
    e->lastSeq = seq == 0 ? 1 : seq;
    e->lastSeen = now;
    return 0;
}

int gp_drop_redundant_inv_msg(wxivInvParamsT *params, int32_t *missed)
{
    if (missed) *missed = 0;
    gp_sender s;
    uint32_t seq = 0;
    if (!gp_retrieve_seq_from_header(params, &s, &seq)) return 0;
    switch (gp_insert_sequence(s.addressText, &s.address, s.port, seq)) {
    case 2:
        wxlgReport_Inform(11730, wxlgModInvalidation, wxlgSevWarning, s.addressText, s.port);
        return 1;
    case 3:
        wxlgReport_Inform(11737, wxlgModInvalidation, wxlgSevWarning, s.addressText, s.port);
        if (missed) *missed = 1;
        return 0;
    default:
        return 0;
    }
}

int gp_request_ip_host_ip_mismatch(wxivInvKeyList *list, wxivInvParamsT *params)
{
    const wxnetBinAddrT *client = params->clientAddr;
    static const uint8_t kV6Loop[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    const uint8_t *c4 = client ? x_V4Bytes(client) : nullptr;
    const int loopback = client && ((c4 && c4[0] == 127 && c4[1] == 0 && c4[2] == 0 && c4[3] == 1) ||
                                    (client->family == 10 && memcmp(client->addr, kV6Loop, 16) == 0));
    if ((loopback && !params->pageHost) || (params->iccKind == C_Inv && params->fromMember)) {
        params->hostCheck = 0;
        return 0;
    }
    const int detail = x_DetailedLogging();
    for (int32_t i = 0; list && i < list->numObjects; ++i) {
        if (!list->objects[i]->host || !list->objects[i]->host[0]) {
            if (detail) wxlgReport_Inform(11753, wxlgModInvalidation, wxlgSevDebug, "", ": Hostname is required.");
            return 1;
        }
    }
    for (int32_t i = 0; list && i < list->numObjects; ++i) {
        wxivInvObject *o = list->objects[i];
        if (params->pageHost) {
            if (strcasecmp(o->host, params->pageHost) != 0) {
                if (detail) wxlgReport_Inform(11753, wxlgModInvalidation, wxlgSevDebug, o->host, ": no site matches it.");
                return 1;
            }
            // Only the documents of the page's own site: the rows of the
            // site-pattern table that its host matches.
            if (params->pageSite >= 0 && params->pageSite < o->numSitePatternMarks) o->sitePatternMarks[params->pageSite] = 1;
            const wxtx ph{static_cast<uint32_t>(strlen(params->pageHost)), const_cast<char *>(params->pageHost)};
            for (int32_t r = 0; r < sitePatternCount && r < o->numSitePatternMarks; ++r) {
                const wxosSitePatternT *sp = &sitePatternTab[r];
                const wxtx pat{sp->hostPatternLen, sp->hostPattern};
                if (sp->hostPattern && wxtxPatternMatch(&ph, &pat, 1)) o->sitePatternMarks[r] = 1;
            }
            continue;
        }
        const wxtx host{static_cast<uint32_t>(strlen(o->host)), o->host};
        int matched = 0, passed = 0;
        for (int32_t r = 0; r < sitePatternCount; ++r) {
            const wxosSitePatternT *sp = &sitePatternTab[r];
            if (!sp->hostPattern) continue;
            const wxtx pat{sp->hostPatternLen, sp->hostPattern};
            if (!wxtxPatternMatch(&host, &pat, 1)) continue;
            matched = 1;
            for (uint16_t h = 0; client && h < sp->originCount; ++h) {
                const int32_t os = sp->origins[h];
                if (os < 0 || os >= LBFO_numOS || !LBFO_originServers) continue;
                const wxnetAddrListT *addrs = LBFO_originServers[os].IPAddr;
                if (addrs && wxnetAddrFind(addrs, client)) {
                    if (r < o->numSitePatternMarks) o->sitePatternMarks[r] = 1;
                    passed = 1;
                    break;
                }
            }
        }
        if (!matched) {
            if (detail) wxlgReport_Inform(11753, wxlgModInvalidation, wxlgSevDebug, o->host, ": no site pattern matches it.");
            return 1;
        }
        if (!passed) {
            char text[46] = "";
            if (client && wxnetAddrNtoP(client, text) != 0) text[0] = '\0';
            if (detail) wxlgReport_Inform(11742, wxlgModInvalidation, wxlgSevDebug, text, o->host, ".");
            return 1;
        }
    }
    return 0;
}

int gp_reject_unknown_marlpost(void) { return 0; }
