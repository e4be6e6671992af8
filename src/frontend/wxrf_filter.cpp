// Request filtering: the engine record, the per-site filter contexts, the
// evaluation of one filter type, learning, deny actions and reloads.
//
// The connection state machine runs the filter passes at these points (each
// only when the cache is not routing-only; the passes themselves skip
// requests from cluster peers, privileged clients and sites without
// filters):
//   1. headers complete and site resolved:       wxrfPassHeaders
//   2. body larger than one body buffer and not
//      kept by the POST-body cache:               wxrfPassPreBody
//      (WXRF_NEED_BODY: read the whole body before the origin request;
//      else stream it)
//   3. before an origin request, body streamed:  wxrfPassBeforeOriginStreamed
//   4. before an origin request, whole body:     wxrfPassBeforeOriginWholeBody
//   5. before serving from the cache:            wxrfPassBeforeCacheHit
// WXRF_DENIED ends the request: wxrfPrepareDenyAction gives the internal
// response to draft; its result 2 (CLOSE CONNECTION or an unknown action)
// closes the connection without a response.
#include "wxrf.h"

#include <cstdio>
#include <cstring>

#include "http/wxht.h"
#include "logging/wxlg.h"
#include "memmgr/wxmm.h"
#include "utl/wxut.h"
#include "pandro/pandro.h"
#include "vek.h"
#include "wxfe.h"

// Decides whether a request may go on by running a site's allow and deny rules in order, and keeps
// the per-site state this needs. The pass functions choose the filter types and the request parts
// to examine; wxrfProcessFilterType walks the rules of one type and records the outcome in the
// request state. The global record holds the table of site contexts and the match, info and learn
// functions indexed by filter type. wxrfInit must run before contexts exist. A reload swaps one
// site's rules and context, and the new generation number makes results obtained under the old
// rules count for nothing.
wxrfGlobalContextT wxrfGlobalContext;

// Message texts, filled by x_LoadTexts from wxrfInit, so that an evaluation need not go to the
// catalogue. The first index is the filter type or the deny action.
char wxrfFilterTypeNames[wxrfTypeCount][WXRF_TEXT_SLOT];
char wxrfDenyActionNames[6][WXRF_TEXT_SLOT];
char wxrfHTTPMethodInfoIntroText[WXRF_TEXT_SLOT];
char wxrfFormatInfoIntroText[WXRF_TEXT_SLOT];
char wxrfFormatInfoText[4][WXRF_TEXT_SLOT];
char wxrfCatchAllRuleText[WXRF_TEXT_SLOT];
char wxrfDashText[WXRF_TEXT_SLOT];
char wxrfAllOtherSitesSiteText[WXRF_TEXT_SLOT];
char wxrfQueryStringInfoText[4][WXRF_TEXT_SLOT];

namespace {

enum : uint32_t { kMemUsageFilters = 25, kAuditFilterRequest = 13 };
enum : int { kAuditRowAllow = 25, kAuditRowDeny = 26, kAuditRowPrivileged = 27 };

// Each filter context gets its own generation; hit lists carry it so that
// slots of a released context are recognised and never read.
uint64_t x_nextGeneration = 0;

// A catalogue text into a 60-byte slot, cut to 59 characters; empty when
// the message file has no such text.
void x_Text(int number, char *slot)
{
    char t[512];
    int n = wxlgLogMsgText(number, t, sizeof t);
    if (n < 0) n = 0;
    if (n > static_cast<int>(WXRF_TEXT_SLOT) - 1) n = WXRF_TEXT_SLOT - 1;
    memcpy(slot, t, static_cast<size_t>(n));
    slot[n] = '\0';
}

void x_LoadTexts(void)
{
    // Catalogue numbers follow the filter type numbers: type 2 takes its name from text 14102. A
    // change to the order of the types needs the same change in the message file.
    for (uint32_t t = 0; t < wxrfTypeCount; ++t) x_Text(14100 + static_cast<int>(t), wxrfFilterTypeNames[t]);
    for (uint32_t a = 0; a < 6; ++a) x_Text(14110 + static_cast<int>(a), wxrfDenyActionNames[a]);
    x_Text(14120, wxrfHTTPMethodInfoIntroText);
    x_Text(14121, wxrfFormatInfoIntroText);
    for (int i = 1; i <= 3; ++i) x_Text(14121 + i, wxrfFormatInfoText[i]);
    x_Text(14126, wxrfCatchAllRuleText);
    x_Text(14127, wxrfDashText);
    x_Text(14128, wxrfAllOtherSitesSiteText);
    for (int i = 1; i <= 3; ++i) x_Text(14149 + i, wxrfQueryStringInfoText[i]);
    // Entry 0 has no catalogue text, which is why the loops above start at 1 (14122 to 14124 and
    // 14150 to 14152). It is kept as the empty string so that index 0 prints nothing.
    wxrfFormatInfoText[0][0] = '\0';
    wxrfQueryStringInfoText[0][0] = '\0';
}

// The site number as text (0 for all other sites) and the site's name.
void x_SiteTexts(const wxrfReqStateT *rq, const XMLCfg_SiteCfgT *site, char *num, size_t numSize, const char **name,
                 int *nameLen)
{
    // Site indexes count from 0 and the printed numbers from 1, so index 0 prints as 1. The index
    // equal to numSites stands for all other sites and prints as 0.
    const bool others = rq->siteIndex >= wxrfGlobalContext.numSites;
    snprintf(num, numSize, "%u", others ? 0u : rq->siteIndex + 1);
    // A configured site without a name borrows the all-other-sites text but keeps its own number.
    if (others || !site->siteName.ptr) {
        *name = wxrfAllOtherSitesSiteText;
        *nameLen = static_cast<int>(strlen(wxrfAllOtherSitesSiteText));
    } else {
        *name = site->siteName.ptr;
        *nameLen = static_cast<int>(site->siteName.len);
    }
}

void x_Audit(wxrfReqStateT *rq, int success, int row)
{
    wxlgAuditDetail d{};
    d.feCtx = rq->feCtx;
    wxlgAuditRept(kAuditFilterRequest, success, row, &d);
}

int x_UnderFilters(const wxrfReqStateT *rq, XMLCfg_SiteCfgT **siteOut)
{
    // siteOut is set even when the result is 0, and may then be null; callers use the record only
    // after a result of 1.
    XMLCfg_SiteCfgT *site = wxrfSiteRecord(rq->siteIndex);
    *siteOut = site;
    if (!site || !site->hasRequestFilters || !site->requestFilters) return 0;
    if (rq->bFromPeer || rq->bPrivilegedClient) return 0;
    return 1;
}

// The parts that the format and query-string rules of a pass examine; an
// earlier pass under another rule set leaves nothing to rely on.
void x_Generation(wxrfReqStateT *rq, const wxrfSiteCtxT *sc)
{
    // Must run before any resume position or part mask is read. Generation 0 means that no rule
    // set has been applied to this request yet: the value is then just recorded, because the pass
    // has already set the masks it wants. A different nonzero value means that the rules were
    // replaced between two passes, so evaluation starts again at rule 0 with all parts.
    if (rq->generation == sc->generation) return;
    if (rq->generation != 0) {
        rq->rfQSResumeIndex = 0;
        rq->rfPartsMask[wxrfQueryString] = WXRF_PART_ALL;
        rq->rfPartsMask[wxrfFormat] = WXRF_PART_ALL;
        memset(rq->rfFormatChecked, 0, sizeof rq->rfFormatChecked);
        memset(rq->rfFormatFailed, 0, sizeof rq->rfFormatFailed);
        rq->bRFFormatChecked = 0;
    }
    rq->generation = sc->generation;
}

// The display pass walks the site contexts under the statistics lock, on
// the monitoring service's thread as well: a context enters and leaves the
// table under that lock, built before and shut down after.
void x_SetSiteCtx(uint32_t index, wxrfSiteCtxT *sc)
{
    wxsmStatsLock();
    wxrfGlobalContext.siteCtxs[index] = sc;
    wxsmStatsUnlock();
}

void x_ClearSiteFlags(XMLCfg_SiteCfgT *site)
{
    // Clearing hasRequestFilters is what makes the passes skip the site; the requestFilters
    // pointer is left to the caller.
    site->hasRequestFilters = 0;
    site->reqFilterNeedsBody = 0;
    site->formatCheckBody = 0;
    memset(site->formatChecks, 0, sizeof site->formatChecks);
}

}  // namespace

// ---------------------------------------------------------------------------
// Records
// ---------------------------------------------------------------------------

XMLCfg_SiteCfgT *wxrfSiteRecord(uint32_t index)
{
    // While filtering is enabled the count taken by wxrfInit is used, since the context table was
    // sized from it. With 3 sites, indexes 0 to 2 are the configured sites, 3 is all other sites,
    // and 4 or more gives null.
    const uint32_t n = wxrfGlobalContext.bEnabled ? wxrfGlobalContext.numSites
                                                  : static_cast<uint32_t>(globalCfg.numSites > 0 ? globalCfg.numSites : 0);
    if (index < n) return globalCfg.siteCfgs ? globalCfg.siteCfgs[index] : nullptr;
    if (index == n) return globalCfg.allOtherSites;
    return nullptr;
}

wxrfSiteCtxT *wxrfCurrentSiteCtx(uint32_t index)
{
    // An index equal to numSites is valid: the table has one entry more than there are sites. The
    // result is null while a site is being reloaded or when it has no record, so callers must test
    // it.
    if (!wxrfGlobalContext.bEnabled || !wxrfGlobalContext.siteCtxs || index > wxrfGlobalContext.numSites) return nullptr;
    wxrfSiteCtxT *sc = wxrfGlobalContext.siteCtxs[index];
    return sc && sc->bInUse && sc->magic == WXRF_SITE_MAGIC ? sc : nullptr;
}

void wxrfResetRequest(wxrfReqStateT *rq)
{
    // Brings the state back to that of a request no pass has seen. The zero part masks matter:
    // wxrfPassBeforeOriginWholeBody flips them, and gets all parts from a mask that no earlier
    // pass has set.
    wxrfHitListClear(&rq->hits);
    rq->bPrivilegedClient = 0;
    rq->bRequestFilterDenied = 0;
    rq->rfDenyAction = 0;
    memset(rq->rfPartsMask, 0, sizeof rq->rfPartsMask);
    rq->bRFPreBodyPass = 0;
    rq->rfQSResumeIndex = 0;
    rq->rfQSWhere = 0;
    rq->rfFormatWhere = 0;
    memset(rq->rfFormatChecked, 0, sizeof rq->rfFormatChecked);
    memset(rq->rfFormatFailed, 0, sizeof rq->rfFormatFailed);
    rq->bRFFormatChecked = 0;
    // Zero matches no context, as generations are handed out from 1.
    rq->generation = 0;
}

// ---------------------------------------------------------------------------
// Start-up and shutdown
// ---------------------------------------------------------------------------

int wxrfInit(void)
{
    wxrfGlobalContextT &g = wxrfGlobalContext;
    // A second call while enabled does nothing; after wxrfShutdown the set-up can be run again.
    if (g.bEnabled) return 0;
    g.memCtx = wxmmCreateCtxF(kMemUsageFilters, WXMM_COMMENT);
    // One buffer serves all evaluations, so its text holds only until the next rule that applies
    // is reported.
    g.wxrfFilterRequestInfoTextDsc =
        static_cast<char *>(wxmmMallocF(g.memCtx, WXRF_INFO_SIZE, &initValZero_wxmmg, WXMM_COMMENT));
    x_LoadTexts();
    // The position in these three tables is the filter type number. The match function is called
    // without a null test, so a new type needs one; a null info or learn entry means that the type
    // has no request text or does not learn.
    static const wxrfMatchFn kMatch[wxrfTypeCount] = {wxrfMatchSuperIP, wxrfMatchClientIP, wxrfMatchHTTPMethod,
                                                      wxrfMatchURL, wxrfMatchHeaders, wxrfMatchQS, wxrfMatchFormat};
    static const wxrfInfoFn kInfo[wxrfTypeCount] = {nullptr, nullptr, wxrfRequestInfoAuditHTTPMethod, nullptr,
                                                    nullptr, wxrfRequestInfoAuditQS, wxrfRequestInfoAuditFormat};
    static const wxrfLearnFn kLearn[wxrfTypeCount] = {nullptr, nullptr, wxrfLearningHTTPMethod, wxrfLearningURL,
                                                      nullptr, nullptr, nullptr};
    memcpy(g.match, kMatch, sizeof kMatch);
    memcpy(g.info, kInfo, sizeof kInfo);
    memcpy(g.learn, kLearn, sizeof kLearn);
    const uint32_t numSites = static_cast<uint32_t>(globalCfg.numSites > 0 ? globalCfg.numSites : 0);
    // One entry more than the number of sites, for all other sites.
    auto *ctxs = static_cast<wxrfSiteCtxT **>(wxmmMallocF(
        g.memCtx, static_cast<int32_t>(sizeof(wxrfSiteCtxT *) * (numSites + 1)), &initValZero_wxmmg, WXMM_COMMENT));
    // The table has to be in place before the loop below, because x_SetSiteCtx stores into it. The
    // lock is released first, since x_SetSiteCtx takes it again for each context.
    wxsmStatsLock();
    g.numSites = numSites;
    g.siteCtxs = ctxs;
    g.bEnabled = 1;
    wxsmStatsUnlock();
    // Built from the last site to the first, then all other sites: the
    // statistics pages list rows in the reverse order of creation.
    for (uint32_t i = g.numSites; i-- > 0;) x_SetSiteCtx(i, wxrfInitSite(wxrfSiteRecord(i), i));
    x_SetSiteCtx(g.numSites, wxrfInitSite(globalCfg.allOtherSites, g.numSites));
    return 0;
}

wxrfSiteCtxT *wxrfInitSite(XMLCfg_SiteCfgT *site, uint32_t index)
{
    // No record, no context: the table entry stays null, and wxrfCurrentSiteCtx reports it as
    // such.
    if (!site) return nullptr;
    // The context record itself is allocated from its own memory context, so freeing that one
    // context releases it along with the learned rules.
    wxmmCtx *ctx = wxmmCreateCtxF(kMemUsageFilters, WXMM_COMMENT);
    auto *sc = static_cast<wxrfSiteCtxT *>(wxmmMallocF(ctx, sizeof(wxrfSiteCtxT), &initValZero_wxmmg, WXMM_COMMENT));
    sc->magic = WXRF_SITE_MAGIC;
    sc->bInUse = 1;
    sc->site = site;
    sc->index = index;
    // A new number at every build, a rebuild after a reload included, is how x_Generation and
    // wxrfPassBeforeCacheHit notice that the rules have changed.
    sc->generation = ++x_nextGeneration;
    sc->memCtx = ctx;
    // Has to come before the lines below, which look for the learned slots in sc->slots.
    wxrfStatsXInit(sc, site);
    const wxrfConfigT *cfg = site->hasRequestFilters ? site->requestFilters : nullptr;
    const wxrfRuleListT *m = cfg ? cfg->ruleLists[wxrfHttpMethod] : nullptr;
    if (m && m->enabled && m->catchAll && sc->slots[wxrfHttpMethod]) {
        sc->numLearnedMethods = m->learnedArraySize;
        // Slots are laid out as the configured rules, then the catch-all rule, then the learned
        // entries. With 3 rules, slots 0 to 2 are the rules, slot 3 is the catch-all and learning
        // starts at slot 4. Without an enabled list and a catch-all rule nothing is learned, since
        // learning runs from the catch-all position.
        sc->firstLearnedMethod = m->learnedArraySize ? &sc->slots[wxrfHttpMethod][m->numRules + 1] : nullptr;
    }
    const wxrfRuleListT *u = cfg ? cfg->ruleLists[wxrfUrl] : nullptr;
    // Depth of the deepest prefix now held in the learned URL slots; 0 while there is none.
    // wxrfLearningURL keeps it up to date.
    sc->learnedUrlMaxDepth = 0;
    if (u && u->enabled && u->catchAll && sc->slots[wxrfUrl]) {
        sc->numLearnedUrls = u->learnedArraySize;
        sc->firstLearnedUrl = u->learnedArraySize ? &sc->slots[wxrfUrl][u->numRules + 1] : nullptr;
    }
    return sc;
}

void wxrfShutdownSite(wxrfSiteCtxT *sc, XMLCfg_SiteCfgT *site)
{
    // A null or already closed context is accepted, as a reload may find no context in the table.
    if (!sc || !sc->bInUse) return;
    wxrfStatsXFree(sc, site);
    // Marked as gone before the memory is released, and not touched afterwards: sc lives in the
    // memory context that the last line frees.
    sc->bInUse = 0;
    sc->magic = 0;
    wxmmFreeCtxF(sc->memCtx, 0, WXMM_COMMENT);
}

void wxrfShutdown(void)
{
    wxrfGlobalContextT &g = wxrfGlobalContext;
    if (!g.bEnabled) return;
    // Out of the display pass's sight (see x_SetSiteCtx) before they go.
    wxsmStatsLock();
    g.bEnabled = 0;
    wxrfSiteCtxT **ctxs = g.siteCtxs;
    g.siteCtxs = nullptr;
    wxsmStatsUnlock();
    // The bound includes numSites, the entry for all other sites. numSites itself is left
    // unchanged by the shutdown.
    for (uint32_t i = 0; ctxs && i <= g.numSites; ++i) {
        wxrfSiteCtxT *sc = ctxs[i];
        if (!sc) continue;
        // Read before the shutdown call, because sc is freed by it.
        XMLCfg_SiteCfgT *site = sc->site;
        wxrfShutdownSite(sc, site);
        // With the flag left set, wxrfProcessFilterType would find rules but no context and would
        // close the connection of every request it evaluates for the site.
        if (site) x_ClearSiteFlags(site);
        ctxs[i] = nullptr;
    }
    wxmmFreeCtxF(g.memCtx, 0, WXMM_COMMENT);
    g.memCtx = nullptr;
    g.wxrfFilterRequestInfoTextDsc = nullptr;
}

// ---------------------------------------------------------------------------
// Evaluation of one filter type
// ---------------------------------------------------------------------------

int wxrfProcessFilterType(wxrfReqStateT *rq, uint32_t type)
{
    // Walks the rules of one type from first to last; the first enabled rule that matches and is
    // not a monitor rule settles the result. Gives WXRF_PASS, WXRF_DENIED with the action in
    // rfDenyAction, or, in the pre-body pass only, WXRF_NEED_BODY. A type without an enabled list
    // passes, and so does a request that no rule settles.
    if (type >= wxrfTypeCount) return WXRF_PASS;
    XMLCfg_SiteCfgT *site = wxrfSiteRecord(rq->siteIndex);
    if (!site || !site->hasRequestFilters || !site->requestFilters || rq->bPrivilegedClient) return WXRF_PASS;
    const wxrfRuleListT *list = site->requestFilters->ruleLists[type];
    if (!list || !list->enabled) return WXRF_PASS;
    wxrfSiteCtxT *sc = wxrfCurrentSiteCtx(rq->siteIndex);
    if (!sc) {
        // The site has rules in force but no filter context to run them
        // in: the request is refused rather than let through unfiltered.
        rq->bRequestFilterDenied = 1;
        rq->rfDenyAction = WXRF_DENY_CLOSE;
        return WXRF_DENIED;
    }
    x_Generation(rq, sc);

    // Format rules are not evaluated before the body is there; the pre-body pass just learns
    // whether they will want it.
    if (type == wxrfFormat && rq->bRFPreBodyPass) return site->formatCheckBody ? WXRF_NEED_BODY : WXRF_PASS;

    // A query-string evaluation after the pre-body pass goes on from the rule that matched there.
    // If rule 2 matched on the path, rules 0 and 1 are known not to match and the later pass
    // begins at 2; without such a match the resume index is 0 and the walk covers the whole list.
    const bool qsLater = type == wxrfQueryString && !rq->bRFPreBodyPass;
    const uint32_t start = qsLater ? rq->rfQSResumeIndex : 0;
    if (start > list->numRules) return WXRF_PASS;

    wxrfGlobalContextT &g = wxrfGlobalContext;
    bool visited = false;
    // Positions below numRules are configured rules; the position numRules is the catch-all, so
    // the loop runs one step beyond the array and must not index rules[] there.
    for (uint32_t pos = start; pos <= list->numRules; ++pos) {
        wxrfCommonRuleT *common;
        if (pos == list->numRules) {
            if (!list->catchAll) continue;
            common = list->catchAll->common;
            visited = true;
            // Learning comes before the verdict of the catch-all rule, so requests that it denies
            // or merely monitors are learned as well.
            if (g.learn[type]) g.learn[type](rq, sc);
        } else {
            void *rule = list->rules[pos];
            // The rule structures differ by type but are all read here through a pointer to the
            // common part at their start. A new rule type has to keep that pointer as its first
            // member.
            common = rule ? *static_cast<wxrfCommonRuleT **>(rule) : nullptr;
            if (!common || !common->enabled) continue;
            visited = true;
            // For query strings the match function works within rfPartsMask, so in the resumed
            // pass the first rule is tested against the parts that the pre-body pass left out.
            if (!g.match[type](rq, rule)) {
                // Rules after the resume position were not pre-checked
                // against the URL: they need every part.
                if (qsLater && pos == start) rq->rfPartsMask[wxrfQueryString] = WXRF_PART_ALL;
                continue;
            }
        }
        // A match on the path alone is not final. The position is kept and the walk stops before
        // counting, reporting or auditing, which the later pass does once the whole body can be
        // examined.
        if (type == wxrfQueryString && rq->bRFPreBodyPass) {
            rq->rfQSResumeIndex = pos;
            return WXRF_NEED_BODY;
        }
        // Statistics slots use the same positions as the rules, the catch-all included.
        if (pos < sc->numSlots[type]) wxrfInsertRuleToStats(rq, &sc->slots[type][pos]);

        uint32_t infoLen = 0;
        // Emptied for each match, because types without an info function would otherwise report
        // the text of an earlier request.
        g.wxrfFilterRequestInfoTextDsc[0] = '\0';
        if (g.info[type]) g.info[type](rq, g.wxrfFilterRequestInfoTextDsc, WXRF_INFO_SIZE, &infoLen);
        char num[16], posText[16];
        const char *name;
        int nameLen;
        x_SiteTexts(rq, site, num, sizeof num, &name, &nameLen);
        // Rules are reported from 1: with 3 rules, the catch-all at position 3 appears as 4.
        snprintf(posText, sizeof posText, "%u", pos + 1);
        const char *catchText = pos == list->numRules ? wxrfCatchAllRuleText : "";
        const char *typeName = wxrfFilterTypeNames[type];
        // The limited value just picks a name from the six-entry table. The request receives the
        // configured action unchanged, and wxrfPrepareDenyAction deals with one it does not know.
        const uint32_t act = list->denyAction < 6 ? list->denyAction : 4;
        if (!common->deny) {
            wxlgReport_Inform(common->monitor ? 14131 : 14130, wxlgModRequestFilter, wxlgSevTrace, num, nameLen, name,
                              typeName, posText, catchText, g.wxrfFilterRequestInfoTextDsc);
        } else if (common->monitor) {
            wxlgReport_Inform(14133, wxlgModRequestFilter, wxlgSevTrace, num, nameLen, name, typeName, posText,
                              catchText, g.wxrfFilterRequestInfoTextDsc, wxrfDenyActionNames[act]);
        } else {
            // A denial that takes effect is reported twice with the same fields, as a warning and
            // at trace level. The other outcomes are reported at trace level alone.
            wxlgReport_Inform(14132, wxlgModRequestFilter, wxlgSevWarning, num, nameLen, name, typeName, posText,
                              catchText, g.wxrfFilterRequestInfoTextDsc, wxrfDenyActionNames[act]);
            wxlgReport_Inform(14155, wxlgModRequestFilter, wxlgSevTrace, num, nameLen, name, typeName, posText,
                              catchText, g.wxrfFilterRequestInfoTextDsc, wxrfDenyActionNames[act]);
        }
        // Monitor rules leave no audit record, since they change nothing for the request. A
        // super-IP match is audited as privileged whatever its deny flag says.
        if (common->audit && !common->monitor) {
            if (type == wxrfSuperIP) x_Audit(rq, 1, kAuditRowPrivileged);
            else if (common->deny) x_Audit(rq, 0, kAuditRowDeny);
            else x_Audit(rq, 1, kAuditRowAllow);
        }
        // A monitor rule is counted and reported, then the walk goes on. If rule 0 is a monitored
        // deny and rule 1 an allow that also matches, the request passes and both are counted.
        if (common->monitor) continue;
        if (type == wxrfSuperIP) {
            // Lifts all further filtering for this request: the later passes and
            // wxrfProcessFilterType itself test this flag. That is why the deny flag of a super-IP
            // rule is not looked at.
            rq->bPrivilegedClient = 1;
            return WXRF_PASS;
        }
        if (!common->deny) return WXRF_PASS;
        rq->bRequestFilterDenied = 1;
        rq->rfDenyAction = list->denyAction;
        return WXRF_DENIED;
    }
    // Reached when no rule settled the request, monitored matches included. Nothing is reported if
    // every rule was disabled and there is no catch-all.
    if (visited) {
        char num[16];
        const char *name;
        int nameLen;
        x_SiteTexts(rq, site, num, sizeof num, &name, &nameLen);
        wxlgReport_Inform(type == wxrfSuperIP ? 14147 : 14146, wxlgModRequestFilter, wxlgSevDebug, num, nameLen, name,
                          wxrfFilterTypeNames[type]);
    }
    return WXRF_PASS;
}

// ---------------------------------------------------------------------------
// The passes
// ---------------------------------------------------------------------------

int wxrfPassHeaders(wxrfReqStateT *rq)
{
    XMLCfg_SiteCfgT *site;
    if (!x_UnderFilters(rq, &site)) return WXRF_PASS;
    // Super-IP comes first, because a privileged client must not be stopped by the client IP and
    // header rules that follow.
    int r = wxrfProcessFilterType(rq, wxrfSuperIP);
    if (r == WXRF_DENIED || rq->bPrivilegedClient) return r;
    if ((r = wxrfProcessFilterType(rq, wxrfClientIP)) == WXRF_DENIED) return r;
    return wxrfProcessFilterType(rq, wxrfHeaders) == WXRF_DENIED ? WXRF_DENIED : WXRF_PASS;
}

int wxrfPassPreBody(wxrfReqStateT *rq)
{
    XMLCfg_SiteCfgT *site;
    if (!x_UnderFilters(rq, &site)) return WXRF_PASS;
    // The flag changes what wxrfProcessFilterType does for the two types below, and is cleared
    // before returning so that the later passes evaluate in the normal way.
    rq->bRFPreBodyPass = 1;
    // Of the query-string parts, the path is what can be judged before the body has been read.
    rq->rfPartsMask[wxrfQueryString] = WXRF_PART_PATH;
    int r = wxrfProcessFilterType(rq, wxrfQueryString);
    if (r == WXRF_PASS) r = wxrfProcessFilterType(rq, wxrfFormat);
    else if (r == WXRF_NEED_BODY && wxrfProcessFilterType(rq, wxrfFormat) == WXRF_DENIED) r = WXRF_DENIED;
    rq->bRFPreBodyPass = 0;
    return r;
}

namespace {
int x_Run(wxrfReqStateT *rq, const uint32_t *types, uint32_t n)
{
    // Types are independent: an allow rule of one type ends the walk of that type only, and the
    // next type can still deny. The first denial ends the pass.
    for (uint32_t i = 0; i < n; ++i)
        if (wxrfProcessFilterType(rq, types[i]) == WXRF_DENIED) return WXRF_DENIED;
    return WXRF_PASS;
}
}  // namespace

int wxrfPassBeforeOriginStreamed(wxrfReqStateT *rq)
{
    XMLCfg_SiteCfgT *site;
    if (!x_UnderFilters(rq, &site)) return WXRF_PASS;
    // The body goes to the origin without being kept, so the format rules are limited to the path.
    // Query-string rules are absent from the list below: a match in wxrfPassPreBody asks for the
    // whole body and so leads to the other origin pass.
    rq->rfPartsMask[wxrfFormat] = WXRF_PART_PATH;
    static const uint32_t kTypes[] = {wxrfHttpMethod, wxrfUrl, wxrfFormat};
    return x_Run(rq, kTypes, 3);
}

int wxrfPassBeforeOriginWholeBody(wxrfReqStateT *rq)
{
    XMLCfg_SiteCfgT *site;
    if (!x_UnderFilters(rq, &site)) return WXRF_PASS;
    // Flips the masks so that the work of the pre-body pass is not repeated. If that pass set the
    // path part, the other parts remain; if it did not run, the mask is 0 and becomes all parts.
    rq->rfPartsMask[wxrfQueryString] ^= WXRF_PART_ALL;
    rq->rfPartsMask[wxrfFormat] ^= WXRF_PART_ALL;
    static const uint32_t kTypes[] = {wxrfHttpMethod, wxrfUrl, wxrfQueryString, wxrfFormat};
    return x_Run(rq, kTypes, 4);
}

int wxrfPassBeforeCacheHit(wxrfReqStateT *rq, const wxrfHitListT *docHits)
{
    XMLCfg_SiteCfgT *site;
    if (!x_UnderFilters(rq, &site)) return WXRF_PASS;
    // A document that passed these filters under the rule set now in force
    // is not checked again (its kept hits are counted instead).
    const wxrfSiteCtxT *sc = wxrfCurrentSiteCtx(rq->siteIndex);
    // Without a hit list, without a current context, or after a reload has given the site a new
    // generation, the document goes through the full check below.
    if (docHits && sc && docHits->generation == sc->generation) return WXRF_PASS;
    // Assigned rather than flipped, so that the check is complete whatever an earlier pass left in
    // the masks.
    rq->rfPartsMask[wxrfQueryString] = WXRF_PART_ALL;
    rq->rfPartsMask[wxrfFormat] = WXRF_PART_ALL;
    static const uint32_t kTypes[] = {wxrfHttpMethod, wxrfUrl, wxrfQueryString, wxrfFormat};
    return x_Run(rq, kTypes, 4);
}

int wxrfNeedToCheckPostBodySize(const wxrfReqStateT *rq)
{
    if (rq->bFromPeer || rq->bPrivilegedClient) return 0;
    const XMLCfg_SiteCfgT *site = wxrfSiteRecord(rq->siteIndex);
    if (!site || !site->hasRequestFilters) return 0;
    return site->formatCheckBody || site->reqFilterNeedsBody ? 1 : 0;
}

int wxrfPrepareDenyAction(wxrfReqStateT *rq, uint32_t denyAction, uint32_t *iresType)
{
    // Also set here, so that callers may pass an action that did not come from
    // wxrfProcessFilterType. Result 0 means that iresType holds the response to draft, for example
    // 15 for WXRF_DENY_404. With result 2 iresType is not written and must not be read.
    rq->bRequestFilterDenied = 1;
    switch (denyAction) {
    case WXRF_DENY_200: *iresType = 3; return 0;
    case WXRF_DENY_500: *iresType = 19; return 0;
    case WXRF_DENY_404: *iresType = 15; return 0;
    case WXRF_DENY_403: *iresType = 13; return 0;
    case WXRF_DENY_CLOSE: return 2;
    default:
        // Cannot come from a valid configuration; the connection closes.
        wxlgReport_Inform(14156, wxlgModRequestFilter, wxlgSevInternal, denyAction);
        return 2;
    }
}

// ---------------------------------------------------------------------------
// Learning
// ---------------------------------------------------------------------------

namespace {
wxrfLearnedRuleT *x_NewLearned(wxrfSiteCtxT *sc, const char *text, uint32_t len, uint32_t depth)
{
    auto *r = static_cast<wxrfLearnedRuleT *>(
        wxmmMallocF(sc->memCtx, sizeof(wxrfLearnedRuleT), &initValZero_wxmmg, WXMM_COMMENT));
    // The common part is embedded in the learned rule, so it is released together with it.
    r->common = &r->commonRec;
    r->commonRec = wxrfCommonRuleT{0, 0, 1, 0, 0};
    // The text is copied because the slot outlives the request it came from; the extra byte is for
    // the terminator.
    r->text = static_cast<char *>(wxmmMallocF(sc->memCtx, static_cast<int32_t>(len + 1), nullptr, WXMM_COMMENT));
    memcpy(r->text, text, len);
    r->text[len] = '\0';
    r->len = len;
    r->depth = depth;
    return r;
}

void x_FreeLearned(wxrfRuleSlotT *slot)
{
    auto *r = static_cast<wxrfLearnedRuleT *>(slot->rule);
    if (!r) return;
    // The slot lets go of the rule before the memory is freed, so it does not point to released
    // memory at any step.
    slot->rule = nullptr;
    slot->common = nullptr;
    wxmmFreeF(r->text, WXMM_COMMENT);
    wxmmFreeF(r, WXMM_COMMENT);
}

void x_Fill(wxrfReqStateT *rq, wxrfRuleSlotT *slot, wxrfSiteCtxT *sc, const char *text, uint32_t len, uint32_t depth)
{
    // Must be noted before x_FreeLearned empties the slot: wxrfRelabelSlot is told whether the
    // slot had an earlier owner.
    const bool reuse = slot->rule != nullptr;
    x_FreeLearned(slot);
    auto *r = x_NewLearned(sc, text, len, depth);
    slot->rule = r;
    slot->common = r->common;
    wxrfRelabelSlot(slot, r->text, r->len, reuse);
    // Last, once the slot has its rule and label, so that the request is counted for the new
    // entry.
    wxrfInsertRuleToStats(rq, slot);
}
const char kOtherMethod[] = "OTHER METHOD";
}  // namespace

void wxrfLearningHTTPMethod(wxrfReqStateT *rq, wxrfSiteCtxT *sc)
{
    // Methods take slots in the order in which they first appear, and the last slot is kept for
    // the rest. With 3 slots and requests GET, POST, PUT, DELETE, the first two get slots of their
    // own and the third counts both PUT and DELETE.
    const uint32_t n = sc->numLearnedMethods;
    wxrfRuleSlotT *slots = sc->firstLearnedMethod;
    const wxtx *m = wxrfClientMethod(rq->req);
    if (!n || !slots || !m || !m->ptr) return;
    // Written as i + 1 < n to leave out the last slot. With a single slot the loop does not run,
    // and all methods are counted together.
    for (uint32_t i = 0; i + 1 < n; ++i) {
        wxrfRuleSlotT *s = &slots[i];
        auto *r = static_cast<wxrfLearnedRuleT *>(s->rule);
        // Slots fill from the front and are not emptied again, so a free one proves that the
        // method is not stored further on.
        if (!r) {
            x_Fill(rq, s, sc, m->ptr, m->len, 0);
            return;
        }
        // Lengths are compared first, then the bytes, so case matters and a method that merely
        // begins like a stored one is not taken for it.
        if (r->len == m->len && memcmp(r->text, m->ptr, m->len) == 0) {
            wxrfInsertRuleToStats(rq, s);
            return;
        }
    }
    // Every slot but the last holds another method: the last counts all
    // the others.  It gets a rule of its own so that its hits are counted.
    wxrfRuleSlotT *last = &slots[n - 1];
    if (!last->rule) x_Fill(rq, last, sc, kOtherMethod, sizeof kOtherMethod - 1, 0);
    else wxrfInsertRuleToStats(rq, last);
}

void wxrfLearningURL(wxrfReqStateT *rq, wxrfSiteCtxT *sc)
{
    // Learns each directory prefix of the path, from the root down. "/a/b/c.html" gives "/" at
    // depth 1, "/a/" at 2 and "/a/b/" at 3; the last segment has no closing slash and is not
    // learned. When the table is full, shallow prefixes displace the deepest ones.
    const uint32_t n = sc->numLearnedUrls;
    wxrfRuleSlotT *slots = sc->firstLearnedUrl;
    if (!n || !slots) return;
    const wxtx *p = wxhtreqGetNormalizedURIOnlyNoParamManip(rq->req, 2, nullptr);
    if (!p || !p->ptr || p->len == 0 || p->ptr[0] != '/') return;
    uint32_t end = 1;   // the prefix is p[0, end)
    uint32_t depth = 1;
    for (;;) {
        // One scan looks for the prefix, the first free slot, and the last entry at the greatest
        // depth together with the number of such entries. As slots fill from the front, the first
        // free one ends the scan.
        int found = -1, empty = -1, lastAtMax = -1;
        uint32_t atMax = 0;
        for (uint32_t i = 0; i < n; ++i) {
            auto *r = static_cast<wxrfLearnedRuleT *>(slots[i].rule);
            if (!r) {
                empty = static_cast<int>(i);
                break;
            }
            if (r->depth == depth && r->len == end && memcmp(r->text, p->ptr, end) == 0) {
                found = static_cast<int>(i);
                break;
            }
            if (r->depth == sc->learnedUrlMaxDepth) {
                lastAtMax = static_cast<int>(i);
                ++atMax;
            }
        }
        if (found >= 0) {
            wxrfInsertRuleToStats(rq, &slots[found]);
        } else if (empty >= 0) {
            x_Fill(rq, &slots[empty], sc, p->ptr, end, depth);
            if (depth > sc->learnedUrlMaxDepth) sc->learnedUrlMaxDepth = depth;
        } else {
            // The table is full and this prefix is no shallower than the deepest entry. The
            // remaining prefixes of the path are deeper still, so there is nothing more to do.
            if (depth >= sc->learnedUrlMaxDepth || lastAtMax < 0) return;
            // The scan stopped early for no slot, so atMax counts them all.
            x_Fill(rq, &slots[lastAtMax], sc, p->ptr, end, depth);
            // The only entry at the greatest depth has been replaced. Going down by one is exact,
            // because a prefix is stored after its parent and entries are displaced from the
            // deepest level, so the level above still has one. With "/", "/a/" and "/a/b/" in 3
            // slots, "/x/y" puts "/x/" in place of "/a/b/" and the depth drops from 3 to 2.
            if (atMax == 1) --sc->learnedUrlMaxDepth;
        }
        uint32_t next = end;
        while (next < p->len && p->ptr[next] != '/') ++next;
        // No further slash: what is left is the last segment, or nothing if the path ends in a
        // slash.
        if (next >= p->len) return;
        // The prefix includes its closing slash, so "/a/" and "/ab/" cannot be confused.
        end = next + 1;
        ++depth;
    }
}

// ---------------------------------------------------------------------------
// Reload
// ---------------------------------------------------------------------------

namespace {
void x_FreeUrlExps(XMLCfg_UrlExpT **e, uint32_t n)
{
    // Releases the compiled expressions alone; entries without one are passed over.
    for (uint32_t i = 0; i < n; ++i)
        if (e && e[i] && e[i]->re) wxreFree(e[i]->re);
}
void x_FreeStringExp(wxrfStringExpT *e)
{
    if (e && e->re) wxreFree(e->re);
}
}  // namespace

void wxrfFreeFilterConfig(wxrfConfigT *cfg)
{
    if (!cfg) return;
    // Compiled expressions hold memory of the platform's own, which the
    // context does not free.
    for (uint32_t t = 0; t < wxrfTypeCount; ++t) {
        const wxrfRuleListT *l = cfg->ruleLists[t];
        for (uint32_t i = 0; l && i < l->numRules; ++i) {
            void *r = l->rules[i];
            // The list index tells which structure a rule has, so each case must match the type
            // that the parser stores there. A rule type that gains a compiled expression needs a
            // case here; the types under default release nothing.
            switch (t) {
            case wxrfClientIP: {
                auto *x = static_cast<wxrfClientIPRuleT *>(r);
                x_FreeUrlExps(x->urlExps, x->numUrlExps);
                break;
            }
            case wxrfHttpMethod: {
                auto *x = static_cast<wxrfMethodRuleT *>(r);
                x_FreeUrlExps(x->urlExps, x->numUrlExps);
                break;
            }
            case wxrfUrl: {
                auto *x = static_cast<wxrfUrlRuleT *>(r);
                x_FreeUrlExps(x->urlExps, x->numUrlExps);
                break;
            }
            case wxrfHeaders: {
                auto *x = static_cast<wxrfHeaderRuleT *>(r);
                x_FreeUrlExps(x->urlExps, x->numUrlExps);
                x_FreeStringExp(x->headerExp);
                break;
            }
            case wxrfQueryString: {
                auto *x = static_cast<wxrfQueryStringRuleT *>(r);
                x_FreeUrlExps(x->urlExps, x->numUrlExps);
                x_FreeStringExp(x->queryStringExp);
                break;
            }
            default:
                break;
            }
        }
    }
    // Comes last, since the walk above still reads the rules.
    if (cfg->memCtx) wxmmFreeCtxF(cfg->memCtx, 0, WXMM_COMMENT);
}

namespace {
VezNode *x_SiteElement(VezCtx *doc, uint32_t index)
{
    VezNode *root = doc ? VezGetDocumentElement(doc) : nullptr;
    VezNode *general = XMLCfg_FirstChildElement(root, "GENERAL");
    if (!general) return nullptr;
    // Same numbering as wxrfSiteRecord: the index numSites selects the element for all other
    // sites.
    if (index == wxrfGlobalContext.numSites) return XMLCfg_FirstChildElement(general, "ALL_OTHER_SITES");
    uint32_t i = 0;
    // Sites are identified by position, so the SITE elements must stand in the same order as the
    // records in globalCfg. Index 2 is the third SITE element.
    for (VezNode *s = XMLCfg_FirstChildElement(general, "SITE"); s; s = XMLCfg_NextSiblingElement(s, "SITE"), ++i)
        if (i == index) return s;
    return nullptr;
}

// XMLCfg_GuardedCall hands its function a single pointer, so the input and the result travel
// together in this record.
struct x_ReadArgs {
    VezNode         *element;
    XMLCfg_SiteCfgT *flags;   // scratch record that receives the derived flags
    wxrfConfigT     *cfg;
};
void x_Read(pdehCtx *ex, void *arg)
{
    auto *a = static_cast<x_ReadArgs *>(arg);
    // If the parser raises an exception the assignment does not happen and cfg keeps the null it
    // was set up with, which the caller tests.
    a->cfg = XMLCfg_Process_RequestFilters(ex, a->element, a->flags);
}
}  // namespace

int wxrfReloadSiteConfig(uint32_t index, VezCtx *doc)
{
    // An index out of range, or filtering that is not enabled, is not an error: nothing changes
    // and the result is 0.
    if (!wxrfGlobalContext.bEnabled || index > wxrfGlobalContext.numSites) return 0;
    XMLCfg_SiteCfgT *site = wxrfSiteRecord(index);
    if (!site) return 0;
    return wxrfFlushAndReloadOneSite(doc, x_SiteElement(doc, index), site, index);
}

int wxrfFlushAndReloadOneSite(VezCtx *doc, VezNode *siteElement, XMLCfg_SiteCfgT *site, uint32_t index)
{
    (void)doc;
    // A site element without REQUEST_FILTERS is a valid outcome: cfg stays null and the site ends
    // up without filters.
    VezNode *filters = siteElement ? XMLCfg_FirstChildElement(siteElement, "REQUEST_FILTERS") : nullptr;
    wxrfConfigT *cfg = nullptr;
    // The parser writes the derived flags here and not into the live record, so a failed read
    // cannot leave the old rules with new flags.
    XMLCfg_SiteCfgT flags{};
    if (filters) {
        // The new rules are read completely before the old ones go: a set
        // that does not parse leaves the site under its previous rules.
        x_ReadArgs args{filters, &flags, nullptr};
        pdehCtx ex;
        ZizInitialize(&ex, nullptr, nullptr, nullptr);
        const char *key = nullptr;
        XMLCfg_ErrorContext *ectx = nullptr;
        const int failed = XMLCfg_GuardedCall(&ex, x_Read, &args, &key, &ectx);
        ZizTerminate(&ex);
        // Up to this return the site has not been touched, so result 2 means that the previous
        // rules and context stay in force.
        if (failed || !args.cfg) {
            PrintExceptionInfo("Request Filtering", ectx, key, nullptr);
            char num[16];
            snprintf(num, sizeof num, "%u", index < wxrfGlobalContext.numSites ? index + 1 : 0u);
            wxlgReport_Inform(14154, wxlgModRequestFilter, wxlgSevError, num);
            return 2;
        }
        cfg = args.cfg;
        cfg->loadStamp = statistics_timerCount.load(std::memory_order_relaxed);
    }
    // The order from here on matters: the old context leaves the table, is shut down while the
    // site still has the rules it was built for, and then those rules are freed. The old pointers
    // are taken first, because the steps below overwrite them.
    wxrfSiteCtxT *old = wxrfGlobalContext.siteCtxs[index];
    wxrfConfigT *oldCfg = site->requestFilters;
    x_SetSiteCtx(index, nullptr);
    wxrfShutdownSite(old, site);
    wxrfFreeFilterConfig(oldCfg);
    // Clears what the old rules had set; without new rules the flags stay that way and the passes
    // skip the site.
    x_ClearSiteFlags(site);
    site->requestFilters = cfg;
    if (cfg) {
        site->hasRequestFilters = 1;
        site->reqFilterNeedsBody = flags.reqFilterNeedsBody;
        site->formatCheckBody = flags.formatCheckBody;
        memcpy(site->formatChecks, flags.formatChecks, sizeof site->formatChecks);
    }
    // wxrfInitSite reads hasRequestFilters and the rule lists from the site record, so the record
    // must be complete by now. The context it builds has a new generation, which makes requests in
    // progress start their query-string and format checks afresh.
    x_SetSiteCtx(index, wxrfInitSite(site, index));
    return 0;
}
