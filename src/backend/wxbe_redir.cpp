// A 302 to an SSL client of the cookie cache whose Location names the
// configured REDIRECTURL gets a one-time session parameter, so that the
// SSL session that follows the redirect can be linked to this client's
// cookie record.  The rewritten Location goes to this client only (the
// front end's own headers); the cached copy keeps the origin's.
//
// The parameter is a secret of this client: it goes only to a host this
// cache serves (a relative Location, the request's own host, or the
// scheme and authority that REDIRECTURL names), the message that reports
// the rewrite shows the Location without its value, and the process-wide
// buffer the Location is built in is wiped after use.
#include "wxbe.h"

#include <cstring>
#include <strings.h>

#include <openssl/crypto.h>

#include "cache/wxca.h"
#include "config/xmlcfg.h"
#include "cookiecache/wxcc.h"
#include "frontend/wxfe.h"
#include "http/wxht.h"
#include "logging/wxlg.h"
#include "memmgr/wxmm.h"
#include "string/wxstr.h"

namespace {
// The process-wide redirect buffer, grown (freed and reallocated
// zero-filled) when a Location needs more than it holds.
char *x_redirBuf = nullptr;
uint32_t x_redirCap = 0;

constexpr char kHidden[] = "(hidden)";

// Where the Location's parts end: the '?' (len when none) and the '#'
// (len when none) of the part before the fragment.
void x_Split(const char *loc, uint32_t len, uint32_t *qPos, uint32_t *hashPos)
{
    uint32_t h = 0;
    while (h < len && loc[h] != '#') ++h;
    uint32_t q = 0;
    while (q < h && loc[q] != '?') ++q;
    *qPos = q < h ? q : len;
    *hashPos = h;
}

// The scheme and authority of an absolute Location ("scheme://host..." or
// "//host..."): the length of that prefix and the host inside it, without
// user information or port.  0 for a relative Location.
uint32_t x_Authority(const char *loc, uint32_t len, const char **host, uint32_t *hostLen)
{
    uint32_t at = 0;
    if (len >= 2 && loc[0] == '/' && loc[1] == '/') {
        at = 2;
    } else {
        uint32_t i = 0;
        while (i < len && loc[i] != ':' && loc[i] != '/' && loc[i] != '?' && loc[i] != '#') ++i;
        if (i == 0 || i + 3 > len || loc[i] != ':' || loc[i + 1] != '/' || loc[i + 2] != '/') return 0;
        at = i + 3;
    }
    uint32_t end = at;
    while (end < len && loc[end] != '/' && loc[end] != '?' && loc[end] != '#' && loc[end] != '\\') ++end;
    uint32_t b = at;
    for (uint32_t i = at; i < end; ++i)
        if (loc[i] == '@') b = i + 1;
    uint32_t e = b;
    if (e < end && loc[e] == '[') {
        while (e < end && loc[e] != ']') ++e;
        if (e < end) ++e;
    } else {
        while (e < end && loc[e] != ':') ++e;
    }
    *host = loc + b;
    *hostLen = e - b;
    return end;
}

// The host of a Host header value, without its port.
uint32_t x_HostName(const char *h, uint32_t len)
{
    if (len && h[0] == '[') {
        uint32_t e = 0;
        while (e < len && h[e] != ']') ++e;
        return e < len ? e + 1 : len;
    }
    uint32_t e = 0;
    while (e < len && h[e] != ':') ++e;
    return e;
}

bool x_SameText(const char *a, uint32_t an, const char *b, uint32_t bn)
{
    return an == bn && (an == 0 || strncasecmp(a, b, an) == 0);
}

// Builds the new Location; its length, or -1 when cap does not hold it
// and its NUL (nothing is then written: a cut Location would send the
// browser somewhere else).
int32_t x_Compose(char *buf, uint32_t cap, const char *loc, uint32_t len, const char *value, uint32_t vlen)
{
    const uint32_t need = wxbeRedirectNeed(loc, len, vlen);
    if (!buf || cap < need) return -1;
    uint32_t q, h;
    x_Split(loc, len, &q, &h);
    const uint32_t eq = static_cast<uint32_t>(strlen(WXCC_SID_EQUALS));
    const uint32_t query = q < h ? h - q - 1 : 0;
    uint32_t n = 0;
    const uint32_t head = q < h ? q : h;
    memcpy(buf + n, loc, head);
    n += head;
    buf[n++] = '?';
    memcpy(buf + n, WXCC_SID_EQUALS, eq);
    n += eq;
    memcpy(buf + n, value, vlen);
    n += vlen;
    if (query) {
        buf[n++] = '&';
        memcpy(buf + n, loc + q + 1, query);
        n += query;
    }
    memcpy(buf + n, loc + h, len - h);
    n += len - h;
    buf[n] = '\0';
    return static_cast<int32_t>(n);
}
}  // namespace

uint32_t wxbeRedirectNeed(const char *loc, uint32_t len, uint32_t paramLen)
{
    uint32_t q, h;
    x_Split(loc, len, &q, &h);
    const uint32_t query = q < h ? h - q - 1 : 0;
    // The Location without its '?', one '?', the parameter, '&' before a
    // query that was there, and the NUL.
    const uint32_t rest = q < h ? len - 1 : len;
    return rest + 1 + static_cast<uint32_t>(strlen(WXCC_SID_EQUALS)) + paramLen + (query ? 1 : 0) + 1;
}

int32_t wxbeRedirectCompose(char *buf, uint32_t cap, const char *loc, uint32_t len, const char *param, uint32_t plen)
{
    return x_Compose(buf, cap, loc, len, param, plen);
}

int wxbeRedirectMatches(const char *loc, uint32_t len, const char *redirectUrl, uint32_t rlen)
{
    if (!loc || !redirectUrl || rlen == 0) return 0;
    if (rlen == 1) return wxstrciFirstCharMatchF(loc, len, static_cast<uint8_t>(redirectUrl[0])) ? 1 : 0;
    if (len < rlen) return 0;
    return wxstrciSubstringF(loc, len, redirectUrl, rlen) ? 1 : 0;
}

int wxbeRedirectTargetAllowed(const char *loc, uint32_t len, const char *redirectUrl, uint32_t rlen,
                              const char *reqHost, uint32_t reqHostLen)
{
    const char *host = nullptr;
    uint32_t hostLen = 0;
    const uint32_t auth = x_Authority(loc, len, &host, &hostLen);
    // A relative Location stays on the host the client asked.
    if (auth == 0) return 1;
    if (hostLen == 0) return 0;
    if (reqHost && x_SameText(host, hostLen, reqHost, x_HostName(reqHost, reqHostLen))) return 1;
    // The host REDIRECTURL names itself, scheme and authority alike.
    const char *rh = nullptr;
    uint32_t rhl = 0;
    const uint32_t rauth = redirectUrl ? x_Authority(redirectUrl, rlen, &rh, &rhl) : 0;
    return rauth != 0 && x_SameText(loc, auth, redirectUrl, rauth) ? 1 : 0;
}

uint32_t wxbeRedirectLogForm(const char *newLoc, char *out, uint32_t cap)
{
    if (!out || cap == 0) return 0;
    const char *p = newLoc ? strstr(newLoc, WXCC_SID_EQUALS) : nullptr;
    if (!p) {
        snprintf(out, cap, "%s", newLoc ? newLoc : "");
        return static_cast<uint32_t>(strlen(out));
    }
    const char *v = p + strlen(WXCC_SID_EQUALS);
    const char *e = v;
    while (*e && *e != '&' && *e != '#') ++e;
    snprintf(out, cap, "%.*s%s%s", static_cast<int>(v - newLoc), newLoc, kHidden, e);
    return static_cast<uint32_t>(strlen(out));
}

wxccConnT *wxbeCookieCacheConn(wxbeCtxT *ctx)
{
    wxfeReqT *req = ctx->pReq;
    wxfeCtxT *fe = req ? req->pPSHC : nullptr;
    // A client's own request on its SSL connection, or a fragment of its
    // page; a cluster member's request (its page-assembly requests among
    // them) is no browser's.
    if (!fe || fe->magic != wxfeCtxMagic || !fe->ccConn || !req->trans.pRequest) return nullptr;
    if (req->bRequestFromPeer || (req->bESIFragmentRequest && !ctx->bFragmentTask)) return nullptr;
    return fe->ccConn;
}

uint32_t wxbeModifyRedirectURL(wxbeCtxT *ctx)
{
    const XMLCfg_CookieCacheT *cfg = globalCfg.cookieCache;
    // A fragment's Location is the page's to follow, never the browser's.
    wxccConnT *conn = ctx->bFragmentTask ? nullptr : wxbeCookieCacheConn(ctx);
    if (!cfg || !cfg->enabled || !cfg->redirectUrl || !cfg->redirectUrlLength || !conn || ctx->status != 302 ||
        !ctx->pDocBufList)
        return 0;
    wxfeReqT *req = ctx->pReq;
    const wxtx *lv = wxhtresGetHeaderValue(wxhtresFindHeader(ctx->pDocBufList->response, wxhtH_Location));
    if (!lv || !lv->ptr || !lv->len) {
        wxlgReport_Inform(14072, wxlgModBackend, wxlgSevWarning);
        return 0;
    }
    const char *loc = lv->ptr;
    const uint32_t len = lv->len;
    if (!wxbeRedirectMatches(loc, len, cfg->redirectUrl, cfg->redirectUrlLength)) return 0;
    const wxtx *host = wxhtreqGetHost(req->trans.pRequest);
    if (!wxbeRedirectTargetAllowed(loc, len, cfg->redirectUrl, cfg->redirectUrlLength, host ? host->ptr : nullptr,
                                   host ? host->len : 0))
        return 0;
    wxccRecordT *rec = wxccObtainCookieRecord(conn);
    char sid[WXCC_SID_TEXT + 1];
    if (!rec || wxccCreateSIDParam(rec, sid, sizeof sid) != 0) return 0;
    const uint32_t plen = static_cast<uint32_t>(strlen(sid));
    const uint32_t need = wxbeRedirectNeed(loc, len, plen);
    if (x_redirCap < need) {
        if (x_redirBuf) {
            OPENSSL_cleanse(x_redirBuf, x_redirCap);
            wxmmFreeF(x_redirBuf, WXMM_COMMENT);
        }
        x_redirBuf = static_cast<char *>(
            wxmmMallocF(pDefaultCtx_wxmmg, static_cast<int32_t>(need), &initValZero_wxmmg, WXMM_COMMENT));
        x_redirCap = x_redirBuf ? need : 0;
    }
    const int32_t n = x_Compose(x_redirBuf, x_redirCap, loc, len, sid, plen);
    OPENSSL_cleanse(sid, sizeof sid);
    if (n < 0) return 0;
    char *value = wxstrCopyToMemctxF(req->memCtx, 1, x_redirBuf, static_cast<uint32_t>(n));
    const uint32_t logCap = static_cast<uint32_t>(n) + sizeof kHidden;
    char *shown = static_cast<char *>(wxmmMallocF(req->memCtx, static_cast<int32_t>(logCap), nullptr, WXMM_COMMENT));
    if (shown) (void)wxbeRedirectLogForm(x_redirBuf, shown, logCap);
    OPENSSL_cleanse(x_redirBuf, x_redirCap);
    if (!value || wxferspAddLocalHeader(req->pPSHC, "Location", value) != 0) return 0;
    wxlgReport_Inform(14073, wxlgModBackend, wxlgSevDebug, shown ? shown : "");
    return 1;
}
