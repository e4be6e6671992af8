// The surrogate headers of a response: Surrogate-Control, whose
// directives steer caching, variation, assembly and compression, and
// Surrogate-Key, whose search keys let invalidations find a document;
// their accessors, the value rebuilt for a downstream surrogate, and the
// in-place edits (vode_inline removed, one search key removed).
#include "wxht_int.h"

#include <cstdio>
#include <cstring>

#include "config/xmlcfg.h"
#include "logging/wxlg.h"
#include "memmgr/wxmm.h"

namespace {
// The parameter is uint8_t so that a byte above 0x7f indexes the table at 128 to 255 instead of at
// a negative offset.
int x_Blank(uint8_t c) { return g_isspace_wxstr[c] != 0 || c == ' ' || c == '\t'; }

// Copies nothing: the result points into p, so it lives as long as the header text does. An
// all-blank input comes back with length 0, which callers test instead of a null pointer.
wxtx x_Trim(const char *p, uint32_t n)
{
    while (n && x_Blank(static_cast<uint8_t>(*p))) ++p, --n;
    while (n && x_Blank(static_cast<uint8_t>(p[n - 1]))) --n;
    return wxtx{n, const_cast<char *>(p)};
}

// The lengths must agree before the bytes are compared, so "age" does not match the start of a
// longer word.
int x_Is(const wxtx &t, const char *word)
{
    uint32_t n = static_cast<uint32_t>(strlen(word));
    return t.len == n && wxstrciEqualF(t.ptr, n, word, n);
}

// The index of the double quote that closes the one at q, or n.
uint32_t x_CloseQuote(const char *p, uint32_t n, uint32_t q)
{
    // Starting at q + 1 keeps p[i - 1] inside the text. A quote directly after a backslash is
    // taken as part of the text and does not close it.
    for (uint32_t i = q + 1; i < n; ++i)
        if (p[i] == '"' && p[i - 1] != '\\') return i;
    return n;
}

uint32_t x_SkipBlanks(const char *p, uint32_t n, uint32_t i)
{
    while (i < n && x_Blank(static_cast<uint8_t>(p[i]))) ++i;
    return i;
}

// x_DirEnd means that nothing but blanks and a separator was left. x_DirBad means that a quote or
// parenthesis is not closed; then *ds is set, but *de and *pos are not.
enum { x_DirOk = 0, x_DirEnd = 1, x_DirBad = -1 };

// One directive of a Surrogate-Control value from *pos: its bytes
// [*ds, *de) (possibly empty), *pos moved past it and its separator.
int wxhtresStrtokSurrCtrl(const char *p, uint32_t n, uint32_t *pos, uint32_t *ds, uint32_t *de)
{
    uint32_t i = x_SkipBlanks(p, n, *pos);
    // At most one separator is taken here. A second one in a row is therefore seen as an empty
    // directive and not swallowed silently.
    if (i < n && (p[i] == ',' || p[i] == ';')) i = x_SkipBlanks(p, n, i + 1);
    if (i >= n) {
        *pos = n;
        return x_DirEnd;
    }
    *ds = i;
    // *pos stays on the comma and *de equals *ds, which is how callers recognise an empty
    // directive. They step over the comma themselves.
    if (p[i] == ',') {   // an empty directive
        *de = i;
        *pos = i;
        return x_DirOk;
    }
    // seenEq tells a quoted name from a quoted value. closed is set once a quoted value or a
    // parenthesised list has ended the directive, so that the separator behind it can be consumed
    // as well.
    int seenEq = 0, closed = 0;
    while (i < n) {
        char c = p[i];
        if (c == '"') {
            uint32_t q = x_CloseQuote(p, n, i);
            if (q == n) return x_DirBad;
            i = q + 1;
            // A closed quote after '=' is the end of the value. Before '=' it was only the name,
            // as in "content"="x", and reading goes on if '=' follows.
            if (seenEq) {
                closed = 1;
                break;
            }
            uint32_t k = x_SkipBlanks(p, n, i);
            if (k < n && p[k] == '=') {
                seenEq = 1;
                i = x_SkipBlanks(p, n, k + 1);
                continue;
            }
            break;
        }
        // Blanks around the first '=' belong to the directive, so "max-age = 60" is one piece. Any
        // other blank ends it, so "max-age=60 no-store" gives two directives.
        if (x_Blank(static_cast<uint8_t>(c))) {
            uint32_t k = x_SkipBlanks(p, n, i);
            if (!seenEq && k < n && p[k] == '=') {
                seenEq = 1;
                i = x_SkipBlanks(p, n, k + 1);
                continue;
            }
            break;
        }
        if (c == '=' && !seenEq) {
            seenEq = 1;
            i = x_SkipBlanks(p, n, i + 1);
            continue;
        }
        // The list is jumped over as a whole, because blanks and commas inside the parentheses
        // would otherwise cut the directive apart.
        if (c == '(') {
            const char *r = static_cast<const char *>(memchr(p + i, ')', n - i));
            if (!r) return x_DirBad;
            i = static_cast<uint32_t>(r - p) + 1;
            // One more group may follow after a ';': "name(list)".
            uint32_t k = x_SkipBlanks(p, n, i);
            if (k < n && p[k] == ';') {
                uint32_t g = x_SkipBlanks(p, n, k + 1), o = g;
                // The second group needs a name directly before its '('. In
                // "vary=headers(a);cookies(b)" the scan stops at the '(' after cookies and both
                // groups stay together; in "vary=headers(a);max-age=5" it finds no '(' and max-age
                // is left for the next call.
                while (o < n && p[o] != '(' && p[o] != ',' && p[o] != ';' && !x_Blank(static_cast<uint8_t>(p[o])))
                    ++o;
                if (o < n && p[o] == '(' && o > g) {
                    const char *r2 = static_cast<const char *>(memchr(p + o, ')', n - o));
                    if (!r2) return x_DirBad;
                    i = static_cast<uint32_t>(r2 - p) + 1;
                }
            }
            closed = 1;
            break;
        }
        if (c == ',' || c == ';') break;
        ++i;
    }
    *de = i;
    // After a closed value *pos moves past the separator, while *de stays before it. Code that
    // needs to know which separator followed has to look from *de, as x_DeviceToken does.
    if (closed) {
        uint32_t k = x_SkipBlanks(p, n, i);
        if (k < n && (p[k] == ',' || p[k] == ';')) i = k + 1;
    }
    *pos = i;
    return x_DirOk;
}

// A name or value without its quotes; unescaped into ctx when it holds a
// backslash.  0, or -1 for a quote that is not closed.
int x_Unquote(wxmmCtx *ctx, wxtx *t)
{
    // Text that does not begin with a quote is left as it is, and that counts as success.
    if (!t->len || t->ptr[0] != '"') return 0;
    uint32_t q = x_CloseQuote(t->ptr, t->len, 0);
    if (q == t->len) return -1;
    // q is the index of the closing quote, so for "yes" with its quotes q is 4 and the length is
    // 3. Bytes behind the closing quote are dropped.
    wxtx in = {q - 1, t->ptr + 1};
    if (!memchr(in.ptr, '\\', in.len)) {
        *t = in;
        return 0;
    }
    // Unescaping can only shorten the text, so the input length is enough room. The result has no
    // terminating zero and must be used with its length.
    char *o = static_cast<char *>(wxmmMallocF(ctx, static_cast<int32_t>(in.len ? in.len : 1), nullptr, WXMM_COMMENT));
    uint32_t w = 0;
    for (uint32_t i = 0; i < in.len; ++i) {
        if (in.ptr[i] == '\\' && i + 1 < in.len) ++i;
        else if (in.ptr[i] == '\\') continue;
        o[w++] = in.ptr[i];
    }
    *t = wxtx{w, o};
    return 0;
}

// Name and value of a directive's bytes (the first '=' outside quotes).
void x_SplitDirective(const char *p, uint32_t n, wxtx *name, wxtx *value, int *hasValue)
{
    // A quoted name is skipped first, so that an '=' inside the quotes does not split the
    // directive.
    uint32_t i = 0;
    if (n && p[0] == '"') {
        uint32_t q = x_CloseQuote(p, n, 0);
        i = q < n ? q + 1 : n;
    }
    while (i < n && p[i] != '=') ++i;
    *name = x_Trim(p, i);
    // "name" and "name=" both end with *hasValue 0. A value of two quotes has length 2 at this
    // point and counts as present; it turns empty only in x_Unquote.
    if (i >= n) {
        *value = wxtx{0, const_cast<char *>(p + n)};
        *hasValue = 0;
        return;
    }
    *value = x_Trim(p + i + 1, n - i - 1);
    *hasValue = value->len != 0;
}

// Reads a number of seconds through a 32-bit conversion. A negative result becomes 0; empty or
// unconvertible text gives -1 and leaves *out alone.
int x_I64(const wxtx &v, int64_t *out)
{
    wxtx t = x_Trim(v.ptr, v.len);
    int32_t x = 0;
    if (!t.len || wxtxcvtAToSwordF(&x, &t) != 0) return -1;
    *out = x < 0 ? 0 : x;
    return 0;
}

void x_AddVary(wxmmCtx *ctx, wxhtresVaryByT **head, wxhtresVaryByT **tail, uint32_t *count, wxtx word)
{
    auto *v = static_cast<wxhtresVaryByT *>(wxmmMallocF(ctx, sizeof(wxhtresVaryByT), &initValZero_wxmmg, WXMM_COMMENT));
    // A trailing "/f" marks the name as forced and is cut off: "Accept/f" becomes "Accept" with
    // forced 1. The length test keeps a bare "/f" as an ordinary name.
    if (word.len > 2 && word.ptr[word.len - 2] == '/' && (word.ptr[word.len - 1] == 'f')) {
        v->forced = 1;
        word.len -= 2;
    }
    v->name = word;
    if (*tail) (*tail)->next = v;
    else *head = v;
    *tail = v;
    ++*count;
}

// Reads groups such as "headers(Accept Cookie/f);cookies(sid)". Words are appended to the lists of
// the response, so a second vary directive adds to the first. Groups with another name are passed
// over.
void x_Vary(wxhtresT *res, const wxtx &value)
{
    wxhtresSurrCtrlT *s = &wxhtresDv(res)->surr;
    uint32_t i = 0;
    const char *p = value.ptr;
    const uint32_t n = value.len;
    while (i < n) {
        uint32_t e = i;
        while (e < n && p[e] != ';') ++e;
        const char *open = static_cast<const char *>(memchr(p + i, '(', e - i));
        if (open) {
            wxtx name = x_Trim(p + i, static_cast<uint32_t>(open - (p + i)));
            const char *close = static_cast<const char *>(memchr(open, ')', p + e - open));
            // Without a ')' the list runs to the end of the group, which is the next ';' or the
            // end of the value.
            uint32_t ll = static_cast<uint32_t>((close ? close : p + e) - open - 1);
            wxtx list = x_Trim(open + 1, ll);
            int headers = x_Is(name, "headers"), cookies = x_Is(name, "cookies");
            for (uint32_t k = 0; (headers || cookies) && k < list.len;) {
                while (k < list.len && list.ptr[k] == ' ') ++k;
                uint32_t w = k;
                while (w < list.len && list.ptr[w] != ' ') ++w;
                if (w > k) {
                    wxtx word = {w - k, list.ptr + k};
                    if (headers) x_AddVary(res->memCtx, &s->varyHeaders, &s->varyHeadersTail, &s->varyHeaderCount, word);
                    else x_AddVary(res->memCtx, &s->varyCookies, &s->varyCookiesTail, &s->varyCookieCount, word);
                }
                k = w;
            }
        }
        i = e + 1;
    }
}

void x_ReportMalformed(const wxhthdrItemT *it, const wxtx &name)
{
    uint32_t ln = it->line.len;
    while (ln && (it->line.ptr[ln - 1] == '\n' || it->line.ptr[ln - 1] == '\r')) --ln;
    // The name is cut to 64 bytes and the line to 200, so one oversized header cannot flood the
    // log. Lengths are passed with the pointers because header text is not zero-terminated.
    uint32_t nn = name.len < 64 ? name.len : 64;
    uint32_t lc = ln < 200 ? ln : 200;
    wxlgReport_Inform(11489, wxlgModHttp, wxlgSevWarning, static_cast<int>(nn), name.ptr ? name.ptr : "",
                      static_cast<int>(lc), it->line.ptr);
}

// Reads one directive; 0, or -1 when it makes the header malformed.
int x_Directive(wxhtresT *res, const wxhthdrItemT *it, wxtx name, wxtx value, int hasValue)
{
    wxhtresSurrCtrlT *s = &wxhtresDv(res)->surr;
    if (x_Unquote(res->memCtx, &name) != 0) return -1;
    // The raw text keeps its quotes and escapes. x_Build writes it back unchanged, so a downstream
    // surrogate gets the quoting that was received.
    wxtx raw = value;
    if (x_Unquote(res->memCtx, &value) != 0) return -1;
    if (x_Is(name, "content")) {
        s->content = hasValue ? value : WXTX_EMPTY_STRING;
        s->contentRaw = hasValue ? raw : WXTX_EMPTY_STRING;
        s->contentPresent = 1;
        // All bits set means that the features are not yet worked out;
        // wxhtresGetSurrogateControlFeatures computes them on first use. A later content directive
        // resets the mark, so a result from earlier content is not reused.
        s->contentFeatures = 0xffffffffu;
    } else if (x_Is(name, "max-age")) {
        if (!hasValue) return -1;
        wxtx v = x_Trim(value.ptr, value.len);
        const char *plus = static_cast<const char *>(memchr(v.ptr, '+', v.len));
        int64_t a = 0, e = 0;
        // "600+30" gives 600 seconds and an extension of 30. The plus must have something behind
        // it to count as a divider. Without one the extension stays 0.
        if (plus && plus + 1 < v.ptr + v.len) {
            wxtx first = {static_cast<uint32_t>(plus - v.ptr), v.ptr};
            wxtx second = {static_cast<uint32_t>(v.ptr + v.len - plus - 1), const_cast<char *>(plus + 1)};
            if (x_I64(first, &a) != 0 || x_I64(second, &e) != 0) return -1;
        } else if (x_Is(v, "infinity")) {
            a = 0x7fffffff;
        } else if (x_I64(v, &a) != 0) {
            return -1;
        }
        // The fields are written only after both numbers have converted, so a malformed max-age
        // leaves an earlier one intact.
        s->maxAge.seconds = a;
        s->maxAge.extension = e;
        s->maxAgePresent = 1;
        s->maxAgeRaw = raw;
    } else if (x_Is(name, "age")) {
        int64_t a = 0;
        if (!hasValue || x_I64(value, &a) != 0) return -1;
        s->age = a;
        s->agePresent = 1;
    } else if (x_Is(name, "no-store")) {
        s->noStore = s->noStorePresent = 1;
    } else if (x_Is(name, "environment")) {
        s->environment = s->environmentPresent = 1;
    } else if (x_Is(name, "vode_inline")) {
        s->vodeInline = 1;
    } else if (x_Is(name, "compress")) {
        // 1 stands for yes and 2 for no, which leaves 0 for a header that said nothing. Any other
        // value makes the header malformed.
        if (hasValue && x_Is(value, "yes")) s->compress = 1;
        else if (hasValue && x_Is(value, "no")) s->compress = 2;
        else return -1;
    } else if (x_Is(name, "store-POST")) {
        if (!hasValue || (raw.len == 2 && raw.ptr[0] == '"' && raw.ptr[1] == '"') || value.len == 0) return -1;
        s->storePOST = value;
        s->storePOSTRaw = raw;
    } else if (x_Is(name, "vary")) {
        if (!hasValue) return -1;
        x_Vary(res, value);
    } else if (x_Is(name, "version")) {
        if (!hasValue) return -1;
        wxtx v = x_Trim(value.ptr, value.len);
        // The value is a name and an optional tag divided by the first space: "v2 abc" gives name
        // "v2" and tag "abc". An empty name is malformed, a missing tag is not.
        const char *sp = static_cast<const char *>(memchr(v.ptr, ' ', v.len));
        wxtx nm = sp ? x_Trim(v.ptr, static_cast<uint32_t>(sp - v.ptr)) : v;
        wxtx tag = sp ? x_Trim(sp + 1, static_cast<uint32_t>(v.ptr + v.len - sp - 1)) : WXTX_EMPTY_STRING;
        if (!nm.len) return -1;
        s->versionRaw = raw;
        s->versionName = nm;
        s->versionEtag = tag;
    } else if (x_Is(name, "secure-view")) {
        s->secureView = 1;
    } else if (x_Is(name, "view-granted")) {
        // An authentication directive without a value does not match the next test and ends in the
        // last branch, where it is logged like an unknown name and does not spoil the header.
        s->viewGranted = 1;
    } else if (x_Is(name, "authentication") && hasValue) {
        s->authentication = x_Is(value, "tavrin-sso") ? 2 : x_Is(value, "http-basic") ? 1
                            : x_Is(value, "http-digest") ? 3 : 4;
    } else {
        // Unknown directives are logged at debug level and still return 0, so the directives after
        // them are read.
        uint32_t ln = it->line.len < 200 ? it->line.len : 200;
        uint32_t nn = name.len < 64 ? name.len : 64;
        wxlgReport_Inform(11490, wxlgModHttp, wxlgSevDebug, static_cast<int>(nn), name.ptr ? name.ptr : "",
                          static_cast<int>(ln), it->line.ptr);
    }
    return 0;
}

// A piece of the rebuilt value, joined with ", ".
struct x_Out {
    // With p null nothing is stored and len only adds up the size needed. count is the number of
    // pieces begun and decides where a ", " goes.
    char    *p;
    uint32_t size, len, count;
};

void x_Put(x_Out *o, const char *bytes, uint32_t n)
{
    // len grows even when the bytes do not fit or there is no buffer; the measuring pass depends
    // on this.
    if (o->p && o->len + n <= o->size) memcpy(o->p + o->len, bytes, n);
    o->len += n;
}
void x_PutS(x_Out *o, const char *s) { x_Put(o, s, static_cast<uint32_t>(strlen(s))); }
void x_Start(x_Out *o)
{
    // The first piece sees count 0 and writes no separator.
    if (o->count++) x_PutS(o, ", ");
}

void x_PutVaryList(x_Out *o, const wxhtresVaryByT *v)
{
    for (int first = 1; v; v = v->next, first = 0) {
        if (!first) x_PutS(o, " ");
        x_Put(o, v->name.ptr, v->name.len);
        // Puts back the "/f" that x_AddVary removed, so that the next reader sees the same forced
        // mark.
        if (v->forced) x_PutS(o, "/f");
    }
}

// The groups are joined with ';' and written without quotes, a form that wxhtresStrtokSurrCtrl
// reads back as one directive. Nothing is written, not even a separator, when both lists are
// empty.
void x_PutVary(x_Out *o, const wxhtresSurrCtrlT *s)
{
    if (!s->varyHeaderCount && !s->varyCookieCount) return;
    x_Start(o);
    x_PutS(o, "vary=");
    if (s->varyHeaderCount) {
        x_PutS(o, "headers(");
        x_PutVaryList(o, s->varyHeaders);
        x_PutS(o, ")");
    }
    if (s->varyCookieCount) {
        if (s->varyHeaderCount) x_PutS(o, ";");
        x_PutS(o, "cookies(");
        x_PutVaryList(o, s->varyCookies);
        x_PutS(o, ")");
    }
}

// Runs twice for each buffer, first to measure and then to write, so it must emit the same bytes
// for the same input. It has no piece for environment or authentication.
void x_Build(const wxhtresSurrCtrlT *s, x_Out *o, int noCache)
{
    char num[32];
    if (s->contentPresent) {
        x_Start(o);
        x_PutS(o, "content=");
        x_Put(o, s->contentRaw.ptr, s->contentRaw.len);
    }
    if (!noCache && s->maxAgePresent) {
        x_Start(o);
        x_PutS(o, "max-age=");
        x_Put(o, s->maxAgeRaw.ptr, s->maxAgeRaw.len);
    }
    if (s->agePresent) {
        x_Start(o);
        // "age=" with the longest 64-bit number takes 4 + 20 characters and a zero, 25 bytes,
        // which fits in num.
        snprintf(num, sizeof num, "age=%llu", static_cast<unsigned long long>(s->age));
        x_PutS(o, num);
    }
    // With noCache set, no-store is written whether or not it was received, and it takes the place
    // of max-age, which was left out above.
    if (noCache || s->noStorePresent) {
        x_Start(o);
        x_PutS(o, "no-store");
    }
    x_PutVary(o, s);
    if (s->vodeInline) {
        x_Start(o);
        x_PutS(o, "vode_inline");
    }
    if (s->compress) {
        x_Start(o);
        x_PutS(o, s->compress == 1 ? "compress=yes" : "compress=no");
    }
    if (s->storePOSTRaw.len) {
        x_Start(o);
        x_PutS(o, "store-POST=");
        x_Put(o, s->storePOSTRaw.ptr, s->storePOSTRaw.len);
    }
    // Version, secure-view and view-granted are not passed on in the no-cache form.
    if (noCache) return;
    if (s->versionRaw.len) {
        x_Start(o);
        x_PutS(o, "version=");
        x_Put(o, s->versionRaw.ptr, s->versionRaw.len);
    }
    if (s->secureView) {
        x_Start(o);
        x_PutS(o, "secure-view");
    }
    if (s->viewGranted) {
        x_Start(o);
        x_PutS(o, "view-granted");
    }
}

char *x_ToBuffer(wxhtresT *res, wxmmCtx *ctx, uint32_t *outLen, int noCache)
{
    x_Out size = {nullptr, 0, 0, 0};
    x_Build(&wxhtresDv(res)->surr, &size, noCache);
    // The extra byte is for the final zero, which *outLen does not count. With no directives to
    // write the result is an empty string, not null.
    char *p = static_cast<char *>(wxmmMallocF(ctx, static_cast<int32_t>(size.len + 1), nullptr, WXMM_COMMENT));
    x_Out o = {p, size.len, 0, 0};
    x_Build(&wxhtresDv(res)->surr, &o, noCache);
    p[o.len] = '\0';
    if (outLen) *outLen = o.len;
    return p;
}
// The device token by which this cache names itself in the
// Surrogate-Capability header of its origin requests ("tvrn=...").
constexpr char x_OwnDeviceToken[] = "tvrn";

// This list has to name the same directives as x_Directive. If one were missing here, then in
// "no-store;newname" the second name would be taken for a device token, and no-store would be
// ignored as meant for another device.
int x_KnownDirective(const wxtx &name)
{
    static const char *const known[] = {"content", "max-age", "age", "no-store", "environment", "vode_inline",
                                        "compress", "store-POST", "vary", "version", "secure-view",
                                        "view-granted", "authentication"};
    for (const char *k : known)
        if (x_Is(name, k)) return 1;
    return 0;
}

// A directive targeted at a device ("directive;device-token", Edge
// Architecture 1.0) is followed by ';' and a bare token that names no
// directive.  Returns 1 with *pos moved past the token and *own telling
// whether the token is this cache's own; 0 when no token follows.
int x_DeviceToken(const char *p, uint32_t n, uint32_t de, uint32_t *pos, int *own)
{
    // Looks from the directive's end and not from *pos, because *pos may already be past the ';'.
    // A comma here means that an ordinary directive follows.
    const uint32_t k = x_SkipBlanks(p, n, de);
    if (k >= n || p[k] != ';') return 0;
    // The reading is tried on a copy of the position. On each return of 0 *pos is untouched, and
    // the caller reads the same bytes again as a directive of their own.
    uint32_t next = *pos, ds = 0, e = 0;
    if (wxhtresStrtokSurrCtrl(p, n, &next, &ds, &e) != x_DirOk || e == ds) return 0;
    wxtx name, value;
    int hasValue = 0;
    x_SplitDirective(p + ds, e - ds, &name, &value, &hasValue);
    // In "no-store;max-age=60" the second part has a value and in "no-store;vary" it is a known
    // name, so neither is a token. In "max-age=60;tvrn" it is a token, and *own becomes 1.
    if (hasValue || !name.len || x_KnownDirective(name)) return 0;
    for (uint32_t i = 0; i < name.len; ++i) {
        const char c = name.ptr[i];
        if (c == '"' || c == '(' || c == ')' || c == '=' || x_Blank(static_cast<uint8_t>(c))) return 0;
    }
    *own = x_Is(name, x_OwnDeviceToken);
    *pos = next;
    return 1;
}
}  // namespace

// Results go straight into the response's surr fields. Several headers add up: a repeated
// directive overwrites its field, while the vary lists grow.
void wxhtresParseSurrogateControl(wxhtresT *res, wxhthdrItemT *item)
{
    const char *p = item->value.ptr;
    const uint32_t n = item->value.len;
    uint32_t pos = 0;
    for (;;) {
        uint32_t ds = 0, de = 0;
        int r = wxhtresStrtokSurrCtrl(p, n, &pos, &ds, &de);
        if (r == x_DirEnd) return;
        wxtx name, value;
        int hasValue = 0;
        if (r == x_DirOk) {
            if (de == ds) {
                // The tokenizer leaves the position on the comma of an empty directive, so it is
                // stepped over here.
                if (pos < n && p[pos] == ',') ++pos;
                continue;
            }
            x_SplitDirective(p + ds, de - ds, &name, &value, &hasValue);
            // A directive meant for another device is not this cache's.
            int own = 1;
            // own starts as 1, so a directive without a token applies. x_DeviceToken has moved pos
            // past the token in either case, which keeps the token from being read as a directive.
            if (x_DeviceToken(p, n, de, &pos, &own) && !own) continue;
            if (x_Directive(res, item, name, value, hasValue) == 0) continue;
        } else {
            // After x_DirBad de was not set, so the name for the report is taken from everything
            // between ds and the end of the value.
            x_SplitDirective(p + ds, n - ds, &name, &value, &hasValue);
        }
        // Directives read before stay; the rest of this header is lost.
        x_ReportMalformed(item, name);
        return;
    }
}

// Collects the quoted texts in the parentheses of a Search-Key token. Keys linked before a
// malformed spot stay in the list even though wxhtInvalid is returned.
int wxhtresParseSurrogateKey(wxhtresT *res, wxhthdrItemT *item)
{
    wxhthdrTokenT *t = nullptr;
    if (wxhthdrGetFirstToken(&res->headers, item, &t) != wxhtOK) {
        uint32_t n = item->line.len;
        while (n && (item->line.ptr[n - 1] == '\n' || item->line.ptr[n - 1] == '\r')) --n;
        if (!wxhtQuietParse) wxhtresReport12402(item->line.ptr, n);
        return wxhtInvalid;
    }
    const XMLCfg_GlobalCachingRulesT *g = globalCfg.globalCachingRules;
    // Without a configured option the limit is 0, and then the first key already exceeds it.
    uint32_t limit = (g && g->searchKeyOptions) ? g->searchKeyOptions->maxSearchKeysPerDoc : 0;
    uint32_t taken = 0;
    // The list's end, where this header's keys go after those of the
    // headers before it.
    wxhtresSearchKeyT *tail = res->searchKeys;
    while (tail && tail->next) tail = tail->next;
    for (; t; t = t->next) {
        if (!x_Is(t->name, "Search-Key")) continue;
        const char *p = t->value.ptr;
        uint32_t n = t->value.len;
        const char *open = n ? static_cast<const char *>(memchr(p, '(', n)) : nullptr;
        if (!open) return wxhtInvalid;
        uint32_t i = static_cast<uint32_t>(open - p);
        // The search starts at the parenthesis, so a quote in front of it is not taken for the
        // start of a key.
        const char *q = static_cast<const char *>(memchr(p + i, '"', n - i));
        if (!q) return wxhtInvalid;
        i = static_cast<uint32_t>(q - p);
        for (;;) {
            // Quotes are paired strictly in turn. In ("a" "bc") the first key lies between offsets
            // 1 and 3, the next opening quote is at 5, and the second key lies between 5 and 8
            // with length 2.
            const char *close = static_cast<const char *>(memchr(p + i + 1, '"', n - i - 1));
            if (!close) return wxhtInvalid;
            auto *k = static_cast<wxhtresSearchKeyT *>(
                wxmmMallocF(res->memCtx, sizeof(wxhtresSearchKeyT), &initValZero_wxmmg, WXMM_COMMENT));
            // The key points into the header text and is not copied here; a backslash in it has no
            // special meaning.
            k->key = wxtx{static_cast<uint32_t>(close - (p + i + 1)), const_cast<char *>(p + i + 1)};
            if (tail) tail->next = k;
            else res->searchKeys = k;
            tail = k;
            ++res->searchKeyCount;
            // The key is already linked when the count is compared, so the limit leads to a
            // warning and does not shorten the list.
            if (++taken > limit && !wxhtQuietParse) wxlgReport_Inform(12404, wxlgModHttp, wxlgSevWarning, limit);
            uint32_t after = static_cast<uint32_t>(close - p) + 1;
            const char *next = after < n ? static_cast<const char *>(memchr(p + after, '"', n - after)) : nullptr;
            if (!next) return wxhtOK;
            i = static_cast<uint32_t>(next - p);
        }
    }
    return wxhtOK;
}

const wxtx *wxhtresGetSurrogateControlContent(const wxhtresT *res)
{
    // Null means that there was no content directive; a directive with an empty value returns an
    // empty text instead.
    return wxhtresDv(res)->surr.contentPresent ? &wxhtresDv(res)->surr.content : nullptr;
}

wxhtfmFeatures wxhtresGetSurrogateControlFeatures(wxhtresT *res)
{
    wxhtresSurrCtrlT *s = &wxhtresDv(res)->surr;
    if (s->contentFeatures != 0xffffffffu) return s->contentFeatures;
    // This test comes before the fields below are written, so a record that does not derive is
    // left unchanged by the call.
    if (!res->derives) return 0;   // a stored record reads no Surrogate-Control content
    if (!s->contentPresent || !s->content.len) {
        // Zero is stored as a finished answer, so the next call returns at the first test.
        s->contentFeatures = 0;
        return 0;
    }
    // wxhtfmGetFeatures is given a zero-terminated string, and the content is a length-counted
    // piece of the header, hence the copy.
    char *z = static_cast<char *>(wxmmMallocF(res->memCtx, static_cast<int32_t>(s->content.len + 1), nullptr,
                                              WXMM_COMMENT));
    memcpy(z, s->content.ptr, s->content.len);
    z[s->content.len] = '\0';
    s->contentFeatures = wxhtfmGetFeatures(z);
    return s->contentFeatures;
}

const wxhtresSurrCtrlMaxAgeT *wxhtresGetSurrogateControlMaxAge(const wxhtresT *res)
{
    return wxhtresDv(res)->surr.maxAgePresent ? &wxhtresDv(res)->surr.maxAge : nullptr;
}
int64_t  wxhtresGetSurrogateControlAge(const wxhtresT *res) { return wxhtresDv(res)->surr.age; }
void     wxhtresSetSurrogateControlAge(wxhtresT *res, int64_t seconds)
{
    if (!res->derives) return;
    wxhtresDv(res)->surr.age = seconds;
    // Without this flag x_Build would leave the new age out of the rebuilt value.
    wxhtresDv(res)->surr.agePresent = 1;
}
uint32_t wxhtresGetSurrogateControlNoStore(const wxhtresT *res) { return wxhtresDv(res)->surr.noStorePresent && wxhtresDv(res)->surr.noStore; }
uint32_t wxhtresGetSurrogateEnvironment(const wxhtresT *res)
{
    return wxhtresDv(res)->surr.environmentPresent && wxhtresDv(res)->surr.environment;
}
wxhtresVaryByT *wxhtresGetSurrogateControlVaryByCookie(const wxhtresT *res)
{
    return wxhtresDv(res)->surr.varyCookieCount ? wxhtresDv(res)->surr.varyCookies : nullptr;
}
wxhtresVaryByT *wxhtresGetSurrogateControlVaryByHeader(const wxhtresT *res)
{
    return wxhtresDv(res)->surr.varyHeaderCount ? wxhtresDv(res)->surr.varyHeaders : nullptr;
}
uint32_t wxhtresGetNumberSurrogateControlVaryByCookie(const wxhtresT *res) { return wxhtresDv(res)->surr.varyCookieCount; }
uint32_t wxhtresGetNumberSurrogateControlVaryByHeader(const wxhtresT *res) { return wxhtresDv(res)->surr.varyHeaderCount; }
const wxtx *wxhtresVaryByGetName(const wxhtresVaryByT *v) { return &v->name; }
uint32_t wxhtresVaryByGetForced(const wxhtresVaryByT *v) { return v->forced; }
wxhtresVaryByT *wxhtresVaryByGetNext(const wxhtresVaryByT *v) { return v->next; }
uint32_t wxhtresGetSurrogateControlVodeInline(const wxhtresT *res) { return wxhtresDv(res)->surr.vodeInline; }
// 0 for no directive, 1 for "yes" and 2 for "no"; testing it as true or false would confuse the
// last two.
uint32_t wxhtresGetSurrogateControlCompress(const wxhtresT *res) { return wxhtresDv(res)->surr.compress; }
const wxtx *wxhtresGetSurrogateControlVersion(const wxhtresT *res) { return &wxhtresDv(res)->surr.versionRaw; }
const wxtx *wxhtresGetSurrogateControlVersionName(const wxhtresT *res) { return &wxhtresDv(res)->surr.versionName; }
const wxtx *wxhtresGetSurrogateControlVersionEtag(const wxhtresT *res) { return &wxhtresDv(res)->surr.versionEtag; }
uint32_t wxhtresIsSurrogateControlSecureView(const wxhtresT *res) { return wxhtresDv(res)->surr.secureView; }
uint32_t wxhtresIsSurrogateControlViewGranted(const wxhtresT *res) { return wxhtresDv(res)->surr.viewGranted; }
uint32_t wxhtresGetSurrogateControlAuthentication(const wxhtresT *res) { return wxhtresDv(res)->surr.authentication; }
const wxtx *wxhtresGetSurrogateControlStorePOST(const wxhtresT *res)
{
    // Callers get a usable address in both cases: a store-POST that was not set is answered with
    // the shared empty string.
    return wxhtresDv(res)->surr.storePOST.ptr ? &wxhtresDv(res)->surr.storePOST : &WXTX_EMPTY_STRING;
}

char *wxhtresSurrogateControlValueToBuffer(wxhtresT *res, wxmmCtx *ctx, uint32_t *outLen)
{
    return x_ToBuffer(res, ctx, outLen, 0);
}

char *wxhtresSurrogateControlValueToBufferNoCache(wxhtresT *res, wxmmCtx *ctx, uint32_t *outLen)
{
    return x_ToBuffer(res, ctx, outLen, 1);
}

// Cuts the directive out of each enabled Surrogate-Control header and leaves the other bytes as
// received. In "max-age=60, vode_inline, no-store" the kept runs are "max-age=60, " and
// "no-store", which join to a well-formed list.
void wxhtresRemoveVodeInline(wxhtresT *res)
{
    if (!res->derives || !wxhtresDv(res)->surr.vodeInline) return;
    for (wxhthdrItemT *it = res->headers.head; it; it = it->next) {
        if (it->type != wxhtH_SurrogateControl || (it->flags & WXHT_ITEM_DISABLED)) continue;
        const char *p = it->value.ptr;
        const uint32_t n = it->value.len;
        // The kept runs of the value, between the cut directives.
        wxtx keep[64];
        uint32_t kn = 0, from = 0, pos = 0;
        int cut = 0, bad = 0;
        for (;;) {
            uint32_t ds = 0, de = 0;
            uint32_t before = pos;
            int r = wxhtresStrtokSurrCtrl(p, n, &pos, &ds, &de);
            if (r == x_DirEnd) break;
            if (r == x_DirBad) {
                bad = 1;
                break;
            }
            if (de == ds) {
                if (pos < n && p[pos] == ',') ++pos;
                // A pass that did not move the position would repeat forever, so it ends the walk.
                if (pos == before) break;
                continue;
            }
            wxtx name, value;
            int hv = 0;
            x_SplitDirective(p + ds, de - ds, &name, &value, &hv);
            if (!x_Is(name, "vode_inline")) continue;
            // The directive goes with the separator after it and the blanks
            // that follow.
            uint32_t e = x_SkipBlanks(p, n, pos);
            if (e < n && (p[e] == ',' || p[e] == ';')) e = x_SkipBlanks(p, n, e + 1);
            if (kn < 64) keep[kn++] = wxtx{ds - from, const_cast<char *>(p + from)};
            // from marks where the next kept run begins and pos where reading goes on. Both skip
            // the separator after the cut; the one before it stays and now divides the neighbours.
            from = e;
            pos = e;
            cut = 1;
        }
        // A header with an unclosed quote or parenthesis, or with nothing to cut, is not touched.
        // One slot of keep must still be free for the run after the last cut.
        if (bad || !cut || kn >= 64) continue;
        keep[kn++] = wxtx{n - from, const_cast<char *>(p + from)};
        // A trailing separator left by a cut at the end goes too.
        wxtx &last = keep[kn - 1];
        if (!last.len) {
            // Walks back because a run may consist of separators alone and trim to nothing. For
            // "max-age=60, vode_inline" the last run is empty, and the run before it shrinks to
            // "max-age=60".
            for (uint32_t k = kn - 1; k-- > 0;) {
                wxtx t = keep[k];
                while (t.len && (x_Blank(static_cast<uint8_t>(t.ptr[t.len - 1])) || t.ptr[t.len - 1] == ',' ||
                                 t.ptr[t.len - 1] == ';'))
                    --t.len;
                keep[k] = t;
                if (t.len) break;
            }
        }
        wxhthdrModifyItem(&res->headers, it, keep, kn, WXHT_MOD_REPLACE, nullptr);
    }
    wxhtresDv(res)->surr.vodeInline = 0;
}

wxhtresSearchKeyT *wxhtresGetSurrogateKeySearchKeyByHeader(const wxhtresT *res)
{
    return res->searchKeyCount ? res->searchKeys : nullptr;
}
uint32_t wxhtresGetNumberSurrogateKeySearchKeyByHeader(const wxhtresT *res) { return res->searchKeyCount; }
const wxtx *wxhtresSearchKeyGetKey(const wxhtresSearchKeyT *k) { return &k->key; }
wxhtresSearchKeyT *wxhtresSearchKeyGetNext(const wxhtresSearchKeyT *k) { return k->next; }

// Takes the key out of the header text first and then out of the parsed list. The return value
// follows the list: wxhtOK when a node was unlinked, wxhtNotFound otherwise.
int wxhtresDeleteSingleSearchKey(wxhtresT *res, const wxtx *key)
{
    if (!res->searchKeyCount || wxtxIsMissingOrEmpty(key)) return wxhtNotFound;
    int done = 0;
    for (wxhthdrItemT *it = res->headers.head; it && !done; it = it->next) {
        if (it->type != wxhtH_SurrogateKey || (it->flags & WXHT_ITEM_DISABLED)) continue;
        wxhthdrTokenT *t = nullptr;
        if (wxhthdrGetFirstToken(&res->headers, it, &t) != wxhtOK) continue;
        for (; t && !done; t = t->next) {
            if (!x_Is(t->name, "Search-Key") || !t->value.len) continue;
            const char *v = t->value.ptr;
            const uint32_t vn = t->value.len;
            // Starting at 1 lets v[at - 1] be read, and the bound keeps v[at + key->len] inside
            // the value. Quotes on both sides are required, so key "a" does not match inside "ab".
            for (uint32_t at = 1; at + key->len < vn && !done; ++at) {
                if (v[at - 1] != '"' || memcmp(v + at, key->ptr, key->len) != 0 || v[at + key->len] != '"') continue;
                // From the opening quote up to the next quote or ')' after
                // the closing one.
                uint32_t s = at - 1, e = at + key->len + 1;
                while (e < vn && v[e] != '"' && v[e] != ')') ++e;
                const char *line = it->value.ptr;
                // Token texts point into the item's value, so the difference of the pointers is
                // the token's offset in it.
                uint32_t off = static_cast<uint32_t>(v - line);
                // For ("a" "bc") without "a", the cut runs from offset 1 up to the quote at 5 and
                // leaves ("bc"). Without "bc" it runs from 5 up to the parenthesis at 9.
                wxtx pieces[2] = {{off + s, const_cast<char *>(line)},
                                  {it->value.len - (off + e), const_cast<char *>(line + off + e)}};
                wxhthdrModifyItem(&res->headers, it, pieces, 2, WXHT_MOD_REPLACE, nullptr);
                // Ends all three loops, so that v and t, which belong to the value before the
                // edit, are not used again.
                done = 1;
            }
        }
    }
    wxhtresSearchKeyT *prev = nullptr;
    for (wxhtresSearchKeyT *k = res->searchKeys; k; prev = k, k = k->next) {
        // Keys are compared byte for byte, with case. The first match is unlinked and the function
        // returns, so a duplicate further on stays in the list and in the count.
        if (k->key.len != key->len || memcmp(k->key.ptr, key->ptr, key->len) != 0) continue;
        if (prev) prev->next = k->next;
        else res->searchKeys = k->next;
        --res->searchKeyCount;
        return wxhtOK;
    }
    return wxhtNotFound;
}
