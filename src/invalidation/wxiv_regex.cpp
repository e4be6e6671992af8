// Key patterns and selector matching: an object's host, path or URI
// expression, method and body expression as one POSIX extended expression
// over a document's printable cache key (the store's own form), and the
// COOKIE, HEADER and OTHER conditions checked against the same key.
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <strings.h>

#include "logging/wxlg.h"
#include "memmgr/wxmm.h"
#include "wxiv_int.h"

// ---- Growable texts -----------------------------------------------------------

void wxivTextInit(wxivTextT *t, wxmmCtx *ctx)
{
    // Nothing is allocated here, so ptr stays null until the first append. That is why the pattern
    // builders pass "" when a text's ptr is null.
    t->ptr = nullptr;
    t->len = 0;
    t->cap = 0;
    // A null context selects the default one, so callers may hand over an optional context
    // unchecked.
    t->ctx = ctx ? ctx : pDefaultCtx_wxmmg;
}

namespace {
// Makes room for need characters plus the closing NUL. Capacity starts at 256 and doubles: with
// cap 256, need 255 still fits, while need 256 asks for 257 bytes and grows to at least 512. Any
// pointer into the old block is invalid afterwards.
void x_Reserve(wxivTextT *t, uint64_t need)
{
    if (need + 1 <= t->cap) return;
    uint64_t want = t->cap ? t->cap : 256;
    while (want < need + 1) want *= 2;
    const uint32_t size = wxmmGetOptimalAllocSizeF(t->ctx, wxmmRequestLen(want));
    char *p = static_cast<char *>(wxmmMallocF(t->ctx, static_cast<int32_t>(size), nullptr, WXMM_COMMENT));
    if (t->len) memcpy(p, t->ptr, t->len);
    // Terminates the new block at the old length, so the text is a valid C string even before the
    // caller appends to it.
    p[t->len] = '\0';
    if (t->ptr) wxmmFreeF(t->ptr, WXMM_COMMENT);
    t->ptr = p;
    t->cap = size;
}
}  // namespace

// Appends n bytes and keeps the text NUL-terminated; n may be 0, which still allocates, so ptr is
// non-null afterwards. s must not point into t's own buffer, because growing frees that buffer
// before the copy.
void wxivTextAdd(wxivTextT *t, const char *s, uint32_t n)
{
    // The sum is taken in 64 bits so that two large 32-bit lengths cannot wrap to a small request.
    x_Reserve(t, uint64_t{t->len} + n);
    if (n) memcpy(t->ptr + t->len, s, n);
    t->len += n;
    t->ptr[t->len] = '\0';
}

void wxivTextAddZ(wxivTextT *t, const char *s) { wxivTextAdd(t, s, static_cast<uint32_t>(strlen(s))); }

void wxivTextAddF(wxivTextT *t, const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    char small[512];
    const int n = vsnprintf(small, sizeof small, fmt, ap);
    va_end(ap);
    if (n < 0) return;
    // vsnprintf returns the length it wanted to write, so up to 511 characters fit in small with
    // the NUL. Longer output is formatted a second time, directly into the grown text.
    if (static_cast<size_t>(n) < sizeof small) {
        wxivTextAdd(t, small, static_cast<uint32_t>(n));
        return;
    }
    x_Reserve(t, uint64_t{t->len} + static_cast<uint32_t>(n));
    // The first vsnprintf used up the argument list, so it has to be started again before the
    // second pass.
    va_start(ap, fmt);
    vsnprintf(t->ptr + t->len, static_cast<size_t>(n) + 1, fmt, ap);
    va_end(ap);
    t->len += static_cast<uint32_t>(n);
}

// Replaces the five characters that have predefined XML entities and copies the rest byte by byte;
// a null s appends nothing.
void wxivTextAddEscaped(wxivTextT *t, const char *s)
{
    for (; s && *s; ++s) {
        switch (*s) {
        case '"': wxivTextAddZ(t, "&quot;"); break;
        case '&': wxivTextAddZ(t, "&amp;"); break;
        case '\'': wxivTextAddZ(t, "&apos;"); break;
        case '<': wxivTextAddZ(t, "&lt;"); break;
        case '>': wxivTextAddZ(t, "&gt;"); break;
        default: wxivTextAdd(t, s, 1);
        }
    }
}

// Copies at most cap - 1 characters and always terminates dst unless cap is 0, when dst is left
// untouched. A null src gives an empty string.
void wxivCopyCut(char *dst, uint32_t cap, const char *src)
{
    if (!cap) return;
    const size_t n = src ? strnlen(src, cap - 1) : 0;
    if (n) memcpy(dst, src, n);
    dst[n] = '\0';
}

void wxivTextFree(wxivTextT *t)
{
    if (t->ptr) wxmmFreeF(t->ptr, WXMM_COMMENT);
    t->ptr = nullptr;
    // The context is kept, so the text can be appended to again without another wxivTextInit.
    t->len = t->cap = 0;
}

// ---- Anchors and escaping -----------------------------------------------------

void wxivAppendEscaped(wxivTextT *out, const char *text, uint32_t len)
{
    // Every character that a POSIX extended expression reads as an
    // operator, so that a URL holding "?", "+", "(" or "|" matches itself.
    static const char kMeta[] = "$*.?[\\]^{}+()|";
    for (uint32_t i = 0; i < len; ++i) {
        // strchr also finds the terminating NUL of kMeta, so the second test keeps a zero byte
        // from being escaped. Example: "/a.b?x=1" becomes "/a\.b\?x=1".
        if (strchr(kMeta, text[i]) && text[i]) wxivTextAdd(out, "\\", 1);
        wxivTextAdd(out, text + i, 1);
    }
}

// Strips one leading '^' and reports it. The caller must not emit the '^' itself: the expression
// sits in the middle of a key pattern, so the anchor is expressed by leaving out the ".*" before
// it.
int _VIZ_regex_left_terminated(const char *text, const char **rest)
{
    if (text && text[0] == '^') {
        *rest = text + 1;
        return 1;
    }
    *rest = text;
    return 0;
}

// Looks from the end for the last '$' without a backslash before it and appends what precedes it
// to out. "/a/b$" appends "/a/b" and returns 1; "/a\$" returns 0 and appends nothing, so the
// caller then has to add the whole text itself.
int _VIZ_regex_right_terminated(const char *text, wxivTextT *out)
{
    if (!text) return 0;
    for (size_t i = strlen(text); i-- > 0;) {
        if (text[i] != '$') continue;
        if (i > 0 && text[i - 1] == '\\') continue;
        wxivTextAdd(out, text, static_cast<uint32_t>(i));
        return 1;
    }
    return 0;
}

// ---- Compiling -------------------------------------------------------------------

namespace {
// 1 when the expression holds a back-reference (a backslash and a digit
// outside a bracket expression).  The C library matches those by
// backtracking, which a short pattern turns into seconds per key with the
// whole cache waiting; without them its matcher stays polynomial.
int x_HasBackReference(const char *p)
{
    for (; *p; ++p) {
        if (*p == '\\') {
            if (p[1] >= '1' && p[1] <= '9') return 1;
            // Steps over the escaped character, so that in "\\1" the second backslash does not
            // pair with the digit, and "\[" does not open a bracket expression.
            if (p[1]) ++p;
            continue;
        }
        if (*p != '[') continue;
        // A bracket expression: a leading ']' (after an optional '^') is a
        // member; "[:", "[." and "[=" open classes that end with their own
        // mark and ']'.
        ++p;
        if (*p == '^') ++p;
        if (*p == ']') ++p;
        // A backslash is an ordinary member inside a POSIX bracket expression, so "[\1]" is not
        // reported.
        while (*p && *p != ']') {
            if (p[0] == '[' && (p[1] == ':' || p[1] == '.' || p[1] == '=')) {
                const char mark = p[1];
                p += 2;
                while (*p && !(p[0] == mark && p[1] == ']')) ++p;
                if (*p) p += 2;
                continue;
            }
            ++p;
        }
        // An unclosed bracket leaves p on the NUL; returning here keeps the loop's ++p from
        // stepping past the end of the string.
        if (!*p) return 0;
    }
    return 0;
}
}  // namespace

// Returns 1 when re is ready for matching and 0 after logging the reason. The initialised field is
// read before anything is set up, so re must come from wxreAllocate or have been through
// wxreInitialize.
int Invalidate_RegComp(wxre *re, const char *pattern, const char *what)
{
    if (wxivDetailedLogging()) wxlgReport_Inform(11798, wxlgModInvalidation, wxlgSevDebug, what, pattern);
    if (x_HasBackReference(pattern)) {
        wxlgReport_Inform(11713, wxlgModInvalidation, wxlgSevError, "back-references are not supported");
        return 0;
    }
    // Matching here only needs a yes or no, so no subexpression positions are requested.
    uint32_t flags = WXRE_NOSUB | WXRE_NEWLINE;
    if (!wxivSettings()->regexCaseSensitive) flags |= WXRE_ICASE;
    if (!re->initialised) wxreInitialize(re, pDefaultCtx_wxmmg);
    const wxtx p{static_cast<uint32_t>(strlen(pattern)), const_cast<char *>(pattern)};
    if (wxreCompile(re, &p, flags) == 0) return 1;
    enum : uint32_t { kShown = 512 };
    char text[2048];
    const int full = wxrePrintError(re, text, sizeof text);
    char shown[kShown + 1];
    wxivCopyCut(shown, sizeof shown, text);
    wxlgReport_Inform(11713, wxlgModInvalidation, wxlgSevError, shown);
    // The logged text is cut to 512 characters; a second message tells the reader that the rest
    // was dropped.
    if (full > static_cast<int>(kShown)) wxlgReport_Inform(11713, wxlgModInvalidation, wxlgSevAlert, "Additional regcomp error message lost\n");
    return 0;
}

// ---- Key patterns -------------------------------------------------------------------

namespace {
int x_IsPost(const char *m) { return m && strcasecmp(m, "POST") == 0; }
}  // namespace

int Invalidate_MakeKeyPatternHelper(int32_t version, wxivInvObject *obj, int32_t siteNumber, wxivTextT *out)
{
    const bool v12 = version == 1 || version == 2;
    const char *host, *path;
    // The object's own host wins unless it addresses all sites; otherwise the host and path come
    // from the tables for siteNumber. With no host at all, the pattern starts directly with the
    // path or expression.
    if (!obj->allSites && obj->host && obj->host[0]) {
        host = obj->host;
        path = obj->path;
    } else {
        host = obj->siteHosts && obj->siteHosts[siteNumber] ? obj->siteHosts[siteNumber] : "";
        path = obj->sitePaths && obj->sitePaths[siteNumber] ? obj->sitePaths[siteNumber] : obj->path;
    }
    // The host is always taken literally: a dot in it matches only a dot.
    if (*host) {
        wxivTextAdd(out, "/", 1);
        wxivAppendEscaped(out, host, static_cast<uint32_t>(strlen(host)));
    }
    // An expression is written as given; a URL (also a URL-format prefix)
    // is taken literally.
    const bool isExpression = v12 && obj->prefix;
    const char *text = isExpression ? (obj->uriExp ? obj->uriExp : "") : path;
    const char *rest = text;
    const int left = _VIZ_regex_left_terminated(text, &rest);
    wxivTextT body;
    wxivTextInit(&body, out->ctx);
    const int right = _VIZ_regex_right_terminated(rest, &body);
    if (!right) wxivTextAddZ(&body, rest);
    // Without '^' anything may stand between host and path. For host "example.com", the expression
    // "^/img/.*\.gif$" gives "/example\.com/img/.*\.gif " with neither this filler nor the one
    // after the path.
    if (*host && !left) wxivTextAddZ(out, ".*");
    if (isExpression) wxivTextAdd(out, body.ptr ? body.ptr : "", body.len);
    else wxivAppendEscaped(out, body.ptr ? body.ptr : "", body.len);
    wxivTextFree(&body);
    // An open-ended prefix may run on to the end of the URI part but not past its blank, so it
    // cannot match into the text behind it.
    if (obj->prefix && !right) wxivTextAddZ(out, "[^ ]*");
    wxivTextAdd(out, " ", 1);
    // The body is only part of the pattern for versions 1 and 2 with method POST. Body expression
    // "^a=1$" gives "POST;;;a=1;;", "a=1" gives "POST;;.*a=1.*;;", and an empty one gives
    // "POST;;.*;;".
    if (v12 && x_IsPost(obj->method)) {
        wxivTextAddZ(out, "POST;;");
        if (!obj->bodyExp || !obj->bodyExp[0]) {
            wxivTextAddZ(out, ".*");
        } else {
            const char *brest = obj->bodyExp;
            const int bl = _VIZ_regex_left_terminated(obj->bodyExp, &brest);
            wxivTextT b;
            wxivTextInit(&b, out->ctx);
            const int br = _VIZ_regex_right_terminated(brest, &b);
            if (!br) wxivTextAddZ(&b, brest);
            wxivTextAddZ(out, bl ? ";" : ".*");
            wxivTextAdd(out, b.ptr ? b.ptr : "", b.len);
            if (!br) wxivTextAddZ(out, ".*");
            wxivTextFree(&b);
        }
        wxivTextAddZ(out, ";;");
    }
    return 1;
}

// Marks session cookies per site, then compiles either one pattern for each site that has a path
// or a single one into pattern. Returns 0 when an expression fails to compile. Each cookie's
// sessionMarks must have room for every site number.
int Invalidate_MakeKeyPattern(int32_t version, wxivInvObject *obj, wxre *pattern, wxivInvParamsT *params)
{
    const int32_t ns = wxivNumSiteNumbers();
    for (Invalidate_AttributeT *c = obj->cookies.first; c; c = c->next)
        for (int32_t k = 0; k < ns; ++k) {
            const XMLCfg_SiteCfgT *s = wxivSiteOfNumber(k);
            const XMLCfg_GlobalCachingRulesT *g = globalCfg.globalCachingRules;
            // An existing site uses its own session list even when that is null; the global list
            // applies only when there is no site for the number.
            const XMLCfg_SessionsT *l = s ? s->sessions : (g ? g->sessions : nullptr);
            if (wxivIsSession(c->name, l, l != nullptr)) c->sessionMarks[k] = 1;
        }
    const bool v12 = version == 1 || version == 2;
    // With a prefix but no URI expression, body expression or POST there is nothing to test by
    // pattern. Leaving compiled at 0 makes Invalidate_RegMatch decide by the attribute conditions
    // alone.
    if (v12 && obj->prefix && !(obj->uriExp && obj->uriExp[0]) && !(obj->bodyExp && obj->bodyExp[0]) &&
        !x_IsPost(obj->method)) {
        obj->compiled = 0;
        return 1;
    }
    wxivTextT text;
    wxivTextInit(&text, params ? params->memCtx : nullptr);
    int ok = 1;
    if (obj->allSites) {
        for (int32_t k = 0; k < ns && ok; ++k) {
            if (!obj->sitePaths || !obj->sitePaths[k]) {
                // A site without a path gets no pattern; when Invalidate_RegMatch is handed that
                // null for a compiled object, it reports no match.
                obj->sitePatterns[k] = nullptr;
                continue;
            }
            // The buffer is shared by all sites, so its length is reset or the previous site's
            // pattern would be kept in front.
            text.len = 0;
            Invalidate_MakeKeyPatternHelper(version, obj, k, &text);
            wxre *re = wxreAllocate(params ? params->memCtx : pDefaultCtx_wxmmg);
            // Stored before compiling, so a record whose compilation fails can still be reached by
            // the clean-up.
            obj->sitePatterns[k] = re;
            ok = Invalidate_RegComp(re, text.ptr ? text.ptr : "", "entire <OBJECT>");
        }
        // The object's own record is initialised so that freeing it with
        // the site patterns is harmless.
        wxreInitialize(&obj->keyPattern, pDefaultCtx_wxmmg);
    } else {
        Invalidate_MakeKeyPatternHelper(version, obj, 0, &text);
        wxreInitialize(pattern, pDefaultCtx_wxmmg);
        ok = Invalidate_RegComp(pattern, text.ptr ? text.ptr : "", "entire <OBJECT>");
    }
    wxivTextFree(&text);
    // Set also on failure so that the clean-up frees what was compiled.
    obj->compiled = 1;
    if (!ok) return 0;
    return 1;
}

// ---- Matching ------------------------------------------------------------------------

namespace {
// Searches by length, since keys are length-counted and need not end in NUL. An empty needle is
// found at the start.
const char *x_Find(const char *hay, uint32_t hlen, const char *needle, uint32_t nlen)
{
    if (nlen == 0) return hay;
    if (nlen > hlen) return nullptr;
    for (uint32_t i = 0; i + nlen <= hlen; ++i)
        if (hay[i] == needle[0] && memcmp(hay + i, needle, nlen) == 0) return hay + i;
    return nullptr;
}

int x_IsSep(char c) { return c == ';' || c == '&' || c == ' ' || c == '?'; }

int x_Matches(wxre *re, const wxtx *key)
{
    wxtx k = *key;
    return wxreExecute(re, &k, 0) == 0;
}
}  // namespace

// Returns 1 only if every condition in the list appears as ";name=value;", compared
// case-sensitively; an empty list passes. The semicolons make it a whole-entry test: ";lang=en;"
// is not found in ";lang=eng;" or ";xlang=en;".
int Invalidate_MatchAttrib(int isCookie, const char *afterBlank, uint32_t afterLen, Invalidate_AttributeT *list,
                           int32_t siteNumber)
{
    const char *text = afterBlank;
    uint32_t tlen = afterLen;
    // When the text holds "POST;;", the search starts behind that mark, so nothing up to and
    // including it can satisfy a condition.
    if (const char *post = x_Find(afterBlank, afterLen, "POST;;", 6)) {
        tlen = afterLen - static_cast<uint32_t>(post + 6 - afterBlank);
        text = post + 6;
    }
    for (Invalidate_AttributeT *c = list; c; c = c->next) {
        // A cookie marked as a session cookie for this site is not compared by value. Headers pass
        // isCookie as 0 and are always checked.
        if (isCookie && c->sessionMarks && c->sessionMarks[siteNumber]) continue;
        char cond[wxivValueCap + wxivNameCap + 4];
        const int n = snprintf(cond, sizeof cond, ";%s=%s;", c->name, c->value);
        // snprintf reports the length before cutting, so it is limited to what cond really holds.
        const uint32_t len = n < 0 ? 0 : (static_cast<size_t>(n) < sizeof cond ? static_cast<uint32_t>(n) : sizeof cond - 1);
        if (!x_Find(text, tlen, cond, len)) return 0;
    }
    return 1;
}

// Returns 1 when cookies, headers, other conditions and the compiled pattern all accept the key;
// the first failure ends the test. It rewrites the done flags in obj->others, so one object must
// not be matched by two threads at once.
int Invalidate_RegMatch(wxivInvObject *obj, const wxtx *key, int32_t siteNumber, wxre *pattern)
{
    if (!key || !key->ptr) return 0;
    const char *k = key->ptr;
    const uint32_t klen = key->len;
    const char *blank = static_cast<const char *>(memchr(k, ' ', klen));
    // The first blank ends the URI part. For "/h/a b=c" bpos is 4, after points at "b=c" and alen
    // is 8 - 5 = 3. Without a blank the whole key is URI and alen is 0.
    const uint32_t bpos = blank ? static_cast<uint32_t>(blank - k) : klen;
    const char *after = blank ? blank + 1 : k + klen;
    const uint32_t alen = klen - (blank ? bpos + 1 : klen);
    if (!Invalidate_MatchAttrib(1, after, alen, obj->cookies.first, siteNumber)) return 0;
    if (!Invalidate_MatchAttrib(0, after, alen, obj->headers.first, siteNumber)) return 0;
    if (obj->others.first) {
        bool anySub = false;
        for (Invalidate_AttributeT *c = obj->others.first; c; c = c->next) {
            // Recomputed for each key. Conditions flagged here are passed over by both loops below
            // and have no influence on the result.
            c->done = c->typeCode == wxivTypeNone || c->nameCode == wxivNameOther || c->nameCode == wxivNameSearchKey ||
                      c->nameCode == wxivNameQueryIndexed;
            if (!c->done && c->typeCode == wxivTypeSubstring) anySub = true;
        }
        for (Invalidate_AttributeT *c = obj->others.first; anySub && c; c = c->next) {
            if (c->done || c->typeCode != wxivTypeSubstring) continue;
            c->done = 1;
            const bool session = c->sessionMarks && c->sessionMarks[siteNumber];
            // For a session condition the prepared sessionForm is searched instead of the literal
            // value.
            const char *t = session ? c->sessionForm : c->value;
            const uint32_t tl = static_cast<uint32_t>(strlen(t));
            const char *from = c->nameCode == wxivNameBody ? after : k;
            const uint32_t flen = klen - static_cast<uint32_t>(from - k);
            const char *at = nullptr;
            if (c->nameCode == wxivNameQueryInKey) {
                // Only a whole parameter counts: a separator (or the key's
                // start) before it and one (or the key's end) after it.
                const char *p = from;
                // A hit inside a longer parameter does not end the search. Looking for "a=1" in
                // "/p?a=12&a=1", the first hit is followed by '2' and skipped, and the second,
                // between '&' and the key's end, counts.
                while ((p = x_Find(p, klen - static_cast<uint32_t>(p - k), t, tl)) != nullptr) {
                    const bool before = p == k || x_IsSep(p[-1]);
                    const bool behind = p + tl == k + klen || x_IsSep(p[tl]);
                    if (before && behind) {
                        at = p;
                        break;
                    }
                    ++p;
                }
            } else {
                at = x_Find(from, flen, t, tl);
            }
            if (!at) return 0;
            const uint32_t pos = static_cast<uint32_t>(at - k);
            // x_Find returns the earliest hit, so if that one starts at or behind the blank, none
            // starts in the URI part.
            if (c->nameCode == wxivNameUri && pos >= bpos) return 0;
            // In a key without a blank, after is the key's end; an empty text is found there with
            // pos equal to bpos and is refused.
            if (c->nameCode == wxivNameBody && pos <= bpos) return 0;
        }
        for (Invalidate_AttributeT *c = obj->others.first; c; c = c->next) {
            if (c->done || c->typeCode != wxivTypeRegex) continue;
            c->done = 1;
            // A regular-expression condition without a compiled pattern rejects the key rather
            // than being ignored. The expression runs over the whole key, not just one part of it.
            if (!c->bPattern || !x_Matches(&c->pattern, key)) return 0;
        }
    }
    // For an all-sites object the caller has to pass the pattern belonging to siteNumber, because
    // obj->sitePatterns is not consulted here.
    if (obj->compiled) {
        if (!pattern || !x_Matches(pattern, key)) return 0;
    }
    return 1;
}
