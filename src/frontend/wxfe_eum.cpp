// End-user monitoring: the instrumentation decision, the monitoring
// cookie, and the snippets.  Decisions, cookies and snippet selection run
// on the MainService thread; the snippets are built once at start-up and
// are read-only afterwards.
#include <cctype>
#include <cstdio>
#include <cstring>
#include <strings.h>

#include "http/wxht.h"
#include "logging/wxlg.h"
#include "memmgr/wxmm.h"
#include "pipeline/wxbr.h"
#include "wxfe_eum.h"

namespace {

const wxtx kCookieName = {sizeof WXVD_COOKIE_NAME - 1, const_cast<char *>(WXVD_COOKIE_NAME)};
// The site default of a monitored site whose record carries none.
XMLCfg_VindlerInstRuleT x_DefaultOn = {nullptr, 1};

// Tokens of the script file are at most this long.
enum : uint32_t { kTokenMax = 510 };

int x_StartsWith(const char *s, uint32_t sLen, const char *p, uint32_t pLen, int ci)
{
    if (sLen < pLen) return 0;
    return ci ? strncasecmp(s, p, pLen) == 0 : memcmp(s, p, pLen) == 0;
}

// The first occurrence of the needle in the text, or null.
const char *x_Find(const char *s, uint32_t sLen, const char *p, uint32_t pLen, int ci)
{
    if (pLen == 0 || sLen < pLen) return nullptr;
    for (uint32_t i = 0; i + pLen <= sLen; ++i)
        if (x_StartsWith(s + i, sLen - i, p, pLen, ci)) return s + i;
    return nullptr;
}

int x_RuleMatches(const XMLCfg_VindlerInstRuleT *r, const wxtx *uri)
{
    const XMLCfg_UrlExpT *e = r->urlExp;
    if (!e || !e->exp) return 0;
    switch (e->type) {
    case XMLCfg_UrlExpPrefix:
        return x_StartsWith(uri->ptr, uri->len, e->exp, e->expLen, e->caseInsensitive);
    case XMLCfg_UrlExpFileExt: {
        const char *at = x_Find(uri->ptr, uri->len, e->exp, e->expLen, e->caseInsensitive);
        if (!at) return 0;
        const char *after = at + e->expLen;
        return after == uri->ptr + uri->len || *after == ';' || *after == '#';
    }
    case XMLCfg_UrlExpSubstring:
        if (!x_Find(uri->ptr, uri->len, e->exp, e->expLen, e->caseInsensitive)) return 0;
        wxlgReport_Inform(12705, wxlgModVindler, wxlgSevTrace, e->exp, r->include ? "Inclusion Rule" : "Exclusion Rule");
        return 1;
    case XMLCfg_UrlExpRegex:
        if (!e->re || wxreExecute(e->re, uri, 0) != 0) return 0;
        wxlgReport_Inform(12705, wxlgModVindler, wxlgSevTrace, e->exp, r->include ? "Inclusion Rule" : "Exclusion Rule");
        return 1;
    default:
        return 0;
    }
}

// A text being built: its pieces counted first, then copied, so that the
// block is exactly as long as the text (plus its NUL).
struct x_Piece {
    const char *p;
    uint32_t    len;
};

// Joins the pieces into a new block of ctx; null when the text would not
// fit the 16-bit length the sites keep.
char *x_Join(wxmmCtx *ctx, const x_Piece *pieces, uint32_t n, uint16_t *len)
{
    uint64_t total = 0;
    for (uint32_t i = 0; i < n; ++i) total += pieces[i].len;
    if (total > 0xffff) return nullptr;
    char *b = static_cast<char *>(wxmmMallocF(ctx, wxmmRequestLen(total + 1), nullptr, WXMM_COMMENT));
    char *w = b;
    for (uint32_t i = 0; i < n; ++i) {
        if (pieces[i].len == 0) continue;
        memcpy(w, pieces[i].p, pieces[i].len);
        w += pieces[i].len;
    }
    *w = '\0';
    *len = static_cast<uint16_t>(total);
    return b;
}

// A URL prefix without its trailing "/".
x_Piece x_Prefix(const wxtx *prefix)
{
    x_Piece p = {prefix->ptr, prefix->ptr ? prefix->len : 0};
    if (p.len > 0 && p.p[p.len - 1] == '/') --p.len;
    return p;
}

// One snippet: preamble (sites with a prefix), head, scheme and host with
// the port unless it is the scheme's default (not for the relative one),
// prefix, tail.
char *x_Snippet(wxmmCtx *ctx, const char *head, const char *tail, const char *scheme, uint16_t defPort,
                const wxtx *name, uint16_t port, const wxtx *portText, const wxtx *prefix, int preamble,
                uint16_t *len)
{
    static const char pre1[] = "<SCRIPT>\n<!--\n var sp65xp6ec='";
    static const char pre2[] = "'\n//-->\n</SCRIPT>\n";
    const x_Piece pfx = x_Prefix(prefix);
    x_Piece pc[10];
    uint32_t n = 0;
    if (preamble && pfx.len > 0) {
        pc[n++] = {pre1, sizeof pre1 - 1};
        pc[n++] = pfx;
        pc[n++] = {pre2, sizeof pre2 - 1};
    }
    pc[n++] = {head, static_cast<uint32_t>(strlen(head))};
    if (scheme) {
        pc[n++] = {scheme, static_cast<uint32_t>(strlen(scheme))};
        pc[n++] = {name->ptr, name->ptr ? name->len : 0};
        if (port != defPort) {
            pc[n++] = {":", 1};
            pc[n++] = {portText->ptr, portText->ptr ? portText->len : 0};
        }
    }
    pc[n++] = pfx;
    pc[n++] = {tail, static_cast<uint32_t>(strlen(tail))};
    return x_Join(ctx, pc, n, len);
}

// Reads the head and the tail of the script element; 0, or the message
// that refuses the file.
int x_ReadScript(FILE *f, char *head, char *tail)
{
    char tok[kTokenMax + 1];
    char fmt[16];
    snprintf(fmt, sizeof fmt, "%%%us", kTokenMax);
    if (fscanf(f, fmt, tok) != 1) return 12713;
    char up[kTokenMax + 1];
    for (uint32_t i = 0; i <= kTokenMax; ++i) {
        up[i] = static_cast<char>(toupper(static_cast<unsigned char>(tok[i])));
        if (!tok[i]) break;
    }
    if (!strstr(up, "<SCRIPT")) return 12713;
    snprintf(head, kTokenMax + 1, "%s", tok);
    // Tokens between the first and the SRC token are not kept.
    while (fscanf(f, fmt, tok) == 1) {
        if (strncasecmp(tok, "SRC=\"", 5) != 0) continue;
        // Only a script path that begins with "/" can take the scheme,
        // host and prefix in front of it; any other file gives no usable
        // snippet and is refused like one without a script element.
        const char *slash = strchr(tok, '/');
        if (!slash || slash != tok + 5) return 12713;
        const size_t hl = strlen(head);
        snprintf(head + hl, kTokenMax + 9 - hl, "  %.*s", static_cast<int>(slash - tok), tok);
        snprintf(tail, kTokenMax + 1, "%s", tok + 5);
        return 0;
    }
    return 12713;
}

}  // namespace

const XMLCfg_VindlerInstRuleT *wxvdFindMatchingVindlerInstRule(const XMLCfg_SiteCfgT *site, const wxtx *uri,
                                                               uint32_t count)
{
    const XMLCfg_VindlerInstT *inst = site ? site->vindlerInstrumentation : nullptr;
    if (!inst || !inst->rules || !uri || !uri->ptr) return nullptr;
    if (count > inst->numRules) count = inst->numRules;
    for (uint32_t i = 0; i < count; ++i)
        if (inst->rules[i] && x_RuleMatches(inst->rules[i], uri)) return inst->rules[i];
    return nullptr;
}

const char *const gContentTypes[] = {"text/html", nullptr};

const XMLCfg_VindlerInstRuleT *wxvdFindIfRequestToBeVindlerd(const XMLCfg_SiteCfgT *site, const wxtx *host,
                                                             const wxtx *uri)
{
    char h[256];
    snprintf(h, sizeof h, "%.*s", host && host->ptr ? static_cast<int>(host->len) : 0, host ? host->ptr : "");
    if (!site || site->siteID == 0) {
        wxlgReport_Inform(12700, wxlgModVindler, wxlgSevTrace, h);
        return nullptr;
    }
    if (!site->vindlerOnPerSite) {
        wxlgReport_Inform(12702, wxlgModVindler, wxlgSevTrace, h);
        return nullptr;
    }
    wxlgReport_Inform(12701, wxlgModVindler, wxlgSevTrace, h);
    const XMLCfg_VindlerInstRuleT *def = site->vindlerDefaultRule ? site->vindlerDefaultRule : &x_DefaultOn;
    const XMLCfg_VindlerInstT *inst = site->vindlerInstrumentation;
    if (!inst || inst->numRules == 0) {
        wxlgReport_Inform(12704, wxlgModVindler, wxlgSevTrace);
        return def;
    }
    const XMLCfg_VindlerInstRuleT *r = wxvdFindMatchingVindlerInstRule(site, uri, inst->numRules);
    if (r) return r;
    wxlgReport_Inform(12703, wxlgModVindler, wxlgSevTrace);
    return def;
}

uint32_t wxvdCookiePolicy(void)
{
    return globalCfg.endUserMonitoring ? *globalCfg.endUserMonitoring : WXVD_POLICY_SELECTIVE;
}

uint32_t wxvdCookieDecision(uint32_t policy, int decisionKnown, uint32_t decision, uint32_t nodeOn, wxhtreqT *req)
{
    uint32_t add = policy == WXVD_POLICY_ALWAYS;
    if (policy == WXVD_POLICY_SELECTIVE) {
        const uint32_t will = decisionKnown ? decision : nodeOn;
        if (will && !wxhtreqHasVindler(req) && !wxvdHasNonDefaultVindlerCookie(req)) add = 1;
    } else if (policy == WXVD_POLICY_ALWAYS) {
        if (wxvdHasNonDefaultVindlerCookie(req)) add = 0;
    }
    return add;
}

uint32_t wxvdCookieValue(const wxdtTimeVal *arrival, char *buf, uint32_t room)
{
    const int n = snprintf(buf, room, "%lld:%lld", static_cast<long long>(arrival->sec),
                           static_cast<long long>(arrival->usec));
    return n < 0 ? 0 : (static_cast<uint32_t>(n) < room ? static_cast<uint32_t>(n) : room - 1);
}

namespace {

// Sets the monitoring cookie in the request's Cookie header while keeping
// the client's other cookies on the same line (the origin needs them): the
// line is rebuilt with the monitoring cookie's value replaced, or the
// cookie is appended to the first Cookie line; without one it gets its own.
void x_SetRequestCookie(wxhtreqT *req, const wxtx *value)
{
    wxhthdrListT *list = &req->headers;
    wxhthdrItemT *it = wxhthdrFindItemByToken(list, &kCookieName);
    const uint32_t nl = kCookieName.len;
    if (!it) it = wxhthdrFindItemByType(list, wxhtH_Cookie);
    if (!it || !it->value.ptr) {
        (void)wxhtreqModifyCookie(req, &kCookieName, value);
        return;
    }
    const char *v = it->value.ptr;
    const uint32_t vl = it->value.len;
    const uint64_t room = static_cast<uint64_t>(vl) + nl + value->len + 4;
    char *out = static_cast<char *>(wxmmMallocF(req->memCtx, wxmmRequestLen(room), nullptr, WXMM_COMMENT));
    uint32_t w = 0, i = 0;
    int done = 0;
    while (i < vl) {
        uint32_t e = i;
        while (e < vl && v[e] != ';') ++e;
        uint32_t b = i;
        while (b < e && (v[b] == ' ' || v[b] == '\t')) ++b;
        const uint32_t segLen = e - b;
        if (segLen > 0) {
            if (w > 0) {
                out[w++] = ';';
                out[w++] = ' ';
            }
            const int ours = segLen >= nl && memcmp(v + b, kCookieName.ptr, nl) == 0 &&
                             (segLen == nl || v[b + nl] == '=' || v[b + nl] == ' ');
            if (ours && !done) {
                memcpy(out + w, kCookieName.ptr, nl);
                w += nl;
                out[w++] = '=';
                memcpy(out + w, value->ptr, value->len);
                w += value->len;
                done = 1;
            } else if (ours) {
                // A second copy of the cookie from the client is dropped.
                w -= 2;
            } else {
                memcpy(out + w, v + b, segLen);
                w += segLen;
            }
        }
        i = e + 1;
    }
    if (!done) {
        if (w > 0) {
            out[w++] = ';';
            out[w++] = ' ';
        }
        memcpy(out + w, kCookieName.ptr, nl);
        w += nl;
        out[w++] = '=';
        memcpy(out + w, value->ptr, value->len);
        w += value->len;
    }
    const wxtx piece = {w, out};
    (void)wxhthdrModifyItem(list, it, &piece, 1, WXHT_MOD_REPLACE, nullptr);
}

}  // namespace

int wxvdAddVindlerRequestCookie(wxhtreqT *req, const wxdtTimeVal *arrival)
{
    char v[48];
    wxtx value = {wxvdCookieValue(arrival, v, sizeof v), v};
    x_SetRequestCookie(req, &value);
    wxhtreqSetAddedVindlerCookieValue(req, &value);
    return 0;
}

int wxvdAddVindlerResponseCookie(wxhtlclT *lcl, wxhtreqT *req, const wxdtTimeVal *arrival)
{
    // At most 128 bytes; the value is one of ours ("seconds:microseconds").
    char text[129];
    const wxtx *added = wxhtreqGetAddedVindlerCookieValue(req);
    char v[48];
    wxtx value = {0, v};
    if (added && added->ptr && added->len > 0 && added->len < sizeof v) {
        memcpy(v, added->ptr, added->len);
        value.len = added->len;
    } else {
        value.len = wxvdCookieValue(arrival, v, sizeof v);
        wxhtreqSetAddedVindlerCookieValue(req, &value);
    }
    const int n = snprintf(text, sizeof text, "%s=%.*s; path=/", WXVD_COOKIE_NAME, static_cast<int>(value.len), v);
    if (n <= 0 || static_cast<size_t>(n) >= sizeof text) return 2;
    // Beside the origin's own Set-Cookie headers, which stay.
    wxtx piece = {static_cast<uint32_t>(n), text};
    return wxhtlclAddHeaderNoExclude(lcl, wxhtH_SetCookie, &piece, 1) == 0 ? 0 : 2;
}

uint32_t wxvdHasNonDefaultVindlerCookie(wxhtreqT *req)
{
    uint32_t has = 0;
    wxtxParam *c = nullptr;
    if (!req || wxhtreqFindCookie(req, &kCookieName, &has, &c) != 0 || !c) return 0;
    if (!c->value.ptr || c->value.len == 0) return 0;
    return !(c->value.len == 1 && c->value.ptr[0] == '0');
}

int wxvdBuildSnippets(const char *file, XMLCfg_SiteCfgT *const *sites, uint32_t count, wxmmCtx *ctx)
{
    FILE *f = (file && *file) ? fopen(file, "r") : nullptr;
    if (!f) {
        wxlgReport_Inform(13382, wxlgModMain, wxlgSevError, file ? file : "");
        return -1;
    }
    // The head and the tail of the script element, in a temporary context
    // freed once the snippets are built.
    wxmmCtx *tmp = wxmmCreateCtxF(wxmmUsageTemporary, WXMM_COMMENT);
    char *head = static_cast<char *>(wxmmMallocF(tmp, kTokenMax + 1 + 8, &initValZero_wxmmg, WXMM_COMMENT));
    char *tail = static_cast<char *>(wxmmMallocF(tmp, kTokenMax + 1, &initValZero_wxmmg, WXMM_COMMENT));
    const int refused = x_ReadScript(f, head, tail);
    fclose(f);
    if (refused) {
        wxlgReport_Inform(refused, wxlgModMain, wxlgSevError, file);
        wxmmFreeCtxF(tmp, 0, WXMM_COMMENT);
        return -1;
    }
    static const wxtx none = {0, nullptr};
    for (uint32_t i = 0; i < count; ++i) {
        XMLCfg_SiteCfgT *s = sites[i];
        if (!s || !s->vindlerOnPerSite) continue;
        s->gelkHTTPTailBuf = x_Snippet(ctx, head, tail, "http://", 80, &s->siteName, s->portNum, &s->sitePortText,
                                       &s->siteUrlPrefix, 1, &s->gelkHTTPTailLen);
        s->gelkHTTPSTailBuf = x_Snippet(ctx, head, tail, "https://", 443, &s->siteName, s->portNum, &s->sitePortText,
                                        &s->siteUrlPrefix, 1, &s->gelkHTTPSTailLen);
        s->gelkTailBuf = x_Snippet(ctx, head, tail, nullptr, 0, &s->siteName, s->portNum, &s->sitePortText,
                                   &s->siteUrlPrefix, 1, &s->gelkTailLen);
        if (!s->gelkHTTPTailBuf) s->gelkHTTPTailLen = 0;
        if (!s->gelkHTTPSTailBuf) s->gelkHTTPSTailLen = 0;
        if (!s->gelkTailBuf) s->gelkTailLen = 0;
        for (uint32_t a = 0; s->aliases && a < s->numAliases; ++a) {
            XMLCfg_SiteAliasT *al = &s->aliases[a];
            al->gelkHTTPTailBuf = x_Snippet(ctx, head, tail, "http://", 80, &al->name, al->portNum, &al->portText,
                                            &none, 0, &al->gelkHTTPTailLen);
            al->gelkHTTPSTailBuf = x_Snippet(ctx, head, tail, "https://", 443, &al->name, al->portNum,
                                             &al->portText, &none, 0, &al->gelkHTTPSTailLen);
            if (!al->gelkHTTPTailBuf) al->gelkHTTPTailLen = 0;
            if (!al->gelkHTTPSTailBuf) al->gelkHTTPSTailLen = 0;
        }
    }
    wxmmFreeCtxF(tmp, 0, WXMM_COMMENT);
    return 1;
}

int wxvdosGetGelkBuf(const XMLCfg_SiteCfgT *site, int32_t aliasIndex, uint32_t requestIsSSL, char *buf,
                     uint32_t room, uint32_t *len)
{
    const char *snip = nullptr;
    uint32_t l = 0;
    if (site) {
        const int32_t tc = site->vindlerInstrumentation ? site->vindlerInstrumentation->templateControl : 1;
        const XMLCfg_SiteAliasT *al = (aliasIndex >= 0 && static_cast<uint32_t>(aliasIndex) < site->numAliases &&
                                       site->aliases)
                                          ? &site->aliases[aliasIndex]
                                          : nullptr;
        int https = -1;
        if (tc == 2) https = 0;
        else if (tc == 3) https = 1;
        else if (tc == 4) https = requestIsSSL ? 1 : 0;
        if (https < 0) {
            snip = site->gelkTailBuf;
            l = site->gelkTailLen;
        } else if (https) {
            snip = al ? al->gelkHTTPSTailBuf : site->gelkHTTPSTailBuf;
            l = al ? al->gelkHTTPSTailLen : site->gelkHTTPSTailLen;
        } else {
            snip = al ? al->gelkHTTPTailBuf : site->gelkHTTPTailBuf;
            l = al ? al->gelkHTTPTailLen : site->gelkHTTPTailLen;
        }
    }
    if (!snip) l = 0;
    if (len) *len = l;
    if (!buf) return 0;
    if (room < l + 1) return 7;
    if (l) memcpy(buf, snip, l);
    buf[l] = '\0';
    return 0;
}

int AddGelkPerfFile(wxbrCtxT *br, wxmmCtx *docMem, wxbrBrigadeT *body, wxhtresT *res, uint64_t *received,
                    const char *snippet, uint32_t len)
{
    if (!snippet || len == 0) return 2;
    if (wxbrAppendStringToBrigadeF(br, docMem, body, snippet, len, len, 0) != wxbrOK) return 2;
    if (received) *received += len;
    if (res) {
        const int32_t cl = wxhtresGetContentLength(res);
        if (cl >= 0) (void)wxhtresModifyContentLength(res, static_cast<uint32_t>(cl) + len);
    }
    return 0;
}
