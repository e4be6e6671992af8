// Accept-header parsing, variant choice and entity tags.  The choice
// among a document's variants is this server's alone (the cache server
// negotiates nothing); the reading of an entity-tag list and its
// comparison are the HTTP library's, which the cache front end's
// conditional requests use too.
#include "frontend/accept/accept.h"

#include <cstdlib>
#include <cstring>

#include "http/content/content.h"
#include "http/content/scan.h"
#include "http/content/type.h"
#include "http/wxht.h"
#include "memmgr/wxmm.h"

namespace marlposta {

namespace {
// Chooses which variant of a document answers a request, and decides conditional requests by
// entity tag. Each Accept header is parsed into an AcceptArray, a set of parallel columns that
// hold a quality for each known type. x_ComputeFileChoice parses the headers first, then scores
// each candidate by type, size and language, and lets charset and encoding only rule a candidate
// out. The arrays must have been set up by AcceptArray_Init beforehand, and parsing writes the
// request's wishes into them. Entity tags are handled apart from this and share no state with it.
enum : uint32_t { kSpecExact = 3, kSpecType = 2, kSpecAll = 1 };
enum : uint32_t { kTextMax = 256 };

// Gives the position in the columns, not the id. Negative ids are refused first, because the cast
// to unsigned would turn them into large ids that could be compared.
int32_t x_Index(const AcceptArray *a, int32_t id)
{
    if (id < 0 || !a->ids) return -1;
    for (int32_t i = 0; i < a->count; ++i)
        if (a->ids[i] == static_cast<uint32_t>(id)) return i;
    return -1;
}

// A token's name or value as a terminated text, cut to the buffer.
void x_Text(const wxtx *t, char *out, uint32_t size)
{
    uint32_t n = t && t->ptr ? t->len : 0;
    if (n >= size) n = size - 1;
    if (n) memcpy(out, t->ptr, n);
    out[n] = '\0';
}

// A q value x 10000: truncated, below 0 as 0, above 1 as 1.
uint32_t x_Quality(const wxtx *value)
{
    // "0.5" gives 5000, while "0.00001" is cut to 0 and so means not acceptable.
    char text[32];
    x_Text(value, text, sizeof text);
    const double q = strtod(text, nullptr);
    // Written as a negation so that a NaN, which strtod can return, is taken as 0 like a text
    // without a number.
    if (!(q > 0)) return 0;
    if (q >= 1) return AcceptQualityOne;
    return static_cast<uint32_t>(q * 10000.0);
}

int x_StartsWithNoCase(const wxtx *t, const char *prefix)
{
    // The length test comes first because a token is not terminated. Only the prefix is compared,
    // so a longer name with the same start matches too.
    const size_t n = strlen(prefix);
    return t && t->ptr && t->len >= n && Str_strnicmp(t->ptr, prefix, n) == 0;
}

// Writes a finished range to the types it covers that a less precise
// range set (or none did).
void x_Apply(AcceptArray *a, const uint32_t *ids, int32_t n, uint32_t quality, uint32_t limit, uint32_t spec)
{
    for (int32_t k = 0; k < n; ++k) {
        const int32_t i = x_Index(a, static_cast<int32_t>(ids[k]));
        // A range replaces only what a less precise one wrote, so header order does not matter
        // between precisions: a whole-type range with q=0.5 and an exact one with q=0.25 leave the
        // exact type at 2500 either way round. Between equally precise ranges the first one stays.
        if (i < 0 || a->specificity[i] >= spec) continue;
        a->qualities[i] = quality;
        a->specificity[i] = spec;
        if (a->sizeLimits) a->sizeLimits[i] = limit;
    }
}

// Accept and Accept-Language: ranges with parameters.  lang selects the
// language lookup and reads only q.
int x_ParseRanges(AcceptArray *a, wxhtreqT *req, wxhthdrItemT *h, int lang)
{
    // An array without ids has nothing to fill and counts as parsed; a missing array, or a missing
    // request or header for a filled array, counts as a failure.
    if (!a || !req || !h || !a->ids) return a && !a->ids;
    if (a->count == 0) return 1;
    wxhthdrTokenT *tok = nullptr;
    if (wxhtreqGetFirstToken(req, h, &tok) != 0) return 0;
    // Scratch room for the ids that one range covers. Each lookup overwrites it, so a range has to
    // be applied before the next one is looked up. The loop leaves by break, not return, so that
    // the block is freed.
    uint32_t *ids = static_cast<uint32_t *>(
        wxmmMallocF(pDefaultCtx_wxmmg, static_cast<int32_t>(static_cast<uint32_t>(a->count) * sizeof(uint32_t)),
                    nullptr, WXMM_COMMENT));
    int ok = 1, open = 0;
    int32_t n = 0;
    uint32_t quality = 0, limit = AcceptNoLimit, spec = 0;
    for (; tok; tok = wxhtreqGetNextToken(h, tok)) {
        const int param = tok->delim == ';';
        if (param) {
            // A parameter needs a range before it and a value. Failure leaves earlier ranges
            // written in the array; x_ComputeFileChoice then disregards the whole kind.
            if (!open || !tok->value.ptr || tok->value.len == 0) {
                ok = 0;
                break;
            }
            if (x_StartsWithNoCase(&tok->name, "q")) quality = x_Quality(&tok->value);
            else if (!lang && tok->name.len >= 3 && x_StartsWithNoCase(&tok->name, "mxb")) {
                char text[32];
                x_Text(&tok->value, text, sizeof text);
                limit = static_cast<uint32_t>(strtoul(text, nullptr, 10));
            }
            continue;
        }
        if (tok->value.ptr && tok->value.len) {   // a value on a range
            ok = 0;
            break;
        }
        // Parameters follow their range, so its quality and limit are final only when the next
        // range begins.
        if (open) x_Apply(a, ids, n, quality, limit, spec);
        char name[kTextMax];
        x_Text(&tok->name, name, sizeof name);
        n = 0;
        if (lang) {
            Type_Lang_LookUpManyNames(name, &n, ids);
            // A name that covers one language is exact; one that covers several ranks lowest, so
            // an exact name overrides it.
            spec = n == 1 ? kSpecExact : kSpecAll;
        } else {
            const int32_t precision = Type_Mime_LookUpManyNames(name, &n, ids);
            spec = precision < 0 ? kSpecExact : precision > 0 ? kSpecType : kSpecAll;
        }
        // Reset for each range, so that one without q gets full quality and no limit instead of
        // its predecessor's.
        quality = AcceptQualityOne;
        limit = AcceptNoLimit;
        open = 1;
    }
    // The last range has no successor to trigger its writing.
    if (ok && open) x_Apply(a, ids, n, quality, limit, spec);
    wxmmFreeF(ids, WXMM_COMMENT);
    return ok;
}

// Accept-Charset and Accept-Encoding: the names the tables know, each with
// its q value; q=0 makes a name unacceptable, and the list goes on after a
// name's parameters.
int x_ParseNames(AcceptArray *a, wxhtreqT *req, wxhthdrItemT *h, int list)
{
    // Each path returns 1, so a charset or encoding header never makes its kind unusable; names
    // read before a stop keep their effect.
    if (!a || !req || !h) return 1;
    wxhthdrTokenT *tok = nullptr;
    if (wxhtreqGetFirstToken(req, h, &tok) != 0) return 1;
    int32_t current = -1;
    for (int first = 1; tok; tok = wxhtreqGetNextToken(h, tok), first = 0) {
        if (tok->delim == ';') {
            // After an unknown name current is -1, which keeps its q from landing on the name
            // before it.
            if (current >= 0 && x_StartsWithNoCase(&tok->name, "q") && tok->value.ptr && tok->value.len) {
                const uint32_t q = x_Quality(&tok->value);
                a->qualities[current] = q;
            }
            continue;
        }
        if ((!first && tok->delim != ',') || !tok->name.ptr || tok->name.len == 0) break;
        char name[kTextMax];
        x_Text(&tok->name, name, sizeof name);
        current = x_Index(a, Type_LookUpName(list, name));
        // Unlike ranges, a repeated name takes the quality of its last mention.
        if (current >= 0) a->qualities[current] = AcceptQualityOne;
    }
    return 1;
}

int x_IsDefaultCharset(int32_t id)
{
    return id >= 0 && (id == g_ContentInfo.defaultCharsets[0] || id == g_ContentInfo.defaultCharsets[1]);
}

typedef int (*x_ParseFn)(AcceptArray *, wxhtreqT *, wxhthdrItemT *);
// The row number also indexes arrays and usable in x_ComputeFileChoice, so the rows must stay in
// the order of the AcceptKind values.
const struct {
    uint32_t  header;
    x_ParseFn parse;
} kParsers[4] = {{wxhtH_Accept, AcceptArray_ParseMIMEHeader},
                 {wxhtH_AcceptLanguage, AcceptArray_ParseLangHeader},
                 {wxhtH_AcceptCharset, AcceptArray_ParseCharHeader},
                 {wxhtH_AcceptEncoding, AcceptArray_ParseEncdHeader}};
}  // namespace

int AcceptArray_Init(AcceptArray *array, int32_t count, uint32_t kind)
{
    memset(array, 0, sizeof *array);
    array->kind = kind;
    if (count <= 0) return 1;
    const uint32_t per = kind == AcceptKindMime ? 4 : 3;
    // Counted in 64 bits because the product can pass 32 bits, while the allocator takes a signed
    // 32-bit size: 200000000 MIME types would need 3200000000 bytes and are refused.
    const uint64_t bytes = uint64_t{per} * static_cast<uint32_t>(count) * sizeof(uint32_t);
    if (bytes > 0x7fffffff) return 0;
    uint32_t *blk = static_cast<uint32_t *>(
        wxmmMallocF(pDefaultCtx_wxmmg, static_cast<int32_t>(bytes), nullptr, WXMM_COMMENT));
    // One block holds all columns. For 10 MIME types it is 160 bytes, with qualities from entry
    // 10, specificity from 20 and sizeLimits from 30.
    array->ids = blk;
    array->qualities = blk + count;
    array->specificity = blk + 2 * count;
    array->sizeLimits = kind == AcceptKindMime ? blk + 3 * count : nullptr;
    int32_t n = 0;
    Type_CreateListOfTypes(static_cast<int>(kind), array->ids, &n);
    array->count = n < count ? n : count;
    for (int32_t i = 0; i < array->count; ++i) {
        array->qualities[i] = 0;
        array->specificity[i] = 0;
        if (array->sizeLimits) array->sizeLimits[i] = AcceptNoLimit;
        // 1 is the smallest quality above 0: a language nobody asked for can still be chosen when
        // nothing better exists, whereas an explicit q=0 rules it out.
        if (kind == AcceptKindLanguage) array->qualities[i] = 1;
        if (kind == AcceptKindCharset && x_IsDefaultCharset(static_cast<int32_t>(array->ids[i])))
            array->qualities[i] = 1;
    }
    return 1;
}

void AcceptArray_Dispose(AcceptArray *array)
{
    if (!array) return;
    // ids is the start of the shared block, so this frees all columns. Clearing the array makes a
    // second call harmless.
    if (array->ids) wxmmFreeF(array->ids, WXMM_COMMENT);
    memset(array, 0, sizeof *array);
}

uint32_t AcceptArray_Quality(const AcceptArray *array, int32_t id)
{
    const int32_t i = x_Index(array, id);
    // An unknown id and an unacceptable one both answer 0.
    return i < 0 ? 0 : array->qualities[i];
}

int AcceptArray_ParseMIMEHeader(AcceptArray *array, wxhtreqT *request, wxhthdrItemT *header)
{
    return x_ParseRanges(array, request, header, 0);
}

int AcceptArray_ParseLangHeader(AcceptArray *array, wxhtreqT *request, wxhthdrItemT *header)
{
    if (array)
        for (int32_t i = 0; i < array->count; ++i) array->qualities[i] = 1;
    return x_ParseRanges(array, request, header, 1);
}

int AcceptArray_ParseCharHeader(AcceptArray *array, wxhtreqT *request, wxhthdrItemT *header)
{
    return x_ParseNames(array, request, header, Type_ListCharset);
}

int AcceptArray_ParseEncdHeader(AcceptArray *array, wxhtreqT *request, wxhthdrItemT *header)
{
    return x_ParseNames(array, request, header, Type_ListEncoding);
}

uint64_t x_ScoreFileChoice(const AcceptArray arrays[4], const uint8_t usable[4], const FileScan *c)
{
    uint64_t score = AcceptQualityOne;
    if (usable[AcceptKindMime]) {
        const AcceptArray *m = &arrays[AcceptKindMime];
        const int32_t i = x_Index(m, c->type);
        if (i < 0) return 0;
        if (m->sizeLimits && static_cast<uint32_t>(c->size) > m->sizeLimits[i]) return 0;
        score = m->qualities[i];
    }
    if (c->language < 0) {
        // No language counts as half quality. With a type at 5000 this gives 25000000, which beats
        // a language at 2500 (12500000) and loses to one at 10000 (50000000).
        score *= 5000;
    } else {
        const AcceptArray *l = usable[AcceptKindLanguage] ? &arrays[AcceptKindLanguage] : &g_ContentInfo.preferredLanguages;
        const int32_t i = x_Index(l, c->language);
        // A language missing from the list leaves the score unmultiplied, which ranks it as low as
        // quality 1 but does not exclude it.
        if (i >= 0) score *= l->qualities[i];
    }
    return score;
}

int32_t x_ComputeFileChoice(AcceptArray arrays[4], wxhtreqT *request, const FileScan *const *candidates,
                            uint32_t count, uint8_t varies[4], uint8_t *single)
{
    uint8_t usable[4] = {0, 0, 0, 0};
    for (int k = 0; k < 4; ++k) {
        int any = 0, bad = 0;
        for (wxhthdrItemT *h = request ? wxhtreqFindHeader(request, kParsers[k].header) : nullptr; h;
             h = wxhtreqFindNextHeader(h)) {
            any = 1;
            if (!kParsers[k].parse(&arrays[k], request, h)) bad = 1;
        }
        // One unreadable header line discards the whole kind, even if other lines of it were good.
        usable[k] = any && !bad;
    }
    if (single) *single = 0;
    if (varies) memset(varies, 0, 4);
    int32_t best = -1;
    uint64_t bestScore = 0;
    for (uint32_t n = 0; n < count; ++n) {
        const FileScan *c = candidates[n];
        // Comparing neighbours is enough: if no neighbouring pair differs, all candidates are
        // equal in that property. Candidates that score 0 count too.
        if (varies && n > 0) {
            const FileScan *p = candidates[n - 1];
            varies[0] |= p->type != c->type;
            varies[1] |= p->language != c->language;
            varies[2] |= p->charset != c->charset;
            varies[3] |= p->encoding != c->encoding;
        }
        uint64_t score = x_ScoreFileChoice(arrays, usable, c);
        // Set before charset and encoding are checked, so it can be 1 although the result is -1.
        if (count == 1 && score > 0 && single) *single = 1;
        if (score > 0 && c->charset >= 0) {
            if (usable[AcceptKindCharset]) {
                if (AcceptArray_Quality(&arrays[AcceptKindCharset], c->charset) == 0) score = 0;
            } else if (!x_IsDefaultCharset(c->charset)) {
                score = 0;
            }
        }
        if (score > 0 && c->encoding >= 0) {
            // An encoded candidate needs an Accept-Encoding header that names its encoding;
            // without one it is never chosen.
            if (!usable[AcceptKindEncoding] || AcceptArray_Quality(&arrays[AcceptKindEncoding], c->encoding) == 0)
                score = 0;
        }
        // At equal scores the smaller file wins, and at equal sizes the earlier candidate stays.
        if (score > bestScore || (score == bestScore && score > 0 && best >= 0 && c->size < candidates[best]->size)) {
            bestScore = score;
            best = static_cast<int32_t>(n);
        }
    }
    return bestScore > 0 ? best : -1;
}

int x_CompareETags(const char *a, const char *b, int strong)
{
    // A lone "*" matches nothing here and never reaches the list comparison.
    if (!a || !b || strcmp(a, "*") == 0) return 0;
    const wxtx one{static_cast<uint32_t>(strlen(a)), const_cast<char *>(a)};
    const wxtx doc{static_cast<uint32_t>(strlen(b)), const_cast<char *>(b)};
    return ::wxhtetagListMatches(&one, &doc, !strong);
}

int Content_EntityTagsMatch(wxhtreqT *request, const char *tag, int strong, uint32_t *status)
{
    if (!request) return 1;
    const wxtx doc{tag ? static_cast<uint32_t>(strlen(tag)) : 0u, const_cast<char *>(tag)};
    // If-Match is decisive when present: either result returns, and If-None-Match is not looked
    // at.
    if (wxhthdrItemT *h = wxhtreqFindHeader(request, wxhtH_IfMatch)) {
        if (::wxhtetagListMatches(wxhtreqGetHeaderValue(h), &doc, !strong)) return 1;
        if (status) *status = 412;
        return 0;
    }
    if (wxhthdrItemT *h = wxhtreqFindHeader(request, wxhtH_IfNoneMatch)) {
        if (!::wxhtetagListMatches(wxhtreqGetHeaderValue(h), &doc, !strong)) return 1;
        const wxtx *m = wxhtreqGetMethod(request);
        // A matching If-None-Match gives 304 for GET and HEAD, and 412 for another method such as
        // PUT or for a missing one. The method is compared with case.
        const int safe = m && m->ptr &&
                         ((m->len == 3 && memcmp(m->ptr, "GET", 3) == 0) || (m->len == 4 && memcmp(m->ptr, "HEAD", 4) == 0));
        if (status) *status = safe ? 304 : 412;
        return 0;
    }
    return 1;
}

}  // namespace marlposta
