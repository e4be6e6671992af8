// Character-set conversion: a fragment's body converted into the page's
// character set before it is spliced into the page, and the fragment's
// Content-Type rewritten to name the page's set.  Names and bytes go
// through the national-language service of the runtime library.
#include <cstring>
#include <strings.h>

#include "wxht.h"

#include "cache/wxca.h"
#include "diagnostics/wxdg.h"
#include "logging/wxlg.h"
#include "memmgr/wxmm.h"
#include "pandro/pandro.h"
#include "pipeline/wxbr.h"

// Decides whether a fragment's text needs converting, then streams it through the runtime's
// converter into temporary buffers linked to an output brigade. NLS_Init must fill the shared area
// below before CS_InitCSData copies it into a conversion state. CSShouldConvert compares the
// charset names, and CS_GetTavrinNames stores the service ids that wxhtCSConvertBrigade needs. The
// state carries the partly filled buffer and an unfinished character from one bucket to the next,
// so it serves one body at a time.
alignas(8) unsigned char nls_global[128];

namespace {
// Charset names are compared over at most this many characters.
constexpr uint32_t kNameCmpMax = 256;
// Error code of the NLS start that still leaves a usable service.
constexpr int kNlsWarning = 22;
// The document buffer data size before the configuration gave one.
constexpr uint32_t kDefaultBufSize = 8152;

static_assert(sizeof(pdnlGlobal) <= sizeof(nls_global), "NLS area fits");
static_assert(sizeof(pdnlGlobal) <= sizeof(CsCsData::nls), "NLS area fits the conversion state");

pdnlGlobal *x_Area(CsCsData *cs) { return reinterpret_cast<pdnlGlobal *>(cs->nls); }
pdnlGlobal *x_GlobalArea(void) { return reinterpret_cast<pdnlGlobal *>(nls_global); }

// x_NewBuffer allocates by this figure and the converter computes its free room from it, so both
// must see the same value while a buffer is open.
uint32_t x_BufSize(void) { return cache_documentBufferDataSize ? cache_documentBufferDataSize : kDefaultBufSize; }

bool x_Blank(char c) { return c == ' ' || c == '\t'; }

// The value of the charset parameter of a Content-Type value (quotes
// taken off); an empty view when there is none.
wxtx x_Charset(const wxtx *ct)
{
    wxtx none{0, nullptr};
    if (!ct || !ct->ptr) return none;
    const char *p = ct->ptr, *end = ct->ptr + ct->len;
    // The text before the first semicolon is the media type and is passed over. For text/html;
    // charset="utf-8" the result is utf-8, length 5, a view into the header value itself with no
    // terminator.
    const char *semi = static_cast<const char *>(memchr(p, ';', ct->len));
    while (semi && semi < end) {
        p = semi + 1;
        while (p < end && x_Blank(*p)) ++p;
        const char *next = static_cast<const char *>(memchr(p, ';', static_cast<size_t>(end - p)));
        const char *stop = next ? next : end;
        if (stop - p > 8 && strncasecmp(p, "charset", 7) == 0) {
            const char *v = p + 7;
            while (v < stop && x_Blank(*v)) ++v;
            if (v < stop && *v == '=') {
                ++v;
                while (v < stop && x_Blank(*v)) ++v;
                const char *ve = stop;
                while (ve > v && x_Blank(ve[-1])) --ve;
                // Quotes come off as a pair; a value of just two quotes becomes empty, and the
                // search goes on with the next parameter.
                if (ve - v >= 2 && *v == '"' && ve[-1] == '"') {
                    ++v;
                    --ve;
                }
                if (ve > v) return wxtx{static_cast<uint32_t>(ve - v), const_cast<char *>(v)};
            }
        }
        semi = next;
    }
    return none;
}

// The NLS name of an external name, or null; message msg when unknown.
const char *x_MapName(const wxtx *value, const char *dflt, int msg)
{
    char name[kNameCmpMax];
    if (value && value->len) {
        const uint32_t n = value->len < sizeof name - 1 ? value->len : static_cast<uint32_t>(sizeof name - 1);
        memcpy(name, value->ptr, n);
        name[n] = '\0';
        // A name too long to hold is no name the service knows.
        if (value->len >= sizeof name) name[0] = '\0';
    } else {
        strcpy(name, dflt);
    }
    const char *nls = name[0] ? pdnlhnamemap(name, PDNL_MAP_IANA2NLS, x_GlobalArea()) : nullptr;
    if (!nls) {
        if (value && value->len) {
            wxlgReport_Inform(msg, wxlgModHttp, wxlgSevNotification, static_cast<int>(value->len), value->ptr);
        } else {
            wxlgReport_Inform(msg, wxlgModHttp, wxlgSevNotification, static_cast<int>(strlen(dflt)), dflt);
        }
    }
    return nls;
}

void x_NewBuffer(CsCsData *cs)
{
    cs->pOutBuf = wxbrCreateTempBufferF(globalBrigadeCtx, cs->memCtx, x_BufSize(), 0, WXMM_COMMENT);
    cs->pOutBuf->nDataLen = 0;
}

// Hands the open buffer to the brigade's tail and clears pOutBuf, so that later writes and the
// error path in wxhtCSConvertBrigade do not touch linked text.
void x_Link(CsCsData *cs, wxbrBrigadeT *out)
{
    wxbrBufDefT *d = cs->pOutBuf;
    const uint32_t used = d->nDataLen;
    wxbrCreateTempBufBucketF(globalBrigadeCtx, out, nullptr, d, d->pBuffer, used, WXBR_POS_TAIL, WXMM_COMMENT);
    cs->pOutBuf = nullptr;
}
}  // namespace

// Returns 0 when the shared area is ready, 1 when either start step fails.
int NLS_Init(void)
{
    int err = 0;
    void *handle = pdnllinit(nls_global, sizeof nls_global, nullptr, &err);
    if (!handle) {
        wxlgReport_Inform(9700, wxlgModHttp, wxlgSevAlert, err);
        return 1;
    }
    if (err == kNlsWarning) wxlgReport_Inform(9702, wxlgModHttp, wxlgSevWarning, err);
    if (pdnlinitc(nls_global, handle) != 0) {
        wxlgReport_Inform(9700, wxlgModHttp, wxlgSevAlert, err);
        return 1;
    }
    return 0;
}

void CS_InitCSData(CsCsData *cs, wxmmCtx *memCtx)
{
    memset(cs, 0, sizeof *cs);
    cs->memCtx = memCtx;
    // The copy takes as many bytes as cs->nls holds, so that member must not be larger than the
    // 128 bytes of nls_global.
    memcpy(cs->nls, nls_global, sizeof cs->nls);
    pdnlgcvp_init(x_Area(cs));
}

// Returns 1 when both types name a charset and the names differ, ignoring case: UTF-8 against
// utf-8 gives 0, utf8 against utf-8 gives 1 on length alone. The names come back as views into the
// inputs even when the answer is 0.
int CSShouldConvert(const wxtx *fragContentType, const wxtx *pageContentType, wxtx *pageCharset, wxtx *fragCharset)
{
    const wxtx page = x_Charset(pageContentType), frag = x_Charset(fragContentType);
    if (pageCharset) *pageCharset = page;
    if (fragCharset) *fragCharset = frag;
    if (!page.len || !frag.len) return 0;
    if (frag.len < kNameCmpMax) {
        if (frag.len != page.len) return 1;
        return strncasecmp(frag.ptr, page.ptr, frag.len) == 0 ? 0 : 1;
    }
    // The fragment's name has at least 256 characters here; two such names count as equal when
    // their first 256 agree.
    if (page.len < kNameCmpMax) return 1;
    return strncasecmp(frag.ptr, page.ptr, kNameCmpMax) == 0 ? 0 : 1;
}

// Returns 1 with names and ids stored when conversion can run. A 0 covers both no need and no
// possibility: no fragment charset, an unknown name, a zero id, or one service name for both.
int CS_GetTavrinNames(CsCsData *cs, const wxtx *pageCharset, const wxtx *fragCharset)
{
    WXDG_ASSERT(cs && !cs->pageName && !cs->fragName, wxdgasrtInt, cs ? 1 : 0);
    // A page without a charset is taken as iso-8859-1, while a fragment without one gives 0 below.
    const char *page = x_MapName(pageCharset, "iso-8859-1", 12413);
    if (!page) return 0;
    if (!fragCharset || !fragCharset->len) return 0;
    const char *frag = x_MapName(fragCharset, "", 12414);
    if (!frag) return 0;
    // Two different external names can map to one service name, which CSShouldConvert cannot see.
    if (strncasecmp(page, frag, kNameCmpMax) == 0) return 0;
    cs->pageName = page;
    cs->fragName = frag;
    cs->fragId = pdnlhchtoid(frag, strlen(frag), x_GlobalArea());
    cs->pageId = pdnlhchtoid(page, strlen(page), x_GlobalArea());
    return cs->fragId && cs->pageId ? 1 : 0;
}

// Adds filled buffers to out and leaves the last one open in cs for the next call; returns 0, or 2
// on failure. wxhtCSConvertBufferFinish must follow the last call, or the open buffer's text does
// not reach out.
int wxhtCSConvertBuffer(const char *src, uint32_t len, CsCsData *cs, wxbrBrigadeT *out)
{
    WXDG_ASSERT(cs && src && len && out, wxdgasrtInt, static_cast<int>(len));
    WXDG_ASSERT(cs->pageName && cs->fragName && cs->pageId && cs->fragId, wxdgasrtInt, static_cast<int>(cs->pageId));
    const uint32_t size = x_BufSize();
    if (cs->pOutBuf) WXDG_ASSERT(cs->pOutBuf->nDataLen < size, wxdgasrtInt, static_cast<int>(cs->pOutBuf->nDataLen));
    else x_NewBuffer(cs);
    pdnlGlobal *g = x_Area(cs);
    const uint8_t *p = reinterpret_cast<const uint8_t *>(src);
    size_t left = len;
    while (left > 0) {
        wxbrBufDefT *d = cs->pOutBuf;
        // The loop keeps nDataLen below size, since a full buffer is replaced at the end of a
        // pass, so room is at least 1.
        const size_t room = size - d->nDataLen;
        const size_t offer = left < size ? left : size;
        const uint8_t *s = p;
        size_t l = offer;
        const long n = pdnlgcvp(d->pBuffer + d->nDataLen, cs->pageId, room, &s, cs->fragId, &l, 0, g);
        if (n < 0) {
            wxlgReport_Inform(12415, wxlgModHttp, wxlgSevWarning);
            return 2;
        }
        if (static_cast<size_t>(n) > room) {
            wxlgReport_Inform(12416, wxlgModHttp, wxlgSevWarning, static_cast<int>(room));
            return 2;
        }
        const size_t taken = offer - l;
        if (n == 0 && taken == 0 && d->nDataLen == 0) {
            // Not one character fits an empty buffer: nothing can move on.
            wxlgReport_Inform(12415, wxlgModHttp, wxlgSevWarning);
            return 2;
        }
        d->nDataLen += static_cast<uint32_t>(n);
        p += taken;
        left -= taken;
        // A buffer is closed when full, or when the next character's bytes
        // do not fit what is left of it: they go to the next buffer.
        if (d->nDataLen == size || g->status == 6 || (n == 0 && taken == 0)) {
            x_Link(cs, out);
            x_NewBuffer(cs);
        }
    }
    return 0;
}

void wxhtCSConvertBufferFinish(wxbrBrigadeT *out, CsCsData *cs)
{
    pdnlGlobal *g = x_Area(cs);
    if (g->npend && cs->pageId) {
        // The body ended inside a character: its bytes become the
        // target's substitute rather than being lost without a trace.
        uint8_t enc[32];
        const long n = pdnlgcnv(enc, cs->pageId, sizeof enc, g->pend, cs->fragId, g->npend, g);
        g->npend = 0;
        if (n > 0) {
            if (!cs->pOutBuf) x_NewBuffer(cs);
            // An exact fit stays, as 8150 filled plus 2 makes 8152; anything longer moves whole to
            // a new buffer.
            if (cs->pOutBuf->nDataLen + static_cast<uint32_t>(n) > x_BufSize()) {
                x_Link(cs, out);
                x_NewBuffer(cs);
            }
            memcpy(cs->pOutBuf->pBuffer + cs->pOutBuf->nDataLen, enc, static_cast<size_t>(n));
            cs->pOutBuf->nDataLen += static_cast<uint32_t>(n);
        }
    }
    if (!cs->pOutBuf) return;
    if (cs->pOutBuf->nDataLen) {
        x_Link(cs, out);
    } else {
        wxbrDestroyTempBufferF(globalBrigadeCtx, cs->pOutBuf, 0, WXMM_COMMENT);
        cs->pOutBuf = nullptr;
    }
}

// Converts a whole body into a new brigade, handed over in *out with a return of 0. When
// conversion fails, the partial result is destroyed, *out is null and 2 is returned.
int wxhtCSConvertBrigade(wxbrBrigadeT *src, wxbrBrigadeT **out, CsCsData *cs)
{
    if (!src || !out || !cs) return 2;
    uint32_t nBkts = src->nNumActvBuckets;
    *out = wxbrCreateBrigadeF(globalBrigadeCtx, cs->memCtx, nBkts ? nBkts : 1, 0, WXMM_COMMENT);
    pdnlgcvp_init(x_Area(cs));
    for (wxbrBucketT *k = wxbrGetBucketF(globalBrigadeCtx, src, nullptr, nullptr, WXBR_GET_FIRST, WXMM_COMMENT); k;
         k = wxbrGetBucketF(globalBrigadeCtx, src, k, nullptr, WXBR_GET_NEXT, WXMM_COMMENT)) {
        if (!k->nDataLen) continue;
        if (wxhtCSConvertBuffer(k->pData, k->nDataLen, cs, *out) != 0) {
            // The open buffer is not yet linked to the brigade, so it has to be released
            // separately.
            if (cs->pOutBuf) wxbrDestroyTempBufferF(globalBrigadeCtx, cs->pOutBuf, 0, WXMM_COMMENT);
            cs->pOutBuf = nullptr;
            wxbrDestroyBrigadeF(globalBrigadeCtx, *out, 0, WXMM_COMMENT);
            *out = nullptr;
            return 2;
        }
    }
    wxhtCSConvertBufferFinish(*out, cs);
    return 0;
}

// Keeps the media type and drops the old parameters: text/plain; charset=utf-8 with page charset
// iso-8859-1 becomes text/plain; charset=iso-8859-1, 10 + 10 + 10 = 30 characters. The text is
// allocated from ctx.
int CSUpdateContTypeHeader(const wxtx *fragContentType, const wxtx *pageCharset, wxmmCtx *ctx, wxtx *out)
{
    if (!pageCharset || !pageCharset->len || !ctx || !out) return 2;
    const char *mt = "text/html";
    uint32_t mtLen = 9;
    if (fragContentType && fragContentType->ptr && fragContentType->len) {
        const char *p = fragContentType->ptr, *end = p + fragContentType->len;
        while (p < end && x_Blank(*p)) ++p;
        const char *e = p;
        while (e < end && *e != ';') ++e;
        while (e > p && x_Blank(e[-1])) --e;
        if (e > p) {
            mt = p;
            mtLen = static_cast<uint32_t>(e - p);
        }
    }
    static const char kParam[] = "; charset=";
    const uint32_t len = mtLen + static_cast<uint32_t>(sizeof kParam - 1) + pageCharset->len;
    char *buf = static_cast<char *>(wxmmMallocF(ctx, static_cast<int32_t>(len + 1), nullptr, WXMM_COMMENT));
    memcpy(buf, mt, mtLen);
    memcpy(buf + mtLen, kParam, sizeof kParam - 1);
    memcpy(buf + mtLen + sizeof kParam - 1, pageCharset->ptr, pageCharset->len);
    buf[len] = '\0';
    out->ptr = buf;
    out->len = len;
    return 0;
}
