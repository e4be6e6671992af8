// Caching rules: the global caching rules, cacheability rules with their
// selectors, expiration and multi-version rules, sessions with their
// caching rules and origin-server binding, and the request-time match of
// a rule's selectors.
#include "xmlcfg.h"
#include "xmlcfg_walk.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "logging/wxlg.h"
#include "memmgr/wxmm.h"
#include "process/wxproc.h"
#include "utl/wxut.h"
#include "vek.h"

// Written by XMLCfg_Process_GlobalCachingRules only when the attribute is present, so otherwise an
// earlier value stays in force.
uint32_t globalSessTracking = 0;
// A marker for "bound to all sessions", recognised by its address and not by its content. It is
// made at the first binding that names no session and lives in the lifetime context, so it
// outlasts the context of any one configuration.
XMLCfg_SessionDefT *P_ALL_SESSIONS_DEF = nullptr;

namespace {

// Gives the error messages a printable text when a rule has no URL expression yet.
const char *x_ExpText(const XMLCfg_UrlExpT *u) { return u && u->exp ? u->exp : ""; }

// Passes on only as many arguments as the message has, then ends the process. Callers rely on it
// not returning: they use the looked-up pointer right after the check without a second test.
[[noreturn]] void x_Fatal(int number, int module, int severity, const char *arg1, const char *arg2 = nullptr)
{
    if (arg2) wxlgReport_Inform(number, module, severity, arg1 ? arg1 : "", arg2);
    else if (arg1) wxlgReport_Inform(number, module, severity, arg1);
    else wxlgReport_Inform(number, module, severity);
    QuenvarExit(1, __FILE__, __LINE__);
}

// Case-blind search of a counted pattern in a counted text.
const char *x_Find(const char *text, size_t tlen, const char *pat, size_t plen, uint32_t ci)
{
    // An empty pattern is found at the start of any text, an empty one included.
    if (plen == 0) return text;
    if (plen > tlen) return nullptr;
    // The bound i + plen <= tlen keeps each comparison inside the counted text, which therefore
    // needs no terminator. A length of 5 and a pattern of 3 try the offsets 0, 1 and 2.
    for (size_t i = 0; i + plen <= tlen; ++i)
        if ((ci ? strncasecmp(text + i, pat, plen) : strncmp(text + i, pat, plen)) == 0) return text + i;
    return nullptr;
}
}  // namespace

// ---------------------------------------------------------------------------
// Regular expressions and URL expressions
// ---------------------------------------------------------------------------

int ExtractRegExp_x(wxmmCtx *mctx, wxre *re, const char *text, uint32_t caseInsensitive)
{
    // Returns 1 on success, the reverse of wxreCompile, which gives 0. A null text compiles as the
    // empty pattern. The expression is initialized before compiling, and after a failure x_Remap
    // still asks it for the error text.
    wxreInitialize(re, mctx);
    wxtx p{static_cast<uint32_t>(strlen(text ? text : "")), const_cast<char *>(text ? text : "")};
    uint32_t flags = caseInsensitive ? static_cast<uint32_t>(WXRE_ICASE) : 0u;
    return wxreCompile(re, &p, flags) == 0 ? 1 : 0;
}

// Builds the URL part of a rule's selectors. For REGEX the case option is compiled into the
// expression; for the other two types wxcfMatchSelectors reads caseInsensitive at each request.
XMLCfg_UrlExpT *XMLCfg_Process_UrlExp(pdehCtx *ex, VezNode *e, wxmmCtx *mctx)
{
    auto *u = x_New<XMLCfg_UrlExpT>(mctx);
    u->caseInsensitive = x_YesNo(e, "ISCASEINSEN", 0);
    u->matchAllOverride = x_YesNo(e, "MATCHALL_OVERRIDE", 0);
    const char *type = x_Attr(e, "TYPE");
    u->exp = XMLCfg_CopyRequiredAttribute(ex, e, "EXP", mctx);
    u->expLen = static_cast<uint32_t>(strlen(u->exp));
    // matchText points into the same storage as exp, so changing one changes the other.
    u->matchText = u->exp;
    // A missing TYPE means REGEX, while a TYPE that is neither REGEX nor FILEEXT is taken as a
    // prefix.
    if (!type || x_Is(type, "REGEX")) {
        u->re = x_New<wxre>(mctx);
        if (!ExtractRegExp_x(mctx, u->re, u->exp, u->caseInsensitive))
            XMLCFG_THROW(ex, "marlpost:cfg:urlregex_syntaxerror", NODE_ATTR_AND_VALUE(e, "EXP", u->exp));
        u->type = XMLCfg_UrlExpRegex;
    } else if (x_Is(type, "FILEEXT")) {
        u->type = XMLCfg_UrlExpFileExt;
    } else {
        u->type = XMLCfg_UrlExpPrefix;
    }
    return u;
}

// ---------------------------------------------------------------------------
// Selectors
// ---------------------------------------------------------------------------

XMLCfg_SelectorsT *XMLCfg_Process_Selectors(pdehCtx *ex, VezNode *sel, wxmmCtx *mctx)
{
    auto *s = x_New<XMLCfg_SelectorsT>(mctx);
    // The children are walked twice. The first pass only reads the methods and notes whether body
    // or parameter conditions exist, since the default for POST depends on all of them whatever
    // their order.
    int havePostExp = 0, haveParams = 0;
    for (VezNode *c = VezGetFirstChild(sel); c; c = VezGetNextSibling(c)) {
        if (VezGetNodeType(c) != 1) continue;
        const char *n = XMLCfg_NodeName(c);
        if (x_Is(n, "HTTPMETHODS")) {
            s->httpMethods = x_New<XMLCfg_HttpMethodsT>(mctx);
            const char *g = x_Attr(c, "SIMPLEGET"), *q = x_Attr(c, "GETWITHQUERYSTRING"), *p = x_Attr(c, "POST");
            // A method that is not mentioned keeps its default: both kinds of GET are on and POST
            // is off. Writing only POST="YES" therefore admits all three, and any value other than
            // YES switches a method off.
            s->httpMethods->simpleGet = g ? x_Is(g, "YES") : 1;
            s->httpMethods->getWithQueryString = q ? x_Is(q, "YES") : 1;
            s->httpMethods->post = p ? x_Is(p, "YES") : 0;
        } else if (x_Is(n, "POSTEXP")) {
            havePostExp = 1;
        } else if (x_Is(n, "REQUESTPARAMETER")) {
            haveParams = 1;
        }
    }
    // When POST is admitted without any condition on its body or parameters, the rule gets the
    // catch-all expression ".*".
    if (!havePostExp && !haveParams && s->httpMethods && s->httpMethods->post) {
        s->postExp = x_New<XMLCfg_PostExpT>(mctx);
        s->postExp->exp = wxstrzCopyToMemctxF(mctx, ".*");
        s->postExp->re = x_New<wxre>(mctx);
        ExtractRegExp_x(mctx, s->postExp->re, ".*", 0);
    }
    // The array is sized by the count taken here, and iParam then fills it without a bound check,
    // so the count and the loop below must recognise the same elements.
    int nParams = x_Count(sel, "REQUESTPARAMETER"), iParam = 0;
    XMLCfg_RequestParamT *params = x_NewArray<XMLCfg_RequestParamT>(mctx, nParams);
    XMLCfg_MimeExpT *mimeTail = nullptr;
    for (VezNode *c = VezGetFirstChild(sel); c; c = VezGetNextSibling(c)) {
        if (VezGetNodeType(c) != 1) continue;
        const char *n = XMLCfg_NodeName(c);
        if (x_Is(n, "URLEXP")) {
            s->urlExp = XMLCfg_Process_UrlExp(ex, c, mctx);
        } else if (x_Is(n, "POSTEXP")) {
            auto *p = x_New<XMLCfg_PostExpT>(mctx);
            p->caseInsensitive = x_YesNo(c, "ISCASEINSEN", 0);
            p->exp = XMLCfg_CopyRequiredAttribute(ex, c, "EXP", mctx);
            p->re = x_New<wxre>(mctx);
            if (!ExtractRegExp_x(mctx, p->re, p->exp, p->caseInsensitive))
                XMLCFG_THROW(ex, "marlpost:cfg:urlregex_syntaxerror", NODE_ATTR_AND_VALUE(c, "EXP", p->exp));
            // A later POSTEXP replaces an earlier one; the same holds for URLEXP above.
            s->postExp = p;
        } else if (x_Is(n, "REQUESTPARAMETER")) {
            const char *name = XMLCfg_GetRequiredAttribute(ex, c, "NAME");
            const char *value = x_Attr(c, "VALUE");
            size_t nl = strlen(name), vl = value ? strlen(value) : 0;
            // One buffer holds NAME=VALUE, and three counted views point into it without a
            // terminator. For NAME "id" and VALUE "7" the pair is "id=7" (4), the name has length
            // 2 and the value length 1 at offset 3.
            char *buf = static_cast<char *>(wxmmMallocF(mctx, static_cast<int32_t>(nl + 1 + vl), nullptr, WXMM_COMMENT));
            memcpy(buf, name, nl);
            buf[nl] = '=';
            if (vl) memcpy(buf + nl + 1, value, vl);
            XMLCfg_RequestParamT &r = params[iParam++];
            r.pair = {static_cast<uint32_t>(nl + 1 + vl), buf};
            r.paramName = {static_cast<uint32_t>(nl), buf};
            // Without a VALUE the pair is "id=" and this view is empty, pointing just past the
            // buffer, so it must be read by its length alone.
            r.paramValue = {static_cast<uint32_t>(vl), buf + nl + 1};
        } else if (x_Is(n, "MIMEEXP")) {
            const char *type = x_Attr(c, "TYPE");
            // The numbers are read in wxcfMatchSelectors: 1 compares the whole type, 2 its
            // beginning, and 3 searches anywhere inside it. A missing TYPE counts as STARTSWITH.
            uint32_t t = (!type || x_Is(type, "STARTSWITH")) ? 2 : x_Is(type, "EQUALS") ? 1 : 3;
            // The default here is 1, unlike the 0 of URLEXP, so the content type is tested only
            // when the attribute switches the override off.
            uint32_t override = x_YesNo(c, "MATCHALL_OVERRIDE", 1);
            const char *exp = XMLCfg_GetRequiredAttribute(ex, c, "EXP");
            size_t len = strlen(exp);
            char *low = static_cast<char *>(wxmmMallocF(mctx, static_cast<int32_t>(len + 1), nullptr, WXMM_COMMENT));
            // Lowered once here, terminator included, because the matcher lowers the response's
            // content type and then compares bytes exactly.
            for (size_t i = 0; i <= len; ++i)
                low[i] = (exp[i] >= 'A' && exp[i] <= 'Z') ? static_cast<char>(exp[i] - 'A' + 'a') : exp[i];
            size_t start = 0;
            // The loop runs one step past the last character so that the end of the text closes
            // the last item like a comma: "text/html, image/gif" gives two nodes, "text/html" and
            // "image/gif". The values are slices of low and share its lifetime.
            for (size_t i = 0; i <= len; ++i) {
                if (i < len && low[i] != ',') continue;
                wxtx item{static_cast<uint32_t>(i - start), low + start}, trimmed;
                wxtxTrimSpacesF(&trimmed, &item);
                auto *m = x_New<XMLCfg_MimeExpT>(mctx);
                m->value = trimmed;
                // Only the head of the list carries the override and the type, and the matcher
                // reads them only there. Items of a second MIMEEXP join the same list and follow
                // the settings of the first.
                if (!mimeTail) {
                    m->matchAllOverride = override;
                    m->type = t;
                    s->mimeExp = m;
                } else {
                    mimeTail->next = m;
                }
                mimeTail = m;
                start = i + 1;
            }
        }
    }
    // The parameters are kept with the URL expression, where wxcfMatchReqParametersSelector_x
    // looks for them. They are attached after the walk because URLEXP may come after them in the
    // document.
    if (s->urlExp && nParams > 0) {
        s->urlExp->requestParams = params;
        s->urlExp->numRequestParams = nParams;
    }
    return s;
}

// ---------------------------------------------------------------------------
// Request-time matching
// ---------------------------------------------------------------------------

// GET without a query string and HEAD are the "simple GET": PUT, TRACE and
// other methods change or echo state and must not be cached under it.
int wxcfMatchMethodSelector_x(const XMLCfg_HttpMethodsT *m, uint32_t f)
{
    // A rule without HTTPMETHODS does not restrict the method at all, not even PROPFIND.
    if (!m) return 1;
    // The order of these tests matters because the flags are bits that can be set together. The
    // refused methods come first, and a request flagged both as GET and as GET with a query string
    // is judged by getWithQueryString, not by simpleGet.
    if (f & (XMLCfg_MethPropfind | XMLCfg_MethNone)) return 0;
    if (f & XMLCfg_MethPost) return m->post ? 1 : 0;
    if (f & XMLCfg_MethGetQuery) return m->getWithQueryString ? 1 : 0;
    if (f & (XMLCfg_MethGet | XMLCfg_MethHead)) return m->simpleGet ? 1 : 0;
    return 0;
}

// Returns 1 whenever there is nothing to test, so a POST with an empty body passes even if the
// rule has a body expression. Otherwise the body must match; wxreExecute gives 0 for a match.
int wxcfMatchPostExpSelector_x(const XMLCfg_PostExpT *p, int isPost, const wxtx *body)
{
    if (!p || !isPost || !body || body->len == 0 || !body->ptr) return 1;
    return wxreExecute(p->re, body, 0) == 0 ? 1 : 0;
}

namespace {
// One NAME=VALUE pair as a whole parameter of an '&'-separated text: it
// must start the text or follow '&', and end the text or be followed by
// '&' or '#'.
int x_HasParam(const char *text, size_t len, const wxtx *pair, uint32_t ci)
{
    // The search goes on until a hit has valid borders on both sides. For the pair "id=7" in
    // "xid=7&id=7" the hit at offset 1 fails because "x" precedes it, and the one at offset 6
    // follows "&" and ends the text, so it counts.
    const char *p = text, *end = text + len;
    while (p < end) {
        const char *hit = x_Find(p, static_cast<size_t>(end - p), pair->ptr, pair->len, ci);
        if (!hit) return 0;
        const char *after = hit + pair->len;
        // Compares with the start of the whole text, not with p: a hit at p after a failed try has
        // a byte before it that must still be checked.
        int startOk = hit == text || hit[-1] == '&';
        int endOk = after == end || *after == '&' || *after == '#';
        if (startOk && endOk) return 1;
        // Moves on by one byte, not by the length of the pair, so that a hit overlapping the
        // rejected one is still found.
        p = hit + 1;
    }
    return 0;
}
}  // namespace

// Every listed parameter must occur, but each may come from the query string or from the body:
// "id=7" in the URI and "x=1" in the body together satisfy a rule that asks for both. A rule
// without parameters passes.
int wxcfMatchReqParametersSelector_x(const XMLCfg_UrlExpT *u, const wxtx *body, const char *uri, uint32_t ci)
{
    if (!u || u->numRequestParams <= 0) return 1;
    // The body counts as form data when it contains an "=" anywhere; its content type is not
    // consulted here.
    int form = body && body->ptr && body->len && memchr(body->ptr, '=', body->len) != nullptr;
    const char *q = uri ? strchr(uri, '?') : nullptr;
    const char *query = q ? q + 1 : nullptr;
    size_t qlen = query ? strlen(query) : 0;
    // Each stored pair contains "=", so if neither source has one, no pair can match and the loop
    // is not needed.
    if (!form && (!query || !memchr(query, '=', qlen))) return 0;
    for (int32_t i = 0; i < u->numRequestParams; ++i) {
        const wxtx *pair = &u->requestParams[i].pair;
        if (query && x_HasParam(query, qlen, pair, ci)) continue;
        if (form && x_HasParam(body->ptr, body->len, pair, ci)) continue;
        return 0;
    }
    return 1;
}

// Conditions are checked from cheap to costly: the method, the content type, then the URL, the
// parameters and the body according to the type of the URL expression. All that apply must hold. A
// null selector matches nothing, while a condition missing from a selector is passed over.
int wxcfMatchSelectors(const XMLCfg_SelectorsT *sel, const char *uri, uint32_t methodFlags, const wxtx *body,
                       const wxtx *contentType)
{
    if (!sel) return 0;
    if (!uri) uri = "";
    if (!wxcfMatchMethodSelector_x(sel->httpMethods, methodFlags)) return 0;

    const XMLCfg_MimeExpT *mime = sel->mimeExp;
    if (mime && !mime->matchAllOverride) {
        // Once the type has to be tested, a response without a content type cannot satisfy it.
        if (!contentType || !contentType->ptr || contentType->len == 0) return 0;
        char local[512];
        // Types of up to 512 bytes are lowered on the stack; longer ones use the heap. low has no
        // terminator, so the comparisons below go by length.
        char *low = contentType->len <= sizeof local
                        ? local
                        : static_cast<char *>(wxmmMallocF(pDefaultCtx_wxmmg, static_cast<int32_t>(contentType->len), nullptr,
                                                          WXMM_COMMENT));
        for (uint32_t i = 0; i < contentType->len; ++i) {
            char c = contentType->ptr[i];
            low[i] = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
        }
        size_t len = contentType->len;
        int ok = 0;
        for (const XMLCfg_MimeExpT *m = mime; m && !ok; m = m->next) {
            const wxtx &v = m->value;
            // One matching list entry is enough. For "text/html; charset=utf-8" the entry
            // "text/html" fails under type 1, since the lengths differ, and passes under type 2.
            if (mime->type == 1) ok = v.len == len && memcmp(low, v.ptr, len) == 0;
            else if (mime->type == 2) ok = v.len <= len && memcmp(low, v.ptr, v.len) == 0;
            else ok = v.len > 0 && len > 0 && x_Find(low, len, v.ptr, v.len, 0) != nullptr;
        }
        // Released before the verdict is used. A return added between the allocation and this
        // point would leak the buffer.
        if (low != local) wxmmFreeF(low, WXMM_COMMENT);
        if (!ok) return 0;
    }

    const XMLCfg_UrlExpT *u = sel->urlExp;
    int isPost = (methodFlags & XMLCfg_MethPost) != 0;
    // Without a URL expression the rule applies to any URI, and only the POST body is left to
    // check.
    if (!u) return wxcfMatchPostExpSelector_x(sel->postExp, isPost, body);
    size_t ulen = strlen(uri);
    switch (u->type) {
    case XMLCfg_UrlExpRegex: {
        // The body is tested even when the override makes the URL expression match everything.
        // Request parameters are consulted only for the two other types.
        if (!wxcfMatchPostExpSelector_x(sel->postExp, isPost, body)) return 0;
        if (u->matchAllOverride) return 1;
        wxtx subj{static_cast<uint32_t>(ulen), const_cast<char *>(uri)};
        return wxreExecute(u->re, &subj, 0) == 0 ? 1 : 0;
    }
    case XMLCfg_UrlExpPrefix:
        // The override skips only the comparison of the prefix; parameters and body still have to
        // match.
        if (!u->matchAllOverride) {
            // expLen is the full length of the prefix, so a shorter URI cannot begin with it.
            if (ulen < u->expLen) return 0;
            if ((u->caseInsensitive ? strncasecmp(uri, u->matchText, u->expLen)
                                    : strncmp(uri, u->matchText, u->expLen)) != 0)
                return 0;
        }
        if (!wxcfMatchReqParametersSelector_x(u, body, uri, u->caseInsensitive)) return 0;
        return wxcfMatchPostExpSelector_x(sel->postExp, isPost, body);
    case XMLCfg_UrlExpFileExt: {
        if (!wxcfMatchReqParametersSelector_x(u, body, uri, u->caseInsensitive)) return 0;
        if (!wxcfMatchPostExpSelector_x(sel->postExp, isPost, body)) return 0;
        if (u->matchAllOverride) return 1;
        // The extension must be followed by the end of the path: ".gif" matches "/a.gif" and
        // "/a.gif?x=1" but not "/a.gifs". The byte read after the hit is at most the terminator of
        // the URI.
        const char *hit = x_Find(uri, ulen, u->matchText, u->expLen, u->caseInsensitive);
        if (!hit) return 0;
        char after = hit[u->expLen];
        return after == '\0' || after == '#' || after == '$' || after == ';' || after == '?';
    }
    default:
        return 0;
    }
}

// ---------------------------------------------------------------------------
// Sessions
// ---------------------------------------------------------------------------

// A parameter's value is the fourth group of prefix + name + suffix.
namespace {
// Group 1 is this prefix, group 2 the whole suffix, group 3 the separator and group 4 the value.
// For the name "sid", "/p?sid=ab&x=1" gives "ab". A group added in either text would shift the
// number stored in valueGroup.
const char UrlParam_regExPrefix_x[] = "(\\?|&|;\\$|;)";
const char UrlParam_regExSuffix_x[] = "((=|\\$)([^&\\?']*))";
}  // namespace

XMLCfg_UrlParamExtractSpecT *CreateUrlParamExtractSpec_x(pdehCtx *ex, VezNode *e, const char *attr, wxmmCtx *mctx)
{
    const char *name = x_Attr(e, attr);
    // Without the attribute the session has no URL parameter, and the caller stores the null.
    if (!name) return nullptr;
    auto *s = x_New<XMLCfg_UrlParamExtractSpecT>(mctx);
    s->kind = 1;
    s->valueGroup = 4;
    s->paramName = wxstrzCopyToMemctxF(mctx, name);
    // The two fixed parts have 12 and 18 characters, which with the terminator makes 31 of the 32
    // extra bytes. Lengthening either part requires a larger reserve, or snprintf cuts the
    // pattern.
    size_t cap = strlen(name) + 32;
    s->pattern = static_cast<char *>(wxmmMallocF(mctx, static_cast<int32_t>(cap), &initValZero_wxmmg, WXMM_COMMENT));
    snprintf(s->pattern, cap, "%s%s%s", UrlParam_regExPrefix_x, name, UrlParam_regExSuffix_x);
    s->re = x_New<wxre>(mctx);
    if (!ExtractRegExp_x(mctx, s->re, s->pattern, 0))
        XMLCFG_THROW(ex, "marlpost:cfg:internal_regex_syntaxerror", NODE_ATTR_AND_VALUE(e, attr, name));
    return s;
}

// Compares addresses. The test of b->sessionDef itself is needed because both sides are null for
// an unset session as long as the marker has not been created.
int bindAllSessions(const XMLCfg_OriginServerBindingT *b) { return b && b->sessionDef && b->sessionDef == P_ALL_SESSIONS_DEF; }

namespace {
// The site's own definitions come first, so a site session hides a global one of the same name.
// Returns null when neither list has the name.
XMLCfg_SessionDefT *x_FindSession(XMLCfg_SessionsT *own, XMLCfg_SessionsT *global, const char *name)
{
    for (int32_t i = 0; own && i < own->numSessionDefs; ++i)
        if (x_Is(own->sessionDefs[i]->name, name)) return own->sessionDefs[i];
    if (global && global != own)
        for (int32_t i = 0; i < global->numSessionDefs; ++i)
            if (x_Is(global->sessionDefs[i]->name, name)) return global->sessionDefs[i];
    return nullptr;
}
}  // namespace

XMLCfg_SessionsT *XMLCfg_Process_Sessions(pdehCtx *ex, VezNode *e, uint32_t isGlobal, XMLCfg_SessionsT *global,
                                          wxmmCtx *mctx)
{
    auto *s = x_New<XMLCfg_SessionsT>(mctx);
    // The global section has nothing above it to inherit from, so the names are looked up only in
    // its own list and a GLOBAL binding comes out as null.
    if (isGlobal) global = nullptr;
    int nDefs = x_Count(e, "SESSIONDEF"), nRules = x_Count(e, "SESSIONCACHINGRULE");
    s->sessionDefs = x_NewArray<XMLCfg_SessionDefT *>(mctx, nDefs);
    s->cachingRules = x_NewArray<XMLCfg_SessionCachingRuleT *>(mctx, nRules);
    // All definitions are read before the caching rules and the binding, which look them up by
    // name. They may therefore stand in any order in the document.
    for (VezNode *c = XMLCfg_FirstChildElement(e, "SESSIONDEF"); c; c = XMLCfg_NextSiblingElement(c, "SESSIONDEF")) {
        auto *d = x_New<XMLCfg_SessionDefT>(mctx);
        d->isGlobal = isGlobal ? 1 : 0;
        // Taken before the counter moves, so it is the position of this entry in sessionDefs.
        d->index = static_cast<uint32_t>(s->numSessionDefs);
        d->name = XMLCfg_CopyRequiredAttribute(ex, c, "NAME", mctx);
        const char *cookie = x_Attr(c, "COOKIENAME");
        // The cookie is named after the session unless COOKIENAME says otherwise.
        d->cookieName = wxstrzCopyToMemctxF(mctx, cookie ? cookie : d->name);
        d->urlParamSpec = CreateUrlParamExtractSpec_x(ex, c, "URLPARAM", mctx);
        const char *dv = x_Attr(c, "DEFAULTVALUE");
        if (!dv) dv = "default";
        d->defaultValue = wxstrzCopyToMemctxF(mctx, dv);
        uint32_t dl = static_cast<uint32_t>(strlen(dv));
        // URL encoding can turn one byte into three, as a space into "%20", so 3 * dl bytes hold
        // the worst case and one more is kept for the terminator.
        char *enc = static_cast<char *>(wxmmMallocF(mctx, static_cast<int32_t>(3 * dl + 1), &initValZero_wxmmg, WXMM_COMMENT));
        wxtx out{3 * dl, enc}, src{dl, const_cast<char *>(dv)};
        wxtxurlEncode(&out, 0, &src, 0);
        d->defaultValueEncoded = enc;
        const char *it = x_Attr(c, "INACTIVITYTIMEOUT_MINUTES");
        // Minutes become seconds, 20 giving 1200. The widening comes before the multiplication, so
        // the product is formed in 64 bits. -1 means that no timeout is configured, which differs
        // from a timeout of 0.
        d->inactivityTimeout = it ? static_cast<int64_t>(GetUnsignedInteger(ex, it, c, "INACTIVITYTIMEOUT_MINUTES")) * 60 : -1;
        s->sessionDefs[s->numSessionDefs++] = d;
    }
    for (VezNode *c = XMLCfg_FirstChildElement(e, "SESSIONCACHINGRULE"); c;
         c = XMLCfg_NextSiblingElement(c, "SESSIONCACHINGRULE")) {
        auto *r = x_New<XMLCfg_SessionCachingRuleT>(mctx);
        r->name = XMLCfg_CopyRequiredAttribute(ex, c, "NAME", mctx);
        const char *sn = XMLCfg_GetRequiredAttribute(ex, c, "SESSIONNAME");
        r->sessionDef = x_FindSession(s, global, sn);
        // An unknown session ends the process, so each stored rule has a session.
        // XMLCfg_Process_CacheabilityRule depends on this when it compares the session names.
        if (!r->sessionDef) x_Fatal(13074, wxlgModConfig, wxlgSevAlert, sn);
        r->cacheWith = x_YesNo(c, "CACHEWITH", 0);
        r->cacheWithout = x_YesNo(c, "CACHEWITHOUT", 0);
        r->withoutCanBeDerived = x_YesNo(c, "WITHOUTCANBEDERIVED", 0);
        // A rule that caches neither with nor without the session would leave nothing to cache and
        // is refused.
        if (!r->cacheWith && !r->cacheWithout) x_Fatal(13120, wxlgModConfig, wxlgSevError, sn);
        s->cachingRules[s->numCachingRules++] = r;
    }
    // Only the first binding element is read.
    VezNode *b = XMLCfg_FirstChildElement(e, "ORIGINSERVERBINDING");
    if (b) {
        const char *mech = x_Attr(b, "SBMECHANISM");
        const char *sn = x_Attr(b, "SESSIONNAME");
        if (!mech) mech = "SBCK";
        // NONE is an explicit choice of no binding. Leaving the element out is different: the
        // global binding is then inherited at the end of the function.
        if (x_Is(mech, "NONE")) {
            s->binding = nullptr;
        } else if (x_Is(mech, "GLOBAL")) {
            // Shares the global binding object instead of copying it, so a change to it affects
            // each section that refers to it.
            s->binding = global ? global->binding : nullptr;
        } else {
            // SBST gives 3, SBTB 1, and any other word 2, SBCK included.
            uint32_t m = x_Is(mech, "SBST") ? 3 : x_Is(mech, "SBTB") ? 1 : 2;
            auto *ob = x_New<XMLCfg_OriginServerBindingT>(mctx);
            ob->mechanism = m;
            if (sn) {
                ob->sessionDef = x_FindSession(s, global, sn);
                if (!ob->sessionDef) x_Fatal(13075, wxlgModConfig, wxlgSevAlert, sn);
            } else if (m != 2) {
                x_Fatal(13081, wxlgModConfig, wxlgSevAlert, nullptr);
            } else {
                // Created once and shared by all such bindings, since bindAllSessions depends on
                // there being a single address.
                if (!P_ALL_SESSIONS_DEF) P_ALL_SESSIONS_DEF = x_New<XMLCfg_SessionDefT>(pLifetimeCtx_wxmmg);
                ob->sessionDef = P_ALL_SESSIONS_DEF;
            }
            s->binding = ob;
        }
    } else if (global) {
        s->binding = global->binding;
    }
    return s;
}

// ---------------------------------------------------------------------------
// Cacheability rules
// ---------------------------------------------------------------------------

XMLCfg_HttpCodeListT *XMLCfg_Process_HttpErrorCachingRule(pdehCtx *ex, VezNode *e, wxmmCtx *mctx)
{
    auto *l = x_New<XMLCfg_HttpCodeListT>(mctx);
    l->codes = x_NewArray<XMLCfg_HttpCodeT>(mctx, x_Count(e, "HTTPCODE"));
    for (VezNode *c = XMLCfg_FirstChildElement(e, "HTTPCODE"); c; c = XMLCfg_NextSiblingElement(c, "HTTPCODE")) {
        // count serves as the fill position and ends as the number of codes read, so the order of
        // the document is kept.
        XMLCfg_HttpCodeT &h = l->codes[l->count++];
        h.text = XMLCfg_CopyRequiredAttribute(ex, c, "NUM", mctx);
        // The number is kept beside its text; text that does not start with a number gives 0.
        h.code = atoi(h.text);
    }
    return l;
}

namespace {
// qsort hands over the addresses of array slots, and the slots are themselves pointers, hence the
// double indirection. Only the pointers move, so references held elsewhere stay valid. A missing
// cookie name sorts as empty text.
int x_CmpMvRef(const void *a, const void *b)
{
    const auto *ra = *static_cast<XMLCfg_MVCookieRuleT *const *>(a);
    const auto *rb = *static_cast<XMLCfg_MVCookieRuleT *const *>(b);
    return strcmp(ra->cookieName ? ra->cookieName : "", rb->cookieName ? rb->cookieName : "");
}
// Orders header names by byte value, so capitals sort before small letters.
int x_CmpHeader(const void *a, const void *b)
{
    const auto *ra = *static_cast<XMLCfg_HeaderNameT *const *>(a);
    const auto *rb = *static_cast<XMLCfg_HeaderNameT *const *>(b);
    return strcmp(ra->name, rb->name);
}
}  // namespace

// Turns one rule element into a record whose references are resolved to pointers into the lists
// passed in. Those lists must be filled before this call and must live as long as the rule. A
// reference that cannot be resolved ends the process.
XMLCfg_CacheabilityRuleT *XMLCfg_Process_CacheabilityRule(pdehCtx *ex, VezNode *e, XMLCfg_ExpirationRulesT *exps,
                                                          XMLCfg_MVCookieRulesT *mvcs, XMLCfg_SessionsT *gs,
                                                          XMLCfg_SessionsT *ss, XMLCfg_SiteCfgT *site,
                                                          wxmmCtx *mctx)
{
    auto *r = x_New<XMLCfg_CacheabilityRuleT>(mctx);
    const char *name = x_Attr(e, "NAME");
    if (name) {
        r->name = wxstrzCopyToMemctxF(mctx, name);
        r->nameLen = static_cast<uint32_t>(strlen(name));
    }
    const char *cache = XMLCfg_GetRequiredAttribute(ex, e, "CACHE");
    const char *compress = x_Attr(e, "COMPRESS");
    const char *enabled = x_Attr(e, "ENABLED");
    // The counter is shared by all calls, so the ids run on from one section to the next in the
    // order the rules are read.
    r->id = static_cast<int32_t>(cacheabilityRuleIndex++);
    // The rule is entered by address before its fields are filled, so it must not move afterwards.
    if (indexedCacheabilityRules) PA_AddPointer(indexedCacheabilityRules, r);
    r->cache = x_Is(cache, "YES");
    // A rule is active unless ENABLED is given with something other than YES.
    r->enabled = enabled ? x_Is(enabled, "YES") : 1;
    // Three states: 1 for YES, 2 for NO and 0 when the attribute is absent or has another value,
    // so "not stated" stays distinct from a refusal.
    r->compress = x_Is(compress, "YES") ? 1 : x_Is(compress, "NO") ? 2 : 0;
    r->site = site ? site->legacy : nullptr;

    int nMv = x_Count(e, "MVCREF"), nSc = x_Count(e, "SESSIONCACHINGREF");
    r->mvCookieRefs = x_NewArray<XMLCfg_MVCookieRuleT *>(mctx, nMv);
    r->sessionCachingRefs = x_NewArray<XMLCfg_SessionCachingRuleT *>(mctx, nSc);
    for (VezNode *c = VezGetFirstChild(e); c; c = VezGetNextSibling(c)) {
        if (VezGetNodeType(c) != 1) continue;
        const char *n = XMLCfg_NodeName(c);
        if (x_Is(n, "SELECTORS")) {
            r->selectors = XMLCfg_Process_Selectors(ex, c, mctx);
        } else if (x_Is(n, "EXPIRATIONREF")) {
            const char *ref = XMLCfg_GetRequiredAttribute(ex, c, "EXPREF");
            // The first rule with the name is taken. An expiration that is already set ends the
            // loop at once, so the first reference of a rule is kept.
            for (int32_t i = 0; exps && i < exps->count && !r->expiration; ++i)
                if (x_Is(exps->rules[i]->name, ref)) r->expiration = exps->rules[i];
            if (!r->expiration) x_Fatal(13076, wxlgModConfig, wxlgSevAlert, ref);
        } else if (x_Is(n, "MVCREF")) {
            const char *ref = XMLCfg_GetRequiredAttribute(ex, c, "MVCREF");
            XMLCfg_MVCookieRuleT *found = nullptr;
            for (int32_t i = 0; mvcs && i < mvcs->count && !found; ++i)
                if (x_Is(mvcs->rules[i]->name, ref)) found = mvcs->rules[i];
            if (!found) x_Fatal(13077, wxlgModConfig, wxlgSevAlert, ref);
            // Two references to the same cookie are refused even if the rules they name differ,
            // since one cookie cannot follow two rules in one cacheability rule.
            for (int32_t i = 0; i < r->numMvCookieRefs; ++i)
                if (x_Is(r->mvCookieRefs[i]->cookieName, found->cookieName))
                    x_Fatal(13121, wxlgModConfig, wxlgSevError, x_ExpText(r->selectors ? r->selectors->urlExp : nullptr),
                            found->cookieName);
            r->mvCookieRefs[r->numMvCookieRefs++] = found;
        } else if (x_Is(n, "SESSIONCACHINGREF")) {
            const char *ref = XMLCfg_GetRequiredAttribute(ex, c, "SCREF");
            XMLCfg_SessionCachingRuleT *found = nullptr;
            // The global list is searched before the site's, the reverse of x_FindSession, so a
            // global caching rule wins over a site rule of the same name.
            for (XMLCfg_SessionsT *list : {gs, ss})
                for (int32_t i = 0; list && i < list->numCachingRules && !found; ++i)
                    if (x_Is(list->cachingRules[i]->name, ref)) found = list->cachingRules[i];
            if (!found) x_Fatal(13078, wxlgModConfig, wxlgSevAlert, ref);
            // Compared by session name and not by address, so a site session and a global one with
            // the same name also count as a duplicate.
            for (uint32_t i = 0; i < r->numSessionCachingRefs; ++i)
                if (x_Is(r->sessionCachingRefs[i]->sessionDef->name, found->sessionDef->name))
                    x_Fatal(13122, wxlgModConfig, wxlgSevError, x_ExpText(r->selectors ? r->selectors->urlExp : nullptr),
                            found->sessionDef->name);
            r->sessionCachingRefs[r->numSessionCachingRefs++] = found;
        } else if (x_Is(n, "PERSONALIZEDPAGESRULE")) {
            // The pointer itself tells whether the element was present; the value behind it is the
            // PARSEHREFS choice, on by default.
            r->personalizedPages = x_New<uint32_t>(mctx);
            const char *p = x_Attr(c, "PARSEHREFS");
            *r->personalizedPages = p ? x_Is(p, "YES") : 1;
        } else if (x_Is(n, "MULTIVERSIONHEADERSRULE")) {
            auto *l = x_New<XMLCfg_HeaderNameListT>(mctx);
            l->names = x_NewArray<XMLCfg_HeaderNameT *>(mctx, x_Count(c, "HTTPHEADER"));
            for (VezNode *h = XMLCfg_FirstChildElement(c, "HTTPHEADER"); h; h = XMLCfg_NextSiblingElement(h, "HTTPHEADER")) {
                auto *hn = x_New<XMLCfg_HeaderNameT>(mctx);
                hn->name = XMLCfg_CopyRequiredAttribute(ex, h, "NAME", mctx);
                l->names[l->count++] = hn;
            }
            // Sorted by name, so rules that list the same headers in a different order end up with
            // the same sequence.
            if (l->count > 1) qsort(l->names, static_cast<size_t>(l->count), sizeof l->names[0], x_CmpHeader);
            r->mvHeaders = l;
        } else if (x_Is(n, "HTTPERRORCACHINGRULE")) {
            r->httpErrorCaching = XMLCfg_Process_HttpErrorCachingRule(ex, c, mctx);
        }
    }
    // Sorted only after the walk, because the duplicate check above goes through the references
    // collected so far. The result is ordered by cookie name, independent of the document.
    if (r->numMvCookieRefs > 1)
        qsort(r->mvCookieRefs, static_cast<size_t>(r->numMvCookieRefs), sizeof r->mvCookieRefs[0], x_CmpMvRef);
    return r;
}

XMLCfg_CacheabilityT *XMLCfg_Process_Cacheability(pdehCtx *ex, VezNode *e, XMLCfg_ExpirationRulesT *exps,
                                                  XMLCfg_MVCookieRulesT *mvcs, XMLCfg_SessionsT *gs,
                                                  XMLCfg_SessionsT *ss, XMLCfg_SiteCfgT *site, wxmmCtx *mctx)
{
    auto *c = x_New<XMLCfg_CacheabilityT>(mctx);
    // Sized by a count of the same elements that the walk stores, with numRules as the fill
    // position.
    c->rules = x_NewArray<XMLCfg_CacheabilityRuleT *>(mctx, x_Count(e, "CACHEABILITYRULE"));
    for (VezNode *k = VezGetFirstChild(e); k; k = VezGetNextSibling(k)) {
        if (VezGetNodeType(k) != 1) continue;
        const char *n = XMLCfg_NodeName(k);
        if (x_Is(n, "CACHEABILITYRULE")) {
            c->rules[c->numRules++] = XMLCfg_Process_CacheabilityRule(ex, k, exps, mvcs, gs, ss, site, mctx);
        } else if (x_Is(n, "EXCLUDEDURLPARAMS")) {
            auto *l = x_New<XMLCfg_UrlParamListT>(mctx);
            l->params = x_NewArray<XMLCfg_UrlParamT>(mctx, x_Count(k, "URLPARAM"));
            for (VezNode *p = XMLCfg_FirstChildElement(k, "URLPARAM"); p; p = XMLCfg_NextSiblingElement(p, "URLPARAM"))
                l->params[l->count++].name = XMLCfg_CopyRequiredAttribute(ex, p, "NAME", mctx);
            // A later EXCLUDEDURLPARAMS element replaces the list of an earlier one.
            c->excludedUrlParams = l;
        }
    }
    return c;
}

// ---------------------------------------------------------------------------
// GLOBALCACHINGRULES
// ---------------------------------------------------------------------------

namespace {
// PREFIX gives 0, SUBSTRING 1 and any other word 2. In x_Rewrite only 1 is treated differently
// when the strings are checked.
uint32_t x_MatchType(const char *w) { return x_Is(w, "PREFIX") ? 0 : x_Is(w, "SUBSTRING") ? 1 : 2; }

XMLCfg_UrlRewriteRuleT *x_Rewrite(pdehCtx *ex, VezNode *e, wxmmCtx *mctx)
{
    auto *r = x_New<XMLCfg_UrlRewriteRuleT>(mctx);
    r->matchType = x_MatchType(XMLCfg_GetRequiredAttribute(ex, e, "MATCHTYPE"));
    r->replaceType = x_MatchType(XMLCfg_GetRequiredAttribute(ex, e, "REPLACETYPE"));
    r->ignoreCase = x_YesNo(e, "IGNORECASE", 0);
    r->matchString = XMLCfg_CopyRequiredAttribute(ex, e, "MATCHSTRING", mctx);
    // Only the string to look for is lowered, ahead of the check below; the replacement keeps its
    // case because it goes into the rewritten URL.
    if (r->ignoreCase)
        for (char *p = r->matchString; *p; ++p)
            if (*p >= 'A' && *p <= 'Z') *p = static_cast<char>(*p - 'A' + 'a');
    r->matchLen = static_cast<uint32_t>(strlen(r->matchString));
    r->replaceString = XMLCfg_CopyRequiredAttribute(ex, e, "REPLACESTRING", mctx);
    r->replaceLen = static_cast<uint32_t>(strlen(r->replaceString));
    // A substring may be any piece of a URL and has its own check; the other types must pass as a
    // URL prefix. The replacement is held to the same prefix rule unless its type is SUBSTRING.
    int ok = r->matchType == 1 ? IsValidMatchSubString(r->matchString) : IsValidURLPrefix(r->matchString);
    if (!ok) XMLCFG_THROW(ex, "marlpost:cfg:invalid_value", NODE_ATTR_AND_VALUE(e, "MATCHSTRING", r->matchString));
    if (r->replaceType != 1 && !IsValidURLPrefix(r->replaceString))
        XMLCFG_THROW(ex, "marlpost:cfg:invalid_value", NODE_ATTR_AND_VALUE(e, "REPLACESTRING", r->replaceString));
    const char *rs = r->replaceString;
    if (strncmp(rs, "https", 5) == 0) r->replaceScheme = 2;
    else if (strncmp(rs, "http", 4) == 0) r->replaceScheme = 1;
    return r;
}

XMLCfg_UserAgentRemapRuleT *x_Remap(pdehCtx *ex, VezNode *e, wxmmCtx *mctx)
{
    auto *r = x_New<XMLCfg_UserAgentRemapRuleT>(mctx);
    // Any MAPTYPE other than ACCEPT is stored as 0.
    r->mapType = x_Is(XMLCfg_GetRequiredAttribute(ex, e, "MAPTYPE"), "ACCEPT") ? 1 : 0;
    r->matchString = XMLCfg_CopyRequiredAttribute(ex, e, "MATCHSTRING", mctx);
    r->mappedUserAgent = XMLCfg_CopyRequiredAttribute(ex, e, "MAPPEDUSERAGENT", mctx);
    r->mappedUserAgentLen = strlen(r->mappedUserAgent);
    r->mapExpType = x_Is(x_Attr(e, "MAPEXPTYPE"), "REGEX") ? 1 : 0;
    if (r->mapExpType == 1) {
        r->re = x_New<wxre>(mctx);
        // Unlike the URL expressions, which throw, a bad expression here is logged with the
        // library's own message and ends the process.
        if (!ExtractRegExp_x(mctx, r->re, r->matchString, 0)) {
            char buf[513];
            int full = wxrePrintError(r->re, buf, sizeof buf);
            wxlgReport_Inform(15004, wxlgModInvalidation, wxlgSevError, buf);
            // The buffer takes 512 characters and the terminator. A larger full length means the
            // message was cut, which the second report makes known.
            if (full > 512)
                wxlgReport_Inform(15004, wxlgModInvalidation, wxlgSevAlert, "Additional regcomp error message lost\n");
            QuenvarExit(1, __FILE__, __LINE__);
        }
    }
    return r;
}

XMLCfg_ExpirationRuleT *x_Expiration(pdehCtx *ex, VezNode *e, wxmmCtx *mctx)
{
    auto *r = x_New<XMLCfg_ExpirationRuleT>(mctx);
    r->name = XMLCfg_CopyRequiredAttribute(ex, e, "NAME", mctx);
    const char *cs = x_Attr(e, "CLOCKSTART");
    // 0 stands for a missing or unknown CLOCKSTART.
    r->clockStart = x_Is(cs, "CACHE_ENTRY") ? 1 : x_Is(cs, "DOC_CREATION") ? 2 : 0;
    const char *es = x_Attr(e, "EXPIRESECS");
    // -1 marks a rule without EXPIRESECS, so that an explicit 0 keeps its own meaning.
    r->expireSecs = es ? static_cast<int64_t>(GetUnsignedInteger(ex, es, e, "EXPIRESECS")) : -1;
    const char *mt = x_Attr(e, "MAXTIMEINCACHEAFTER");
    r->maxTimeInCacheAfter = GetUnsignedInteger(ex, mt ? mt : "0", e, "MAXTIMEINCACHEAFTER");
    const char *va = x_Attr(e, "VALIDITYAFTER");
    // Must follow the assignment above, which it can override: with MAXTIMEINCACHEAFTER 300 and
    // VALIDITYAFTER 0 the stored time is 0. The default of "10" leaves it alone, but the text is
    // still parsed, so a bad value is noticed.
    if (GetValidity(ex, va ? va : "10", e, "VALIDITYAFTER") == 0) r->maxTimeInCacheAfter = 0;
    return r;
}
}  // namespace

// Reads the section in document order, which matters: CACHEABILITY resolves names in the
// expiration, cookie and session lists, so those elements must come before it, or the lookup fails
// and the process ends.
XMLCfg_GlobalCachingRulesT *XMLCfg_Process_GlobalCachingRules(pdehCtx *ex, VezNode *e, VezCtx *, wxmmCtx *mctx)
{
    auto *g = x_New<XMLCfg_GlobalCachingRulesT>(mctx);
    g->urlRewriteRules = x_NewArray<XMLCfg_UrlRewriteRuleT *>(mctx, x_Count(e, "URLREWRITERULE"));
    g->userAgentRemapRules = x_NewArray<XMLCfg_UserAgentRemapRuleT *>(mctx, x_Count(e, "USERAGENTREMAPRULE"));
    for (VezNode *c = VezGetFirstChild(e); c; c = VezGetNextSibling(c)) {
        if (VezGetNodeType(c) != 1) continue;
        const char *n = XMLCfg_NodeName(c);
        if (x_Is(n, "SEARCHKEYOPTIONS")) {
            g->searchKeyOptions = x_New<XMLCfg_SearchKeyOptionsT>(mctx);
            // Search keys are on and limited to 20 per document unless the attributes say
            // otherwise; the default runs through the same number parser as a configured value.
            g->searchKeyOptions->enable = x_YesNo(c, "ENABLE", 1);
            const char *m = x_Attr(c, "MAXSEARCHKEYSPERDOC");
            g->searchKeyOptions->maxSearchKeysPerDoc = GetUnsignedInteger(ex, m ? m : "20", c, "MAXSEARCHKEYSPERDOC");
        } else if (x_Is(n, "URLREWRITERULE")) {
            g->urlRewriteRules[g->numUrlRewriteRules++] = x_Rewrite(ex, c, mctx);
        } else if (x_Is(n, "USERAGENTREMAPRULE")) {
            g->userAgentRemapRules[g->numUserAgentRemapRules++] = x_Remap(ex, c, mctx);
        } else if (x_Is(n, "ERRORPAGES")) {
            g->errorPages = XMLCfg_Process_ErrorPages(ex, c, mctx);
        } else if (x_Is(n, "SESSIONS")) {
            // Marked as global and given no parent, so its bindings and rules can refer only to
            // sessions defined in this element.
            g->sessions = XMLCfg_Process_Sessions(ex, c, 1, nullptr, mctx);
        } else if (x_Is(n, "EXPIRATION")) {
            int cnt = x_Count(c, "EXPIRATIONRULE");
            // The list is a member of g, not a separate allocation, so its address can be handed
            // to the cacheability rules even when the element is absent; the count then tells them
            // it is empty.
            g->expirationRules.rules = x_NewArray<XMLCfg_ExpirationRuleT *>(mctx, cnt);
            for (VezNode *k = XMLCfg_FirstChildElement(c, "EXPIRATIONRULE"); k;
                 k = XMLCfg_NextSiblingElement(k, "EXPIRATIONRULE"))
                g->expirationRules.rules[g->expirationRules.count++] = x_Expiration(ex, k, mctx);
        } else if (x_Is(n, "MULTIVERSIONCOOKIES")) {
            int cnt = x_Count(c, "MULTIVERSIONCOOKIESRULE");
            g->mvCookieRules.rules = x_NewArray<XMLCfg_MVCookieRuleT *>(mctx, cnt);
            for (VezNode *k = XMLCfg_FirstChildElement(c, "MULTIVERSIONCOOKIESRULE"); k;
                 k = XMLCfg_NextSiblingElement(k, "MULTIVERSIONCOOKIESRULE")) {
                auto *m = x_New<XMLCfg_MVCookieRuleT>(mctx);
                m->name = XMLCfg_CopyRequiredAttribute(ex, k, "NAME", mctx);
                m->cookieName = XMLCfg_CopyRequiredAttribute(ex, k, "COOKIE_NAME", mctx);
                m->cacheWithout = x_Is(XMLCfg_GetRequiredAttribute(ex, k, "CACHE_WITHOUT"), "YES");
                g->mvCookieRules.rules[g->mvCookieRules.count++] = m;
            }
            // Sorted by cookie name, not by rule name. XMLCfg_Process_CacheabilityRule searches
            // this list one by one, so its lookup does not depend on the order.
            if (g->mvCookieRules.count > 1)
                qsort(g->mvCookieRules.rules, static_cast<size_t>(g->mvCookieRules.count), sizeof(void *), x_CmpMvRef);
        } else if (x_Is(n, "CACHEABILITY")) {
            // At this level there is no site and no second session list, so both are null and the
            // rules resolve against the global lists alone.
            g->cacheability = XMLCfg_Process_Cacheability(ex, c, &g->expirationRules, &g->mvCookieRules, g->sessions,
                                                          nullptr, nullptr, mctx);
        } else if (x_Is(n, "MAXCACHEABLECONTENTLENGTH")) {
            // Held through a pointer so that null can mean "no limit configured", which a plain 0
            // could not express.
            g->maxCacheableContentLength = x_New<uint32_t>(mctx);
            *g->maxCacheableContentLength =
                GetUnsignedInteger(ex, XMLCfg_GetRequiredAttribute(ex, c, "MAXCONTENTLENGTH"), c, "MAXCONTENTLENGTH");
        }
    }
    // Both options are on when the attributes are missing.
    g->treatParametersAsSet = x_YesNo(e, "TREATPARAMETERSASSET", 1);
    g->sortParametersByNameOnly = x_YesNo(e, "SORTPARAMETERSBYNAMEONLY", 1);
    // Nothing tracks sessions by cookie yet: only the default NO is accepted.
    if (x_Attr(e, "COOKIESESSIONTRACKING"))
        g->cookieSessionTracking = static_cast<uint32_t>(
            XMLCfg_DefaultOnly(ex, e, "COOKIESESSIONTRACKING", x_YesNo(e, "COOKIESESSIONTRACKING", 0), 0));
    // Goes to a global variable, not into g, so it is not confined to the configuration being
    // read.
    if (x_Attr(e, "GLOBALSESSIONTRACKING")) globalSessTracking = x_YesNo(e, "GLOBALSESSIONTRACKING", 0);
    // Empty records stand in for missing elements, so both pointers in g are set whatever the
    // document contains. This has to come before the site record below copies them.
    if (!g->sessions) g->sessions = x_New<XMLCfg_SessionsT>(mctx);
    if (!g->cacheability) g->cacheability = x_New<XMLCfg_CacheabilityT>(mctx);
    // Presents the global rules in the shape of a site, so code that handles a site can use them.
    // The record shares the error pages, rules and sessions of g by pointer and must not release
    // them separately.
    auto *gsite = x_New<XMLCfg_SiteCfgT>(mctx);
    gsite->errorPages = g->errorPages;
    gsite->cacheability = g->cacheability;
    gsite->sessions = g->sessions;
    gsite->maxVersionsPerDoc = 1;
    gsite->compressionEnabled = 1;
    g->globalSite = gsite;
    return g;
}
