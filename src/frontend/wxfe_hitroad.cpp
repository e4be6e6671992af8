// The qualifying test of the NetUser threads' hit road, one row per reason
// to hand a request over to the MainService thread, and the count of each
// answer kept per thread.
#include "wxfe.h"

#include <array>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <utility>

#include "cache/wxca.h"
#include "cache/wxca_dec.h"
#include "cluster/wxcl.h"
#include "diagnostics/wxdg.h"
#include "heuristics/heuristics.h"
#include "http/wxht.h"
#include "logging/wxlg.h"
#include "memmgr/wxmm.h"
#include "security/wxse.h"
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

// One row: the reason, the stage whose facts it reads (0 the request's,
// 1 the document's, 2 the formed answer's) and whether it holds.  The
// rows of stages 1 and 2 are read only once the lookup has been made.
struct x_RowT {
    uint32_t reason;
    uint32_t stage;
    bool (*holds)(const wxfeHitFactsT *f);
};

constexpr x_RowT x_Rows[] = {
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
    {wxfeHoRequestLog, 0, [](const wxfeHitFactsT *f) { return f->bRequestLog != 0; }},
    {wxfeHoDebugText, 0, [](const wxfeHitFactsT *f) { return f->bDebugText != 0; }},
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
    {wxfeHoSso, 1, [](const wxfeHitFactsT *f) { return f->bSso != 0; }},
    {wxfeHoRuleCopy, 1, [](const wxfeHitFactsT *f) { return f->bRuleCopyRefused != 0; }},
    {wxfeHoSessionTags, 1, [](const wxfeHitFactsT *f) { return f->bSessionTags != 0; }},
    {wxfeHoAvailability, 1, [](const wxfeHitFactsT *f) { return f->bAvailability != 0; }},
    {wxfeHoMonitoring, 1, [](const wxfeHitFactsT *f) { return f->bMonitoring != 0; }},
    // Asked last: the answer is formed only for a hit that qualifies, and
    // its lines' room is promised only for an answer that is formed.
    {wxfeHoUnformed, 2, [](const wxfeHitFactsT *f) { return f->bUnformed != 0; }},
    {wxfeHoLogRoom, 2, [](const wxfeHitFactsT *f) { return f->bNoLogRoom != 0; }},
};
constexpr uint32_t kRows = sizeof x_Rows / sizeof x_Rows[0];
static_assert(kRows == wxfeHoCount - 1, "one row per reason to hand over");

// The counts, one block per thread, each written only by its thread; a
// thread beyond the blocks shares the last one, counted with an atomic
// add.  Readers fold every block.  The blocks hold what the statistics
// group has yet to be given: the statistics pass on the MainService
// thread gives the group what they gained since it last looked
// (wxfeHitRoadFold), so a hit costs its thread one add of its own.  An
// answer on the MainService thread, or while the pass does not run, goes
// to the group at once and is kept apart.
constexpr uint32_t kSlots = 16;
struct alignas(64) x_SlotT {
    std::atomic<uint64_t> n[wxfeHoCount];
};
x_SlotT s_slots[kSlots];
std::atomic<uint32_t> s_nextSlot{0};
thread_local uint32_t t_slot = kSlots;   // not yet given one
std::atomic<uint64_t> s_direct[wxfeHoCount];   // given to the group at once
// What the statistics pass has given the group of the blocks' counts: the
// pass's own (relaxed atomics only so that a reader elsewhere may look).
std::atomic<uint64_t> s_folded[wxfeHoCount];

uint32_t x_Slot(void)
{
    if (t_slot == kSlots) {
        const uint32_t s = s_nextSlot.fetch_add(1, std::memory_order_relaxed);
        t_slot = s < kSlots - 1 ? s : kSlots - 1;
    }
    return t_slot;
}

// The answer's row of the statistics group, on the MainService thread
// (directly, or from the fold of the other threads' counts).
void x_ApplyAnswer(uint32_t a, uint64_t n)
{
    wxfeHitRoadX *rows = wxsmRow_wxfeHitRoadX(wxsmRootBlk_p.load(std::memory_order_acquire));
    if (!rows || a >= rows->hdr.Nelem || a >= wxfeHoCount) return;
    wxsmStatsGroupIncr(&rows[a].AnswerCount, a, n);
}

uint64_t x_Blocks(uint32_t reason)
{
    uint64_t sum = 0;
    for (const x_SlotT &s : s_slots) sum += s.n[reason].load(std::memory_order_relaxed);
    return sum;
}

void x_Count(uint32_t reason)
{
    if (!wxsmTcellOn() || wxtdThread_bInMainServiceThread()) {
        s_direct[reason].fetch_add(1, std::memory_order_relaxed);
        x_ApplyAnswer(reason, 1);
        return;
    }
    (void)x_Slot();
    std::atomic<uint64_t> &c = s_slots[t_slot].n[reason];
    if (t_slot == kSlots - 1) c.fetch_add(1, std::memory_order_relaxed);
    else c.store(c.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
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
// The first reason that holds from row *at on, among the rows of stages
// up to the last one given, or wxfeHoNone; nothing counted.  *at is left
// at the row that holds or where the next stage begins, so that a walk
// over the same facts, once the next stage's are known too, goes on from
// there: a stage's facts are all set before its rows are read, and never
// changed after.
//
// The rows are walked as one unrolled sequence, each row's test inlined:
// it runs for every request, and a call through the table per row cost
// more than the tests themselves.  Each row has its own entry into the
// sequence, so that a walk that goes on from a row starts there instead
// of passing every row before it again.
template <uint32_t I>
uint32_t x_WalkFrom(const wxfeHitFactsT *f, uint32_t *at, uint32_t last)
{
    if constexpr (I == kRows) {
        *at = kRows;
        return wxfeHoNone;
    } else {
        constexpr x_RowT r = x_Rows[I];
        if (r.stage > last) {   // the earlier stages qualify
            *at = I;
            return wxfeHoNone;
        }
        if (r.holds(f)) {
            *at = I;
            return r.reason;
        }
        return x_WalkFrom<I + 1>(f, at, last);
    }
}

using x_WalkFn = uint32_t (*)(const wxfeHitFactsT *, uint32_t *, uint32_t);
template <uint32_t... I>
constexpr std::array<x_WalkFn, kRows + 1> x_Entries(std::integer_sequence<uint32_t, I...>)
{
    return {&x_WalkFrom<I>...};
}
constexpr std::array<x_WalkFn, kRows + 1> kEntries = x_Entries(std::make_integer_sequence<uint32_t, kRows + 1>{});

uint32_t x_FirstReason(const wxfeHitFactsT *f, uint32_t *at, uint32_t last)
{
    return kEntries[*at < kRows ? *at : kRows](f, at, last);
}

// The first reason from row at on among every row the facts can answer,
// counted.
uint32_t x_Qualify(const wxfeHitFactsT *f, uint32_t at)
{
    const uint32_t reason = x_FirstReason(f, &at, f->bLookedUp ? 2 : 0);
    if (reason != wxfeHoNone || f->bLookedUp) x_Count(reason);
    return reason;
}

// Whether the fiber may take a request handed over for this reason with
// its head as parsed here: every row before the site's passed, so the
// fiber answers nothing before it resolves the site itself, and what was
// done to the record since the parse (the site's host and site names, the
// monitoring mark) the fiber does again from the same head; an answer
// formed on the record (the rows of stage 2) has changed more.
constexpr bool x_KeepsParse(uint32_t reason)
{
    uint32_t site = kRows;
    for (uint32_t i = 0; i < kRows; ++i) {
        if (x_Rows[i].reason == wxfeHoSite) site = i;
        if (x_Rows[i].reason == reason) return site < kRows && x_Rows[i].stage < 2;
    }
    return false;
}
static_assert(x_KeepsParse(wxfeHoEsi) && x_KeepsParse(wxfeHoMiss) && !x_KeepsParse(wxfeHoPing) &&
                  !x_KeepsParse(wxfeHoUnformed) && !x_KeepsParse(wxfeHoNone),
              "a parse is kept after the site's row and before the answer's");
}  // namespace

uint32_t wxfeHitRoadQualify(const wxfeHitFactsT *f) { return x_Qualify(f, 0); }

uint64_t wxfeHitRoadCount(uint32_t reason)
{
    if (reason >= wxfeHoCount) return 0;
    return x_Blocks(reason) + s_direct[reason].load(std::memory_order_relaxed);
}

uint32_t wxfeHitRoadFold(void)
{
    // The formed heads the hits asked for are made where the store is
    // written.
    wxfeStoredHeadTake(wxtdThread_bInMainServiceThread());
    uint32_t n = 0;
    for (uint32_t r = 0; r < wxfeHoCount; ++r) {
        const uint64_t sum = x_Blocks(r), done = s_folded[r].load(std::memory_order_relaxed);
        if (sum == done) continue;
        s_folded[r].store(sum, std::memory_order_relaxed);
        x_ApplyAnswer(r, sum - done);
        ++n;
    }
    return n;
}

int wxfeHitRoadPending(void)
{
    for (uint32_t r = 0; r < wxfeHoCount; ++r)
        if (x_Blocks(r) != s_folded[r].load(std::memory_order_relaxed)) return 1;
    return 0;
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

int wxfeEnvSwitchOn(const char *name)
{
    const char *v = getenv(name);
    return v && strcmp(v, "0") == 0 ? 0 : 1;
}

int wxfeHitRoadOn(void)
{
    // On unless switched off (MARLPOST_HIT_ROAD=0): the tests that
    // compare both roads run the fiber's road so.
    static const int on = wxfeEnvSwitchOn("MARLPOST_HIT_ROAD");
    return on;
}


namespace {
// A request read on a NetUser thread: the request record that the fiber's
// own code runs on (made as the fiber makes its own, in a memory context
// of the request that the thread makes and frees), the copy of the head
// that the parsed request points into, and, for a hit answered there,
// what the thread needs to end it.
struct x_ServeT {
    wxfeCtxT    ctx;
    wxfeCtxT   *conn;      // the connection's record: read only while the receive is claimed
    wxnetfbOp  *op;        // the fiber's receive, held until the answers are written
    wxnetiConT *con;
    uint32_t    restAt;    // where the bytes after the head start in the fiber's buffer
    uint32_t    rest;      // and how many there are
    uint64_t    sendMs;    // the send time-out
    uint32_t    keepSec;   // the receive time-out of a kept connection
    wxnetErrT   err;       // a failed write's
    // The room the answer's access-log lines hold in the thread's ring,
    // given back once they are written (none: logRing past the rings).
    uint32_t    logRing;
    uint64_t    logRoom;
    // The request's copy of the connection's execution-context id: the
    // fiber's record keeps the id itself and its texts.  With its wrap
    // string due the copy has texts of its own (ecidOwnTexts), formed only
    // if something on the road reads them and released with the record.
    wxlgECID    ecid;
    uint32_t    ecidOwnTexts;
    // The room for the parsed request, the answer's head and the texts its
    // headers refer to: the request always fits and most heads do, and so
    // need no allocation of their own.
    alignas(8) char room[2048 + 4608];
};

// A new record zeroed except where it is written before it is read: the
// request part (made whole again by the request's own start), the arrays
// that counts or bits guard (the local headers' nodes and numbers, the
// processor nodes, the excluded names, the send vector's entries), the
// texts copied from the connection, and the room handed out as it is
// written.  Nearly four of its five kilobytes, zeroed for every hit only
// to be written over.
//
// The stretches to zero are found once, from the first record: the
// fields lie where they lie in every record.  A kept span shorter than a
// few cache lines is zeroed with its neighbours instead (zero is as good
// a value as any for what is written before it is read): one fill over it
// costs fewer instructions than a fill call on either side of it.
struct x_GapT {
    uint32_t at, len;
};
struct x_GapsT {
    uint32_t n;      // 0: the spans were out of order, the whole record is zeroed
    x_GapT   gap[16];
};

x_GapsT x_FindGaps(const x_ServeT *s)
{
    struct SpanT {
        const void *at;
        size_t      len;
    };
    const wxfeCtxT *c = &s->ctx;
    // In the order of the record's fields.
    const SpanT keep[] = {
        {&c->req, sizeof c->req},
        {c->localHdrNodes, sizeof c->localHdrNodes},
        {c->localNumbers, sizeof c->localNumbers},
        {c->localAddrText, sizeof c->localAddrText},
        {c->remoteAddrText, sizeof c->remoteAddrText},
        {c->procNodes, sizeof c->procNodes},
        {c->writevParams.firstChunk.iov, sizeof c->writevParams.firstChunk.iov},
        {c->writevParams.firstChunk.docBuf, sizeof c->writevParams.firstChunk.docBuf},
        {c->excluded, sizeof c->excluded},
        {c->excludedLen, sizeof c->excludedLen},
        {c->excludedHead, sizeof c->excludedHead},
        {c->excludedNext, sizeof c->excludedNext},
        {s->room, sizeof s->room},
    };
    static_assert(sizeof keep / sizeof keep[0] < sizeof(x_GapsT::gap) / sizeof(x_GapT), "a gap before each span and one after");
    constexpr size_t kWorthKeeping = 256;
    const char *const base = reinterpret_cast<const char *>(s);
    x_GapsT g{};
    size_t from = 0;
    for (const SpanT &k : keep) {
        const size_t at = static_cast<size_t>(static_cast<const char *>(k.at) - base);
        if (at < from) {
            wxdgasrt(__LINE__, __FILE__, wxdgasrtStr, "record spans out of order", wxdgasrtEnd);
            return x_GapsT{};
        }
        if (k.len < kWorthKeeping) continue;   // zeroed with the gap around it
        if (at > from) g.gap[g.n++] = x_GapT{static_cast<uint32_t>(from), static_cast<uint32_t>(at - from)};
        from = at + k.len;
    }
    if (from < sizeof *s) g.gap[g.n++] = x_GapT{static_cast<uint32_t>(from), static_cast<uint32_t>(sizeof *s - from)};
    return g;
}

void x_ZeroRecord(x_ServeT *s)
{
    static const x_GapsT gaps = x_FindGaps(s);
    char *const base = reinterpret_cast<char *>(s);
    if (gaps.n == 0) {
        memset(base, 0, sizeof *s);
        return;
    }
    for (uint32_t i = 0; i < gaps.n; ++i) memset(base + gaps.gap[i].at, 0, gaps.gap[i].len);
}

// The record in a new request context, set up as the fiber sets up its
// own for a request on this connection, with room for extra bytes right
// after it in the same block (the copy of the head); null when memory is
// short.
x_ServeT *x_NewRecord(const wxfeCtxT *conn, uint32_t extra)
{
    wxmmCtx *mctx = wxmmCreatePoolCtxF(wxmmUsageRequest, 16384, nullptr, WXMM_COMMENT);
    if (!mctx) return nullptr;
    x_ServeT *s = static_cast<x_ServeT *>(
        wxmmMallocF(mctx, wxmmRequestLen(uint64_t{sizeof(x_ServeT)} + extra), nullptr, WXMM_COMMENT));
    if (!s) {
        wxmmParkCtxF(mctx, WXMM_COMMENT);
        return nullptr;
    }
    x_ZeroRecord(s);
    s->logRing = UINT32_MAX;
    wxfeCtxT *c = &s->ctx;
    c->roomAt = s->room;
    c->roomLeft = sizeof s->room;
    c->magic = wxfeCtxMagic;
    c->connCtx = mctx;
    c->con = conn->con;
    c->req.ppiPort = conn->req.ppiPort;
    c->req.osIndex = -1;
    c->req.trans.ttConnStartTime = conn->req.trans.ttConnStartTime;
    c->req.clientScheme = conn->req.clientScheme;
    c->clientAddr = conn->clientAddr;
    c->localAddr = conn->localAddr;
    memcpy(c->remoteAddrText, conn->remoteAddrText, sizeof c->remoteAddrText);
    memcpy(c->localAddrText, conn->localAddrText, sizeof c->localAddrText);
    c->bFirstRequest = conn->bFirstRequest;
    c->req.memCtx = mctx;
    if (!wxfeInitReqParams(c, 0)) {
        wxmmParkCtxF(mctx, WXMM_COMMENT);
        return nullptr;
    }
    return s;
}

// The pin and the hold of what the record answered from, given back
// through the store's calls.
void x_Release(x_ServeT *s)
{
    wxfeReqT *req = &s->ctx.req;
    if (req->pLocalBufferList) {
        (void)Cache_ReleaseDocumentBufferList(req->pLocalBufferList);
        req->pLocalBufferList = nullptr;
    }
    if (req->qDocument) {
        wxcaUnpinDocument(req->qDocument);
        req->qDocument = nullptr;
    }
}

void x_Free(x_ServeT *s)
{
    if (s->logRoom) wxlgThreadLineUnreserve(s->logRing, s->logRoom);
    s->logRoom = 0;
    if (s->ecidOwnTexts) wxlgFreeEcidWrapStrings(&s->ecid);
    s->ecidOwnTexts = 0;
    // A page assembled here gives back its fragments' pins and holds
    // (the road starts no fetch, so none is left to wait for).
    if (s->ctx.pPPC || s->ctx.pEsiTreeRefs) (void)wxfeEsiCleanup(&s->ctx);
    x_Release(s);
    Net_WritevParams_Destroy(&s->ctx.writevParams);
    // The emptied context waits for the thread's next hit, which takes it
    // back instead of making one (the memory manager counts it freed).
    wxmmParkCtxF(s->ctx.req.memCtx, WXMM_COMMENT);
}

// A request handed over to the fiber with its head as parsed here: the
// fiber's record takes the parsed request and the request memory it lies
// in (wxfeTakeHandedRequest), so that the head is neither received nor
// parsed again.  What the site's resolution wrote into it and what was
// derived from its target under the settings of now are forgotten: the
// fiber finds them again, under the settings it reads.  The pin and the
// hold go back; the rest of the record stays, unused, in that memory.
void x_HandOver(wxfeCtxT *conn, x_ServeT *s)
{
    wxhtreqT *hr = s->ctx.req.trans.pRequest;
    const wxtx none{0, nullptr};
    (void)wxhtreqSetHostName(hr, &none);
    (void)wxhtreqSetSiteName(hr, &none);
    if (const wxtx *u = wxhtreqGetURI(hr)) {
        const wxtx same = *u;
        (void)wxhtreqSetURIInPlace(hr, &same);
    }
    if (s->logRoom) wxlgThreadLineUnreserve(s->logRing, s->logRoom);
    s->logRoom = 0;
    x_Release(s);
    Net_WritevParams_Destroy(&s->ctx.writevParams);
    conn->pHandedRequest = hr;
    conn->handedRestAt = s->restAt;
}

// The site of a parsed request, resolved by the fiber's own resolution on
// the record, and whether the site needs anything of a fiber.  Left
// unresolved where the resolution would use what belongs to the
// MainService thread or where the request is rewritten before its site is
// known: sites with URL prefixes (the path is normalised in the
// MainService thread's URI buffer), a URI a rewrite rule applies to and
// user-agent remapping.
const XMLCfg_SiteCfgT *x_SiteFacts(wxfeReqT *req, wxfeHitFactsT *f)
{
    f->bSiteResolved = 0;
    if (globalCfg.numSitesWithUrlPrefix > 0 || globalCfg.routingOnly) return nullptr;
    const XMLCfg_GlobalCachingRulesT *g = globalCfg.globalCachingRules;
    if (g && g->numUserAgentRemapRules > 0) return nullptr;
    // The built-in monitoring rules exist on every node that monitors, so
    // only a request that a rule would rewrite goes to the fiber.
    if (wxfeurwtRuleApplies(req)) return nullptr;
    const int resolved = wxfevhResolveSiteNameAndConfig(req);
    const XMLCfg_SiteCfgT *site = req->siteCfg;
    // The fiber drops a fragment identifier before it forms the key.
    if (resolved) wxfeRemoveFragmentID(req);
    if (!resolved || !site || site == wxfevhUndefinedSite()) return nullptr;
    f->bSiteResolved = 1;
    f->bNeedsFiber = site->hasRequestFilters || site->siteAuthentication || site->clientCert == 1 ||
                     (site->siteSSLOnlyPrefix && *site->siteSSLOnlyPrefix);
    return site;
}

// What the fiber answers itself before the site is resolved, or changes
// in the head: another HTTP version, the asterisk target, a target that is
// neither a path nor an absolute URI, an absolute target naming another
// host, an HTTP/1.1 request without Host; the ping header, the
// inter-cache header, an execution-context id and the client-certificate
// headers (stripped, or passed on from a terminator or a cluster member);
// and what the fiber's answer adds from state of the
// MainService thread: debug text, the connection's request log.
void x_HeadFacts(const wxfeCtxT *conn, const HTTP_PortInfo *port, wxhtreqT *hr, wxfeHitFactsT *f)
{
    const wxhtvsnT *vsn = wxhtreqGetHttpVersion(hr);
    const wxtx *uri = wxhtreqGetURI(hr);
    const bool http11 = vsn && vsn->major == 1 && vsn->minor >= 1;
    f->bBadForm = !vsn || vsn->major != 1 || (uri && uri->len == 1 && uri->ptr[0] == '*') ||
                  !wxfeTargetFormKnown(hr) || !wxfeHostAgreesWithTarget(hr) || (http11 && !wxhtreqFindHeader(hr, wxhtH_Host));
    f->bPing = wxhtreqFindHeader(hr, wxhtH_TavrinMarlpostPing) != nullptr;
    const wxtx *icc = wxhtreqGetICCHeader(hr);
    f->bInterCache = !wxtxIsMissingOrEmpty(icc);
    f->bRequestId = wxhtreqFindHeader(hr, wxhtH_TavrinECID) != nullptr ||
                    wxhtreqFindHeader(hr, wxhtH_ECIDContext) != nullptr;
    uint32_t ssl = port->treatAsSsl != 0;
    // The first letter in either case settles most names without a call.
    for (const wxhthdrItemT *it = hr->headers.head; it && !ssl; it = it->next)
        ssl = it->name.len >= 4 && (it->name.ptr[0] | 0x20) == 's' && strncasecmp(it->name.ptr, "SSL-", 4) == 0;
    f->bClientCertHdrs = ssl;
    f->bCookieCache = globalCfg.cookieCacheOn && !globalCfg.routingOnly && port->sslCtx != nullptr;
    f->bRequestLog = conn->reqLog != nullptr;
    const XMLCfg_SecurityT *sec = globalCfg.security;
    f->bDebugText = wxhtreqMQDebug(hr) == 1 || (sec && sec->debugInfoHtmlComment);
}

// The document's part of the facts: the basic key as the fiber forms it,
// the reader lookup, the hold of the one version's list and the reader's
// serve decision over it.  The pin and the hold stay in the record
// (qDocument, pLocalBufferList) for its answer; whoever ends the record
// gives them back.
void x_DocumentFacts(const XMLCfg_SiteCfgT *site, wxfeCtxT *c, wxfeHitFactsT *f)
{
    wxfeReqT *req = &c->req;
    wxhtreqT *hr = req->trans.pRequest;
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
    // The key is looked up with and dropped here, while the request lives.
    po.bKeyBorrowsUri = 1;
    wxcaKeyT key{};
    key.memCtx = req->memCtx;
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
    req->qDocument = doc;
    // The slot of a plain document is its basic key's, as the fiber's
    // lookup gives it: whether the hit is of an owned document.
    req->ownerSlotIndex = static_cast<int32_t>(doc->ownerSlotIndex % WXCL_NUM_SLOTS);
    f->docType = doc->docType;
    f->bValidated = doc->bNeedsSecurityValidation || doc->bNeedsVersionValidation;
    f->bAvailability = doc->docSource == wxcaDocSourceServiceAvail;
    // Single sign-on looks at the request's cookies and at the document's
    // state in its own tables; a request without cookies for a document it
    // does not guard is served as it would be without it.
    f->bSso = !wxssoAllDisabled && (wxhtreqFindHeader(hr, wxhtH_Cookie) != nullptr || doc->ssoState.load(std::memory_order_relaxed) != 0);
    wxcaDocBufListT *held = nullptr;
    const int hc = wxcaReaderHoldList(doc, &held);
    if (hc == wxcaLookupBusy) f->bStoreBusy = 1;
    f->bNoBody = held == nullptr;
    f->decision = static_cast<uint32_t>(Heuristics_ReaderDecision(doc, held));
    if (!held) return;
    req->pLocalBufferList = held;
    // The fiber's road sends it to the origin (wxfeCacheComposeKeyAndLookup).
    f->bRuleCopyRefused = !wxpoRuleCopyAnswers(hr, site, doc, held->response);
    // A body with markup is assembled, whatever the fiber then makes of
    // it; a body stored compressed for a client that does not take gzip
    // needs its identity copy, which the fiber makes for the first such
    // client and which is taken here once it is there; the older session
    // tags take the client's session values.
    // One the road assembles itself is answered here as a plain hit is.
    f->esiType = (held->esiType != 0 || (held->featureMask & wxpoFeatEsi) != 0) && !wxfeEsiRoadTakes(c);
    f->bNeedsIdentity = held->bBodyCompressed && !wxfeClientAcceptsGzip(hr) &&
                        (held->httpContentLengthBeforeCompression < 0 ||
                         !held->identityCopy.load(std::memory_order_acquire));
    f->bSessionTags = held->featureMask == wxpoFeatOwnTags && !held->bBodyCompressed;
    // The monitoring cookie is decided as the fiber decides it once the
    // lookup is done; the script goes with the node's switch.
    wxfeEumLookupDone(c);
    f->bMonitoring = req->bAddVindlerCookie || globalCfg.vindlerOnPerNode;
}

// The answer of a fresh hit formed on the record by the fiber's own
// response decision, processors and head: 1 when the send vector holds
// all of it.
int x_FormAnswer(wxfeCtxT *c)
{
    wxfeReqT *req = &c->req;
    req->nCacheStatus = wxfeCsFreshHit;
    req->bIsBasicKey = 1;
    (void)wxfeDoneLookupCache(c);
    int32_t next = wxfeStateMakeDecisionFromResponseHeaders(c, 0);
    if (next == wxfeStProcessResp) next = wxfeFormResponse(c, wxfeStProcessResp);
    // A page with markup is assembled here by the fiber's own walk, unless
    // its answer is compressed on its way out (in the fiber's send rounds).
    const bool page = next == wxfeStESIInit;
    if (page && !c->streamList.head) next = wxfeEsiRoadAssemble(c);
    const int formed =
        next == wxfeStSendResp && !c->streamList.head && c->bProcessResponseCompleted && req->pLocalBufferList;
    if (formed && page) wxfeEsiRoadServed(c);
    return formed;
}

// The room of the answer's access-log lines in the thread's ring, held
// in the record: 1 held (or no line will be written), 0 none now.  Every
// log the request might write to is counted, each at its longest line.
int x_ReserveLogRoom(x_ServeT *s)
{
    if (!wxfeWantsLogLines(&s->ctx)) return 1;
    uint64_t need = 0;
    for (int32_t i = 0; i < g_HTTPConfig.nNumConnLogFiles; ++i) {
        const LogFileInfo *log = g_HTTPConfig.pConnLogFiles ? g_HTTPConfig.pConnLogFiles[i] : nullptr;
        if (log) need += wxlgThreadLineNeed(log->lineSize);
    }
    if (need == 0) return 1;
    uint32_t ring = 0;
    if (wxlgThreadLineReserve(need, &ring) != 1) return 0;
    s->logRing = ring;
    s->logRoom = need;
    return 1;
}

// The answer for a request, in the event log at trace level: the reason
// for each request, readable while the server runs.
void x_Report(wxhtreqT *hr, uint32_t reason)
{
    if (!wxlgReportWanted(wxlgModFrontend, wxlgSevTrace)) return;
    const wxtx *h = wxhtreqGetHost(hr);
    const wxtx *u = wxhtreqGetRelativeURI(hr, 0);
    const bool hv = h && h->ptr && h->ptr != WXTX_ALL_ONES_PTR, uv = u && u->ptr && u->ptr != WXTX_ALL_ONES_PTR;
    // The path only: a query may carry what must not reach the log (a
    // re-POST key, credentials).
    uint32_t path = uv ? u->len : 0;
    if (uv)
        if (const void *q = memchr(u->ptr, '?', u->len)) path = static_cast<uint32_t>(static_cast<const char *>(q) - u->ptr);
    wxlgReport_Inform(11377, wxlgModFrontend, wxlgSevTrace, hv ? static_cast<int>(h->len) : 0, hv ? h->ptr : "",
                      static_cast<int>(path), uv ? u->ptr : "", wxfeHoText[reason]);
}

// The request of a whole head at the start of buf, parsed into a new
// record, judged, counted and reported: the record of a fresh hit whose
// answer is formed (serve 1 only), else null; 0 in *whole when the bytes
// are not one whole, valid head (the fiber reads on and answers as
// always, and nothing is counted).
x_ServeT *x_Request(wxfeCtxT *conn, const char *buf, uint32_t bytes, int serve, int *whole)
{
    *whole = 0;
    // Blank lines before a request are skipped, as the fiber skips them.
    uint32_t skip = 0;
    while (skip < bytes && (buf[skip] == '\r' || buf[skip] == '\n')) ++skip;
    const HTTP_PortInfo *port = conn->req.ppiPort;
    if (skip == bytes || !port) return nullptr;
    // The parsed request points into its text: a copy of the record's
    // own, in the record's block, so that nothing of it lies in the
    // fiber's buffer.
    const uint32_t n = bytes - skip;
    x_ServeT *s = x_NewRecord(conn, n);
    if (!s) return nullptr;
    wxfeCtxT *c = &s->ctx;
    wxfeReqT *req = &c->req;
    wxhtreqT *hr = req->trans.pRequest;
    wxdtGetTimeVal(&req->trans.ttStartTime);
    c->reqStartUs = wxdtGetCurrentMicrosecondCounter();
    char *text = reinterpret_cast<char *>(s + 1);
    memcpy(text, buf + skip, n);
    uint32_t left = n;
    // What the parser refuses the fiber's own parse reports.
    wxhtQuietParse = 1;
    const int rc = wxhtreqFromOwnBuffer(hr, text, &left);
    wxhtQuietParse = 0;
    if (rc != wxhtOK) {
        x_Free(s);
        return nullptr;
    }
    *whole = 1;
    wxdtGetTimeVal(&req->trans.ttStartTimeLastByte);
    c->bRequestLineSet = 1;
    c->nReqLen = bytes;
    s->restAt = bytes - left;
    s->rest = left;
    wxfeHitFactsT f{};
    uint32_t at = 0;   // the rows walked so far
    f.portType = port->portType;
    f.bTls = port->sslCtx != nullptr;
    // A HEAD is its GET here as on the fiber's road; its answer is formed
    // as the GET's, less the body.
    if (f.portType == XMLCfg_PortNorm) wxfeHeadAsGet(hr);
    f.methodType = wxhtreqGetMethodType(hr);
    f.bHasBody = wxhtreqGetContentLength(hr) > 0 || wxhtreqFindHeader(hr, wxhtH_TransferEncoding) != nullptr;
    f.bHandoff = static_cast<uint32_t>(wxfeHandoffIsTarget(hr, port));
    x_HeadFacts(conn, port, hr, &f);
    if (f.portType == XMLCfg_PortNorm) {
        req->resultCell[0] = wxfeKindClient;
        wxhtreqSetHasVindler(hr, wxhtreqFindHeader(hr, wxhtH_Vindler) != nullptr);
        wxhtQuietParse = 1;
        const XMLCfg_SiteCfgT *site = x_SiteFacts(req, &f);
        wxhtQuietParse = 0;
        // The store is asked only for a request that qualifies so far.
        if (site && x_FirstReason(&f, &at, 0) == wxfeHoNone) x_DocumentFacts(site, c, &f);
        if (serve && f.bLookedUp && x_FirstReason(&f, &at, 1) == wxfeHoNone) {
            if (conn->pECID) {
                // The id the fiber made for this request when it started
                // waiting for it, taken as the fiber takes it.  Its texts
                // stay the connection's: a request that brings an id of
                // its own (which would replace them) is the fiber's.
                // An access log that shows the request's id header needs
                // the header, and so the wrap string, which the
                // connection's record forms in its own block.
                wxlgECID *rec = conn->pECID;
                const int shown = g_HTTPConfig.bAccessLogOn && g_HTTPConfig.bEcidHeaderInAccessLog;
                if (shown) wxlgEcidSettle(rec);
                s->ecid = *rec;
                c->pECID = &s->ecid;
                if (s->ecid.isWrapDue) {
                    s->ecid.QevBaseEcidCtxDsc = WXTX_NULL;
                    s->ecid.QevSrvrEcidCtxDsc = WXTX_NULL;
                    s->ecidOwnTexts = 1;
                    (void)wxfeTakeEcidUnshown(c, hr);
                } else {
                    wxfeTakeEcid(c, hr);
                }
            }
            if (!x_FormAnswer(c)) f.bUnformed = 1;
            else if (!x_ReserveLogRoom(s)) f.bNoLogRoom = 1;
        }
    }
    const uint32_t reason = x_Qualify(&f, at);
    x_Report(hr, reason);
    if (reason != wxfeHoNone || !f.bLookedUp || !serve) {
        // The fiber drops a fragment identifier later than the road does
        // (which keeps the target as it came as the original): a target
        // the road has changed so is parsed again there.
        const wxtx *target = wxhtreqGetURI(hr), *orig = wxhtreqGetOrigURI(hr);
        if (serve && x_KeepsParse(reason) && target == orig) x_HandOver(conn, s);
        else x_Free(s);
        return nullptr;
    }
    // The hit counts toward the record's popularity as the fiber's lookup
    // counts it; a request handed over is counted by the fiber's own.
    wxcaDocT *doc = req->qDocument;
    wxcaBumpPopularity(&doc->popularity, &doc->lastCacheHitTimestamp,
                       static_cast<int64_t>(statistics_timerCount.load(std::memory_order_relaxed)));
    return s;
}

void x_Ended(x_ServeT *s);

// The send vector's next batch (the first with first 1) to the client; at
// its end, or when the connection refuses it, the answer has ended.
void x_SendComp(wxnetiConT *, uint32_t bytes, wxnetErrT *err, void *data);

uint32_t x_SendBatch(x_ServeT *s, int first)
{
    wxfeCtxT *c = &s->ctx;
    WriteV_Params *v = &c->writevParams;
    uint32_t more = 0;
    const uint64_t batch = first ? wxfeStartSending(c, &more) : Net_WritevParams_MoveToNextIOVector(v, &more);
    if (batch == 0) return WXNET_OK;
    wxnetErrT e;
    const uint32_t rc = wxnetSendv(s->con, v->ioVectors, v->iovLength, static_cast<uint32_t>(batch), s->sendMs,
                                   x_SendComp, s, nullptr, &e);
    if (rc == WXNET_QUEUED) return rc;
    s->err = e;
    if (s->err.pri == 0) {
        s->err.cmd = WXNET_CMD_SEND;
        s->err.pri = rc;
    }
    return rc;
}

void x_SendComp(wxnetiConT *, uint32_t bytes, wxnetErrT *err, void *data)
{
    x_ServeT *s = static_cast<x_ServeT *>(data);
    s->ctx.transferCount = bytes;
    wxfeCountSent(&s->ctx);
    if (err && err->pri != 0) {
        s->err = *err;
        x_Ended(s);
        return;
    }
    if (x_SendBatch(s, 0) != WXNET_QUEUED) x_Ended(s);
}

uint32_t x_Look(wxfeCtxT *conn, wxnetfbOp *op, char *buf, uint32_t *bytes);

// The answer went out whole, or the connection failed under it: the hit
// is counted and logged as the fiber counts and logs it, pin and hold go
// back, and the receive goes on: to the next request in the buffer, to a
// new receive on a kept connection, or to the fiber.
void x_Ended(x_ServeT *s)
{
    wxfeCtxT *c = &s->ctx;
    wxfeReqT *req = &c->req;
    wxnetfbOp *op = s->op;
    // Claimed, the fiber stays blocked and its connection's id texts, which
    // the line shows, stay where they are until the receive goes on.  A
    // fiber that has let go is being torn down with its connection: the
    // line is written without the id.
    const int claimed = wxnetfbLookClaim(op);
    if (!claimed) c->pECID = nullptr;
    const int failed = s->err.pri != 0;
    if (failed) {
        if (!req->bHaveCompleteResponse) req->bClientAbortedConn = 1;
        Serv_HandleConn_NetError(req->ppiPort ? req->ppiPort->port : 0, &s->err, "client response", 1,
                                 static_cast<int>(c->bFirstRequest));
    }
    wxfeCountRequestEnd(c);
    if (wxfeWantsLogLines(c)) (void)wxfeLogRequestLines(c, 1);
    wxfeCountRequestRules(c);
    wxnetfpCountSiteRequest();
    if (g_HTTPState.ADITerminationReason.load() == 2) req->trans.keepAlive = wxfeKAClose;
    const int keep = !failed && req->trans.keepAlive == wxfeKAKeep && !c->bCloseAfterResponse;
    const wxnetErrT err = s->err;
    const wxdtTimeVal ended = req->trans.ttEndTime;
    const uint32_t restAt = s->restAt, rest = s->rest, keepSec = s->keepSec;
    wxfeCtxT *conn = s->conn;
    x_Free(s);
    if (!claimed) {
        wxfeHitRoadLeave();
        wxnetfbLookDeliver(op, 0, 0, nullptr);
        return;
    }
    conn->bFirstRequest = 0;
    if (failed) {
        wxfeHitRoadLeave();
        wxnetfbLookDeliver(op, 1, 0, &err);
        return;
    }
    if (!keep) {
        // The fiber closes the connection as after any answer that ends it.
        wxfeHitRoadLeave();
        wxnetErrT closed{};
        closed.cmd = WXNET_CMD_RECV;
        closed.pri = WXNET_CLOSED;
        wxnetfbLookDeliver(op, 1, 0, &closed);
        return;
    }
    // The next request starts as on the fiber: its own id, timed from the
    // end of this one (the configuration it reads is still the road's).
    conn->req.trans.ttEndTime = ended;
    wxfeNextRequestEcid(conn);
    wxfeHitRoadLeave();
    if (rest) {
        memmove(op->lookBuf, op->lookBuf + restAt, rest);
        uint32_t n = rest;
        if (x_Look(conn, op, op->lookBuf, &n) == WXNET_LOOK_HELD) wxnetfbLookKeep(op);
        else wxnetfbLookDeliver(op, 1, n, nullptr);
        return;
    }
    wxnetRoomMark(conn->con, WXNET_ROOM_IDLE);
    wxnetfbLookRecv(op, keepSec);
}

// The look at the bytes at the start of buf, with the fiber's receive
// claimed: WXNET_LOOK_HELD when a fresh hit is being answered here (the
// thread stays in the road until its answer has ended), else
// WXNET_LOOK_PASS with the bytes left as they are.
uint32_t x_Look(wxfeCtxT *conn, wxnetfbOp *op, char *buf, uint32_t *bytes)
{
    if (!wxfeHitRoadEnter()) {
        // The settings are about to change: the fiber reads them after.
        wxfeHitFactsT f{};
        f.bReconfPending = 1;
        (void)wxfeHitRoadQualify(&f);
        return WXNET_LOOK_PASS;
    }
    int whole = 0;
    x_ServeT *s = x_Request(conn, buf, *bytes, op != nullptr, &whole);
    if (!s) {
        wxfeHitRoadLeave();
        return WXNET_LOOK_PASS;
    }
    s->conn = conn;
    s->op = op;
    s->con = conn->con;
    s->sendMs = uint64_t{wxfeClientSendTimeout()} * 1000u;
    s->keepSec = wxfeKeepAliveTimeout() + 1;
    wxnetRoomMark(conn->con, WXNET_ROOM_BUSY);
    if (x_SendBatch(s, 1) == WXNET_QUEUED) return WXNET_LOOK_HELD;
    // Refused before a byte went out: the fiber finds the connection as
    // it is and answers as it would have.
    x_Free(s);
    wxfeHitRoadLeave();
    return WXNET_LOOK_PASS;
}
}  // namespace

uint32_t wxfeHitRoadLook(void *arg, wxnetfbOp *op, char *buf, uint32_t *bytes)
{
    wxfeCtxT *ctx = static_cast<wxfeCtxT *>(arg);
    if (!ctx || ctx->magic != wxfeCtxMagic) {
        wxdgasrt(__LINE__, __FILE__, wxdgasrtStr, "hit road look without its connection", wxdgasrtEnd);
        return WXNET_LOOK_PASS;
    }
    return x_Look(ctx, op, buf, bytes);
}
