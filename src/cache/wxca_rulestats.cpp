// Statistics of the caching rules: per rule, how many requests it decided
// and how they ended, and a ring of the most recent requests with their
// reasons.
#include "wxca_dec.h"

#include <cstdio>
#include <cstring>
#include <atomic>

#include "cache/wxca.h"
#include "config/xmlcfg.h"
#include "exchange/wxxc.h"
#include "memmgr/wxmm.h"
#include "statistics/wxsm.h"
#include "threading/wxtd.h"

wxcaGDataT *wxcaGDataPtr = nullptr;

static const char kRootName[] = "None - Cached But Not By Rule";
static const char kNoRuleName[] = "Rule Name Unavailable";
static const char kGlobalSite[] = "None - Global Caching Rule";
static const uint32_t kMsgLen = 80;

uint32_t wxcaStatsRXGetArySize(void)
{
    return wxmmGetOptimalAllocSizeF(pWxsmMemCtx, 2000) / kMsgLen;
}

static char *x_Dup(wxmmCtx *ctx, const char *s, uint32_t max)
{
    size_t n = strlen(s);
    if (n > max) n = max;
    char *d = static_cast<char *>(wxmmMallocF(ctx, wxmmRequestLen(n + 1), nullptr, WXMM_COMMENT));
    memcpy(d, s, n);
    d[n] = 0;
    return d;
}

static void x_InitRow(wxcaRuleRowT *row, wxmmCtx *ctx, const char *name, int32_t ruleNo, uint32_t siteID,
                      const char *siteName, uint32_t ringSize)
{
    memset(row, 0, sizeof *row);
    row->rowName = x_Dup(ctx, name, 1024);
    row->ruleNo = ruleNo;
    row->siteID = siteID;
    row->siteName = siteName;
    row->ringSize = ringSize ? ringSize : 1;
    row->ringCtx = ctx;
    row->recentUri = static_cast<char **>(
        wxmmMallocF(ctx, wxmmRequestArrayLen(row->ringSize, sizeof(char *)), &initValZero_wxmmg, WXMM_COMMENT));
    row->recentReason = static_cast<char **>(
        wxmmMallocF(ctx, wxmmRequestArrayLen(row->ringSize, sizeof(char *)), &initValZero_wxmmg, WXMM_COMMENT));
    for (uint32_t i = 0; i < row->ringSize; ++i) {
        row->recentUri[i] = static_cast<char *>(wxmmMallocF(ctx, kMsgLen, &initValZero_wxmmg, WXMM_COMMENT));
        row->recentReason[i] = static_cast<char *>(wxmmMallocF(ctx, kMsgLen, &initValZero_wxmmg, WXMM_COMMENT));
    }
}

// Texts of the published rows are cut to their column's width.
static uint32_t x_Cut(const char *s, uint32_t max)
{
    const size_t n = s ? strlen(s) : 0;
    return n > max ? max : static_cast<uint32_t>(n);
}
enum : uint32_t { kRowNameMax = 45, kSiteNameMax = 990, kRingTextMax = 45 };

// The rule's rows of the two published groups: context copies of the
// catalogue's rows, bound to them, with the rule's name, priority and
// site.  Nothing while the catalogue is not built.
static void x_BindRows(wxcaRuleRowT *row)
{
    wxsmGrpHdrT *catX = wxsmCatalogueGroup(wxsmGrp_WxcastatsX);
    wxsmGrpHdrT *catR = wxsmCatalogueGroup(wxsmGrp_WxcastatsRX);
    if (!catX || !catR) return;
    wxsmGrpHdrT *hx = wxsmAlcCtxGrp(wxsmGrp_WxcastatsX, 1, static_cast<int>(sizeof(WxcastatsX)));
    wxsmInitCtxGrp(catX, hx);
    wxsmGrpHdrT *hr = wxsmAlcCtxGrp(wxsmGrp_WxcastatsRX, 1, static_cast<int>(sizeof(WxcastatsRX)));
    wxsmInitCtxGrp(catR, hr);
    WxcastatsX *x = reinterpret_cast<WxcastatsX *>(hx);
    WxcastatsRX *r = reinterpret_cast<WxcastatsRX *>(hr);
    row->statRow = x;
    row->recentRow = r;
    row->ownRows = 1;
    const uint32_t nameLen = x_Cut(row->rowName, kRowNameMax), siteLen = x_Cut(row->siteName, kSiteNameMax);
    wxsmChgCtxGrpWXSN(&r->wxcaRRuleName, row->rowName, nameLen);
    wxsmStatsGroupSet(&r->wxcaRRuleNo, 0, static_cast<uint64_t>(row->ruleNo));
    wxsmStatsGroupSet(&r->wxcaRSiteID, 0, row->siteID);
    wxsmChgCtxGrpWXSB(&r->wxcaRSiteName, row->siteName, siteLen);
    wxsmChgCtxGrpWXSN(&x->wxcaRuleName, row->rowName, nameLen);
    wxsmStatsGroupSet(&x->wxcaSiteID, 0, row->siteID);
    wxsmChgCtxGrpWXSB(&x->wxcaSiteName, row->siteName, siteLen);
    wxsmStatsGroupSet(&x->wxcaRuleNo, 0, static_cast<uint64_t>(row->ruleNo));
}

// The root: the catalogue's own rows of both groups count the requests no
// rule decided.
static void x_BindRootRows(wxcaRuleRowT *row)
{
    wxsmGrpHdrT *catX = wxsmCatalogueGroup(wxsmGrp_WxcastatsX);
    wxsmGrpHdrT *catR = wxsmCatalogueGroup(wxsmGrp_WxcastatsRX);
    if (!catX || !catR) return;
    WxcastatsX *x = reinterpret_cast<WxcastatsX *>(catX);
    WxcastatsRX *r = reinterpret_cast<WxcastatsRX *>(catR);
    row->statRow = x;
    row->recentRow = r;
    row->ownRows = 0;
    const uint32_t len = x_Cut(kRootName, kRowNameMax);
    wxsmChgCtxGrpWXSN(&x->wxcaRuleName, kRootName, len);
    wxsmChgCtxGrpWXSN(&r->wxcaRRuleName, kRootName, len);
}

// A rule's own rows go back to the statistics, which free them once no
// walk holds them.
static void x_UnbindRows(wxcaRuleRowT *row)
{
    if (!row || !row->ownRows) return;
    if (row->statRow) wxsmFreCtxGrp(nullptr, wxsmCatalogueGroup(wxsmGrp_WxcastatsX), &row->statRow->hdr);
    if (row->recentRow) wxsmFreCtxGrp(nullptr, wxsmCatalogueGroup(wxsmGrp_WxcastatsRX), &row->recentRow->hdr);
    row->statRow = nullptr;
    row->recentRow = nullptr;
    row->ownRows = 0;
}

// The recent-requests row of one rule: its names, priority and site, and
// its rings of recent URIs and reasons.
static void wxcaInitRecentRuleStats(wxcaRuleEntryT *e, wxmmCtx *ctx, const XMLCfg_CacheabilityRuleT *rule,
                                    int32_t priority, uint32_t siteID, const char *siteName, uint32_t ringSize)
{
    e->row = static_cast<wxcaRuleRowT *>(
        wxmmMallocF(ctx, static_cast<int32_t>(sizeof(wxcaRuleRowT)), &initValZero_wxmmg, WXMM_COMMENT));
    const char *name = rule && rule->name && rule->name[0] ? rule->name : kNoRuleName;
    x_InitRow(e->row, ctx, name, priority, siteID, siteName, ringSize);
    x_BindRows(e->row);
}

// One rule entry and row per caching rule of the site, from the last
// (priority n) to the first (priority 1).
static void wxcaStatsXInit(wxcaSiteStatsT *s, const XMLCfg_CacheabilityT *rules, uint32_t siteID, const char *siteName,
                           uint32_t ringSize)
{
    for (int32_t i = rules->numRules - 1; i >= 0; --i) {
        const XMLCfg_CacheabilityRuleT *r = rules->rules[i];
        wxcaRuleEntryT *e = &s->entries[i];
        e->globalIndex = r ? r->id : -1;
        e->ruleCount = rules->numRules;
        wxcaInitRecentRuleStats(e, s->memCtx, r, i + 1, siteID, siteName, ringSize);
    }
}

// The statistics of one site, or none when it has no caching rules.
static wxcaSiteStatsT *wxcaInitSite(const XMLCfg_SiteCfgT *site, const XMLCfg_CacheabilityT *rules, uint32_t siteID,
                                    const char *siteName, uint32_t ringSize)
{
    if (!rules || rules->numRules <= 0) return nullptr;
    wxmmCtx *ctx = wxmmCreateCtxF(wxmmUsageCacheRuleStats, WXMM_COMMENT);
    wxcaSiteStatsT *s =
        static_cast<wxcaSiteStatsT *>(wxmmMallocF(ctx, static_cast<int32_t>(sizeof *s), &initValZero_wxmmg, WXMM_COMMENT));
    s->hasRules = 1;
    s->site = site;
    s->memCtx = ctx;
    s->numEntries = rules->numRules;
    s->entries = static_cast<wxcaRuleEntryT *>(wxmmMallocF(
        ctx, wxmmRequestArrayLen(static_cast<uint64_t>(rules->numRules), sizeof(wxcaRuleEntryT)), &initValZero_wxmmg,
        WXMM_COMMENT));
    wxcaStatsXInit(s, rules, siteID, siteName, ringSize);
    return s;
}

void wxcaRuleStatsBuild(XMLCfg_SiteCfgT **sites, int32_t numSites, XMLCfg_CacheabilityT *globalRules)
{
    wxcaRuleStatsFree();
    if (numSites < 0) numSites = 0;
    wxmmCtx *ctx = wxmmCreateCtxF(wxmmUsageCacheRuleStats, WXMM_COMMENT);
    wxcaGDataT *g =
        static_cast<wxcaGDataT *>(wxmmMallocF(ctx, static_cast<int32_t>(sizeof *g), &initValZero_wxmmg, WXMM_COMMENT));
    g->memCtx = ctx;
    g->numSites = numSites;
    g->sites = static_cast<wxcaSiteStatsT **>(wxmmMallocF(
        ctx, wxmmRequestArrayLen(static_cast<uint64_t>(numSites) + 1, sizeof(wxcaSiteStatsT *)), &initValZero_wxmmg,
        WXMM_COMMENT));
    wxcaGDataPtr = g;
    const uint32_t ring = wxcaStatsRXGetArySize();
    for (int32_t i = numSites - 1; i >= 0; --i) {
        XMLCfg_SiteCfgT *s = sites[i];
        if (!s) continue;
        const char *name = s->siteName.ptr ? s->siteName.ptr : "";
        g->sites[i] = wxcaInitSite(s, s->cacheability, s->siteID, name, ring);
    }
    if (globalRules) g->sites[numSites] = wxcaInitSite(nullptr, globalRules, 0, kGlobalSite, ring);
    x_InitRow(&g->rootRow, ctx, kRootName, 0, 0, "", ring);
    x_BindRootRows(&g->rootRow);
}

void wxcaRuleStatsFree(void)
{
    wxcaGDataT *g = wxcaGDataPtr;
    if (!g) return;
    // What other threads counted against these rows reaches them before
    // they go (their numbers would name the next rules' rows).
    if (wxtdThread_bInMainServiceThread()) (void)wxsmTcellFold();
    for (int32_t i = g->numSites; i >= 0; --i) {
        wxcaSiteStatsT *s = g->sites[i];
        if (!s) continue;
        for (int32_t k = 0; k < s->numEntries; ++k) x_UnbindRows(s->entries[k].row);
        wxmmFreeCtxF(s->memCtx, 0, WXMM_COMMENT);
    }
    wxcaGDataPtr = nullptr;
    wxmmFreeCtxF(g->memCtx, 0, WXMM_COMMENT);
}

void wxInsertRuleToStats(wxcaRuleListT *list, wxcaRuleEntryT *entry, uint32_t blockLen, wxmmCtx *ctx)
{
    if (blockLen != wxcaRuleListBlock) blockLen = wxcaRuleListBlock;
    uint32_t n = list->count;
    wxcaRuleBlockT *blk = &list->first;
    for (uint32_t i = n / blockLen; i > 0; --i) {
        if (!blk->next) {
            blk->next = static_cast<wxcaRuleBlockT *>(
                wxmmMallocF(ctx, static_cast<int32_t>(sizeof(wxcaRuleBlockT)), &initValZero_wxmmg, WXMM_COMMENT));
        }
        blk = blk->next;
    }
    blk->slots[n % blockLen] = entry;
    list->count = n + 1;
}

// The rule entry of a global rule index, walking the sites in order.
static wxcaRuleEntryT *x_FindEntry(int32_t index)
{
    wxcaGDataT *g = wxcaGDataPtr;
    for (int32_t i = 0; i <= g->numSites; ++i) {
        wxcaSiteStatsT *s = g->sites[i];
        if (!s || s->numEntries == 0) continue;
        int32_t first = s->entries[0].globalIndex;
        if (index >= first && index < first + s->numEntries) return &s->entries[index - first];
    }
    return nullptr;
}

void wxcaInsertRuleToStats(wxcaRuleReqT *req)
{
    if (!wxcaGDataPtr || !req || !req->list) return;
    if (req->fetchResult == WXSTATUS_OS_NO_OS_LIVE) {
        wxInsertRuleToStats(req->list, nullptr, wxcaRuleListBlock, req->memCtx);
        return;
    }
    if (!req->hasDocument) return;
    if (req->docCacheReason == wxpoReasonRule) {
        wxcaRuleEntryT *e = x_FindEntry(req->docRuleIndex);
        if (e) wxInsertRuleToStats(req->list, e, wxcaRuleListBlock, req->memCtx);
        return;
    }
    wxInsertRuleToStats(req->list, nullptr, wxcaRuleListBlock, req->memCtx);
}

// A text into a ring entry of kMsgLen bytes, cut to fit and NUL-terminated
// (a copy of its bytes: the ring takes one per request of the rule).
static void x_RingText(char *to, const char *text)
{
    const size_t n = strnlen(text, kMsgLen - 1);
    memcpy(to, text, n);
    to[n] = '\0';
}

static void x_RingAdd(wxcaRuleRowT *row, const char *uri, const char *reason)
{
    if (WxcastatsRX *r = row->recentRow) {
        wxsmGrpStatMessage(&r->wxcaRRuleUri, uri ? uri : "", x_Cut(uri ? uri : "", kRingTextMax));
        wxsmGrpStatMessage(&r->wxcaRRuleReason, reason, x_Cut(reason, kRingTextMax));
    }
    uint32_t i = row->ringNext;
    x_RingText(row->recentUri[i], uri ? uri : "");
    x_RingText(row->recentReason[i], reason);
    row->ringNext = (i + 1) % row->ringSize;
    if (row->ringCount < row->ringSize) ++row->ringCount;
}

const char *wxcaRuleRecentUri(const wxcaRuleRowT *row, uint32_t i)
{
    if (i >= row->ringCount) return nullptr;
    uint32_t first = (row->ringNext + row->ringSize - row->ringCount) % row->ringSize;
    return row->recentUri[(first + i) % row->ringSize];
}

const char *wxcaRuleRecentReason(const wxcaRuleRowT *row, uint32_t i)
{
    if (i >= row->ringCount) return nullptr;
    uint32_t first = (row->ringNext + row->ringSize - row->ringCount) % row->ringSize;
    return row->recentReason[(first + i) % row->ringSize];
}

uint32_t wxcaStatsRXmessage_dsp(char *buf, uint32_t bufLen, uint32_t msgLen, const char *msg)
{
    if (!buf || bufLen == 0) return 0;
    uint32_t n = msgLen < bufLen ? msgLen : bufLen;
    if (msg) memcpy(buf, msg, n);
    else n = 0;
    return n;
}

// The counts of a rule's row, in the rule's record and its published row,
// by number: the request's outcome is a set of these.
enum : uint32_t {
    kCntMatched, kCntCacheHitError, kCntCompressed, kCntCacheHitSuccess, kCntCache304, kCntOSError, kCntOSSuccess,
    kCntOS304, kCntFields
};
#define X_FIELD(f) {&wxcaRuleCountsT::f, &WxcastatsX::f}
static const struct {
    uint64_t wxcaRuleCountsT::*own;
    GStatsT WxcastatsX::*pub;
} x_CountField[kCntFields] = {
    X_FIELD(wxcaMatched),   X_FIELD(wxcaCacheHitError), X_FIELD(wxcaCompressed), X_FIELD(wxcaCacheHitSuccess),
    X_FIELD(wxcaCache304),  X_FIELD(wxcaOSError),       X_FIELD(wxcaOSSuccess),  X_FIELD(wxcaOS304),
};
#undef X_FIELD

// The counts one request adds, as bits of the numbers above, in the order
// they are counted.
static uint32_t x_Outcome(const wxcaRuleReqT *req)
{
    uint32_t m = 1u << kCntMatched;
    const int ok = req->status >= 100 && req->status <= 399;
    if (req->cacheStatus == wxfeCsFreshHit || req->cacheStatus == wxfeCsStaleServed) {
        if (!req->hasResponse) return m | 1u << kCntCacheHitError;
        if (req->compressed) m |= 1u << kCntCompressed;
        if (!ok) return m | 1u << kCntCacheHitError;
        m |= 1u << kCntCacheHitSuccess;
        if (req->status == 304) m |= 1u << kCntCache304;
        return m;
    }
    if (!req->hasResponse) return m | 1u << kCntOSError;
    if (req->compressed) m |= 1u << kCntCompressed;
    if (!ok) return m | 1u << kCntOSError;
    m |= 1u << kCntOSSuccess;
    if (req->status == 304) m |= 1u << (req->responseKind == 6 ? kCntCache304 : kCntOS304);
    return m;
}

static const char *x_Reason(const wxcaRuleReqT *req)
{
    return req->fetchResult == WXSTATUS_OS_NO_OS_LIVE ? "OS Down"
           : req->hasDocument && req->docCacheReason < wxpoReasonCount
               ? reasonForCacheName[req->docCacheReason]
               : "UnKnown";
}

static void x_Bump(wxcaRuleRowT *row, uint32_t field, uint64_t n)
{
    row->counts.*x_CountField[field].own += n;
    if (WxcastatsX *pub = row->statRow) wxsmStatsGroupIncr(&(pub->*x_CountField[field].pub), 0, n);
}

// A row by the number the other threads name it by: 0 the root, else the
// rule's global index + 1; null for a number the rules no longer have.
static wxcaRuleRowT *x_RowByNo(uint32_t no)
{
    if (!wxcaGDataPtr) return nullptr;
    if (no == 0) return &wxcaGDataPtr->rootRow;
    wxcaRuleEntryT *e = x_FindEntry(static_cast<int32_t>(no) - 1);
    return e ? e->row : nullptr;
}

static_assert(kCntFields <= 8, "the way a request ended fits the eight bits a statistics cell keeps of it");

// A count of requests that ended one way (b: the bits of x_Outcome) on
// another thread: every count of the way is added that many times.
static void x_FoldCount(uint32_t a, uint32_t b, int32_t, int64_t v1, int64_t)
{
    wxcaRuleRowT *row = x_RowByNo(a);
    if (!row || v1 <= 0) return;
    for (uint32_t f = 0; f < kCntFields; ++f)
        if (b & (1u << f)) x_Bump(row, f, static_cast<uint64_t>(v1));
}

// ---- Recent requests counted on other threads

// Each thread's most recent requests wait in a ring of its own until the
// MainService thread's fold adds them to their rows' rings.  A slot of the
// ring is guarded by its sequence word (odd while the thread writes it);
// the fold takes the slots the thread wrote since the last fold, skips
// one the thread has written over since, and so keeps the most recent.
namespace {
constexpr uint32_t kRecentSlots = 64;
constexpr uint32_t kRecentThreads = 32;
constexpr uint32_t kUriWords = kMsgLen / 8;
static_assert(kMsgLen % 8 == 0, "the URI copies in whole words");

struct x_RecentT {
    std::atomic<uint64_t>     seq;
    std::atomic<uint32_t>     rowNo;
    std::atomic<const char *> reason;
    std::atomic<uint64_t>     uri[kUriWords];
};
struct alignas(64) x_RecentRingT {
    std::atomic<uint64_t> head{0};   // slots ever written (the thread's)
    uint64_t              taken = 0; // slots the fold has gone past (the fold's)
    x_RecentT             slot[kRecentSlots];
};
// Constant-initialized, so that no start-up code writes the rings: a
// ring's pages are only touched once a thread counts in it.
constinit x_RecentRingT         s_recent[kRecentThreads];
constinit std::atomic<uint32_t> s_nextRecent{0};
thread_local uint32_t t_recent = kRecentThreads + 1;   // none yet

void x_RecentPut(x_RecentRingT *r, uint32_t rowNo, const char *uri, const char *reason)
{
    const uint64_t n = r->head.load(std::memory_order_relaxed);
    x_RecentT &s = r->slot[n % kRecentSlots];
    // The odd sequence comes before any word of the slot (each word is a
    // release store), so a fold that reads a new word reads it too.
    s.seq.store(2 * n + 1, std::memory_order_relaxed);
    s.rowNo.store(rowNo, std::memory_order_release);
    s.reason.store(reason, std::memory_order_release);
    // Cut to the slot and padded with NULs, without a printf per request.
    char text[kMsgLen] = {};
    if (uri) memcpy(text, uri, strnlen(uri, kMsgLen - 1));
    for (uint32_t w = 0; w < kUriWords; ++w) {
        uint64_t v;
        memcpy(&v, text + 8 * w, 8);
        s.uri[w].store(v, std::memory_order_release);
    }
    s.seq.store(2 * n + 2, std::memory_order_release);
    r->head.store(n + 1, std::memory_order_release);
}

void x_FoldRecent(uint32_t a, uint32_t, int32_t, int64_t, int64_t)
{
    if (a >= kRecentThreads) return;
    x_RecentRingT *r = &s_recent[a];
    const uint64_t head = r->head.load(std::memory_order_acquire);
    uint64_t n = r->taken;
    if (head - n > kRecentSlots) n = head - kRecentSlots;
    for (; n < head; ++n) {
        x_RecentT &s = r->slot[n % kRecentSlots];
        if (s.seq.load(std::memory_order_acquire) != 2 * n + 2) continue;
        // Acquire loads: the sequence read again after them cannot be
        // read before them.
        const uint32_t rowNo = s.rowNo.load(std::memory_order_acquire);
        const char *reason = s.reason.load(std::memory_order_acquire);
        char text[kMsgLen];
        for (uint32_t w = 0; w < kUriWords; ++w) {
            const uint64_t v = s.uri[w].load(std::memory_order_acquire);
            memcpy(text + 8 * w, &v, 8);
        }
        if (s.seq.load(std::memory_order_relaxed) != 2 * n + 2) continue;   // written over meanwhile
        text[kMsgLen - 1] = 0;
        if (wxcaRuleRowT *row = x_RowByNo(rowNo)) x_RingAdd(row, text, reason ? reason : "");
    }
    r->taken = head;
}

x_RecentRingT *x_OwnRecent(void)
{
    if (t_recent == kRecentThreads + 1) {
        const uint32_t k = s_nextRecent.fetch_add(1, std::memory_order_relaxed);
        t_recent = k < kRecentThreads ? k : kRecentThreads;
    }
    return t_recent < kRecentThreads ? &s_recent[t_recent] : nullptr;
}
}  // namespace

void wxcaUpdateStats(wxcaRuleReqT *req)
{
    if (!wxcaGDataPtr || !req || !req->list) return;
    const uint32_t outcome = x_Outcome(req);
    const char *reason = x_Reason(req);
    wxcaRuleBlockT *blk = &req->list->first;
    for (uint32_t i = 0; i < req->list->count; ++i) {
        if (i && i % wxcaRuleListBlock == 0) blk = blk->next;
        wxcaRuleEntryT *e = blk->slots[i % wxcaRuleListBlock];
        wxcaRuleRowT *row = e ? e->row : &wxcaGDataPtr->rootRow;
        const uint32_t rowNo = e ? static_cast<uint32_t>(e->globalIndex + 1) : 0;
        // Off the MainService thread the counts wait in the thread's own
        // cell, one cell for the row and the way the request ended (a few
        // ways a rule's requests end, one cell step a request), and the
        // recent request in its own ring, for the fold.
        if (wxsmTcellAdd(wxsmTcellOpRuleCount, x_FoldCount, rowNo, outcome, 0, 1, 0)) {
            if (x_RecentRingT *r = x_OwnRecent()) {
                x_RecentPut(r, rowNo, req->uri, reason);
                (void)wxsmTcellAdd(wxsmTcellOpRuleRecent, x_FoldRecent, t_recent, 0, 0, 1, 0);
            }
            continue;
        }
        x_RingAdd(row, req->uri, reason);
        for (uint32_t f = 0; f < kCntFields; ++f)
            if (outcome & (1u << f)) x_Bump(row, f, 1);
    }
    req->list->count = 0;
}

// ---- Connection counters of the process statistics row ----------------------

WxcaPSStatsX *wxcaPsStatsRow = nullptr;

void wxcaPsStatsClientConnectCount(uint32_t current, uint32_t opened)
{
    WxcaPSStatsX *r = wxcaPsStatsRow;
    if (!r) return;
    wxsmStatsGroupSet(&r->wxcaPSClientConn, 0, current);
    if (opened) {
        wxsmStatsGroupIncr(&r->wxcaPSTotalConn, 0, 1);
        wxsmStatsGroupDecr(&r->wxcaPSAvailFDs, 0, 1);
    } else {
        wxsmStatsGroupDecr(&r->wxcaPSTotalConn, 0, 1);
        wxsmStatsGroupIncr(&r->wxcaPSAvailFDs, 0, 1);
    }
}

void wxcaPsStatsOsConnectCount(uint32_t opened)
{
    WxcaPSStatsX *r = wxcaPsStatsRow;
    if (!r) return;
    if (opened) {
        wxsmStatsGroupIncr(&r->wxcaPSTotalConn, 0, 1);
        wxsmStatsGroupIncr(&r->wxcaPSServerConn, 0, 1);
        wxsmStatsGroupDecr(&r->wxcaPSAvailFDs, 0, 1);
    } else {
        wxsmStatsGroupDecr(&r->wxcaPSTotalConn, 0, 1);
        wxsmStatsGroupDecr(&r->wxcaPSServerConn, 0, 1);
        wxsmStatsGroupIncr(&r->wxcaPSAvailFDs, 0, 1);
    }
}
