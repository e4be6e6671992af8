// Cache keys from requests: the basic key of every request (and of the
// URLs of an invalidation message), and the full key that a cache policy's
// sessions, multi-version cookies and headers and the compressed variant
// make.
#include <cstring>
#include <strings.h>

#include "config/xmlcfg.h"
#include "diagnostics/wxdg.h"
#include "http/wxht.h"
#include "logging/wxlg.h"
#include "memmgr/wxmm.h"
#include "pipeline/wxbr.h"
#include "utl/wxut.h"
#include "wxca_int.h"

namespace {
// Stands in for a body that reached the size limit, so the key still has a body part though none
// was read. x_Finish takes sizeof minus one, which leaves the NUL out of the key.
const char kTooLarge[] = "@@POST_BODY_TOO_LARGE";

// The variant text grows in this same context, so whatever a key owns outside its inline buffers
// comes from one place.
wxmmCtx *x_KeyCtx(const wxcaKeyT *key) { return key->memCtx ? key->memCtx : pDefaultCtx_wxmmg; }

// A part owned by the key: the inline buffer when it fits, else a copy.
wxtx x_Own(wxcaKeyT *key, const wxtx &t, char *inlineBuf, uint32_t inlineCap)
{
    // An empty part allocates nothing and becomes WXTX_NULL.
    if (!t.len) return WXTX_NULL;
    // A part that exactly fills the inline buffer still fits, because no NUL is added: read it by
    // its length. The result points into the key itself, so a plain copy of the key struct would
    // still point at the first key's buffer.
    if (inlineBuf && t.len <= inlineCap) {
        memcpy(inlineBuf, t.ptr, t.len);
        return wxtx{t.len, inlineBuf};
    }
    return wxtx{t.len, wxstrCopyToMemctxF(x_KeyCtx(key), 1, t.ptr, t.len)};
}

// The body as the log shows it.
wxtx x_LogBody(const wxtx &body)
{
    if (!body.len) return body;
    // With body logging off a non-empty body shows as three dots, so the log still tells it from a
    // request that had no body.
    if (!cache_settings.enablePostBodyLogging) {
        wxlgReport_Inform(11480, wxlgModPopulation, wxlgSevTrace);
        return wxtx{3, const_cast<char *>("...")};
    }
    // A maximum of 0 means no cut. With a maximum of 100 and a body of 250 bytes, message 11473
    // reports 250 and the log shows the first 100. The result is a view of the same bytes, not a
    // copy.
    const uint32_t max = cache_settings.logMsgCacheKeyPostBodyMaxSize;
    if (max && max < body.len) {
        wxlgReport_Inform(11473, wxlgModPopulation, wxlgSevTrace, body.len);
        return wxtx{max, body.ptr};
    }
    return body;
}

// A growing text in a context (the variant part).
struct x_Text {
    // buf stays null until the first non-empty add. From then on len leaves out the closing NUL
    // and cap counts it, so len + 1 never exceeds cap.
    wxmmCtx *ctx;
    char    *buf;
    uint32_t len;
    uint32_t cap;
};

// Doubles the buffer from 256 until the text and its NUL fit: 250 bytes held plus 10 more need
// 261, so the buffer goes to 512. Growing frees the old buffer before s is copied, so s must not
// point into the text itself.
void x_Add(x_Text *t, const char *s, uint32_t n)
{
    if (!n) return;
    if (t->len + n + 1 > t->cap) {
        uint64_t cap = t->cap ? t->cap : 256;
        while (cap < uint64_t{t->len} + n + 1) cap *= 2;
        char *nb = static_cast<char *>(wxmmMallocF(t->ctx, wxmmRequestLen(cap), nullptr, WXMM_COMMENT));
        if (t->len) memcpy(nb, t->buf, t->len);
        if (t->buf) wxmmFreeF(t->buf, WXMM_COMMENT);
        t->buf = nb;
        t->cap = static_cast<uint32_t>(cap);
    }
    memcpy(t->buf + t->len, s, n);
    t->len += n;
    t->buf[t->len] = '\0';
}
// A null string counts as length 0, and x_Add returns before it touches the pointer.
void x_AddZ(x_Text *t, const char *s) { x_Add(t, s, s ? static_cast<uint32_t>(strlen(s)) : 0); }
void x_AddTx(x_Text *t, const wxtx &s) { x_Add(t, s.ptr, s.len); }
// The word brings its own opening parenthesis: "NO_COOKIE(" and lang give ";NO_COOKIE(lang)".
void x_Marker(x_Text *t, const char *word, const char *name)
{
    x_AddZ(t, ";");
    x_AddZ(t, word);
    x_AddZ(t, name);
    x_AddZ(t, ")");
}

// Compares the key types by number, so a later, weaker finding can't take back a stronger one. The
// order of the enum's values therefore matters here.
void x_Raise(uint32_t *type, uint32_t to)
{
    if (*type < to) *type = to;
}

// Steps 5 to 9 of the basic key, shared by both forms.
int x_Finish(wxpoReqT *preq, wxcaKeyT *key, const wxtx &host, const wxtx &uri, const wxtx &method, const wxtx &body,
             bool getLike, bool isPost, bool tooLong, bool borrowUri = false)
{
    // The request form has already turned away an empty host; the invalidation form hands over
    // WXTX_NULL when its caller named none.
    if (!host.len || !uri.len) wxdgasrt(__LINE__, __FILE__, wxdgasrtUInt, host.len, wxdgasrtUInt, uri.len, wxdgasrtEnd);
    key->SiteName = x_Own(key, host, key->siteNameBuf, sizeof key->siteNameBuf);
    // A borrowed URI stays in the caller's memory, so the key must not outlive it or free it.
    // Otherwise the URI is copied into the key's context, as it has no inline buffer.
    key->URI = borrowUri && uri.len ? uri : x_Own(key, uri, nullptr, 0);
    key->Method = x_Own(key, method, key->methodBuf, sizeof key->methodBuf);
    // Cleared first, so a GET-like request has no body part even when a body came with it.
    key->PostBody = WXTX_NULL;
    int result = wxpoKeyBasicComposed;
    if (!getLike) {
        if (tooLong) {
            key->PostBody = x_Own(key, wxtx{sizeof kTooLarge - 1, const_cast<char *>(kTooLarge)}, nullptr, 0);
        } else {
            if (body.len) key->PostBody = x_Own(key, body, nullptr, 0);
            // The parts are all filled in for such a method; only the result tells the caller not
            // to cache by them.
            if (!isPost) result = wxpoKeyMethodNotCacheable;
        }
    }
    // Tested outside the branch above, so an oversized body wins over the other results, even for
    // a GET-like request whose key holds no body. The key is filled in, but bBasicKeyComposed
    // stays unset.
    if (tooLong) {
        ++wxcaPSStats.wxcaPSExceedMaxCacheSize.curSinceReset;
        ++wxcaPSStats.wxcaPSExceedMaxCacheSize.curSinceStart;
        return wxpoKeyBodyTooLong;
    }
    if (result != wxpoKeyBasicComposed) return result;
    // The key's trace line, and the cut of its URI and body that it
    // shows, only where a log takes it: every request forms a key.
    if (wxlgReportWanted(wxlgModPopulation, wxlgSevTrace)) {
        const wxtx lb = x_LogBody(key->PostBody);
        // A kept POST's key in the URI is its client's secret: the log
        // shows the URI only up to it.
        wxtx lu = key->URI;
        // (Only a place that starts with a 't' can start the name.)
        for (uint32_t i = 0; lu.ptr && i + 15 <= lu.len; ++i)
            if ((lu.ptr[i] | 0x20) == 't' && strncasecmp(lu.ptr + i, "tvrn_wx_repost=", 15) == 0) {
                // Keeps the name and drops its value: "/a?tvrn_wx_repost=abc" matches at i = 3 and
                // is cut to 18 bytes, "/a?tvrn_wx_repost=". Only the local view shrinks; key->URI
                // keeps its full length.
                lu.len = i + 15;
                break;
            }
        wxlgReport_Inform(11414, wxlgModPopulation, wxlgSevTrace, wxcaLogLen_x(key->SiteName),
                          wxcaLogPtr_x(key->SiteName), wxcaLogLen_x(lu), wxcaLogPtr_x(lu), wxcaLogLen_x(key->Method),
                          wxcaLogPtr_x(key->Method), wxcaLogLen_x(lb), wxcaLogPtr_x(lb));
    }
    if (preq) preq->bBasicKeyComposed = 1;
    return wxpoKeyBasicComposed;
}

// The body of a request whose method the HTTP layer does not normalise
// bodies for, copied flat into ctx as received; empty when unreadable.
wxtx x_RawBody(wxhtreqT *req, wxmmCtx *ctx)
{
    uint32_t len = 0;
    wxbrBrigadeT *b = wxhtreqGetEntityData(req, &len);
    if (!b || !len) return WXTX_NULL;
    char *from = nullptr, *to = nullptr;
    wxbrBucketT *fb = nullptr, *tb = nullptr;
    // Both ends are looked up as a bucket and an address, the last byte at len - 1 since offsets
    // start at 0, and the extraction runs between them across buckets.
    if (wxbrGetBucketAndAddrFromOffsetF(globalBrigadeCtx, b, 0, &from, &fb, 0) != 0 ||
        wxbrGetBucketAndAddrFromOffsetF(globalBrigadeCtx, b, len - 1, &to, &tb, 0) != 0)
        return WXTX_NULL;
    char *buf = static_cast<char *>(wxmmMallocF(ctx, wxmmRequestLen(uint64_t{len} + 1), nullptr, WXMM_COMMENT));
    const uint32_t n = wxbrExtractStringF(globalBrigadeCtx, buf, len, b, fb, from, tb, to, 0, WXMM_COMMENT);
    buf[n] = '\0';
    return wxtx{n, buf};
}

// Case counts: "get" is not "GET". The length is compared first, so memcmp stays inside the text.
bool x_TxIs(const wxtx &t, const char *s)
{
    const size_t n = strlen(s);
    return t.len == n && memcmp(t.ptr, s, n) == 0;
}
}  // namespace

// Takes one of two forms. With preq->req set, the parts come from the request and the host, uri,
// method, postBody and scratch arguments are ignored; otherwise they come from those arguments.
// Both end in x_Finish, the first place that writes to the key, so a failure before it leaves the
// key as it was.
int Population_ComposeBasicKey(wxpoReqT *preq, XMLCfg_SiteT *site, const wxtx *host, const wxtx *uri,
                               const wxtx *method, const char *postBody, wxcaKeyT *key, void *scratch)
{
    if (!key) {
        wxdgasrt(__LINE__, __FILE__, wxdgasrtUInt, 0u, wxdgasrtEnd);
        return wxpoKeyFailed;
    }
    const uint32_t limit = cache_documentBufferDataSize;
    if (preq && preq->req) {
        wxhtreqT *req = preq->req;
        if (!preq->site) {
            wxdgasrt(__LINE__, __FILE__, wxdgasrtUInt, 1u, wxdgasrtEnd);
            return wxpoKeyFailed;
        }
        const wxtx *h = wxhtreqGetHostName(req, 0);
        // A request of the undefined site that named no host (no Host field
        // and no configured site to stand in) has nothing to key by.
        if (!h || !h->len || !h->ptr) return wxpoKeyFailed;
        const wxtx *u = wxhtreqGetKeyURI(req, preq->lists);
        if (!u || !u->len || !u->ptr) {
            wxlgReport_Inform(11401, wxlgModPopulation, wxlgSevDebug);
            return wxpoKeyFailed;
        }
        const wxtx *m = wxhtreqGetMethod(req);
        const uint8_t mt = wxhtreqGetMethodType(req);
        const uint32_t blen = wxhtreqGetEntityDataLength(req);
        wxtx body = WXTX_NULL;
        bool tooLong = false;
        if (blen) {
            // The limit itself is already too long: with a limit of 8192, a body of 8191 bytes is
            // read and one of 8192 is not.
            if (blen < limit) {
                if (mt & 0x04) {
                    const wxtx *nb = wxhtreqGetKeyEntityData(req, preq->lists);
                    if (nb && nb->ptr) body = *nb;
                } else if (!(mt & 0x01)) {
                    // Only POST bodies are normalised; others go in as received.
                    body = x_RawBody(req, wxhtreqGetMemCtx(req));
                }
                // Fails rather than going on without the body, since that key would equal the one
                // of the same request sent with no body. GET-like requests pass, as their body is
                // not part of the key.
                if (!(mt & 0x01) && !body.len) {
                    wxlgReport_Inform(11402, wxlgModPopulation, wxlgSevDebug);
                    return wxpoKeyFailed;
                }
            } else {
                wxlgReport_Inform(11409, wxlgModPopulation, wxlgSevTrace, blen, limit);
                // Does not return here: x_Finish still has to build the key with the placeholder
                // and count the event.
                tooLong = true;
            }
        }
        // The request's key URI lives as long as the request: a key that
        // dies before it points at it instead of copying it.
        return x_Finish(preq, key, h ? *h : WXTX_NULL, *u, m ? *m : WXTX_NULL, body, (mt & 0x01) != 0, (mt & 0x04) != 0,
                        tooLong, preq->bKeyBorrowsUri != 0);
    }
    // The invalidation form.
    (void)site;
    // A missing method means GET. Only the exact text GET is GET-like in this form, so a HEAD ends
    // as wxpoKeyMethodNotCacheable.
    const wxtx m = method && method->len ? *method : wxtx{3, const_cast<char *>("GET")};
    const bool getLike = x_TxIs(m, "GET");
    const bool isPost = x_TxIs(m, "POST");
    const wxtx body = postBody ? wxtx{static_cast<uint32_t>(strlen(postBody)), const_cast<char *>(postBody)} : WXTX_NULL;
    // Unlike a request, an oversized body fails outright here, with no placeholder key. The second
    // test lets an empty body through even when the limit is 0.
    if (body.len >= limit && body.len) {
        wxlgReport_Inform(11409, wxlgModPopulation, wxlgSevTrace, body.len, limit);
        return wxpoKeyFailed;
    }
    if (!uri || !uri->len || !uri->ptr) {
        wxlgReport_Inform(11401, wxlgModPopulation, wxlgSevDebug);
        return wxpoKeyFailed;
    }
    wxtx norm = *uri;
    if (scratch) {
        wxuttpl pool;
        // The normalised URI is built inside the scratch block, whose size is asked of the memory
        // manager rather than passed in. norm then points into that block, which is why x_Finish
        // is told to copy it.
        wxuttplInit(wxmmGetBlkCtx(scratch), wxmmGetBlkSize(scratch), &pool, scratch);
        const wxhtNormLists *l = preq ? preq->lists : nullptr;
        if (!wxutstrKeyFormURLToTP(&norm, uri->ptr, uri->len, wxutstrGetTypeOfParamSort(),
                                   l ? l->siteSessions : nullptr, l ? l->globalSessions : nullptr,
                                   l ? l->siteExcluded : nullptr, l ? l->globalExcluded : nullptr, &pool)) {
            // When the URI can't be normalised it is used as given, and the scratch is left as an
            // empty string.
            norm = *uri;
            static_cast<char *>(scratch)[0] = '\0';
        }
    }
    // A URI given as it is (not made in the scratch) may be borrowed like
    // a request's.
    return x_Finish(preq, key, host ? *host : WXTX_NULL, norm, m, body, getLike, isPost, false,
                    !scratch && preq && preq->bKeyBorrowsUri != 0);
}

// Adds the variant part and the compressed flag to a key and leaves its basic parts alone. A rule
// that forbids caching does not stop the loops: the result becomes wxpoKeyFailed, a marker goes
// into the text, and the remaining rules still run.
int Population_ComposeKeyWithPolicy(wxpoReqT *preq, wxpoCachePolicyT *policy, uint32_t mayStoreCompressed,
                                    wxcaKeyT *key, uint32_t *keyType)
{
    if (!preq || !key || !keyType) {
        wxdgasrt(__LINE__, __FILE__, wxdgasrtUInt, 2u, wxdgasrtEnd);
        return wxpoKeyFailed;
    }
    // A full key composed before is stale now: its parts and printable form go.
    if (!key->bPartsInKeyText) {
        if (key->MultiVersion.ptr) wxmmFreeF(key->MultiVersion.ptr, WXMM_COMMENT);
        if (key->traditionalKey.ptr) wxmmFreeF(key->traditionalKey.ptr, WXMM_COMMENT);
        key->traditionalKey = WXTX_NULL;
    }
    key->MultiVersion = WXTX_NULL;
    key->Compressed = 0;
    *keyType = wxpoKeyPlain;
    // Set before the outcome is known, so it also holds after a composition that ends in
    // wxpoKeyFailed.
    preq->bFullKeyComposed = 1;

    bool compressed;
    // A fetchCompress of 0 or more settles the matter alone: 0 gives the plain variant even to a
    // client that takes compressed content. Only a negative value leaves it to the master
    // document, the client and mayStoreCompressed together.
    if (preq->fetchCompress >= 0) compressed = preq->fetchCompress != 0;
    else compressed = preq->master && preq->clientCompressOK && (preq->master->docFlags & 1) != 0 && mayStoreCompressed;
    if (compressed) {
        key->Compressed = 1;
        *keyType = wxpoKeyVariant;
    } else if (mayStoreCompressed) {
        x_Raise(keyType, wxpoKeyMasterContent);
    }

    int result = wxpoKeyFullComposed;
    // Nothing is allocated until a rule adds text. The buffer then passes to key->MultiVersion,
    // and the next composition frees it.
    x_Text text{x_KeyCtx(key), nullptr, 0, 0};
    if (policy) {
        wxhtreqT *req = preq->req;
        result = policy->cacheable ? wxpoKeyFullComposed : wxpoKeyFailed;
        // Text is added in list order, sessions first, then cookies, then headers. Changing that
        // order would give the same request a different key.
        for (uint32_t i = 0; i < policy->sessionRuleCount; ++i) {
            const XMLCfg_SessionCachingRuleT *r = policy->sessionRules[i];
            const char *name = r->sessionDef && r->sessionDef->name ? r->sessionDef->name : (r->name ? r->name : "");
            uint32_t src = 0;
            wxtxParam *param = nullptr;
            // Without a request, every session, cookie and header counts as absent.
            if (req) wxhtreqFindSessionParam(req, r->sessionDef, &src, &param);
            const bool fromCookie = param && src == WXHT_SRC_COOKIE;
            if (param) {
                if (!r->cacheWith) {
                    x_Marker(&text, "HAS_SESSION(", name);
                    *keyType = wxpoKeyVariant;
                    wxlgReport_Inform(11424, wxlgModPopulation, wxlgSevTrace, name);
                    result = wxpoKeyFailed;
                }
                if (!r->cacheWithout && fromCookie) {
                    x_Raise(keyType, wxpoKeyMasterContent);
                } else if (!r->withoutCanBeDerived && fromCookie) {
                    // Only the cookie's name goes in, not its value: sid=abc and sid=xyz both add
                    // ";sid", so clients with different sessions share one variant.
                    x_AddZ(&text, ";");
                    x_AddZ(&text, r->sessionDef && r->sessionDef->cookieName ? r->sessionDef->cookieName : name);
                    *keyType = wxpoKeyVariant;
                }
            } else {
                if (!r->cacheWithout) {
                    x_Marker(&text, "NO_SESSION(", name);
                    *keyType = wxpoKeyVariant;
                    wxlgReport_Inform(11425, wxlgModPopulation, wxlgSevTrace, name);
                    result = wxpoKeyFailed;
                }
                if (!(r->cacheWith && r->withoutCanBeDerived)) x_Raise(keyType, wxpoKeyMasterContent);
            }
        }
        bool anyValue = false;
        uint32_t hasCookies = 1;
        for (uint32_t i = 0; i < policy->mvCookieCount; ++i) {
            const wxpoCookieRuleT &c = policy->mvCookies[i];
            wxtxParam *found = nullptr;
            // hasCookies is handed to each lookup, and once it comes back 0 the remaining rules
            // skip theirs and count as absent.
            if (req && hasCookies) {
                const wxtx cn = {static_cast<uint32_t>(strlen(c.cookieName)), c.cookieName};
                wxhtreqFindCookie(req, &cn, &hasCookies, &found);
            }
            if (found) {
                x_AddZ(&text, ";");
                x_AddZ(&text, c.cookieName);
                x_AddZ(&text, "=");
                // A cookie with no value still adds ";lang=", which keeps it apart from an absent
                // cookie that the rule allows, for which nothing is added.
                if (found->value.ptr) x_AddTx(&text, found->value);
                *keyType = wxpoKeyVariant;
                anyValue = true;
            } else {
                if (!c.cacheWithout) {
                    x_Marker(&text, "NO_COOKIE(", c.cookieName);
                    *keyType = wxpoKeyVariant;
                    wxlgReport_Inform(11426, wxlgModPopulation, wxlgSevTrace, c.cookieName);
                    result = wxpoKeyFailed;
                }
                x_Raise(keyType, wxpoKeyMasterContent);
            }
        }
        const uint32_t nh = policy->mvHeaders ? policy->mvHeaders->count : 0;
        for (uint32_t i = 0; i < nh; ++i) {
            const wxpoHeaderT &h = policy->mvHeaders->items[i];
            // Only the first header of that name takes part in the key.
            wxhthdrItemT *item = req ? wxhtreqFindFirstHeaderByName(req, h.name) : nullptr;
            if (item) {
                x_AddZ(&text, ";");
                x_AddZ(&text, h.name);
                x_AddZ(&text, "=");
                const wxtx *v = wxhtreqGetHeaderValue(item);
                if (v && v->ptr) x_AddTx(&text, *v);
                *keyType = wxpoKeyVariant;
                anyValue = true;
            } else {
                // A forced header must be present. One that isn't forced may be missing, and then
                // adds no text and only raises the key type.
                if (h.forced) {
                    x_Marker(&text, "NO_HEADER(", h.name);
                    *keyType = wxpoKeyVariant;
                    wxlgReport_Inform(11427, wxlgModPopulation, wxlgSevTrace, h.name);
                    result = wxpoKeyFailed;
                }
                x_Raise(keyType, wxpoKeyMasterContent);
            }
        }
        // Closes the list only when a cookie or header was found: lang=en with a header X-A of 1
        // gives ";lang=en;X-A=1;", while a session name or marker alone gets no closing semicolon.
        if (anyValue) x_AddZ(&text, ";");
        if (text.len) key->MultiVersion = wxtx{text.len, text.buf};
    }
    const wxtx lb = x_LogBody(key->PostBody);
    wxlgReport_Inform(11415, wxlgModPopulation, policy ? wxlgSevTrace : wxlgSevDebug, wxcaLogLen_x(key->SiteName),
                      wxcaLogPtr_x(key->SiteName), wxcaLogLen_x(key->URI), wxcaLogPtr_x(key->URI),
                      wxcaLogLen_x(key->Method), wxcaLogPtr_x(key->Method), wxcaLogLen_x(lb), wxcaLogPtr_x(lb),
                      wxcaLogLen_x(key->MultiVersion), wxcaLogPtr_x(key->MultiVersion), key->Compressed ? "yes" : "no");
    return result;
}

// Uses the master document's policy and the low bit of its flags as mayStoreCompressed. A master
// without a policy still gets a full key, with no variant text; a null key or keyType is caught by
// the call itself.
int Population_ComposeKeyIfCacheable(wxpoReqT *preq, wxcaKeyT *key, uint32_t *keyType)
{
    if (!preq || !preq->master) {
        wxdgasrt(__LINE__, __FILE__, wxdgasrtUInt, 3u, wxdgasrtEnd);
        return wxpoKeyFailed;
    }
    return Population_ComposeKeyWithPolicy(preq, preq->master->policy, preq->master->docFlags & 1, key, keyType);
}
