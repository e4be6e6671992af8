// The invalidation message parser: reads a message (URL format, VIZ-1.0,
// VIZ-1.1, preview) against the two built-in DTDs into a parsed message
// in the parameters' pool context, resolves its sites, and says whether it
// is to be propagated.
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "cache/wxca.h"
#include "frontend/wxfe.h"
#include "http/wxht.h"
#include "logging/wxlg.h"
#include "memmgr/wxmm.h"
#include "os/wxos.h"
#include "statistics/wxsm.h"
#include "vek.h"
#include "wxiv_int.h"

// Turns the text of an invalidation message into a wxivInvKeyList of objects that say which cached
// pages to drop, on which sites and when. Invalidate_ParseInvBuffer drives it: it checks the
// document type text, parses the XML, and picks a reader by the root element's name and VERSION.
// The readers fill objects through shared helpers that decode URLs, split off and normalise hosts,
// resolve sites and build the conditions' patterns. Those helpers take their memory from
// pInvParams, which is set only while a parse runs. A list is initialised before the parse and
// freed after use, while the parameters' memory context still exists.
const char pInvalAllXMLBuffer[] =
    "<?xml version=\"1.0\" ?>\n"
    "<!DOCTYPE INVALIDATION SYSTEM \"internal:///MQSinvalidation.dtd\">\n"
    "<INVALIDATION VERSION=\"VIZ-1.1\">\n"
    "  <OBJECT>\n"
    "    <ADVANCEDSELECTOR URIPREFIX=\"/\">\n"
    "    </ADVANCEDSELECTOR>\n"
    "    <ACTION REMOVALTTL=\"0\"/>\n"
    "  </OBJECT>\n"
    "</INVALIDATION>";
// The parser is given a byte count, so the terminating zero is left out of the length.
const uint32_t pInvalAllXMLBufferLen = sizeof pInvalAllXMLBuffer - 1;
// A change to the text above must change this number too, or the file does not compile.
static_assert(sizeof pInvalAllXMLBuffer - 1 == 249, "the built-in message is 249 bytes");

namespace {
// The parser context of the message being read, made and ended within one call of
// Invalidate_ParseInvBuffer and null between calls.
VezCtx         *InvalidateXmlBufCtx = nullptr;
// The parameters of the running parse. The helpers below reach their memory context through it
// instead of taking an argument, so they may run only inside Invalidate_ParseInvBuffer, and one
// parse must end before another starts.
wxivInvParamsT *pInvParams = nullptr;
// Unlike the parsed message, this buffer comes from the default context and is kept from one
// message to the next, so it grows only when a larger text arrives.
char           *xmlbufTempBuf_x = nullptr;
uint32_t        xmlbufTempSize = 0;

const char kName[] = "invalidation";

// ---- Where a message may take its DTD from ------------------------------

// Only the two built-in DTDs, by their file names; nothing else is opened,
// whatever the identifier's scheme.
int x_OpenDtd(void *ctx, const char *path, XmlUrlParts *parts, uint64_t *length, void **handle)
{
    // Cleared first, so that a refused open leaves the caller with a null handle.
    if (handle) *handle = nullptr;
    const char *file = parts ? parts->file : nullptr;
    // The comparison is exact and case-sensitive, and an identifier without a file part is refused
    // like a wrong name.
    if (!file || (strcmp(file, "invalidation.dtd") != 0 && strcmp(file, "MQSinvalidation.dtd") != 0)) return 202;
    return XMLCfg_OpenInternal(ctx, path, parts, length, handle);
}

// The document type declarations of a message, checked before the parse:
// no internal subset (which could declare entities), and a system
// identifier of a scheme the access callbacks serve (never https).
int x_DoctypesSafe(const char *text, uint32_t len)
{
    // The scan covers the whole message and knows nothing of XML structure, so the same characters
    // inside a comment or a text are checked as a declaration too. A message without a declaration
    // passes.
    static const char kDoctype[] = "<!DOCTYPE";
    const uint32_t dl = sizeof kDoctype - 1;
    for (uint32_t i = 0; i + dl <= len; ++i) {
        if (memcmp(text + i, kDoctype, dl) != 0) continue;
        uint32_t p = i + dl;
        int literals = 0;
        while (p < len && text[p] != '>') {
            const char c = text[p];
            // A bracket outside quotes opens an internal subset.
            if (c == '[') return 0;
            if (c == '"' || c == '\'') {
                // The literal is skipped as a whole, so a ">" or "[" inside the quotes neither
                // ends the declaration nor counts as a subset.
                const uint32_t s = ++p;
                while (p < len && text[p] != c) ++p;
                if (p >= len) return 0;
                ++literals;
                // Schemes are compared without regard to case, and the length is tested first so
                // that the comparison stays inside the literal.
                const uint32_t n = p - s;
                if (n >= 6 && strncasecmp(text + s, "https:", 6) == 0) return 0;
                if (n >= 4 && strncasecmp(text + s, "ftp:", 4) == 0) return 0;
            }
            ++p;
        }
        // A declaration holds at most two literals, a public and a system identifier. One that
        // never reaches its ">" is refused as well.
        if (p >= len || literals > 2) return 0;
    }
    return 1;
}

// ---- Small helpers -----------------------------------------------------------

int x_NameIs(VezNode *n, const char *name)
{
    // An unnamed node matches nothing. Element names are compared without regard to case, so
    // "object" is read like "OBJECT".
    const char *t = static_cast<const char *>(VezGetNodeName(n));
    return t && strcasecmp(t, name) == 0;
}


const char *x_Attr(VezNode *e, const char *name)
{
    // Null means that the element has no such attribute, which lets the callers tell a missing
    // attribute from a given one.
    return VezGetAttributeNode(e, name) ? static_cast<const char *>(VezGetAttribute(e, name)) : nullptr;
}

char *x_Dup(const char *s, uint32_t n)
{
    // The copy belongs to the message's memory context and so outlives the XML tree, which is
    // ended before the parsed list is used. The length is widened to 64 bits before the terminator
    // is added, so the sum cannot wrap.
    char *p = static_cast<char *>(wxmmMallocF(pInvParams->memCtx, wxmmRequestLen(uint64_t{n} + 1), nullptr, WXMM_COMMENT));
    if (n) memcpy(p, s, n);
    p[n] = '\0';
    return p;
}
char *x_DupZ(const char *s) { return x_Dup(s, static_cast<uint32_t>(strlen(s))); }

// The scratch text buffer, at least size bytes.
char *x_Temp(uint32_t size)
{
    // Growing frees the old block without copying its text, so a pointer from an earlier call is
    // no longer valid once a larger size is asked for. Callers that still need the text copy it
    // out first.
    if (size > xmlbufTempSize) {
        const uint32_t n = wxmmGetOptimalAllocSizeF(pDefaultCtx_wxmmg, wxmmRequestLen(size));
        if (xmlbufTempBuf_x) wxmmFreeF(xmlbufTempBuf_x, WXMM_COMMENT);
        xmlbufTempBuf_x = static_cast<char *>(wxmmMallocF(pDefaultCtx_wxmmg, static_cast<int32_t>(n), nullptr, WXMM_COMMENT));
        // The rounded-up size is remembered, not the requested one, so later requests that fit the
        // slack need no new block.
        xmlbufTempSize = n;
    }
    return xmlbufTempBuf_x;
}

int64_t x_Now(void) { return static_cast<int64_t>(statistics_timerCount.load()); }
int64_t x_Ticks(int64_t secs)
{
    // With 10 timer intervals per second, 30 seconds become 300 ticks. A rate of zero counts as
    // one, so a delay is never lost.
    const uint32_t per = statistics_timerIntervalsPerSecond ? statistics_timerIntervalsPerSecond : 1;
    return secs * static_cast<int64_t>(per);
}

// A decimal integer as the attribute gives it: text that is no number is 0.
int64_t x_Int(const char *s)
{
    // A missing attribute gives 0 as well. Digits followed by other text count up to that text, so
    // "12abc" is 12.
    if (!s) return 0;
    char *end = nullptr;
    const long long v = strtoll(s, &end, 10);
    return end == s ? 0 : static_cast<int64_t>(v);
}

// The element-and-attribute text of the events, cut to 99 characters.
void x_What(char *out, const char *element, const char *attr)
{
    // The size is fixed here, so each caller must pass a buffer of at least 100 bytes.
    snprintf(out, 100, "<%s>*%s", element, attr);
}

// _VIZ_get_fill_attr: 1 copied (or absent and optional), 0 failed.
int _VIZ_get_fill_attr(VezNode *e, const char *element, const char *attr, uint32_t capacity, char *target, char **copy,
                       int required)
{
    // The result goes either into the caller's target or, when copy is given, into a new block.
    // Both are emptied at the start, so an absent optional attribute reads as "" in the target or
    // as null in copy.
    if (target && !copy) target[0] = '\0';
    if (copy) *copy = nullptr;
    const char *v = x_Attr(e, attr);
    char what[100];
    if (!v) {
        // Absence is no error for an optional attribute, and the caller sees the empty result set
        // above.
        if (!required) return 1;
        x_What(what, element, attr);
        wxlgReport_Inform(11721, wxlgModInvalidation, wxlgSevError, what);
        return 0;
    }
    const uint32_t len = static_cast<uint32_t>(strlen(v));
    // The capacity counts the terminator: with 128, a value of 127 characters fits and one of 128
    // is refused. Too long a value is never cut, because a shortened name or path would select
    // other pages.
    if (len + 1 > capacity) {
        x_What(what, element, attr);
        wxlgReport_Inform(11723, wxlgModInvalidation, wxlgSevError, what, len + 1, capacity);
        return 0;
    }
    if (copy) {
        *copy = x_Dup(v, len);
    } else {
        memcpy(target, v, len);
        target[len] = '\0';
    }
    return 1;
}

uint32_t x_MaxUri(void) { return static_cast<uint32_t>(wxivMaxUriSize()); }

uint32_t x_MaxBodyExp(void)
{
    return XMLCfg_MaxSingleHeaderSize();
}

// ---- Sites -------------------------------------------------------------------

int x_HostIs(const char *host, const wxtx *key)
{
    // The key is a counted text, so its length must match before the characters are compared.
    // Without that, "shop:80" would also match a key that only begins with it.
    const size_t n = strlen(host);
    return key->ptr && key->len == n && strncasecmp(host, key->ptr, n) == 0;
}

int x_PrefixCovers(const XMLCfg_SiteCfgT *s, const char *path, int prefixObject)
{
    const wxtx *pre = &s->siteUrlPrefix;
    // A site without a prefix covers every path of its host.
    if (!pre->ptr || pre->len == 0) return 1;
    uint32_t l = pre->len;
    // A closing slash is dropped so that "/shop/" and "/shop" behave alike, and a prefix of "/"
    // becomes empty and covers every path that starts with a slash.
    if (pre->ptr[l - 1] == '/') --l;
    const uint32_t plen = static_cast<uint32_t>(strlen(path));
    // The match must end at a path boundary. For the prefix "/shop" the length is 5: "/shop" and
    // "/shop/a" are covered, while "/shopping" is not, because its character at index 5 is "p".
    if (plen >= l && memcmp(path, pre->ptr, l) == 0 && (plen == l || path[l] == '/')) return 1;
    // A prefix object above the site's prefix reaches the whole site.
    return prefixObject && plen <= l && memcmp(path, pre->ptr, plen) == 0;
}

int x_SiteHasHost(const XMLCfg_SiteCfgT *s, const char *host)
{
    // The key includes the port, so hosts must be normalised to "host:port" before they come here.
    if (x_HostIs(host, &s->siteHostPort)) return 1;
    for (uint32_t j = 0; j < s->numAliases; ++j)
        if (x_HostIs(host, &s->aliases[j].aliasHostPort)) return 1;
    return 0;
}

// The configured site (or alias) of a host and path, or null for the
// undefined site.
const XMLCfg_SiteCfgT *wxfevhResolveSiteAliasInv(const char *host, const char *path)
{
    // The first site in configuration order wins when several share a host and cover the path.
    for (int32_t i = 0; globalCfg.siteCfgs && i < globalCfg.numSites; ++i) {
        const XMLCfg_SiteCfgT *s = globalCfg.siteCfgs[i];
        if (s && x_SiteHasHost(s, host) && x_PrefixCovers(s, path, 0)) return s;
    }
    return nullptr;
}

// Every site the object applies to, by site number, with its host and
// path.  Without a host: every configured site whose prefix covers the
// path, and the undefined site on every host.  With one: the sites of
// that host, or the undefined site on it when no configured site has it.
void wxfevhResolveSiteConfigAll(wxivInvObject *obj, const char *host, const char *path)
{
    // Set once a configured site takes the object. It decides below whether a given host belongs
    // to the undefined site instead.
    int any = 0;
    for (int32_t i = 0; globalCfg.siteCfgs && i < globalCfg.numSites; ++i) {
        const XMLCfg_SiteCfgT *s = globalCfg.siteCfgs[i];
        if (!s || (host && !x_SiteHasHost(s, host)) || !x_PrefixCovers(s, path, obj->prefix)) continue;
        // The site number is the index into the object's arrays, which have wxivNumSiteNumbers
        // slots. Slot 0 is kept for the undefined site, so numbers outside 1 to the last slot are
        // passed over.
        const int32_t n = static_cast<int32_t>(s->siteID);
        if (n <= 0 || n >= wxivNumSiteNumbers()) continue;
        obj->sites[n] = s;
        // This is the site's own host, even when the object named one of its aliases.
        obj->siteHosts[n] = x_Dup(s->siteHostPort.ptr ? s->siteHostPort.ptr : "", s->siteHostPort.len);
        obj->sitePaths[n] = x_DupZ(path);
        any = 1;
    }
    if (!host || !any) {
        obj->sites[0] = nullptr;
        // A null host in slot 0 stands for every host, while a given one limits the undefined site
        // to that host.
        obj->siteHosts[0] = host ? x_DupZ(host) : nullptr;
        // The undefined site has no record: its path lists it.
        obj->sitePaths[0] = x_DupZ(path);
    }
    // Tells an object resolved through the per-site arrays from one that carries a single site, as
    // x_SiteCondition and the exact URL case of x_ResolveSites leave it.
    obj->allSites = 1;
}

// ---- URL forms ---------------------------------------------------------------

// Splits the host off the path buffer (from the scratch copy): the host
// (at most 127 characters) into a new block, the rest into the path.
void _VIZ_strip_host_URL(wxivInvObject *obj)
{
    const uint32_t cap = obj->pathSize;
    // The path is rewritten in place further down, so the host and the rest are read from a copy.
    char *t = x_Temp(cap);
    wxivCopyCut(t, cap, obj->path);
    // The scheme is dropped with the host, and this flag keeps what the later choice of default
    // port needs.
    obj->httpsDefault = strncasecmp(t, "https:", 6) == 0;
    const char *h = strstr(t, "//");
    if (h) h += 2;
    else if (t[0] == '/') return;
    else h = t;
    const char *slash = strchr(h, '/');
    const size_t hl = slash ? static_cast<size_t>(slash - h) : strlen(h);
    char host[wxivHostCap];
    // A longer host is cut to fit the local buffer, and its remainder is dropped, not moved into
    // the path.
    const size_t cut = hl < wxivHostCap - 1 ? hl : wxivHostCap - 1;
    memcpy(host, h, cut);
    host[cut] = '\0';
    if (slash) wxivCopyCut(obj->path, cap, slash);
    else snprintf(obj->path, cap, "/");
    // The block has the full wxivHostCap size whatever the host's length, which
    // x_NormalizeObjectHost counts on when it writes a longer, normalised host back.
    obj->host = static_cast<char *>(wxmmMallocF(pInvParams->memCtx, wxivHostCap, nullptr, WXMM_COMMENT));
    wxivCopyCut(obj->host, wxivHostCap, host);
}

// Normalises the object's host in place; 0 when it does not fit.
int x_NormalizeObjectHost(wxivInvObject *obj)
{
    if (!obj->host) return 1;
    // Eight bytes more than a host may take, because wxivNormalizeHost can append ":80" or ":443".
    char out[wxivHostCap + 8];
    if (!wxivNormalizeHost(obj->host, obj->httpsDefault, out)) {
        wxlgReport_Inform(11723, wxlgModInvalidation, wxlgSevError, "<HOST>", static_cast<uint32_t>(strlen(obj->host)),
                          static_cast<uint32_t>(wxivHostCap));
        return 0;
    }
    const size_t n = strlen(out);
    // The added port can outgrow the block: a host of 126 characters plus ":80" needs 130 bytes
    // against the 128 there, so it gets a block of its own.
    if (n + 1 > wxivHostCap) obj->host = x_Dup(out, static_cast<uint32_t>(n));
    else memcpy(obj->host, out, n + 1);
    return 1;
}

// A URL value into the object: decoded, host split off and normalised.
// reportName: the attribute named by alert 11752 on a malformed escape,
// or null for none.
int x_ReadUrl(wxivInvObject *obj, const char *value, const char *reportName)
{
    // A malformed escape does not refuse the object. The text is then used as it was given, and
    // only the alert depends on reportName.
    if (!wxivDecodeUrlText(value, obj->path, obj->pathSize) && reportName)
        wxlgReport_Inform(11752, wxlgModInvalidation, wxlgSevAlert, reportName, value);
    _VIZ_strip_host_URL(obj);
    return x_NormalizeObjectHost(obj);
}

// The site of an exact URL, or all sites for one without a host.
void x_ResolveSites(wxivInvObject *obj)
{
    // An exact URL on a known host belongs to one site, and a null result means the undefined
    // site. A prefix may reach several sites, so it takes the other way even with a host.
    if (obj->host && !obj->prefix) {
        obj->site = wxfevhResolveSiteAliasInv(obj->host, obj->path);
        return;
    }
    if (wxivDetailedLogging()) wxlgReport_Inform(11758, wxlgModInvalidation, wxlgSevDebug, obj->path);
    wxfevhResolveSiteConfigAll(obj, obj->host, obj->path);
}

void x_FreeObjectPatterns(wxivInvObject *obj)
{
    // The flags are cleared as the patterns go, so a second call on the same object frees nothing
    // twice. The object itself stays, since it is part of the memory context.
    if (obj->compiled) {
        wxreFree(&obj->keyPattern);
        for (int32_t k = 0; obj->sitePatterns && k < wxivNumSiteNumbers(); ++k)
            if (obj->sitePatterns[k]) {
                wxreFree(obj->sitePatterns[k]);
                obj->sitePatterns[k] = nullptr;
            }
        obj->compiled = 0;
    }
    // These patterns are compiled while the message is read, apart from the object's own, so they
    // have a flag each and must be freed even when the object was never compiled.
    for (Invalidate_AttributeT *c = obj->others.first; c; c = c->next)
        if (c->bPattern) {
            wxreFree(&c->pattern);
            c->bPattern = 0;
        }
    // The index only points at conditions of the list. It is dropped here, not freed, and goes
    // with the memory context.
    obj->others.index = nullptr;
    obj->others.indexLen = 0;
}

// ---- URL format ------------------------------------------------------------------

int ReadURLNode(VezNode *url, wxivInvObject *obj)
{
    // Children are read from the last to the first; each new condition
    // goes first, so the lists keep document order.
    for (VezNode *c = VezGetLastChild(url); c; c = VezGetPreviousSibling(c)) {
        // Node type 1 is an element, so white space and comments between the elements are passed
        // over.
        if (VezGetNodeType(c) != 1) continue;
        if (x_NameIs(c, "COOKIE") || x_NameIs(c, "HEADER")) {
            const int cookie = x_NameIs(c, "COOKIE");
            Invalidate_AttributeT *a = createInvalidate_AttributeT(pInvParams->memCtx);
            if (!a) {
                wxlgReport_Inform(11719, wxlgModInvalidation, wxlgSevError);
                continue;
            }
            const char *n = x_Attr(c, "NAME");
            const char *v = x_Attr(c, "VALUE");
            wxivCopyCut(a->name, wxivNameCap, n ? n : "");
            wxivCopyCut(a->value, wxivValueCap, v ? v : "");
            // Only a cookie can ask for its own absence, and the value must be exactly "YES" in
            // capitals.
            const char *ne = cookie ? x_Attr(c, "NONEXIST") : nullptr;
            a->emptyMark = ne && strcmp(ne, "YES") == 0;
            wxivCondListT *l = cookie ? &obj->cookies : &obj->headers;
            a->next = l->first;
            l->first = a;
        } else if (x_NameIs(c, "VALIDITY")) {
            const char *rt = x_Attr(c, "REFRESHTIME");
            const int64_t now = x_Now();
            // The reading order matters here too: with several VALIDITY elements the first in the
            // document is read last and sets the time.
            if (rt) {
                const int64_t secs = x_Int(rt);
                // A negative delay refuses the whole message, since the caller gives up on the
                // first object that fails.
                if (secs < 0) return 0;
                obj->removalTick = now + x_Ticks(secs);
            } else {
                obj->removalTick = now;
            }
            const char *lv = x_Attr(c, "LEVEL");
            // Level 0 means removal at once and overrides any REFRESHTIME. Text that is no number
            // also reads as 0.
            if (lv && x_Int(lv) == 0) obj->removalTick = now;
        }
    }
    return 1;
}

int _Invalidate_ParseInvBuffer(wxivInvKeyList *list, VezNode *root)
{
    PA_PointerArray objs;
    PA_CreatePointerArray(&objs, 3);
    int ok = 1;
    for (VezNode *c = VezGetFirstElementChild(root, nullptr); c && ok; c = VezGetNextElementSibling(c, nullptr)) {
        if (!x_NameIs(c, "URL")) continue;
        if (objs.count >= static_cast<int32_t>(wxivMaxObjects)) {
            wxlgReport_Inform(11717, wxlgModInvalidation, wxlgSevError);
            ok = 0;
            break;
        }
        wxivInvObject *obj = wxivxmlcAllocInvXMLParseStruct(pInvParams->memCtx, 0);
        // The object is recorded before it is read, so the clean-up at the end also reaches one
        // that fails halfway.
        PA_AddPointer(&objs, obj);
        if (!ReadURLNode(c, obj)) {
            wxlgReport_Inform(11717, wxlgModInvalidation, wxlgSevError);
            ok = 0;
            break;
        }
        const char *exp = x_Attr(c, "EXP");
        if (exp) {
            const uint32_t len = static_cast<uint32_t>(strlen(exp));
            // The comparison includes the terminator, so the text fits the path buffer, which
            // wxivxmlcAllocInvXMLParseStruct sizes from the same limit.
            if (len + 1 > x_MaxUri()) {
                wxlgReport_Inform(11723, wxlgModInvalidation, wxlgSevError, "<URL>*EXP", len + 1, x_MaxUri());
                ok = 0;
                break;
            }
            if (!x_ReadUrl(obj, exp, nullptr)) {
                ok = 0;
                break;
            }
        }
        const char *pre = x_Attr(c, "PREFIX");
        // This must be known before the sites are resolved, because x_ResolveSites treats a prefix
        // differently from an exact URL.
        if (pre) obj->prefix = strcasecmp(pre, "YES") == 0;
        // A URL without EXP has an empty path and gets no sites.
        if (obj->path[0]) x_ResolveSites(obj);
    }
    // One bad URL refuses the message as a whole, so no part of it is carried out.
    if (!ok) {
        for (int32_t i = 0; i < objs.count; ++i) x_FreeObjectPatterns(static_cast<wxivInvObject *>(objs.ppArray[i]));
        PA_FreePointerArray(&objs);
        return 0;
    }
    if (objs.count) {
        // The pointer array itself becomes the list's, and Invalidate_InvKeyListFree releases it.
        // The array must therefore not be freed here.
        list->objects = reinterpret_cast<wxivInvObject **>(objs.ppArray);
        list->numObjects = objs.count;
    } else {
        PA_FreePointerArray(&objs);
    }
    return 1;
}

// ---- Object format ---------------------------------------------------------------

int _VIZ_get_SYSTEM_info(VezNode *sys, PA_PointerArray *entries)
{
    // Stays 0 when there is no SYSTEMINFO child, so an empty SYSTEM element is refused by the
    // caller just like one with a bad attribute.
    int read = 0;
    for (VezNode *c = VezGetFirstElementChild(sys, nullptr); c; c = VezGetNextElementSibling(c, nullptr)) {
        if (!x_NameIs(c, "SYSTEMINFO")) continue;
        auto *e = static_cast<wxivSysEntryT *>(wxmmMallocF(pInvParams->memCtx, static_cast<int32_t>(sizeof(wxivSysEntryT)),
                                                           &initValZero_wxmmg, WXMM_COMMENT));
        if (!_VIZ_get_fill_attr(c, "SYSTEMINFO", "NAME", wxivNameCap, e->name, nullptr, 1)) return 0;
        // The value is optional, and an entry without one is kept with an empty text.
        if (!_VIZ_get_fill_attr(c, "SYSTEMINFO", "VALUE", wxivSysValueCap, e->value, nullptr, 0)) return 0;
        PA_AddPointer(entries, e);
        read = 1;
    }
    return read;
}

int _VIZ_sort_invalidation_index(wxivInvObject *obj)
{
    // Works in two passes. The first moves conditions on parameters the configuration does not
    // index over to plain key matching; the second gives each indexed parameter a slot pointing to
    // its condition. For parameters "id" and "lang" and the condition "lang=en", the slots become
    // null and that condition, with indexLen 2 and indexFound 1.
    wxivCondListT *l = &obj->others;
    l->index = nullptr;
    l->indexLen = 0;
    l->indexFound = 0;
    const XMLCfg_InvalidationIndexT *x = globalCfg.invalidationIndex;
    const bool have = x && x->numParams > 0;
    for (Invalidate_AttributeT *c = l->first; c; c = c->next) {
        if (c->nameCode != wxivNameQueryIndexed || c->typeCode != wxivTypeSubstring) continue;
        // Without a configured index every such condition is matched against the key, and no slots
        // are made.
        if (!have) {
            c->nameCode = wxivNameQueryInKey;
            continue;
        }
        const char *delims = x->queryValueDelim && *x->queryValueDelim ? x->queryValueDelim : "=";
        char first[101];
        // The name is cut out of a copy, because the condition's value is still needed whole for
        // matching.
        wxivCopyCut(first, sizeof first, c->value);
        char *p = first;
        while (*p && strchr(delims, *p)) ++p;
        size_t n = strcspn(p, delims);
        // A condition without a parameter name, for example an empty value, cannot be looked up
        // and refuses the object.
        if (!n) {
            wxlgReport_Inform(11750, wxlgModInvalidation, wxlgSevError, c->value);
            return 0;
        }
        p[n] = '\0';
        bool known = false;
        for (int32_t k = 0; k < x->numParams && !known; ++k) {
            // The value of a configured parameter takes precedence, and its name is used only when
            // there is no value. The second pass must choose in the same way.
            const char *pn = x->params[k].value ? x->params[k].value : x->params[k].name;
            known = pn && strcmp(pn, p) == 0;
        }
        if (!known) c->nameCode = wxivNameQueryInKey;
    }
    if (!have) return 1;
    auto **index = static_cast<Invalidate_AttributeT **>(wxmmMallocF(
        pInvParams->memCtx, wxmmRequestArrayLen(static_cast<uint64_t>(x->numParams), sizeof(void *)), &initValZero_wxmmg,
        WXMM_COMMENT));
    int32_t found = 0;
    for (int32_t k = 0; k < x->numParams; ++k) {
        const char *pn = x->params[k].value ? x->params[k].value : x->params[k].name;
        if (!pn) continue;
        const size_t pl = strlen(pn);
        for (Invalidate_AttributeT *c = l->first; c; c = c->next) {
            if (c->nameCode != wxivNameQueryIndexed || c->typeCode != wxivTypeSubstring) continue;
            // The "=" after the name keeps the parameter "id" from taking the condition "idx=5".
            if (strncmp(c->value, pn, pl) == 0 && c->value[pl] == '=') {
                index[k] = c;
                ++found;
                // A slot holds one condition. The list runs from the last condition in the message
                // to the first, so with two on one parameter the later one takes the slot.
                break;
            }
        }
    }
    // An index with no slot filled is given back, so a non-null index always has at least one
    // condition.
    if (!found) {
        wxmmFreeF(index, WXMM_COMMENT);
        return 1;
    }
    l->index = index;
    l->indexLen = x->numParams;
    l->indexFound = found;
    return 1;
}

void x_QuerySessionMarks(Invalidate_AttributeT *a)
{
    // The plain value is the default form. For "sid=ab12" it is replaced at the end by "sid=@",
    // while "sid=" or a text without "=" keeps its value and gets no marks.
    wxivCopyCut(a->sessionForm, wxivValueCap, a->value);
    const char *eq = strchr(a->value, '=');
    if (!eq || !eq[1]) return;
    char name[wxivValueCap];
    const size_t n = static_cast<size_t>(eq - a->value);
    memcpy(name, a->value, n);
    name[n] = '\0';
    const XMLCfg_GlobalCachingRulesT *g = globalCfg.globalCachingRules;
    // Slot 0 is the undefined site, which has no session list of its own, so only the global
    // definitions count for it.
    if (wxivIsSession(name, g ? g->sessions : nullptr, 1)) a->sessionMarks[0] = 1;
    for (int32_t i = 0; globalCfg.siteCfgs && i < globalCfg.numSites; ++i) {
        const XMLCfg_SiteCfgT *s = globalCfg.siteCfgs[i];
        const int32_t k = s ? static_cast<int32_t>(s->siteID) : -1;
        // wxivIsSession looks at the global definitions first, so a global session marks every
        // configured site and a site's own list marks that site alone.
        if (k > 0 && k < wxivNumSiteNumbers() && wxivIsSession(name, s->sessions, 1)) a->sessionMarks[k] = 1;
    }
    snprintf(a->sessionForm, wxivValueCap, "%.*s=@", static_cast<int>(n), a->value);
}

int x_SiteCondition(wxivInvObject *obj, Invalidate_AttributeT *a)
{
    wxlgReport_Inform(11759, wxlgModInvalidation, wxlgSevDebug, a->value);
    // Tells _VIZ_get_ADVANCED_info not to resolve the sites again, which would widen the object
    // beyond the one named here.
    obj->siteGiven = 1;
    char host[wxivHostCap + 8] = "";
    if (a->value[0]) {
        if (!wxivNormalizeHost(a->value, 0, host)) {
            wxlgReport_Inform(11723, wxlgModInvalidation, wxlgSevError, "<HOST>", static_cast<uint32_t>(strlen(a->value)),
                              static_cast<uint32_t>(wxivHostCap));
            return 0;
        }
    }
    // Both sides carry a port by now, so "shop" and "shop:80" compare equal. An object without a
    // host accepts any site.
    if (obj->host && obj->host[0] && strcasecmp(obj->host, host) != 0) {
        wxlgReport_Inform(11729, wxlgModInvalidation, wxlgSevError, obj->host, host);
        return 0;
    }
    const char *v = a->value;
    const char *after = strstr(v, "//");
    // Skipping the scheme's "//" makes the next slash the start of the path.
    after = after ? after + 2 : v;
    const char *slash = strchr(after, '/');
    if (slash) {
        const size_t a1 = strlen(slash), a2 = strlen(obj->path);
        // Only the shorter length is compared, so either path may extend the other: "/a/" agrees
        // with "/a/b/" but not with "/c/".
        const size_t n = a1 < a2 ? a1 : a2;
        if (strncmp(slash, obj->path, n) != 0) {
            wxlgReport_Inform(11760, wxlgModInvalidation, wxlgSevError, slash);
            return 0;
        }
    } else {
        const size_t n = strlen(a->value);
        // A site given without a path gets a closing slash, unless the value already fills its
        // buffer.
        if (n + 1 < wxivValueCap) {
            a->value[n] = '/';
            a->value[n + 1] = '\0';
        }
    }
    obj->host = x_DupZ(host);
    obj->site = wxfevhResolveSiteAliasInv(obj->host, obj->path);
    // A SITE condition names a single site, so the object goes by obj->site and not by the
    // per-site arrays.
    obj->allSites = 0;
    return 1;
}

int _VIZ_validate_selector_other(wxivInvObject *obj, Invalidate_AttributeT *a)
{
    // A type that is neither word leaves the code at the zero it was allocated with.
    if (strcasecmp(a->type, "SUBSTRING") == 0) a->typeCode = wxivTypeSubstring;
    else if (strcasecmp(a->type, "REGEX") == 0) a->typeCode = wxivTypeRegex;
    if (!wxivGetBigBuffer(pInvParams, 4096)) return 0;
    wxivTextT pat;
    wxivTextInit(&pat, pInvParams->memCtx);
    bool haveText = false;
    if (strcasecmp(a->name, "URI") == 0) {
        a->nameCode = wxivNameUri;
        if (a->typeCode == wxivTypeRegex) {
            wxivTextT before;
            wxivTextInit(&before, pInvParams->memCtx);
            // A pattern that ends the URI itself is used up to that end and followed by one blank.
            // Otherwise ".* " is added, so "/img/a" becomes "/img/a.* " and matches any URI that
            // continues from there.
            if (_VIZ_regex_right_terminated(a->value, &before)) {
                wxivTextAdd(&pat, before.ptr, before.len);
                wxivTextAddZ(&pat, " ");
            } else {
                wxivTextAddZ(&pat, a->value);
                wxivTextAddZ(&pat, ".* ");
            }
            wxivTextFree(&before);
            haveText = true;
        }
    } else if (strcasecmp(a->name, "SEARCHKEY") == 0) {
        a->nameCode = wxivNameSearchKey;
        // A search key is compared as text whatever TYPE says, so no expression is compiled for
        // it.
        a->typeCode = wxivTypeSubstring;
        const XMLCfg_GlobalCachingRulesT *g = globalCfg.globalCachingRules;
        if (!(g && g->searchKeyOptions && g->searchKeyOptions->enable == 1))
            wxlgReport_Inform(11756, wxlgModInvalidation, wxlgSevTrace);
        wxivTextFree(&pat);
        return 1;
    } else if (strcasecmp(a->name, "BODY") == 0) {
        a->nameCode = wxivNameBody;
        if (a->typeCode == wxivTypeRegex) {
            wxivTextAddZ(&pat, ";;");
            // The pattern starts with ";;", so an anchor is turned into direct adjacency: "^id"
            // becomes ";;id", while "id" becomes ";;.*id" and may stand anywhere after the marker.
            if (a->value[0] == '^') wxivTextAddZ(&pat, a->value + 1);
            else {
                wxivTextAddZ(&pat, ".*");
                wxivTextAddZ(&pat, a->value);
            }
            haveText = true;
        }
    } else if (strcasecmp(a->name, "QUERYSTRING_PARAMETER") == 0) {
        if (a->typeCode == wxivTypeRegex) {
            a->nameCode = wxivNameQueryInKey;
            wxivTextAddZ(&pat, a->value);
            haveText = true;
        } else {
            // The provisional kind set here is settled later by _VIZ_sort_invalidation_index, once
            // all conditions have been read.
            x_QuerySessionMarks(a);
            a->nameCode = wxivNameQueryIndexed;
        }
    } else if (strcasecmp(a->name, "SITE") == 0) {
        if (!x_SiteCondition(obj, a)) {
            wxivTextFree(&pat);
            return 0;
        }
    } else {
        wxlgReport_Inform(11757, wxlgModInvalidation, wxlgSevWarning, a->name, a->type, a->value);
    }
    // A REGEX condition of a kind without a pattern of its own (SITE, an
    // unknown name) takes part in no matching: it is left without an
    // expression rather than one that matches everything.
    if (a->typeCode == wxivTypeRegex && haveText) {
        wxreInitialize(&a->pattern, pInvParams->memCtx);
        if (!Invalidate_RegComp(&a->pattern, pat.ptr ? pat.ptr : "", "<OTHER>")) {
            // The pattern is released here and bPattern stays 0, so the clean-up of the refused
            // object does not free it again.
            a->typeCode = wxivTypeNone;
            wxreFree(&a->pattern);
            wxivTextFree(&pat);
            return 0;
        }
        a->bPattern = 1;
    } else if (a->typeCode == wxivTypeRegex) {
        a->typeCode = wxivTypeNone;
    }
    wxivTextFree(&pat);
    return 1;
}

// The selector's "HOST": a non-empty one must name the host the object
// already has, or becomes its host.  0 refuses the object.
int _VIZ_get_host(VezNode *e, wxivInvObject *obj)
{
    char host[wxivHostCap];
    if (!_VIZ_get_fill_attr(e, "ADVANCEDSELECTOR", "HOST", wxivHostCap, host, nullptr, 0)) return 0;
    // A missing attribute and an empty one both arrive as an empty text, and the object keeps the
    // host it has.
    if (!host[0]) return 1;
    char dec[wxivHostCap];
    // Decoding never makes a text longer, so a buffer of the same size holds the result.
    if (!wxivDecodeUrlText(host, dec, sizeof dec)) wxlgReport_Inform(11752, wxlgModInvalidation, wxlgSevAlert, "HOST", host);
    char norm[wxivHostCap + 8];
    if (!wxivNormalizeHost(dec, strncasecmp(dec, "https:", 6) == 0, norm)) {
        wxlgReport_Inform(11723, wxlgModInvalidation, wxlgSevError, "<HOST>", static_cast<uint32_t>(strlen(dec)),
                          static_cast<uint32_t>(wxivHostCap));
        return 0;
    }
    if (obj->host) {
        if (strcasecmp(obj->host, norm) != 0) {
            wxlgReport_Inform(11729, wxlgModInvalidation, wxlgSevError, obj->host, norm);
            return 0;
        }
    } else {
        obj->host = x_DupZ(norm);
    }
    return 1;
}

int _VIZ_get_ADVANCED_info(VezNode *e, wxivInvObject *obj)
{
    const uint32_t maxUri = x_MaxUri();
    char *t = x_Temp(maxUri + 1);
    if (!_VIZ_get_fill_attr(e, "ADVANCEDSELECTOR", "URIPREFIX", maxUri, t, nullptr, 1)) return 0;
    if (t[0]) {
        // _VIZ_strip_host_URL uses the same scratch buffer, so the text is taken out of it first.
        char *copy = x_DupZ(t);
        if (!wxivDecodeUrlText(copy, obj->path, obj->pathSize))
            wxlgReport_Inform(11752, wxlgModInvalidation, wxlgSevAlert, "URIPREFIX", copy);
    }
    _VIZ_strip_host_URL(obj);
    if (obj->host && !x_NormalizeObjectHost(obj)) return 0;
    // An advanced selector works on whole directories: "/shop/" is accepted and "/shop" refuses
    // the object.
    if (!wxivxmlcIsPathPrefix(obj->path)) {
        wxlgReport_Inform(11724, wxlgModInvalidation, wxlgSevError, obj->path);
        return 0;
    }
    // Trailing blanks after the last "/" are not part of the path.
    for (size_t n = strlen(obj->path); n > 0 && isspace(static_cast<unsigned char>(obj->path[n - 1]));) obj->path[--n] = '\0';
    // Set before the sites are resolved, so that x_PrefixCovers also takes in sites whose prefix
    // lies below this path.
    obj->prefix = 1;
    // Runs after the URI prefix has given its host and before any SITE condition, so each later
    // source is checked against what came earlier.
    if (!_VIZ_get_host(e, obj)) return 0;
    char *v = nullptr;
    if (!_VIZ_get_fill_attr(e, "ADVANCEDSELECTOR", "URIEXP", maxUri, nullptr, &v, 0)) return 0;
    if (v && *v) {
        // Source and result are separate blocks. The copy has the length of the undecoded text,
        // which is enough because decoding only shortens.
        obj->uriExp = x_Dup(v, static_cast<uint32_t>(strlen(v)));
        if (!wxivDecodeUrlText(v, obj->uriExp, static_cast<uint32_t>(strlen(v) + 1)))
            wxlgReport_Inform(11752, wxlgModInvalidation, wxlgSevAlert, "URIEXP", v);
    }
    if (!_VIZ_get_fill_attr(e, "ADVANCEDSELECTOR", "METHOD", wxivMethodCap, nullptr, &v, 0)) return 0;
    obj->method = v;
    if (!_VIZ_get_fill_attr(e, "ADVANCEDSELECTOR", "BODYEXP", x_MaxBodyExp(), nullptr, &v, 0)) return 0;
    if (v && *v) {
        obj->bodyExp = x_Dup(v, static_cast<uint32_t>(strlen(v)));
        if (!wxivDecodeUrlText(v, obj->bodyExp, static_cast<uint32_t>(strlen(v) + 1)))
            wxlgReport_Inform(11752, wxlgModInvalidation, wxlgSevAlert, "BODYEXP", v);
    }
    for (VezNode *c = VezGetFirstElementChild(e, nullptr); c; c = VezGetNextElementSibling(c, nullptr)) {
        const int cookie = x_NameIs(c, "COOKIE"), header = x_NameIs(c, "HEADER"), other = x_NameIs(c, "OTHER");
        if (!cookie && !header && !other) continue;
        Invalidate_AttributeT *a = createInvalidate_AttributeT(pInvParams->memCtx);
        if (!a) return 0;
        const char *el = cookie ? "COOKIE" : header ? "HEADER" : "OTHER";
        if (other && !_VIZ_get_fill_attr(c, el, "TYPE", wxivNameCap, a->type, nullptr, 1)) return 0;
        if (!_VIZ_get_fill_attr(c, el, "NAME", wxivNameCap, a->name, nullptr, 1)) return 0;
        if (!_VIZ_get_fill_attr(c, el, "VALUE", wxivValueCap, a->value, nullptr, 0)) return 0;
        // A missing VALUE counts as an empty one here.
        a->emptyMark = a->value[0] == '\0';
        wxivCondListT *l = cookie ? &obj->cookies : header ? &obj->headers : &obj->others;
        // The children are read forwards and each goes to the front, so these lists run opposite
        // to document order, unlike those of ReadURLNode.
        a->next = l->first;
        l->first = a;
        if (other) {
            if (a->value[0]) {
                char raw[wxivValueCap];
                // Only OTHER values are decoded; cookies and headers keep their text as given. The
                // raw copy serves as the source while the value is overwritten.
                wxivCopyCut(raw, sizeof raw, a->value);
                if (!wxivDecodeUrlText(raw, a->value, wxivValueCap))
                    wxlgReport_Inform(11752, wxlgModInvalidation, wxlgSevAlert, "OTHER", raw);
            }
            if (!_VIZ_validate_selector_other(obj, a)) return 0;
        }
    }
    if (!obj->siteGiven) {
        if (wxivDetailedLogging()) wxlgReport_Inform(11758, wxlgModInvalidation, wxlgSevDebug, obj->path);
        wxfevhResolveSiteConfigAll(obj, obj->host, obj->path);
    }
    // Comes last because it needs the complete list of conditions and their final kinds.
    return _VIZ_sort_invalidation_index(obj);
}

int x_BasicSelector(VezNode *e, wxivInvObject *obj)
{
    const uint32_t maxUri = x_MaxUri();
    char *t = x_Temp(maxUri + 1);
    if (!_VIZ_get_fill_attr(e, "BASICSELECTOR", "URI", maxUri, t, nullptr, 1)) return 0;
    // Taken out of the scratch buffer, which x_ReadUrl reuses when it splits off the host.
    char *copy = x_DupZ(t);
    if (!x_ReadUrl(obj, copy, nullptr)) return 0;
    // The prefix flag is still 0 here, so a URI with a host resolves to one site and one without
    // to all that cover its path.
    x_ResolveSites(obj);
    return 1;
}

int _VIZ_get_OBJECT_info(VezNode *e, wxivInvObject *obj)
{
    for (VezNode *c = VezGetFirstElementChild(e, nullptr); c; c = VezGetNextElementSibling(c, nullptr)) {
        if (x_NameIs(c, "BASICSELECTOR")) {
            if (!x_BasicSelector(c, obj)) return 0;
        } else if (x_NameIs(c, "ADVANCEDSELECTOR")) {
            if (!_VIZ_get_ADVANCED_info(c, obj)) return 0;
        } else if (x_NameIs(c, "ACTION")) {
            const char *r = x_Attr(c, "REMOVALTTL");
            if (r) {
                const int64_t secs = x_Int(r);
                if (secs < 0) return 0;
                // A value of 0 makes the removal due now; 30 at 10 intervals per second makes it
                // due 300 ticks from now. A negative value refuses the object.
                obj->removalTick = x_Now() + x_Ticks(secs);
            }
        } else if (x_NameIs(c, "INFO")) {
            const char *v = x_Attr(c, "VALUE");
            const size_t n = v ? strlen(v) : 0;
            // A long INFO text is cut, not refused, since it does not take part in choosing pages.
            obj->info = x_Dup(v ? v : "", static_cast<uint32_t>(n < wxivValueCap - 1 ? n : wxivValueCap - 1));
        }
    }
    return 1;
}

void x_Refuse(wxivInvKeyList *list, PA_PointerArray *objs, PA_PointerArray *entries)
{
    // The patterns must go before the array, which is the only way left to reach the objects.
    for (int32_t i = 0; i < objs->count; ++i) x_FreeObjectPatterns(static_cast<wxivInvObject *>(objs->ppArray[i]));
    PA_FreePointerArray(objs);
    PA_FreePointerArray(entries);
    list->objects = nullptr;
    list->numObjects = 0;
    list->entries = nullptr;
    list->numEntries = 0;
}

int _VIZ_Invalidate_ParseInvBuffer(wxivInvKeyList *list, VezNode *root)
{
    PA_PointerArray entries, objs;
    PA_CreatePointerArray(&entries, 3);
    PA_CreatePointerArray(&objs, 3);
    for (VezNode *c = VezGetFirstElementChild(root, nullptr); c; c = VezGetNextElementSibling(c, nullptr)) {
        if (x_NameIs(c, "SYSTEM")) {
            // Entries are collected over all SYSTEM elements into one array, so a message may
            // spread them.
            if (!_VIZ_get_SYSTEM_info(c, &entries)) {
                wxlgReport_Inform(11721, wxlgModInvalidation, wxlgSevError, "<SYSTEM>");
                x_Refuse(list, &objs, &entries);
                return 0;
            }
        } else if (x_NameIs(c, "OBJECT")) {
            if (objs.count >= static_cast<int32_t>(wxivMaxObjects)) {
                wxlgReport_Inform(11721, wxlgModInvalidation, wxlgSevError, "<OBJECT>");
                x_Refuse(list, &objs, &entries);
                return 0;
            }
            wxivInvObject *obj = wxivxmlcAllocInvXMLParseStruct(pInvParams->memCtx, 0);
            // Recorded before it is read, so x_Refuse also frees the patterns of the object that
            // failed.
            PA_AddPointer(&objs, obj);
            if (!_VIZ_get_OBJECT_info(c, obj)) {
                wxlgReport_Inform(11721, wxlgModInvalidation, wxlgSevError, "<OBJECT>");
                x_Refuse(list, &objs, &entries);
                return 0;
            }
        }
    }
    if (entries.count) {
        // The list takes over both arrays without copying. When an array is empty it is freed
        // instead, and the list keeps the nulls from its initialisation.
        list->entries = reinterpret_cast<wxivSysEntryT **>(entries.ppArray);
        list->numEntries = entries.count;
    } else {
        PA_FreePointerArray(&entries);
    }
    if (objs.count) {
        list->objects = reinterpret_cast<wxivInvObject **>(objs.ppArray);
        list->numObjects = objs.count;
    } else {
        PA_FreePointerArray(&objs);
    }
    return 1;
}

int VIZ11PreviewParseInvBuffer(wxivInvKeyList *list, VezNode *root)
{
    wxivInvObject *obj = wxivxmlcAllocInvXMLParseStruct(pInvParams->memCtx, 0);
    const char *s = x_Attr(root, "STARTNUM"), *m = x_Attr(root, "MAXNUM");
    // Both range attributes are needed. Nothing has been compiled yet, so the object can simply be
    // left to its memory context.
    if (!s || !m) return 0;
    obj->previewStart = static_cast<int32_t>(x_Int(s));
    obj->previewMax = static_cast<int32_t>(x_Int(m));
    if (obj->previewStart < 0) obj->previewStart = 0;   // a range never starts before the first key
    if (obj->previewMax < 0) obj->previewMax = 0;
    VezNode *c = VezGetFirstElementChild(root, nullptr);
    // A leading SYSTEM element is stepped over unread, so a preview's list has no entries.
    if (c && x_NameIs(c, "SYSTEM")) c = VezGetNextElementSibling(c, nullptr);
    int ok = 0;
    // Only the next element is looked at. If it is neither kind of selector, the preview is
    // refused.
    if (c && x_NameIs(c, "BASICSELECTOR")) ok = x_BasicSelector(c, obj);
    else if (c && x_NameIs(c, "ADVANCEDSELECTOR")) ok = _VIZ_get_ADVANCED_info(c, obj);
    if (!ok) {
        x_FreeObjectPatterns(obj);
        return 0;
    }
    PA_PointerArray objs;
    PA_CreatePointerArray(&objs, 1);
    PA_AddPointer(&objs, obj);
    list->objects = reinterpret_cast<wxivInvObject **>(objs.ppArray);
    list->numObjects = 1;
    return 1;
}

int x_SkipValidation(void) { return wxivSettings()->skipDtdValidation != 0; }
}  // namespace

// ---- Public ------------------------------------------------------------------------

namespace {
// A parser context in the given memory context that reads only the two
// built-in DTDs; null when it cannot be made.
VezCtx *x_NewXmlCtx(wxmmCtx *mctx)
{
    // The context's own header is subtracted, so header and first block together come to 8192
    // bytes.
    VezCtx *ctx = XMLUTL_NewContext(mctx, 8192 - static_cast<int32_t>(wxmmGetCtxHdrSize(mctx)), kName);
    if (!ctx) return nullptr;
    // The callbacks are registered for every access kind in the range, so each way of opening a
    // document ends in x_OpenDtd. If one registration fails, the whole context is given up.
    for (int32_t kind = VEZ_ACC_NONE; kind <= VEZ_ACC_STREAM; ++kind)
        if (VezAccess(ctx, kind, x_OpenDtd, XMLCfg_CloseInternal, XMLCfg_ReadInternal) != 0) {
            VezTerminate(ctx);
            return nullptr;
        }
    return ctx;
}
}  // namespace

int _VIZ_create_xml_ctx(void)
{
    // Each message gets a context of its own in its record's memory, which
    // goes with the parse: a context that is only reset between documents
    // keeps part of every document it read.  At start-up one is made to
    // see that they can be.
    VezCtx *probe = x_NewXmlCtx(pDefaultCtx_wxmmg);
    if (!probe) return 0;
    VezTerminate(probe);
    return 1;
}

void Invalidate_InvKeyListInit(wxivInvKeyList *list)
{
    list->objects = nullptr;
    list->numObjects = 0;
    list->entries = nullptr;
    list->numEntries = 0;
    // Stays at -1 until a message has been read successfully, apart from the real versions 0, 1
    // and 2.
    list->version = -1;
    list->preview = 0;
}

int Invalidate_ParseInvBuffer(wxivInvKeyList *list, wxivInvParamsT *params)
{
    // The result is 0 for the URL format, 1 for VIZ-1.0, 2 for VIZ-1.1 or a preview, -1 for a
    // message that was refused, and -2 for an unknown version.
    pInvParams = params;
    InvalidateXmlBufCtx = x_NewXmlCtx(params->memCtx);
    // When messages were missed, the built-in one is read in place of the received text. Its
    // prefix "/" without a host reaches every configured site and the undefined one, with removal
    // due at once.
    const char *text = params->missed ? pInvalAllXMLBuffer : params->msgText;
    const uint32_t len = params->missed ? pInvalAllXMLBufferLen : static_cast<uint32_t>(params->msgLen);
    int result = -1;
    // The tests run in this order on purpose: the parser sees the text only after the declaration
    // check has accepted it.
    if (!InvalidateXmlBufCtx || !text || !len || !x_DoctypesSafe(text, len) ||
        !XMLUTL_ParseXMLBuffer(InvalidateXmlBufCtx, text, len, x_SkipValidation() ? XMLUTL_ModeParse : XMLUTL_ModeValidate)) {
        wxlgReport_Inform(11716, wxlgModInvalidation, wxlgSevError);
    } else {
        VezNode *root = VezGetDocumentElement(InvalidateXmlBufCtx);
        const char *version = root ? x_Attr(root, "VERSION") : nullptr;
        // The text check above reads ASCII bytes; the parser saw the
        // declarations in whatever encoding the message came, and a
        // message needs neither a subset nor an entity of its own.
        const VezNode *doctype = VezGetDocType(InvalidateXmlBufCtx);
        const VezList *entities = doctype ? VezGetDocTypeEntities(doctype) : nullptr;
        // Dropping the root sends such a message into the same refusal as one without a document
        // element.
        if (VezHasInternalSubset(InvalidateXmlBufCtx) || (entities && VezNumChildNodes(entities) > 0)) root = nullptr;
        if (!root) {
            wxlgReport_Inform(11716, wxlgModInvalidation, wxlgSevError);
        } else if (x_NameIs(root, "INVALIDATIONPREVIEW")) {
            if (VIZ11PreviewParseInvBuffer(list, root)) {
                list->version = 2;
                list->preview = 1;
                result = 2;
            }
        } else if (!version) {
            if (_Invalidate_ParseInvBuffer(list, root)) result = list->version = 0;
        } else if (strcasecmp(version, "VIZ-1.0") == 0) {
            if (_VIZ_Invalidate_ParseInvBuffer(list, root)) result = list->version = 1;
        } else if (strcasecmp(version, "VIZ-1.1") == 0) {
            if (_VIZ_Invalidate_ParseInvBuffer(list, root)) result = list->version = 2;
        } else {
            wxlgReport_Inform(11722, wxlgModInvalidation, wxlgSevError, version);
            result = -2;
        }
    }
    // The tree ends here, on success and failure alike. The list stays usable because its texts
    // were copied into the parameters' memory context.
    if (InvalidateXmlBufCtx) XMLUTL_TerminateXMLParser(InvalidateXmlBufCtx);
    InvalidateXmlBufCtx = nullptr;
    pInvParams = nullptr;
    return result;
}

void Invalidate_InvKeyListFree(wxivInvKeyList *list)
{
    if (!list) return;
    // Reads the objects in the message's memory context, so it must run before that context is
    // released. The fields are cleared at the end, so a second call does nothing.
    for (int32_t i = 0; list->objects && i < list->numObjects; ++i) x_FreeObjectPatterns(list->objects[i]);
    if (list->objects) {
        // The list keeps only pointer and count, so an array header is rebuilt around them for the
        // release. The objects are not freed one by one.
        PA_PointerArray a{reinterpret_cast<void **>(list->objects), list->numObjects, list->numObjects};
        PA_FreePointerArray(&a);
    }
    if (list->entries) {
        PA_PointerArray a{reinterpret_cast<void **>(list->entries), list->numEntries, list->numEntries};
        PA_FreePointerArray(&a);
    }
    list->objects = nullptr;
    list->numObjects = 0;
    list->entries = nullptr;
    list->numEntries = 0;
}

const char *_VIZ_SYSTEMINFO_lookup(const wxivInvKeyList *list, const char *name)
{
    // The first entry of that name wins. The result points into the list and lasts only as long as
    // the message's memory.
    for (int32_t i = 0; list && i < list->numEntries; ++i)
        if (strcasecmp(list->entries[i]->name, name) == 0) return list->entries[i]->value;
    return nullptr;
}

int _VIZ_need_broadcast(const wxivInvKeyList *list, const wxivInvParamsT *params)
{
    // URL-format messages and previews stay with the cache that received them, whatever the
    // configuration says.
    if (!list || list->version == 0 || list->preview) return 0;
    const XMLCfg_ClusterT *cl = globalCfg.cluster;
    if (!cl || cl->numCaches <= 1) return 0;
    // A message of kind C_Inv is not passed on again; without this test caches could keep sending
    // it to each other.
    if (params && params->iccKind == C_Inv) return 0;
    const char *v = _VIZ_SYSTEMINFO_lookup(list, "VIZ_PROPAGATE");
    // TRUE in the message forces propagation. Any other value, or none, leaves the decision to the
    // cluster's setting.
    if (v && strcasecmp(v, "TRUE") == 0) return 1;
    return cl->propagateInvalidation ? 1 : 0;
}

wxivInvObject *wxivxmlcAllocInvXMLParseStruct(wxmmCtx *ctx, int pathOnly)
{
    auto *o = static_cast<wxivInvObject *>(
        wxmmMallocF(ctx, static_cast<int32_t>(sizeof(wxivInvObject)), &initValZero_wxmmg, WXMM_COMMENT));
    const int32_t maxUri = wxivMaxUriSize();
    // The size is rounded up by the allocator's rule, and pathSize holds the rounded value, which
    // is the real room in the buffer.
    const uint32_t size = wxmmGetOptimalAllocSizeF(ctx, maxUri > 0 ? maxUri : static_cast<int32_t>(wxivDefaultUriSize));
    o->path = static_cast<char *>(wxmmMallocF(ctx, static_cast<int32_t>(size), &initValZero_wxmmg, WXMM_COMMENT));
    o->pathSize = size;
    // Fields for which 0 would be a valid value start at -1 instead of the zero fill.
    o->previewStart = -1;
    o->previewMax = -1;
    o->cookies.searchKeyCount = o->headers.searchKeyCount = o->others.searchKeyCount = -1;
    // With pathOnly the per-site arrays stay null, so such an object must not be given to the site
    // resolution.
    if (pathOnly) return o;
    // One mark per row of the origin access's site-pattern table, which
    // has a row for every host of every virtual-host map.
    int32_t rows = globalCfg.numVirtualHostMaps > 0 ? globalCfg.numVirtualHostMaps : 1;
    // The larger of the two counts is taken, so a mark exists for every row even when there are
    // more rows than maps.
    if (sitePatternCount > rows) rows = sitePatternCount;
    o->numSitePatternMarks = rows;
    o->sitePatternMarks = static_cast<int32_t *>(
        wxmmMallocF(ctx, wxmmRequestArrayLen(static_cast<uint64_t>(rows), sizeof(int32_t)), &initValZero_wxmmg, WXMM_COMMENT));
    // One slot per site number, with 0 for the undefined site; all the arrays below share this
    // index.
    const uint64_t ns = static_cast<uint64_t>(wxivNumSiteNumbers());
    o->sites = static_cast<const XMLCfg_SiteCfgT **>(
        wxmmMallocF(ctx, wxmmRequestArrayLen(ns, sizeof(void *)), &initValZero_wxmmg, WXMM_COMMENT));
    o->sitePatterns = static_cast<wxre **>(wxmmMallocF(ctx, wxmmRequestArrayLen(ns, sizeof(void *)), &initValZero_wxmmg, WXMM_COMMENT));
    o->siteHosts = static_cast<char **>(wxmmMallocF(ctx, wxmmRequestArrayLen(ns, sizeof(void *)), &initValZero_wxmmg, WXMM_COMMENT));
    o->sitePaths = static_cast<char **>(wxmmMallocF(ctx, wxmmRequestArrayLen(ns, sizeof(void *)), &initValZero_wxmmg, WXMM_COMMENT));
    return o;
}

int wxivxmlcIsPathPrefix(const char *text)
{
    if (!text) return 0;
    // Trailing blanks are ignored: "/a/ " is a prefix, while "/a", an empty text and null are not.
    size_t n = strlen(text);
    while (n > 0 && isspace(static_cast<unsigned char>(text[n - 1]))) --n;
    return n > 0 && text[n - 1] == '/';
}

Invalidate_AttributeT *createInvalidate_AttributeT(wxmmCtx *ctx)
{
    auto *a = static_cast<Invalidate_AttributeT *>(
        wxmmMallocF(ctx, static_cast<int32_t>(sizeof(Invalidate_AttributeT)), &initValZero_wxmmg, WXMM_COMMENT));
    // Indexed by site number like the object's arrays, so x_QuerySessionMarks can mark slot 0 for
    // the undefined site.
    a->sessionMarks = static_cast<int32_t *>(wxmmMallocF(
        ctx, wxmmRequestArrayLen(static_cast<uint64_t>(wxivNumSiteNumbers()), sizeof(int32_t)), &initValZero_wxmmg,
        WXMM_COMMENT));
    return a;
}

int wxivIsSession(const char *name, const XMLCfg_SessionsT *siteList, int listGiven)
{
    auto inList = [name](const XMLCfg_SessionsT *l) {
        for (int32_t i = 0; l && i < l->numSessionDefs; ++i) {
            const XMLCfg_SessionDefT *d = l->sessionDefs[i];
            if (d && d->name && strcmp(d->name, name) == 0) return 1;
        }
        return 0;
    };
    const XMLCfg_GlobalCachingRulesT *g = globalCfg.globalCachingRules;
    // Global definitions apply to every site and are tried first. After that, listGiven limits the
    // search to siteList, which may be null; without it the lists of all sites are searched.
    if (g && inList(g->sessions)) return 1;
    if (listGiven) return inList(siteList);
    for (int32_t i = 0; globalCfg.siteCfgs && i < globalCfg.numSites; ++i)
        if (globalCfg.siteCfgs[i] && inList(globalCfg.siteCfgs[i]->sessions)) return 1;
    return 0;
}

int wxivDecodeUrlText(const char *in, char *out, uint32_t outSize)
{
    auto hex = [](char c) {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    if (!outSize) return 0;
    const size_t n = strlen(in);
    // Checked first: a malformed escape leaves the whole text as given.
    for (size_t i = 0; i < n; ++i)
        if (in[i] == '%' && !(i + 2 < n && hex(in[i + 1]) >= 0 && hex(in[i + 2]) >= 0)) {
            wxivCopyCut(out, outSize, in);
            return 0;
        }
    uint32_t o = 0;
    // Stops one byte early to leave room for the terminator. A text that does not fit is cut, and
    // the result is still 1.
    for (size_t i = 0; i < n && o + 1 < outSize; ++i) {
        if (in[i] == '%') {
            const int v = hex(in[i + 1]) * 16 + hex(in[i + 2]);
            // %00 would end the text early, and %00, %20 and %2B all stay as written: "/a%2Fb%20c"
            // becomes "/a/b%20c".
            if (v != 0x00 && v != 0x20 && v != 0x2B) {
                out[o++] = static_cast<char>(v);
                i += 2;
                continue;
            }
        }
        out[o++] = in[i];
    }
    out[o] = '\0';
    return 1;
}

int wxivNormalizeHost(const char *in, int httpsDefault, char *out)
{
    const char *h = in;
    if (const char *s = strstr(in, "//")) {
        httpsDefault = strncasecmp(in, "https:", 6) == 0;
        h = s + 2;
    }
    size_t n = strcspn(h, "/");
    // The buffer named by out must hold wxivHostCap + 8 bytes: up to 127 characters of host,
    // ":443" and the terminator.
    if (n >= wxivHostCap) return 0;
    char host[wxivHostCap];
    for (size_t i = 0; i < n; ++i) host[i] = static_cast<char>(tolower(static_cast<unsigned char>(h[i])));
    host[n] = '\0';
    // A port after the host (an IPv6 address in brackets keeps its colons).
    const char *close = strrchr(host, ']');
    // The search for a port starts at the closing bracket if there is one, so "[::1]" is seen to
    // have no port and becomes "[::1]:80".
    const char *colon = strrchr(close ? close : host, ':');
    if (colon && colon[1]) {
        wxivCopyCut(out, wxivHostCap + 8, host);
    } else {
        // A colon with nothing after it is removed first, so "shop:" becomes "shop:80" and not
        // "shop::80".
        if (colon) host[colon - host] = '\0';
        snprintf(out, wxivHostCap + 8, "%s:%s", host, httpsDefault ? "443" : "80");
    }
    return 1;
}

// The extra number is 0, the undefined site. Without configured sites the result is 1, so arrays
// of this size are never empty.
int32_t wxivNumSiteNumbers(void) { return (globalCfg.numSites > 0 ? globalCfg.numSites : 0) + 1; }

const XMLCfg_SiteCfgT *wxivSiteOfNumber(int32_t n)
{
    if (n <= 0 || !globalCfg.siteCfgs || n > globalCfg.numSites) return nullptr;
    const XMLCfg_SiteCfgT *s = globalCfg.siteCfgs[n - 1];
    // Site n normally stands at position n - 1, so that is tried first. The number is checked
    // because the order is not relied on, and a full search follows when it differs.
    if (s && static_cast<int32_t>(s->siteID) == n) return s;
    for (int32_t i = 0; i < globalCfg.numSites; ++i)
        if (globalCfg.siteCfgs[i] && static_cast<int32_t>(globalCfg.siteCfgs[i]->siteID) == n) return globalCfg.siteCfgs[i];
    return nullptr;
}

int32_t wxivSiteNumberOfDoc(const wxcaDocT *doc)
{
    const int32_t n = doc && doc->site ? static_cast<int32_t>(doc->site->siteId) : 0;
    // A document without a site, or with a number outside the range, counts as the undefined site,
    // so the result can always index the per-site arrays.
    return n >= 0 && n < wxivNumSiteNumbers() ? n : 0;
}

