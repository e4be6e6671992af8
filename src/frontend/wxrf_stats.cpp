// Request-filter statistics: the rows of one site (summary rows, one
// per-rule, recent and grouped or learned row per rule slot), hit lists,
// and the counting at the end of a request.  Only the per-rule rows count;
// the summary, grouped and learned rows are recomputed by the display pass.
#include "wxrf.h"

#include <cstddef>
#include <cstring>

#include "http/wxht.h"
#include "memmgr/wxmm.h"
#include "wxfe.h"

// The filter's row shapes stand for groups of the same columns.
#define X_SAME_PLACE(A, B, f) offsetof(A, f) == offsetof(B, f)
// wxrfInitSummaryRules creates the rows of all these groups as wxrfSumStatsX and writes through
// that type. A column that moved in one group would send its values to the wrong place, so the
// build stops instead.
#define X_SAME_SUM(G)                                                                                               \
    static_assert(sizeof(G) == sizeof(wxrfSumStatsX) && X_SAME_PLACE(G, wxrfSumStatsX, wxrfRuleName) &&             \
                      X_SAME_PLACE(G, wxrfSumStatsX, wxrfSiteName) && X_SAME_PLACE(G, wxrfSumStatsX, wxrfSiteID) && \
                      X_SAME_PLACE(G, wxrfSumStatsX, wxrfNumberRules) &&                                            \
                      X_SAME_PLACE(G, wxrfSumStatsX, wxrfNumberDisabledRules) &&                                    \
                      X_SAME_PLACE(G, wxrfSumStatsX, wxrfNumberDenyRules) &&                                        \
                      X_SAME_PLACE(G, wxrfSumStatsX, wxrfNumberMonitorRules) &&                                     \
                      X_SAME_PLACE(G, wxrfSumStatsX, wxrfRuleNo) && X_SAME_PLACE(G, wxrfSumStatsX, wxrfMatched) &&  \
                      X_SAME_PLACE(G, wxrfSumStatsX, wxrfMonitorRule),                                              \
                  #G " has the summary shape")
X_SAME_SUM(WxrfstatsCip);
X_SAME_SUM(WxrfstatsMethod);
X_SAME_SUM(WxrfstatsUrl);
X_SAME_SUM(WxrfstatsHdrs);
X_SAME_SUM(WxrfstatsQStr);
X_SAME_SUM(WxrfstatsFormat);
// SWAP states that the group keeps its enabled and deny columns in each other's place.
// wxrfGroupedEnabled and wxrfGroupedDeny rely on exactly this, so a change here must be made there
// too.
#define X_SAME_RULE(G, SWAP)                                                                                        \
    static_assert(sizeof(G) == sizeof(wxrfStatsX) && X_SAME_PLACE(G, wxrfStatsX, wxrfRuleName) &&                   \
                      X_SAME_PLACE(G, wxrfStatsX, wxrfSiteID) && X_SAME_PLACE(G, wxrfStatsX, wxrfSiteName) &&       \
                      X_SAME_PLACE(G, wxrfStatsX, wxrfRuleNo) && X_SAME_PLACE(G, wxrfStatsX, wxrfMonitorRule) &&    \
                      X_SAME_PLACE(G, wxrfStatsX, wxrfMatched) &&                                                   \
                      offsetof(G, wxrfEnabled) == (SWAP ? offsetof(wxrfStatsX, wxrfDeny) : offsetof(wxrfStatsX, wxrfEnabled)) && \
                      offsetof(G, wxrfDeny) == (SWAP ? offsetof(wxrfStatsX, wxrfEnabled) : offsetof(wxrfStatsX, wxrfDeny)),     \
                  #G " has the per-rule shape")
// The one grouped shape whose enabled and deny columns stand as in wxrfStatsX.
X_SAME_RULE(WxrfstatsGSip, false);
X_SAME_RULE(WxrfstatsGCip, true);
X_SAME_RULE(WxrfstatsGMethod, true);
X_SAME_RULE(WxrfstatsGUrl, true);
X_SAME_RULE(WxrfstatsGHdrs, true);
X_SAME_RULE(WxrfstatsGQStr, true);
X_SAME_RULE(WxrfstatsGFormat, true);
// wxrfInitLearnedGroupRules makes the rows of both learned groups as wxrfLearnStatsX, whichever
// group it picks.
static_assert(sizeof(WxrfstatsLGUrl) == sizeof(wxrfLearnStatsX) &&
                  X_SAME_PLACE(WxrfstatsLGUrl, wxrfLearnStatsX, wxrfRuleName) &&
                  X_SAME_PLACE(WxrfstatsLGUrl, wxrfLearnStatsX, wxrfSiteName) &&
                  X_SAME_PLACE(WxrfstatsLGUrl, wxrfLearnStatsX, wxrfRuleNo) &&
                  X_SAME_PLACE(WxrfstatsLGUrl, wxrfLearnStatsX, wxrfMonitorRule) &&
                  X_SAME_PLACE(WxrfstatsLGUrl, wxrfLearnStatsX, wxrfMatched),
              "the learned groups share one shape");
// The eight counters stand one after the other from Matched on, so the
// display pass and the counting go through them as one array.
#define X_COUNTERS_IN_A_ROW(T)                                                                                      \
    static_assert(offsetof(T, wxrfAllowOSError) == offsetof(T, wxrfMatched) + (WXRF_NCTR - 1) * sizeof(GStatsT) &&  \
                      offsetof(T, wxrfAllowCacheHitSuccess) == offsetof(T, wxrfMatched) + 4 * sizeof(GStatsT),      \
                  #T " keeps its counters in a row")
// wxrfRelabelSlot clears the counters by index from wxrfMatched. A column placed among them would
// be cleared too, and the last counter would be missed.
X_COUNTERS_IN_A_ROW(wxrfStatsX);
X_COUNTERS_IN_A_ROW(wxrfSumStatsX);
X_COUNTERS_IN_A_ROW(wxrfLearnStatsX);
#undef X_COUNTERS_IN_A_ROW
#undef X_SAME_RULE
#undef X_SAME_SUM
#undef X_SAME_PLACE

// Every row is handled as wxrfStatsX, but in most grouped shapes the enabled value lies where that
// type declares wxrfDeny. The group type in the row's header tells which member to hand out. Code
// that sets these two columns must go through this pair, as x_SetCommon does.
GStatsT *wxrfGroupedEnabled(wxrfStatsX *row)
{
    if (!row) return nullptr;
    return row->hdr.eGrpType == wxsmGrp_WxrfstatsGSip || row->hdr.eGrpType == wxsmGrp_WxrfstatsX ? &row->wxrfEnabled
                                                                                                 : &row->wxrfDeny;
}
GStatsT *wxrfGroupedDeny(wxrfStatsX *row)
{
    if (!row) return nullptr;
    return row->hdr.eGrpType == wxsmGrp_WxrfstatsGSip || row->hdr.eGrpType == wxsmGrp_WxrfstatsX ? &row->wxrfDeny
                                                                                                 : &row->wxrfEnabled;
}

// The first index matches the slot's kind: 0 configured, 1 catch-all, 2 learned. The second is the
// rule type, so the columns must keep the order of the type numbers. Summary rows use the names of
// the first line.
const char *const wxrfRuleNames[3][wxrfTypeCount] = {
    {"Privileged IP", "Client IP", "Http Method", "Url", "Headers", "Query String", "Format"},
    {"", "Client IP-Catch All", "Http Method-Catch All", "Url-Catch All", "", "", ""},
    {"", "", "Http Method-Learned Rule", "Url-Learned Rule", "", "", ""},
};
// Must stay an array, since x_SiteName takes its length from sizeof.
const char wxrfUndefinedSitesText[] = "Undefined Sites";

namespace {

// Longer rule names, and the site name in a recent row, are cut to this length.
enum : uint32_t { kRowNameMax = 45 };

uint32_t x_ringSize = 0;   // fixed by the first call, as the catalogue would be

// A copy of the catalogue group, linked into its chain; null while the
// catalogue is not built.  Its statistics take their flags, sizes and
// ring from the catalogue's row.
template <typename T> T *x_NewRow(uint32_t group)
{
    // While the catalogue is not built each row stays null. The callers store that null, and the
    // code that later writes to a row tests for it.
    wxsmGrpHdrT *cat = wxsmCatalogueGroup(group);
    if (!cat) return nullptr;
    // The row gets the size of T, so T must have the layout of the catalogue's group; the
    // assertions above hold the shapes together. The cast below also needs the header to stand
    // first in T.
    wxsmGrpHdrT *h = wxsmAlcCtxGrp(static_cast<int>(group), 1, static_cast<int>(sizeof(T)));
    wxsmInitCtxGrp(cat, h);
    return reinterpret_cast<T *>(h);
}
// The statistics own a released copy and free it once no walk holds it.
void x_FreeRow(wxsmGrpHdrT *row)
{
    // The row's own group type leads back to the catalogue entry it was made from, so one function
    // serves all row shapes.
    if (row) wxsmFreCtxGrp(nullptr, wxsmCatalogueGroup(row->eGrpType), row);
}
void x_SetName(GTextT *t, const char *text, uint32_t len)
{
    if (len > kRowNameMax) len = kRowNameMax;
    wxsmChgCtxGrpWXSN(t, text, len);
}
void x_Set(GStatsT *s, uint64_t v)
{
    if (s) wxsmStatsGroupSet(s, 0, v);
}

// A site with number 0 or without a name is shown under the common text, but its number is still
// passed on. The text returned is the site's own, not a copy.
void x_SiteName(const XMLCfg_SiteCfgT *site, const char **text, uint32_t *len, uint32_t *id)
{
    *id = site->siteID;
    if (site->siteID == 0 || !site->siteName.ptr) {
        *text = wxrfUndefinedSitesText;
        *len = sizeof wxrfUndefinedSitesText - 1;
    } else {
        *text = site->siteName.ptr;
        *len = site->siteName.len;
    }
}

// Sets only the site and rule number. The rule name and the enabled, deny and monitor columns are
// left to the caller.
wxrfStatsX *x_RuleRow(uint32_t group, const XMLCfg_SiteCfgT *site, uint32_t ruleNo)
{
    auto *r = x_NewRow<wxrfStatsX>(group);
    if (!r) return nullptr;
    const char *name;
    uint32_t len, id;
    x_SiteName(site, &name, &len, &id);
    x_Set(&r->wxrfSiteID, id);
    wxsmChgCtxGrpWXSB(&r->wxrfSiteName, name, len);
    x_Set(&r->wxrfRuleNo, ruleNo);
    return r;
}

// The slot keeps the pointer and the recent row's rule name refers to the same text, so name must
// outlive both. The slot's name is set even when no row can be made.
void wxrfInitRecentRuleStats(wxrfRuleSlotT *slot, const XMLCfg_SiteCfgT *site, uint32_t ruleNo, const char *name)
{
    slot->name = name;
    slot->nameLen = static_cast<uint32_t>(strlen(name));
    if (!slot->recentRow) slot->recentRow = x_NewRow<wxrfRecentStatsX>(wxsmGrp_WxrfstatsRX);
    if (!slot->recentRow) return;
    const char *sn;
    uint32_t sl, id;
    x_SiteName(site, &sn, &sl, &id);
    x_SetName(&slot->recentRow->wxrfRSiteName, sn, sl);
    wxsmChgCtxGrpWXSB(&slot->recentRow->wxrfRRuleName, slot->name,
                      slot->nameLen > kRowNameMax ? kRowNameMax : slot->nameLen);
    x_Set(&slot->recentRow->wxrfRRuleNo, ruleNo);
}

// Serves per-rule and grouped rows alike, which is why the two columns are reached through
// wxrfGroupedEnabled and wxrfGroupedDeny.
void x_SetCommon(wxrfStatsX *r, const wxrfCommonRuleT *c)
{
    if (!r) return;
    x_Set(wxrfGroupedEnabled(r), c->enabled);
    x_Set(wxrfGroupedDeny(r), c->deny ? 1 : 0);
    x_Set(&r->wxrfMonitorRule, c->monitor);
}

// The grouped row of a configured or catch-all slot's type.
void wxrfInitGroupRules(wxrfRuleSlotT *slot, uint32_t type, const char *name, const XMLCfg_SiteCfgT *site,
                        uint32_t ruleNo)
{
    // The grouped group numbers must follow the order of the rule types, since the type is simply
    // added to the first one. slot->common must be set before this call, because x_SetCommon reads
    // it.
    wxrfStatsX *g = x_RuleRow(wxsmGrp_WxrfstatsGSip + type, site, ruleNo);
    if (g) x_SetName(&g->wxrfRuleName, name, static_cast<uint32_t>(strlen(name)));
    slot->groupRow = g;
    x_SetCommon(g, slot->common);
}

// The learned row of a learned slot.
void wxrfInitLearnedGroupRules(wxrfRuleSlotT *slot, uint32_t type, const XMLCfg_SiteCfgT *site, uint32_t ruleNo)
{
    // Learned slots exist for the method and URL types only, so anything but the method type means
    // URL.
    auto *lr = x_NewRow<wxrfLearnStatsX>(type == wxrfHttpMethod ? wxsmGrp_WxrfstatsLGMethod : wxsmGrp_WxrfstatsLGUrl);
    if (lr) {
        const char *sn;
        uint32_t sl, id;
        x_SiteName(site, &sn, &sl, &id);
        x_Set(&lr->wxrfSiteID, id);
        wxsmChgCtxGrpWXSB(&lr->wxrfSiteName, sn, sl);
        x_Set(&lr->wxrfRuleNo, ruleNo);
    }
    // No row name: the row stays hidden until learning names it.
    slot->learnRow = lr;
}

void wxrfInitSummaryRules(wxrfSummaryT *summary, const XMLCfg_SiteCfgT *site)
{
    // A site without filters still gets its summary rows, with all four rule counts at 0.
    const wxrfConfigT *cfg = site->hasRequestFilters ? site->requestFilters : nullptr;
    const char *sn;
    uint32_t sl, id;
    x_SiteName(site, &sn, &sl, &id);
    for (uint32_t t = 0; t < wxrfTypeCount; ++t) {
        auto *r = x_NewRow<wxrfSumStatsX>(wxsmGrp_WxrfstatsSip + t);
        summary->rows[t] = r;
        if (!r) continue;
        x_Set(&r->wxrfSiteID, id);
        x_Set(&r->wxrfRuleNo, 0);
        wxsmChgCtxGrpWXSB(&r->wxrfSiteName, sn, sl);
        const wxrfRuleListT *l = cfg ? cfg->ruleLists[t] : nullptr;
        uint64_t total = 0, disabled = 0, deny = 0, monitor = 0;
        if (l && l->enabled) {
            total = l->numRules;
            for (uint32_t i = 0; i < l->numRules; ++i) {
                // Each rule structure begins with a pointer to its common part, so the rule's
                // address is read as a pointer to that pointer. A new rule type must keep that
                // member first.
                const wxrfCommonRuleT *c = *static_cast<wxrfCommonRuleT **>(l->rules[i]);
                if (!c->enabled) ++disabled;
                if (c->deny) ++deny;
                if (c->monitor) ++monitor;
            }
            // The catch-all adds to the deny and monitor counts but not to the total. Three rules,
            // one of them disabled and one denying, with a denying catch-all give 3 rules, 1
            // disabled, 2 deny and 0 monitor.
            if (l->catchAll) {
                if (l->catchAll->common->deny) ++deny;
                if (l->catchAll->common->monitor) ++monitor;
            }
        }
        x_Set(&r->wxrfNumberRules, total);
        x_Set(&r->wxrfNumberDisabledRules, disabled);
        x_Set(&r->wxrfNumberDenyRules, deny);
        x_Set(&r->wxrfNumberMonitorRules, monitor);
        x_SetName(&r->wxrfRuleName, wxrfRuleNames[0][t], static_cast<uint32_t>(strlen(wxrfRuleNames[0][t])));
        wxrfSetSummaryRules(summary, t);
    }
}

}  // namespace

uint32_t wxrfStatsRXGetArySize(void)
{
    // The first call settles the size for good. If allOtherSites has no request filters or no size
    // set at that moment, it stays based on 25.
    if (x_ringSize) return x_ringSize;
    const XMLCfg_SiteCfgT *o = globalCfg.allOtherSites;
    uint32_t n = o && o->requestFilters && o->requestFilters->circularArraySize ? o->requestFilters->circularArraySize : 25;
    // The limit keeps n * 80 at 8,000,000 or less, well inside the int32_t passed below.
    if (n > 100000) n = 100000;
    const uint32_t bytes = wxmmGetOptimalAllocSizeF(nullptr, static_cast<int32_t>(n * 80));
    // Room the allocator would round up to is used for more entries: for 25 entries 2000 bytes are
    // asked, and an answer of 2100 gives 26. The size does not fall below n.
    x_ringSize = bytes / 80 > n ? bytes / 80 : n;
    return x_ringSize;
}

// ---------------------------------------------------------------------------
// Rows of one site
// ---------------------------------------------------------------------------

void wxrfStatsXInit(wxrfSiteCtxT *sc, XMLCfg_SiteCfgT *site)
{
    // The summary is built once and then left alone, and it exists for sites without filters too.
    if (!sc->summary) {
        sc->summary = static_cast<wxrfSummaryT *>(
            wxmmMallocF(sc->memCtx, sizeof(wxrfSummaryT), &initValZero_wxmmg, WXMM_COMMENT));
        wxrfInitSummaryRules(sc->summary, site);
    }
    const wxrfConfigT *cfg = site->hasRequestFilters ? site->requestFilters : nullptr;
    if (!cfg) return;
    // Types and slots run from last to first, and every new row is linked into its group's chain.
    // Turning a loop round would change the order in which the rows are linked.
    for (uint32_t t = wxrfTypeCount; t-- > 0;) {
        const wxrfRuleListT *l = cfg->ruleLists[t];
        if (!l || !l->enabled) continue;
        // Learned slots are made only for method and URL lists that have a catch-all.
        const uint32_t learned = (t == wxrfHttpMethod || t == wxrfUrl) && l->catchAll ? l->learnedArraySize : 0;
        // The array holds configured rules, then the catch-all, then learned slots. With 3 rules,
        // a catch-all and 10 learned slots n is 14: indexes 0 to 2, 3, and 4 to 13. Rule numbers
        // shown are one higher than the index.
        const uint32_t n = l->numRules + (l->catchAll ? 1 : 0) + learned;
        if (n == 0) continue;
        // The memory must start as zero: wxrfInitRecentRuleStats makes a row only where recentRow
        // is null, and the release passes over null rows.
        auto *slots = static_cast<wxrfRuleSlotT *>(
            wxmmMallocF(sc->memCtx, static_cast<int32_t>(sizeof(wxrfRuleSlotT) * n), &initValZero_wxmmg, WXMM_COMMENT));
        sc->slots[t] = slots;
        sc->numSlots[t] = n;
        for (uint32_t j = n; j-- > 0;) {
            wxrfRuleSlotT *s = &slots[j];
            // wxrfUpdateStats counts a hit only while this mark stands, and wxrfStatsXFree clears
            // it.
            s->magic = WXRF_SLOT_MAGIC;
            s->type = t;
            s->index = j;
            s->site = sc;
            s->ruleRow = x_RuleRow(wxsmGrp_WxrfstatsX, site, j + 1);
            const char *name;
            if (j < l->numRules || (j == l->numRules && l->catchAll)) {
                const bool catchAll = j == l->numRules;
                s->kind = catchAll ? 1 : 0;
                s->rule = catchAll ? static_cast<void *>(l->catchAll) : l->rules[j];
                // wxrfInitGroupRules and x_SetCommon read the common part, so it is set before
                // either is called.
                s->common = *static_cast<wxrfCommonRuleT **>(s->rule);
                name = wxrfRuleNames[catchAll ? 1 : 0][t];
                if (s->ruleRow) x_SetName(&s->ruleRow->wxrfRuleName, name, static_cast<uint32_t>(strlen(name)));
                x_SetCommon(s->ruleRow, s->common);
                wxrfInitGroupRules(s, t, name, site, j + 1);
            } else {
                // rule and common stay null for now, and wxrfUpdateStats passes over the slot
                // until both are filled in.
                s->kind = 2;
                name = wxrfRuleNames[2][t];
                if (s->ruleRow) {
                    x_SetName(&s->ruleRow->wxrfRuleName, name, static_cast<uint32_t>(strlen(name)));
                    x_Set(&s->ruleRow->wxrfMonitorRule, 0);
                }
                wxrfInitLearnedGroupRules(s, t, site, j + 1);
            }
            wxrfInitRecentRuleStats(s, site, j + 1, name);
        }
    }
}

void wxrfStatsXFree(wxrfSiteCtxT *sc, XMLCfg_SiteCfgT *site)
{
    (void)site;
    // The rows leave their groups' chains, so that no page reaches them
    // afterwards; the statistics free them once no walk holds them.  A
    // recent row's rule name refers to the slot's text, which goes with
    // the site's memory context: it is let go first.
    if (sc->summary) {
        // The rows go before the summary that holds the only pointers to them here.
        for (uint32_t t = 0; t < wxrfTypeCount; ++t) x_FreeRow(sc->summary->rows[t] ? &sc->summary->rows[t]->hdr : nullptr);
        wxmmFreeF(sc->summary, WXMM_COMMENT);
        sc->summary = nullptr;
    }
    for (uint32_t t = 0; t < wxrfTypeCount; ++t) {
        wxrfRuleSlotT *slots = sc->slots[t];
        if (!slots) continue;
        for (uint32_t j = sc->numSlots[t]; j-- > 0;) {
            wxrfRuleSlotT *s = &slots[j];
            x_FreeRow(s->ruleRow ? &s->ruleRow->hdr : nullptr);
            x_FreeRow(s->groupRow ? &s->groupRow->hdr : nullptr);
            x_FreeRow(s->learnRow ? &s->learnRow->hdr : nullptr);
            if (s->recentRow) {
                wxsmChgCtxGrpWXSB(&s->recentRow->wxrfRRuleName, nullptr, 0);
                x_FreeRow(&s->recentRow->hdr);
            }
            s->ruleRow = nullptr;
            s->groupRow = nullptr;
            s->learnRow = nullptr;
            s->recentRow = nullptr;
            // The slot's memory is not freed here, so clearing the mark and the rule pointers
            // makes wxrfUpdateStats ignore a hit that still names it.
            s->magic = 0;
            s->rule = nullptr;
            s->common = nullptr;
        }
        sc->slots[t] = nullptr;
        sc->numSlots[t] = 0;
    }
}

// The slot keeps the pointer and the recent row refers to the text, so name must stay valid as
// long as the slot uses it. A nonzero reset also drops the counts and URIs gathered so far. The
// grouped row keeps its name.
void wxrfRelabelSlot(wxrfRuleSlotT *slot, const char *name, uint32_t len, int reset)
{
    slot->name = name;
    slot->nameLen = len;
    if (slot->ruleRow) {
        x_SetName(&slot->ruleRow->wxrfRuleName, name, len);
        if (reset) {
            // Treats the eight counters as one array, which the offset assertions near the top
            // make possible.
            GStatsT *c = &slot->ruleRow->wxrfMatched;
            for (uint32_t i = 0; i < WXRF_NCTR; ++i) x_Set(&c[i], 0);
        }
    }
    if (slot->recentRow) {
        wxsmChgCtxGrpWXSB(&slot->recentRow->wxrfRRuleName, name, len > kRowNameMax ? kRowNameMax : len);
        // The URIs matched under the old name go with it.
        if (reset) {
            wxsmCircQT *q = &slot->recentRow->wxrfRRuleUri;
            wxsmStatsLock();
            // Entries are emptied by setting their length to 0, and their buffers stay. The loop
            // does nothing while the ring has no entries allocated. Lengths and index change under
            // one lock, so the ring is not used half cleared by other holders of it.
            for (uint32_t i = 0; q->pMsgRunTime && i < q->nCount; ++i) q->pMsgRunTime[i].nBufLen = 0;
            q->nIndex = 0;
            wxsmStatsUnlock();
        }
    }
    if (slot->learnRow) x_SetName(&slot->learnRow->wxrfRuleName, name, len);
}

// ---------------------------------------------------------------------------
// Hit lists and counting
// ---------------------------------------------------------------------------

void wxrfHitListClear(wxrfHitListT *list)
{
    // next is read before the chunk is freed. The slots held in the list itself need no clearing,
    // since a count of 0 hides them.
    for (wxrfHitChunkT *c = list->next; c;) {
        wxrfHitChunkT *n = c->next;
        wxmmFreeF(c, WXMM_COMMENT);
        c = n;
    }
    list->next = nullptr;
    list->count = 0;
    list->generation = 0;
}

// The first WXRF_HITS_PER_CHUNK hits lie in the list itself and later ones in a chain of chunks,
// so a short list allocates nothing. Hits of one generation only are kept together: a different
// generation empties the list first. Chunks come from ctx, or from the default context when ctx is
// null.
void wxrfHitListAppend(wxrfHitListT *list, wxrfRuleSlotT *slot, uint64_t generation, wxmmCtx *ctx)
{
    if (list->generation != generation) {
        wxrfHitListClear(list);
        list->generation = generation;
    }
    uint32_t at = list->count;
    if (at < WXRF_HITS_PER_CHUNK) {
        list->slots[at] = slot;
    } else {
        // From here at counts within the chunks. With N hits per chunk, index 2N + 3 becomes N +
        // 3, then 3 in the second chunk. Hits are added one by one, so at most one chunk is
        // allocated per call.
        at -= WXRF_HITS_PER_CHUNK;
        wxrfHitChunkT **pp = &list->next;
        for (;;) {
            if (!*pp) {
                *pp = static_cast<wxrfHitChunkT *>(
                    wxmmMallocF(ctx ? ctx : pDefaultCtx_wxmmg, sizeof(wxrfHitChunkT), &initValZero_wxmmg, WXMM_COMMENT));
            }
            if (at < WXRF_HITS_PER_CHUNK) break;
            at -= WXRF_HITS_PER_CHUNK;
            pp = &(*pp)->next;
        }
        (*pp)->slots[at] = slot;
    }
    ++list->count;
}

void wxrfInsertRuleToStats(wxrfReqStateT *rq, wxrfRuleSlotT *slot)
{
    // A slot without a site has no generation to record the hit under.
    if (!slot || !slot->site) return;
    wxrfHitListAppend(&rq->hits, slot, slot->site->generation, rq->memCtx);
}

namespace {
// Calls fn in the order in which hits were recorded, duplicates included. fn must not change the
// list being walked.
template <typename F> void x_ForEach(const wxrfHitListT *list, F fn)
{
    uint32_t left = list->count;
    const wxrfHitChunkT *c = nullptr;
    wxrfRuleSlotT *const *slots = list->slots;
    while (left) {
        const uint32_t n = left < WXRF_HITS_PER_CHUNK ? left : WXRF_HITS_PER_CHUNK;
        for (uint32_t i = 0; i < n; ++i) fn(slots[i]);
        left -= n;
        // While c is null the block just read was the list's own, so the chain starts at
        // list->next; after that each chunk leads to the next.
        c = c ? c->next : list->next;
        if (!c) break;
        slots = c->slots;
    }
}

// The ring keeps URIs only while the statistics pages are in use.
void x_Recent(wxrfRecentStatsX *r, wxhtreqT *req)
{
    if (!r || !req) return;
    const wxtx *u = wxhtreqGetURI(req);
    if (!u || !u->ptr) return;
    wxsmGrpStatMessage(&r->wxrfRRuleUri, u->ptr, u->len > WXRF_RECENT_URI_LEN ? WXRF_RECENT_URI_LEN : u->len);
}

// A status of 0, which wxrfUpdateStats uses when there is no outcome, counts as an error.
bool x_Success(uint32_t status) { return status >= 100 && status <= 399; }
}  // namespace

// With fromDoc the hits saved with a stored document are counted, otherwise the request's own. In
// both cases the request's list is empty afterwards.
void wxrfUpdateStats(wxrfReqStateT *rq, int fromDoc, const wxrfOutcomeT *out)
{
    const XMLCfg_SiteCfgT *site = wxrfSiteRecord(rq->siteIndex);
    const wxrfSiteCtxT *sc = wxrfCurrentSiteCtx(rq->siteIndex);
    const wxrfHitListT *list = fromDoc ? (out ? out->docHits : nullptr) : &rq->hits;
    // Only hits recorded under the site's current filter context are read:
    // any other list names slots of a context that a reload released.
    if (site && site->hasRequestFilters && site->requestFilters && sc && list && list->count &&
        list->generation == sc->generation) {
        // When the response is stored, its hits are copied to the document for later calls with
        // fromDoc. Privileged IP, client IP and header hits are left out, so they are not counted
        // again from the document. Its old list is emptied first.
        if (!fromDoc && out && out->bStored && out->docHits) {
            wxrfHitListClear(out->docHits);
            x_ForEach(list, [&](wxrfRuleSlotT *s) {
                if (s && (s->type == wxrfHttpMethod || s->type == wxrfUrl || s->type == wxrfQueryString ||
                          s->type == wxrfFormat))
                    wxrfHitListAppend(out->docHits, s, list->generation, out->docMemCtx);
            });
        }
        const uint32_t cacheStatus = out ? out->cacheStatus : 0;
        const uint32_t status = out ? out->statusCode : 0;
        x_ForEach(list, [&](wxrfRuleSlotT *s) {
            // Learned slots not yet given a rule, and slots without a row, are passed over.
            if (!s || s->magic != WXRF_SLOT_MAGIC || !s->rule || !s->common || !s->ruleRow) return;
            wxrfStatsX *r = s->ruleRow;
            wxsmStatsGroupIncr(&r->wxrfMatched, 0, 1);
            x_Recent(s->recentRow, rq->req);
            if (rq->bRequestFilterDenied) {
                // A denied hit adds to Matched and to one deny counter. enforceDeny of the hit's
                // own rule tells whether this rule or another one is given the denial.
                wxsmStatsGroupIncr(s->common->enforceDeny ? &r->wxrfDenyByThisRFRule : &r->wxrfDenyByOtherRFRule, 0, 1);
                return;
            }
            // An allowed hit adds to three counters. A fresh cache hit with status 200 raises
            // Matched, AllowByThisRFRule and AllowCacheHitSuccess; with status 404 the last one is
            // AllowCacheHitError.
            wxsmStatsGroupIncr(&r->wxrfAllowByThisRFRule, 0, 1);
            if (cacheStatus == wxfeCsFreshHit || cacheStatus == wxfeCsStaleServed)
                wxsmStatsGroupIncr(x_Success(status) ? &r->wxrfAllowCacheHitSuccess : &r->wxrfAllowCacheHitError, 0, 1);
            else
                wxsmStatsGroupIncr(x_Success(status) ? &r->wxrfAllowOSSuccess : &r->wxrfAllowOSError, 0, 1);
        });
    }
    // Done even when nothing was counted, so hits from an outdated generation do not stay with the
    // request.
    wxrfHitListClear(&rq->hits);
}

// The catalogue reaches the filters' groups through its hook: the ring's
// size and display, the mode columns and the summary groups' display
// methods, in the order of the display pass.
namespace {
const wxsmDisplayMethodT x_Display[] = {
    {wxsmGrp_WxrfstatsSip, wxrfStatsDspSip},       {wxsmGrp_WxrfstatsCip, wxrfStatsDspCip},
    {wxsmGrp_WxrfstatsMethod, wxrfStatsDspMethod}, {wxsmGrp_WxrfstatsUrl, wxrfStatsDspUrl},
    {wxsmGrp_WxrfstatsHdrs, wxrfStatsDspHdrs},     {wxsmGrp_WxrfstatsQStr, wxrfStatsDspQStr},
    {wxsmGrp_WxrfstatsFormat, wxrfStatsDspFormat}, {wxsmGrp_WxrfstatsGSip, wxrfStatsDspGSip},
    {wxsmGrp_WxrfstatsGCip, wxrfStatsDspGCip},     {wxsmGrp_WxrfstatsGMethod, wxrfStatsDspGMethod},
    {wxsmGrp_WxrfstatsGUrl, wxrfStatsDspGUrl},     {wxsmGrp_WxrfstatsGHdrs, wxrfStatsDspGHdrs},
    {wxsmGrp_WxrfstatsGQStr, wxrfStatsDspGQStr},   {wxsmGrp_WxrfstatsGFormat, wxrfStatsDspGFormat},
    {wxsmGrp_WxrfstatsLGMethod, wxrfStatsDspLGMethod}, {wxsmGrp_WxrfstatsLGUrl, wxrfStatsDspLGUrl},
};
// The variable exists only so that the assignment in its initialiser runs during static
// initialisation; its value is not used. A display method added to x_Display is counted by the
// sizeof expression.
[[maybe_unused]] const bool x_CatalogueHookSet =
    (wxsmReqFilterGroupsHook = {wxrfStatsRXGetArySize, wxrfStatsRXmessage_dsp, wxrfStatsDspMode, x_Display,
                                static_cast<uint32_t>(sizeof x_Display / sizeof x_Display[0])},
     true);
}  // namespace
