// Byte ranges and conditional requests answered from a complete document:
// the Range headers read into a list of ranges, the 206 (one range or a
// multipart/byteranges body), 416 and whole-document answers built from
// the document's own body buffers without copying a byte, the validation
// of the request's conditions against the document (304, 412), and the
// If-Range check that decides whether ranges are given at all.
#include "wxfe.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <strings.h>
#include <unistd.h>

#include "cache/wxca.h"
#include "memmgr/wxmm.h"
#include "statistics/wxsm.h"
#include "string/wxstr.h"

namespace {
// Numbers of one asked-for byte range saturate here: an offset this large is
// past any body, so it reads as "beyond the end" without overflowing.
constexpr uint64_t x_Huge = uint64_t{1} << 62;

// The ranges of one processor call.  The call runs to its end without
// giving up the fiber (or the NetUser thread that answers a hit), so one
// list per thread serves every connection of the thread.
thread_local wxferangeListT g_ranges;

// "\r\n--" and the boundary string, made once, at the first multipart
// answer of whichever thread, and kept for the life of the process.
char g_boundary[100];
uint32_t g_boundaryLen;
std::once_flag g_boundaryOnce;

wxhtreqT *x_Hr(wxfeCtxT *ctx) { return ctx->req.trans.pRequest; }

int x_Blank(char c) { return c == ' ' || c == '\t'; }

// A decimal number of text [p, e) made only of digits, saturated.
int x_Number(const char *p, const char *e, uint64_t *out)
{
    if (p >= e) return 0;
    uint64_t v = 0;
    for (; p < e; ++p) {
        if (*p < '0' || *p > '9') return 0;
        v = v >= x_Huge ? x_Huge : v * 10 + static_cast<uint64_t>(*p - '0');
    }
    *out = v > x_Huge ? x_Huge : v;
    return 1;
}

// One header's outcome.
enum { x_HdrRanges = 0, x_HdrUnsatisfiable = 1, x_HdrInvalid = 2, x_HdrFailed = 3 };

// Reads one asked-for byte range.  0 taken (*r set), 1 skipped (beyond
// the body or an empty suffix), 2 invalid (last before first), 3 malformed.
int x_OneRange(const char *p, uint32_t n, uint64_t len, wxferangeT *r)
{
    while (n && x_Blank(*p)) ++p, --n;
    while (n && x_Blank(p[n - 1])) --n;
    if (n == 0) return 3;
    const char *e = p + n;
    if (*p == '-') {
        uint64_t suffix = 1;   // a bare "-" asks for the last byte
        if (n > 1 && !x_Number(p + 1, e, &suffix)) return 3;
        if (suffix == 0) return 1;
        if (len == 0) return 1;
        r->start = suffix >= len ? 0 : len - suffix;
        r->end = len - 1;
        return 0;
    }
    if (*p < '0' || *p > '9') return 3;
    const char *dash = static_cast<const char *>(memchr(p, '-', n));
    if (!dash) return 3;
    uint64_t first = 0, last = 0;
    if (!x_Number(p, dash, &first)) return 3;
    if (dash + 1 == e) {
        if (first >= len) return 1;
        r->start = first;
        r->end = len - 1;
        return 0;
    }
    if (!x_Number(dash + 1, e, &last)) return 3;
    if (last < first) return 2;
    if (first >= len) return 1;
    r->start = first;
    r->end = last >= len ? len - 1 : last;
    return 0;
}

// Reads one Range header into the list.
int x_Header(wxhtreqT *hr, wxhthdrItemT *item, uint64_t len, wxferangeListT *out)
{
    wxhthdrTokenT *t = nullptr;
    if (wxhtreqGetFirstToken(hr, item, &t) != 0) return x_HdrFailed;
    const uint32_t before = out->count;
    const int empty = t == nullptr;
    int any = 0;
    for (; t; t = wxhtreqGetNextToken(item, t)) {
        const wxtx *name = wxhtreqGetTokenName(t);
        const wxtx *value = wxhtreqGetTokenValue(t);
        if (!name->ptr || name->len == 0) return x_HdrFailed;
        const wxtx *asked = name;
        if (value->ptr) {
            if (name->len != 5 || strncasecmp(name->ptr, "bytes", 5) != 0) return x_HdrFailed;
            asked = value;
        }
        wxferangeT r{0, 0};
        switch (x_OneRange(asked->ptr, asked->len, len, &r)) {
        case 0:
            if (out->count + 1 >= wxferangeMaxRanges) return x_HdrFailed;
            out->range[out->count++] = r;
            any = 1;
            break;
        case 1:
            break;
        case 2:
            out->count = before;
            return x_HdrInvalid;
        default:
            return x_HdrFailed;
        }
    }
    // A header without a single range is no ranges-specifier at all: it
    // is ignored like any other unusable one.
    if (empty) return x_HdrInvalid;
    return any ? x_HdrRanges : x_HdrUnsatisfiable;
}

// Merges every range that overlaps another into the earlier one, so that
// no byte is sent twice; the ranges keep the order they were first asked in.
void x_Coalesce(wxferangeListT *l)
{
    for (int merged = 1; merged;) {
        merged = 0;
        for (uint32_t i = 0; i < l->count; ++i)
            for (uint32_t j = i + 1; j < l->count;) {
                wxferangeT *a = &l->range[i], *b = &l->range[j];
                if (b->start <= a->end && a->start <= b->end) {
                    if (b->start < a->start) a->start = b->start;
                    if (b->end > a->end) a->end = b->end;
                    memmove(b, b + 1, (l->count - j - 1) * sizeof *b);
                    --l->count;
                    merged = 1;
                } else {
                    ++j;
                }
            }
    }
}

// A Mozilla 4 client that is not MSIE: it mishandles a Content-Length on
// these answers, so it gets none (and the connection closes to end them).
int x_OldMozilla(wxhtreqT *hr)
{
    if (!wxhtreqFindHeader(hr, wxhtH_UserAgent)) return 0;
    const wxhtuaT *ua = wxhtreqGetUA(hr);
    return ua && wxhtuaGetBrowser(ua) == WXHT_UA_MOZILLA && ua->version.present && ua->version.major == 4;
}

// Content-Length of the body put into the vector, or none (and the end of
// the connection ends the body) for the clients above.
int32_t x_Length(wxfeCtxT *ctx)
{
    ctx->bodyByteCount = wxfeCountBufferLengthInIOVector(ctx);
    wxferspExclude(ctx, "Content-Length");
    if (x_OldMozilla(x_Hr(ctx))) {
        ctx->req.trans.keepAlive = wxfeKAClose;
        return 0;
    }
    char num[24];
    snprintf(num, sizeof num, "%llu", static_cast<unsigned long long>(ctx->bodyByteCount));
    return wxferspAddLocalHeader(ctx, "Content-Length", num) ? 2 : 0;
}

// Adds the bytes start..end of the body, piece by piece of its buffers;
// 0, 2 when the body ends first, 3 when the vector refuses a piece.
int32_t x_AddRange(wxfeCtxT *ctx, const wxcaBodyT *body, uint64_t start, uint64_t end)
{
    uint64_t off = 0;
    for (const wxcaBufT *b = body->pFirst; b; b = b->pNext) {
        const uint64_t from = off, to = off + b->len;
        off = to;
        if (b->len == 0 || to <= start) continue;
        const uint64_t s = start > from ? start : from;
        const uint64_t e = end + 1 < to ? end + 1 : to;
        if (!Net_WritevParams_AddBuffer(b->pData + (s - from), static_cast<uint32_t>(e - s), &ctx->writevParams))
            return 3;
        if (e == end + 1) return 0;
    }
    return 2;
}

int32_t x_Whole(wxfeCtxT *ctx, const wxcaDocBufListT *l)
{
    if (wxferspSetLocalStatus(ctx, 200, "OK") != 0) return 2;
    for (const wxcaBufT *b = l->body.pFirst; b; b = b->pNext)
        if (b->len && !Net_WritevParams_AddDocBuffer(b->pData, b->len, &ctx->writevParams)) return 3;
    return x_Length(ctx);
}

// The 416 names the length the ranges were measured against, so that the
// client can ask again with ranges that fit.
int32_t x_416(wxfeCtxT *ctx, uint64_t len)
{
    if (wxferspSetLocalStatus(ctx, 416, "Requested Range Not Satisfiable") != 0) return 2;
    char cr[32];
    snprintf(cr, sizeof cr, "bytes */%llu", static_cast<unsigned long long>(len));
    if (wxferspAddLocalHeader(ctx, "Content-Range", cr) != 0) return 2;
    return x_Length(ctx);
}

void x_MakeBoundaryOnce(void)
{
    const uint32_t perSec = statistics_timerIntervalsPerSecond ? statistics_timerIntervalsPerSecond : 1;
    const int n = snprintf(g_boundary, sizeof g_boundary, "\r\n--%llx%x%x",
                           static_cast<unsigned long long>(statistics_timerCount.load() / perSec),
                           static_cast<unsigned>(rand()), static_cast<unsigned>(getpid()));
    g_boundaryLen = n > 0 && static_cast<size_t>(n) < sizeof g_boundary ? static_cast<uint32_t>(n) : 0;
}

void x_MakeBoundary(void) { std::call_once(g_boundaryOnce, x_MakeBoundaryOnce); }

// A text of the request memory context added to the vector.
int32_t x_AddText(wxfeCtxT *ctx, const char *fmt, uint64_t a, uint64_t b, uint64_t c)
{
    char *buf = static_cast<char *>(wxmmMallocF(ctx->req.memCtx, 128, nullptr, WXMM_COMMENT));
    if (!buf) return 3;
    const int n = snprintf(buf, 128, fmt, static_cast<unsigned long long>(a), static_cast<unsigned long long>(b),
                           static_cast<unsigned long long>(c));
    if (n <= 0 || n >= 128) return 2;
    return Net_WritevParams_AddBuffer(buf, static_cast<uint32_t>(n), &ctx->writevParams) ? 0 : 3;
}

int32_t addRangeBuffer(wxfeCtxT *ctx, const wxcaDocBufListT *l, const wxferangeListT *list, uint64_t len)
{
    if (wxferspSetLocalStatus(ctx, 206, "Partial Content") != 0) return 2;
    if (list->count == 1) {
        char cr[80];
        snprintf(cr, sizeof cr, "bytes %llu-%llu/%llu", static_cast<unsigned long long>(list->range[0].start),
                 static_cast<unsigned long long>(list->range[0].end), static_cast<unsigned long long>(len));
        if (wxferspAddLocalHeader(ctx, "Content-Range", cr) != 0) return 2;
        const int32_t r = x_AddRange(ctx, &l->body, list->range[0].start, list->range[0].end);
        return r ? r : x_Length(ctx);
    }
    x_MakeBoundary();
    if (!g_boundaryLen) return 2;
    char *ct = static_cast<char *>(wxmmMallocF(ctx->req.memCtx, 128, nullptr, WXMM_COMMENT));
    if (!ct) return 3;
    snprintf(ct, 128, "multipart/byteranges; boundary=%s", g_boundary + 4);
    if (wxferspAddLocalHeader(ctx, "Content-Type", ct) != 0) return 2;
    const wxtx *type = wxhtresGetHeaderValue(wxhtresFindHeader(l->response, wxhtH_ContentType));
    char *typeLine = nullptr;
    uint32_t typeLen = 0;
    if (type && type->len) {
        const size_t n = type->len + 16;
        typeLine = static_cast<char *>(wxmmMallocF(ctx->req.memCtx, wxmmRequestLen(n + 1), nullptr, WXMM_COMMENT));
        if (!typeLine) return 3;
        typeLen = static_cast<uint32_t>(
            snprintf(typeLine, n + 1, "\r\nContent-Type: %.*s", static_cast<int>(type->len), type->ptr));
    }
    for (uint32_t i = 0; i < list->count; ++i) {
        const wxferangeT *r = &list->range[i];
        if (!Net_WritevParams_AddBuffer(g_boundary, g_boundaryLen, &ctx->writevParams)) return 3;
        if (typeLen && !Net_WritevParams_AddBuffer(typeLine, typeLen, &ctx->writevParams)) return 3;
        int32_t rc = x_AddText(ctx, "\r\nContent-Range: bytes %llu-%llu/%llu\r\n\r\n", r->start, r->end, len);
        if (rc == 0) rc = x_AddRange(ctx, &l->body, r->start, r->end);
        if (rc) return rc;
    }
    if (!Net_WritevParams_AddBuffer(g_boundary, g_boundaryLen, &ctx->writevParams) ||
        !Net_WritevParams_AddBuffer("--\r\n", 4, &ctx->writevParams))
        return 3;
    // The body's length is known exactly, so it is framed like any other
    // rather than left to end with the connection.
    return x_Length(ctx);
}

// ---- Entity tags ---------------------------------------------------------------
// Whether a list of entity tags matches the document's ETag (the list's
// reading and the comparison are the HTTP library's).
int x_ListMatches(const wxtx *value, wxhtresT *resp, int weak)
{
    return wxhtetagListMatches(value, wxhtresGetHeaderValue(wxhtresFindHeader(resp, wxhtH_ETag)), weak);
}

// The value the client sent for the header, or null.
const wxtx *x_Sent(wxhtreqT *hr, uint32_t type)
{
    wxhthdrItemT *it = wxhtreqFindOriHeader(hr, type);
    return it ? wxhthdrGetOriValue(it) : nullptr;
}

// Whether the header stands as the client sent it (the cache put no
// validator of its own in its place).
int x_AsSent(wxhtreqT *hr, uint32_t type)
{
    wxhthdrItemT *cur = wxhtreqFindHeader(hr, type);
    return cur == wxhtreqFindOriHeader(hr, type) && (!cur || !(cur->flags & WXHT_ITEM_MODIFIED));
}

// An HTTP date of a header value; 0 when it is empty or no date.
int x_Date(const wxtx *v, int64_t *out)
{
    if (!v || !v->ptr || v->len == 0) return 0;
    const char *p = v->ptr;
    uint32_t n = v->len;
    while (n && x_Blank(*p)) ++p, --n;
    while (n && x_Blank(p[n - 1])) --n;
    wxtx t = {n, const_cast<char *>(p)};
    return n && wxtxcvtAToTimeF(out, &t) == 0;
}

// The date of the stored response's Last-Modified; 0 without one.
int x_LastModified(wxhtresT *resp, int64_t *out)
{
    return x_Date(wxhtresGetHeaderValue(wxhtresFindHeader(resp, wxhtH_LastModified)), out);
}

// Whether a value holds at least one list member.
int x_HasMember(const wxtx *v)
{
    if (!v || !v->ptr) return 0;
    for (uint32_t i = 0; i < v->len; ++i)
        if (!x_Blank(v->ptr[i]) && v->ptr[i] != ',') return 1;
    return 0;
}

// The document's creation: its Last-Modified when not in the future, else
// the time its fetch started.
int64_t x_CreationTime(wxhtresT *resp, int64_t fetchTick, int64_t now)
{
    int64_t lm = 0;
    if (x_LastModified(resp, &lm) && lm <= now) return lm;
    const uint32_t perSec = statistics_timerIntervalsPerSecond ? statistics_timerIntervalsPerSecond : 1;
    return fetchTick / static_cast<int64_t>(perSec) + statistics_startTimestamp.load();
}

// Whether an If-Range lets the ranges be given: its entity tag matches the
// document's strongly, or its date is the document's Last-Modified.
int x_IfRangeHolds(wxhtreqT *hr, wxhtresT *resp)
{
    const wxtx *v = x_Sent(hr, wxhtH_IfRange);
    if (!v) return 1;
    uint32_t i = 0;
    while (i < v->len && x_Blank(v->ptr[i])) ++i;
    if (i < v->len && (v->ptr[i] == '"' || (v->ptr[i] == 'W' && i + 1 < v->len && v->ptr[i + 1] == '/'))) {
        wxtx rest = {v->len - i, v->ptr + i};
        const char *p = rest.ptr, *e = rest.ptr + rest.len;
        wxhtetagT t{};
        // One tag, never "*": a list is no validator.
        if (!wxhtetagNext(&p, e, &t) || p != e) return 0;
        return x_ListMatches(&rest, resp, 0);
    }
    int64_t when = 0, lm = 0;
    return x_Date(v, &when) && x_LastModified(resp, &lm) && when == lm;
}
}  // namespace

int32_t wxferangeParse(wxhtreqT *hr, int64_t entityLen, wxferangeListT *out)
{
    out->count = 0;
    if (!hr || entityLen < 0) return wxferangeWhole;
    const uint64_t len = static_cast<uint64_t>(entityLen);
    int ranges = 0, unsatisfiable = 0;
    for (wxhthdrItemT *it = wxhtreqFindHeader(hr, wxhtH_Range); it; it = wxhtreqFindNextHeader(it)) {
        switch (x_Header(hr, it, len, out)) {
        case x_HdrRanges: ranges = 1; break;
        case x_HdrUnsatisfiable: unsatisfiable = 1; break;
        case x_HdrInvalid: break;
        default: out->count = 0; return wxferangeFailed;
        }
    }
    if (!ranges) return unsatisfiable ? wxferangeUnsatisfiable : wxferangeWhole;
    // A set that asks for more bytes than the body holds only repeats
    // bytes: the body is given once, whole.
    uint64_t sum = 0;
    for (uint32_t i = 0; i < out->count; ++i) sum += out->range[i].end - out->range[i].start + 1;
    if (sum > len) {
        out->count = 0;
        return wxferangeWhole;
    }
    x_Coalesce(out);
    return wxferangePartial;
}

int32_t wxfeProcessRangeResponse(wxfeCtxT *ctx)
{
    const wxcaDocBufListT *l = ctx->req.pLocalBufferList;
    if (!l) return 2;
    // The ranges are offsets into the body as it is held: a Content-Length
    // that is missing or does not name the held body gives no offsets, and
    // the document goes whole.
    const int64_t cl = wxhtresContentLengthValue(l->response);
    const int64_t len = cl >= 0 && static_cast<uint64_t>(cl) == l->body.dataLen ? cl : -1;
    int32_t rc;
    switch (wxferangeParse(x_Hr(ctx), len, &g_ranges)) {
    case wxferangePartial:
        // A refused piece of a partial answer is an unusable range (2).
        rc = addRangeBuffer(ctx, l, &g_ranges, static_cast<uint64_t>(len));
        if (rc == 3) rc = 2;
        break;
    case wxferangeUnsatisfiable: rc = x_416(ctx, static_cast<uint64_t>(len)); break;
    // A Range header that cannot be used (an unknown unit, bad syntax, too
    // many ranges) is ignored: the client gets the whole document rather
    // than no answer.
    default: rc = x_Whole(ctx, l); break;
    }
    g_ranges.count = 0;
    if (rc == 0) ctx->bProcessResponseCompleted = 1;
    return rc;
}

int wxfeFrontendValidation(wxhtreqT *hr, wxhtresT *resp, int64_t creationTime, int64_t fetchTick)
{
    if (!hr || !resp) return 0;
    // Conditions speak of the selected representation: a response that is
    // not a success goes as it is.
    const uint32_t status = wxhtresGetStatusCode(resp);
    if (status < 200 || status > 299) return 0;
    // The origin answered this request's own conditions already.
    if (fetchTick != 0 && x_AsSent(hr, wxhtH_IfModifiedSince) && x_AsSent(hr, wxhtH_IfNoneMatch)) return 0;
    int64_t ims = 0;
    const int imsValid = x_Date(x_Sent(hr, wxhtH_IfModifiedSince), &ims);
    const wxtx *inm = x_Sent(hr, wxhtH_IfNoneMatch);
    const int inmPresent = x_HasMember(inm);
    const wxtx *im = x_Sent(hr, wxhtH_IfMatch);
    const int imCounted = !imsValid && !inmPresent && x_HasMember(im);
    int64_t ius = 0;
    const int iusCounted =
        !imsValid && !inmPresent && !x_HasMember(im) && x_Date(x_Sent(hr, wxhtH_IfUnmodifiedSince), &ius);
    if (!imsValid && !inmPresent && !imCounted && !iusCounted) return 0;
    const int64_t now = wxdtGetTime();
    const int64_t created = creationTime ? creationTime : x_CreationTime(resp, fetchTick, now);
    const int notModified = imsValid && created <= ims && ims <= now;
    if (inmPresent) return x_ListMatches(inm, resp, 1) && (!imsValid || notModified) ? 1 : 0;
    if (imsValid) return notModified ? 1 : 0;
    if (imCounted) return x_ListMatches(im, resp, 0) ? 0 : 2;
    int64_t lm = 0;
    return x_LastModified(resp, &lm) && lm > ius ? 2 : 0;
}

uint32_t wxferangeSelectMain(wxfeCtxT *ctx)
{
    wxhtreqT *hr = x_Hr(ctx);
    const wxcaDocBufListT *l = ctx->req.pLocalBufferList;
    if (!hr || !l || !wxhtreqFindHeader(hr, wxhtH_Range) || wxhtresGetStatusCode(l->response) != 200) return 2;
    if (l->bBodyCompressed) return 2;
    // Ranges are defined for GET alone.
    if (wxhtreqGetMethodType(hr) != WXHT_M_GET) return 2;
    if (!x_IsVersion11(hr)) return 2;
    // Ranges of another version of the document than the client holds
    // would mix two documents: such a client gets the whole one.
    return x_IfRangeHolds(hr, l->response) ? wxfeProcRange : wxfeProcPlainBody;
}

int wxferangeDraftConditional(wxfeCtxT *ctx, uint32_t type)
{
    // The headers that describe the document the client holds go with the
    // answer, so that it can tell what it was compared with.
    static char k0[] = "ETag", k1[] = "Cache-Control", k2[] = "Expires", k3[] = "Vary", k4[] = "Content-Location";
    static const wxtx keep[] = {{4, k0}, {13, k1}, {7, k2}, {4, k3}, {16, k4}};
    constexpr uint32_t n = sizeof keep / sizeof keep[0];
    wxtx values[n] = {};
    bool have[n] = {};
    wxfeReqT *req = &ctx->req;
    // Copied out first: the draft lets go of the document's list.  Its
    // times go too: the answer's age and freshness (in the Server
    // annotation) are the document's, not those of a list made now.
    int64_t times[3] = {};
    const bool timed = req->pLocalBufferList != nullptr;
    if (timed) {
        const wxcaDocBufListT *d = req->pLocalBufferList;
        times[0] = d->responseTimestamp;
        times[1] = d->expirationTimestamp.load(std::memory_order_relaxed);
        times[2] = d->removalTimestamp.load(std::memory_order_relaxed);
    }
    if (req->pLocalBufferList)
        for (uint32_t i = 0; i < n; ++i) {
            const wxtx *v = wxhtresGetHeaderValue(wxhtresFindFirstHeaderByName(req->pLocalBufferList->response, &keep[i]));
            if (!v) continue;
            values[i] = wxtx{v->len, wxstrCopyToMemctxF(req->memCtx, 1, v->ptr, v->len)};
            have[i] = values[i].ptr != nullptr;
        }
    if (wxfeiresDraftResp(req, type, 0, nullptr) != 0 || !req->pLocalBufferList) return 2;
    if (timed) {
        wxcaDocBufListT *a = req->pLocalBufferList;
        a->responseTimestamp = times[0];
        a->expirationTimestamp.store(times[1], std::memory_order_relaxed);
        a->removalTimestamp.store(times[2], std::memory_order_relaxed);
    }
    wxhtresT *resp = req->pLocalBufferList->response;
    for (uint32_t i = 0; i < n; ++i)
        if (have[i] && !wxhtresFindFirstHeaderByName(resp, &keep[i]) &&
            wxcaStoredAddHeader(resp, &keep[i], &values[i]) != 0)
            return 2;
    // A 304 has no body and describes none of its own.
    if (type == 8) wxferspExclude(ctx, "Content-Type");
    return 0;
}
