// The qualifying test of the NetUser threads' hit road, one row per reason
// to hand a request over to the MainService thread, and the count of each
// answer kept per thread.
#include "wxfe.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "cache/wxca.h"
#include "diagnostics/wxdg.h"
#include "heuristics/heuristics.h"
#include "http/wxht.h"
#include "logging/wxlg.h"
#include "memmgr/wxmm.h"
#include "statistics/wxsm.h"

const char *const wxfeHoText[wxfeHoCount] = {
#define WXFE_HANDOVER(no, name, text) text,
#include "wxfe_hitroad.tbl"
#undef WXFE_HANDOVER
};

namespace {
// The list is numbered from 0 without a gap: the numbers are the rows'.
#define WXFE_HANDOVER(no, name, text) static_assert(wxfeHo##name == (no), "hand-over numbers in order");
#include "wxfe_hitroad.tbl"
#undef WXFE_HANDOVER

// One row: the reason and whether it holds.  The document's rows are read
// only once the lookup has been made.
struct x_RowT {
    uint32_t reason;
    uint32_t afterLookup;
    bool (*holds)(const wxfeHitFactsT *f);
};

const x_RowT x_Rows[] = {
    {wxfeHoReconf, 0, [](const wxfeHitFactsT *f) { return f->bReconfPending != 0; }},
    {wxfeHoPort, 0, [](const wxfeHitFactsT *f) { return f->portType != XMLCfg_PortNorm; }},
    {wxfeHoCookieCache, 0, [](const wxfeHitFactsT *f) { return f->bCookieCache != 0; }},
    {wxfeHoTls, 0, [](const wxfeHitFactsT *f) { return f->bTls != 0; }},
    {wxfeHoMethod, 0,
     [](const wxfeHitFactsT *f) {
         return f->methodType == 0 || (f->methodType & ~(WXHT_M_GET | WXHT_M_GETQUERY | WXHT_M_HEAD)) != 0;
     }},
    {wxfeHoBody, 0, [](const wxfeHitFactsT *f) { return f->bHasBody != 0; }},
    {wxfeHoHandoff, 0, [](const wxfeHitFactsT *f) { return f->bHandoff != 0; }},
    {wxfeHoBadForm, 0, [](const wxfeHitFactsT *f) { return f->bBadForm != 0; }},
    {wxfeHoPing, 0, [](const wxfeHitFactsT *f) { return f->bPing != 0; }},
    {wxfeHoInterCache, 0, [](const wxfeHitFactsT *f) { return f->bInterCache != 0; }},
    {wxfeHoRequestId, 0, [](const wxfeHitFactsT *f) { return f->bRequestId != 0; }},
    {wxfeHoClientCertHdrs, 0, [](const wxfeHitFactsT *f) { return f->bClientCertHdrs != 0; }},
    {wxfeHoSite, 0, [](const wxfeHitFactsT *f) { return f->bSiteResolved == 0; }},
    {wxfeHoFilter, 0, [](const wxfeHitFactsT *f) { return f->bNeedsFiber != 0; }},
    {wxfeHoStoreBusy, 1, [](const wxfeHitFactsT *f) { return f->bStoreBusy != 0; }},
    {wxfeHoMiss, 1, [](const wxfeHitFactsT *f) { return f->lookup == wxcaLookupNotFound; }},
    // A basic key that finds a master needs the variant's full key, which
    // the population's vary lists form on the fiber's road.
    {wxfeHoVariant, 1, [](const wxfeHitFactsT *f) { return f->lookup != wxcaLookupFound || f->docType != wxcaDocPlain; }},
    {wxfeHoValidation, 1, [](const wxfeHitFactsT *f) { return f->bValidated != 0; }},
    {wxfeHoIncomplete, 1, [](const wxfeHitFactsT *f) { return f->bNoBody != 0; }},
    {wxfeHoNotFresh, 1, [](const wxfeHitFactsT *f) { return f->decision != HeuristicsFresh; }},
    {wxfeHoEsi, 1, [](const wxfeHitFactsT *f) { return f->esiType != 0; }},
    {wxfeHoXslt, 1, [](const wxfeHitFactsT *f) { return f->bXslt != 0; }},
    {wxfeHoIdentity, 1, [](const wxfeHitFactsT *f) { return f->bNeedsIdentity != 0; }},
};
static_assert(sizeof x_Rows / sizeof x_Rows[0] == wxfeHoCount - 1, "one row per reason to hand over");

// The counts, one block per thread, each written only by its thread; a
// thread beyond the blocks shares the last one, counted with an atomic
// add.  Readers fold every block.
constexpr uint32_t kSlots = 16;
struct alignas(64) x_SlotT {
    std::atomic<uint64_t> n[wxfeHoCount];
};
x_SlotT s_slots[kSlots];
std::atomic<uint32_t> s_nextSlot{0};
thread_local uint32_t t_slot = kSlots;   // not yet given one

uint32_t x_Slot(void)
{
    if (t_slot == kSlots) {
        const uint32_t s = s_nextSlot.fetch_add(1, std::memory_order_relaxed);
        t_slot = s < kSlots - 1 ? s : kSlots - 1;
    }
    return t_slot;
}

// The answer's row of the statistics group, on the MainService thread
// (directly, or from the fold of the other threads' cells).
void x_ApplyAnswer(uint32_t a, uint32_t b, int32_t site, int64_t v1, int64_t v2)
{
    (void)b;
    (void)site;
    (void)v2;
    wxfeHitRoadX *rows = wxsmRow_wxfeHitRoadX(wxsmRootBlk_p.load(std::memory_order_acquire));
    if (!rows || a >= rows->hdr.Nelem || a >= wxfeHoCount) return;
    wxsmStatsGroupIncr(&rows[a].AnswerCount, a, static_cast<uint64_t>(v1));
}

void x_Count(uint32_t reason)
{
    (void)x_Slot();
    std::atomic<uint64_t> &c = s_slots[t_slot].n[reason];
    if (t_slot == kSlots - 1) c.fetch_add(1, std::memory_order_relaxed);
    else c.store(c.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
    if (!wxsmTcellAdd(wxsmTcellOpHitRoadAnswer, x_ApplyAnswer, reason, 0, -1, 1, 0)) x_ApplyAnswer(reason, 0, -1, 1, 0);
}

// The configuration guard's flags.  A thread's flag is a count, so that
// the threads beyond the blocks can share the last one.
struct alignas(64) x_InRoadT {
    std::atomic<uint32_t> n{0};
};
x_InRoadT s_inRoad[kSlots];
alignas(64) std::atomic<uint32_t> s_reconfPending{0};
}  // namespace

int wxfeHitRoadEnter(void)
{
    std::atomic<uint32_t> &in = s_inRoad[x_Slot()].n;
    in.fetch_add(1, std::memory_order_seq_cst);
    if (s_reconfPending.load(std::memory_order_seq_cst) == 0) return 1;
    in.fetch_sub(1, std::memory_order_seq_cst);
    return 0;
}

void wxfeHitRoadLeave(void) { s_inRoad[x_Slot()].n.fetch_sub(1, std::memory_order_seq_cst); }

void wxfeHitRoadReconfBegin(void) { s_reconfPending.store(1, std::memory_order_seq_cst); }

int wxfeHitRoadReconfQuiet(void)
{
    for (const x_InRoadT &r : s_inRoad)
        if (r.n.load(std::memory_order_seq_cst) != 0) return 0;
    return 1;
}

void wxfeHitRoadReconfEnd(void) { s_reconfPending.store(0, std::memory_order_seq_cst); }

namespace {
// The first reason that holds, or wxfeHoNone; nothing counted.
uint32_t x_FirstReason(const wxfeHitFactsT *f)
{
    for (const x_RowT &r : x_Rows) {
        if (r.afterLookup && !f->bLookedUp) return wxfeHoNone;   // the request's part qualifies
        if (r.holds(f)) return r.reason;
    }
    return wxfeHoNone;
}
}  // namespace

uint32_t wxfeHitRoadQualify(const wxfeHitFactsT *f)
{
    const uint32_t reason = x_FirstReason(f);
    if (reason != wxfeHoNone || f->bLookedUp) x_Count(reason);
    return reason;
}

uint64_t wxfeHitRoadCount(uint32_t reason)
{
    if (reason >= wxfeHoCount) return 0;
    uint64_t sum = 0;
    for (const x_SlotT &s : s_slots) sum += s.n[reason].load(std::memory_order_relaxed);
    return sum;
}

uint32_t wxfeHitRoadXCnt(uint32_t group)
{
    (void)group;
    return wxfeHoCount;
}

void wxfeHitRoadXInit(uint32_t group)
{
    (void)group;
    wxfeHitRoadX *rows = wxsmRow_wxfeHitRoadX(wxsmRootBlk_p.load(std::memory_order_acquire));
    if (!rows) return;
    for (uint32_t r = 0; r < rows->hdr.Nelem && r < wxfeHoCount; ++r)
        wxsmChgCtxGrpWXSN(&rows[r].name, wxfeHoText[r], static_cast<uint32_t>(strlen(wxfeHoText[r])));
}

int wxfeHitRoadOn(void)
{
    static const int on = [] {
        const char *v = getenv("MARLPOST_HIT_ROAD");
        return v && strcmp(v, "1") == 0 ? 1 : 0;
    }();
    return on;
}

namespace {
// The site of a parsed request, resolved by the fiber's own resolution on
// a front-end record of the calling thread, and whether the site needs
// anything of a fiber.  Left unresolved where the resolution would use
// what belongs to the MainService thread or where the request is
// rewritten before its site is known: sites with URL prefixes (the path
// is normalised in the MainService thread's URI buffer), URL rewriting
// and user-agent remapping.
const XMLCfg_SiteCfgT *x_SiteFacts(const HTTP_PortInfo *port, wxhtreqT *hr, wxmmCtx *mctx, wxfeHitFactsT *f)
{
    f->bSiteResolved = 0;
    if (globalCfg.numSitesWithUrlPrefix > 0 || globalCfg.routingOnly) return nullptr;
    const XMLCfg_GlobalCachingRulesT *g = globalCfg.globalCachingRules;
    if (g && (g->numUserAgentRemapRules > 0 || g->numUrlRewriteRules > 0)) return nullptr;
    // Set up as the fiber's request start sets it, reset whole each time.
    static thread_local wxfeReqT t_req;
    wxfeReqT *req = &t_req;
    *req = wxfeReqT{};
    req->memCtx = mctx;
    req->ppiPort = const_cast<HTTP_PortInfo *>(port);
    req->trans.pRequest = hr;
    wxfeReqStartValues(req);
    const int resolved = wxfevhResolveSiteNameAndConfig(req);
    const XMLCfg_SiteCfgT *site = req->siteCfg;
    // The fiber drops a fragment identifier before it forms the key.
    if (resolved) wxfeRemoveFragmentID(req);
    *req = wxfeReqT{};
    if (!resolved || !site || site == wxfevhUndefinedSite()) return nullptr;
    f->bSiteResolved = 1;
    f->bNeedsFiber = site->hasRequestFilters || site->siteAuthentication || site->clientCert == 1 ||
                     (site->siteSSLOnlyPrefix && *site->siteSSLOnlyPrefix);
    return site;
}

// What the fiber answers itself before the site is resolved, or changes
// in the head: another HTTP version, the asterisk target, an absolute
// target naming another host, an HTTP/1.1 request without Host; the ping
// header, the inter-cache header, an execution-context id and the
// client-certificate headers (stripped, or passed on from a terminator or
// a cluster member).
void x_HeadFacts(const HTTP_PortInfo *port, wxhtreqT *hr, wxfeHitFactsT *f)
{
    const wxhtvsnT *vsn = wxhtreqGetHttpVersion(hr);
    const wxtx *uri = wxhtreqGetURI(hr);
    const bool http11 = vsn && vsn->major == 1 && vsn->minor >= 1;
    f->bBadForm = !vsn || vsn->major != 1 || (uri && uri->len == 1 && uri->ptr[0] == '*') ||
                  !wxfeHostAgreesWithTarget(hr) || (http11 && !wxhtreqFindHeader(hr, wxhtH_Host));
    f->bPing = wxhtreqFindHeader(hr, wxhtH_TavrinMarlpostPing) != nullptr;
    const wxtx *icc = wxhtreqGetICCHeader(hr);
    f->bInterCache = !wxtxIsMissingOrEmpty(icc);
    f->bRequestId = wxhtreqFindHeader(hr, wxhtH_TavrinECID) != nullptr ||
                    wxhtreqFindHeader(hr, wxhtH_ECIDContext) != nullptr;
    uint32_t ssl = port->treatAsSsl != 0;
    for (const wxhthdrItemT *it = hr->headers.head; it && !ssl; it = it->next)
        ssl = it->name.len >= 4 && strncasecmp(it->name.ptr, "SSL-", 4) == 0;
    f->bClientCertHdrs = ssl;
    f->bCookieCache = globalCfg.cookieCacheOn && !globalCfg.routingOnly && port->sslCtx != nullptr;
}

// The document's part of the facts: the basic key as the fiber forms it,
// the reader lookup, the hold of the one version's list and the reader's
// serve decision over it.  Pin and hold are given back before the return:
// nothing is served here yet.
void x_DocumentFacts(const XMLCfg_SiteCfgT *site, wxhtreqT *hr, wxmmCtx *mctx, wxfeHitFactsT *f)
{
    // The fiber takes anything but GET (and POST, handed over before) for
    // an obvious miss without a lookup: a HEAD goes to the origin there.
    if (!(wxhtreqGetMethodType(hr) & (WXHT_M_GET | WXHT_M_GETQUERY | WXHT_M_POST))) {
        f->bLookedUp = 1;
        f->lookup = wxcaLookupNotFound;
        return;
    }
    wxpoReqT po{};
    po.req = hr;
    po.site = site->legacy;
    po.fetchCompress = -1;
    wxcaKeyT key{};
    key.memCtx = mctx;
    if (!po.site ||
        Population_ComposeBasicKey(&po, po.site, nullptr, nullptr, nullptr, nullptr, &key, nullptr) !=
            wxpoKeyBasicComposed) {
        // The fiber's road counts it an obvious miss.
        f->bLookedUp = 1;
        f->lookup = wxcaLookupNotFound;
        return;
    }
    wxcaDocT *doc = nullptr;
    const int lc = wxcaReaderLookupWithBasicKey(&key, &doc);
    f->bLookedUp = 1;
    f->lookup = lc == wxcaLookupBusy ? wxcaLookupNotFound : lc;
    f->bStoreBusy = lc == wxcaLookupBusy;
    if (lc != wxcaLookupFound) {
        f->docType = lc == wxcaLookupFullMaster ? wxcaDocFullMaster : wxcaDocPlain;
        return;
    }
    f->docType = doc->docType;
    f->bValidated = doc->bNeedsSecurityValidation || doc->bNeedsVersionValidation;
    wxcaDocBufListT *held = nullptr;
    const int hc = wxcaReaderHoldList(doc, &held);
    if (hc == wxcaLookupBusy) f->bStoreBusy = 1;
    f->bNoBody = held == nullptr;
    f->decision = static_cast<uint32_t>(Heuristics_ReaderDecision(doc, held));
    if (held) {
        // A body with markup is assembled, whatever the fiber then makes
        // of it; a body stored compressed for a client that does not take
        // gzip needs its identity copy.
        f->esiType = held->esiType != 0 || (held->featureMask & 0x7c) != 0;
        f->bNeedsIdentity = held->bBodyCompressed && !wxfeClientAcceptsGzip(hr);
        (void)Cache_ReleaseDocumentBufferList(held);
    }
    wxcaUnpinDocument(doc);
}

// The answer for a request, in the event log at trace level: the reason
// for each request, readable while the server runs.
void x_Report(wxhtreqT *hr, uint32_t reason)
{
    if (!wxlgReportWanted(wxlgModFrontend, wxlgSevTrace)) return;
    const wxtx *h = wxhtreqGetHost(hr);
    const wxtx *u = wxhtreqGetRelativeURI(hr, 0);
    const bool hv = h && h->ptr && h->ptr != WXTX_ALL_ONES_PTR, uv = u && u->ptr && u->ptr != WXTX_ALL_ONES_PTR;
    wxlgReport_Inform(11377, wxlgModFrontend, wxlgSevTrace, hv ? static_cast<int>(h->len) : 0, hv ? h->ptr : "",
                      uv ? static_cast<int>(u->len) : 0, uv ? u->ptr : "", wxfeHoText[reason]);
}

// The facts of a whole head in buf, asked, counted and reported: 1 with f
// filled, 0 when the bytes are not one whole, valid head (the fiber reads
// on and answers as always).  The record and what the parser allocates
// live in a context of the calling thread, freed before the return.
int x_RequestFacts(const wxfeCtxT *ctx, const char *buf, uint32_t bytes, wxfeHitFactsT *f)
{
    // Blank lines before a request are skipped, as the fiber skips them.
    while (bytes && (*buf == '\r' || *buf == '\n')) {
        ++buf;
        --bytes;
    }
    const HTTP_PortInfo *port = ctx->req.ppiPort;
    if (!bytes || !port) return 0;
    wxmmCtx *mctx = wxmmCreatePoolCtxF(wxmmUsageRequest, 8192, nullptr, WXMM_COMMENT);
    if (!mctx) return 0;
    int whole = 0;
    if (wxhtreqT *hr = wxhtreqNew(mctx)) {
        wxhtreqSetClientAddr(hr, &ctx->clientAddr);
        uint32_t left = bytes;
        // What the parser refuses the fiber's own parse reports.
        wxhtQuietParse = 1;
        const int rc = wxhtreqFromBuffer(hr, buf, &left);
        wxhtQuietParse = 0;
        if (rc == wxhtOK) {
            whole = 1;
            f->portType = port->portType;
            f->bTls = port->sslCtx != nullptr;
            f->methodType = wxhtreqGetMethodType(hr);
            f->bHasBody = wxhtreqGetContentLength(hr) > 0 || wxhtreqFindHeader(hr, wxhtH_TransferEncoding) != nullptr;
            f->bHandoff = static_cast<uint32_t>(wxfeHandoffIsTarget(hr, port));
            x_HeadFacts(port, hr, f);
            if (f->portType == XMLCfg_PortNorm) {
                wxhtQuietParse = 1;
                const XMLCfg_SiteCfgT *site = x_SiteFacts(port, hr, mctx, f);
                wxhtQuietParse = 0;
                // The store is asked only for a request that qualifies so far.
                if (site && x_FirstReason(f) == wxfeHoNone) x_DocumentFacts(site, hr, mctx, f);
            }
            x_Report(hr, wxfeHitRoadQualify(f));
        }
    }
    wxmmFreeCtxF(mctx, 0, WXMM_COMMENT);
    return whole;
}
}  // namespace

void wxfeHitRoadLook(void *arg, const char *buf, uint32_t bytes)
{
    const wxfeCtxT *ctx = static_cast<const wxfeCtxT *>(arg);
    if (!ctx || ctx->magic != wxfeCtxMagic) {
        wxdgasrt(__LINE__, __FILE__, wxdgasrtStr, "hit road look without its connection", wxdgasrtEnd);
        return;
    }
    wxfeHitFactsT f{};
    if (!wxfeHitRoadEnter()) {
        // The settings are about to change: the fiber reads them after.
        f.bReconfPending = 1;
        (void)wxfeHitRoadQualify(&f);
        return;
    }
    (void)x_RequestFacts(ctx, buf, bytes, &f);
    wxfeHitRoadLeave();
}
