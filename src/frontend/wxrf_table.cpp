// Request-filter statistics tables: the display pass that recomputes the
// summary, grouped and learned rows from the per-rule rows, the display
// callbacks of the mode columns and the recent-URI ring, and the rendering
// of a group's rows as a statistics-page table.
#include "wxrf.h"

#include <cstddef>
#include <cstdio>
#include <cstring>

#include "diagnostics/wxdg.h"

namespace {

// Derives summary, grouped and learned statistics rows from per-rule counters and prints one
// group's rows as an HTML table. wxrfStatsRenderGroup first runs wxrfStatsDisplayPass, whose
// callbacks walk the active sites, load a rule's values into the site's summary block through
// x_Current, and pass that block to a setter that writes the derived row. The block is scratch
// space shared by all these callbacks, so its values must be used before the next x_Current
// overwrites them. Rendering then picks a column table by group number and reads each cell by
// field offset into a bounded buffer.
const GStatsT *x_Counters(const wxrfStatsX *r) { return &r->wxrfMatched; }

// Copies a per-rule row's counters and modes into the summary block's
// current-rule values.
void x_Current(wxrfSummaryT *sum, const wxrfRuleSlotT *s)
{
    const GStatsT *c = x_Counters(s->ruleRow);
    // The counters are walked as an array from wxrfMatched, so a row type must keep its WXRF_NCTR
    // counters adjacent and in the same order as the others; a field put between them would shift
    // the later values.
    for (uint32_t i = 0; i < WXRF_NCTR; ++i) sum->cur[i] = c[i].curSinceReset;
    sum->curEnabled = wxrfRowEnabled(s->ruleRow)->curSinceReset;
    sum->curDeny = wxrfRowDeny(s->ruleRow)->curSinceReset;
    sum->curMonitor = s->ruleRow->wxrfMonitorRule.curSinceReset;
}

// Tests the flag first, so that a run of setters does not call wxsmFormatNeeded again once the
// flag is set.
void x_FormatNeeded(void)
{
    if (!bWxsmFormatNeeded.load(std::memory_order_relaxed)) wxsmFormatNeeded();
}

// The site contexts whose list of the type is enabled, last index first.
template <typename F> void x_Sites(uint32_t type, F fn)
{
    const wxrfGlobalContextT &g = wxrfGlobalContext;
    // With filtering off or no site table, no callback runs and the derived rows keep their last
    // values.
    if (!g.bEnabled || !g.siteCtxs) return;
    // Index numSites is visited too, so the table needs numSites + 1 entries: numSites 2 visits 2,
    // 1, 0. The decrement inside the test lets the unsigned index stop after 0.
    for (uint32_t i = g.numSites + 1; i-- > 0;) {
        wxrfSiteCtxT *sc = g.siteCtxs[i];
        if (!sc || !sc->bInUse) continue;
        const XMLCfg_SiteCfgT *site = sc->site;
        const wxrfConfigT *cfg = site && site->hasRequestFilters ? site->requestFilters : nullptr;
        const wxrfRuleListT *l = cfg ? cfg->ruleLists[type] : nullptr;
        // The summary test belongs here because the callbacks write through sc->summary without
        // testing it again.
        if (!l || !l->enabled || !sc->summary) continue;
        fn(sc, l);
    }
}

// Number of slots to scan: the rules plus one for a catch-all, capped at the slots the site has.
// With 5 rules and a catch-all the count is 6, but a site with 4 slots gives 4, which keeps the
// scan inside the slot array.
uint32_t x_Configured(const wxrfRuleListT *l, const wxrfSiteCtxT *sc, uint32_t type)
{
    uint32_t n = l->numRules + (l->catchAll ? 1 : 0);
    return n <= sc->numSlots[type] ? n : sc->numSlots[type];
}
}  // namespace

void wxrfSetSummaryRules(wxrfSummaryT *sum, uint32_t type)
{
    // The range test must come before rows[type] is read, since type is the index.
    if (type >= wxrfTypeCount) {
        wxdgasrt(__LINE__, __FILE__, wxdgasrtUInt, type, wxdgasrtEnd);
        return;
    }
    if (!sum || !sum->rows[type]) return;
    GStatsT *c = &sum->rows[type]->wxrfMatched;
    for (uint32_t i = 0; i < WXRF_NCTR; ++i) wxsmStatsGroupSet(&c[i], 0, sum->totals[i]);
    x_FormatNeeded();
}

// Copies the current-rule values to the slot's grouped row. x_Current must have run for this same
// slot just before, or the row would show another rule's numbers. A slot without a grouped row is
// skipped silently, while a bad type is reported.
void wxrfSetGroupRules(wxrfRuleSlotT *slot, wxrfSummaryT *sum, uint32_t type)
{
    if (type >= wxrfTypeCount) {
        wxdgasrt(__LINE__, __FILE__, wxdgasrtUInt, type, wxdgasrtEnd);
        return;
    }
    if (!slot || !slot->groupRow || !sum) return;
    wxrfStatsX *g = slot->groupRow;
    GStatsT *c = &g->wxrfMatched;
    for (uint32_t i = 0; i < WXRF_NCTR; ++i) wxsmStatsGroupSet(&c[i], 0, sum->cur[i]);
    wxsmStatsGroupSet(wxrfRowEnabled(g), 0, sum->curEnabled);
    wxsmStatsGroupSet(wxrfRowDeny(g), 0, sum->curDeny);
    wxsmStatsGroupSet(&g->wxrfMonitorRule, 0, sum->curMonitor);
    x_FormatNeeded();
}

// Same contract as wxrfSetGroupRules, but for the learned row and only for the method and URL
// types. Of the three modes only monitor is written; enabled and deny are not carried over.
void wxrfSetLearnedGroupRules(wxrfRuleSlotT *slot, wxrfSummaryT *sum, uint32_t type)
{
    if (type != wxrfHttpMethod && type != wxrfUrl) {
        wxdgasrt(__LINE__, __FILE__, wxdgasrtUInt, type, wxdgasrtEnd);
        return;
    }
    if (!slot || !slot->learnRow || !sum) return;
    wxrfLearnStatsX *r = slot->learnRow;
    GStatsT *c = &r->wxrfMatched;
    for (uint32_t i = 0; i < WXRF_NCTR; ++i) wxsmStatsGroupSet(&c[i], 0, sum->cur[i]);
    wxsmStatsGroupSet(&r->wxrfMonitorRule, 0, sum->curMonitor);
    x_FormatNeeded();
}

// Rebuilds each site's totals from zero, so repeated passes do not add up. Example: rules with 7
// and 3 matches, the second monitor-only, give a matched total of 7.
void wxrfStatsDspSummary(uint32_t type)
{
    x_Sites(type, [&](wxrfSiteCtxT *sc, const wxrfRuleListT *l) {
        const uint32_t n = x_Configured(l, sc, type);
        // A list with neither rules nor a catch-all leaves the summary row untouched instead of
        // writing zeros.
        if (!n) return;
        wxrfSummaryT *sum = sc->summary;
        memset(sum->totals, 0, sizeof sum->totals);
        for (uint32_t j = n; j-- > 0;) {
            const wxrfRuleSlotT *s = &sc->slots[type][j];
            if (!s->ruleRow) continue;
            x_Current(sum, s);
            // Monitor-only rules decide nothing and stay out of the summary.
            if (sum->curMonitor == 0)
                for (uint32_t i = 0; i < WXRF_NCTR; ++i) sum->totals[i] += sum->cur[i];
        }
        sum->unused = 0;
        wxrfSetSummaryRules(sum, type);
    });
}

// Loads and stores one slot at a time, because the summary block holds a single rule's values.
// Monitor-only rules are included here, unlike in the totals.
void wxrfStatsDspGrouped(uint32_t type)
{
    x_Sites(type, [&](wxrfSiteCtxT *sc, const wxrfRuleListT *l) {
        const uint32_t n = x_Configured(l, sc, type);
        for (uint32_t j = n; j-- > 0;) {
            wxrfRuleSlotT *s = &sc->slots[type][j];
            if (!s->ruleRow) continue;
            x_Current(sc->summary, s);
            wxrfSetGroupRules(s, sc->summary, type);
        }
    });
}

void wxrfStatsDspLearned(uint32_t type)
{
    x_Sites(type, [&](wxrfSiteCtxT *sc, const wxrfRuleListT *l) {
        // Any type other than wxrfHttpMethod selects the URL fields, so callers should pass only
        // the two learned types.
        const uint32_t count = type == wxrfHttpMethod ? sc->numLearnedMethods : sc->numLearnedUrls;
        wxrfRuleSlotT *first = type == wxrfHttpMethod ? sc->firstLearnedMethod : sc->firstLearnedUrl;
        // Learned rows are refreshed only while the list has a catch-all rule.
        if (!l->catchAll || !count || !first) return;
        // The scan ends at the first slot without a rule, even below count, so used learned slots
        // must be contiguous from the first.
        for (uint32_t i = 0; i < count && first[i].rule; ++i) {
            x_Current(sc->summary, &first[i]);
            wxrfSetLearnedGroupRules(&first[i], sc->summary, type);
        }
    });
}

// These wrappers give each group a callback of the common signature; the group argument is ignored
// and the filter type is fixed by the wrapper.
void wxrfStatsDspSip(uint32_t) { wxrfStatsDspSummary(wxrfSuperIP); }
void wxrfStatsDspCip(uint32_t) { wxrfStatsDspSummary(wxrfClientIP); }
void wxrfStatsDspMethod(uint32_t) { wxrfStatsDspSummary(wxrfHttpMethod); }
void wxrfStatsDspUrl(uint32_t) { wxrfStatsDspSummary(wxrfUrl); }
void wxrfStatsDspHdrs(uint32_t) { wxrfStatsDspSummary(wxrfHeaders); }
void wxrfStatsDspQStr(uint32_t) { wxrfStatsDspSummary(wxrfQueryString); }
void wxrfStatsDspFormat(uint32_t) { wxrfStatsDspSummary(wxrfFormat); }
void wxrfStatsDspGSip(uint32_t) { wxrfStatsDspGrouped(wxrfSuperIP); }
void wxrfStatsDspGCip(uint32_t) { wxrfStatsDspGrouped(wxrfClientIP); }
void wxrfStatsDspGMethod(uint32_t) { wxrfStatsDspGrouped(wxrfHttpMethod); }
void wxrfStatsDspGUrl(uint32_t) { wxrfStatsDspGrouped(wxrfUrl); }
void wxrfStatsDspGHdrs(uint32_t) { wxrfStatsDspGrouped(wxrfHeaders); }
void wxrfStatsDspGQStr(uint32_t) { wxrfStatsDspGrouped(wxrfQueryString); }
void wxrfStatsDspGFormat(uint32_t) { wxrfStatsDspGrouped(wxrfFormat); }
void wxrfStatsDspLGMethod(uint32_t) { wxrfStatsDspLearned(wxrfHttpMethod); }
void wxrfStatsDspLGUrl(uint32_t) { wxrfStatsDspLearned(wxrfUrl); }

void wxrfStatsDisplayPass(void)
{
    typedef void (*DspFn)(uint32_t);
    // Order matters: entry i is called with group 42 + i. Entries 0 to 6 are the summaries (42 to
    // 48), 7 to 13 the grouped rows (49 to 55), and 14 and 15 the learned rows (56 and 57),
    // matching the ranges used in wxrfStatsRenderGroup.
    static const DspFn kDsp[16] = {wxrfStatsDspSip,     wxrfStatsDspCip,    wxrfStatsDspMethod, wxrfStatsDspUrl,
                                   wxrfStatsDspHdrs,    wxrfStatsDspQStr,   wxrfStatsDspFormat, wxrfStatsDspGSip,
                                   wxrfStatsDspGCip,    wxrfStatsDspGMethod, wxrfStatsDspGUrl,  wxrfStatsDspGHdrs,
                                   wxrfStatsDspGQStr,   wxrfStatsDspGFormat, wxrfStatsDspLGMethod,
                                   wxrfStatsDspLGUrl};
    for (uint32_t i = 0; i < 16; ++i) kDsp[i](42 + i);
}

// Writes "Yes" or "No" without a terminator and returns the length, cut to size, so the caller
// must use the returned count. With size 2 a set mode yields "Ye" and 2.
int wxrfStatsDspMode(uint32_t group, char *buf, uint32_t size, uint32_t row, const uint64_t *value)
{
    (void)group;
    (void)row;
    // Only the low 32 bits decide, and a null value counts as "No".
    const char *t = value && static_cast<uint32_t>(*value) != 0 ? "Yes" : "No";
    uint32_t n = static_cast<uint32_t>(strlen(t));
    if (n > size) n = size;
    if (buf && n) memcpy(buf, t, n);
    return static_cast<int>(n);
}

// Copies at most size bytes of the message and adds no terminator; the result is the number of
// bytes copied, or 0 when either pointer is null.
int wxrfStatsRXmessage_dsp(uint32_t group, char *buf, uint32_t size, uint32_t row, uint32_t slot, uint32_t msgNo,
                           uint32_t msgLen, const char *msg, int64_t msgTime)
{
    (void)group;
    (void)row;
    (void)slot;
    (void)msgNo;
    (void)msgTime;
    uint32_t n = msgLen < size ? msgLen : size;
    if (!msg || !buf) return 0;
    memcpy(buf, msg, n);
    return static_cast<int>(n);
}

// ---------------------------------------------------------------------------
// Rendering
// ---------------------------------------------------------------------------

namespace {

// Selects how x_Cell reads the field at a column's offset. kRowName and kText are drawn alike;
// kRing ignores the offset and reads the whole row as a wxrfRecentStatsX.
enum : uint8_t { kRowName = 0, kText = 1, kNum = 2, kMode = 3, kRing = 4 };
struct x_Col {
    const char *title;
    uint32_t    off;
    uint8_t     kind;
    uint8_t     hidden;
};

// Takes the row type as a parameter because offsets are per struct: the same counter may sit
// elsewhere in each row type.
#define X_CTRS(T)                                                                                                    \
    {"Matched", offsetof(T, wxrfMatched), kNum, 0}, {"Denied", offsetof(T, wxrfDenyByThisRFRule), kNum, 0},          \
        {"Allowed", offsetof(T, wxrfAllowByThisRFRule), kNum, 0},                                                    \
        {"Denied By Another Rule", offsetof(T, wxrfDenyByOtherRFRule), kNum, 0},                                     \
        {"Allowed Cache Hit Success", offsetof(T, wxrfAllowCacheHitSuccess), kNum, 0},                               \
        {"Allowed Cache Hit Error", offsetof(T, wxrfAllowCacheHitError), kNum, 0},                                   \
        {"Allowed OS Success", offsetof(T, wxrfAllowOSSuccess), kNum, 0},                                            \
        {"Allowed OS Failed", offsetof(T, wxrfAllowOSError), kNum, 0}

const x_Col kRuleCols[] = {
    {"Filter Type-Rule Name", offsetof(wxrfStatsX, wxrfRuleName), kRowName, 0},
    {"Site #", offsetof(wxrfStatsX, wxrfSiteID), kNum, 1},
    {"Site Name", offsetof(wxrfStatsX, wxrfSiteName), kText, 0},
    {"Rule #", offsetof(wxrfStatsX, wxrfRuleNo), kNum, 0},
    {"Enabled", offsetof(wxrfStatsX, wxrfEnabled), kMode, 0},
    {"Deny", offsetof(wxrfStatsX, wxrfDeny), kMode, 0},
    {"Monitor Only", offsetof(wxrfStatsX, wxrfMonitorRule), kMode, 0},
    X_CTRS(wxrfStatsX)};
// Differs from kRuleCols only in showing Deny before Enabled. Group 49 also holds grouped rows but
// is drawn with kRuleCols.
const x_Col kGroupedCols[] = {
    {"Filter Type-Rule Name", offsetof(wxrfStatsX, wxrfRuleName), kRowName, 0},
    {"Site #", offsetof(wxrfStatsX, wxrfSiteID), kNum, 1},
    {"Site Name", offsetof(wxrfStatsX, wxrfSiteName), kText, 0},
    {"Rule #", offsetof(wxrfStatsX, wxrfRuleNo), kNum, 0},
    {"Deny", offsetof(wxrfStatsX, wxrfDeny), kMode, 0},
    {"Enabled", offsetof(wxrfStatsX, wxrfEnabled), kMode, 0},
    {"Monitor Only", offsetof(wxrfStatsX, wxrfMonitorRule), kMode, 0},
    X_CTRS(wxrfStatsX)};
const x_Col kSummaryCols[] = {
    {"Filter Type", offsetof(wxrfSumStatsX, wxrfRuleName), kRowName, 0},
    {"Site #", offsetof(wxrfSumStatsX, wxrfSiteID), kNum, 1},
    {"Site Name", offsetof(wxrfSumStatsX, wxrfSiteName), kText, 0},
    {"Total Number of Rules", offsetof(wxrfSumStatsX, wxrfNumberRules), kNum, 0},
    {"Number Disabled Rules", offsetof(wxrfSumStatsX, wxrfNumberDisabledRules), kNum, 0},
    {"Number Deny Rules", offsetof(wxrfSumStatsX, wxrfNumberDenyRules), kNum, 0},
    {"Number Monitor Only Rules", offsetof(wxrfSumStatsX, wxrfNumberMonitorRules), kNum, 0},
    {"Rule #", offsetof(wxrfSumStatsX, wxrfRuleNo), kNum, 1},
    X_CTRS(wxrfSumStatsX),
    {"Monitor Only", offsetof(wxrfSumStatsX, wxrfMonitorRule), kMode, 1}};
const x_Col kLearnedCols[] = {
    {"", offsetof(wxrfLearnStatsX, wxrfRuleName), kRowName, 0},
    {"Site #", offsetof(wxrfLearnStatsX, wxrfSiteID), kNum, 1},
    {"Site Name", offsetof(wxrfLearnStatsX, wxrfSiteName), kText, 0},
    {"Rule #", offsetof(wxrfLearnStatsX, wxrfRuleNo), kNum, 0},
    {"Monitor Only", offsetof(wxrfLearnStatsX, wxrfMonitorRule), kMode, 1},
    X_CTRS(wxrfLearnStatsX)};
// The first column of each table must be a text field, since the named-row test reads its length;
// here that is the site name.
const x_Col kRecentCols[] = {
    {"Site Name", offsetof(wxrfRecentStatsX, wxrfRSiteName), kRowName, 0},
    {"Filter Type-Rule Name", offsetof(wxrfRecentStatsX, wxrfRRuleName), kText, 0},
    {"Rule #", offsetof(wxrfRecentStatsX, wxrfRRuleNo), kNum, 0},
    {"Matched Uri", 0, kRing, 0}};

// Bounded output cursor. For a nonzero size, at stays below size and buf[at] is the terminator.
struct x_Out {
    char    *buf;
    uint32_t size;
    uint32_t at;
};
void x_Put(x_Out *o, const char *t, uint32_t n)
{
    // Without this exit, size - 1 would wrap around and the room would look huge.
    if (o->size == 0) return;
    // One byte is reserved for the terminator: size 10 with at 7 leaves room for 2. Whatever does
    // not fit is dropped without notice.
    const uint32_t room = o->size - 1 - o->at;
    if (n > room) n = room;
    memcpy(o->buf + o->at, t, n);
    o->at += n;
    o->buf[o->at] = '\0';
}
void x_Puts(x_Out *o, const char *t) { x_Put(o, t, static_cast<uint32_t>(strlen(t))); }
// Texts on the page may hold client input (URIs) or configured names.
void x_PutEsc(x_Out *o, const char *t, uint32_t n)
{
    // Works by length, so the input needs no terminator. The three bytes a<b become the six bytes
    // a&lt;b.
    for (uint32_t i = 0; i < n; ++i) {
        switch (t[i]) {
        case '<': x_Puts(o, "&lt;"); break;
        case '>': x_Puts(o, "&gt;"); break;
        case '&': x_Puts(o, "&amp;"); break;
        case '"': x_Puts(o, "&quot;"); break;
        case '\'': x_Puts(o, "&#39;"); break;
        default: x_Put(o, &t[i], 1); break;
        }
    }
}

// The offset counts from the start of the full row, so row must point there and off must come from
// the column table of that row's own type.
const GTextT *x_TextAt(const wxsmGrpHdrT *row, uint32_t off)
{
    return reinterpret_cast<const GTextT *>(reinterpret_cast<const char *>(row) + off);
}
const GStatsT *x_NumAt(const wxsmGrpHdrT *row, uint32_t off)
{
    return reinterpret_cast<const GStatsT *>(reinterpret_cast<const char *>(row) + off);
}

void x_Cell(x_Out *o, const wxsmGrpHdrT *row, const x_Col &c, uint32_t group)
{
    char tmp[64];
    switch (c.kind) {
    case kRowName:
    case kText: {
        const GTextT *t = x_TextAt(row, c.off);
        if (t->Buffer) x_PutEsc(o, t->Buffer, static_cast<uint32_t>(t->nBufferLen));
        break;
    }
    case kNum:
        snprintf(tmp, sizeof tmp, "%llu", static_cast<unsigned long long>(x_NumAt(row, c.off)->curSinceReset));
        x_Puts(o, tmp);
        break;
    case kMode: {
        const int n = wxrfStatsDspMode(group, tmp, sizeof tmp, 0, &x_NumAt(row, c.off)->curSinceReset);
        // The callback leaves tmp unterminated, so the length goes to x_Put; x_Puts would read on
        // past the text.
        x_Put(o, tmp, static_cast<uint32_t>(n));
        break;
    }
    case kRing: {
        // Most recent first.
        const auto *r = reinterpret_cast<const wxrfRecentStatsX *>(row);
        for (uint32_t k = 0; k < r->nUsed; ++k) {
            // nNext is the slot after the newest entry, and adding nSlots keeps the unsigned sum
            // from dropping below zero. With nSlots 4, nNext 1 and nUsed 3 the order is 0, 3, 2.
            // This needs nUsed to be no more than nSlots.
            const uint32_t i = (r->nNext + r->nSlots - 1 - k) % r->nSlots;
            char text[WXRF_RECENT_URI_LEN + 1];
            const int n = wxrfStatsRXmessage_dsp(group, text, sizeof text, 0, i, 0, r->ring[i].len, r->ring[i].text, 0);
            if (k) x_Puts(o, "<BR>");
            x_PutEsc(o, text, static_cast<uint32_t>(n));
        }
        break;
    }
    default:
        break;
    }
}
}  // namespace

// Returns the length written, without the terminator. An unknown group gives 0 and, if size is
// nonzero, an empty string.
uint32_t wxrfStatsRenderGroup(uint32_t group, char *buf, uint32_t size)
{
    x_Out o{buf, size, 0};
    if (size) buf[0] = '\0';
    if (group < WXRF_GRP_FIRST || group >= WXRF_GRP_FIRST + WXRF_GRP_COUNT) return 0;
    const x_Col *cols;
    uint32_t n;
    // The tests depend on their order: 40, 41 and 49 are taken out first, so that the ranges up to
    // 48 and up to 55 cover only summary and grouped rows.
    if (group == 40) cols = kRecentCols, n = sizeof kRecentCols / sizeof kRecentCols[0];
    else if (group == 41 || group == 49) cols = kRuleCols, n = sizeof kRuleCols / sizeof kRuleCols[0];
    else if (group <= 48) cols = kSummaryCols, n = sizeof kSummaryCols / sizeof kSummaryCols[0];
    else if (group <= 55) cols = kGroupedCols, n = sizeof kGroupedCols / sizeof kGroupedCols[0];
    else cols = kLearnedCols, n = sizeof kLearnedCols / sizeof kLearnedCols[0];
    const wxrfGroupDefT &d = wxrfGroupDefs[group - WXRF_GRP_FIRST];
    // Must run before any row is read, or the derived rows would show values from an earlier pass.
    // It refreshes all derived groups, not just the requested one.
    wxrfStatsDisplayPass();
    x_Puts(&o, "<H2>");
    x_Puts(&o, d.title);
    x_Puts(&o, "</H2>\n<TABLE>\n<TR>");
    for (uint32_t i = 0; i < n; ++i) {
        if (cols[i].hidden) continue;
        x_Puts(&o, "<TH>");
        x_Puts(&o, cols[i].title);
        x_Puts(&o, "</TH>");
    }
    x_Puts(&o, "</TR>\n");
    for (const wxsmGrpHdrT *row = wxrfGroupRows[group - WXRF_GRP_FIRST]; row; row = row->Ctxp) {
        // Rows of named-row groups stay hidden until they are named.
        if ((d.flags & WXSM_DEF_FLAG_NAMEDROWS) && x_TextAt(row, cols[0].off)->nBufferLen == 0) continue;
        x_Puts(&o, "<TR>");
        for (uint32_t i = 0; i < n; ++i) {
            // Has to match the test in the header loop, otherwise cells would slide under the
            // wrong titles.
            if (cols[i].hidden) continue;
            x_Puts(&o, "<TD>");
            x_Cell(&o, row, cols[i], group);
            x_Puts(&o, "</TD>");
        }
        x_Puts(&o, "</TR>\n");
    }
    x_Puts(&o, "</TABLE>\n");
    return o.at;
}
