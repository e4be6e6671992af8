// URI rewriting by the first applicable URLREWRITERULE, and user-agent
// mapping into "x-Tavrin-Mapped-User-Agent" by the first matching
// USERAGENTREMAPRULE.
#include "wxfe.h"

#include <cstring>
#include <strings.h>

#include "logging/wxlg.h"
#include "memmgr/wxmm.h"
#include "string/wxstr.h"
#include "utl/wxut.h"

namespace {
int x_ValidPrefix(const char *s)
{
    return s && (s[0] == '/' || strncmp(s, "http://", 7) == 0 || strncmp(s, "https://", 8) == 0);
}

// Reads up to n bytes of both texts without looking for a terminator, so callers check the lengths
// first.
int x_Eq(const char *a, const char *b, uint32_t n, int ci) { return ci ? strncasecmp(a, b, n) == 0 : memcmp(a, b, n) == 0; }

// The first occurrence of pat in the text; -1 when none.
int64_t x_Find(const wxtx *u, const char *pat, uint32_t plen, int ci)
{
    // Rejecting a text shorter than the pattern here also keeps the first comparison in the loop
    // within the text.
    if (plen == 0 || u->len < plen) return -1;
    for (uint32_t i = 0; i + plen <= u->len; ++i)
        if (x_Eq(u->ptr + i, pat, plen, ci)) return i;
    return -1;
}

// The first rule that applies to the URI as this port sees it, and where
// its match starts in the URI; nullptr when none applies.  Only reads, so
// that the network threads' hit road can ask it too.
const XMLCfg_UrlRewriteRuleT *x_FirstRule(const XMLCfg_GlobalCachingRulesT *g, const wxtx *u, int sslPort, int64_t *at)
{
    // Configuration order decides: a later rule is reached only when every earlier one was skipped
    // or did not match.
    for (int32_t i = 0; i < g->numUrlRewriteRules; ++i) {
        const XMLCfg_UrlRewriteRuleT *r = g->urlRewriteRules[i];
        if (!r || !r->matchString) continue;
        // A replaceScheme of 1 limits the rule to ports without SSL and 2 to ports with it; other
        // values apply to both. The listening port decides, not the scheme written in the URI.
        if (sslPort && r->replaceScheme == 1) continue;
        if (!sslPort && r->replaceScheme == 2) continue;
        const uint32_t ml = r->matchLen;
        int64_t p = -1;
        switch (r->matchType) {
        // Type 0 matches at the start, 1 anywhere, 2 the whole URI. An empty match string
        // satisfies type 0 for every URI, but never type 1, because x_Find refuses it.
        case 0: p = u->len >= ml && x_Eq(u->ptr, r->matchString, ml, static_cast<int>(r->ignoreCase)) ? 0 : -1; break;
        case 1: p = x_Find(u, r->matchString, ml, static_cast<int>(r->ignoreCase)); break;
        case 2: p = u->len == ml && x_Eq(u->ptr, r->matchString, ml, static_cast<int>(r->ignoreCase)) ? 0 : -1; break;
        default: p = -1;
        }
        if (p < 0) continue;
        // With a match at offset 0 the replacement becomes the start of the new URI, so it must be
        // able to begin one; otherwise the search goes on with the next rule.
        if (p == 0 && !x_ValidPrefix(r->replaceString)) continue;
        *at = p;
        return r;
    }
    return nullptr;
}
}  // namespace

// Asks the same x_FirstRule as wxfeurwtRewriteURI, so both agree for the same URI, port and rules;
// the offset is dropped.
int wxfeurwtRuleApplies(const wxfeReqT *req)
{
    const XMLCfg_GlobalCachingRulesT *g = globalCfg.globalCachingRules;
    if (!g || g->numUrlRewriteRules <= 0) return 0;
    const wxtx *cur = wxhtreqGetURI(req->trans.pRequest);
    if (!cur || !cur->ptr) return 0;
    int64_t p = -1;
    return x_FirstRule(g, cur, req->ppiPort && req->ppiPort->sslCtx, &p) != nullptr;
}

// Applies one rule once: the new URI is not matched against the rules again. The result is 0
// whether or not anything changed.
int wxfeurwtRewriteURI(wxfeReqT *req)
{
    const XMLCfg_GlobalCachingRulesT *g = globalCfg.globalCachingRules;
    if (!g || g->numUrlRewriteRules <= 0) return 0;
    wxhtreqT *hr = req->trans.pRequest;
    const wxtx *cur = wxhtreqGetURI(hr);
    if (!cur || !cur->ptr) return 0;
    // Keeps the old pointer and length for the copying and the trace below, whatever the request's
    // record holds after the set.
    const wxtx u = *cur;
    const int sslPort = req->ppiPort && req->ppiPort->sslCtx;
    int64_t p = -1;
    const XMLCfg_UrlRewriteRuleT *r = x_FirstRule(g, &u, sslPort, &p);
    if (!r) return 0;
    const uint32_t ml = r->matchLen;
    const uint32_t after = static_cast<uint32_t>(p) + ml;
    // Cannot wrap: each match type ensures that the match ends within the URI.
    const uint32_t tail = u.len - after;
    uint64_t n;
    // For "/shop/old/x" with match "/old" and replacement "/new", p is 5 and tail 2: type 1 gives
    // "/shop/new/x" (5+4+2), type 2 "/new" (4), and any other type "/new/x" (4+2), dropping the
    // text before the match.
    switch (r->replaceType) {
    case 1: n = static_cast<uint64_t>(p) + r->replaceLen + tail; break;
    case 2: n = r->replaceLen; break;
    default: n = uint64_t{r->replaceLen} + tail; break;
    }
    char *out = static_cast<char *>(wxmmMallocF(req->memCtx, wxmmRequestLen(n + 1), &initValZero_wxmmg, WXMM_COMMENT));
    char *o = out;
    if (r->replaceType == 1) {
        memcpy(o, u.ptr, static_cast<size_t>(p));
        o += p;
    }
    memcpy(o, r->replaceString, r->replaceLen);
    o += r->replaceLen;
    if (r->replaceType != 2) memcpy(o, u.ptr + after, tail);
    const wxtx nu{static_cast<uint32_t>(n), out};
    (void)wxhtreqSetURI(hr, &nu, 1);
    wxlgReport_Inform(11333, wxlgModFrontend, wxlgSevTrace, static_cast<int>(u.len), u.ptr, static_cast<int>(nu.len),
                      nu.ptr, r->matchString);
    return 0;
}

// The first matching rule sets the header and ends the search. If none matches, or there are no
// rules, the header becomes DEFAULT_USER_AGENT; without global caching rules it is left untouched.
void wxfeuampUserAgentMap(wxfeReqT *req)
{
    const XMLCfg_GlobalCachingRulesT *g = globalCfg.globalCachingRules;
    if (!g) return;
    wxhtreqT *hr = req->trans.pRequest;
    wxhthdrItemT *ua = wxhtreqFindHeader(hr, wxhtH_UserAgent);
    wxhthdrItemT *acc = wxhtreqFindHeader(hr, wxhtH_Accept);
    const wxtx *last = nullptr;
    for (int32_t i = 0; i < g->numUserAgentRemapRules; ++i) {
        const XMLCfg_UserAgentRemapRuleT *r = g->userAgentRemapRules[i];
        if (!r) continue;
        wxhthdrItemT *h = r->mapType == 1 ? acc : ua;
        // Remembers the header value of the latest rule tried, Accept or User-Agent, for the
        // no-match trace; a missing header resets it to null.
        last = h ? &h->value : nullptr;
        // An absent or empty header matches no rule, not even one whose pattern would accept empty
        // text.
        if (!h || h->value.len == 0) continue;
        int match = 0;
        // Type 1 needs its compiled expression, and without one the rule never matches; it does
        // not fall back to matchString.
        if (r->mapExpType == 1) {
            // 0 is a match; anything else is none (or an expression that
            // could not run), which must not map the agent.
            match = r->re && wxreExecute(r->re, &h->value, 0) == 0;
        } else if (r->matchString) {
            const wxtx pat{static_cast<uint32_t>(strlen(r->matchString)), r->matchString};
            match = wxtxPatternMatch(&h->value, &pat, 0);
        }
        if (!match) continue;
        (void)wxhtreqModifyHeader(hr, wxhtH_XTavrinMappedUserAgent, r->mappedUserAgent, WXHT_MOD_REPLACE, nullptr, 1);
        wxlgReport_Inform(11335, wxlgModFrontend, wxlgSevTrace, static_cast<int>(h->value.len), h->value.ptr,
                          r->mappedUserAgent, r->matchString ? r->matchString : "");
        return;
    }
    (void)wxhtreqModifyHeader(hr, wxhtH_XTavrinMappedUserAgent, "DEFAULT_USER_AGENT", WXHT_MOD_REPLACE, nullptr, 1);
    if (last && last->len) wxlgReport_Inform(11334, wxlgModFrontend, wxlgSevTrace, static_cast<int>(last->len), last->ptr);
    else wxlgReport_Inform(11334, wxlgModFrontend, wxlgSevTrace, 4, "NULL");
}
