// Cache policies: derived policies with their reference counts, the
// conflict of a rule with a request, the merge with a response's vary-by
// lists, the check of a response's cookies against the request, and the
// comparison of caching schemes.
#include <cstring>

#include "config/xmlcfg.h"
#include "diagnostics/wxdg.h"
#include "http/wxht.h"
#include "logging/wxlg.h"
#include "memmgr/wxmm.h"
#include "string/wxstr.h"
#include "wxca_int.h"

namespace {
// Builds an empty derived policy in a context of its own, so that freeing that context gives back
// the policy together with its lists. The zero fill leaves the count at 0, so an owner calls
// wxpoPolicyAddRef before it calls wxpoPolicyRelease. From the base come the plain settings, the
// selectors and the name, but not compress and not the header, cookie or session lists; those are
// left to the caller. The base is held as a plain pointer without being counted, so it must
// outlive the policy.
wxpoCachePolicyT *x_NewDerived(wxpoCachePolicyT *base)
{
    wxmmCtx *ctx = wxmmCreateCtxF(wxmmUsageDocCachePolicy, WXMM_COMMENT);
    wxpoCachePolicyT *p = static_cast<wxpoCachePolicyT *>(
        wxmmMallocF(ctx, static_cast<int32_t>(sizeof(wxpoCachePolicyT)), &initValZero_wxmmg, WXMM_COMMENT));
    p->memCtx = ctx;
    p->derived = 1;
    p->cacheable = 1;
    p->enabled = 1;
    p->base = base;
    if (base) {
        p->expiration = base->expiration;
        p->httpErrorCaching = base->httpErrorCaching;
        p->personalizedPages = base->personalizedPages;
        p->selectors = base->selectors;
        p->ruleNumber = base->ruleNumber;
        p->name = base->name;
    }
    return p;
}

// Wraps a C string without copying it, so the string must outlive the result. Null becomes an
// empty text with a usable pointer.
wxtx x_Tx(const char *s) { return wxtx{s ? static_cast<uint32_t>(strlen(s)) : 0, const_cast<char *>(s ? s : "")}; }

// Compares bytes, so case counts. Two empty texts are equal whatever their pointers are, since
// memcmp is not reached at length 0.
bool x_Eq(const wxtx &a, const wxtx &b) { return a.len == b.len && (a.len == 0 || memcmp(a.ptr, b.ptr, a.len) == 0); }

bool x_SessionPresent(wxhtreqT *req, const XMLCfg_SessionCachingRuleT *r, uint32_t *source)
{
    uint32_t src = 0;
    wxtxParam *param = nullptr;
    wxhtreqFindSessionParam(req, r->sessionDef, &src, &param);
    // The source is passed on only together with a found parameter; otherwise the caller gets 0,
    // whatever the search wrote to src.
    if (source) *source = param ? src : 0;
    return param != nullptr;
}

// Picks the name for log lines: the session definition's, else the rule's own, else an empty text,
// so that the result is not null.
const char *x_SessionName(const XMLCfg_SessionCachingRuleT *r)
{
    return r->sessionDef && r->sessionDef->name ? r->sessionDef->name : (r->name ? r->name : "");
}
}  // namespace

// Configuration policies are not counted. Callers can hold either kind, or null, and pair this
// with wxpoPolicyRelease without asking which one they have.
void wxpoPolicyAddRef(wxpoCachePolicyT *policy)
{
    if (policy && policy->derived) ++policy->refCount;
}

void wxpoPolicyRelease(wxpoCachePolicyT *policy)
{
    if (!policy || !policy->derived) return;
    // A release without an earlier add, such as on a fresh policy whose count is still 0, is
    // reported and changes nothing.
    if (policy->refCount < 1) {
        wxdgasrt(__LINE__, __FILE__, wxdgasrtInt, policy->refCount, wxdgasrtEnd);
        return;
    }
    // The policy lies inside its own memCtx, so it must not be touched once the count reaches 0.
    // With a count of 2, the first release leaves 1 and the second frees the policy.
    if (--policy->refCount == 0) wxmmFreeCtxF(policy->memCtx, 0, WXMM_COMMENT);
}

namespace {
// The response's Surrogate-Control vary lists as a derived policy without
// a base, or null when it names none.  The names are copied out of the
// response into its own context first, since the merge takes strings.
wxpoCachePolicyT *x_ResponseVaryPolicy(wxhtresT *res)
{
    const uint32_t nh = res ? wxhtresGetNumberSurrogateControlVaryByHeader(res) : 0;
    const uint32_t nc = res ? wxhtresGetNumberSurrogateControlVaryByCookie(res) : 0;
    if (!nh && !nc) return nullptr;
    // One array serves both lists, headers first and cookies right behind them. With 2 headers and
    // 1 cookie it has 3 entries, and the cookies start at items + 2.
    wxpoVaryT *items = static_cast<wxpoVaryT *>(
        wxmmMallocF(res->memCtx, wxmmRequestArrayLen(nh + nc, sizeof(wxpoVaryT)), &initValZero_wxmmg, WXMM_COMMENT));
    uint32_t k = 0;
    for (wxhtresVaryByT *v = wxhtresGetSurrogateControlVaryByHeader(res); v && k < nh; v = wxhtresVaryByGetNext(v), ++k) {
        const wxtx *n = wxhtresVaryByGetName(v);
        items[k] = wxpoVaryT{wxstrCopyToMemctxF(res->memCtx, 1, n->ptr, n->len), wxhtresVaryByGetForced(v)};
    }
    // This is the number of headers really walked, which is below nh if the list ends early. The
    // cookies continue from here, so the two parts stay adjacent.
    const uint32_t headers = k;
    for (wxhtresVaryByT *v = wxhtresGetSurrogateControlVaryByCookie(res); v && k < nh + nc; v = wxhtresVaryByGetNext(v), ++k) {
        const wxtx *n = wxhtresVaryByGetName(v);
        items[k] = wxpoVaryT{wxstrCopyToMemctxF(res->memCtx, 1, n->ptr, n->len), wxhtresVaryByGetForced(v)};
    }
    const wxpoVaryListsT lists{items, headers, items + headers, k - headers, wxhtresGetSurrogateControlCompress(res)};
    // Without a current policy there is nothing to compare with, so the merge creates a policy and
    // does not return null. It copies the names again into that policy's context, which lets the
    // policy outlive the response.
    return CompareAndMergeVaryCachePolicies(&lists, nullptr);
}
}  // namespace

// Returns null when neither the response nor the rule names anything to vary by. A policy that is
// returned has a count of 0, so the caller must add its own reference.
wxpoCachePolicyT *wxpoCreateVaryingRulePolicy(const XMLCfg_CacheabilityRuleT *rule, wxhtresT *res)
{
    // The origin's own vary lists decide over the rule's lists: they are
    // what the answer says it depends on.
    wxpoCachePolicyT *p = x_ResponseVaryPolicy(res);
    const int32_t nh = rule && rule->mvHeaders ? rule->mvHeaders->count : 0;
    const int32_t nc = rule ? rule->numMvCookieRefs : 0;
    const uint32_t ns = rule ? rule->numSessionCachingRefs : 0;
    if (!p && nh <= 0 && nc <= 0 && ns == 0) return nullptr;
    const uint32_t scCompress = res ? wxhtresGetSurrogateControlCompress(res) : 0;
    // When this is true, rule is not null: with no response policy and no rule, the counts above
    // are all 0 and the method has already returned.
    const bool fromRule = p == nullptr;
    if (fromRule) p = x_NewDerived(nullptr);
    wxmmCtx *ctx = p->memCtx;
    if (rule) {
        p->expiration = rule->expiration;
        p->httpErrorCaching = rule->httpErrorCaching;
        p->personalizedPages = rule->personalizedPages;
        p->selectors = rule->selectors;
        p->ruleNumber = rule->id > 0 ? static_cast<uint32_t>(rule->id) : 0;
        p->name = wxtx{rule->nameLen, rule->name};
        // The response's compress value wins over the rule's, and a negative value in the rule
        // counts as 0. With 0 from the response and 2 in the rule the policy gets 2; with 0 and -1
        // it gets 0.
        p->compress = scCompress ? scCompress : static_cast<uint32_t>(rule->compress > 0 ? rule->compress : 0);
    }
    // A policy made from the response takes the rule's settings but none of its lists. Even if the
    // response names just one header, the rule's cookies and session rules are left out.
    if (!fromRule) return p;
    // Session rules live as long as the configuration, like the rule the
    // policy was taken from.
    if (ns > 0) {
        p->sessionRules = rule->sessionCachingRefs;
        p->sessionRuleCount = ns;
    }
    if (nh > 0) {
        p->mvHeaders = static_cast<wxpoHeaderListT *>(
            wxmmMallocF(ctx, static_cast<int32_t>(sizeof(wxpoHeaderListT)), &initValZero_wxmmg, WXMM_COMMENT));
        p->mvHeaders->items = static_cast<wxpoHeaderT *>(
            wxmmMallocF(ctx, wxmmRequestArrayLen(static_cast<uint64_t>(nh), sizeof(wxpoHeaderT)), &initValZero_wxmmg,
                        WXMM_COMMENT));
        for (int32_t i = 0; i < nh; ++i) {
            const char *n = rule->mvHeaders->names[i]->name;
            // Names are copied into the policy's own context. Headers taken from a rule are
            // entered as not forced.
            p->mvHeaders->items[p->mvHeaders->count++] = wxpoHeaderT{wxstrzCopyToMemctxF(ctx, n ? n : ""), 0};
        }
    }
    if (nc > 0) {
        p->mvCookies = static_cast<wxpoCookieRuleT *>(wxmmMallocF(
            ctx, wxmmRequestArrayLen(static_cast<uint64_t>(nc), sizeof(wxpoCookieRuleT)), &initValZero_wxmmg, WXMM_COMMENT));
        for (int32_t i = 0; i < nc; ++i) {
            const XMLCfg_MVCookieRuleT *c = rule->mvCookieRefs[i];
            p->mvCookies[p->mvCookieCount++] = wxpoCookieRuleT{wxstrzCopyToMemctxF(ctx, c->name ? c->name : ""),
                                                               wxstrzCopyToMemctxF(ctx, c->cookieName ? c->cookieName : ""),
                                                               c->cacheWithout};
        }
    }
    return p;
}

// Tests whether the request breaks a condition of the rule. Null means that there is no rule or no
// conflict; otherwise the result is a new derived policy, with the rule as its base and without
// the rule's vary lists. Session rules are tested before cookies, and the first conflict ends the
// search. The header list plays no part in the test.
wxpoCachePolicyT *CreateNewCachePolicyIfConflict(wxhtreqT *req, uint32_t scCompress, wxpoCachePolicyT *rule)
{
    if (!rule) return nullptr;
    bool conflict = !rule->cacheable;
    for (uint32_t i = 0; !conflict && i < rule->sessionRuleCount; ++i) {
        const XMLCfg_SessionCachingRuleT *r = rule->sessionRules[i];
        const bool present = x_SessionPresent(req, r, nullptr);
        // cacheWithout permits a request that lacks the session, and cacheWith one that carries
        // it. A rule with cacheWith 1 and cacheWithout 0 therefore conflicts only when the session
        // is missing.
        if (!present && !r->cacheWithout) {
            wxlgReport_Inform(11425, wxlgModPopulation, wxlgSevTrace, x_SessionName(r));
            conflict = true;
        } else if (present && !r->cacheWith) {
            wxlgReport_Inform(11424, wxlgModPopulation, wxlgSevTrace, x_SessionName(r));
            conflict = true;
        }
    }
    // Starts at 1 so that the first rule does a lookup. Once a lookup leaves it at 0, the
    // remaining rules skip theirs and treat their cookies as missing.
    uint32_t hasCookies = 1;
    for (uint32_t i = 0; !conflict && i < rule->mvCookieCount; ++i) {
        wxtxParam *c = nullptr;
        if (hasCookies) {
            const wxtx name = x_Tx(rule->mvCookies[i].cookieName);
            wxhtreqFindCookie(req, &name, &hasCookies, &c);
        }
        if (!c && !rule->mvCookies[i].cacheWithout) conflict = true;
    }
    if (!conflict) return nullptr;
    wxpoCachePolicyT *p = x_NewDerived(rule);
    p->compress = scCompress ? scCompress : rule->compress;
    wxlgReport_Inform(11453, wxlgModPopulation, wxlgSevTrace);
    return p;
}

// Returns null when current already has the same lists, which tells the caller to keep it.
// Otherwise it builds a new policy from the vary lists alone; current is neither changed nor
// released. A null vary counts as two empty lists.
wxpoCachePolicyT *CompareAndMergeVaryCachePolicies(const wxpoVaryListsT *vary, wxpoCachePolicyT *current)
{
    // A derived current is replaced by its own base, so that repeated merges do not stack one
    // derived policy on another.
    wxpoCachePolicyT *base = !current ? nullptr : current->derived ? current->base : current;
    const uint32_t nh = vary ? vary->nHeaders : 0, nc = vary ? vary->nCookies : 0;
    if (current) {
        const uint32_t ch = current->mvHeaders ? current->mvHeaders->count : 0;
        bool same = ch == nh && current->mvCookieCount == nc;
        // Lists are compared position by position, so the same names in another order count as a
        // difference.
        for (uint32_t i = 0; same && i < nh; ++i)
            same = strcmp(current->mvHeaders->items[i].name, vary->headers[i].name) == 0 &&
                   (current->mvHeaders->items[i].forced != 0) == (vary->headers[i].forced != 0);
        // The flags have opposite senses: a forced cookie must be in the request, so it
        // corresponds to cacheWithout 0. Forced 1 with cacheWithout 0 is a match; forced 1 with
        // cacheWithout 1 is not.
        for (uint32_t i = 0; same && i < nc; ++i)
            same = strcmp(current->mvCookies[i].cookieName, vary->cookies[i].name) == 0 &&
                   (current->mvCookies[i].cacheWithout != 0) == (vary->cookies[i].forced == 0);
        if (same) return nullptr;
    }
    wxpoCachePolicyT *p = x_NewDerived(base);
    wxmmCtx *ctx = p->memCtx;
    if (nh) {
        p->mvHeaders = static_cast<wxpoHeaderListT *>(
            wxmmMallocF(ctx, static_cast<int32_t>(sizeof(wxpoHeaderListT)), &initValZero_wxmmg, WXMM_COMMENT));
        p->mvHeaders->items = static_cast<wxpoHeaderT *>(
            wxmmMallocF(ctx, wxmmRequestArrayLen(nh, sizeof(wxpoHeaderT)), &initValZero_wxmmg, WXMM_COMMENT));
        p->mvHeaders->count = nh;
        for (uint32_t i = 0; i < nh; ++i) {
            p->mvHeaders->items[i].name = wxstrzCopyToMemctxF(ctx, vary->headers[i].name);
            p->mvHeaders->items[i].forced = vary->headers[i].forced ? 1 : 0;
        }
    }
    if (nc) {
        p->mvCookies = static_cast<wxpoCookieRuleT *>(
            wxmmMallocF(ctx, wxmmRequestArrayLen(nc, sizeof(wxpoCookieRuleT)), &initValZero_wxmmg, WXMM_COMMENT));
        p->mvCookieCount = nc;
        for (uint32_t i = 0; i < nc; ++i) {
            p->mvCookies[i].cookieName = wxstrzCopyToMemctxF(ctx, vary->cookies[i].name);
            // Vary lists carry no separate rule name, so both fields share one copy of the
            // cookie's name.
            p->mvCookies[i].ruleName = p->mvCookies[i].cookieName;
            p->mvCookies[i].cacheWithout = vary->cookies[i].forced ? 0 : 1;
        }
    }
    const uint32_t sc = vary ? vary->compress : 0;
    // A compress value of 0 falls back to the base. With 1 in the base, a response value of 0
    // gives 1 and a value of 2 gives 2; without a base the response's value stands, even if it is
    // 0.
    p->compress = base && !sc ? base->compress : sc;
    wxlgReport_Inform(11453, wxlgModPopulation, wxlgSevTrace);
    return p;
}

// Checks whether the cookies that the response sets agree with those the request's key was built
// on. A set cookie that no rule names is ignored. The first disagreement returns wxpoKeyFailed.
int CompareRequestAndResponseCookies(wxhtreqT *req, const wxpoSetCookieT *setCookies, uint32_t nSetCookies,
                                     const wxpoCachePolicyT *policy)
{
    if (!policy || (!policy->mvCookieCount && !policy->sessionRuleCount) || !nSetCookies) return wxpoKeyFullComposed;
    for (uint32_t s = 0; s < nSetCookies; ++s) {
        const wxpoSetCookieT &sc = setCookies[s];
        bool decided = false;
        for (uint32_t i = 0; !decided && i < policy->sessionRuleCount; ++i) {
            const XMLCfg_SessionCachingRuleT *r = policy->sessionRules[i];
            // A rule that allows both cases and can derive the one without a session is passed
            // over, so it does not decide on the cookie.
            if (r->cacheWithout && r->cacheWith && r->withoutCanBeDerived) continue;
            if (!r->sessionDef || !r->sessionDef->cookieName || !x_Eq(x_Tx(r->sessionDef->cookieName), sc.name)) continue;
            decided = true;
            // For a session, being present in the request is enough; the values are not compared.
            // A cookie settled here skips the cookie rules below.
            if (!x_SessionPresent(req, r, nullptr)) {
                wxlgReport_Inform(11410, wxlgModPopulation, wxlgSevTrace, wxcaLogLen_x(sc.name), wxcaLogPtr_x(sc.name),
                                  wxcaLogLen_x(sc.value), wxcaLogPtr_x(sc.value));
                return wxpoKeyFailed;
            }
        }
        if (decided) continue;
        for (uint32_t i = 0; i < policy->mvCookieCount; ++i) {
            if (!x_Eq(x_Tx(policy->mvCookies[i].cookieName), sc.name)) continue;
            uint32_t has = 0;
            wxtxParam *c = nullptr;
            wxhtreqFindCookie(req, &sc.name, &has, &c);
            if (!c) {
                wxlgReport_Inform(11410, wxlgModPopulation, wxlgSevTrace, wxcaLogLen_x(sc.name), wxcaLogPtr_x(sc.name),
                                  wxcaLogLen_x(sc.value), wxcaLogPtr_x(sc.value));
                return wxpoKeyFailed;
            }
            const wxtx rv = c->value.ptr ? c->value : WXTX_NULL;
            // Cookie rules also need the same value. If the request sent a=1, a response that sets
            // a=1 passes, and one that sets a=2 fails.
            if (!x_Eq(rv, sc.value)) {
                wxlgReport_Inform(11411, wxlgModPopulation, wxlgSevTrace, wxcaLogLen_x(sc.name), wxcaLogPtr_x(sc.name),
                                  wxcaLogLen_x(sc.value), wxcaLogPtr_x(sc.value), wxcaLogLen_x(rv), wxcaLogPtr_x(rv));
                return wxpoKeyFailed;
            }
            break;
        }
    }
    return wxpoKeyFullComposed;
}

// Returns 1 when the stored document cannot take the new insert under its present scheme, and 0
// when it can. The cheap tests on document type, states and pointers come before the comparison of
// the lists.
int wxpoIsCacheSchemeChanged(const wxcaDocT *existing, const wxcaInsertParamsT *params, uint32_t varying)
{
    if ((!varying && existing->docType != wxcaDocPlain) || (varying && existing->docType == wxcaDocPlain)) return 1;
    // An empty master without slave documents is exempt from the ssoState comparison, but not from
    // the tests that follow.
    const bool freshMaster = varying && existing->docType == wxcaDocEmptyMaster && existing->numSlaveDocument == 0;
    if (!freshMaster && existing->ssoState != params->ssoState) return 1;
    if ((existing->bNeedsSecurityValidation != 0) != (params->bNeedsSecurityValidation != 0) ||
        (existing->bNeedsVersionValidation != 0) != (params->bNeedsVersionValidation != 0))
        return 1;
    const wxpoCachePolicyT *a = existing->policy, *b = params->policy;
    if (a == b) return 0;
    if (!a || !b) return 1;
    if (!a->derived && !b->derived) {
        // Two different configuration rules for one document.
        wxdgasrt(__LINE__, __FILE__, wxdgasrtUInt, a->ruleNumber, wxdgasrtUInt, b->ruleNumber, wxdgasrtEnd);
        return 1;
    }
    if (a->compress != b->compress) return 1;
    const uint32_t ah = a->mvHeaders ? a->mvHeaders->count : 0, bh = b->mvHeaders ? b->mvHeaders->count : 0;
    if (ah != bh) return 1;
    for (uint32_t i = 0; i < ah; ++i) {
        bool found = false;
        for (uint32_t k = 0; !found && k < bh; ++k) {
            // The search starts at the same position and wraps around, so lists in equal order
            // match at the first step, and another order is still accepted. With i = 2 and bh = 3
            // the indexes tried are 2, 0 and 1. The modulo does not see a zero bh, since the loop
            // runs only when ah, equal to bh, is above 0.
            const wxpoHeaderT &h = b->mvHeaders->items[(i + k) % bh];
            found = strcmp(h.name, a->mvHeaders->items[i].name) == 0 && (h.forced != 0) == (a->mvHeaders->items[i].forced != 0);
        }
        if (!found) return 1;
    }
    if (a->mvCookieCount != b->mvCookieCount) return 1;
    const uint32_t n = a->mvCookieCount;
    for (uint32_t i = 0; i < n; ++i) {
        bool found = false;
        for (uint32_t k = 0; !found && k < n; ++k) {
            const wxpoCookieRuleT &c = b->mvCookies[(i + k) % n];
            found = strcmp(c.cookieName, a->mvCookies[i].cookieName) == 0 &&
                    (c.cacheWithout != 0) == (a->mvCookies[i].cacheWithout != 0);
        }
        if (!found) return 1;
    }
    return 0;
}
