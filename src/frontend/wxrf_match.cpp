// Request-filter matchers, URL expressions, the byte-level format checks
// (NUL bytes, strict percent-encoding, double encoding) and the UTF-8 check.
// Matchers read the request and the rule and write only the per-request
// filter state; the engine logs and counts.
#include "wxrf.h"

#include <cstdio>
#include <cstring>
#include <strings.h>

#include "http/wxht.h"
#include "wxfe.h"
#include "security/wxse.h"
#include "string/wxstr.h"
#include "utl/wxut.h"

namespace {

// Views of the request that the rules read.  The decode mode is the one
// site resolution normalises with, so the views are computed once.
enum : int { kDecodeMode = 2 };

// Null stands both for no result and for a result without text, so callers need test only the
// pointer. wxrfMatchFormat hands that null on to x_FormatPart, where it counts as invalid UTF-8.
const wxtx *x_NormPath(wxhtreqT *req)
{
    const wxtx *p = wxhtreqGetNormalizedURIOnlyNoParamManip(req, kDecodeMode, nullptr);
    return p && p->ptr ? p : nullptr;
}

// The normalised path, or the raw path when the URI cannot be normalised,
// so that a URL condition is always decided on the request's own text.
wxtx x_UrlPath(wxhtreqT *req)
{
    if (const wxtx *p = x_NormPath(req)) return *p;
    const wxtx *r = wxhtreqGetRelativeURIOnly(req);
    // With neither path available the length is 0 and ptr is null, so a caller must look at the
    // length before it reads bytes.
    return r && r->ptr ? *r : wxtx{0, nullptr};
}

// The compare is exact in length and in case, unlike the one in wxrfMatchHTTPMethod.
bool x_Method(wxhtreqT *req, const char *name)
{
    const wxtx *m = wxrfClientMethod(req);
    const size_t n = strlen(name);
    return m && m->ptr && m->len == n && memcmp(m->ptr, name, n) == 0;
}

const char *x_Find(const char *text, uint32_t len, const char *pat, uint32_t patLen, uint32_t ci)
{
    // An empty pattern finds nothing, and a pattern longer than the text is settled without a
    // search.
    if (patLen == 0 || len < patLen) return nullptr;
    if (patLen == 1)
        return ci ? wxstrciFirstCharMatchF(text, len, static_cast<uint8_t>(pat[0]))
                  : wxstrcsFirstCharMatchF(text, len, static_cast<uint8_t>(pat[0]));
    return ci ? wxstrciSubstringF(text, len, pat, patLen) : wxstrcsSubstringF(text, len, pat, patLen);
}

// A header or query-string expression in a text.
bool x_ExpFound(const wxrfStringExpT *e, const char *text, uint32_t len)
{
    // Type 1 is a regular expression. It may match an empty text, so a null text is passed as "",
    // and a result of 0 from wxreExecute means a match. The plain search needs at least one byte
    // of text.
    if (e->type == 1) {
        if (!e->re) return false;
        wxtx subj{len, const_cast<char *>(text ? text : "")};
        return wxreExecute(e->re, &subj, 0) == 0;
    }
    return len > 0 && x_Find(text, len, e->exp, e->expLen, e->caseInsensitive) != nullptr;
}

inline bool x_Hex(uint8_t c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
// Valid only for characters that x_Hex accepts. Setting bit 0x20 folds upper case to lower, so 'B'
// becomes 'b' and gives 11.
inline uint32_t x_HexVal(uint8_t c)
{
    return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10;
}
// "%" and two hexadecimal digits that encode a hexadecimal digit, at i.
inline bool x_EncHex(const uint8_t *t, uint32_t len, uint32_t i)
{
    // The length test comes first, so the two digits are read only when they lie inside the text.
    // "%41" is 'A', a hexadecimal digit, and passes; "%47" is 'G' and does not.
    if (i + 3 > len || t[i] != '%' || !x_Hex(t[i + 1]) || !x_Hex(t[i + 2])) return false;
    return x_Hex(static_cast<uint8_t>(x_HexVal(t[i + 1]) * 16 + x_HexVal(t[i + 2])));
}
inline bool x_At(const uint8_t *t, uint32_t len, uint32_t i, const char *pat)
{
    const size_t n = strlen(pat);
    return i + n <= len && memcmp(t + i, pat, n) == 0;
}

bool x_NullByteAt(const uint8_t *t, uint32_t len, uint32_t i)
{
    if (t[i] == 0) return true;
    if (t[i] != '%') return false;
    // The longer patterns are "%00" with its percent sign written as "%25" and each zero either
    // plain or as "%30". "%25%300" decodes once to "%00" and a second time to a NUL byte.
    static const char *const kPats[] = {"%00", "%2500", "%250%30", "%25%300", "%25%30%30"};
    for (const char *p : kPats)
        if (x_At(t, len, i, p)) return true;
    return false;
}

// A percent sign passes only with two hexadecimal digits after it inside the text, so "%4G" fails
// and so does a "%" in the last place. A plain space fails as well.
bool x_StrictAt(const uint8_t *t, uint32_t len, uint32_t i)
{
    if (t[i] == ' ') return true;
    return t[i] == '%' && !(i + 3 <= len && x_Hex(t[i + 1]) && x_Hex(t[i + 2]));
}

// Looks for an escape that would be left over after one decoding: "%2541" becomes "%41". A "%25"
// that stands for a plain percent sign, as in "%25zz", is not counted. Either digit may itself be
// escaped, which gives the four forms tested below.
bool x_DoubleAt(const uint8_t *t, uint32_t len, uint32_t i)
{
    if (!x_At(t, len, i, "%25")) return false;
    const uint32_t j = i + 3;
    if (j + 2 <= len && x_Hex(t[j]) && x_Hex(t[j + 1])) return true;               // %25 h h
    if (j + 4 <= len && x_Hex(t[j]) && x_EncHex(t, len, j + 1)) return true;      // %25 h %hh
    // The first digit is escaped here and takes three bytes, so the second one starts at j + 3.
    // "%25%341" and "%25%34%31" both decode to "%41".
    if (x_EncHex(t, len, j)) {                                                     // %25 %hh ...
        if (j + 3 < len && x_Hex(t[j + 3])) return true;                           //   ... h
        if (x_EncHex(t, len, j + 3)) return true;                                  //   ... %hh
    }
    return false;
}

typedef bool (*x_CheckFn)(const uint8_t *t, uint32_t len, uint32_t i);
// The index is the format type. wxrfCheckForInvalidMulti uses one x for this table,
// formatTypeParts, checked and failed, so a new order here would file results under the wrong
// type.
const x_CheckFn kByteChecks[3] = {x_NullByteAt, x_StrictAt, x_DoubleAt};

// A lead byte belongs to an entry when its bits under mask equal value. The bits outside the mask
// are the first bits of the character.
struct x_UnicodePair {
    uint8_t mask, value;
};
}  // namespace

// Lead bytes of 2- to 6-byte sequences.
const x_UnicodePair wxrfUnicodeTable[5] = {{0xE0, 0xC0}, {0xF0, 0xE0}, {0xF8, 0xF0}, {0xFC, 0xF8}, {0xFE, 0xFC}};

// Returns 1 at the first bad sequence and 0 for valid text, the empty text included. For E2 82 AC
// the second entry gives n = 3 and value = 2; the next two bytes make it 0x82 and then 0x20AC.
int wxrfCheckForInvalidUnicode(const uint8_t *t, uint32_t len)
{
    for (uint32_t i = 0; i < len;) {
        const uint8_t b = t[i];
        if (b < 0x80) {
            ++i;
            continue;
        }
        uint32_t n = 0;
        uint32_t value = 0;
        for (uint32_t k = 0; k < 5; ++k)
            if ((b & wxrfUnicodeTable[k].mask) == wxrfUnicodeTable[k].value) {
                n = k + 2;
                value = b & static_cast<uint8_t>(~wxrfUnicodeTable[k].mask);
                break;
            }
        // n stays 0 for a byte that cannot lead, which is 0x80 to 0xBF, 0xFE or 0xFF. A sequence
        // cut off by the end of the text is refused here, before the loop below could read past
        // len.
        if (n == 0 || i + n > len) return 1;
        for (uint32_t k = 1; k < n; ++k) {
            if ((t[i + k] & 0xC0) != 0x80) return 1;
            value = (value << 6) | (t[i + k] & 0x3F);
        }
        // A value under 0x80 fits in one byte, so a longer spelling of it is refused: C0 AF yields
        // 0x2F.
        if (value < 0x80) return 1;
        i += n;
    }
    return 0;
}

// One scan serves each byte-level type the site checks on this part, not just the type of the
// asking rule. Results are kept as part bits in checked and failed, so wxrfMatchFormat can answer
// a later rule of another type without a new scan. An empty or null text leaves both arrays as
// they were, and the return value then reflects what failed already held.
int wxrfCheckForInvalidMulti(const uint8_t *t, uint32_t len, uint32_t formatType, const uint32_t *formatTypeParts,
                             uint32_t *checked, uint32_t *failed, uint32_t part, uint32_t bMonitor)
{
    if (len > 0 && t) {
        bool active[3] = {false, false, false};
        uint32_t nActive = 0, nFailed = 0;
        for (uint32_t x = 0; x < 3; ++x)
            if (formatTypeParts[x] & part) {
                active[x] = true;
                checked[x] |= part;
                ++nActive;
            }
        bool done = nActive == 0;
        bool runFailed[3] = {false, false, false};
        for (uint32_t i = 0; i < len && !done; ++i) {
            for (uint32_t x = 0; x < 3 && !done; ++x) {
                // A type drops out after its first failure in this run, because one bad place
                // decides the whole part.
                if (!active[x] || runFailed[x] || !kByteChecks[x](t, len, i)) continue;
                runFailed[x] = true;
                failed[x] |= part;
                ++nFailed;
                // The scan ends when no type is left to decide, or when the rule's own type fails
                // and the rule does not merely monitor. A monitor rule scans on, so the other
                // types get an answer for the rest of the text.
                if (nFailed == nActive || (x == formatType && !bMonitor)) done = true;
            }
        }
    }
    return formatType < 3 && (failed[formatType] & part) ? 1 : 0;
}

// ---------------------------------------------------------------------------
// URL expressions and matchers
// ---------------------------------------------------------------------------

int wxrfMatchUrlExps(wxrfReqStateT *rq, XMLCfg_UrlExpT **exps, uint32_t n)
{
    // A rule without URL expressions applies to every path. Otherwise one matching expression is
    // enough, and null entries are passed over.
    if (n == 0) return 1;
    const wxtx path = x_UrlPath(rq->req);
    for (uint32_t i = 0; i < n; ++i) {
        const XMLCfg_UrlExpT *u = exps[i];
        if (!u) continue;
        switch (u->type) {
        case XMLCfg_UrlExpRegex: {
            // Decided before the expression is looked at, so it holds even when re is null.
            if (u->matchAllOverride) return 1;
            wxtx subj{path.len, path.ptr ? path.ptr : const_cast<char *>("")};
            if (u->re && wxreExecute(u->re, &subj, 0) == 0) return 1;
            break;
        }
        case XMLCfg_UrlExpPrefix:
            if (path.len >= u->expLen &&
                (u->caseInsensitive ? strncasecmp(path.ptr, u->exp, u->expLen) : memcmp(path.ptr, u->exp, u->expLen)) == 0)
                return 1;
            break;
        case XMLCfg_UrlExpFileExt: {
            if (path.len == 0 || u->expLen == 0) break;
            const char *hit = x_Find(path.ptr, path.len, u->exp, u->expLen, u->caseInsensitive);
            if (!hit) break;
            // The extension must end the path or be followed by ';' or '#'. With ".jsp",
            // "/a.jsp;x" has its hit at 2, so after is 6 and finds ';'; in "/a.jspx" it finds 'x'
            // and fails. The end is tested first, so the byte at path.len is not read.
            const uint32_t after = static_cast<uint32_t>(hit - path.ptr) + u->expLen;
            if (after == path.len || path.ptr[after] == ';' || path.ptr[after] == '#') return 1;
            break;
        }
        default:
            break;
        }
    }
    return 0;
}

// The address alone decides, with no URL expressions. A request without a client address does not
// match.
int wxrfMatchSuperIP(wxrfReqStateT *rq, void *rule)
{
    auto *r = static_cast<wxrfPrivIPRuleT *>(rule);
    return rq->clientAddr && wxSecMatchIP(r->ips, r->numIps, rq->clientAddr) ? 1 : 0;
}

int wxrfMatchClientIP(wxrfReqStateT *rq, void *rule)
{
    auto *r = static_cast<wxrfClientIPRuleT *>(rule);
    if (!rq->clientAddr || !wxSecMatchIP(r->ips, r->numIps, rq->clientAddr)) return 0;
    return wxrfMatchUrlExps(rq, r->urlExps, r->numUrlExps);
}

const wxtx *wxrfClientMethod(wxhtreqT *req)
{
    // When wxfeHeadOnly holds, the current method is passed over for the original one. The method
    // rules and the GET and POST tests in this file all depend on this choice.
    return wxfeHeadOnly(req) ? wxhtreqGetOrigMethod(req) : wxhtreqGetMethod(req);
}

int wxrfMatchHTTPMethod(wxrfReqStateT *rq, void *rule)
{
    auto *r = static_cast<wxrfMethodRuleT *>(rule);
    const wxtx *m = wxrfClientMethod(rq->req);
    if (!m || !m->ptr) return 0;
    bool hit = false;
    // Lengths are compared first, so "GE" does not match "GET" and strncasecmp covers both names
    // in full.
    for (uint32_t i = 0; i < r->numMethods && !hit; ++i)
        hit = r->methods[i].len == m->len && strncasecmp(r->methods[i].ptr, m->ptr, m->len) == 0;
    return hit ? wxrfMatchUrlExps(rq, r->urlExps, r->numUrlExps) : 0;
}

int wxrfMatchURL(wxrfReqStateT *rq, void *rule)
{
    auto *r = static_cast<wxrfUrlRuleT *>(rule);
    return wxrfMatchUrlExps(rq, r->urlExps, r->numUrlExps);
}

int wxrfMatchHeaders(wxrfReqStateT *rq, void *rule)
{
    auto *r = static_cast<wxrfHeaderRuleT *>(rule);
    if (r->numUrlExps && !wxrfMatchUrlExps(rq, r->urlExps, r->numUrlExps)) return 0;
    if (!r->headerName || r->headerNameLen == 0 || !r->headerExp) return 0;
    bool found = false;
    for (wxhthdrItemT *h = wxhtreqFindFirstHeaderByName(rq->req, r->headerName); h && !found;
         h = wxhtreqFindNextHeaderByName(r->headerName, h)) {
        const wxtx *v = wxhtreqGetHeaderValue(h);
        if (!v || !v->ptr) continue;
        found = x_ExpFound(r->headerExp, v->ptr, v->len);
    }
    // With matchIfFound at 0 the rule matches when no header of that name holds the text, and so
    // also when the request has no such header.
    return found == (r->headerExp->matchIfFound != 0) ? 1 : 0;
}

int wxrfMatchQS(wxrfReqStateT *rq, void *rule)
{
    auto *r = static_cast<wxrfQueryStringRuleT *>(rule);
    const uint32_t m = rq->rfPartsMask[wxrfQueryString];
    // The URL expressions are consulted only when the mask holds the path. If it holds neither
    // query nor body, the next line lets the rule match on that alone.
    if ((m & WXRF_PART_PATH) && r->numUrlExps && !wxrfMatchUrlExps(rq, r->urlExps, r->numUrlExps)) return 0;
    if (!(m & (WXRF_PART_QUERY | WXRF_PART_BODY))) return 1;
    if (!r->queryStringExp) return 0;
    // The value ends up in rfQSWhere and picks the audit text: 2 for a hit in the query, 3 for one
    // in the body. The value 1 is stored further down, when nothing was found and the rule matches
    // on absence.
    uint32_t place = 0;
    const bool get = x_Method(rq->req, "GET"), post = x_Method(rq->req, "POST");
    if (get || post) {
        if (m & WXRF_PART_QUERY) {
            const wxtx *q = wxhtreqGetNormalizedQueryStringInURINoParamManip(rq->req, kDecodeMode, nullptr);
            // A query the normaliser could not read is searched as sent.
            if (!q || !q->ptr) q = wxhtreqGetURIQuery(rq->req);
            if (q && q->ptr && q->len && x_ExpFound(r->queryStringExp, q->ptr, q->len)) place = 2;
        }
        // The body is searched only if the query gave no hit, so text present in both is reported
        // as 2.
        if (!place && (m & WXRF_PART_BODY) && post) {
            const wxtx *b = wxhtreqGetNormalizedEntityDataNoParamManip(rq->req, kDecodeMode, nullptr);
            // Declared outside the inner block because b may point to it until the search is done.
            wxtx raw{0, nullptr};
            if (!b || !b->ptr) {
                raw.ptr = const_cast<char *>(wxhtreqGetPostBody(rq->req, &raw.len));
                b = &raw;
            }
            if (b->ptr && b->len && x_ExpFound(r->queryStringExp, b->ptr, b->len)) place = 3;
        }
    }
    if (place) {
        if (!r->queryStringExp->matchIfFound) return 0;
        rq->rfQSWhere = place;
        return 1;
    }
    if (r->queryStringExp->matchIfFound) return 0;
    rq->rfQSWhere = 1;
    return 1;
}

namespace {
// One part under one format rule; 1 when the rule's type fails for it.
int x_FormatPart(wxrfReqStateT *rq, const XMLCfg_SiteCfgT *site, uint32_t t, uint32_t part, const wxtx *text,
                 uint32_t bMonitor)
{
    // This type has no entry in kByteChecks, so it sets its own checked and failed bits instead of
    // sharing a scan.
    if (t == WXRF_FMT_UNICODE) {
        rq->rfFormatChecked[t] |= part;
        // Text the normaliser could not decode cannot be shown to be valid.
        if (!text || !text->ptr || wxrfCheckForInvalidUnicode(reinterpret_cast<const uint8_t *>(text->ptr), text->len)) {
            rq->rfFormatFailed[t] |= part;
            return 1;
        }
        return 0;
    }
    if (!text || !text->ptr) return 0;
    return wxrfCheckForInvalidMulti(reinterpret_cast<const uint8_t *>(text->ptr), text->len, t, site->formatChecks,
                                    rq->rfFormatChecked, rq->rfFormatFailed, part, bMonitor);
}
}  // namespace

int wxrfMatchFormat(wxrfReqStateT *rq, void *rule)
{
    auto *r = static_cast<wxrfFormatRuleT *>(rule);
    const uint32_t t = r->formatType;
    const XMLCfg_SiteCfgT *site = wxrfSiteRecord(rq->siteIndex);
    // The range must be tested before t indexes formatChecks on the next line.
    if (t > WXRF_FMT_UNICODE || !site) return 0;
    uint32_t c = rq->rfPartsMask[wxrfFormat] & site->formatChecks[t];
    if (!c) return 0;
    // An earlier rule's scan may already have answered for some parts. A known failure matches at
    // once, and rfFormatWhere can then hold several part bits. Known good parts are taken out of
    // c, so only the rest is scanned.
    if (rq->bRFFormatChecked) {
        const uint32_t f = c & rq->rfFormatChecked[t];
        if (f) {
            if (f & rq->rfFormatFailed[t]) {
                rq->rfFormatWhere = f & rq->rfFormatFailed[t];
                return 1;
            }
            if (c == f) return 0;
            c &= ~f;
        }
    }
    const uint32_t mon = r->common ? r->common->monitor : 0;
    wxhtreqT *req = rq->req;
    if (c & WXRF_PART_PATH) {
        rq->bRFFormatChecked = 1;
        // The byte checks look for percent sequences, so they need the path as sent. The UTF-8
        // check reads the decoded path, and a null there counts as a failure.
        const wxtx *text = t == WXRF_FMT_UNICODE ? x_NormPath(req) : wxhtreqGetRelativeURIOnly(req);
        if (x_FormatPart(rq, site, t, WXRF_PART_PATH, text, mon)) {
            rq->rfFormatWhere = WXRF_PART_PATH;
            return 1;
        }
    }
    if (!(c & (WXRF_PART_QUERY | WXRF_PART_BODY))) return 0;
    const bool get = x_Method(req, "GET"), post = x_Method(req, "POST");
    if (!get && !post) return 0;
    if (c & WXRF_PART_QUERY) {
        const wxtx *raw = wxhtreqGetURIQuery(req);
        const wxtx *text = raw;
        if (t == WXRF_FMT_UNICODE) {
            const wxtx *q = wxhtreqGetNormalizedQueryStringInURINoParamManip(req, kDecodeMode, nullptr);
            // A query that has bytes but no normalised form becomes null, which x_FormatPart
            // reports as invalid.
            text = q && q->ptr ? q : (raw && raw->len ? nullptr : raw);
        }
        const bool present = raw && raw->ptr && raw->len;
        if (present) {
            rq->bRFFormatChecked = 1;
            if (x_FormatPart(rq, site, t, WXRF_PART_QUERY, text, mon)) {
                rq->rfFormatWhere = WXRF_PART_QUERY;
                return 1;
            }
        }
    }
    if (c & WXRF_PART_BODY) {
        // A GET is taken to have no body. Marking the body as checked for all four types, without
        // a failure, lets later rules be answered from the stored bits.
        if (get) {
            rq->bRFFormatChecked = 1;
            for (uint32_t x = 0; x < 4; ++x)
                if (site->formatChecks[x] & WXRF_PART_BODY) rq->rfFormatChecked[x] |= WXRF_PART_BODY;
        } else {
            wxtx raw{0, nullptr};
            raw.ptr = const_cast<char *>(wxhtreqGetPostBody(req, &raw.len));
            const wxtx *text = &raw;
            if (t == WXRF_FMT_UNICODE) {
                const wxtx *b = wxhtreqGetNormalizedEntityDataNoParamManip(req, kDecodeMode, nullptr);
                text = b && b->ptr ? b : (raw.len ? nullptr : &raw);
            }
            // An empty body is neither checked nor marked as checked.
            if (raw.ptr && raw.len) {
                rq->bRFFormatChecked = 1;
                if (x_FormatPart(rq, site, t, WXRF_PART_BODY, text, mon)) {
                    rq->rfFormatWhere = WXRF_PART_BODY;
                    return 1;
                }
            }
        }
    }
    return 0;
}

// ---------------------------------------------------------------------------
// Request-information texts
// ---------------------------------------------------------------------------

void wxrfRequestInfoAuditHTTPMethod(wxrfReqStateT *rq, char *buf, uint32_t cap, uint32_t *len)
{
    const wxtx *m = wxrfClientMethod(rq->req);
    // The method text carries its own length, so the precision limits what is read. snprintf
    // returns the length it wanted to write: with cap 16 and a text of 20, 15 characters are
    // stored and *len becomes 15. cap must be at least 1.
    int n = snprintf(buf, cap, "[%s %.*s]", wxrfHTTPMethodInfoIntroText, m && m->ptr ? static_cast<int>(m->len) : 0,
                     m && m->ptr ? m->ptr : "");
    *len = n < 0 ? 0 : (static_cast<uint32_t>(n) < cap ? static_cast<uint32_t>(n) : cap - 1);
}

void wxrfRequestInfoAuditQS(wxrfReqStateT *rq, char *buf, uint32_t cap, uint32_t *len)
{
    *len = 0;
    buf[0] = '\0';
    // 0 means that no query-string rule left a place; only 1 to 3 pick a text.
    if (rq->rfQSWhere == 0 || rq->rfQSWhere > 3) return;
    int n = snprintf(buf, cap, "[%s]", wxrfQueryStringInfoText[rq->rfQSWhere]);
    *len = n < 0 ? 0 : (static_cast<uint32_t>(n) < cap ? static_cast<uint32_t>(n) : cap - 1);
}

void wxrfRequestInfoAuditFormat(wxrfReqStateT *rq, char *buf, uint32_t cap, uint32_t *len)
{
    *len = 0;
    buf[0] = '\0';
    // rfFormatWhere may combine parts when wxrfMatchFormat answers from stored bits, so the table
    // reduces it to one text: 3 gives slot 1 and 6 gives slot 2. Slot 0 leaves the text empty.
    static const uint32_t kSlot[8] = {0, 1, 2, 1, 3, 0, 2, 1};
    const uint32_t w = rq->rfFormatWhere;
    if (w == 0 || w > 7 || kSlot[w] == 0) return;
    int n = snprintf(buf, cap, "[%s %s]", wxrfFormatInfoIntroText, wxrfFormatInfoText[kSlot[w]]);
    *len = n < 0 ? 0 : (static_cast<uint32_t>(n) < cap ? static_cast<uint32_t>(n) : cap - 1);
}
