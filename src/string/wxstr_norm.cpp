// URL normalisation: percent-decoding, collapsing of repeated slashes,
// parameter sorting and masking, in the memory-context family (results in
// a memory context, through the process-wide URI buffer) and the text-pool
// family (results in the caller's text pool).
#include "wxstr_int.h"

#include <cstring>

#include "diagnostics/wxdg.h"
#include "http/wxht.h"
#include "logging/wxlg.h"
#include "memmgr/wxmm.h"
#include "utl/wxut.h"

namespace {
// The cast keeps bytes of 0x80 and above from becoming negative table indexes where char is
// signed.
inline uint8_t x_u(char c) { return static_cast<uint8_t>(c); }

char  kMask[] = "@";   // the value of a masked parameter

// The process-wide URI buffer.
char    *g_uriBuf = nullptr;
uint32_t g_uriBufSize = 0;

// Index of the first '%' or '+' at or after start, or len.
uint32_t x_firstEncoded(const char *p, uint32_t len, uint32_t start)
{
    // A start at or past len skips the loop and yields len, so callers read a result below len as
    // "something to decode".
    for (uint32_t i = start; i < len; ++i)
        if (g_urlencode_wxstr[x_u(p[i])]) return i;
    return len;
}

bool x_hasDoubleSlash(const char *p, uint32_t len)
{
    // Written as i + 1 < len because len - 1 would wrap to a huge value for an empty text.
    for (uint32_t i = 0; i + 1 < len; ++i)
        if (p[i] == '/' && p[i + 1] == '/') return true;
    return false;
}

int x_decodeMode(int decodeFlag)
{
    // A flag that matches neither constant maps to no decoding, so an unknown value leaves the
    // text as it is.
    if (decodeFlag == wxstrNormDecodeForm) return wxtxurlDecodeForm;
    if (decodeFlag == wxstrNormDecodeKeepSpace) return wxtxurlDecodeKeepSpace;
    return wxtxurlDecodeNone;
}

// Makes sure the URI buffer holds need bytes; a view that lies in the
// buffer is moved along with it.
char *x_uriBuffer(uint64_t need, wxtx *follow)
{
    // Tested before growing, because wxstrGrowBuffer may replace the block and the old address
    // then says nothing. A view 5 bytes into the old block ends up 5 bytes into the new one; a
    // view outside the buffer is left alone.
    bool in = g_uriBuf && follow->ptr >= g_uriBuf && follow->ptr < g_uriBuf + g_uriBufSize;
    size_t off = in ? static_cast<size_t>(follow->ptr - g_uriBuf) : 0;
    char *b = wxstrGrowBuffer(&g_uriBuf, &g_uriBufSize, need);
    if (in) follow->ptr = b + off;
    return b;
}

// The parameter-list part of both families, over wxtxParam records:
// masks the values of listed names and joins the records into blk.
uint32_t x_joinTxParams(wxtxParam *arr, uint32_t n, char *blk, uint32_t size)
{
    // Reads the first record whatever n is, so the caller must pass at least one. Every record of
    // an array carries the same textStart, so the first byte of the source text decides the form.
    bool dollar = arr->textStart < arr->textEnd && arr->textStart[0] == '$';
    if (dollar) return wxtxFromDollarParams(arr, blk, size);
    uint64_t o = 0;
    for (uint32_t i = 0; i < n; ++i) {
        const wxtxParam *p = &arr[i];
        // The sort key runs past the name exactly when the parameter had an '=', under each sort
        // type: "a" has key length 1, "a=" has 2. Masking leaves sortKeyLen alone, so a listed
        // name without '=' is written back without a value.
        bool eq = p->sortKeyLen != p->name.len;
        uint64_t need = o + (i ? 1 : 0) + p->name.len + (eq ? 1 + p->value.len : 0);
        // The sum is made in 64 bits before anything of the record is written, so a record is
        // either joined whole or not at all. On a shortfall the return value covers the records
        // already joined.
        if (need > size) {
            wxdgasrt(__LINE__, __FILE__, wxdgasrtUInt, size, wxdgasrt64, need, wxdgasrtEnd);
            return static_cast<uint32_t>(o);
        }
        if (i) blk[o++] = '&';
        if (p->name.len) memcpy(blk + o, p->name.ptr, p->name.len);
        o += p->name.len;
        if (eq) {
            blk[o++] = '=';
            if (p->value.len) memcpy(blk + o, p->value.ptr, p->value.len);
            o += p->value.len;
        }
    }
    return static_cast<uint32_t>(o);
}

// Joins up to three texts into one new NUL-terminated block of ctx. An empty or null part loses
// its delimiter too: "/p", ';' with an empty text, '?' with "q=1" gives "/p?q=1". The first text
// must be given, while b and c may be null.
wxtx x_concatToMemctx(wxmmCtx *ctx, const wxtx *a, char d1, const wxtx *b, char d2, const wxtx *c)
{
    uint32_t la = a->len, lb = b ? b->len : 0, lc = c ? c->len : 0;
    // Three texts of up to 4 GiB each with their separators and the NUL:
    // summed in 64 bits, and a sum past one block ends the process.
    uint64_t total = static_cast<uint64_t>(la) + (lb ? 1 + static_cast<uint64_t>(lb) : 0) +
                     (lc ? 1 + static_cast<uint64_t>(lc) : 0);
    char *blk = static_cast<char *>(wxmmMallocF(ctx, wxmmRequestLen(total + 1), nullptr, WXMM_COMMENT));
    uint32_t o = 0;
    if (la) memcpy(blk, a->ptr, la);
    o = la;
    if (lb) {
        blk[o++] = d1;
        memcpy(blk + o, b->ptr, lb);
        o += lb;
    }
    if (lc) {
        blk[o++] = d2;
        memcpy(blk + o, c->ptr, lc);
        o += lc;
    }
    blk[o] = '\0';
    // The length leaves out the NUL, which is why the block was requested with total + 1 bytes.
    return wxtx{o, blk};
}
}  // namespace

// ---- Memory-context family --------------------------------------------------------

void wxtxurlConvertConsecutiveSlashes(wxtx *v, uint32_t start)
{
    // Works in place on the bytes the view points to, so the caller must own them. It shortens the
    // length but writes no NUL; callers that need one add it afterwards.
    if (wxtxIsMissing(v) || v->len < 2) return;
    char *p = v->ptr;
    uint32_t len = v->len;
    uint32_t i = start;
    while (i + 1 < len && !(p[i] == '/' && p[i + 1] == '/')) ++i;
    if (i + 1 >= len) return;
    // The first slash of the pair found stays, and w is the next place to write. Comparing with
    // p[w - 1], the last byte kept, swallows runs of any length: "/a//b///c" has i = 2 and ends as
    // "/a/b/c" with length 6.
    uint32_t w = i + 1;
    for (uint32_t r = i + 1; r < len; ++r) {
        if (p[r] == '/' && p[w - 1] == '/') continue;
        p[w++] = p[r];
    }
    v->len = w;
}

// Decodes from start on and then collapses slashes. The result may still be a view of the caller's
// text when nothing had to change; otherwise it lies in the process-wide buffer and lasts only
// until the next call that writes there. Returns 0 when the input is null or missing, or when
// decoding fails.
int wxtxurlNormalizeURI(wxtx *out, int decodeMode, int collapse, const wxtx *uri, uint32_t start)
{
    if (uri == nullptr) {
        wxdgasrt(__LINE__, __FILE__, wxdgasrtEnd);
        return 0;
    }
    // Tested before the missing check, so a view of length 0 succeeds as empty even without a
    // pointer; only a missing view with a length is reported.
    if (uri->len == 0) {
        *out = WXTX_EMPTY_STRING;
        return 1;
    }
    if (wxtxIsMissing(uri)) {
        wxdgasrt(__LINE__, __FILE__, wxdgasrtUInt, uri->len, wxdgasrtEnd);
        *out = WXTX_EMPTY_STRING;
        return 0;
    }
    // Comes before any use of the shared buffer, and also runs for texts that turn out to need no
    // change.
    wxstrCheckBufferUser(__LINE__, __FILE__);
    wxtx cur = *uri;
    bool inBuf = false;
    if (decodeMode != wxtxurlDecodeNone) {
        uint32_t pos = x_firstEncoded(cur.ptr, cur.len, start);
        if (pos < cur.len) {
            // The input may itself be an earlier result lying in the buffer, so cur is passed
            // along to be moved if the buffer grows. The extra byte is for the NUL, added in 64
            // bits so that the largest length does not wrap.
            char *b = x_uriBuffer(static_cast<uint64_t>(cur.len) + 1, &cur);
            wxtx o = {cur.len + 1, b};
            int ok = wxtxurlDecode(&o, 1, decodeMode, &cur, pos);
            if (!ok) {
                wxlgReport_Inform(15006, wxlgModUtl, wxlgSevWarning, static_cast<int>(o.len), o.ptr);
                *out = o;
                return 0;
            }
            cur = o;
            inBuf = true;
        }
    }
    // Collapsing follows decoding, so slashes that came out of escapes count as well: "/a%2F/b"
    // becomes "/a//b" and then "/a/b".
    if (collapse && cur.len >= 2 && x_hasDoubleSlash(cur.ptr, cur.len)) {
        // Collapsing edits in place, so a text that was not decoded is first copied to protect the
        // caller's bytes. The move must tolerate overlap, since the text may already lie further
        // along in the same buffer.
        if (!inBuf) {
            char *b = x_uriBuffer(static_cast<uint64_t>(cur.len) + 1, &cur);
            if (cur.ptr != b) memmove(b, cur.ptr, cur.len);
            cur.ptr = b;
        }
        wxtxurlConvertConsecutiveSlashes(&cur, 0);
        cur.ptr[cur.len] = '\0';
    }
    *out = cur;
    return 1;
}

// Normalises one part of a URL: decode and collapse, then sort and mask. With nothing requested,
// or nothing to change, out is a view of the caller's text rather than a copy, so that text must
// outlive the result.
void wxtxurlNormalizeToMemctx(const wxtx *part, uint32_t start, int decodeFlag, int collapse,
                              uint32_t sortType, const wxstrNameList *list1, const wxstrNameList *list2,
                              const wxstrNameList *list3, const wxstrNameList *list4, wxtx *out,
                              wxtx *outBeforeParams, wxmmCtx *ctx)
{
    wxtx text = *part;
    if ((decodeFlag != wxstrNormDecodeNone || collapse) && !wxtxIsMissingOrEmpty(part)) {
        wxtx r;
        // A part that fails to decode stays as it was (15006 is reported).
        wxtxurlNormalizeURI(&r, x_decodeMode(decodeFlag), collapse, part, start);
        // A result in the shared buffer is copied into ctx, because the next part normalised
        // overwrites it; x_normalizeURL runs path, parameters and query through here one after
        // another and joins them only at the end.
        if (g_uriBuf && r.ptr >= g_uriBuf && r.ptr < g_uriBuf + g_uriBufSize) {
            text.ptr = wxstrCopyToMemctxF(ctx, 1, r.ptr, r.len);
            text.len = r.len;
        } else {
            text = r;
        }
    }
    // Taken between the two stages: the text is decoded and collapsed, but its parameters still
    // have their own order and their unmasked values.
    if (outBeforeParams) *outBeforeParams = text;
    if ((sortType != wxstrParamSortNone || wxstrAnyList(list1, list2, list3, list4)) && !wxtxIsMissingOrEmpty(&text)) {
        wxtxParam *arr = nullptr;
        // Without copying, the records point into text, which must stay in place until they are
        // joined. A text with neither '&' nor '=', such as "abc", gives 0 records and is returned
        // as it is.
        uint32_t n = wxtxToParams(&text, &arr, sortType, ctx, 0);
        if (n) {
            for (uint32_t i = 0; i < n; ++i) {
                // Masking follows sorting, so under the whole-parameter sort the hidden values
                // still determine the order of equal names.
                if (wxstrNameInLists(arr[i].name.ptr, arr[i].name.len, list1, list2, list3, list4)) {
                    arr[i].value.ptr = kMask;
                    arr[i].value.len = 1;
                }
            }
            // The request stays below 2 GiB, so the size fits 32 bits.
            const int32_t size = wxmmRequestLen(static_cast<uint64_t>(text.len) + 2 * static_cast<uint64_t>(n));
            // Masking an empty value adds a byte, which the two spare bytes per record cover:
            // "a=&b=" (5 bytes, 2 records) gets 9 and needs 7 for "a=@&b=@". The joined text is
            // delimited by out->len; no NUL is written after it.
            char *blk = static_cast<char *>(wxmmMallocF(ctx, size, nullptr, WXMM_COMMENT));
            uint32_t len = x_joinTxParams(arr, n, blk, static_cast<uint32_t>(size));
            out->ptr = blk;
            out->len = len;
            return;
        }
    }
    *out = text;
}

namespace {
// The three views of a relative URI; collapse: runs of '/' in the path
// become one.
void x_normalizeURL(const wxtx *url, int decodeFlag, int collapse, uint32_t sortType, const wxstrNameList *list1,
                    const wxstrNameList *list2, const wxstrNameList *list3, const wxstrNameList *list4,
                    wxtx *outUrl, wxtx *outPathParams, wxtx *outQuery, wxmmCtx *ctx)
{
    // An empty or missing URL goes back as it came in all three results, without a parse.
    if (wxtxIsMissingOrEmpty(url)) {
        *outUrl = *outPathParams = *outQuery = *url;
        return;
    }
    wxhturlT rec;
    memset(&rec, 0, sizeof rec);
    wxhturlInit(&rec);
    // A URL that does not parse gives three null views, which callers can tell from an empty
    // query.
    if (!wxhturlParseF(&rec, 0, url)) {
        *outUrl = *outPathParams = *outQuery = WXTX_NULL;
        return;
    }
    const wxtx *params = wxhturlGetParams(&rec);
    const wxtx *query = wxhturlGetQuery(&rec);
    const wxtx *absPath = &rec.absPath;
    uint32_t pl = params ? params->len : 0;
    uint32_t ql = query ? query->len : 0;
    const char *base = url->ptr;
    const char *end = url->ptr + url->len;
    // One scan serves all parts; each part derives its own decode start from this index.
    uint32_t firstEnc = x_firstEncoded(base, url->len, 0);

    // The decode start of a part [ps, pe): from the first escape when it
    // lies inside, from the start when it lies before, else none.
    auto decodeFor = [&](const char *ps, const char *pe, uint32_t *off) -> int {
        // For "/a?x=%41" the first escape is at index 5: the path [0, 2) ends before it and is not
        // decoded, while the query [3, 8) is decoded from offset 2. For "/a%20b?x=1" the escape
        // precedes the query, which may hold more of them and is therefore searched from offset 0.
        const char *e = base + firstEnc;
        if (decodeFlag == wxstrNormDecodeNone || e >= pe) return wxstrNormDecodeNone;
        *off = e < ps ? 0 : static_cast<uint32_t>(e - ps);
        return decodeFlag;
    };

    // Without parameters and query the whole URL is treated as path, including a delimiter with
    // nothing behind it. The first two results then share one view.
    if (pl == 0 && ql == 0) {
        uint32_t off = 0;
        int df = decodeFor(base, end, &off);
        wxtx r;
        wxtxurlNormalizeToMemctx(url, off, df, collapse, wxstrParamSortNone, nullptr, nullptr, nullptr, nullptr,
                                 &r, nullptr, ctx);
        *outUrl = r;
        *outPathParams = r;
        *outQuery = WXTX_EMPTY_STRING;
        return;
    }

    // Everything before the delimiter that starts the parameters (';',
    // else '?') is the path.
    const char *delim;
    // Without an absolute path the delimiter is the byte before the first part present. One of pl
    // and ql is nonzero here, so the pointer used is not null.
    if (absPath && absPath->ptr) delim = absPath->ptr + absPath->len;
    else delim = pl ? params->ptr - 1 : query->ptr - 1;
    // The bound is tested first, since delim may equal end. Only a ';' here makes the parameters a
    // part of their own.
    bool semi = delim < end && *delim == ';';

    wxtx path = {static_cast<uint32_t>(delim - base), const_cast<char *>(base)};
    uint32_t off = 0;
    int df = decodeFor(path.ptr, path.ptr + path.len, &off);
    wxtx pathRes;
    // No sort type and no lists: '=' and '&' in a path are plain characters and must not be
    // rearranged.
    wxtxurlNormalizeToMemctx(&path, off, df, collapse, wxstrParamSortNone, nullptr, nullptr, nullptr, nullptr,
                             &pathRes, nullptr, ctx);

    wxtx parRes = WXTX_EMPTY_STRING, parBefore = WXTX_EMPTY_STRING;
    if (semi && pl) {
        off = 0;
        df = decodeFor(params->ptr, params->ptr + pl, &off);
        // Slashes are collapsed in the path alone; in a parameter such as "u=a//b" they belong to
        // the value and stay.
        wxtxurlNormalizeToMemctx(params, off, df, 0, sortType, list1, list2, list3, list4, &parRes, &parBefore, ctx);
    }
    wxtx qRes = WXTX_EMPTY_STRING, qBefore = WXTX_EMPTY_STRING;
    if (ql) {
        off = 0;
        df = decodeFor(query->ptr, query->ptr + ql, &off);
        wxtxurlNormalizeToMemctx(query, off, df, 0, sortType, list1, list2, list3, list4, &qRes, &qBefore, ctx);
    }
    *outUrl = x_concatToMemctx(ctx, &pathRes, ';', &parRes, '?', &qRes);
    // Built from the text before sorting and masking, unlike outUrl, so this result shows the
    // original order and values.
    if (semi && pl) *outPathParams = x_concatToMemctx(ctx, &pathRes, ';', &parBefore, '?', nullptr);
    else *outPathParams = pathRes;
    *outQuery = ql ? qBefore : WXTX_EMPTY_STRING;
}
}  // namespace

void wxtxurlNormalizeURLToMemctx(const wxtx *url, int decodeFlag, uint32_t sortType,
                                 const wxstrNameList *list1, const wxstrNameList *list2,
                                 const wxstrNameList *list3, const wxstrNameList *list4,
                                 wxtx *outUrl, wxtx *outPathParams, wxtx *outQuery, wxmmCtx *ctx)
{
    x_normalizeURL(url, decodeFlag, 1, sortType, list1, list2, list3, list4, outUrl, outPathParams, outQuery, ctx);
}

void wxtxurlKeyFormToMemctx(const wxtx *url, uint32_t sortType, const wxstrNameList *list1,
                            const wxstrNameList *list2, const wxstrNameList *list3, const wxstrNameList *list4,
                            wxtx *out, wxmmCtx *ctx)
{
    wxtx text = *url;
    // Only a URL with a '%' is copied; otherwise the caller's text is used directly. The copy is
    // sized for the source length and a NUL, which relies on decoding never lengthening the text.
    if (!wxtxIsMissingOrEmpty(url) && memchr(url->ptr, '%', url->len)) {
        char *copy = static_cast<char *>(
            wxmmMallocF(ctx, wxmmRequestLen(static_cast<uint64_t>(url->len) + 1), nullptr, WXMM_COMMENT));
        text = wxtx{wxtxurlDecodeUnreserved(copy, url->ptr, url->len), copy};
        copy[text.len] = '\0';
    }
    wxtx pathParams, query;
    // Decoding and collapsing are off, so escapes left by the step above stay escaped and "/a//b"
    // keeps a different key from "/a/b". The two other views are required by the call but not
    // used.
    x_normalizeURL(&text, wxstrNormDecodeNone, 0, sortType, list1, list2, list3, list4, out, &pathParams, &query,
                   ctx);
}

// ---- Text-pool family ------------------------------------------------------------

namespace {
// Collapses repeated slashes of a result, copying it into the pool first
// when it still names the caller's text.
void x_collapseTP(wxtx *v, bool inPool, wxuttpl *pool)
{
    // Returns before copying when there is no double slash, so an unchanged text costs no pool
    // space.
    if (v->len < 2 || !x_hasDoubleSlash(v->ptr, v->len)) return;
    if (!inPool) v->ptr = wxuttplAddStringN(pool, v->ptr, nullptr, v->len);
    wxtxurlConvertConsecutiveSlashes(v, 0);
    // At least one slash has gone by now, so the NUL falls inside the old length.
    v->ptr[v->len] = '\0';
}
}  // namespace

// Pool counterpart of wxtxurlNormalizeToMemctx, without slash collapsing. The first start bytes
// are neither decoded nor parsed as parameters, which lets a caller pass a part with its delimiter
// in front. Returns 0 when decoding fails.
int wxutstrNormalizeToTP(wxtx *out, const char *part, uint32_t len, uint32_t start, int decodeFlag,
                         uint32_t sortType, const wxstrNameList *list1, const wxstrNameList *list2,
                         const wxstrNameList *list3, const wxstrNameList *list4, wxuttpl *pool)
{
    wxtx text = {len, const_cast<char *>(part)};
    if (start > len) start = len;
    if (decodeFlag != wxstrNormDecodeNone && len) {
        // A pool string of unknown length is opened with an upper bound, filled, and closed with
        // the length really used.
        wxuttplBeginWriteUnknownLenStr(pool, len);
        uint32_t room = 0;
        char *buf = wxuttplGetUnknownLenStrBuf(pool, &room);
        wxtx o = {len + 1, buf};
        int ok = wxtxurlDecode(&o, 1, x_decodeMode(decodeFlag), &text, start);
        // Closed before ok is looked at, so a failed decode does not leave the pool string open.
        wxuttplEndWriteUnkownLenStr(pool, o.len);
        text.ptr = buf;
        text.len = o.len;
        if (!ok) {
            *out = text;
            return 0;
        }
    }
    // The test text.len > start also keeps the subtraction below from wrapping when nothing
    // follows the prefix.
    if ((sortType != wxstrParamSortNone || wxstrAnyList(list1, list2, list3, list4)) && text.len > start) {
        wxutstrParam *arr = nullptr;
        // The array is only working storage, so it comes from the default context and is freed
        // below. Its records point into text, which has to stay valid until wxutstrFromParams has
        // run.
        uint32_t n = wxutstrToParams(text.ptr + start, text.len - start, &arr, sortType, pDefaultCtx_wxmmg, nullptr);
        if (n) {
            for (uint32_t i = 0; i < n; ++i) {
                // Only an exact name is masked: a name that is merely a
                // leading part of a listed one is another parameter.
                if (wxstrNameInLists(arr[i].name, arr[i].nameLen, list1, list2, list3, list4)) {
                    arr[i].value = kMask;
                    arr[i].valueLen = 1;
                }
            }
            // Measured after masking, because the mask can be longer than an empty value. For
            // "?a=&b=2" with a masked: 1 + 4 + 4 = 9 bytes, just enough for "?a=@&b=2" and its
            // NUL.
            uint32_t size = start + wxutstrParamBufSize(arr);
            wxuttplBeginWriteUnknownLenStr(pool, size);
            uint32_t room = 0;
            char *buf = wxuttplGetUnknownLenStrBuf(pool, &room);
            if (start) memcpy(buf, text.ptr, start);
            uint32_t n2 = wxutstrFromParams(arr, buf + start);
            wxuttplEndWriteUnkownLenStr(pool, start + n2);
            wxmmFreeF(arr, WXMM_COMMENT);
            text.ptr = buf;
            text.len = start + n2;
        }
    }
    *out = text;
    return 1;
}

namespace {
// The URL of the text-pool family; collapse: runs of '/' in the path
// become one.
int x_normalizeURLTP(wxtx *out, const char *url, uint32_t len, int decodeFlag, int collapse, uint32_t sortType,
                     const wxstrNameList *list1, const wxstrNameList *list2, const wxstrNameList *list3,
                     const wxstrNameList *list4, wxuttpl *pool)
{
    // Returned on each failure, so the caller gets the untouched URL and never a half-normalised
    // one.
    const wxtx whole = {len, const_cast<char *>(url)};
    const char *end = url + len;
    const char *q = static_cast<const char *>(memchr(url, '?', len));
    // A ';' counts only ahead of the '?': in "/a?x=1;y" it belongs to the query.
    const char *semi = static_cast<const char *>(memchr(url, ';', q ? static_cast<size_t>(q - url) : len));
    bool decoded = decodeFlag != wxstrNormDecodeNone;
    if (!semi && !q) {
        wxtx r;
        if (!wxutstrNormalizeToTP(&r, url, len, 0, decodeFlag, wxstrParamSortNone, nullptr, nullptr, nullptr,
                                  nullptr, pool)) {
            *out = whole;
            return 0;
        }
        // A path reaches the pool only when it was decoded and is not empty; in the other cases r
        // still names the caller's text and x_collapseTP must copy it before editing.
        if (collapse) x_collapseTP(&r, decoded && len, pool);
        *out = r;
        return 1;
    }
    const char *d = semi ? semi : q;
    wxtx pathRes, midRes, qRes = WXTX_NULL;
    if (!wxutstrNormalizeToTP(&pathRes, url, static_cast<uint32_t>(d - url), 0, decodeFlag, wxstrParamSortNone,
                              nullptr, nullptr, nullptr, nullptr, pool)) {
        *out = whole;
        return 0;
    }
    if (collapse) x_collapseTP(&pathRes, decoded && d > url, pool);
    // "/a;p=1?q=2" splits into "/a", ";p=1" and "?q=2". With a single delimiter the middle part
    // runs to the end, and qRes stays null.
    const char *midEnd = semi && q ? q : end;
    // Start 1 carries the delimiter through unchanged and keeps it out of the first parameter's
    // name. A lone "?" has nothing after it and stays.
    if (!wxutstrNormalizeToTP(&midRes, d, static_cast<uint32_t>(midEnd - d), 1, decodeFlag, sortType, list1, list2,
                              list3, list4, pool)) {
        *out = whole;
        return 0;
    }
    if (semi && q) {
        if (!wxutstrNormalizeToTP(&qRes, q, static_cast<uint32_t>(end - q), 1, decodeFlag, sortType, list1, list2,
                                  list3, list4, pool)) {
            *out = whole;
            return 0;
        }
    }
    // The parts still have their own delimiters, so plain concatenation restores the URL.
    wxutstrCatToTP(out, &pathRes, &midRes, &qRes, pool);
    return 1;
}
}  // namespace

int wxutstrNormalizeURLToTP(wxtx *out, const char *url, uint32_t len, int decodeFlag, uint32_t sortType,
                            const wxstrNameList *list1, const wxstrNameList *list2,
                            const wxstrNameList *list3, const wxstrNameList *list4, wxuttpl *pool)
{
    return x_normalizeURLTP(out, url, len, decodeFlag, 1, sortType, list1, list2, list3, list4, pool);
}

int wxutstrKeyFormURLToTP(wxtx *out, const char *url, uint32_t len, uint32_t sortType,
                          const wxstrNameList *list1, const wxstrNameList *list2,
                          const wxstrNameList *list3, const wxstrNameList *list4, wxuttpl *pool)
{
    const char *text = url;
    if (len && memchr(url, '%', len)) {
        wxuttplBeginWriteUnknownLenStr(pool, len);
        uint32_t room = 0;
        char *buf = wxuttplGetUnknownLenStrBuf(pool, &room);
        // From here len is the decoded length, and the unchanged URL returned in out is this text,
        // not the caller's.
        len = wxtxurlDecodeUnreserved(buf, url, len);
        wxuttplEndWriteUnkownLenStr(pool, len);
        text = buf;
    }
    // With decoding off none of the failure returns can be reached, so the result is 1.
    return x_normalizeURLTP(out, text, len, wxstrNormDecodeNone, 0, sortType, list1, list2, list3, list4, pool);
}

void wxutstrCatToTP(wxtx *out, const wxtx *a, const wxtx *b, const wxtx *c, wxuttpl *pool)
{
    const wxtx *parts[3] = {a, b, c};
    uint32_t total = 0;
    for (const wxtx *p : parts)
        if (!wxtxIsMissing(p)) total += p->len;
    wxuttplBeginWriteUnknownLenStr(pool, total);
    uint32_t room = 0;
    char *buf = wxuttplGetUnknownLenStrBuf(pool, &room);
    uint32_t o = 0;
    for (const wxtx *p : parts) {
        if (wxtxIsMissing(p) || p->len == 0) continue;
        memcpy(buf + o, p->ptr, p->len);
        o += p->len;
    }
    wxuttplEndWriteUnkownLenStr(pool, total);
    // Set only after all parts are read, so out may be the same object as one of them.
    out->ptr = buf;
    out->len = total;
}
