// The response record: creation and duplication, the incremental parse of
// a received status line and header block, the general accessors, and
// the status line and header block written for sending or for the trace
// dump.
#include "wxht_int.h"

#include <cstdio>
#include <cstring>

#include "config/xmlcfg.h"
#include "diagnostics/wxdg.h"
#include "iov/writev.h"
#include "logging/wxlg.h"
#include "memmgr/wxmm.h"
#include "utl/wxut.h"

namespace {
// The pool's first block and the memory manager's header take 2048 bytes:
// room for a usual head's texts (the pool grows for a larger one), and a
// stored response keeps it for as long as its document lives.
constexpr uint32_t kPoolBlock = 2048 - genCtxHdrSize_wxmmg;
constexpr uint32_t kStatusStack = 512;

const wxtx kUnset = {0, WXTX_ALL_ONES_PTR};

int x_Blank(uint8_t c) { return g_isspace_wxstr[c] != 0 || c == ' ' || c == '\t'; }

// Steps 5 to 7 of the status-line parse over a copy without line end:
// version up to a space, the code up to the next space, the reason.
int x_ParseStatusText(wxhtresT *res, const char *p, uint32_t n)
{
    uint32_t i = 0;
    while (i < n && x_Blank(static_cast<uint8_t>(p[i]))) ++i;
    uint32_t vs = i;
    while (i < n && p[i] != ' ') ++i;
    wxhtvsnT v;
    if (wxhtvsnFromBuffer(&v, p + vs, i - vs, 1) != wxhtOK) return wxhtInvalid;
    if (i < n) ++i;
    while (i < n && x_Blank(static_cast<uint8_t>(p[i]))) ++i;
    uint32_t cs = i;
    while (i < n && p[i] != ' ') ++i;
    // The code is three digits, 100 to 599 (RFC 9112 4, RFC 9110 15):
    // any other text is no status a client or this cache could act on,
    // and writing it again as a number would change what it says.
    if (i - cs != 3) return wxhtInvalid;
    uint32_t sc = 0;
    for (uint32_t k = cs; k < i; ++k) {
        const uint8_t d = static_cast<uint8_t>(p[k]);
        if (d < '0' || d > '9') return wxhtInvalid;
        sc = sc * 10 + (d - '0');
    }
    if (sc < 100 || sc > 599) return wxhtInvalid;
    res->status = sc;
    res->reason = wxtx{0, const_cast<char *>(p + n)};
    if (i < n) {
        ++i;
        while (i < n && x_Blank(static_cast<uint8_t>(p[i]))) ++i;
        if (i < n) res->reason = wxtx{n - i, const_cast<char *>(p + i)};
    }
    res->version = v;   // the valid flag marks the status line as done
    return wxhtOK;
}

void x_Bad(const char *p, uint32_t n) { wxhtresReport12402(p, n); }

// The status code and reason that the written status line carries.
void x_Status(const wxhtresT *res, const wxhtlclT *lcl, uint32_t *code, const wxtx **reason)
{
    *code = res->status;
    *reason = &res->reason;
    if (lcl && lcl->substStatus) {
        *code = lcl->substStatus;
        *reason = lcl->substReason ? lcl->substReason : &WXTX_EMPTY_STRING;
    }
}

// The unsigned number v in decimal at out, which holds 10 bytes: its
// length.
uint32_t x_Digits(char *out, uint32_t v)
{
    wxtx t = {10, out};
    return wxtxcvtUwordToAF(&t, 0, 0, v) == 0 ? t.len : 0;
}

// "HTTP/<major>.<minor> <code>" at out, which holds kStatusHeadRoom
// bytes: its length.  Written by hand, as every response's status line
// comes through here and a formatted print cost more than the rest of it.
constexpr uint32_t kStatusHeadRoom = 5 + 10 + 1 + 10 + 1 + 10;
uint32_t x_StatusHead(char *out, const wxhtvsnT &v, uint32_t code)
{
    memcpy(out, "HTTP/", 5);
    uint32_t o = 5;
    o += x_Digits(out + o, v.major);
    out[o++] = '.';
    o += x_Digits(out + o, v.minor);
    out[o++] = ' ';
    o += x_Digits(out + o, code);
    return o;
}
}  // namespace

void wxhtresReport12402(const char *text, uint32_t len)
{
    // The received text goes to the event log with its control bytes
    // escaped and its length bounded.
    char out[260];
    uint32_t o = 0;
    for (uint32_t i = 0; i < len && o + 4 < sizeof out - 4; ++i) {
        uint8_t c = static_cast<uint8_t>(text[i]);
        if (c >= 0x20 && c < 0x7f && c != '%') out[o++] = static_cast<char>(c);
        else o += static_cast<uint32_t>(snprintf(out + o, sizeof out - o, "%%%02X", c));
    }
    if (o + 4 >= sizeof out - 4 && len) o += static_cast<uint32_t>(snprintf(out + o, sizeof out - o, "..."));
    wxlgReport_Inform(12402, wxlgModHttp, wxlgSevError, static_cast<int>(o), out);
}

namespace {
// The values of a record that derives nothing, as a zeroed record starts:
// what every reader of a stored record is given.  Nothing writes it: each
// setter of a derived value and each value found on first use asks
// whether the record derives.
wxhtresDerivedT x_NoneDerived()
{
    wxhtresDerivedT d{};
    d.invSynchronous = 1;
    d.surr.contentFeatures = 0xffffffffu;
    d.ssoRaw = wxtx{0, WXTX_ALL_ONES_PTR};
    d.icc = wxtx{0, WXTX_ALL_ONES_PTR};
    return d;
}
}  // namespace

const wxhtresDerivedT wxhtresNoneDerived = x_NoneDerived();

wxhtresT *wxhtresNew(wxmmCtx *ctx)
{
    auto *x = static_cast<wxhtresParsedT *>(wxmmMallocF(ctx, sizeof(wxhtresParsedT), &initValZero_wxmmg, WXMM_COMMENT));
    wxhtresT *r = &x->res;
    char *blk = static_cast<char *>(wxmmMallocF(ctx, static_cast<int32_t>(kPoolBlock), nullptr, WXMM_COMMENT));
    auto *pool = reinterpret_cast<wxuttpl *>(blk);
    wxuttplInit(ctx, kPoolBlock - static_cast<uint32_t>(sizeof(wxuttpl)), pool, blk + sizeof(wxuttpl));
    r->memCtx = ctx;
    wxhthdrInit(&r->headers, pool, ctx, 0);
    r->derives = 1;
    x->dv.invSynchronous = 1;
    x->dv.surr.contentFeatures = 0xffffffffu;
    x->dv.ssoRaw = kUnset;
    x->dv.icc = kUnset;
    return r;
}

wxhtresT *wxhtresNewStored(wxmmCtx *ctx)
{
    return wxhtresNewStoredAt(ctx, wxmmMallocF(ctx, sizeof(wxhtresT), &initValZero_wxmmg, WXMM_COMMENT));
}

wxhtresT *wxhtresNewStoredAt(wxmmCtx *ctx, void *room)
{
    auto *r = static_cast<wxhtresT *>(room);
    memset(static_cast<void *>(r), 0, sizeof *r);
    r->memCtx = ctx;
    wxhthdrInit(&r->headers, nullptr, ctx, 0);
    r->headers.unindexed = 1;
    r->derives = 0;
    return r;
}

void wxhtresDelete(wxhtresT *res)
{
    if (!res) return;
    if (wxhtresChunkInfoT *ci = wxhtresDv(res)->chunkInfo) {
        wxhtresChunkRecT *c = ci->head;
        while (c) {
            wxhtresChunkRecT *n = c->next;
            wxmmFreeF(c, WXMM_COMMENT);
            c = n;
        }
        ci->head = ci->tail = nullptr;
    }
    // The invalidation groups' context is not the record's own.
    if (wxhtresDv(res)->invCtx) wxhtresDiscardInvRspHdr(res);
}

uint32_t wxhtresStructSize(void) { return static_cast<uint32_t>(sizeof(wxhtresParsedT)); }
uint32_t wxhtresStoredStructSize(void) { return static_cast<uint32_t>(sizeof(wxhtresT)); }

int wxhtresFromBuffer(wxhtresT *res, int serverMode, const char *buf, uint32_t len)
{
    WXDG_ASSERT(len != 0, wxdgasrtStr, "empty response buffer");
    res->unProcessed = len;
    uint32_t start = 0;
    if (!res->version.present) {
        const char *lf = static_cast<const char *>(memchr(buf, '\n', len));
        // The status line counts only once a byte of the header block follows.
        if (!lf || static_cast<uint32_t>(lf - buf) + 1 == len) return wxhtIncomplete;
        uint32_t end = static_cast<uint32_t>(lf - buf);
        uint32_t n = end;
        if (n && buf[n - 1] == '\r') --n;
        char *copy;
        if (res->headers.pool) {
            copy = wxuttplAddStringN(res->headers.pool, buf, nullptr, n);
        } else {
            copy = static_cast<char *>(wxmmMallocF(res->memCtx, static_cast<int32_t>(n + 1), nullptr, WXMM_COMMENT));
            memcpy(copy, buf, n);
            copy[n] = '\0';
        }
        if (res->derives) wxhtresDv(res)->statusLine = wxtx{n, copy};
        if (x_ParseStatusText(res, copy, n) != wxhtOK) {
            x_Bad(copy, n);
            return wxhtInvalid;
        }
        start = end + 1;
    }
    uint32_t left = len - start;
    int r = wxhthdrFromBuffer(&res->headers, buf + start, &left);
    res->unProcessed = left;
    res->originLen += len - left;
    if (r != wxhtOK) return r;
    wxhtresParseSpecialHdrs(res, serverMode);
    // The special headers never fail a response, except a length by which
    // its body cannot be framed (RFC 9112 6.3): reading on would take the
    // next response's bytes for this body, or this body's for the next.
    return wxhtresCheckFraming(res);
}

uint32_t wxhtresGetUnprocessedLength(const wxhtresT *res) { return res->unProcessed; }
uint32_t wxhtresGetOriginalHeaderLength(const wxhtresT *res) { return res->originLen; }
uint32_t wxhtresGetStatusCode(const wxhtresT *res) { return res->status; }
const wxtx *wxhtresGetReason(const wxhtresT *res) { return &res->reason; }
const wxhtvsnT *wxhtresGetHttpVersion(const wxhtresT *res) { return &res->version; }

int wxhtresSetFields(wxhtresT *res, const wxhtvsnT *version, uint32_t status, const wxtx *reason)
{
    return wxhtresSetFieldsAt(res, version, status, reason, nullptr);
}

int wxhtresSetFieldsAt(wxhtresT *res, const wxhtvsnT *version, uint32_t status, const wxtx *reason, char *room)
{
    WXDG_ASSERT(reason != &res->reason, wxdgasrtStr, "own reason");
    res->version.major = version ? version->major : 1;
    res->version.minor = version ? version->minor : 1;
    res->status = status;
    if (!wxtxIsMissingOrEmpty(reason)) {
        char *p = room ? room
                       : static_cast<char *>(wxmmMallocF(res->memCtx, static_cast<int32_t>(reason->len), nullptr,
                                                         WXMM_COMMENT));
        memcpy(p, reason->ptr, reason->len);
        res->reason = wxtx{reason->len, p};
    }
    return wxhtOK;
}

int wxhtresDuplicate(wxhtresT *target, wxhtresT *source)
{
    uint32_t size = wxhtresStatusLinePrintSz(source, nullptr);
    char *p = static_cast<char *>(wxmmMallocF(target->memCtx, static_cast<int32_t>(size), nullptr, WXMM_COMMENT));
    wxtx b = {size, p};
    uint32_t n = wxhtresStatusLineToBuffer(source, nullptr, &b, 0);
    if (target->derives) wxhtresDv(target)->statusLine = wxtx{n, p};
    if (x_ParseStatusText(target, p, n) != wxhtOK) {
        x_Bad(p, n);
        return wxhtInvalid;
    }
    int r = wxhthdrDuplicate(&target->headers, &source->headers);
    if (r != wxhtOK) return r;
    wxhtresParseSpecialHdrs(target, WXHT_SRV_RECORD);
    return wxhtOK;
}

int wxhtresAddHeader(wxhtresT *res, uint32_t type, const wxtx *value)
{
    return wxhthdrAddItem(&res->headers, type, value, nullptr);
}

void wxhtresRemoveHeader(wxhtresT *res, uint32_t type) { wxhthdrDisableItem(&res->headers, type); }

int wxhtresModifyHeader(wxhtresT *res, uint32_t type, const wxtx *value, int mode, const wxtx *sep, int addIfMissing)
{
    return wxhthdrModifyHeader(&res->headers, type, value, mode, sep, addIfMissing, nullptr);
}

wxhthdrItemT *wxhtresFindHeader(wxhtresT *res, uint32_t type) { return wxhthdrFindItemByType(&res->headers, type); }

wxhthdrItemT *wxhtresFindNextHeader(wxhthdrItemT *item)
{
    if (!item) return nullptr;
    for (wxhthdrItemT *it = item->next; it; it = it->next)
        if (it->type == item->type && !(it->flags & WXHT_ITEM_DISABLED)) return it;
    return nullptr;
}

wxhthdrItemT *wxhtresFindFirstHeaderByName(wxhtresT *res, const wxtx *name)
{
    return wxhthdrFindItemByName(&res->headers, nullptr, name, 0);
}

wxhthdrItemT *wxhtresFindNextHeaderByName(const wxtx *name, wxhthdrItemT *item)
{
    if (!item) return nullptr;
    for (wxhthdrItemT *it = item->next; it; it = it->next)
        if (!(it->flags & WXHT_ITEM_DISABLED) && it->name.len == name->len &&
            wxstrciEqualF(it->name.ptr, it->name.len, name->ptr, name->len))
            return it;
    return nullptr;
}


const wxtx *wxhtresGetICCHeader(wxhtresT *res)
{
    if (!res->derives) {
        // A stored record is read, never changed: the header stays.
        wxhthdrItemT *h = wxhthdrFindItemByType(&res->headers, wxhtH_QuenvarControl);
        return h ? &h->value : &WXTX_EMPTY_STRING;
    }
    if (wxhtresDv(res)->icc.ptr == WXTX_ALL_ONES_PTR) {
        wxhthdrItemT *h = wxhthdrFindItemByType(&res->headers, wxhtH_QuenvarControl);
        wxhtresDv(res)->icc = h ? h->value : WXTX_EMPTY_STRING;
        // Never passed on: the header belongs to this hop.
        wxhthdrDisableItem(&res->headers, wxhtH_QuenvarControl);
    }
    return &wxhtresDv(res)->icc;
}

uint32_t wxhtresIsChunked(const wxhtresT *res) { return wxhtresDv(res)->bIsChunked; }
void     wxhtresSetChunked(wxhtresT *res, uint32_t flag)
{
    if (res->derives) wxhtresDv(res)->bIsChunked = flag ? 1 : 0;
}
wxhtresChunkInfoT *wxhtresGetChunkInfo(wxhtresT *res)
{
    // Only a response being received de-chunks: the state is made for it
    // (a stored record, which is never received, is given a fresh one).
    if (!res->derives)
        return static_cast<wxhtresChunkInfoT *>(
            wxmmMallocF(res->memCtx, static_cast<int32_t>(sizeof(wxhtresChunkInfoT)), &initValZero_wxmmg, WXMM_COMMENT));
    if (!wxhtresDv(res)->chunkInfo)
        wxhtresDv(res)->chunkInfo = static_cast<wxhtresChunkInfoT *>(
            wxmmMallocF(res->memCtx, static_cast<int32_t>(sizeof(wxhtresChunkInfoT)), &initValZero_wxmmg, WXMM_COMMENT));
    return wxhtresDv(res)->chunkInfo;
}

uint32_t wxhtresStatusLinePrintSz(const wxhtresT *res, const wxhtlclT *lcl)
{
    uint32_t code;
    const wxtx *reason;
    x_Status(res, lcl, &code, &reason);
    // Counted as written: an origin's version and code can hold any
    // number of digits, so no fixed width holds them.
    char head[kStatusHeadRoom];
    const uint32_t h = x_StatusHead(head, res->version, code);
    const uint32_t exact = h + (reason->len ? 1 + reason->len : 0) + 2;
    const uint32_t least = reason->len ? reason->len + 24 : 23;
    return exact > least ? exact : least;
}

uint32_t wxhtresStatusLineToBuffer(const wxhtresT *res, const wxhtlclT *lcl, wxtx *buf, int withLineEnd)
{
    uint32_t code;
    const wxtx *reason;
    x_Status(res, lcl, &code, &reason);
    char head[kStatusHeadRoom];
    const uint32_t h = x_StatusHead(head, res->version, code);
    uint32_t need = h + (reason->len ? 1 + reason->len : 0) + (withLineEnd ? 2 : 0);
    WXDG_ASSERT(need <= buf->len, wxdgasrtUInt, need);
    if (need > buf->len) {
        buf->len = 0;
        return 0;
    }
    uint32_t o = h;
    memcpy(buf->ptr, head, o);
    if (reason->len) {
        buf->ptr[o++] = ' ';
        memcpy(buf->ptr + o, reason->ptr, reason->len);
        o += reason->len;
    }
    if (withLineEnd) {
        buf->ptr[o++] = '\r';
        buf->ptr[o++] = '\n';
    }
    buf->len = o;
    return o;
}

void wxhtresToIovec(wxhtresT *res, wxhtlclT *lcl, const wxtx *extra, wxtx *statusBuf, WriteV_Params *vec)
{
    uint32_t size = statusBuf->len;
    wxtx b = *statusBuf;
    uint32_t n = wxhtresStatusLineToBuffer(res, lcl, &b, 1);
    if (!wxtxIsMissingOrEmpty(extra)) {
        WXDG_ASSERT(n + extra->len <= size, wxdgasrtUInt, n + extra->len);
        uint32_t m = n + extra->len <= size ? extra->len : size - n;
        memcpy(statusBuf->ptr + n, extra->ptr, m);
        n += m;
    }
    Net_WritevParams_AddBuffer(statusBuf->ptr, n, vec);
    wxhthdrToIovec(&res->headers, lcl, vec);
}

namespace {
// The head as one buffer from ctx: the status line (with the extra text)
// and the header block, built through a private vector.
char *x_HeadToBuffer(wxmmCtx *ctx, wxhtresT *res, wxhtlclT *lcl, const wxtx *extra, uint32_t *outLen)
{
    uint32_t need = wxhtresStatusLinePrintSz(res, lcl) + (extra ? extra->len : 0);
    char small[kStatusStack];
    char *sb = need <= sizeof small ? small
                                    : static_cast<char *>(wxmmMallocF(pDefaultCtx_wxmmg, static_cast<int32_t>(need),
                                                                      nullptr, WXMM_COMMENT));
    wxtx status = {need <= sizeof small ? static_cast<uint32_t>(sizeof small) : need, sb};
    WriteV_Params vec;
    Net_WritevParams_Init(&vec);
    wxhtresToIovec(res, lcl, extra, &status, &vec);
    uint32_t total = vec.nTotalLength;
    char *out = static_cast<char *>(wxmmMallocF(ctx, static_cast<int32_t>(total ? total : 1), nullptr, WXMM_COMMENT));
    Net_WritevParams_Print(&vec, out);
    Net_WritevParams_Destroy(&vec);
    if (sb != small) wxmmFreeF(sb, WXMM_COMMENT);
    *outLen = total;
    return out;
}
}  // namespace

int wxhtresToWritevParams(wxhtresT *res, wxhtlclT *lcl, wxmmCtx *ctx, WriteV_Params *vec, uint32_t n)
{
    uint32_t len = 0;
    char *head = x_HeadToBuffer(ctx, res, lcl, nullptr, &len);
    if (n == 0) Net_WritevParams_AddBuffer(head, len, vec);
    else Net_WritevParams_ModifyBuffer(n, head, len, vec);
    return wxhtOK;
}

char *wxhtresToBuffer(wxmmCtx *ctx, wxhtresT *res, wxhtlclT *lcl, const char *extra, uint32_t *outLen)
{
    wxtx e = wxhtTx(extra);
    uint32_t len = 0;
    char *out = x_HeadToBuffer(ctx, res, lcl, extra ? &e : nullptr, &len);
    if (outLen) *outLen = len;
    return out;
}

int wxhtresPrint(wxhtresT *res, int level)
{
    if (level < 0) level = 0;
    if (level > 14) level = 14;
    if (!res) {
        wxdgtioPrintf("%*s<Response MemAddr=\"Not Valid\"/>\n", level, "");
        return 2;
    }
    wxdgtioPrintf("%*s<Response MemAddr=\"%p\">\n", level, "", static_cast<void *>(res));
    wxdgtioPrintf("%*s <status_wxhtres value=\"%u\"/>\n", level, "", res->status);
    wxdgtioPrintf("%*s <Headers>\n", level, "");
    uint32_t max = globalCfg.traceDump.maxStrLen;
    uint32_t len = 0;
    char *head = x_HeadToBuffer(pDefaultCtx_wxmmg, res, nullptr, nullptr, &len);
    // Cookie and credential values are blanked by the HTTP writer.
    wxdgtioEscapeWriteHttp(head, max && len > max ? max : len);
    wxmmFreeF(head, WXMM_COMMENT);
    wxdgtioPrintf("\n%*s </Headers>\n", level, "");
    wxdgtioPrintf("%*s <bHasValidEtag_wxhtres value=\"%s\"/>\n", level, "", wxhtresDv(res)->bHasValidEtag ? "true" : "false");
    wxdgtioPrintf("%*s <bIsChunked_wxhtres value=\"%s\"/>\n", level, "", wxhtresDv(res)->bIsChunked ? "true" : "false");
    wxdgtioPrintf("%*s <originLen_wxhtres value=\"%u\"/>\n", level, "", res->originLen);
    wxdgtioPrintf("%*s <unProcessed_wxhtres value=\"%u\"/>\n", level, "", res->unProcessed);
    wxdgtioPrintf("%*s <length of serverHdr_wxhtres value=\"%u\"/>\n", level, "",
                  wxhtresDv(res)->serverHdr ? wxhtresDv(res)->serverHdr->len : 0u);
    wxdgtioPrintf("%*s</Response>\n", level, "");
    return 0;
}

wxhtlclT *wxhtresNewLocalHeaders(wxmmCtx *ctx) { return wxhtlclNew(ctx); }
int wxhtresExcludeHeader(wxhtlclT *lcl, uint32_t type) { return wxhtlclExclude(lcl, type); }
int wxhtresIsHeaderExcluded(const wxhtlclT *lcl, uint32_t type) { return wxhtlclIsExcluded(lcl, type); }

int wxhtresAddLocalHeader(wxhtlclT *lcl, uint32_t type, const char *value, uint32_t len)
{
    wxtx v = {len, const_cast<char *>(value)};
    return wxhtlclAddHeaderAndExclude(lcl, type, &v, 1);
}

const char *wxhtresGetLocalHeaderValue(wxhtlclT *lcl, const char *name, uint32_t nameLen, uint32_t *outLen)
{
    wxtx n = {nameLen, const_cast<char *>(name)};
    const wxtx *v = wxhtlclGetHeaderValue(lcl, &n);
    if (outLen) *outLen = v ? v->len : 0;
    return v ? v->ptr : nullptr;
}

int wxhtresSetLocalFields(wxhtlclT *lcl, uint32_t status, const wxtx *reason)
{
    lcl->substStatus = status;
    lcl->substReason = reason;
    return wxhtOK;
}
