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

const wxrfGroupDefT wxrfGroupDefs[WXRF_GRP_COUNT] = {
    {40, "WxrfstatsRX", "Request Filtering Recent Stats", "Request Filtering Recent Stats Information", 0},
    {41, "WxrfstatsX", "Request Filtering Stats", "Request Filtering Stats Information", WXSM_DEF_FLAG_PUBLISHED},
    {42, "WxrfstatsSip", "Request Filtering Summary Stats by Privileged Ip", "Request Filtering Summary Stats Information", WXSM_DEF_FLAG_PUBLISHED},
    {43, "WxrfstatsCip", "Request Filtering Summary Stats by Client Ip", "Request Filtering Summary Stats Information", WXSM_DEF_FLAG_PUBLISHED},
    {44, "WxrfstatsMethod", "Request Filtering Summary Stats by Method", "Request Filtering Summary Stats Information", WXSM_DEF_FLAG_PUBLISHED},
    {45, "WxrfstatsUrl", "Request Filtering Summary Stats by Url", "Request Filtering Summary Stats Information", WXSM_DEF_FLAG_PUBLISHED},
    {46, "WxrfstatsHdrs", "Request Filtering Summary Stats by Headers", "Request Filtering Summary Stats Information", WXSM_DEF_FLAG_PUBLISHED},
    {47, "WxrfstatsQStr", "Request Filtering Summary Stats by Query String", "Request Filtering Summary Stats Information", WXSM_DEF_FLAG_PUBLISHED},
    {48, "WxrfstatsFormat", "Request Filtering Summary Stats by Format", "Request Filtering Summary Stats Information", WXSM_DEF_FLAG_PUBLISHED},
    {49, "WxrfstatsGSip", "Request Filtering Grouped Stats by Privileged Ip", "Request Filtering Grouped Stats Information", WXSM_DEF_FLAG_PUBLISHED},
    {50, "WxrfstatsGCip", "Request Filtering Grouped Stats by Client Ip", "Request Filtering Grouped Stats Information", WXSM_DEF_FLAG_PUBLISHED},
    {51, "WxrfstatsGMethod", "Request Filtering Grouped Stats by Method", "Request Filtering Grouped Stats Information", WXSM_DEF_FLAG_PUBLISHED},
    {52, "WxrfstatsGUrl", "Request Filtering Grouped Stats by Url", "Request Filtering Grouped Stats Information", WXSM_DEF_FLAG_PUBLISHED},
    {53, "WxrfstatsGHdrs", "Request Filtering Grouped Stats by Headers", "Request Filtering Grouped Stats Information", WXSM_DEF_FLAG_PUBLISHED},
    {54, "WxrfstatsGQStr", "Request Filtering Grouped Stats by Query String", "Request Filtering Grouped Stats Information", WXSM_DEF_FLAG_PUBLISHED},
    {55, "WxrfstatsGFormat", "Request Filtering Grouped Stats by Format", "Request Filtering Grouped Stats Information", WXSM_DEF_FLAG_PUBLISHED},
    {56, "WxrfstatsLGMethod", "Request Filtering Learned Grouped Stats by Method", "Request Filtering Grouped Stats Information", WXSM_DEF_FLAG_PUBLISHED | WXSM_DEF_FLAG_NAMEDROWS},
    {57, "WxrfstatsLGUrl", "Request Filtering Learned Grouped Stats by Url", "Request Filtering Grouped Stats Information", WXSM_DEF_FLAG_PUBLISHED | WXSM_DEF_FLAG_NAMEDROWS},
};

wxsmGrpHdrT *wxrfGroupRows[WXRF_GRP_COUNT];

const char *const wxrfRuleNames[3][wxrfTypeCount] = {
    {"Privileged IP", "Client IP", "Http Method", "Url", "Headers", "Query String", "Format"},
    {"", "Client IP-Catch All", "Http Method-Catch All", "Url-Catch All", "", "", ""},
    {"", "", "Http Method-Learned Rule", "Url-Learned Rule", "", "", ""},
};
const char wxrfUndefinedSitesText[] = "Undefined Sites";

const char *const wxrfCounterTitles[WXRF_NCTR] = {
#define WXRF_CTR(n, t) t,
#include "wxrf_stats.tbl"
#undef WXRF_CTR
};

std::atomic<uint32_t> wxrfRecentActive{0};

namespace {

enum : uint32_t { kRowNameMax = 45 };

uint32_t x_ringSize = 0;   // fixed by the first call, as the catalogue would be

// The rows of groups 41 to 57 have the catalogue's layouts (the recent
// rows of group 40 keep a ring of their own), so they are the catalogue
// groups' context copies: every statistics page and group query reaches
// them through the group's chain.
static_assert(sizeof(wxrfStatsX) == sizeof(WxrfstatsX) && sizeof(wxrfStatsX) == sizeof(WxrfstatsGSip) &&
                  sizeof(wxrfStatsX) == sizeof(WxrfstatsGCip) &&
                  sizeof(wxrfSumStatsX) == sizeof(WxrfstatsSip) && sizeof(wxrfLearnStatsX) == sizeof(WxrfstatsLGUrl),
              "request-filter rows in the catalogue's layouts");
static_assert(offsetof(wxrfStatsX, wxrfEnabled) == offsetof(WxrfstatsX, wxrfEnabled) &&
                  offsetof(wxrfStatsX, wxrfAllowOSError) == offsetof(WxrfstatsX, wxrfAllowOSError) &&
                  offsetof(wxrfSumStatsX, wxrfMonitorRule) == offsetof(WxrfstatsSip, wxrfMonitorRule) &&
                  offsetof(wxrfLearnStatsX, wxrfAllowOSError) == offsetof(WxrfstatsLGUrl, wxrfAllowOSError) &&
                  offsetof(wxrfStatsX, wxrfDeny) == offsetof(WxrfstatsGCip, wxrfEnabled) &&
                  offsetof(wxrfStatsX, wxrfEnabled) == offsetof(WxrfstatsGFormat, wxrfDeny),
              "request-filter columns where the catalogue has them");

// The catalogue group whose context copies the rows of the group are; null
// before the catalogue is built and for group 40.
wxsmGrpHdrT *x_Catalogue(uint32_t group)
{
    if (group == WXRF_GRP_FIRST) return nullptr;
    return wxsmCatalogueGroup(group);
}

// Whether the row is one of the catalogue group's copies.
bool x_InCatalogue(const wxsmGrpHdrT *cat, const wxsmGrpHdrT *row)
{
    wxsmWalkBegin();
    const wxsmGrpHdrT *p = cat;
    while (p && p != row) p = wxsmCtxNext(p);
    wxsmWalkEnd();
    return p != nullptr;
}

void x_Link(wxsmGrpHdrT *row, uint32_t group)
{
    const wxrfGroupDefT &d = wxrfGroupDefs[group - WXRF_GRP_FIRST];
    row->eGrpType = group;
    row->GrpName = {strlen(d.name), d.name};
    row->Descrip = {strlen(d.title), d.title};
    row->Explain = {strlen(d.explain), d.explain};
    row->Flags = d.flags | WXSM_DEF_FLAG_NOROOTDSP;
    row->Operations = WXSM_OPT_FLAG_CONTEXT;
    row->Nelem = 1;
    row->Ctxp = wxrfGroupRows[group - WXRF_GRP_FIRST];
    wxrfGroupRows[group - WXRF_GRP_FIRST] = row;
}

void x_Unlink(wxsmGrpHdrT *row)
{
    if (!row) return;
    wxsmGrpHdrT *cat = x_Catalogue(row->eGrpType);
    if (cat && x_InCatalogue(cat, row)) {
        // Unlinked now, freed with what it holds once no walk of the chain
        // can stand on it.
        wxsmFreCtxGrp(nullptr, cat, row);
        wxrfGroupRows[row->eGrpType - WXRF_GRP_FIRST] = wxsmCtxNext(cat);
        return;
    }
    wxsmGrpHdrT **pp = &wxrfGroupRows[row->eGrpType - WXRF_GRP_FIRST];
    while (*pp && *pp != row) pp = &(*pp)->Ctxp;
    if (*pp) *pp = row->Ctxp;
    row->Ctxp = nullptr;
}

// Every numeric statistic of a row is simple; texts are held by reference.
template <typename T> T *x_NewRow(wxrfSiteCtxT *sc, uint32_t group)
{
    if (wxsmGrpHdrT *cat = x_Catalogue(group)) {
        auto *c = reinterpret_cast<T *>(wxsmAlcCtxGrp(static_cast<int>(group), 1, static_cast<int>(sizeof(T))));
        wxsmInitCtxGrp(cat, &c->hdr);
        // Our chain is the catalogue's, less its own row.
        wxrfGroupRows[group - WXRF_GRP_FIRST] = wxsmCtxNext(cat);
        return c;
    }
    auto *r = static_cast<T *>(wxmmMallocF(sc->memCtx, sizeof(T), &initValZero_wxmmg, WXMM_COMMENT));
    r->hdr.Selem = sizeof(T);
    x_Link(&r->hdr, group);
    return r;
}
void x_Num(GStatsT *s, wxsmGrpHdrT *hdr, const char *name, uint32_t hidden)
{
    // A catalogue copy's statistics were made with the copy, under the
    // catalogue's names and flags.
    if (s->pGrpHdr) return;
    s->Flags = WXSM_DEF_FLAG_SIMPLE | (hidden ? WXSM_DEF_FLAG_HIDDEN : 0u) | (hdr->Flags & WXSM_DEF_FLAG_PUBLISHED);
    s->pStatName = name;
    s->pGrpHdr = hdr;
}
void x_Txt(GTextT *t, wxsmGrpHdrT *hdr)
{
    // A catalogue copy's texts were made with the copy.
    if (t->Buffer) return;
    t->Flags = WXSM_DEF_FLAG_MSGBYREF;
    t->pGrpHdr = hdr;
    t->nBufferSize = kRowNameMax;
}
void x_SetName(GTextT *t, const char *text, uint32_t len)
{
    if (len > kRowNameMax) len = kRowNameMax;
    wxsmChgCtxGrpWXSN(t, text, len);
}
void x_Set(GStatsT *s, uint64_t v) { wxsmStatsGroupSet(s, 0, v); }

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

#define X_NUMS_COUNTERS(row)                                                                                           \
    do {                                                                                                               \
        x_Num(&(row)->wxrfMatched, &(row)->hdr, "wxrfMatched", 0);                                                     \
        x_Num(&(row)->wxrfDenyByThisRFRule, &(row)->hdr, "wxrfDenyByThisRFRule", 0);                                   \
        x_Num(&(row)->wxrfAllowByThisRFRule, &(row)->hdr, "wxrfAllowByThisRFRule", 0);                                 \
        x_Num(&(row)->wxrfDenyByOtherRFRule, &(row)->hdr, "wxrfDenyByOtherRFRule", 0);                                 \
        x_Num(&(row)->wxrfAllowCacheHitSuccess, &(row)->hdr, "wxrfAllowCacheHitSuccess", 0);                           \
        x_Num(&(row)->wxrfAllowCacheHitError, &(row)->hdr, "wxrfAllowCacheHitError", 0);                               \
        x_Num(&(row)->wxrfAllowOSSuccess, &(row)->hdr, "wxrfAllowOSSuccess", 0);                                       \
        x_Num(&(row)->wxrfAllowOSError, &(row)->hdr, "wxrfAllowOSError", 0);                                           \
    } while (0)

wxrfStatsX *x_RuleRow(wxrfSiteCtxT *sc, uint32_t group, const XMLCfg_SiteCfgT *site, uint32_t ruleNo)
{
    auto *r = x_NewRow<wxrfStatsX>(sc, group);
    x_Txt(&r->wxrfRuleName, &r->hdr);
    x_Txt(&r->wxrfSiteName, &r->hdr);
    x_Num(&r->wxrfSiteID, &r->hdr, "wxrfSiteID", 1);
    x_Num(&r->wxrfRuleNo, &r->hdr, "wxrfRuleNo", 0);
    x_Num(wxrfRowEnabled(r), &r->hdr, "wxrfEnabled", 0);
    x_Num(wxrfRowDeny(r), &r->hdr, "wxrfDeny", 0);
    x_Num(&r->wxrfMonitorRule, &r->hdr, "wxrfMonitorRule", 0);
    X_NUMS_COUNTERS(r);
    const char *name;
    uint32_t len, id;
    x_SiteName(site, &name, &len, &id);
    x_Set(&r->wxrfSiteID, id);
    wxsmChgCtxGrpWXSB(&r->wxrfSiteName, name, len);
    x_Set(&r->wxrfRuleNo, ruleNo);
    return r;
}

void x_InitRecent(wxrfRuleSlotT *slot, wxrfSiteCtxT *sc, const XMLCfg_SiteCfgT *site, uint32_t ruleNo,
                  const char *name)
{
    if (!slot->recentRow) {
        auto *r = x_NewRow<wxrfRecentStatsX>(sc, 40);
        x_Txt(&r->wxrfRSiteName, &r->hdr);
        x_Txt(&r->wxrfRRuleName, &r->hdr);
        x_Num(&r->wxrfRRuleNo, &r->hdr, "wxrfRRuleNo", 0);
        r->nSlots = wxrfStatsRXGetArySize();
        r->ring = static_cast<wxrfRecentUriT *>(wxmmMallocF(
            sc->memCtx, static_cast<int32_t>(sizeof(wxrfRecentUriT) * r->nSlots), &initValZero_wxmmg, WXMM_COMMENT));
        slot->recentRow = r;
    }
    const char *sn;
    uint32_t sl, id;
    x_SiteName(site, &sn, &sl, &id);
    x_SetName(&slot->recentRow->wxrfRSiteName, sn, sl);
    slot->name = name;
    slot->nameLen = static_cast<uint32_t>(strlen(name));
    wxsmChgCtxGrpWXSB(&slot->recentRow->wxrfRRuleName, slot->name, slot->nameLen);
    x_Set(&slot->recentRow->wxrfRRuleNo, ruleNo);
}

void x_SetCommon(wxrfStatsX *r, const wxrfCommonRuleT *c)
{
    x_Set(wxrfRowEnabled(r), c->enabled);
    x_Set(wxrfRowDeny(r), c->deny ? 1 : 0);
    x_Set(&r->wxrfMonitorRule, c->monitor);
}

}  // namespace

GStatsT *wxrfRowEnabled(wxrfStatsX *row)
{
    const uint32_t g = row->hdr.eGrpType;
    return g >= 50 && g <= 55 && x_Catalogue(g) ? &row->wxrfDeny : &row->wxrfEnabled;
}

GStatsT *wxrfRowDeny(wxrfStatsX *row)
{
    const uint32_t g = row->hdr.eGrpType;
    return g >= 50 && g <= 55 && x_Catalogue(g) ? &row->wxrfEnabled : &row->wxrfDeny;
}

uint32_t wxrfStatsXCnt(uint32_t group)
{
    (void)group;
    return 1;
}

uint32_t wxrfStatsRXCnt(uint32_t group)
{
    (void)group;
    return 1;
}

uint32_t wxrfStatsRXGetArySize(void)
{
    if (x_ringSize) return x_ringSize;
    const XMLCfg_SiteCfgT *o = globalCfg.allOtherSites;
    uint32_t n = o && o->requestFilters && o->requestFilters->circularArraySize ? o->requestFilters->circularArraySize : 25;
    if (n > 100000) n = 100000;
    const uint32_t bytes = wxmmGetOptimalAllocSizeF(nullptr, static_cast<int32_t>(n * 80));
    x_ringSize = bytes / 80 > n ? bytes / 80 : n;
    return x_ringSize;
}

// ---------------------------------------------------------------------------
// Rows of one site
// ---------------------------------------------------------------------------

void wxrfStatsXInit(wxrfSiteCtxT *sc, XMLCfg_SiteCfgT *site)
{
    if (!sc->summary) {
        sc->summary = static_cast<wxrfSummaryT *>(
            wxmmMallocF(sc->memCtx, sizeof(wxrfSummaryT), &initValZero_wxmmg, WXMM_COMMENT));
        const wxrfConfigT *cfg = site->hasRequestFilters ? site->requestFilters : nullptr;
        const char *sn;
        uint32_t sl, id;
        x_SiteName(site, &sn, &sl, &id);
        for (uint32_t t = 0; t < wxrfTypeCount; ++t) {
            auto *r = x_NewRow<wxrfSumStatsX>(sc, 42 + t);
            sc->summary->rows[t] = r;
            x_Txt(&r->wxrfRuleName, &r->hdr);
            x_Txt(&r->wxrfSiteName, &r->hdr);
            x_Num(&r->wxrfSiteID, &r->hdr, "wxrfSiteID", 1);
            x_Num(&r->wxrfNumberRules, &r->hdr, "wxrfNumberRules", 0);
            x_Num(&r->wxrfNumberDisabledRules, &r->hdr, "wxrfNumberDisabledRules", 0);
            x_Num(&r->wxrfNumberDenyRules, &r->hdr, "wxrfNumberDenyRules", 0);
            x_Num(&r->wxrfNumberMonitorRules, &r->hdr, "wxrfNumberMonitorRules", 0);
            x_Num(&r->wxrfRuleNo, &r->hdr, "wxrfRuleNo", 1);
            X_NUMS_COUNTERS(r);
            x_Num(&r->wxrfMonitorRule, &r->hdr, "wxrfMonitorRule", 1);
            x_Set(&r->wxrfSiteID, id);
            x_Set(&r->wxrfRuleNo, 0);
            wxsmChgCtxGrpWXSB(&r->wxrfSiteName, sn, sl);
            const wxrfRuleListT *l = cfg ? cfg->ruleLists[t] : nullptr;
            uint64_t total = 0, disabled = 0, deny = 0, monitor = 0;
            if (l && l->enabled) {
                total = l->numRules;
                for (uint32_t i = 0; i < l->numRules; ++i) {
                    const wxrfCommonRuleT *c = *static_cast<wxrfCommonRuleT **>(l->rules[i]);
                    if (!c->enabled) ++disabled;
                    if (c->deny) ++deny;
                    if (c->monitor) ++monitor;
                }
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
            wxrfSetSummaryRules(sc->summary, t);
        }
    }
    const wxrfConfigT *cfg = site->hasRequestFilters ? site->requestFilters : nullptr;
    if (!cfg) return;
    for (uint32_t t = wxrfTypeCount; t-- > 0;) {
        const wxrfRuleListT *l = cfg->ruleLists[t];
        if (!l || !l->enabled) continue;
        const uint32_t learned = (t == wxrfHttpMethod || t == wxrfUrl) && l->catchAll ? l->learnedArraySize : 0;
        const uint32_t n = l->numRules + (l->catchAll ? 1 : 0) + learned;
        if (n == 0) continue;
        auto *slots = static_cast<wxrfRuleSlotT *>(
            wxmmMallocF(sc->memCtx, static_cast<int32_t>(sizeof(wxrfRuleSlotT) * n), &initValZero_wxmmg, WXMM_COMMENT));
        sc->slots[t] = slots;
        sc->numSlots[t] = n;
        for (uint32_t j = n; j-- > 0;) {
            wxrfRuleSlotT *s = &slots[j];
            s->magic = WXRF_SLOT_MAGIC;
            s->type = t;
            s->index = j;
            s->site = sc;
            s->ruleRow = x_RuleRow(sc, 41, site, j + 1);
            const char *name;
            if (j < l->numRules || (j == l->numRules && l->catchAll)) {
                const bool catchAll = j == l->numRules;
                s->kind = catchAll ? 1 : 0;
                s->rule = catchAll ? static_cast<void *>(l->catchAll) : l->rules[j];
                s->common = *static_cast<wxrfCommonRuleT **>(s->rule);
                name = wxrfRuleNames[catchAll ? 1 : 0][t];
                x_SetName(&s->ruleRow->wxrfRuleName, name, static_cast<uint32_t>(strlen(name)));
                x_SetCommon(s->ruleRow, s->common);
                // The grouped row of the slot's type.
                wxrfStatsX *g = x_RuleRow(sc, 49 + t, site, j + 1);
                x_SetName(&g->wxrfRuleName, name, static_cast<uint32_t>(strlen(name)));
                s->groupRow = g;
                x_SetCommon(g, s->common);
            } else {
                s->kind = 2;
                name = wxrfRuleNames[2][t];
                x_SetName(&s->ruleRow->wxrfRuleName, name, static_cast<uint32_t>(strlen(name)));
                x_Set(&s->ruleRow->wxrfMonitorRule, 0);
                auto *lr = x_NewRow<wxrfLearnStatsX>(sc, t == wxrfHttpMethod ? 56 : 57);
                x_Txt(&lr->wxrfRuleName, &lr->hdr);
                x_Txt(&lr->wxrfSiteName, &lr->hdr);
                x_Num(&lr->wxrfSiteID, &lr->hdr, "wxrfSiteID", 1);
                x_Num(&lr->wxrfRuleNo, &lr->hdr, "wxrfRuleNo", 0);
                x_Num(&lr->wxrfMonitorRule, &lr->hdr, "wxrfMonitorRule", 1);
                X_NUMS_COUNTERS(lr);
                const char *sn;
                uint32_t sl, id;
                x_SiteName(site, &sn, &sl, &id);
                x_Set(&lr->wxrfSiteID, id);
                wxsmChgCtxGrpWXSB(&lr->wxrfSiteName, sn, sl);
                x_Set(&lr->wxrfRuleNo, j + 1);
                // No row name: the row stays hidden until learning names it.
                s->learnRow = lr;
            }
            x_InitRecent(s, sc, site, j + 1, name);
        }
    }
}

void wxrfStatsXFree(wxrfSiteCtxT *sc, XMLCfg_SiteCfgT *site)
{
    (void)site;
    // Rows live in the site's memory context and go with it; here they
    // leave their groups' chains so that no page reaches them afterwards.
    if (sc->summary) {
        for (uint32_t t = 0; t < wxrfTypeCount; ++t) x_Unlink(sc->summary->rows[t] ? &sc->summary->rows[t]->hdr : nullptr);
        wxmmFreeF(sc->summary, WXMM_COMMENT);
        sc->summary = nullptr;
    }
    for (uint32_t t = 0; t < wxrfTypeCount; ++t) {
        wxrfRuleSlotT *slots = sc->slots[t];
        if (!slots) continue;
        for (uint32_t j = sc->numSlots[t]; j-- > 0;) {
            wxrfRuleSlotT *s = &slots[j];
            x_Unlink(s->ruleRow ? &s->ruleRow->hdr : nullptr);
            x_Unlink(s->groupRow ? &s->groupRow->hdr : nullptr);
            x_Unlink(s->learnRow ? &s->learnRow->hdr : nullptr);
            x_Unlink(s->recentRow ? &s->recentRow->hdr : nullptr);
            s->magic = 0;
            s->rule = nullptr;
            s->common = nullptr;
        }
        sc->slots[t] = nullptr;
        sc->numSlots[t] = 0;
    }
}

void wxrfRelabelSlot(wxrfRuleSlotT *slot, const char *name, uint32_t len, int reset)
{
    slot->name = name;
    slot->nameLen = len;
    if (slot->ruleRow) {
        x_SetName(&slot->ruleRow->wxrfRuleName, name, len);
        if (reset) {
            GStatsT *c = &slot->ruleRow->wxrfMatched;
            for (uint32_t i = 0; i < WXRF_NCTR; ++i) x_Set(&c[i], 0);
        }
    }
    if (slot->recentRow) {
        wxsmChgCtxGrpWXSB(&slot->recentRow->wxrfRRuleName, name, len > kRowNameMax ? kRowNameMax : len);
        if (reset) slot->recentRow->nUsed = slot->recentRow->nNext = 0;
    }
    if (slot->learnRow) x_SetName(&slot->learnRow->wxrfRuleName, name, len);
}

// ---------------------------------------------------------------------------
// Hit lists and counting
// ---------------------------------------------------------------------------

void wxrfHitListClear(wxrfHitListT *list)
{
    for (wxrfHitChunkT *c = list->next; c;) {
        wxrfHitChunkT *n = c->next;
        wxmmFreeF(c, WXMM_COMMENT);
        c = n;
    }
    list->next = nullptr;
    list->count = 0;
    list->generation = 0;
}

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
    if (!slot || !slot->site) return;
    wxrfHitListAppend(&rq->hits, slot, slot->site->generation, rq->memCtx);
}

namespace {
template <typename F> void x_ForEach(const wxrfHitListT *list, F fn)
{
    uint32_t left = list->count;
    const wxrfHitChunkT *c = nullptr;
    wxrfRuleSlotT *const *slots = list->slots;
    while (left) {
        const uint32_t n = left < WXRF_HITS_PER_CHUNK ? left : WXRF_HITS_PER_CHUNK;
        for (uint32_t i = 0; i < n; ++i) fn(slots[i]);
        left -= n;
        c = c ? c->next : list->next;
        if (!c) break;
        slots = c->slots;
    }
}

void x_Recent(wxrfRecentStatsX *r, wxhtreqT *req)
{
    if (!r || !r->ring || !r->nSlots || !wxrfRecentActive.load(std::memory_order_relaxed) || !req) return;
    const wxtx *u = wxhtreqGetURI(req);
    if (!u || !u->ptr) return;
    wxrfRecentUriT &e = r->ring[r->nNext];
    e.len = u->len > WXRF_RECENT_URI_LEN ? WXRF_RECENT_URI_LEN : u->len;
    memcpy(e.text, u->ptr, e.len);
    e.text[e.len] = '\0';
    r->nNext = (r->nNext + 1) % r->nSlots;
    if (r->nUsed < r->nSlots) ++r->nUsed;
}

bool x_Success(uint32_t status) { return status >= 100 && status <= 399; }
}  // namespace

void wxrfUpdateStats(wxrfReqStateT *rq, int fromDoc, const wxrfOutcomeT *out)
{
    const XMLCfg_SiteCfgT *site = wxrfSiteRecord(rq->siteIndex);
    const wxrfSiteCtxT *sc = wxrfCurrentSiteCtx(rq->siteIndex);
    const wxrfHitListT *list = fromDoc ? (out ? out->docHits : nullptr) : &rq->hits;
    // Only hits recorded under the site's current filter context are read:
    // any other list names slots of a context that a reload released.
    if (site && site->hasRequestFilters && site->requestFilters && sc && list && list->count &&
        list->generation == sc->generation) {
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
            if (!s || s->magic != WXRF_SLOT_MAGIC || !s->rule || !s->common || !s->ruleRow) return;
            wxrfStatsX *r = s->ruleRow;
            wxsmStatsGroupIncr(&r->wxrfMatched, 0, 1);
            x_Recent(s->recentRow, rq->req);
            if (rq->bRequestFilterDenied) {
                wxsmStatsGroupIncr(s->common->enforceDeny ? &r->wxrfDenyByThisRFRule : &r->wxrfDenyByOtherRFRule, 0, 1);
                return;
            }
            wxsmStatsGroupIncr(&r->wxrfAllowByThisRFRule, 0, 1);
            if (cacheStatus == wxfeCsFreshHit || cacheStatus == wxfeCsStaleServed)
                wxsmStatsGroupIncr(x_Success(status) ? &r->wxrfAllowCacheHitSuccess : &r->wxrfAllowCacheHitError, 0, 1);
            else
                wxsmStatsGroupIncr(x_Success(status) ? &r->wxrfAllowOSSuccess : &r->wxrfAllowOSError, 0, 1);
        });
    }
    wxrfHitListClear(&rq->hits);
}
