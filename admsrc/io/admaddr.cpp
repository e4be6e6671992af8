// Address texts, address and mask pairs, rule matching and tracked
// lookup results of the administration server.  The lookups, socket
// address texts and the masked comparison are the network layer's and
// the security module's; what is this server's own is its record's
// layout with the scope id (a rule on IPv6 also compares scopes), the
// "*" patterns of its address texts, and lookup results kept on a list
// with their magic so that the network's shutdown frees what is left.
#include <arpa/inet.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <string>

#include "diagnostics/admdg.h"
#include "diagnostics/wxdg.h"
#include "io/admutil.h"
#include "memmgr/admmm.h"
#include "net/wxnet.h"
#include "security/wxse.h"

namespace marlposta {

namespace {

constexpr uint32_t x_InfoMagic = 0x100faced;
// Texts of more than this are no address of ours.
constexpr size_t x_MaxText = 128;

int wxanetAddrInfoTracking = 0;
wxanetAddrInfo wxanetAddrInfoBank = {0, 0, &wxanetAddrInfoBank, &wxanetAddrInfoBank, nullptr};
// The records of tracked results, counted under the address usage; a
// result made while nothing is tracked comes from the default context.
wxmmCtx *wxanetMemCtx = nullptr;

// The network layer's lookup for stream sockets, with the system's
// lookup flags and family as this server's callers give them; null on
// failure or when nothing of IPv4 or IPv6 is found.
addrinfo *x_Lookup(const char *host, const char *service, int family, int flags)
{
    const uint32_t netFlags = ((flags & AI_PASSIVE) ? 1u : 0u) | ((flags & AI_NUMERICHOST) ? 4u : 0u) |
                              ((flags & AI_ADDRCONFIG) ? 8u : 0u);
    const uint32_t netFamily = family == AF_INET ? 2u : family == AF_INET6 ? 10u : 0u;
    addrinfo *res = nullptr;
    if (swxnetGetAddrInfo(host, service, netFlags, netFamily, &res) != 0) return nullptr;
    return res;
}

void x_Mapped(wxanetAddr *a)
{
    a->family = AF_INET6;
    a->scopeId = 0;
    memset(a->addr, 0, 10);
    a->addr[10] = 0xff;
    a->addr[11] = 0xff;
}

bool x_IsMapped(const wxanetAddr *a)
{
    static const uint8_t kPrefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
    return a->family == AF_INET6 && memcmp(a->addr, kPrefix, 12) == 0;
}

bool x_LocalScope(const wxanetAddr *a)
{
    // fe80::/10 (link-local) and fec0::/10 (site-local).
    return a->addr[0] == 0xfe && ((a->addr[1] & 0xc0) == 0x80 || (a->addr[1] & 0xc0) == 0xc0);
}

bool x_DottedQuad(const char *text)
{
    int a, b, c, d;
    char rest[x_MaxText + 1];
    return sscanf(text, "%d.%d.%d.%d%128s", &a, &b, &c, &d, rest) == 4;
}

// A full mask of the family with the wildcard bytes cleared.
void x_FullMask(int32_t family, const uint8_t wild[16], wxanetAddr *mask)
{
    memset(mask, 0, sizeof *mask);
    mask->family = family;
    const int first = family == AF_INET ? 12 : 0;
    for (int i = first; i < 16; ++i) mask->addr[i] = wild && wild[i] ? 0 : 0xff;
}

// One side of a text: its components in order ("*" rewritten as "0")
// with their first byte in the full 16-byte address, marking wildcards.
// A colon group is two bytes, a dotted component one.  The bytes the side
// takes, or -1.
int x_Side(const char *text, size_t len, int firstByte, bool dotsOnly, std::string *out, uint8_t wild[16],
           bool mark)
{
    int byte = firstByte;
    size_t i = 0;
    bool afterDot = false;
    while (i < len) {
        size_t j = i;
        while (j < len && text[j] != '.' && text[j] != ':') ++j;
        // A dotted component, also in the dotted tail of an IPv6 text.
        const bool dotted = dotsOnly || afterDot || (j < len && text[j] == '.');
        const int width = dotted ? 1 : 2;
        if (j == i) return -1;
        if (j - i == 1 && text[i] == '*') {
            out->push_back('0');
            if (mark)
                for (int w = 0; w < width; ++w)
                    if (byte + w < 16) wild[byte + w] = 1;
        } else {
            out->append(text + i, j - i);
        }
        byte += width;
        if (j < len) out->push_back(text[j]);
        afterDot = j < len && text[j] == '.';
        i = j + 1;
        if (j + 1 == len) return -1;   // a trailing separator
    }
    return byte - firstByte;
}

// A wildcard address: "*" components become "0" and their bytes leave the
// mask; the rewritten text is then parsed.
int wxanetAddriHandleAst(const char *text, wxanetAddr *addr, uint8_t wild[16])
{
    const size_t len = strlen(text);
    if (len < 2 || len > 61) return 2;
    memset(wild, 0, 16);
    std::string rewritten;
    if (!strchr(text, ':')) {
        if (x_Side(text, len, 12, true, &rewritten, wild, true) != 4) return 2;
        return wxanetAddrPtoN(rewritten.c_str(), addr);
    }
    const char *gap = strstr(text, "::");
    if (gap && strstr(gap + 1, "::")) return 2;
    if (!gap) {
        if (x_Side(text, len, 0, false, &rewritten, wild, true) != 16) return 2;
        return wxanetAddrPtoN(rewritten.c_str(), addr);
    }
    const size_t leftLen = static_cast<size_t>(gap - text);
    const char *right = gap + 2;
    const size_t rightLen = len - leftLen - 2;
    std::string l, r;
    uint8_t scratch[16] = {0};
    const int lb = leftLen ? x_Side(text, leftLen, 0, false, &l, wild, true) : 0;
    const int rb = rightLen ? x_Side(right, rightLen, 0, false, &r, scratch, false) : 0;
    if (lb < 0 || rb < 0 || lb + rb > 14) return 2;
    r.clear();
    if (rightLen && x_Side(right, rightLen, 16 - rb, false, &r, wild, true) != rb) return 2;
    rewritten = l + "::" + r;
    return wxanetAddrPtoN(rewritten.c_str(), addr);
}

}  // namespace

int wxanetAddrPtoN(const char *text, wxanetAddr *out)
{
    if (!text || !out || strlen(text) > x_MaxText) return 2;
    addrinfo *res = x_Lookup(text, nullptr, AF_UNSPEC, AI_NUMERICHOST);
    if (!res) return 2;
    wxanetAddr a;
    const int rc = wxanetAddrSockAddrtoN(res->ai_addr, &a);
    swxnetFreAddrInfo(res);
    if (rc != 0) return 2;
    if (a.family == AF_INET) {
        if (strchr(text, ':')) x_Mapped(&a);
        else if (!x_DottedQuad(text)) return 2;
    }
    *out = a;
    return 0;
}

int wxanetAddrParseAddrMaskPair(const char *text, int wildcards, wxanetAddr *addr, wxanetAddr *mask)
{
    if (!text || !addr || !mask || strlen(text) >= x_MaxText) return 2;
    char copy[x_MaxText];
    snprintf(copy, sizeof copy, "%s", text);
    char *slash = strchr(copy, '/');
    const char *maskText = nullptr;
    if (slash) {
        *slash = '\0';
        maskText = slash + 1;
    }
    wxanetAddr a, m;
    uint8_t wild[16] = {0};
    if (wxanetAddrPtoN(copy, &a) != 0) {
        if (!wildcards || maskText || wxanetAddriHandleAst(copy, &a, wild) != 0) return 2;
    }
    if (!maskText) {
        x_FullMask(a.family, wild, &m);
    } else if (strchr(maskText, '.') || strchr(maskText, ':')) {
        if (wxanetAddrPtoN(maskText, &m) != 0) return 2;
    } else {
        int bits = 0;
        char rest[x_MaxText + 1];
        if (sscanf(maskText, "%d%128s", &bits, rest) != 1 || bits < 0) return 2;
        const int maxBits = a.family == AF_INET ? 32 : 128;
        if (bits > maxBits) bits = maxBits;
        memset(&m, 0, sizeof m);
        m.family = a.family;
        const int first = a.family == AF_INET ? 12 : 0;
        for (int i = 0; i < bits; ++i) m.addr[first + i / 8] |= static_cast<uint8_t>(0x80u >> (i % 8));
    }
    *addr = a;
    *mask = m;
    return 0;
}

bool wxanetAddrMatchRule(const wxanetAddr *a, const wxanetAddr *b, const wxanetAddr *mask)
{
    if (!a || !b || !mask) return false;
    // A rule on IPv6 holds on its own interface only.
    if (mask->family == AF_INET6 && a->scopeId != b->scopeId) return false;
    wxnetBinAddrT ba, bb, bm;
    wxanetAddrToBin(a, &ba);
    wxanetAddrToBin(b, &bb);
    wxanetAddrToBin(mask, &bm);
    return wxSecMatchAddrMask(&ba, &bb, &bm) != 0;
}

namespace {
typedef uint32_t (*x_NameFn)(int32_t, void *, char *);

// The socket's address as the network layer reads and writes it, with the
// port's decimal text.
int x_AddrStr(x_NameFn name, int fd, char *host, size_t hostSize, char *port, size_t portSize)
{
    sockaddr_storage ss{};
    char h[46] = "";
    if (name(fd, &ss, h) != 0) return 2;
    const unsigned p = ntohs(ss.ss_family == AF_INET ? reinterpret_cast<const sockaddr_in *>(&ss)->sin_port
                                                     : reinterpret_cast<const sockaddr_in6 *>(&ss)->sin6_port);
    if (host && hostSize) snprintf(host, hostSize, "%s", h);
    if (port && portSize) snprintf(port, portSize, "%u", p);
    return 0;
}
}  // namespace

int wxanetAddrGetPeerAddrStr(int fd, char *host, size_t hostSize, char *port, size_t portSize)
{
    return x_AddrStr(swxnetGetRemoteAddr, fd, host, hostSize, port, portSize);
}

int wxanetAddrGetSelfAddrStr(int fd, char *host, size_t hostSize, char *port, size_t portSize)
{
    return x_AddrStr(swxnetGetLocalAddr, fd, host, hostSize, port, portSize);
}

int wxanetAddrGetPeerAddr(int fd, wxanetAddr *out, uint16_t *port)
{
    sockaddr_storage ss{};
    socklen_t len = sizeof ss;
    if (!out || getpeername(fd, reinterpret_cast<sockaddr *>(&ss), &len) != 0) return 2;
    if (wxanetAddrSockAddrtoN(reinterpret_cast<sockaddr *>(&ss), out) != 0) return 2;
    if (port)
        *port = ss.ss_family == AF_INET ? reinterpret_cast<sockaddr_in *>(&ss)->sin_port
                                        : reinterpret_cast<sockaddr_in6 *>(&ss)->sin6_port;
    return 0;
}

void wxanetAddrInit(void)
{
    wxanetAddrInfoTracking = 1;
    wxanetAddrInfoBank.next = wxanetAddrInfoBank.prev = &wxanetAddrInfoBank;
    if (!wxanetMemCtx) wxanetMemCtx = wxmmCreateCtxF(wxmmUsageAddress, WXMM_COMMENT);
}

void wxanetAddrTerm(void)
{
    if (!wxanetAddrInfoTracking) return;
    wxanetAddrInfoTracking = 0;
    while (wxanetAddrInfoBank.next != &wxanetAddrInfoBank) {
        wxanetAddrInfo *h = wxanetAddrInfoBank.next;
        wxanetAddrInfoFree(&h);
    }
    if (wxanetMemCtx) wxmmFreeCtxF(wxanetMemCtx, 0, WXMM_COMMENT);
    wxanetMemCtx = nullptr;
}

int wxanetAddrInfoResolve(const char *host, const char *service, int family, int flags, wxanetAddrInfo **handle,
                          uint32_t *count)
{
    if (!handle) return 2;
    addrinfo *res = x_Lookup(host, service, family, flags);
    if (!res) return 2;
    uint32_t n = 0;
    for (addrinfo *r = res; r; r = r->ai_next) n += r->ai_family == AF_INET || r->ai_family == AF_INET6;
    wxmmCtx *ctx = wxanetAddrInfoTracking && wxanetMemCtx ? wxanetMemCtx : pDefaultCtx_wxmmg;
    auto *h = static_cast<wxanetAddrInfo *>(
        wxmmMallocF(ctx, static_cast<int32_t>(sizeof(wxanetAddrInfo)), &initValZero_wxmmg, WXMM_COMMENT));
    if (!h) {
        swxnetFreAddrInfo(res);
        return 2;
    }
    h->magic = x_InfoMagic;
    h->count = n;
    h->result = res;
    h->next = h->prev = h;
    if (wxanetAddrInfoTracking) {
        h->prev = wxanetAddrInfoBank.prev;
        h->next = &wxanetAddrInfoBank;
        wxanetAddrInfoBank.prev->next = h;
        wxanetAddrInfoBank.prev = h;
    }
    *handle = h;
    if (count) *count = n;
    return 0;
}

namespace {
const addrinfo *x_Entry(const wxanetAddrInfo *h, uint32_t n)
{
    if (!h || h->magic != x_InfoMagic) {
        wxdgasrt(__LINE__, __FILE__, wxdgasrtEnd);
        return nullptr;
    }
    uint32_t k = 0;
    for (const addrinfo *r = h->result; r; r = r->ai_next) {
        if (r->ai_family != AF_INET && r->ai_family != AF_INET6) continue;
        if (k++ == n) return r;
    }
    return nullptr;
}
}  // namespace

int wxanetAddrInfoGetSockAddr(const wxanetAddrInfo *handle, uint32_t n, const struct sockaddr **sa, uint32_t *len,
                              int *family, int *type, int *protocol)
{
    const addrinfo *r = x_Entry(handle, n);
    if (!r) return 2;
    if (sa) *sa = r->ai_addr;
    if (len) *len = r->ai_addrlen;
    if (family) *family = r->ai_family;
    if (type) *type = r->ai_socktype;
    if (protocol) *protocol = r->ai_protocol;
    return 0;
}

int wxanetAddrInfoConvert(const wxanetAddrInfo *handle, uint32_t n, wxanetAddr *out)
{
    const addrinfo *r = x_Entry(handle, n);
    return r ? wxanetAddrSockAddrtoN(r->ai_addr, out) : 2;
}

void wxanetAddrInfoFree(wxanetAddrInfo **handle)
{
    if (!handle || !*handle) return;
    wxanetAddrInfo *h = *handle;
    if (h->result) swxnetFreAddrInfo(h->result);
    h->prev->next = h->next;
    h->next->prev = h->prev;
    h->magic = 0;
    wxmmFreeF(h, WXMM_COMMENT);
    *handle = nullptr;
}

bool wxanetAddrSame(const wxanetAddr *a, const wxanetAddr *b)
{
    if (!a || !b) return false;
    if (a->family == b->family) {
        if (a->family == AF_INET) return memcmp(a->addr + 12, b->addr + 12, 4) == 0;
        return a->family == AF_INET6 && memcmp(a->addr, b->addr, 16) == 0 &&
               (!(x_LocalScope(a) || x_LocalScope(b)) || a->scopeId == b->scopeId);
    }
    const wxanetAddr *six = a->family == AF_INET6 ? a : b;
    const wxanetAddr *four = a->family == AF_INET ? a : b;
    return four->family == AF_INET && x_IsMapped(six) && memcmp(six->addr + 12, four->addr + 12, 4) == 0;
}

bool wxanetAddrMatch(const wxanetAddrInfo *handle, const wxanetAddr *addr)
{
    if (!addr) return false;
    for (uint32_t n = 0; n < (handle ? handle->count : 0); ++n) {
        wxanetAddr e;
        if (wxanetAddrInfoConvert(handle, n, &e) == 0 && wxanetAddrSame(&e, addr)) return true;
    }
    return false;
}

}  // namespace marlposta
