// The inter-cache control header "Quenvar-Control": the message kinds, how
// a received header is recognised and handled, and the header built for
// requests and responses.  A received header never travels further: the
// item is disabled when it is read.
//
// What a message may do depends on who sent it, never on what it says
// about its sender:
// - cluster messages (C_) count only from a configured member, at one of
//   the member's resolved client addresses, and only for the member
//   number found there;
// - a registration (H_Req_Reg) registers the TCP peer's own address; the
//   address the message names is not used;
// - this cache's registration, which carries its invalidation credential,
//   is sent only to a configured peer cache (a cluster member or one given
//   to iccSetPeerCaches); an origin that asks for it gets the plain
//   announcement.
// Header values are read with bounded fields, never into unbounded
// buffers.
#include "wxht_int.h"

#include <cstdio>
#include <cstring>

#include "cluster/wxcl.h"
#include "config/xmlcfg.h"
#include "diagnostics/wxdg.h"
#include "memmgr/wxmm.h"
#include "net/wxnet.h"

char    _gp_header[200] = "";
int32_t _gp_header_len = 0;
char    _gp_register_header[200] = "";
int32_t _gp_register_header_len = 0;
gp_subscriber *(*wxhticcSubscriberHook)(const char *, const wxnetBinAddrT *, int32_t, int32_t, const char *, int32_t,
                                        int) = nullptr;

const char *const ICC_FIELDS[11] = {"",      "H_Req",       "H_Req_Reg", "H_Res_Ask_Reg", "H_Res_Reg", "H_Inv",
                                    "C_Req", "C_Req_Error", "C_Req_Esi", "C_Inv",         ""};

namespace {
constexpr uint32_t kValueRoom = 512;
constexpr uint32_t kCredMax = 128;
constexpr uint32_t kAddrTextMax = 46;
constexpr uint32_t kPeerCachesMax = 64;

wxnetBinAddrT g_peerCaches[kPeerCachesMax];
uint32_t      g_peerCacheCount = 0;

static_assert(H_Req == 1 && H_Req_Reg == 2 && H_Res_Ask_Reg == 3 && H_Res_Reg == 4 && H_Inv == 5 && C_Req == 6 &&
                  C_Req_Error == 7 && C_Req_Esi == 8 && C_Inv == 9,
              "message kinds are a peer protocol");

int x_Inbound(void) { return globalCfg.security && globalCfg.security->enableInboundIcc; }
int x_Outbound(void) { return !globalCfg.security || globalCfg.security->enableOutboundIcc; }
int x_IgnoreChecksum(void)
{
    return globalCfg.internal && globalCfg.internal->misc && globalCfg.internal->misc->clusterIgnoreChecksum;
}

int x_SameAddr(const wxnetBinAddrT *a, const wxnetBinAddrT *b)
{
    static const uint8_t mapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
    auto v4 = [&](const wxnetBinAddrT *x) -> const uint8_t * {
        if (x->family == 2) return x->addr;
        if (x->family == 10 && memcmp(x->addr, mapped, 12) == 0) return x->addr + 12;
        return nullptr;
    };
    const uint8_t *a4 = v4(a), *b4 = v4(b);
    if (a4 || b4) return a4 && b4 && memcmp(a4, b4, 4) == 0;
    return a->family == 10 && b->family == 10 && memcmp(a->addr, b->addr, 16) == 0;
}

// ---- Bounded reading of the fields after the first ',' -------------------------
// The same reading as the scan formats of the message texts ("%d, %hu, %s"
// and its sisters: a ',' in the format matches a ',' and any blanks), with
// every field's width bounded.

struct x_Scan {
    const char *p;
    uint32_t    n;
    uint32_t    i;
};

void x_Ws(x_Scan *s)
{
    while (s->i < s->n && (s->p[s->i] == ' ' || s->p[s->i] == '\t' || s->p[s->i] == '\r' || s->p[s->i] == '\n'))
        ++s->i;
}

int x_Comma(x_Scan *s)
{
    x_Ws(s);
    if (s->i >= s->n || s->p[s->i] != ',') return 0;
    ++s->i;
    x_Ws(s);
    return 1;
}

// A decimal of at most 10 digits within [lo, hi].
int x_Num(x_Scan *s, int64_t lo, int64_t hi, int64_t *out)
{
    x_Ws(s);
    int neg = 0;
    if (s->i < s->n && (s->p[s->i] == '-' || s->p[s->i] == '+')) neg = s->p[s->i++] == '-';
    uint32_t d = 0;
    int64_t v = 0;
    while (s->i < s->n && s->p[s->i] >= '0' && s->p[s->i] <= '9') {
        if (++d > 10) return 0;
        v = v * 10 + (s->p[s->i++] - '0');
    }
    if (!d) return 0;
    if (neg) v = -v;
    if (v < lo || v > hi) return 0;
    *out = v;
    return 1;
}

// A word up to the next blank, of at most max characters, into buf: 1, 0
// when there is none, -1 when it is longer.
int x_Word(x_Scan *s, char *buf, uint32_t max)
{
    x_Ws(s);
    uint32_t k = 0;
    while (s->i < s->n && s->p[s->i] != ' ' && s->p[s->i] != '\t' && s->p[s->i] != '\r' && s->p[s->i] != '\n') {
        if (k >= max) return -1;
        buf[k++] = s->p[s->i++];
    }
    buf[k] = '\0';
    return k != 0;
}

// The scan starting after the first ',' of the value; 0 without one.
int x_AfterComma(const char *v, x_Scan *s)
{
    const char *c = strchr(v, ',');
    if (!c) return 0;
    s->p = c + 1;
    s->n = static_cast<uint32_t>(strlen(c + 1));
    s->i = 0;
    return 1;
}

// The text of the TCP peer's address, or 0 when there is none.
int x_PeerText(const wxnetBinAddrT *peer, char *text)
{
    if (!peer || (peer->family != 2 && peer->family != 10)) return 0;
    return wxnetAddrNtoP(peer, text) == 0;
}

// ---- Handlers: (message, NUL-terminated value) -> status -------------------------

int32_t icc_h_req_process(wxhtreqT *req, const char *v)
{
    if (!x_Inbound()) return 0;
    uint8_t m = wxhtreqGetMethodType(req);
    if (!(m & (WXHT_M_GET | WXHT_M_POST | WXHT_M_NONE))) return 0;
    x_Scan s;
    if (!x_AfterComma(v, &s)) return 0;
    int64_t number = 0, port = 0;
    char text[kAddrTextMax + 1];
    if (!x_Num(&s, INT32_MIN, INT32_MAX, &number) || !x_Comma(&s) || !x_Num(&s, 0, 65535, &port)) return 0;
    int haveText = x_Comma(&s) ? x_Word(&s, text, kAddrTextMax) : 0;
    if (haveText < 0) return 0;
    if (haveText) {
        wxnetBinAddrT named;
        memset(&named, 0, sizeof named);
        if (wxnetAddrPtoN(text, &named, 0, 1, 0) != 0) return 0;
    } else if (number == 0) {
        return 0;
    }
    // The sender is the TCP peer, whatever address the message names.
    char peerText[48];
    if (!x_PeerText(req->clientAddr, peerText)) return 0;
    gp_subscriber *known = wxhticcSubscriberHook ? wxhticcSubscriberHook(peerText, req->clientAddr,
                                                                          static_cast<int32_t>(port), 0, nullptr, 0, 1)
                                                 : nullptr;
    return known ? 0 : H_Res_Ask_Reg;
}

int32_t icc_h_req_reg_process(wxhtreqT *req, const char *v)
{
    if (!x_Inbound()) return 0;
    x_Scan s;
    if (!x_AfterComma(v, &s)) return 0;
    int64_t number = 0, port = 0, invPort = 0, kind = 0;
    if (!x_Num(&s, INT32_MIN, INT32_MAX, &number) || !x_Comma(&s) || !x_Num(&s, 0, 65535, &port) ||
        !x_Comma(&s) || !x_Num(&s, 0, 65535, &invPort) || !x_Comma(&s) || !x_Num(&s, 0, UINT32_MAX, &kind))
        return 0;
    // The credential and the address text follow the fourth ','.
    const char *rest = strchr(s.p + s.i, ',');
    if (!rest) return 0;
    ++rest;
    while (*rest == ' ' || *rest == '\t') ++rest;
    const char *sep = strchr(rest, ',');
    uint32_t credLen = static_cast<uint32_t>(sep ? sep - rest : strlen(rest));
    while (credLen && (rest[credLen - 1] == ' ' || rest[credLen - 1] == '\t')) --credLen;
    if (credLen == 0 || credLen > kCredMax) return 0;
    char cred[kCredMax + 1];
    memcpy(cred, rest, credLen);
    cred[credLen] = '\0';
    if (sep) {
        x_Scan a = {sep + 1, static_cast<uint32_t>(strlen(sep + 1)), 0};
        char text[kAddrTextMax + 1];
        wxnetBinAddrT named;
        memset(&named, 0, sizeof named);
        if (x_Word(&a, text, kAddrTextMax) != 1 || wxnetAddrPtoN(text, &named, 0, 1, 0) != 0) return 0;
    } else if (number == 0) {
        return 0;
    }
    // Registered at the TCP peer's own address: a message cannot subscribe
    // another host to this cache's invalidations, or take over another
    // subscriber's registration.
    char peerText[48];
    if (!x_PeerText(req->clientAddr, peerText)) return 0;
    gp_subscriber *sub = wxhticcSubscriberHook ? wxhticcSubscriberHook(peerText, req->clientAddr,
                                                                       static_cast<int32_t>(port),
                                                                       static_cast<int32_t>(invPort), cred,
                                                                       static_cast<int32_t>(kind), 0)
                                               : nullptr;
    return sub ? H_Res_Reg : 0;
}

int32_t icc_c_req_process(wxhtreqT *req, const char *v)
{
    x_Scan s;
    if (!x_AfterComma(v, &s)) return 0;
    x_Ws(&s);
    if (s.i >= s.n) return 0;
    char c = s.p[s.i++];
    int64_t member = 0, sum = 0;
    if (!x_Comma(&s) || !x_Num(&s, 0, UINT32_MAX, &member) || !x_Comma(&s) || !x_Num(&s, 0, UINT32_MAX, &sum)) return 0;
    // The number must be the one of the member the request came from.
    int32_t count = globalClusterParameters ? globalClusterParameters->memberCount : 0;
    if (member < count && !wxclIsMemberAt(static_cast<uint32_t>(member), req->clientAddr)) return C_Req_Error;
    int ok = Cluster_Eval_Config_FromPeer(static_cast<uint32_t>(member), static_cast<uint32_t>(sum), req->clientAddr) == 0;
    if (!ok && (sum != 0 || !x_IgnoreChecksum())) return C_Req_Error;
    return c == 'E' ? C_Req_Esi : C_Req;
}

int32_t icc_h_res_ask_reg_process(void) { return H_Req_Reg; }
int32_t icc_h_res_reg_process(void) { return H_Req; }
int32_t icc_c_res_process(void) { return C_Req_Error; }
int32_t icc_c_esi_process(void) { return C_Req_Esi; }

// A NUL-terminated copy of the value (default context, freed by the caller).
char *x_CopyZ(const wxtx *v)
{
    char *z = static_cast<char *>(wxmmMallocF(pDefaultCtx_wxmmg, static_cast<int32_t>(v->len + 1), nullptr,
                                              WXMM_COMMENT));
    memcpy(z, v->ptr, v->len);
    z[v->len] = '\0';
    // A NUL inside the value ends it, as it would for the scan.
    return z;
}

int32_t x_RunRequestHandler(int32_t kind, wxhtreqT *req, const char *v)
{
    switch (kind) {
    case H_Req: return icc_h_req_process(req, v);
    case H_Req_Reg: return icc_h_req_reg_process(req, v);
    case H_Res_Ask_Reg: return icc_h_res_ask_reg_process();
    case H_Res_Reg: return icc_h_res_reg_process();
    case C_Req: return icc_c_req_process(req, v);
    case C_Req_Error: return icc_c_res_process();
    case C_Req_Esi: return icc_c_esi_process();
    default: return -1;   // no handler
    }
}

int x_IsClusterKind(int32_t k) { return k == C_Req || k == C_Req_Error || k == C_Req_Esi; }

// The value of a message kind in buf (room kValueRoom); its length.
uint32_t x_Build(int32_t kind, const iccPeerT *state, char *buf)
{
    WXDG_ASSERT(kind >= 1 && kind <= 9, wxdgasrtInt, kind);
    if (kind < 1 || kind > 9) kind = H_Req;
    uint32_t o = 0;
    auto put = [&](const char *t, uint32_t n) {
        if (o + n > kValueRoom) return;   // each piece only while it fits
        memcpy(buf + o, t, n);
        o += n;
    };
    auto puts = [&](const char *t) { put(t, static_cast<uint32_t>(strlen(t))); };
    puts(ICC_FIELDS[kind]);
    if (kind == H_Req) {
        put(",", 1);
        put(_gp_header, static_cast<uint32_t>(_gp_header_len > 0 ? _gp_header_len : 0));
    } else if (kind == H_Req_Reg) {
        put(",", 1);
        put(_gp_register_header, static_cast<uint32_t>(_gp_register_header_len > 0 ? _gp_register_header_len : 0));
    } else if (kind == C_Req) {
        put(",", 1);
        puts(state && state->bEsiFromMember ? " E, " : " N, ");
        puts(wxclOwnLabel());
    } else if (kind == C_Req_Error) {
        put(",", 1);
        puts(" C_Req_Error");
    }
    return o;
}
}  // namespace

int32_t iccKindOf(const wxtx *value, int32_t lowest)
{
    if (wxtxIsMissingOrEmpty(value)) return 0;
    // Longer names first: H_Req_Reg is not an H_Req, C_Req_Error and
    // C_Req_Esi are not a C_Req.
    for (int32_t k = C_Inv; k >= lowest && k >= 1; --k) {
        uint32_t n = static_cast<uint32_t>(strlen(ICC_FIELDS[k]));
        if (value->len >= n && wxstrciEqualF(value->ptr, n, ICC_FIELDS[k], n)) return k;
    }
    return 0;
}

int iccRequestProcess(wxhtreqT *req, int32_t *status, const void *trace)
{
    (void)trace;
    *status = 0;
    const wxtx *v = wxhtreqGetICCHeader(req);
    if (wxtxIsMissingOrEmpty(v)) return 1;
    int32_t kind = iccKindOf(v, H_Req_Reg);
    if (kind == 0) kind = H_Req;
    // A browser cannot make its request a cluster member's.
    if (x_IsClusterKind(kind) && wxclFindMemberByAddress(req->clientAddr, 0) < 0) return 1;
    char *z = x_CopyZ(v);
    int32_t st = x_RunRequestHandler(kind, req, z);
    wxmmFreeF(z, WXMM_COMMENT);
    if (st < 0) return 0;
    *status = st;
    if (st == H_Res_Ask_Reg) return 5;
    if (st == C_Req || st == C_Req_Esi) return 7;
    if (st == C_Req_Error) return 6;
    return 0;
}

int iccInvRequestProcess(wxhtreqT *req, wxtx *header, int32_t *kind)
{
    const wxtx *v = wxhtreqGetICCHeader(req);
    if (wxtxIsMissingOrEmpty(v)) return 1;
    int32_t k = iccKindOf(v, H_Req_Reg);
    if (k == H_Inv || k == C_Inv) {
        if (kind) *kind = k;
        if (header) *header = *v;
    }
    return 0;
}

int iccResponseProcess(wxhtresT *res, int32_t *kind, const wxnetBinAddrT *server)
{
    const wxtx *v = wxhtresGetICCHeader(res);
    if (wxtxIsMissingOrEmpty(v)) return 1;
    int32_t k = iccKindOf(v, H_Req_Reg);
    if (k == 0) k = H_Req;
    int32_t st;
    switch (k) {
    case H_Res_Ask_Reg:
        // Only a configured peer cache gets this cache's credential.
        if (!iccIsPeerCache(server)) return 0;
        st = icc_h_res_ask_reg_process();
        break;
    case H_Res_Reg: st = icc_h_res_reg_process(); break;
    case C_Req_Error:
    case C_Req_Esi:
        if (wxclFindMemberByAddress(server, 0) < 0) return 0;
        st = k == C_Req_Error ? icc_c_res_process() : icc_c_esi_process();
        break;
    default: return 0;   // a request's kinds, or one without a handler here
    }
    if (st == C_Req_Error) return 6;
    if (kind) *kind = st;
    return st == H_Req_Reg ? 5 : 0;
}

int iccReqMsgConstruct(wxhtreqT *req, int32_t kind, const iccPeerT *state, uint32_t *built)
{
    if (built) *built = 0;
    if ((kind == H_Req || kind == H_Req_Reg) && !x_Outbound()) return wxhtOK;
    // The registration goes only to a configured peer cache; any other
    // server gets the announcement, which carries no credential.
    if (kind == H_Req_Reg && !(state && iccIsPeerCache(state->server))) kind = H_Req;
    char buf[kValueRoom];
    wxtx v = {x_Build(kind, state, buf), buf};
    if (built) *built = 1;
    wxhthdrDisableItem(&req->headers, wxhtH_QuenvarControl);
    return wxhthdrAddItem(&req->headers, wxhtH_QuenvarControl, &v, nullptr);
}

int iccResMsgConstruct(wxhtlclT *lcl, int32_t kind, const iccPeerT *state)
{
    char buf[kValueRoom];
    wxtx v = {x_Build(kind, state, buf), buf};
    return wxhtlclAddHeaderAndExclude(lcl, wxhtH_QuenvarControl, &v, 1);
}

int iccSetPeerCaches(const wxnetBinAddrT *addrs, uint32_t count)
{
    if (count > kPeerCachesMax) return wxhtOverflow;
    for (uint32_t i = 0; i < count; ++i) g_peerCaches[i] = addrs[i];
    g_peerCacheCount = count;
    return wxhtOK;
}

int iccIsPeerCache(const wxnetBinAddrT *addr)
{
    if (!addr) return 0;
    if (wxclFindMemberByAddress(addr, 0) >= 0) return 1;
    for (uint32_t i = 0; i < g_peerCacheCount; ++i)
        if (x_SameAddr(&g_peerCaches[i], addr)) return 1;
    return 0;
}

int icc_Init(void)
{
    // The header keeps no state of its own.
    return 1;
}
