// The request record: creation with its own first text-pool block, the
// request-line parser in front of the header-list parser, the accessors,
// the changes of method and URI, and the values derived on first use.
#include "http/admht_int.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "config/xmlcfg.h"
#include "logging/wxlg.h"
#include "memmgr/wxmm.h"

namespace marlposta {

// The size is worked out in 64 bits, so a length of 4294967295 does not wrap to 0 when the NUL is
// added. For length 0 the text is not read, and the view still points at a lone NUL, so its
// pointer can mark a value as present.
wxtx admhtCopy(wxmmCtx *ctx, const char *text, uint32_t len)
{
    char *p = static_cast<char *>(wxmmMallocF(ctx, wxmmRequestLen(len + 1ull), nullptr, WXMM_COMMENT));
    if (len) memcpy(p, text, len);
    p[len] = '\0';
    return wxtx{len, p};
}

namespace {
int x_Blank(uint8_t c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// Common way out for a request line that has already been copied. Clearing the method also resets
// the parser's state: wxhtreqFromBuffer reads a null method pointer as "request line still to
// come".
int x_Malformed(wxhtreqT *req)
{
    wxlgReport_Inform(12412, wxlgModHttp, wxlgSevError, wxlgGetIPStr());
    // Dumps the stored copy, which is why the parser fills szRequestLine before its first check of
    // the method.
    wxhthdrDumpToLog(&req->szRequestLine, wxlgSevError);
    // Nothing of a refused line is left for use.
    req->szMethod = WXTX_NULL;
    req->uri = WXTX_NULL;
    req->bMQDebug = 0;
    req->version = wxhtvsnT{};
    return wxhtprMalformed;
}
}  // namespace

// The record is zero-filled, then fields for which zero would be a real answer get a "not yet
// known" mark: a cookie count of 0 means no cookies, and a null control header means none was
// sent. The record points into itself through textPool, so it must not be moved or copied by
// bytes.
wxhtreqT *wxhtreqNew(wxmmCtx *ctx)
{
    auto *req = static_cast<wxhtreqT *>(wxmmMallocF(ctx, sizeof(wxhtreqT), &initValZero_wxmmg, WXMM_COMMENT));
    req->memCtx = ctx;
    req->cookieCount = -1;
    req->surrogateFeatures = UINT32_MAX;
    req->iccHeader = wxtx{0, WXTX_ALL_ONES_PTR};
    req->textPoolBlockSize = wxhtreqPoolBlockSize;
    // The pool starts on a block inside the record. It has to be set up before the header list,
    // which is handed the pool.
    wxuttplInit(ctx, wxhtreqPoolBlockSize, &req->textPoolRec, req->firstBlock);
    req->textPool = &req->textPoolRec;
    wxhthdrInit(&req->headers, req->textPool, ctx, 1);
    return req;
}

// Only the caller's pointer is cleared. The record and its copies stay in the memory context they
// were allocated from.
void wxhtreqDelete(wxhtreqT **req)
{
    if (req) *req = nullptr;
}

// Works in two stages, told apart by szMethod.ptr: while it is null the buffer must start with the
// request line, afterwards everything goes to the header parser. If the request line is
// incomplete, neither the record nor *count changes, so the caller must offer the same line again
// from its first byte.
int wxhtreqFromBuffer(wxhtreqT *req, const char *buf, uint32_t *count)
{
    if (req->szMethod.ptr) return wxhthdrFromBuffer(&req->headers, buf, count);
    const uint32_t n = *count;
    uint32_t e = 0;
    while (e < n && buf[e] != '\n' && buf[e] != '\0') ++e;
    // Tested before asking for more data, so a line that never ends is refused once it passes the
    // limit: with a limit of 100, 101 bytes without a line feed are enough. A limit of 0 turns the
    // test off.
    if (req->headers.lineLimit && e > req->headers.lineLimit) return wxhthdrTooLong(buf, e);
    if (e == n) return wxhtprNeedMore;
    if (buf[e] == '\0') {
        wxlgReport_Inform(12412, wxlgModHttp, wxlgSevError, wxlgGetIPStr());
        return wxhtprMalformed;
    }
    // A line feed as the last byte is not enough: at least one byte must follow, so the header
    // parser below is never started on an empty buffer.
    if (e + 1 == n) return wxhtprNeedMore;
    uint32_t len = e;
    if (len && buf[len - 1] == '\r') --len;
    // Method and URI become views into this copy, not into buf, so they outlast the caller's
    // buffer.
    void *run = nullptr;
    (void)wxuttplMalloc(req->textPool, &run, len + 1);
    char *line = static_cast<char *>(run);
    memcpy(line, buf, len);
    line[len] = '\0';
    req->szRequestLine = wxtx{len, line};
    // Method.
    uint32_t m = 0;
    while (m < len && !x_Blank(static_cast<uint8_t>(line[m]))) ++m;
    if (len == 0 || m == len || m > wxhtreqMaxMethodLen) return x_Malformed(req);
    // URI.
    uint32_t u = m;
    while (u < len && x_Blank(static_cast<uint8_t>(line[u]))) ++u;
    uint32_t ue = u;
    while (ue < len && !x_Blank(static_cast<uint8_t>(line[ue]))) ++ue;
    // Only blanks followed the method.
    if (ue == u) return x_Malformed(req);
    uint32_t ulen = ue - u;
    const XMLCfg_SecurityT *sec = globalCfg.security;
    uint32_t debug = 0;
    // A URI ending in the configured switch string loses that ending. The URI must be longer than
    // the string, so something is always left: with "?dbg" as the string, "/a?dbg" goes from 6
    // bytes to 2, "/a". Only ulen shrinks; ue stays at the end of the received word, because the
    // version is searched for from there.
    if (sec && sec->switchString && sec->switchStringLen && ulen > sec->switchStringLen) {
        const uint32_t sl = sec->switchStringLen;
        if (line[ue - 1] == sec->switchString[sl - 1] && memcmp(line + ue - sl, sec->switchString, sl) == 0) {
            ulen -= sl;
            // The ending is cut off even when debugging is off; only the flag depends on the
            // setting.
            debug = globalCfg.thisCache && globalCfg.thisCache->debugOn ? 1 : 0;
        }
    }
    // The asterisk form names no resource: only OPTIONS may use it.
    if (ue - u == 1 && line[u] == '*' && !(m == 7 && memcmp(line, "OPTIONS", 7) == 0)) return x_Malformed(req);
    // Version: after the blanks, "HTTP/" and one digit on each side of the
    // point, as a request line writes it; "http/" or "1.10" is another
    // protocol name or no version of this one.
    uint32_t vs = ue;
    while (vs < len && x_Blank(static_cast<uint8_t>(line[vs]))) ++vs;
    // The rest must be exactly 8 bytes, as in "HTTP/1.1". A line without a version leaves 0 and a
    // blank after the version makes 9; both are refused.
    if (len - vs != 8 || memcmp(line + vs, "HTTP/", 5) != 0) return x_Malformed(req);
    if (wxhtvsnFromBuffer(&req->version, line + ue, len - ue, 1) != wxhtprOK) return x_Malformed(req);
    // Set only after the last check, because a non-null method sends the next call straight to the
    // header parser.
    req->szMethod = wxtx{m, line};
    req->uri = wxtx{ulen, line + u};
    req->bMQDebug = debug;
    // Bytes after the line feed. For "GET / HTTP/1.1" with CR LF in a 20-byte buffer, e is 15 and
    // 4 bytes are left.
    uint32_t left = n - (e + 1);
    *count = left;
    return wxhthdrFromBuffer(&req->headers, buf + e + 1, count);
}

// ---- Accessors -------------------------------------------------------------------

wxmmCtx *wxhtreqGetMemCtx(wxhtreqT *req) { return req->memCtx; }

// Returns the record itself; the caller reads szRequestLine from it. The line is rebuilt only
// after a setter has cleared it, and stays null while method, URI or version is missing.
wxhtreqT *wxhtreqGetRequestLine(wxhtreqT *req)
{
    if (req->szRequestLine.ptr || !req->szMethod.ptr || !req->uri.ptr || !req->version.parsed) return req;
    char vsn[32];
    const int vl = wxhtvsnToBuffer(&req->version, vsn);
    // One byte for the first space and six for " HTTP/". GET, "/a" and a three-byte version give 3
    // + 1 + 2 + 6 + 3 = 15. The 1ull makes the sum 64-bit from its first addition.
    const uint64_t len = req->szMethod.len + 1ull + req->uri.len + 6ull + static_cast<uint32_t>(vl);
    char *p = static_cast<char *>(wxmmMallocF(req->memCtx, wxmmRequestLen(len + 1), nullptr, WXMM_COMMENT));
    snprintf(p, len + 1, "%.*s %.*s HTTP/%.*s", static_cast<int>(req->szMethod.len), req->szMethod.ptr,
             static_cast<int>(req->uri.len), req->uri.ptr, vl, vsn);
    req->szRequestLine = wxtx{static_cast<uint32_t>(len), p};
    return req;
}

const wxtx *wxhtreqGetMethod(wxhtreqT *req) { return &req->szMethod; }
// Falls back to the current method when no setter was asked to keep the original.
const wxtx *wxhtreqGetOrigMethod(wxhtreqT *req) { return req->szOrigMethod.ptr ? &req->szOrigMethod : &req->szMethod; }
const wxtx *wxhtreqGetURI(wxhtreqT *req) { return &req->uri; }
const wxtx *wxhtreqGetOrigURI(wxhtreqT *req) { return req->sOrigURI.ptr ? &req->sOrigURI : &req->uri; }
wxhtvsnT   *wxhtreqGetHttpVersion(wxhtreqT *req) { return req->version.parsed ? &req->version : nullptr; }
uint32_t    wxhtreqMQDebug(const wxhtreqT *req) { return req->bMQDebug; }

const wxtx *wxhtreqGetHost(wxhtreqT *req)
{
    wxhthdrItemT *h = wxhthdrFindItemByType(&req->headers, wxhtH_Host);
    return h ? &h->value : nullptr;
}

wxhturlT *wxhtreqGetURL(wxhtreqT *req) { return wxhturlParse(req); }

wxhtuaT *wxhtreqGetUA(wxhtreqT *req) { return wxhtuaParse(req, &req->ua); }

// Only the first kept value counts as the original: GET changed to POST and then to PUT, keeping
// each time, still reports GET.
int wxhtreqSetMethod(wxhtreqT *req, const wxtx *method, int keepOriginal)
{
    if (keepOriginal && !req->szOrigMethod.ptr) req->szOrigMethod = req->szMethod;
    req->szMethod = admhtCopy(req->memCtx, method->ptr, method->len);
    // The line as received no longer describes the request.
    req->szRequestLine = WXTX_NULL;
    return wxhtprOK;
}

// Besides the request line, everything derived from the old URI is dropped here so that it is
// worked out again. A new cached value that depends on the URI must be reset here too. The debug
// flag stays as the request line set it.
int wxhtreqSetURI(wxhtreqT *req, const wxtx *uri, int keepOriginal)
{
    if (keepOriginal && !req->sOrigURI.ptr) req->sOrigURI = req->uri;
    req->uri = admhtCopy(req->memCtx, uri->ptr, uri->len);
    req->szRequestLine = WXTX_NULL;
    req->normalisedURI = WXTX_NULL;
    req->relURIRoot = WXTX_NULL;
    req->relURINoRoot = WXTX_NULL;
    req->bParamInit = 0;
    wxhturlInit(&req->url);
    return wxhtprOK;
}

const wxtx *wxhtreqGetRelativeURI(wxhtreqT *req, int rootDefault)
{
    wxtx *cache = rootDefault ? &req->relURIRoot : &req->relURINoRoot;
    // A null pointer means not yet worked out. An empty result is cached as well, since admhtCopy
    // returns a pointer even for length 0.
    if (cache->ptr) return cache;
    const wxtx u = req->uri;
    wxtx rel = u;
    if (u.ptr && u.len && u.ptr[0] != '/') {
        const char *sep = wxstrcsSubstringF(u.ptr, u.len, "://", 3);
        if (sep) {
            const uint32_t from = static_cast<uint32_t>(sep - u.ptr) + 3;
            const char *slash = static_cast<const char *>(memchr(u.ptr + from, '/', u.len - from));
            if (slash)
                rel = wxtx{u.len - static_cast<uint32_t>(slash - u.ptr), const_cast<char *>(slash)};
            else if (rootDefault)
                rel = wxtx{1, const_cast<char *>("/")};
        }
    }
    *cache = admhtCopy(req->memCtx, rel.ptr ? rel.ptr : "", rel.ptr ? rel.len : 0);
    return cache;
}

wxhthdrItemT *wxhtreqFindHeader(wxhtreqT *req, uint32_t type) { return wxhthdrFindItemByType(&req->headers, type); }

wxhthdrItemT *wxhtreqFindHeaderByName(wxhtreqT *req, const wxtx *name)
{
    return wxhthdrFindItemByName(&req->headers, nullptr, name, 0, 0);
}

// Goes on to the next header of the same type as the item, which is how the cookie code visits
// repeated Cookie headers.
wxhthdrItemT *wxhtreqFindNextHeader(wxhtreqT *req, wxhthdrItemT *item)
{
    return wxhthdrFindItem(&req->headers, item, WXHTHDR_FROM_ITEM_TYPE, 1, 0);
}

wxhthdrItemT *wxhtreqGetFirstHeader(wxhtreqT *req, int includeRemoved)
{
    return wxhthdrFindItem(&req->headers, nullptr, 0, 0, includeRemoved);
}

wxhthdrItemT *wxhtreqGetNextHeader(wxhtreqT *req, wxhthdrItemT *item, int includeRemoved)
{
    return wxhthdrFindItem(&req->headers, item, 0, 1, includeRemoved);
}

const wxtx *wxhtreqGetHeaderValue(wxhthdrItemT *item) { return &item->value; }

// The NUL needs room too: a 5-byte value takes a size of at least 6. On overflow the buffer is
// left untouched.
int wxhtreqHeaderValueToBuffer(wxhtreqT *req, wxhthdrItemT *item, char *buf, uint32_t size)
{
    (void)req;
    if (item->value.len >= size) return wxhtOverflow;
    if (item->value.len) memcpy(buf, item->value.ptr, item->value.len);
    buf[item->value.len] = '\0';
    return wxhtprOK;
}

// Cuts instead of failing: "Cookie" with a size of 5 becomes "Cook". A size of 0 writes nothing,
// and the result is 1 in every case.
int wxhtreqCopyHeaderName(wxhthdrItemT *item, char *buf, uint32_t size)
{
    if (!size) return 1;
    const uint32_t n = item->name.len < size - 1 ? item->name.len : size - 1;
    if (n) memcpy(buf, item->name.ptr, n);
    buf[n] = '\0';
    return 1;
}

int wxhtreqIsOriginalHeader(const wxhthdrItemT *item) { return !(item->flags & WXHTHDR_NOTRECEIVED); }

void wxhtreqRemoveHeader(wxhtreqT *req, uint32_t type) { wxhthdrDisableItem(&req->headers, type); }

int wxhtreqGetFirstToken(wxhtreqT *req, wxhthdrItemT *item, wxhthdrTokenT **out)
{
    if (out) *out = nullptr;
    return wxhthdrGetFirstToken(&req->headers, item, out);
}

wxhthdrTokenT *wxhtreqGetNextToken(wxhtreqT *req, wxhthdrItemT *item, wxhthdrTokenT *token)
{
    return wxhthdrGetNextToken(&req->headers, item, token);
}

const wxtx *wxhtreqGetTokenName(wxhthdrTokenT *token) { return &token->name; }
const wxtx *wxhtreqGetTokenValue(wxhthdrTokenT *token) { return &token->value; }

// On a match the whole token name is returned, not just the prefix. A missing token or a name
// shorter than the prefix gives null, which also keeps the comparison inside the name.
const wxtx *wxhtreqTokenNameStartsWith(wxhthdrTokenT *token, const wxtx *prefix, int foldCase)
{
    if (!token || !token->name.ptr || token->name.len < prefix->len) return nullptr;
    const int eq = foldCase ? admhtAsciiEqual(token->name.ptr, prefix->ptr, prefix->len)
                            : memcmp(token->name.ptr, prefix->ptr, prefix->len) == 0;
    return eq ? &token->name : nullptr;
}

uint8_t wxhtreqGetPrevTokenDelimiter(const wxhthdrTokenT *token) { return token->prevDelim; }

// Returns -1 for a missing or empty header and for a value without usable digits. Text after the
// digits is ignored, so "12abc" gives 12.
int32_t wxhtreqGetContentLength(wxhtreqT *req)
{
    wxhthdrItemT *h = wxhthdrFindItemByType(&req->headers, wxhtH_ContentLength);
    if (!h || !h->value.len) return -1;
    // Leading digits with an optional minus; a value that starts otherwise,
    // or whose digits do not fit 32 bits, is no number.
    const wxtx v = h->value;
    uint32_t i = 0;
    const int neg = v.ptr[0] == '-';
    if (neg) i = 1;
    int64_t n = 0;
    const uint32_t first = i;
    while (i < v.len && v.ptr[i] >= '0' && v.ptr[i] <= '9') {
        n = n * 10 + (v.ptr[i] - '0');
        // Checked at each digit, so n cannot overflow its 64 bits however long the value is.
        // 2147483648 is refused with either sign.
        if (n > INT32_MAX) return -1;
        ++i;
    }
    if (i == first) return -1;
    return static_cast<int32_t>(neg ? -n : n);
}

// The first call takes the header out of the list and keeps its value; later calls answer from the
// record. The all-ones pointer marks "not looked up", because null is itself a remembered answer:
// no such header.
const wxtx *wxhtreqGetICCHeader(wxhtreqT *req)
{
    if (req->iccHeader.ptr != WXTX_ALL_ONES_PTR) return &req->iccHeader;
    wxhthdrItemT *h = wxhthdrFindItemByType(&req->headers, wxhtH_QuenvarControl);
    req->iccHeader = h ? h->value : WXTX_NULL;
    wxhthdrDisableItem(&req->headers, wxhtH_QuenvarControl);
    return &req->iccHeader;
}

// Keeps the caller's buffer pointer and brings the Content-Length header into line with the new
// length, so body and header change together. The normalised body is dropped because it came from
// the old data.
int wxhtreqSetEntityData(wxhtreqT *req, wxhtrpbT *first, uint32_t length)
{
    req->entityData = first;
    req->entityDataLen = length;
    req->normalisedEntityData = WXTX_NULL;
    char digits[16];
    const int n = snprintf(digits, sizeof digits, "%u", length);
    const wxtx v{static_cast<uint32_t>(n), digits};
    return wxhthdrModifyHeader(&req->headers, wxhtH_ContentLength, &v, WXHTHDR_MOD_REPLACE, nullptr, 1, nullptr);
}

// The pointer is the first buffer's data, while the length is the one given to
// wxhtreqSetEntityData.
const char *wxhtreqGetEntityData(wxhtreqT *req, uint32_t *length)
{
    if (length) *length = req->entityDataLen;
    return req->entityData ? req->entityData->data : nullptr;
}

// Two passes over the Cookie headers: the first parses and counts the tokens, the second fills an
// array of exactly that size. The result is kept, so Cookie headers added afterwards are not seen.
int wxhtreqInitCookieParams(wxhtreqT *req)
{
    if (req->cookieCount >= 0) return wxhtprOK;
    uint32_t n = 0;
    for (wxhthdrItemT *h = wxhthdrFindItemByType(&req->headers, wxhtH_Cookie); h; h = wxhtreqFindNextHeader(req, h)) {
        wxhthdrTokenT *t = nullptr;
        const int rc = wxhthdrGetFirstToken(&req->headers, h, &t);
        // cookieCount is still -1 here, so the next call starts again.
        if (rc != wxhtprOK) return rc;
        for (; t; t = t->next) ++n;
    }
    req->cookies = n ? static_cast<wxhtreqCookieT *>(wxmmMallocF(
                           req->memCtx, wxmmRequestArrayLen(n, sizeof(wxhtreqCookieT)), &initValZero_wxmmg, WXMM_COMMENT))
                     : nullptr;
    uint32_t k = 0;
    // Reads h->tokens directly, relying on the first pass to have parsed each header. Both passes
    // must visit the same headers, or k would not end at n.
    for (wxhthdrItemT *h = wxhthdrFindItemByType(&req->headers, wxhtH_Cookie); h; h = wxhtreqFindNextHeader(req, h))
        for (wxhthdrTokenT *t = h->tokens; t; t = t->next) {
            req->cookies[k].name = t->name;
            req->cookies[k].value = t->value;
            // Marks the final entry: with three cookies, the one at k = 2.
            req->cookies[k].last = k + 1 == n;
            ++k;
        }
    req->cookieCount = static_cast<int32_t>(n);
    return wxhtprOK;
}

// Names are compared byte for byte, case included, and the first match in header order wins. An
// unknown name is no error: the result is wxhtprOK with *out null.
int wxhtreqFindCookie(wxhtreqT *req, const wxtx *name, int *hasCookies, wxhtreqCookieT **out)
{
    *out = nullptr;
    const int rc = wxhtreqInitCookieParams(req);
    if (rc != wxhtprOK) return rc;
    if (hasCookies) *hasCookies = req->cookieCount > 0;
    for (int32_t i = 0; i < req->cookieCount; ++i)
        if (req->cookies[i].name.len == name->len && memcmp(req->cookies[i].name.ptr, name->ptr, name->len) == 0) {
            *out = &req->cookies[i];
            break;
        }
    return wxhtprOK;
}

// A body without a Content-Type counts as text; one with any Content-Encoding does not, whatever
// its type.
int wxhtreqContentIsText(wxhtreqT *req)
{
    if (wxhthdrFindItemByType(&req->headers, wxhtH_ContentEncoding)) return 0;
    wxhthdrItemT *ct = wxhthdrFindItemByType(&req->headers, wxhtH_ContentType);
    if (!ct) return 1;
    // The length test guarantees the five bytes that are compared.
    return ct->value.len > 4 && admhtAsciiEqual(ct->value.ptr, "text/", 5);
}

// Without the header, the given ECID is added, or an empty value if there is none. With it, ecid
// is ignored and the sequence goes up by one: id "abc" with sequence 5 is rewritten as "abc,6".
// The return value tells the two cases apart.
int wxhtreqSetTavrinECID(wxhtreqT *req, ::wxlgECID *ecid)
{
    wxhthdrItemT *h = wxhthdrFindItemByType(&req->headers, wxhtH_TavrinECID);
    if (!h) {
        const char *text = ecid ? ::wxlgGetECIDStr(ecid) : nullptr;
        const wxtx v{text ? static_cast<uint32_t>(strlen(text)) : 0, const_cast<char *>(text ? text : "")};
        const int rc = wxhthdrAddItem(&req->headers, wxhtH_TavrinECID, &v, nullptr);
        return rc == wxhtprOK ? WXSTATUS_HT_ECID_SET : rc;
    }
    wxhthdrTokenT *id = nullptr;
    if (wxhthdrGetFirstToken(&req->headers, h, &id) != wxhtprOK || !id || !id->name.ptr || !id->name.len ||
        id->name.len > wxhtreqMaxEcidIdLen || !id->next)
        return wxhtprMalformed;
    // The sequence: a signed 32-bit decimal, the whole token name.
    const wxtx sq = id->next->name;
    uint32_t i = 0;
    const int neg = sq.len && sq.ptr[0] == '-';
    if (neg || (sq.len && sq.ptr[0] == '+')) i = 1;
    // Catches an empty sequence and a sign with no digits.
    if (i >= sq.len) return wxhtprMalformed;
    int64_t seq = 0;
    for (; i < sq.len; ++i) {
        if (sq.ptr[i] < '0' || sq.ptr[i] > '9') return wxhtprMalformed;
        seq = seq * 10 + (sq.ptr[i] - '0');
        // Lets 2147483648 through for now, because with a minus it is the smallest 32-bit value.
        // The check after the sign is applied refuses it as a positive number.
        if (seq > static_cast<int64_t>(INT32_MAX) + 1) return wxhtprMalformed;
    }
    if (neg) seq = -seq;
    if (seq > INT32_MAX) return wxhtprMalformed;
    // The next number is worked out in 64 bits and written signed: the
    // largest sequence goes on to 2147483648, a negative one stays negative.
    char next[24];
    const int nl = snprintf(next, sizeof next, "%" PRId64, seq + 1);
    const wxtx parts[3] = {id->name, {1, const_cast<char *>(",")}, {static_cast<uint32_t>(nl), next}};
    wxhthdrModifyItem(&req->headers, h, parts, 3, WXHTHDR_MOD_REPLACE, nullptr);
    return WXSTATUS_HT_ECID_INHERITED;
}

}  // namespace marlposta
