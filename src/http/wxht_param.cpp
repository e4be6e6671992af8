// What the cache derives from a request's URI, body and cookies: the
// normalised URI and POST body of the cache key, the parameter lists with
// values decoded on demand, cookies, session values, the flattening of a
// multipart/form-data body, the removal of a query parameter, and the
// execution-context id header.
#include "wxht_int.h"

#include <cstdio>
#include <cstring>

#include "config/xmlcfg.h"
#include "logging/wxlg.h"
#include "memmgr/wxmm.h"
#include "utl/wxut.h"

namespace {
// The all-ones pointer marks a text that has not been worked out yet. Null and empty are finished
// answers, so a request without a body or query is not examined again on every call.
int x_Unset(const wxtx &v) { return v.ptr == WXTX_ALL_ONES_PTR; }

// Picks one of the four name lists: 0 and 1 are the session lists, 2 the site's exclusions, and
// every other k falls to the global exclusions. A null set gives null for each, so callers need no
// test of their own.
const wxstrNameList *x_L(const wxhtNormLists *l, int k)
{
    if (!l) return nullptr;
    return k == 0 ? l->siteSessions : k == 1 ? l->globalSessions : k == 2 ? l->siteExcluded : l->globalExcluded;
}

// Fills the full URI, the path and the query in one call, which is why the three getters below
// test normURI alone. A change that fills just one of the fields would break them.
void x_Normalize(wxhtreqT *req, int mode, const wxtx *uri, const wxhtNormLists *lists)
{
    wxtxurlNormalizeURLToMemctx(uri, mode, wxutstrGetTypeOfParamSort(), x_L(lists, 0), x_L(lists, 1), x_L(lists, 2),
                                x_L(lists, 3), &req->normURI, &req->normPathNoParam, &req->normQueryNoParam,
                                req->memCtx);
}

// The bytes after which a URI's key form may differ from the URI: an
// escape, path parameters, a query.
struct x_StopTable {
    bool at[256];
};
// Runs at compile time: the table starts all false and three entries are set, so the scan in
// x_KeyForm costs one lookup per byte.
constexpr x_StopTable x_MakeStops()
{
    x_StopTable t{};
    t.at[static_cast<unsigned char>('%')] = t.at[static_cast<unsigned char>(';')] =
        t.at[static_cast<unsigned char>('?')] = true;
    return t;
}
constexpr x_StopTable kKeyFormStopTable = x_MakeStops();
constexpr const bool *kKeyFormStop = kKeyFormStopTable.at;

void x_KeyForm(wxhtreqT *req, const wxtx *uri, const wxhtNormLists *lists)
{
    // A path-absolute URI without escapes, parameters or query is its own
    // key form: the normalisation would hand back the same bytes in place.
    if (!wxtxIsMissing(uri) && uri->len && uri->ptr[0] == '/') {
        // Read as unsigned, so a byte above 127 indexes the upper half of the table instead of a
        // negative place.
        const unsigned char *u = reinterpret_cast<const unsigned char *>(uri->ptr);
        uint32_t i = 1;
        while (i < uri->len && !kKeyFormStop[u[i]]) ++i;
        // The scan reaches the end only when no stop byte was met. "/a/b.html" is taken as it
        // stands; "/a%20b" stops at i = 2 and goes to the full call below.
        if (i == uri->len) {
            // The pointer and length are stored without copying, so keyURI shares the bytes of uri
            // and they must stay in place as long as keyURI is used.
            req->keyURI = *uri;
            return;
        }
    }
    wxtxurlKeyFormToMemctx(uri, wxutstrGetTypeOfParamSort(), x_L(lists, 0), x_L(lists, 1), x_L(lists, 2),
                           x_L(lists, 3), &req->keyURI, req->memCtx);
}

// One call fills both normPost and normPostNoParam, with and without the list handling, so the two
// getters can share the test of normPost.
void x_NormalizePost(wxhtreqT *req, int mode, const wxhtNormLists *lists)
{
    uint32_t len = 0;
    const char *body = wxhtreqGetPostBody(req, &len);
    if (!body || !len) {
        req->normPost = req->normPostNoParam = WXTX_EMPTY_STRING;
        return;
    }
    wxtx part = {len, const_cast<char *>(body)};
    wxtxurlNormalizeToMemctx(&part, 0, mode, 0, wxutstrGetTypeOfParamSort(), x_L(lists, 0), x_L(lists, 1),
                             x_L(lists, 2), x_L(lists, 3), &req->normPost, &req->normPostNoParam, req->memCtx);
}

// Works in two steps: escapes of unreserved characters are decoded into a private copy, then the
// parameters are normalised with no decoding at all. An escaped '&' therefore stays apart from a
// real one in the key.
void x_KeyFormPost(wxhtreqT *req, const wxhtNormLists *lists)
{
    uint32_t len = 0;
    const char *body = wxhtreqGetPostBody(req, &len);
    if (!body || !len) {
        req->keyPost = WXTX_EMPTY_STRING;
        return;
    }
    // The sum is made in 64 bits so that len + 1 cannot wrap before wxmmRequestLen sees it; the
    // extra byte holds the NUL written below.
    char *copy = static_cast<char *>(
        wxmmMallocF(req->memCtx, wxmmRequestLen(static_cast<uint64_t>(len) + 1), nullptr, WXMM_COMMENT));
    wxtx part = {wxtxurlDecodeUnreserved(copy, body, len), copy};
    copy[part.len] = '\0';
    wxtxurlNormalizeToMemctx(&part, 0, wxstrNormDecodeNone, 0, wxutstrGetTypeOfParamSort(), x_L(lists, 0),
                             x_L(lists, 1), x_L(lists, 2), x_L(lists, 3), &req->keyPost, nullptr, req->memCtx);
}

// The decoded-value slots kept in a parameter record.
wxtx *x_Slot(wxtxParam *p, int k) { return reinterpret_cast<wxtx *>(&p->reserved[2 * k]); }

// The lengths are compared first, so memcmp does not read past a short token and a name that is
// merely a prefix does not match.
int x_TokIsCs(const wxhthdrTokenT *t, const char *name)
{
    size_t n = strlen(name);
    return t->name.len == n && memcmp(t->name.ptr, name, n) == 0;
}
int x_TokIsCi(const wxhthdrTokenT *t, const char *name)
{
    size_t n = strlen(name);
    return t->name.len == n && wxstrciEqualF(t->name.ptr, t->name.len, name, static_cast<uint32_t>(n));
}

// The result counts from p, not from the starting offset, so callers can use it as an index into
// the whole body. An empty needle and a start beyond n both read as not found.
uint32_t x_Find(const char *p, uint32_t from, uint32_t n, const wxtx *needle)
{
    if (needle->len == 0 || from > n) return WXSTR_NOT_FOUND;
    const char *f = wxstrcsSubstringF(p + from, n - from, needle->ptr, needle->len);
    return f ? static_cast<uint32_t>(f - p) : WXSTR_NOT_FOUND;
}

// Percent-encodes src into out at o (the encoder leaves letters, digits
// and a few marks alone, so '&', '=', '%' and '+' of a part can never read
// as parameter syntax).
int x_PutEncoded(char *out, uint32_t cap, uint32_t *o, const char *src, uint32_t len)
{
    if (!len) return 1;
    // Each source byte may grow to three, so the worst case is asked for up front: 10 bytes need
    // 30 free even if none ends up escaped. The ull keeps the product from wrapping in 32 bits.
    if (*o + 3ull * len > cap) return 0;
    wxtx s = {len, const_cast<char *>(src)};
    // The length goes in as the room left in out and is read back as the bytes written, which then
    // move the offset on.
    wxtx d = {cap - *o, out + *o};
    if (!wxtxurlEncode(&d, 0, &s, 0)) return 0;
    *o += d.len;
    return 1;
}

// The multipart kind and delimiter, computed once.
void x_MultipartKind(wxhtreqT *req)
{
    if (req->multipartDone) return;
    // Set before the tests, so each early return below leaves kind 0 as the final answer.
    req->multipartDone = 1;
    req->multipartKind = 0;
    wxhthdrListT *h = &req->headers;
    // A body with a content coding, or without a Content-Length, stays kind 0, and
    // wxhtreqGetPostBody then hands it out unflattened.
    if (wxhthdrFindItemByType(h, wxhtH_ContentEncoding) || !wxhthdrFindItemByType(h, wxhtH_ContentLength)) return;
    wxhthdrItemT *ct = wxhthdrFindItemByType(h, wxhtH_ContentType);
    wxhthdrTokenT *t = nullptr;
    if (!ct || wxhthdrGetFirstToken(h, ct, &t) != wxhtOK || !t) return;
    if (t->name.len < 10 || memcmp(t->name.ptr, "multipart/", 10) != 0) return;
    // The media type is the first token, so the search for the boundary starts at the one after
    // it.
    wxhthdrTokenT *b = t->next;
    while (b && !x_TokIsCs(b, "boundary")) b = b->next;
    if (!b || !b->value.len) return;
    // The delimiter is CRLF, two dashes and the boundary: the boundary "abc" gives 4 + 3 = 7
    // bytes. With the CRLF included, a search for it ends a part's body before the line break.
    uint32_t dl = 4 + b->value.len;
    char *d = static_cast<char *>(wxmmMallocF(req->memCtx, static_cast<int32_t>(dl + 1), nullptr, WXMM_COMMENT));
    memcpy(d, "\r\n--", 4);
    memcpy(d + 4, b->value.ptr, b->value.len);
    d[dl] = '\0';
    req->delimiter = wxtx{dl, d};
    // 2 is a form that x_Flatten can turn into pairs; 1 is any other multipart type, for which
    // wxhtreqGetPostBody gives no body text.
    req->multipartKind = x_TokIsCs(t, "multipart/form-data") ? 2 : 1;
}

// Flattens a multipart/form-data body into name=value pairs joined by '&',
// names and values percent-encoded; 0, or the failure code.
int x_Flatten(wxhtreqT *req, const wxtx *body, wxtx *out)
{
    const char *p = body->ptr;
    const uint32_t n = body->len;
    const wxtx &D = req->delimiter;
    // Also guards the memcmp below, which reads D.len - 2 bytes from the start of the body.
    if (n < D.len) return 5;
    uint32_t i;
    // A delimiter that opens the body has no line break before it, so the compare skips the CRLF
    // of D. Otherwise the first full delimiter is looked for and the bytes before it are passed
    // over.
    if (memcmp(p, D.ptr + 2, D.len - 2) == 0) {
        i = D.len - 2;
    } else {
        uint32_t f = x_Find(p, 0, n, &D);
        if (f == WXSTR_NOT_FOUND) return 5;
        i = f + D.len;
    }
    // Two dashes straight after the first delimiter close the body before any part has begun.
    if (i + 2 <= n && p[i] == '-' && p[i + 1] == '-') return 7;
    while (i < n && p[i] == ' ') ++i;
    if (i + 1 < n && p[i] == '\r' && p[i + 1] == '\n') i += 2;
    // Kept for sizing the output: every name and value copied later lies at or after this offset.
    const uint32_t firstPart = i;

    struct Part {
        wxhtreqT *rec;
        uint32_t  bodyStart, bodyLen;
    };
    Part parts[64];
    uint32_t np = 0;
    wxhtreqT *prev = req;
    for (;;) {
        if (np == 64) return 2;   // more parts than any form sends
        // Each part gets a request record of its own, linked through nextPart from req onwards, so
        // the header functions work on a part as they do on a request.
        wxhtreqT *part = wxhtreqNew(req->memCtx);
        part->delimiter = D;
        prev->nextPart = part;
        prev = part;
        // Goes in as the bytes remaining and comes back as those after the header block. With n =
        // 500 and 420 left, the part's body starts at 80.
        uint32_t left = n - i;
        // The part's header block: the request header parser and limits.
        part->szMethod_wxhtreq = WXTX_EMPTY_STRING;   // no request line
        int r = wxhthdrFromBuffer(&part->headers, p + i, &left);
        if (r != wxhtOK) return r;
        uint32_t bs = n - left;
        if (wxhthdrFindItemByType(&part->headers, wxhtH_ContentEncoding)) return 8;
        wxhthdrItemT *ct = wxhthdrFindItemByType(&part->headers, wxhtH_ContentType);
        // A part without a Content-Type is accepted. One that names a type must start with
        // "text/", in either case, or the whole body is refused.
        if (ct && !(ct->value.len >= 5 && wxstrciEqualF(ct->value.ptr, 5, "text/", 5))) return 8;
        uint32_t e = x_Find(p, bs, n, &D);
        if (e == WXSTR_NOT_FOUND) return 5;
        // The part is noted as offsets into the body. Nothing is written until all parts have been
        // read, because the buffer size depends on their number.
        parts[np++] = Part{part, bs, e - bs};
        i = e + D.len;
        if (i + 2 <= n && p[i] == '-' && p[i + 1] == '-') break;
        while (i < n && p[i] == ' ') ++i;
        if (i + 1 < n && p[i] == '\r' && p[i + 1] == '\n') i += 2;
        // The last delimiter must carry the closing dashes, so a body that ends right after a
        // plain one counts as cut short.
        if (i >= n) return 5;
    }
    // Three bytes for each source byte, two per part for '=' and '&', and one for the NUL. The two
    // separators are written without a check of their own and rely on this sum.
    uint32_t cap = 3 * (n - firstPart) + 2 * np + 1;
    char *buf = static_cast<char *>(wxmmMallocF(req->memCtx, static_cast<int32_t>(cap), nullptr, WXMM_COMMENT));
    uint32_t o = 0;
    for (uint32_t k = 0; k < np; ++k) {
        wxhthdrItemT *cd = wxhthdrFindItemByType(&parts[k].rec->headers, wxhtH_ContentDisposition);
        wxhthdrTokenT *t = nullptr;
        // A part must have a Content-Disposition with a name, since the name becomes the left side
        // of its pair.
        if (!cd || wxhthdrGetFirstToken(&parts[k].rec->headers, cd, &t) != wxhtOK) return 9;
        while (t && !x_TokIsCi(t, "name")) t = t->next;
        if (!t) return 9;
        if (!t->value.len) return 2;
        // The separator goes before each pair but the first: parts a and b with values 1 and 2
        // give "a=1&b=2".
        if (k) buf[o++] = '&';
        if (!x_PutEncoded(buf, cap, &o, t->value.ptr, t->value.len)) return 2;
        buf[o++] = '=';
        if (!x_PutEncoded(buf, cap, &o, p + parts[k].bodyStart, parts[k].bodyLen)) return 2;
    }
    buf[o] = '\0';
    *out = wxtx{o, buf};
    return 0;
}

// Builds the three lists once: 0 from the path parameters, 1 from the query, 2 from the POST body.
// Asking for the body here can itself start the flattening of a form.
void x_InitParams(wxhtreqT *req)
{
    if (req->bParamInit_wxhtreq) return;
    req->bParamInit_wxhtreq = 1;
    uint32_t sort = wxutstrGetTypeOfParamSort();
    // A source that is absent leaves its list null, which x_Lookup takes as no match.
    for (int k = 0; k < 3; ++k) req->params[k] = nullptr;
    const wxtx *pp = wxhtreqGetURIParams(req);
    if (pp) wxtxToParams(pp, &req->params[0], sort, req->memCtx, 0);
    const wxtx *q = wxhtreqGetURIQuery(req);
    if (q && q->ptr) wxtxToParams(q, &req->params[1], sort, req->memCtx, 0);
    uint32_t len = 0;
    const char *body = wxhtreqGetPostBody(req, &len);
    if (body && len) {
        wxtx b = {len, const_cast<char *>(body)};
        wxtxToParams(&b, &req->params[2], sort, req->memCtx, 0);
    }
}

wxtxParam *x_Lookup(wxtxParam *arr, const wxtx *name) { return arr ? wxtxParamLookup(arr, name) : nullptr; }
}  // namespace

// ---- Normalisation --------------------------------------------------------

const wxtx *wxhtreqGetNormalizedURI(wxhtreqT *req, int decodeMode, const wxhtNormLists *lists)
{
    // The mode and the lists count only when the text is first worked out; later calls get the
    // stored result whatever they pass.
    if (x_Unset(req->normURI)) x_Normalize(req, decodeMode, wxhtreqGetRelativeURI(req, 1), lists);
    return req->normURI.len ? &req->normURI : nullptr;
}

const wxtx *wxhtreqGetNormalizedURIOnlyNoParamManip(wxhtreqT *req, int decodeMode, const wxhtNormLists *lists)
{
    if (x_Unset(req->normURI)) x_Normalize(req, decodeMode, wxhtreqGetRelativeURI(req, 1), lists);
    // The test is on the whole URI, so an empty path still comes back as an empty text and not as
    // null.
    return req->normURI.len ? &req->normPathNoParam : nullptr;
}

const wxtx *wxhtreqGetNormalizedQueryStringInURINoParamManip(wxhtreqT *req, int decodeMode,
                                                              const wxhtNormLists *lists)
{
    if (x_Unset(req->normURI)) x_Normalize(req, decodeMode, wxhtreqGetRelativeURI(req, 1), lists);
    return req->normURI.len ? &req->normQueryNoParam : nullptr;
}

void wxhtreqSetNormalizedURI(wxhtreqT *req, int decodeMode, const wxtx *uri, const wxhtNormLists *lists)
{
    // Runs without the test for unset, so it replaces earlier results, and it renews the key form
    // from the same URI so that both describe one text.
    x_Normalize(req, decodeMode, uri, lists);
    x_KeyForm(req, uri, lists);
}

// The key keeps apart what the normalised views merge for rule matching
// (escapes of reserved characters, repeated slashes): the origin gets the
// URI as the client wrote it, and two spellings the origin may serve
// differently must not share one cached answer.
const wxtx *wxhtreqGetKeyURI(wxhtreqT *req, const wxhtNormLists *lists)
{
    if (x_Unset(req->keyURI)) x_KeyForm(req, wxhtreqGetRelativeURI(req, 1), lists);
    return req->keyURI.len && req->keyURI.ptr ? &req->keyURI : nullptr;
}

const wxtx *wxhtreqGetNormalizedEntityData(wxhtreqT *req, int decodeMode, const wxhtNormLists *lists)
{
    if (x_Unset(req->normPost)) x_NormalizePost(req, decodeMode, lists);
    // The result is never null: a request without a body gives the empty text, unlike the URI
    // getters above.
    return &req->normPost;
}

const wxtx *wxhtreqGetNormalizedEntityDataNoParamManip(wxhtreqT *req, int decodeMode, const wxhtNormLists *lists)
{
    if (x_Unset(req->normPost)) x_NormalizePost(req, decodeMode, lists);
    return &req->normPostNoParam;
}

// The body the origin gets is the client's: as with the URI, the key
// merges only escapes that mean the same bytes to every reader.
const wxtx *wxhtreqGetKeyEntityData(wxhtreqT *req, const wxhtNormLists *lists)
{
    if (x_Unset(req->keyPost)) x_KeyFormPost(req, lists);
    return &req->keyPost;
}

// ---- POST body and parameters ---------------------------------------------------

const char *wxhtreqGetPostBody(wxhtreqT *req, uint32_t *len)
{
    if (x_Unset(req->postBody)) {
        // Set to none before any test, so every way out leaves a finished answer. A call made
        // before the body has been collected fixes "no body" for later calls too.
        req->postBody = wxtx{0, nullptr};
        if (!req->bStreamToOS && (wxhtreqGetMethodType(req) & WXHT_M_POST) && req->entityData && req->entityLen) {
            x_MultipartKind(req);
            wxtx body;
            // x_MultipartKind must have run by now: it decides the branch and builds the delimiter
            // that x_Flatten reads. If the flattening fails, the body counts as absent.
            if (req->multipartKind != 1 && wxhtbrContiguous(req->entityData, req->entityLen, req->memCtx, &body) == 0) {
                if (req->multipartKind == 0) req->postBody = body;
                else if (x_Flatten(req, &body, &req->postBody) != 0) req->postBody = wxtx{0, nullptr};
            }
        }
    }
    if (len) *len = req->postBody.ptr ? req->postBody.len : 0;
    return req->postBody.ptr;
}

const wxtx *wxhtreqGetQuery(wxhtreqT *req, int index, const wxtx *dflt)
{
    // 0 is the text as received, 1 and 2 are its two decoded forms. Any other index gives the
    // default.
    if (index < 0 || index > 2) return dflt;
    if (x_Unset(req->queryText[0])) {
        uint32_t len = 0;
        const char *body = wxhtreqGetPostBody(req, &len);
        const wxtx *q = wxhtreqGetURIQuery(req);
        // A POST body wins over the query string; the two are not joined.
        if (body) req->queryText[0] = wxtx{len, const_cast<char *>(body)};
        else if (q && q->ptr && q->len) req->queryText[0] = *q;
        else req->queryText[0] = wxtx{0, nullptr};
    }
    const wxtx &raw = req->queryText[0];
    if (!raw.ptr) return dflt;
    if (index && x_Unset(req->queryText[index])) {
        char *buf = static_cast<char *>(wxmmMallocF(req->memCtx, static_cast<int32_t>(raw.len + 1), nullptr, WXMM_COMMENT));
        // The decoder gets the room for the raw text plus a NUL as the length and leaves the
        // decoded length in its place.
        wxtx out = {raw.len + 1, buf};
        wxtxurlDecode(&out, 1, index == 1 ? wxtxurlDecodeForm : wxtxurlDecodeKeepSpace, &raw, 0);
        req->queryText[index] = out;
    }
    return &req->queryText[index];
}

wxtxParam *wxhtreqFindQueryParam(wxhtreqT *req, const wxtx *name)
{
    x_InitParams(req);
    // The body is searched before the query string, so a name present in both yields the posted
    // value. Path parameters are not searched here.
    wxtxParam *p = x_Lookup(req->params[2], name);
    return p ? p : x_Lookup(req->params[1], name);
}

wxtxParam *wxhtreqFindQueryParamFromPostOnly(wxhtreqT *req, const wxtx *name)
{
    x_InitParams(req);
    return x_Lookup(req->params[2], name);
}

const wxtx *wxhtreqGetParamValue(wxhtreqT *req, wxtxParam *param, int index)
{
    if (!param) return nullptr;
    // A parameter without a value is turned into an empty text in the record itself, so the steps
    // below can use its pointer and length.
    if (wxtxIsMissing(&param->value)) param->value = wxtx{0, const_cast<char *>("")};
    if (index <= 0 || index > 2) return &param->value;
    // The decoded forms live in the record's reserved words: form 1 at word 0, form 2 at word 2. A
    // null pointer there means not decoded yet, so the words must start as zero.
    wxtx *slot = x_Slot(param, index - 1);
    if (!slot->ptr) {
        const wxtx &raw = param->value;
        char *buf = static_cast<char *>(wxmmMallocF(req->memCtx, static_cast<int32_t>(raw.len + 1), nullptr, WXMM_COMMENT));
        wxtx out = {raw.len + 1, buf};
        // An empty value skips the decoder and takes the same path as a failed one, which leaves
        // just the NUL in the buffer.
        if (!raw.len || !wxtxurlDecode(&out, 1, index == 1 ? wxtxurlDecodeForm : wxtxurlDecodeKeepSpace, &raw, 0)) {
            // An undecodable value is kept as written.
            if (raw.len) memcpy(buf, raw.ptr, raw.len);
            buf[raw.len] = '\0';
            out.len = raw.len;
        }
        *slot = wxtx{out.len, buf};
    }
    return slot;
}

const wxtx *wxhtreqGetParamValueOrDefault(wxhtreqT *req, wxtxParam *param, int index, const wxtx *dflt,
                                          uint32_t *usedDefault)
{
    // A parameter that is present but empty counts as absent here and gives the default.
    const wxtx *v = param && param->value.len ? wxhtreqGetParamValue(req, param, index) : nullptr;
    if (usedDefault) *usedDefault = v ? 0 : 1;
    return v ? v : dflt;
}

int wxhtreqFindSessionParam(wxhtreqT *req, const XMLCfg_SessionDefT *def, uint32_t *sources, wxtxParam **out)
{
    *out = nullptr;
    // sources works both ways: in, the places to search, with zero or null meaning all three; out,
    // the one place where the value was found, or 0.
    uint32_t want = sources && *sources ? *sources : (WXHT_SRC_URL | WXHT_SRC_POST | WXHT_SRC_COOKIE);
    if (sources) *sources = 0;
    if (!def) return wxhtOK;
    const char *pname = def->urlParamSpec ? def->urlParamSpec->paramName : nullptr;
    // A definition whose URL part gives no parameter name uses its own name. Without a URL part
    // pname stays null, and only the cookie can match.
    if (!pname && def->urlParamSpec) pname = def->name;
    if (pname) {
        wxtx nm = wxhtTx(pname);
        x_InitParams(req);
        wxtxParam *p = nullptr;
        if (want & WXHT_SRC_URL) {
            // Path parameters come before the query string; a match in either is reported as
            // WXHT_SRC_URL.
            p = x_Lookup(req->params[0], &nm);
            if (!p) p = x_Lookup(req->params[1], &nm);
            if (p && sources) *sources = WXHT_SRC_URL;
        }
        if (!p && (want & WXHT_SRC_POST)) {
            p = x_Lookup(req->params[2], &nm);
            if (p && sources) *sources = WXHT_SRC_POST;
        }
        if (p) {
            *out = p;
            return wxhtOK;
        }
    }
    // The cookie is tried last, so a malformed Cookie header is not even read when the URL or the
    // body has already given the value.
    if ((want & WXHT_SRC_COOKIE) && def->cookieName) {
        wxtx cn = wxhtTx(def->cookieName);
        uint32_t has = 0;
        int r = wxhtreqFindCookie(req, &cn, &has, out);
        if (r != wxhtOK) return r;
        if (*out && sources) *sources = WXHT_SRC_COOKIE;
    }
    return wxhtOK;
}

int wxhtreqGetSessionValue(wxhtreqT *req, const XMLCfg_SessionDefT *def, uint32_t *sources, const wxtx **out)
{
    wxtxParam *p = nullptr;
    int r = wxhtreqFindSessionParam(req, def, sources, &p);
    *out = p ? wxhtreqGetParamValue(req, p, 0) : nullptr;
    return r;
}

// ---- Cookies -------------------------------------------------------------------

int wxhtreqCollectCookies(wxhtreqT *req, int32_t *count, wxtxParam **out)
{
    // A negative count means not collected yet; 0 is a finished answer for a request without
    // cookies.
    if (req->cookieCount < 0) {
        int32_t n = 0;
        int bad = 0;
        for (wxhthdrItemT *it = wxhthdrFindItemByType(&req->headers, wxhtH_Cookie); it; it = wxhtreqFindNextHeader(it)) {
            wxhthdrTokenT *t = nullptr;
            if (wxhthdrGetFirstToken(&req->headers, it, &t) != wxhtOK) {
                bad = 1;
                break;
            }
            // The first pass tokenises every Cookie header and counts, so that one array can hold
            // them all and the second pass can walk the stored tokens.
            for (; t; t = t->next) ++n;
        }
        if (bad) {
            // Malformed: no cookies now, and the same answer next time.
            if (count) *count = 0;
            if (out) *out = nullptr;
            // cookieCount is left negative, so the next call reads the headers again and reports
            // the same failure.
            return wxhtInvalid;
        }
        req->cookies = nullptr;
        if (n) {
            req->cookies = static_cast<wxtxParam *>(wxmmMallocF(
                req->memCtx, static_cast<int32_t>(n * sizeof(wxtxParam)), &initValZero_wxmmg, WXMM_COMMENT));
            int32_t k = 0;
            for (wxhthdrItemT *it = wxhthdrFindItemByType(&req->headers, wxhtH_Cookie); it; it = wxhtreqFindNextHeader(it))
                for (wxhthdrTokenT *t = it->tokens; t; t = t->next, ++k) {
                    // Names and values are views of the token texts, not copies, and depend on
                    // those bytes staying in place.
                    req->cookies[k].name = t->name;
                    req->cookies[k].value = t->value.ptr ? t->value : wxtx{0, const_cast<char *>("")};
                }
            // Marks where the array ends for code that walks it without a count. It must stay
            // inside the test of n, since there is no entry to mark when n is 0.
            req->cookies[n - 1].lastEntry = 1;
        }
        req->cookieCount = n;
    }
    if (count) *count = req->cookieCount;
    if (out) *out = req->cookies;
    return wxhtOK;
}

int wxhtreqFindCookie(wxhtreqT *req, const wxtx *name, uint32_t *hasCookies, wxtxParam **cookie)
{
    if (cookie) *cookie = nullptr;
    if (hasCookies) *hasCookies = 0;
    int32_t n = 0;
    wxtxParam *arr = nullptr;
    int r = wxhtreqCollectCookies(req, &n, &arr);
    if (r != wxhtOK) return r;
    if (hasCookies) *hasCookies = n > 0;
    for (int32_t i = 0; i < n; ++i) {
        // Names are compared byte for byte, and the first cookie of that name wins.
        if (arr[i].name.len == name->len && memcmp(arr[i].name.ptr, name->ptr, name->len) == 0) {
            if (cookie) *cookie = &arr[i];
            break;
        }
    }
    return wxhtOK;
}

int wxhtreqModifyCookie(wxhtreqT *req, const wxtx *name, const wxtx *value)
{
    return wxhthdrSetRequestCookie(&req->headers, name, value);
}

// ---- Forwarding --------------------------------------------------------------------

void wxhtreqRemoveParamFromURI(wxhtreqT *req, const wxtx *name)
{
    if (!req->uri.ptr || !name || !name->len) return;
    uint32_t q = wxstrcsIndexFirstCharMatchF(req->uri.ptr, req->uri.len, '?');
    if (q == WXSTR_NOT_FOUND) return;
    // The edit is made on a copy, so views of the current URI keep their bytes and nothing changes
    // if the name is not found.
    char *c = wxstrCopyToMemctxF(req->memCtx, 1, req->uri.ptr, req->uri.len);
    uint32_t n = req->uri.len;
    int removed = 0;
    // Each turn removes one occurrence and searches again from the '?', so repeated parameters all
    // go.
    for (;;) {
        uint32_t at = WXSTR_NOT_FOUND;
        // The strict bound keeps the byte after the name inside the text, where '=' is looked for.
        // The start must follow '?' or '&', so removing "id" leaves "xid=1" alone.
        for (uint32_t i = q + 1; i + name->len < n; ++i) {
            if ((i == q + 1 || c[i - 1] == '&') && memcmp(c + i, name->ptr, name->len) == 0 && c[i + name->len] == '=') {
                at = i;
                break;
            }
        }
        if (at == WXSTR_NOT_FOUND) break;
        uint32_t e = at + name->len;
        while (e < n && c[e] != '&') ++e;
        // Removing id from "/p?a=1&id=7&b=2" cuts bytes 7 to 11 and leaves "/p?a=1&b=2". As the
        // last parameter it takes the '&' before it; as the sole one it leaves "/p?".
        uint32_t from = at, to = e;
        if (e < n) to = e + 1;                // with the '&' after it
        else if (at > q + 1) from = at - 1;   // the last one: the '&' before it
        memmove(c + from, c + to, n - to);
        n -= to - from;
        c[n] = '\0';
        removed = 1;
    }
    if (!removed) return;
    // Saved across wxhtreqSetURI and put back, so the original URI still shows what the client
    // sent.
    wxtx keepOrig = req->sOrigURI_wxhtreq;
    wxtx u = {n, c};
    wxhtreqSetURI(req, &u, 0);
    req->sOrigURI_wxhtreq = keepOrig;
}

int wxhtreqSetECIDStr(wxhtreqT *req, wxlgECID *rec)
{
    // Any null link in the configuration chain means the newer header is used.
    int legacy = globalCfg.internal && globalCfg.internal->misc && globalCfg.internal->misc->legacyEcidEnabled == 2;
    if (!legacy) {
        wxhthdrItemT *h = wxhthdrFindItemByType(&req->headers, wxhtH_ECIDContext);
        if (!h) {
            // With no id in the request, the record's own is added to the headers; without a
            // usable one there is nothing to send on.
            if (!rec || wxtxIsMissingOrEmpty(wxlgEcidBaseWrap(rec))) return wxhtInvalid;
            wxhthdrAddItem(&req->headers, wxhtH_ECIDContext, &rec->QevBaseEcidCtxDsc, nullptr);
            return wxhtEcidSet;
        }
        // The received id is checked before anything in the record changes, so a bad one leaves
        // the record as it was.
        if (!wxlgValidateQevEcidCtx(&h->value)) return wxhtInvalid;
        if (rec) {
            // The text replaced is shown only when the id was logged.
            if (rec->bEventLogged) wxlgEcidSettle(rec);
            rec->isWrapDue = 0;
            wxtx old = rec->QevBaseEcidCtxDsc;
            char *copy = wxstrCopyToMemctxF(pDefaultCtx_wxmmg, 1, h->value.ptr, h->value.len);
            if (rec->bEventLogged)
                wxlgReport_Inform(11384, wxlgModHttp, wxlgSevTrace, static_cast<int>(old.len), old.ptr ? old.ptr : "",
                                  static_cast<int>(h->value.len), h->value.ptr);
            // Freed only after the report above has printed it. Null and the all-ones mark are not
            // allocations and must not reach the free call.
            if (old.ptr && old.ptr != WXTX_ALL_ONES_PTR) wxmmFreeF(old.ptr, WXMM_COMMENT);
            rec->QevBaseEcidCtxDsc = wxtx{h->value.len, copy};
            rec->isStrbufInSync = 0;
        }
        return wxhtEcidInherited;
    }
    wxhthdrItemT *h = wxhthdrFindItemByType(&req->headers, wxhtH_TavrinECID);
    if (!h) {
        wxtx dsc = {0, nullptr};
        if (rec) wxlgGetEcidDsc(rec, &dsc);
        if (wxtxIsMissingOrEmpty(&dsc)) return wxhtInvalid;
        wxhthdrAddItem(&req->headers, wxhtH_TavrinECID, &dsc, nullptr);
        return wxhtEcidSet;
    }
    wxhthdrTokenT *t = nullptr;
    // The older header reads "id,number", so a second token is required.
    if (wxhthdrGetFirstToken(&req->headers, h, &t) != wxhtOK || !t || !t->next) return wxhtInvalid;
    if (t->name.len > 200 || t->name.len == 0) return wxhtInvalid;
    uint32_t nval = 0;
    wxtx numText = t->next->name;
    // Ten digits are enough for the largest 32-bit value, 4294967295.
    if (numText.len == 0 || numText.len > 10) return wxhtInvalid;
    for (uint32_t i = 0; i < numText.len; ++i)
        if (numText.ptr[i] < '0' || numText.ptr[i] > '9') return wxhtInvalid;
    // The largest value is refused because the + 1 below would wrap it to 0.
    if (wxtxcvtAToUwordF(&nval, &numText) != 0 || nval == 0xffffffffu) return wxhtInvalid;
    char buf[257];
    // The id is kept and the number goes up by one: "abc,5" becomes "abc,6". The longest result is
    // 200 + 1 + 10 bytes, which fits buf with its NUL.
    int n = snprintf(buf, sizeof buf, "%.*s,%u", static_cast<int>(t->name.len), t->name.ptr, nval + 1);
    if (n < 0 || n > 256) return wxhtInvalid;
    wxtx oldv = h->value;
    wxtx v = {static_cast<uint32_t>(n), buf};
    wxhthdrModifyItem(&req->headers, h, &v, 1, WXHT_MOD_REPLACE, nullptr);
    wxlgReport_Inform(11384, wxlgModHttp, wxlgSevTrace, static_cast<int>(oldv.len), oldv.ptr, static_cast<int>(h->value.len),
                      h->value.ptr);
    return wxhtEcidInherited;
}
