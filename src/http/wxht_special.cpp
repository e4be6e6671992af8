// The special headers of a response: one pass over the header items fills
// the values the cache acts on (caching headers, Set-Cookie records, the
// Server value with the peers' annotation, the invalidation and
// single-sign-on headers), their accessors and setters, and the Server
// texts built at start-up.
#include "wxht_int.h"

#include <cstdio>
#include <cstring>

#include "config/xmlcfg.h"
#include "logging/wxlg.h"
#include "memmgr/wxmm.h"
#include "utl/wxut_version.h"

// Built by wxhtresInit as one space followed by the product token, so it can be appended straight
// after another Server value. Null means the texts are not built yet, and wxhtresParseSpecialHdrs
// then builds them on first use.
char    *wxhtresServerField = nullptr;
uint32_t wxhtresServerFieldLen = 0;
const char vv_ServerName[] = "Tavrin-Marlpost";

namespace {
// The product's own Server texts.
const char vv_FullServerName[] = WXUT_SERVER_TOKEN;
const char vv_ZebName[] = "Tavrin-Dravel-Middleware/";
const char vv_Version[] = WXUT_RELEASE_TEXT;

// The prefix composed before an origin's Server value, and room after it.
char    *wxhtresServerScratchBuf = nullptr;
// These four values move together: the address after the prefix is the buffer plus the prefix
// size, and the free count is the buffer size less the prefix size. x_ScratchIntro restores both,
// so change the buffer or the prefix size only together with a call to it.
uint32_t wxhtresServerScratchBufSize = 0;
uint32_t wxhtresServerScratchPrependSize = 0;
char    *wxhtresServerScratchAfterIntro = nullptr;   // just after the prefix
uint32_t wxhtresServerScratchAvailable = 0;          // bytes free after the prefix
// Set when the configured token level is 2. The product token is then a single blank, which would
// match nearly any Server value, so x_SplitAnnotation does nothing.
uint32_t g_levelNone = 0;

uint32_t bETagNullWarningPrinted = 0;
// Shared by all responses: counts unknown names in the single-sign-on header, so that one in 256
// is logged as a warning.
uint32_t resErrCnt = 0;

int x_Blank(uint8_t c) { return g_isspace_wxstr[c] != 0 || c == ' ' || c == '\t'; }

// Ignores case and compares whole texts: the length test keeps "no-store-x" from matching
// "no-store".
int x_Is(const wxtx &t, const char *word)
{
    uint32_t n = static_cast<uint32_t>(strlen(word));
    return t.len == n && wxstrciEqualF(t.ptr, n, word, n);
}

int x_IsExact(const wxtx &t, const char *word)
{
    uint32_t n = static_cast<uint32_t>(strlen(word));
    return t.len == n && memcmp(t.ptr, word, n) == 0;
}

// The result is a view into the caller's bytes, not a copy, and is not 0-terminated. A text of
// blanks gives length 0 with a pointer that is still set.
wxtx x_Trim(const char *p, uint32_t n)
{
    while (n && x_Blank(static_cast<uint8_t>(*p))) ++p, --n;
    while (n && x_Blank(static_cast<uint8_t>(p[n - 1]))) --n;
    return wxtx{n, const_cast<char *>(p)};
}

// Only logs. The caller decides whether the item is still used. The line end is cut first so that
// it does not show up as escaped control bytes in the message.
void x_BadItem(const wxhthdrItemT *it)
{
    uint32_t n = it->line.len;
    while (n && (it->line.ptr[n - 1] == '\n' || it->line.ptr[n - 1] == '\r')) --n;
    wxhtresReport12402(it->line.ptr, n);
}

// A signed decimal; negative numbers become 0.  0, or the conversion's code.
int x_Number(const wxtx &v, int32_t *out)
{
    // A missing value has a null pointer, so an empty literal stands in for it before trimming. An
    // empty text gives code 2 without reaching the converter, and on any failure *out keeps its
    // old value.
    wxtx t = x_Trim(v.ptr ? v.ptr : "", v.len);
    int32_t x = 0;
    int r = t.len ? wxtxcvtAToSwordF(&x, &t) : 2;
    if (r != 0) return r;
    *out = x < 0 ? 0 : x;
    return 0;
}

// Delta seconds (RFC 9111, section 1.2.2): a number too large for 31 bits
// is the largest the cache need know, 2147483648, not a malformed value.
int x_DeltaSeconds(const wxtx &v, int64_t *out)
{
    int32_t x = 0;
    if (x_Number(v, &x) == 0) {
        *out = x;
        return 0;
    }
    // The converter refused the text, so it is either too large or not a number. A text of digits
    // alone counts as too large, so 99999999999 gives 2147483648, while "12x" gives code 2.
    wxtx t = x_Trim(v.ptr ? v.ptr : "", v.len);
    if (t.len == 0) return 2;
    for (uint32_t i = 0; i < t.len; ++i)
        if (t.ptr[i] < '0' || t.ptr[i] > '9') return 2;
    *out = 2147483648LL;
    return 0;
}

// A Content-Length that frames a message: digits only, within 31 bits.
int x_ValidLength(const wxtx &v, uint32_t *out)
{
    wxtx t = x_Trim(v.ptr ? v.ptr : "", v.len);
    // At most 10 characters means the sum stays below 10000000000, so the 64-bit x cannot overflow
    // before the range test. 2147483647 passes and 2147483648 fails; a sign, an inner blank or an
    // empty value fails too.
    if (t.len == 0 || t.len > 10) return 0;
    uint64_t x = 0;
    for (uint32_t i = 0; i < t.len; ++i) {
        if (t.ptr[i] < '0' || t.ptr[i] > '9') return 0;
        x = x * 10 + static_cast<uint32_t>(t.ptr[i] - '0');
    }
    if (x > 0x7fffffffu) return 0;
    *out = static_cast<uint32_t>(x);
    return 1;
}

// An HTTP date (the value "0" is time 0): 0 with the time, 5 for an invalid
// form; an overflow gives the largest 32-bit time.
int x_Date(const wxtx &v, int64_t *out)
{
    wxtx t = x_Trim(v.ptr ? v.ptr : "", v.len);
    if (t.len == 1 && t.ptr[0] == '0') {
        *out = 0;
        return 0;
    }
    int64_t x = 0;
    int r = wxtxcvtAToTimeF(&x, &t);
    // Code 7 is the converter's overflow: a date too far ahead still counts as a date, set to
    // 2147483647. Other failures leave *out unchanged.
    if (r == 7) x = 0x7fffffff;
    else if (r != 0) return wxhtNotFound;
    *out = x;
    return 0;
}

// ---- Cache-Control, Content-Type, Keep-Alive ---------------------------------

void x_CacheControl(wxhtresT *res, wxhthdrItemT *it)
{
    // Runs once for each Cache-Control item and clears no flag, so directives from several headers
    // add up. For a repeated max-age the last value read stands.
    wxhthdrTokenT *t = nullptr;
    if (wxhthdrGetFirstToken(&res->headers, it, &t) != wxhtOK) {
        x_BadItem(it);
        return;
    }
    for (; t; t = t->next) {
        // "private" is treated like "no-store": a response meant for one user must not be kept by
        // a shared cache.
        if (x_Is(t->name, "no-store") || x_Is(t->name, "private")) {
            wxhtresDv(res)->ccNoStore = wxhtresDv(res)->ccNoStorePresent = 1;
        } else if (x_Is(t->name, "no-cache")) {
            wxhtresDv(res)->ccNoCache = wxhtresDv(res)->ccNoCachePresent = 1;
        } else if (x_Is(t->name, "public")) {
            wxhtresDv(res)->ccPublic = 1;
        } else if (x_Is(t->name, "must-revalidate") || x_Is(t->name, "proxy-revalidate")) {
            wxhtresDv(res)->ccMustRevalidate = 1;
        } else if (x_Is(t->name, "max-age") || x_Is(t->name, "s-maxage")) {
            int s = x_Is(t->name, "s-maxage");
            // One branch serves both age directives; s picks the value and its present flag. The
            // flag is set before the value is read, so a malformed age counts as present with 0
            // instead of as absent.
            int64_t *v = s ? &wxhtresDv(res)->ccSMaxAge : &wxhtresDv(res)->ccMaxAge;
            (s ? wxhtresDv(res)->ccSMaxAgePresent : wxhtresDv(res)->ccMaxAgePresent) = 1;
            *v = 0;
            // RFC 9111 4.2.1: a value that cannot be read leaves the
            // response stale (0), and the rest of the header is not trusted.
            if (x_DeltaSeconds(t->value, v) != 0) {
                *v = 0;
                x_BadItem(it);
                return;
            }
        }
    }
}

// Also called by wxhtresModifyContentType, so the old texts are cleared before reading. The first
// token not named charset becomes the media type: tokens text/html and charset=utf-8 give
// "text/html" and "utf-8". If the tokens cannot be read, the header still counts as present, with
// both texts null.
void x_ReadContentType(wxhtresT *res, wxhthdrItemT *it)
{
    wxhtresDv(res)->contentTypePresent = 1;
    wxhtresDv(res)->charset = WXTX_NULL;
    wxhtresDv(res)->mediaType = WXTX_NULL;
    wxhthdrTokenT *t = nullptr;
    if (wxhthdrGetFirstToken(&res->headers, it, &t) != wxhtOK) {
        x_BadItem(it);
        return;
    }
    for (; t; t = t->next) {
        if (x_Is(t->name, "charset")) {
            if (!wxhtresDv(res)->charset.ptr) wxhtresDv(res)->charset = t->value;
        } else if (!wxhtresDv(res)->mediaType.ptr) {
            wxhtresDv(res)->mediaType = t->name;
        }
    }
}

void x_KeepAlive(wxhtresT *res, wxhthdrItemT *it)
{
    wxhthdrTokenT *t = nullptr;
    if (wxhthdrGetFirstToken(&res->headers, it, &t) != wxhtOK) {
        x_BadItem(it);
        return;
    }
    for (; t; t = t->next) {
        // The name is matched with its case, and the search ends at the first timeout token,
        // readable or not. A negative number is stored as 0 by way of x_Number.
        if (!x_IsExact(t->name, "timeout")) continue;
        int32_t v = 0;
        if (x_Number(t->value, &v) != 0) x_BadItem(it);
        else wxhtresDv(res)->keepAliveTimeout = static_cast<uint32_t>(v);
        return;
    }
}

// RFC 9112 6.1: the body is chunked when chunked is the final coding.
int x_FinalChunked(const wxtx &v)
{
    // Works from the end. For "gzip, chunked, " the trailing blank and comma are dropped (e = 13),
    // s moves back to just after the first comma (5), and the trimmed rest is "chunked". "chunked,
    // gzip" ends in gzip and gives 0.
    uint32_t e = v.len;
    while (e && (x_Blank(static_cast<uint8_t>(v.ptr[e - 1])) || v.ptr[e - 1] == ',')) --e;
    uint32_t s = e;
    while (s && v.ptr[s - 1] != ',') --s;
    wxtx last = x_Trim(v.ptr + s, e - s);
    return x_Is(last, "chunked");
}

// ---- Set-Cookie ---------------------------------------------------------------

wxhtresCookieT *x_FreeCookie(wxhtresT *res)
{
    // The first record is embedded in the derived values, and further ones are chained behind it
    // from the response's context. The loop body therefore runs at least once, and last is set
    // when a new record has to be linked.
    wxhtresCookieT *c = &wxhtresDv(res)->cookie, *last = nullptr;
    for (; c; c = c->next) {
        if (!c->inUse) return c;
        last = c;
    }
    c = static_cast<wxhtresCookieT *>(
        wxmmMallocF(res->memCtx, sizeof(wxhtresCookieT), &initValZero_wxmmg, WXMM_COMMENT));
    last->next = c;
    return c;
}

// Name and value of one ';'-separated item.
void x_Pair(const char *p, uint32_t n, wxtx *name, wxtx *value, uint32_t *hasEq)
{
    // Splits at the first '=', so "a=b=c" gives name "a" and value "b=c". Without '=' the whole
    // text is the name, and hasEq lets wxhtresCopySetCookieLocal write it back without adding one.
    const char *eq = static_cast<const char *>(memchr(p, '=', n));
    if (!eq) {
        *name = x_Trim(p, n);
        *value = wxtx{0, const_cast<char *>(p + n)};
        *hasEq = 0;
        return;
    }
    *name = x_Trim(p, static_cast<uint32_t>(eq - p));
    *value = x_Trim(eq + 1, static_cast<uint32_t>(p + n - eq - 1));
    *hasEq = 1;
}

// A prefix test: t may go on after word.
int x_StartsWith(const wxtx &t, const char *word)
{
    uint32_t n = static_cast<uint32_t>(strlen(word));
    return t.len >= n && wxstrciEqualF(t.ptr, n, word, n);
}

int x_SetCookie(wxhtresT *res, wxhthdrItemT *it)
{
    wxhtresCookieT *c = x_FreeCookie(res);
    // The record may already have a successor, so the link is saved across the memset; otherwise
    // the rest of the chain would be lost.
    wxhtresCookieT *next = c->next;
    memset(c, 0, sizeof *c);
    c->next = next;
    c->inUse = 1;
    const char *p = it->value.ptr;
    uint32_t n = it->value.len;
    uint32_t i = 0;
    while (i < n && x_Blank(static_cast<uint8_t>(p[i]))) ++i;
    // A value of blanks still takes up a record, marked in use with an empty name and value.
    if (i == n) {
        c->name = WXTX_EMPTY_STRING;
        c->value = WXTX_EMPTY_STRING;
        x_BadItem(it);
        return wxhtInvalid;
    }
    uint32_t e = i;
    while (e < n && p[e] != ';') ++e;
    // The name and value are views into the header item's value, so the record is usable only as
    // long as that text is.
    x_Pair(p + i, e - i, &c->name, &c->value, &c->hasEq);
    // At the top of the loop e stands on a ';' or at the end. For "id=7; Path=/; Secure", e is 4
    // after the pair id and 7; the next item gives path "/" and leaves e at 12, and the last sets
    // secure. A trailing ';' gives one empty item that matches nothing.
    while (e < n) {
        uint32_t s = e + 1;
        e = s;
        while (e < n && p[e] != ';') ++e;
        wxtx an, av;
        uint32_t eq = 0;
        x_Pair(p + s, e - s, &an, &av, &eq);
        // Attributes with a value and bare flags are looked up separately, so "secure=1" sets
        // nothing.
        if (eq) {
            if (x_StartsWith(an, "expires")) c->expires = av;
            else if (x_StartsWith(an, "domain")) c->domain = av;
            else if (x_StartsWith(an, "path")) c->path = av;
        } else {
            if (x_StartsWith(an, "secure")) c->secure = 1;
            else if (x_StartsWith(an, "HttpOnly")) c->httpOnly = 1;
        }
    }
    return wxhtOK;
}

// ---- Server --------------------------------------------------------------------

// The prefix takes the first size bytes of the scratch buffer.
void x_ScratchIntro(uint32_t size)
{
    // Only sets the bookkeeping; the caller puts the prefix bytes in place. size must not exceed
    // the buffer size, or the unsigned free count would wrap.
    wxhtresServerScratchPrependSize = size;
    wxhtresServerScratchAfterIntro = wxhtresServerScratchBuf + size;
    wxhtresServerScratchAvailable = wxhtresServerScratchBufSize - size;
}

// Room for need bytes after the prefix; the prefix is kept when it grows.
void x_ScratchRoom(uint32_t need)
{
    // When the buffer grows it moves, and bytes after the prefix are not carried over. Callers
    // therefore ask for room first and read wxhtresServerScratchAfterIntro afterwards.
    if (need <= wxhtresServerScratchAvailable) return;
    uint32_t want = wxhtresServerScratchPrependSize + need;
    uint32_t size = wxhtresServerScratchBufSize ? wxhtresServerScratchBufSize : 1024 - genCtxHdrSize_wxmmg;
    while (size < want) size *= 2;
    // The buffer outlives any one response, so it comes from the lifetime context when there is
    // one.
    char *b = static_cast<char *>(wxmmMallocF(pLifetimeCtx_wxmmg ? pLifetimeCtx_wxmmg : pDefaultCtx_wxmmg,
                                              static_cast<int32_t>(size), nullptr, WXMM_COMMENT));
    if (wxhtresServerScratchBuf) {
        memcpy(b, wxhtresServerScratchBuf, wxhtresServerScratchPrependSize);
        wxmmFreeF(wxhtresServerScratchBuf, WXMM_COMMENT);
    }
    wxhtresServerScratchBuf = b;
    wxhtresServerScratchBufSize = size;
    x_ScratchIntro(wxhtresServerScratchPrependSize);
}

// A peer's annotation: "<value> <token> (<debug>)" loses " (<debug>)".
void x_SplitAnnotation(wxhtresT *res, wxhthdrItemT *it)
{
    if (g_levelNone || !wxhtresServerField) return;
    // Skips the leading space of the field, so that the bare product token is searched for.
    const char *tok = wxhtresServerField + 1;
    uint32_t tl = wxhtresServerFieldLen - 1;
    const wxtx v = it->value;
    if (v.len < tl || tl == 0) return;
    // Searches backwards from the last place where the token fits, so an equal text earlier in the
    // origin's own value is not mistaken for the annotation. Just the last occurrence is examined,
    // whether or not a debug part follows it.
    for (uint32_t at = v.len - tl + 1; at-- > 0;) {
        if (memcmp(v.ptr + at, tok, tl) != 0) continue;
        uint32_t after = at + tl;
        // With token "T" and value "A T (x)", after is 3, the debug text is the 1 byte at 5 ("x"),
        // and the value is cut to its first 3 bytes, "A T". The first test keeps the closing
        // bracket's index behind the opening one, so the length cannot go below 0.
        if (after + 2 < v.len && v.ptr[after] == ' ' && v.ptr[after + 1] == '(' && v.ptr[v.len - 1] == ')') {
            // A view of the old value's bytes, taken before the item is given its shortened value.
            wxhtresDv(res)->peerDebugInfo = wxtx{v.len - 1 - (after + 2), v.ptr + after + 2};
            wxtx cut = {after, v.ptr};
            wxhthdrModifyItem(&res->headers, it, &cut, 1, WXHT_MOD_REPLACE, nullptr);
        }
        return;
    }
}

// The mode decides what happens to the value: WXHT_SRV_COMPOSE adds this product's texts,
// WXHT_SRV_FROM_PEER splits off a peer's annotation, and any other mode leaves it as received.
int x_Server(wxhtresT *res, wxhthdrItemT *it, int mode)
{
    if (it->value.len == 0) {
        x_BadItem(it);
        return wxhtInvalid;
    }
    // Taken before the value is rewritten below, so wxhtresGetOrigServerHdr still gives the text
    // as received.
    wxhtresDv(res)->origServer = it->value;
    if (mode == WXHT_SRV_COMPOSE && wxhtresServerField) {
        const wxtx v = it->value;
        // A value that already contains "Tavrin" gets no second prefix. Up to 5 bytes cannot hold
        // the 6-letter word, so the search is skipped for them.
        int prefix = v.len <= 5 || !wxstrcsSubstringF(v.ptr, v.len, "Tavrin", 6);
        // Must come before the address after the prefix is read, since making room may move the
        // buffer.
        x_ScratchRoom(v.len + wxhtresServerFieldLen);
        char *o = wxhtresServerScratchAfterIntro;
        memcpy(o, v.ptr, v.len);
        memcpy(o + v.len, wxhtresServerField, wxhtresServerFieldLen);
        // The prefix already lies in front of o, so including it just means starting the view at
        // the buffer. At token level 1, "Foo/1" becomes 26 + 5 + 16 = 47 bytes:
        // "Tavrin-Dravel-Middleware/ Foo/1 Tavrin-Marlpost".
        wxtx nv = prefix ? wxtx{wxhtresServerScratchPrependSize + v.len + wxhtresServerFieldLen,
                                wxhtresServerScratchBuf}
                         : wxtx{v.len + wxhtresServerFieldLen, o};
        wxhthdrModifyItem(&res->headers, it, &nv, 1, WXHT_MOD_REPLACE, nullptr);
    } else if (mode == WXHT_SRV_FROM_PEER) {
        x_SplitAnnotation(res, it);
    }
    // Points at the item's value field and not at its text, so a later change of the item's value
    // is seen through it.
    wxhtresDv(res)->serverHdr = &it->value;
    return wxhtOK;
}

// ---- Invalidation and single-sign-on headers ------------------------------------

int x_Malformed(wxhtresT *res, wxhthdrItemT *it)
{
    // Invalidation is all or nothing: one bad token drops the groups gathered so far, including
    // those from earlier headers of this response. The flag is set after the discard and makes
    // x_Invalidate refuse the headers that follow.
    x_BadItem(it);
    wxhtresDiscardInvRspHdr(res);
    wxhtresDv(res)->invMalformed = 1;
    return wxhtInvalid;
}

int x_Invalidate(wxhtresT *res, wxhthdrItemT *it)
{
    if (wxhtresDv(res)->invMalformed) return wxhtInvalid;
    wxhthdrTokenT *t = nullptr;
    if (wxhthdrGetFirstToken(&res->headers, it, &t) != wxhtOK) return x_Malformed(res, it);
    // The groups get a context of their own, so that dropping them is a single free of the context
    // instead of a walk through the lists.
    if (!wxhtresDv(res)->invCtx) wxhtresDv(res)->invCtx = wxmmCreateCtxF(wxmmUsageTemporary, WXMM_COMMENT);
    for (; t; t = t->next) {
        // The code takes delim as what came before the token: ',' or 0 starts a new group, ';'
        // joins the current one. "URI_DIR=/a/; S_KEY=k, URI=/b" gives two groups, the first
        // holding the directory and the key, the second the URI.
        uint8_t d = t->delim;
        if ((d != 0 && d != ',' && d != ';') || t->value.len == 0) return x_Malformed(res, it);
        uint32_t kind;
        // A setting for the whole response and not an item, so it creates no group. The record
        // starts with it on.
        if (x_Is(t->name, "SYNCHRONOUS")) {
            if (d == ';') return x_Malformed(res, it);
            if (x_Is(t->value, "on")) wxhtresDv(res)->invSynchronous = 1;
            else if (x_Is(t->value, "off")) wxhtresDv(res)->invSynchronous = 0;
            else return x_Malformed(res, it);
            continue;
        } else if (x_Is(t->name, "URI")) {
            if (d == ';') return x_Malformed(res, it);
            kind = WXHT_INV_URI;
        } else if (x_Is(t->name, "URI_DIR")) {
            // The empty-value test above makes the index of the last byte valid here.
            if (d == ';' || t->value.ptr[t->value.len - 1] != '/') return x_Malformed(res, it);
            kind = WXHT_INV_URI_DIR;
        } else if (x_Is(t->name, "S_KEY")) {
            kind = WXHT_INV_S_KEY;
        } else {
            return x_Malformed(res, it);
        }
        // The tail carries over from an earlier header of the same response, so the groups of all
        // of them form one list in the order read. Of the names above, only S_KEY can arrive here
        // after ';', as the others refuse it.
        wxhtresInvGroupT *g = wxhtresDv(res)->invTail;
        if (d == ';') {
            // Joins the current group, which must be a directory or keys.
            if (!g || g->first->kind == WXHT_INV_URI) return x_Malformed(res, it);
        } else {
            g = static_cast<wxhtresInvGroupT *>(
                wxmmMallocF(wxhtresDv(res)->invCtx, sizeof(wxhtresInvGroupT), &initValZero_wxmmg, WXMM_COMMENT));
            if (wxhtresDv(res)->invTail) wxhtresDv(res)->invTail->next = g;
            else wxhtresDv(res)->invHead = g;
            wxhtresDv(res)->invTail = g;
        }
        auto *item = static_cast<wxhtresInvItemT *>(
            wxmmMallocF(wxhtresDv(res)->invCtx, sizeof(wxhtresInvItemT), &initValZero_wxmmg, WXMM_COMMENT));
        item->kind = kind;
        item->value = t->value;
        if (g->last) g->last->next = item;
        else g->first = item;
        g->last = item;
    }
    return wxhtOK;
}

void x_Kiba(wxhtresT *res, wxhthdrItemT *it)
{
    // The all-ones pointer set by wxhtresNew means that no such header was seen. The first one
    // claims ssoRaw even if its tokens cannot be read; a further one is logged and disabled, and
    // its values are ignored.
    if (wxhtresDv(res)->ssoRaw.ptr != WXTX_ALL_ONES_PTR) {
        x_BadItem(it);
        it->flags |= WXHT_ITEM_DISABLED;
        return;
    }
    wxhthdrTokenT *t = nullptr;
    if (wxhthdrGetFirstToken(&res->headers, it, &t) == wxhtOK) {
        for (; t; t = t->next) {
            if (x_IsExact(t->name, "authentication-cookie")) wxhtresDv(res)->ssoAuthCookie = t->value;
            else if (x_IsExact(t->name, "inactivity-timeout-cookie")) wxhtresDv(res)->ssoInactivityCookie = t->value;
            else if (x_IsExact(t->name, "inactivity-timeout-value")) wxhtresDv(res)->ssoInactivityValue = t->value;
            else if (x_IsExact(t->name, "cookie-expiration-time")) wxhtresDv(res)->ssoCookieExpiration = t->value;
            else if (x_IsExact(t->name, "inactivity-timeout")) continue;
            else {
                // The 1st, 257th, 513th and so on are logged as warnings and the rest at trace
                // level, so an origin that keeps sending unknown names does not flood the log. The
                // logged name is cut to 64 bytes.
                int sev = (resErrCnt++ % 256) == 0 ? wxlgSevWarning : wxlgSevTrace;
                uint32_t n = t->name.len < 64 ? t->name.len : 64;
                wxlgReport_Inform(12424, wxlgModHttp, sev, static_cast<int>(n), t->name.ptr);
            }
        }
    } else {
        x_BadItem(it);
    }
    // The header is for this cache only: it never reaches a client.
    wxhtresDv(res)->ssoRaw = it->value;
    it->flags |= WXHT_ITEM_DISABLED;
}
}  // namespace

// Can be called again: the old field is freed and the scratch buffer reused. Level 1 gives the
// short product name, level 2 a blank, and any other level, including the default 0, the full
// token.
void wxhtresInit(void)
{
    int32_t level = (globalCfg.security && globalCfg.security->serverTokens) ? *globalCfg.security->serverTokens : 0;
    const char *token = level == 1 ? vv_ServerName : level == 2 ? " " : vv_FullServerName;
    g_levelNone = level == 2;
    wxmmCtx *ctx = pLifetimeCtx_wxmmg ? pLifetimeCtx_wxmmg : pDefaultCtx_wxmmg;
    uint32_t tl = static_cast<uint32_t>(strlen(token));
    if (wxhtresServerField) wxmmFreeF(wxhtresServerField, WXMM_COMMENT);
    // Room for the leading space, the token and its closing 0. The stored length leaves out the 0,
    // and at level 2 the field is two spaces.
    wxhtresServerField = static_cast<char *>(wxmmMallocF(ctx, static_cast<int32_t>(tl + 2), nullptr, WXMM_COMMENT));
    wxhtresServerField[0] = ' ';
    memcpy(wxhtresServerField + 1, token, tl + 1);
    wxhtresServerFieldLen = tl + 1;

    char prefix[128];
    // The version follows the name at level 0 alone. Level 2 is written again on the next line, as
    // its prefix is a single space.
    int n = snprintf(prefix, sizeof prefix, "%s%s ", level == 2 ? "" : vv_ZebName, level == 0 ? vv_Version : "");
    if (level == 2) n = snprintf(prefix, sizeof prefix, " ");
    // Forgets any earlier prefix, so the whole buffer counts as free and growing it copies
    // nothing. The new size is set once the prefix bytes are in place.
    x_ScratchIntro(0);
    x_ScratchRoom(static_cast<uint32_t>(n) + 256);
    memcpy(wxhtresServerScratchBuf, prefix, static_cast<uint32_t>(n));
    x_ScratchIntro(static_cast<uint32_t>(n));
}

// Run after the header block has been read, copied or received. Items are taken in list order and
// disabled ones skipped, so for headers that hold a single value, such as Content-Type, the last
// one stands. Many results are views into the items' texts, or pointers to them.
void wxhtresParseSpecialHdrs(wxhtresT *res, int serverMode)
{
    // A stored record derives nothing: its readers look at its headers.
    if (!res->derives) return;
    if (!wxhtresServerField) wxhtresInit();
    wxhthdrItemT *server = nullptr;
    for (wxhthdrItemT *it = res->headers.head; it; it = it->next) {
        if (it->flags & WXHT_ITEM_DISABLED) continue;
        switch (it->type) {
        case wxhtH_CacheControl: x_CacheControl(res, it); break;
        case wxhtH_ContentLength: {
            uint32_t v = 0;
            if (x_ValidLength(it->value, &v)) {
                wxhtresDv(res)->contentLength = v;
                wxhtresDv(res)->contentLengthPresent = 1;
            } else {
                // Only logged at this point. wxhtresCheckFraming, which wxhtresFromBuffer calls
                // next, turns an unreadable length into a failed response.
                x_BadItem(it);
            }
            break;
        }
        case wxhtH_ContentType: x_ReadContentType(res, it); break;
        case wxhtH_ETag:
            // The last ETag decides, which matches wxhtresGetValidETag returning the last enabled
            // one.
            wxhtresDv(res)->bHasValidEtag = it->value.len != 0;
            if (!it->value.len && !bETagNullWarningPrinted) {
                bETagNullWarningPrinted = 1;
                wxlgReport_Inform(12423, wxlgModHttp, wxlgSevWarning);
            }
            break;
        case wxhtH_Expires:
            if (x_Date(it->value, &wxhtresDv(res)->expires) == 0) wxhtresDv(res)->expiresPresent = 1;
            break;
        case wxhtH_KeepAlive: x_KeepAlive(res, it); break;
        case wxhtH_LastModified:
            // The date is kept as text and converted when wxhtresGetLastModified is first asked,
            // so responses whose date nobody needs skip the conversion.
            wxhtresDv(res)->lastModifiedText = it->value;
            wxhtresDv(res)->lastModifiedParsed = 0;
            break;
        case wxhtH_TavrinMarlpostInvalidate: x_Invalidate(res, it); break;
        case wxhtH_TavrinMarlpostKiba: x_Kiba(res, it); break;
        case wxhtH_Server:
            if (x_Server(res, it, serverMode) == wxhtOK) server = it;
            break;
        case wxhtH_SetCookie: x_SetCookie(res, it); break;
        case wxhtH_SurrogateControl: wxhtresParseSurrogateControl(res, it); break;
        case wxhtH_SurrogateKey: {
            // Surrogate keys are parsed only when the configuration enables them; otherwise the
            // header is noted at trace level and stays as it is.
            const XMLCfg_GlobalCachingRulesT *g = globalCfg.globalCachingRules;
            if (g && g->searchKeyOptions && g->searchKeyOptions->enable) wxhtresParseSurrogateKey(res, it);
            else wxlgReport_Inform(12418, wxlgModHttp, wxlgSevTrace);
            break;
        }
        case wxhtH_TransferEncoding:
            if (x_FinalChunked(it->value)) wxhtresDv(res)->bIsChunked = 1;
            break;
        case wxhtH_XTavrinCache:
            // Stored as 1 for "read" and 2 for "write". Other values leave the present flag unset,
            // so wxhtresGetXTavrinCache reports wxhtNotFound.
            if (x_Is(x_Trim(it->value.ptr, it->value.len), "read")) wxhtresDv(res)->xTavrinCache = 1, wxhtresDv(res)->xTavrinCachePresent = 1;
            else if (x_Is(x_Trim(it->value.ptr, it->value.len), "write"))
                wxhtresDv(res)->xTavrinCache = 2, wxhtresDv(res)->xTavrinCachePresent = 1;
            break;
        case wxhtH_XTavrinExpires:
            if (x_Number(it->value, &wxhtresDv(res)->xTavrinExpires) == 0) wxhtresDv(res)->xTavrinExpiresPresent = 1;
            else x_BadItem(it);
            break;
        default: break;
        }
    }
    if (server) wxhtresDv(res)->serverHdr = &server->value;
    // RFC 9112 6.3: with chunked framing a Content-Length is not the body's
    // length and must not be passed on.
    if (wxhtresDv(res)->bIsChunked) wxhtresRemoveContentLength(res);
}

// Needs the special headers parsed first, because it relies on bIsChunked. It goes through the
// items again instead of asking contentLengthPresent, since one readable Content-Length would hide
// an unreadable one beside it.
int wxhtresCheckFraming(const wxhtresT *res)
{
    // RFC 9112 6.3: a Content-Length that cannot be read leaves the body
    // without a length; the response cannot be used.
    if (wxhtresDv(res)->bIsChunked) return wxhtOK;
    for (const wxhthdrItemT *it = res->headers.head; it; it = it->next) {
        uint32_t v;
        if (it->type == wxhtH_ContentLength && !(it->flags & WXHT_ITEM_DISABLED) && !x_ValidLength(it->value, &v))
            return wxhtInvalid;
    }
    return wxhtOK;
}

// ---- Accessors ---------------------------------------------------------------------

int32_t wxhtresGetContentLength(const wxhtresT *res)
{
    // -1 tells a response without a usable length from one whose length is 0. A parsed length is
    // at most 2147483647, so the cast keeps it.
    return wxhtresDv(res)->contentLengthPresent ? static_cast<int32_t>(wxhtresDv(res)->contentLength) : -1;
}

// Reads the header itself, so it also works for a stored record, for which wxhtresGetContentLength
// gives -1. Digits are read up to the first other byte: "12abc" gives 12.
int64_t wxhtresContentLengthValue(wxhtresT *resp)
{
    const wxtx *v = resp ? wxhtresGetHeaderValue(wxhtresFindHeader(resp, wxhtH_ContentLength)) : nullptr;
    if (!v || !v->ptr) return -1;
    // strtoll's reading, over the value's bytes only.
    uint32_t i = 0;
    while (i < v->len && (v->ptr[i] == ' ' || v->ptr[i] == '\t')) ++i;
    bool neg = false;
    if (i < v->len && (v->ptr[i] == '+' || v->ptr[i] == '-')) neg = v->ptr[i++] == '-';
    if (i == v->len || v->ptr[i] < '0' || v->ptr[i] > '9') return -1;
    int64_t n = 0;
    for (; i < v->len && v->ptr[i] >= '0' && v->ptr[i] <= '9'; ++i) {
        // Checked before the multiplication: up to 922337203685477579, n * 10 + 9 still fits in 64
        // bits. Anything larger gives -1 instead of overflowing.
        if (n > (INT64_MAX - 9) / 10) return -1;
        n = n * 10 + (v->ptr[i] - '0');
    }
    // "-0" counts as 0; any other negative number is reported as no length.
    return neg && n ? -1 : n;
}

int wxhtresRemoveContentLength(wxhtresT *res)
{
    wxhthdrDisableItem(&res->headers, wxhtH_ContentLength);
    // A record that derives nothing reads shared constant values, so its header is disabled and
    // nothing else is written.
    if (!res->derives) return wxhtOK;
    wxhtresDv(res)->contentLengthPresent = 0;
    wxhtresDv(res)->contentLength = 0;
    return wxhtOK;
}

int wxhtresModifyContentLength(wxhtresT *res, uint32_t len)
{
    char num[16];
    wxtx v = {static_cast<uint32_t>(snprintf(num, sizeof num, "%u", len)), num};
    int r = wxhthdrModifyHeader(&res->headers, wxhtH_ContentLength, &v, WXHT_MOD_REPLACE, nullptr, 1, nullptr);
    // The derived length follows once the header has really changed, so that the two do not drift
    // apart when the change fails.
    if (r != wxhtOK || !res->derives) return r;
    wxhtresDv(res)->contentLength = len;
    wxhtresDv(res)->contentLengthPresent = 1;
    return wxhtOK;
}

// Changes the length for one sending and leaves the record alone. num can live on the stack
// because the texts are joined into the set's own line.
int wxhtresModifyLocalContentLength(wxhtlclT *lcl, uint32_t len)
{
    char num[16];
    wxtx v = {static_cast<uint32_t>(snprintf(num, sizeof num, "%u", len)), num};
    return wxhtlclAddHeaderAndExclude(lcl, wxhtH_ContentLength, &v, 1);
}

void wxhtresGetContentType(wxhtresT *res, const wxtx **charset, const wxtx **mediaType)
{
    *charset = wxhtresDv(res)->contentTypePresent ? &wxhtresDv(res)->charset : nullptr;
    *mediaType = wxhtresDv(res)->contentTypePresent ? &wxhtresDv(res)->mediaType : nullptr;
}

int wxhtresModifyContentType(wxhtresT *res, const wxtx *charset, const wxtx *mediaType)
{
    // Without a charset only the first text is used: "text/html" alone, or "text/html;
    // charset=utf-8" with one.
    wxtx texts[3] = {*mediaType, wxhtTx("; charset="), charset ? *charset : WXTX_EMPTY_STRING};
    uint32_t n = (charset && charset->len) ? 3 : 1;
    wxhthdrItemT *it = wxhthdrFindItemByType(&res->headers, wxhtH_ContentType);
    int r = it ? wxhthdrModifyItem(&res->headers, it, texts, n, WXHT_MOD_REPLACE, nullptr)
               : wxhthdrAddHeader(&res->headers, wxhthdrTypeToName(wxhtH_ContentType), texts, n, wxhtH_ContentType,
                                  &it);
    if (r != wxhtOK) return r;
    wxhthdrTokenT *t = nullptr;
    // Reads the new value back to check it. On failure the header has already been changed and
    // stays so.
    if (wxhthdrGetFirstToken(&res->headers, it, &t) != wxhtOK) {
        x_BadItem(it);
        return wxhtInvalid;
    }
    // A stored record derives nothing: its setters change its headers only,
    // and the values it reads are the shared ones nobody may write.
    if (res->derives) x_ReadContentType(res, it);
    return wxhtOK;
}

// Compares the start of the media type without regard to case, so a longer type that begins with
// mediaType matches too. Gives 0 for a stored record, which has no derived media type.
int wxhtresContentTypeCompare(const wxhtresT *res, const char *mediaType)
{
    if (!wxhtresDv(res)->contentTypePresent || !wxhtresDv(res)->mediaType.ptr) return 0;
    uint32_t n = static_cast<uint32_t>(strlen(mediaType));
    return wxhtresDv(res)->mediaType.len >= n && wxstrciEqualF(wxhtresDv(res)->mediaType.ptr, n, mediaType, n);
}

int wxhtresContentTypeIsHTML(wxhtresT *res)
{
    // An encoded body, such as a compressed one, cannot be read as HTML, whatever its type says.
    if (wxhthdrFindItemByType(&res->headers, wxhtH_ContentEncoding)) return 0;
    return wxhtresContentTypeCompare(res, "text/html");
}

// texts ends with a null pointer. The raw header value is searched, parameters included, so this
// also works for stored records. Empty entries are skipped.
int wxhtresIsContentTypeMatch(wxhtresT *res, const char *const *texts)
{
    wxhthdrItemT *it = wxhthdrFindItemByType(&res->headers, wxhtH_ContentType);
    if (!it || !texts) return 0;
    for (; *texts; ++texts) {
        uint32_t n = static_cast<uint32_t>(strlen(*texts));
        if (n && wxstrcsSubstringF(it->value.ptr, it->value.len, *texts, n)) return 1;
    }
    return 0;
}

int wxhtresGetExpires(const wxhtresT *res, int64_t *out)
{
    if (!wxhtresDv(res)->expiresPresent) return wxhtNotFound;
    *out = wxhtresDv(res)->expires;
    return wxhtOK;
}

int wxhtresGetLastModified(wxhtresT *res, int64_t *out)
{
    if (wxhtresDv(res)->lastModifiedParsed) {
        *out = wxhtresDv(res)->lastModified;
        return wxhtOK;
    }
    if (wxtxIsMissingOrEmpty(&wxhtresDv(res)->lastModifiedText)) return wxhtNotFound;
    wxtx t = x_Trim(wxhtresDv(res)->lastModifiedText.ptr, wxhtresDv(res)->lastModifiedText.len);
    int64_t x = 0;
    int r = wxtxcvtAToTimeF(&x, &t);
    if (r == 7) x = 0x7fffffff;
    else if (r != 0) return wxhtNotFound;
    if (!res->derives) {
        *out = x;
        return wxhtOK;
    }
    wxhtresDv(res)->lastModified = x;
    wxhtresDv(res)->lastModifiedParsed = 1;
    // The text is given up once converted, so wxhtresGetUnparsedLastModified returns an empty text
    // from here on. A caller that needs the raw text must ask for it first.
    wxhtresDv(res)->lastModifiedText = WXTX_EMPTY_STRING;
    *out = x;
    return wxhtOK;
}

const wxtx *wxhtresGetUnparsedLastModified(const wxhtresT *res) { return &wxhtresDv(res)->lastModifiedText; }
uint32_t wxhtresGetCacheControlNoStore(const wxhtresT *res) { return wxhtresDv(res)->ccNoStorePresent && wxhtresDv(res)->ccNoStore; }
uint32_t wxhtresGetCacheControlNoCache(const wxhtresT *res) { return wxhtresDv(res)->ccNoCachePresent && wxhtresDv(res)->ccNoCache; }

// True for the fixed names and for any name that a Connection header of this response lists. res
// may be null, and then the fixed names alone count.
int wxhtresIsHopByHop(wxhtresT *res, const wxtx *name)
{
    static const char *const fixed[] = {"Connection", "Keep-Alive", "Transfer-Encoding", "TE", "Trailer",
                                        "Upgrade", "Proxy-Connection", "Proxy-Authenticate"};
    if (!name || !name->ptr) return 0;
    for (const char *n : fixed)
        if (strlen(n) == name->len && wxstrciEqualF(n, name->len, name->ptr, name->len)) return 1;
    for (wxhthdrItemT *it = res ? wxhtresFindHeader(res, wxhtH_Connection) : nullptr; it;
         it = wxhtresFindNextHeader(it)) {
        const wxtx *v = &it->value;
        uint32_t i = 0;
        // Splits at commas and blanks: in "close, X-Foo" the first name covers bytes 0 to 4 and
        // the second 7 to 11. An empty stretch gives i == s and is passed over.
        while (v->ptr && i < v->len) {
            while (i < v->len && (v->ptr[i] == ' ' || v->ptr[i] == '\t' || v->ptr[i] == ',')) ++i;
            const uint32_t s = i;
            while (i < v->len && v->ptr[i] != ',' && v->ptr[i] != ' ' && v->ptr[i] != '\t') ++i;
            if (i > s && i - s == name->len && wxstrciEqualF(v->ptr + s, name->len, name->ptr, name->len)) return 1;
        }
    }
    return 0;
}

uint32_t wxhtresGetCacheControlPublic(const wxhtresT *res) { return wxhtresDv(res)->ccPublic; }
uint32_t wxhtresGetCacheControlMustRevalidate(const wxhtresT *res) { return wxhtresDv(res)->ccMustRevalidate; }

int wxhtresGetCacheControlMaxAge(const wxhtresT *res, int64_t *out)
{
    // A directive that was present but unreadable succeeds here with 0, which means stale;
    // wxhtNotFound means there was no such directive.
    if (!wxhtresDv(res)->ccMaxAgePresent) return wxhtNotFound;
    *out = wxhtresDv(res)->ccMaxAge;
    return wxhtOK;
}

int wxhtresGetCacheControlSMaxAge(const wxhtresT *res, int64_t *out)
{
    if (!wxhtresDv(res)->ccSMaxAgePresent) return wxhtNotFound;
    *out = wxhtresDv(res)->ccSMaxAge;
    return wxhtOK;
}

int wxhtresGetXTavrinExpires(const wxhtresT *res, int32_t *out)
{
    if (!wxhtresDv(res)->xTavrinExpiresPresent) return wxhtNotFound;
    *out = wxhtresDv(res)->xTavrinExpires;
    return wxhtOK;
}

int wxhtresGetXTavrinCache(const wxhtresT *res, uint32_t *out)
{
    if (!wxhtresDv(res)->xTavrinCachePresent) return wxhtNotFound;
    *out = wxhtresDv(res)->xTavrinCache;
    return wxhtOK;
}

wxhthdrItemT *wxhtresGetValidETag(wxhtresT *res)
{
    // The flag keeps an empty ETag from being returned. If the header was disabled after parsing,
    // the loop finds nothing and the result is null.
    if (!wxhtresDv(res)->bHasValidEtag) return nullptr;
    wxhthdrItemT *last = nullptr;
    for (wxhthdrItemT *it = res->headers.head; it; it = it->next)
        if (it->type == wxhtH_ETag && !(it->flags & WXHT_ITEM_DISABLED)) last = it;
    return last;
}

uint32_t wxhtresKeepAliveOK(wxhtresT *res)
{
    // The rule of a client's request, read from the origin's side: a close
    // anywhere in Connection ends the connection after this response.
    if (!res->derives) {
        // Decided each time: a stored record keeps nothing it reads.
        return static_cast<uint32_t>(
            wxhtConnectionPersists(wxhthdrConnectionTokens(&res->headers), wxhtvsnCmp(&res->version, 11) >= 0));
    }
    // Decided on the first call and then kept, so changes to Connection after that call do not
    // alter the answer.
    if (!wxhtresDv(res)->kaDecided) {
        // The Connection tokens seen (WXHT_CONN_*), kept whole.
        wxhtresDv(res)->kaConnSeen = wxhthdrConnectionTokens(&res->headers);
        wxhtresDv(res)->kaSaysKeepAlive = (wxhtresDv(res)->kaConnSeen & WXHT_CONN_KEEP_ALIVE) != 0;
        wxhtresDv(res)->kaVersionAllows = wxhtvsnCmp(&res->version, 11) >= 0;
        wxhtresDv(res)->kaDecided = 1;
    }
    return static_cast<uint32_t>(
        wxhtConnectionPersists(wxhtresDv(res)->kaConnSeen, static_cast<int>(wxhtresDv(res)->kaVersionAllows)));
}

// x_FreeCookie fills the embedded first record before it chains others, so this one flag answers
// for the whole list.
uint32_t wxhtresDoesSetCookieExist(const wxhtresT *res) { return wxhtresDv(res)->cookie.inUse; }

// Without a name this gives the first record in use. With one, the search runs on and the last
// match is returned, so a later Set-Cookie of the same name takes precedence. Names are compared
// with their case.
wxhtresCookieT *wxhtresLookupSetCookie(wxhtresT *res, const wxtx *name)
{
    wxhtresCookieT *found = nullptr;
    for (wxhtresCookieT *c = &wxhtresDv(res)->cookie; c; c = c->next) {
        if (!c->inUse) continue;
        if (!name || !name->ptr) return c;
        if (c->name.len == name->len && memcmp(c->name.ptr, name->ptr, name->len) == 0) found = c;
    }
    return found;
}

const wxtx *wxhtresCookieGetName(const wxhtresCookieT *c) { return &c->name; }
const wxtx *wxhtresCookieGetValue(const wxhtresCookieT *c) { return &c->value; }
const wxtx *wxhtresCookieGetPath(const wxhtresCookieT *c) { return &c->path; }
const wxtx *wxhtresCookieGetDomain(const wxhtresCookieT *c) { return &c->domain; }
wxhtresCookieT *wxhtresCookieGetNext(const wxhtresCookieT *c) { return c->next; }

// 0 means no expiry or an unreadable one. The converted time is kept in the record; as 0 also
// marks "not converted yet", a date that converts to 0 is converted again on each call.
int64_t wxhtresGetCookieExpiresTime(wxhtresCookieT *c)
{
    if (wxtxIsMissingOrEmpty(&c->expires)) return 0;
    if (c->expiryTime) return c->expiryTime;
    int64_t x = 0;
    int r = wxtxcvtAToTimeF(&x, &c->expires);
    if (r == 7) x = 0x7fffffff;
    else if (r != 0) return 0;
    c->expiryTime = x;
    return x;
}

int wxhtresCopySetCookieLocal(wxhtlclT *lcl, const wxhtresCookieT *c)
{
    // At most 11 pieces are used: three for name, '=' and value, two each for expires, domain and
    // path, and one each for the two flags. Adding attributes here means counting again.
    wxtx p[16];
    uint32_t n = 0;
    p[n++] = c->name;
    if (c->hasEq) p[n++] = wxhtTx("=");
    p[n++] = c->value;
    if (c->expires.len) p[n++] = wxhtTx("; expires="), p[n++] = c->expires;
    if (c->domain.len) p[n++] = wxhtTx("; domain="), p[n++] = c->domain;
    if (c->path.len) p[n++] = wxhtTx("; path="), p[n++] = c->path;
    if (c->secure) p[n++] = wxhtTx("; secure");
    if (c->httpOnly) p[n++] = wxhtTx("; HttpOnly");
    // The texts are joined into the set's own line: no buffer to free.
    return wxhtlclAddHeaderAndExclude(lcl, wxhtH_SetCookie, p, n);
}

int wxhtresAddServerHdr(wxhtresT *res, const wxtx *value)
{
    if (wxtxIsMissingOrEmpty(value)) {
        wxhtresReport12402("Server:", 7);
        return wxhtInvalid;
    }
    wxhthdrItemT *it = nullptr;
    int r = wxhthdrAddItem(&res->headers, wxhtH_Server, value, &it);
    // A stored record just gains the header. Otherwise the value is handled like one from a peer:
    // its annotation is split off and no prefix or product token is added.
    if (r != wxhtOK || !res->derives) return r;
    return x_Server(res, it, WXHT_SRV_FROM_PEER);
}

const wxtx *wxhtresGetDebugInfoFromPeer(const wxhtresT *res)
{
    // Never null: without an annotation the caller gets the shared empty text.
    return wxhtresDv(res)->peerDebugInfo.ptr ? &wxhtresDv(res)->peerDebugInfo : &WXTX_EMPTY_STRING;
}
const wxtx *wxhtresGetOrigServerHdr(const wxhtresT *res) { return &wxhtresDv(res)->origServer; }

// The header is disabled for any record, while the groups exist only in one that derives. Groups
// obtained from wxhtresGetInvGroups are gone after this call. The pointers are cleared so that
// wxhtresDelete does not free the context a second time.
void wxhtresDiscardInvRspHdr(wxhtresT *res)
{
    wxhthdrDisableItem(&res->headers, wxhtH_TavrinMarlpostInvalidate);
    if (!res->derives) return;
    if (wxhtresDv(res)->invCtx) wxmmFreeCtxF(wxhtresDv(res)->invCtx, 0, WXMM_COMMENT);
    wxhtresDv(res)->invCtx = nullptr;
    wxhtresDv(res)->invHead = wxhtresDv(res)->invTail = nullptr;
}

wxhtresInvGroupT *wxhtresGetInvGroups(const wxhtresT *res, uint32_t *synchronous)
{
    if (synchronous) *synchronous = wxhtresDv(res)->invSynchronous;
    return wxhtresDv(res)->invHead;
}

const wxtx *wxhtresGetSSOValue(const wxhtresT *res, int which)
{
    // The order of this array is the meaning of which: 0 authentication cookie, 1 inactivity
    // cookie, 2 inactivity value, 3 cookie expiration, 4 the raw header. The range is tested
    // before the index is used.
    const wxtx *v[5] = {&wxhtresDv(res)->ssoAuthCookie, &wxhtresDv(res)->ssoInactivityCookie, &wxhtresDv(res)->ssoInactivityValue,
                        &wxhtresDv(res)->ssoCookieExpiration, &wxhtresDv(res)->ssoRaw};
    if (which < 0 || which > 4 || wxtxIsMissing(v[which])) return nullptr;
    return v[which];
}

