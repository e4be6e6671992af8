// Monitoring-service publishing: change notices on the counting threads,
// value pulls and group refreshes on the library's thread, the entry hook
// that adopts that thread, and the diagnostic self test.
//
// Counters and operation flags are read and written as relaxed atomics;
// texts and message rings are read under the statistics lock, which their
// writers and the display pass hold too.
#include "wxsmqev.h"

#include <cstring>
#include <mutex>

#include "memmgr/wxmm.h"
#include "utl/wxut.h"

std::atomic<uint64_t> wxsmQevNoticeCount{0};
std::atomic<int32_t> wxsmQevNoticesInFlight{0};
int64_t wxsmQevSelfTestValue = 512;

namespace {
// The scratch text of string updates: grows with the longest text and
// goes with the publishing memory context.
char *s_pBuf = nullptr;
std::mutex s_bufLock;

constexpr uint32_t kStackRender = 512;
constexpr uint32_t kTimeText = 80;

uint32_t x_Ops(const uint32_t &w)
{
    return std::atomic_ref<uint32_t>(const_cast<uint32_t &>(w)).load(std::memory_order_relaxed);
}
void x_OpsSet(uint32_t &w, uint32_t bit) { std::atomic_ref<uint32_t>(w).fetch_or(bit, std::memory_order_relaxed); }
void x_OpsClear(uint32_t &w, uint32_t bit) { std::atomic_ref<uint32_t>(w).fetch_and(~bit, std::memory_order_relaxed); }

vuxStateT *x_State(void *const &slot)
{
    return static_cast<vuxStateT *>(std::atomic_ref<void *>(const_cast<void *&>(slot)).load(std::memory_order_acquire));
}

// A notice holds its state from the switch test to the library's call;
// whoever destroys states first takes them out of reach (switch off, or
// the slot cleared) and then waits for the notices in flight, so that none
// hands the library a state it has just freed.  Both sides use
// sequentially consistent order: either the notice sees the cleared slot
// or the destroyer sees the notice.
struct x_NoticeGuard {
    x_NoticeGuard() { wxsmQevNoticesInFlight.fetch_add(1, std::memory_order_seq_cst); }
    ~x_NoticeGuard() { wxsmQevNoticesInFlight.fetch_sub(1, std::memory_order_release); }
};
vuxStateT *x_StateSeq(void *const &slot)
{
    return static_cast<vuxStateT *>(std::atomic_ref<void *>(const_cast<void *&>(slot)).load(std::memory_order_seq_cst));
}

const char *x_Title(const char *t) { return t ? t : ""; }

int x_HasText(const GTextT *t, uint64_t len)
{
    return len != 0 && t->Buffer && t->Buffer != reinterpret_cast<const char *>(~static_cast<uintptr_t>(0));
}

uint64_t x_TextLen(const GTextT *t)
{
    return std::atomic_ref<uint64_t>(const_cast<uint64_t &>(t->nBufferLen)).load(std::memory_order_relaxed);
}

int32_t x_Len(uint64_t n) { return wxmmRequestLen(n); }

// What a numeric statistic or vector element answers.
int64_t x_Numeric(const GStatsT *s)
{
    if ((s->Flags & (WXSM_DEF_FLAG_TIMED | WXSM_DEF_FLAG_RECENT | WXSM_DEF_FLAG_RPS)) == WXSM_DEF_FLAG_RECENT &&
        s->pAstat)
        return wxsmQevRecent(s);
    return static_cast<int64_t>(wxsmStatGet(s->curSinceReset));
}

int x_Publishing(uint32_t flags) { return (flags & WXSM_DEF_FLAG_PUBLISHED) && wxsmQevSwitchOn(); }

// Renders through a display callback into a stack buffer or, for a long
// text, a block of the publishing context; pushes the result.
struct x_RenderT {
    char     stack[kStackRender];
    char    *buf;
    uint32_t size;
};
void x_RenderBegin(x_RenderT *r, uint64_t textLen)
{
    r->buf = r->stack;
    r->size = kStackRender - 1;
    if (!textLen) return;
    const uint32_t want = wxsmQevCtxOptimal(x_Len(2 * textLen + 1));
    if (want < kStackRender) {
        r->size = want;
        return;
    }
    char *heap = static_cast<char *>(wxsmQevCtxAlloc(static_cast<int32_t>(want)));
    if (!heap) return;
    r->buf = heap;
    r->size = want;
}
void x_RenderEnd(x_RenderT *r, void *state, int n)
{
    if (n < 0) n = 0;
    if (static_cast<uint32_t>(n) > r->size - 1) n = static_cast<int>(r->size - 1);
    r->buf[n] = '\0';
    wxsmQevStateUpdateStr(state, r->buf, static_cast<uint32_t>(n));
    if (r->buf != r->stack) wxsmQevCtxFree(r->buf);
}
}  // namespace

// ---------------------------------------------------------------------------
// Change notices

void wxsmQevNotifyWXSM(GStatsT *stat)
{
    wxsmQevNoticeCount.fetch_add(1, std::memory_order_relaxed);
    if (!stat || !(stat->Flags & WXSM_DEF_FLAG_PUBLISHED) || !(g_wxsmQevCtx.flags.load() & wxsmQevFlagOn)) return;
    x_NoticeGuard held;
    if (!wxsmQevSwitchOn()) return;
    vuxStateT *state = x_StateSeq(stat->pQevState);
    if (!state) return;
    x_OpsSet(stat->Operations, WXSM_OPT_FLAG_NOTIFIED);
    wxsmQevTrace("QEV invalidating metric %s (stat:%p state:%p) storing %ld\n", x_Title(stat->Descrip),
                 static_cast<void *>(stat), static_cast<void *>(state),
                 static_cast<long>(wxsmStatGet(stat->curSinceReset)));
    (void)vuxSensorInvalidate(state);
}

namespace {
void x_NotifyText(GTextT *t)
{
    if (!t || !(t->Flags & WXSM_DEF_FLAG_PUBLISHED)) return;
    x_NoticeGuard held;
    if (!wxsmQevSwitchOn()) return;
    vuxStateT *state = x_StateSeq(t->pQevState);
    if (!state) return;
    x_OpsSet(t->Operations, WXSM_OPT_FLAG_NOTIFIED);
    (void)vuxSensorInvalidate(state);
}
}  // namespace

void wxsmQevNotifyWXSN(GTextT *rowName) { x_NotifyText(rowName); }
void wxsmQevNotifyWXSB(GTextT *text) { x_NotifyText(text); }

void wxsmQevAwaitNotices(void)
{
    // A notice is a few instructions and one short library call: yielding
    // until the last one leaves takes microseconds.
    while (wxsmQevNoticesInFlight.load(std::memory_order_seq_cst) != 0) wxtdThread_Yield();
}

// ---------------------------------------------------------------------------
// Pulls

void wxsmQevForeignBeginExec(void)
{
    // Only the library's thread pulls, so only it touches the record
    // until shutdown has ended that thread.
    // Not while the start-up still binds the thread layer's rows: the
    // binding writes every slot's.
    if (!g_wxsmQevCtx.pThread && !wxtdThread_ThreadStatsPending())
        g_wxsmQevCtx.pThread = wxtdThread_NewF(wxtdTypeForeign, wxtdCompMonitor, nullptr, nullptr, WXMM_COMMENT);
    StatsReqCtx.activityCountdown.store(60 * static_cast<int64_t>(statistics_timerIntervalsPerSecond),
                                        std::memory_order_relaxed);
    // A pull reads every figure the other threads counted before it.
    if (bWxsmFormatNeeded.load(std::memory_order_relaxed)) wxsmExecuteFormat();
    else wxsmTcellSync();
}

int64_t wxsmQevRecent(const GStatsT *stat)
{
    const AStatsT *a = stat->pAstat;
    if (!a) return static_cast<int64_t>(wxsmStatGet(stat->curSinceReset));
    uint32_t at = wxCurSecIndex.load(std::memory_order_relaxed);
    if (at >= wxsmSecSlots) at = 0;
    uint64_t prev = wxsmStatGet(a->Timed[0]);
    uint64_t figure = 0;
    for (uint32_t step = 0; step < wxsmSecSlots; ++step) {
        const uint64_t v = wxsmStatGet(a->Timed[at]);
        if (v > prev) figure += v - prev;
        prev = v;
        at = at == 0 ? wxsmSecSlots - 1 : at - 1;
    }
    return static_cast<int64_t>(figure);
}

void wxsmQevStateUpdateInt(void *state, int64_t value)
{
    const int64_t copy = value;
    (void)vuxStateUpdate(static_cast<vuxStateT *>(state), &copy);
}

void wxsmQevStateUpdateStr(void *state, const char *text, uint32_t len)
{
    if (len == 0 || !text || text == reinterpret_cast<const char *>(~static_cast<uintptr_t>(0))) {
        (void)vuxStateUpdate(static_cast<vuxStateT *>(state), "");
        return;
    }
    std::lock_guard<std::mutex> lk(s_bufLock);
    const int32_t need = x_Len(static_cast<uint64_t>(len) + 1);
    if (g_wxsmQevCtx.pMemCtx) {
        const int32_t size = static_cast<int32_t>(wxsmQevCtxOptimal(need));
        if (!s_pBuf) s_pBuf = static_cast<char *>(wxsmQevCtxAlloc(size));
        else if (wxmmGetBlkSize(s_pBuf) < static_cast<uint32_t>(need))
            s_pBuf = static_cast<char *>(wxsmQevCtxRealloc(s_pBuf, size));
    }
    if (!s_pBuf) {
        (void)vuxStateUpdate(static_cast<vuxStateT *>(state), "");
        return;
    }
    // A NUL inside the text ends it.
    uint32_t i = 0;
    for (; i < len && text[i]; ++i) s_pBuf[i] = text[i];
    memset(s_pBuf + i, 0, static_cast<size_t>(len - i) + 1);
    (void)vuxStateUpdate(static_cast<vuxStateT *>(state), s_pBuf);
}

void wxsmQevPullShutdown(void)
{
    std::lock_guard<std::mutex> lk(s_bufLock);
    s_pBuf = nullptr;
}

void wxsmQevCallbackWXSM(vuxStateT *state, void *ctx, void *)
{
    GStatsT *s = static_cast<GStatsT *>(ctx);
    if (!s || !state || x_State(s->pQevState) != state || !x_Publishing(s->Flags)) return;
    wxsmQevForeignBeginExec();
    wxsmQevTrace("QEV [4] retrieved metric %s (stat:%p state:%p) storing %ld\n", x_Title(s->Descrip),
                 static_cast<void *>(s), static_cast<void *>(state), static_cast<long>(wxsmStatGet(s->curSinceReset)));
    wxsmQevStateUpdateInt(state, x_Numeric(s));
    x_OpsClear(s->Operations, WXSM_OPT_FLAG_NOTIFIED);
}

void wxsmQevCallbackWXSV(vuxStateT *state, void *ctx, void *)
{
    GStatsT *s = static_cast<GStatsT *>(ctx);
    if (!s || !state || x_State(s->pQevState) != state || !x_Publishing(s->Flags)) return;
    wxsmQevForeignBeginExec();
    wxsmQevTrace("QEV [1] retrieved state %s (%p:%p) storing %ld\n", x_Title(s->Descrip), static_cast<void *>(s),
                 static_cast<void *>(state), static_cast<long>(wxsmStatGet(s->curSinceReset)));
    wxsmQevStateUpdateInt(state, x_Numeric(s));
    x_OpsClear(s->Operations, WXSM_OPT_FLAG_NOTIFIED);
}

void wxsmQevCallbackWXSR(vuxStateT *state, void *ctx, void *)
{
    GStatsT *s = static_cast<GStatsT *>(ctx);
    if (!s || !state || x_State(s->pQevState) != state || !x_Publishing(s->Flags)) return;
    wxsmQevForeignBeginExec();
    wxsmQevTrace("QEV [5] retrieved state %s (stat:%p state:%p) storing %ld\n", x_Title(s->Descrip),
                 static_cast<void *>(s), static_cast<void *>(state), static_cast<long>(wxsmStatGet(s->curSinceReset)));
    switch (s->Flags & WXSM_DEF_FLAG_DERIVEDMODE) {
    case WXSM_DEF_FLAG_HIWATER:
    case WXSM_DEF_FLAG_LOWATER:
    case WXSM_DEF_FLAG_SUMMATE:
        wxsmQevStateUpdateInt(state, static_cast<int64_t>(wxsmStatGet(s->curSinceReset)));
        break;
    case WXSM_DEF_FLAG_TIMESTAMP: {
        char text[kTimeText + 1];
        const int64_t when =
            s->pAstat ? std::atomic_ref<int64_t>(s->pAstat->tadSinceReset).load(std::memory_order_relaxed) : 0;
        const int n = wxdtFormatTime(when, text, kTimeText);
        wxsmQevStateUpdateStr(state, text, n > 0 ? static_cast<uint32_t>(n) : 0);
        break;
    }
    default: break;
    }
    x_OpsClear(s->Operations, WXSM_OPT_FLAG_NOTIFIED);
}

void wxsmQevCallbackWXSN(vuxStateT *state, void *ctx, void *)
{
    GTextT *t = static_cast<GTextT *>(ctx);
    if (!t || !state || x_State(t->pQevState) != state || !x_Publishing(t->Flags)) return;
    wxsmQevForeignBeginExec();
    wxsmStatsLock();
    const uint64_t len = x_TextLen(t);
    const int has = x_HasText(t, len);
    const char *title = t->Descrip && *t->Descrip ? t->Descrip : "(name)";
    wxsmQevTrace("QEV [2] retrieved metric %s (text:%p state:%p) storing %.*s\n", title, static_cast<void *>(t),
                 static_cast<void *>(state), has ? static_cast<int>(len) : 0, has ? t->Buffer : "");
    wxsmQevStateUpdateStr(state, has ? t->Buffer : nullptr, has ? static_cast<uint32_t>(len) : 0);
    wxsmStatsUnlock();
    x_OpsClear(t->Operations, WXSM_OPT_FLAG_NOTIFIED);
}

void wxsmQevCallbackWXSB(vuxStateT *state, void *ctx, void *)
{
    GTextT *t = static_cast<GTextT *>(ctx);
    if (!t || !state || x_State(t->pQevState) != state || !x_Publishing(t->Flags)) return;
    wxsmStatsLock();
    const uint64_t len = x_TextLen(t);
    const int has = x_HasText(t, len);
    const char *title = t->Descrip && *t->Descrip ? t->Descrip : "(buffer)";
    wxsmQevTrace("QEV [3] retrieved metric %s (text:%p state:%p) storing %.*s\n", title, static_cast<void *>(t),
                 static_cast<void *>(state), has ? static_cast<int>(len) : 0, has ? t->Buffer : "");
    if (t->wxsb_clbk) {
        x_RenderT r;
        x_RenderBegin(&r, has ? len : 0);
        const wxsmGrpHdrT *h = t->pGrpHdr;
        const uint32_t grp = h ? h->eGrpType : 0;
        const uint32_t row = h ? h->nCtxIndex * h->Nelem + h->nCtxRowIndex : 0;
        const int n = t->wxsb_clbk(grp, r.buf, r.size, row, has ? t->Buffer : "", has ? static_cast<uint32_t>(len) : 0);
        x_RenderEnd(&r, state, n);
    } else {
        wxsmQevStateUpdateStr(state, has ? t->Buffer : nullptr, has ? static_cast<uint32_t>(len) : 0);
    }
    wxsmStatsUnlock();
    x_OpsClear(t->Operations, WXSM_OPT_FLAG_NOTIFIED);
}

void wxsmQevCallbackWXSQ(vuxStateT *state, void *ctx, void *)
{
    wxsmCircQMsgT *m = static_cast<wxsmCircQMsgT *>(ctx);
    wxsmCircQT *q = m ? m->pCircQ : nullptr;
    if (!q || !state || x_State(m->pQevState) != state || !x_Publishing(q->Flags)) return;
    wxsmQevForeignBeginExec();
    wxsmStatsLock();
    wxsmQevTrace("QEV [6] retrieved state %s (cirq:%p state:%p) storing %ld\n", x_Title(q->pDescrip),
                 static_cast<void *>(q), static_cast<void *>(state), static_cast<long>(q->nMsgNo));
    const uint32_t len = m->pBuf && m->nBufLen > 0 ? static_cast<uint32_t>(strnlen(m->pBuf, static_cast<size_t>(m->nBufLen))) : 0;
    if (q->wxsq_clbk) {
        x_RenderT r;
        x_RenderBegin(&r, q->nSize);
        const uint32_t grp = q->pGrpHdr ? q->pGrpHdr->eGrpType : 0;
        const uint32_t slot = static_cast<uint32_t>(m - q->pMsgRunTime);
        const int n = q->wxsq_clbk(grp, r.buf, r.size, 0, slot, static_cast<uint32_t>(m->nMsgNum),
                                   static_cast<uint32_t>(m->nBufLen > 0 ? m->nBufLen : 0), m->pBuf ? m->pBuf : "",
                                   m->nMsgDat);
        x_RenderEnd(&r, state, n);
    } else {
        wxsmQevStateUpdateStr(state, m->pBuf, len);
    }
    wxsmStatsUnlock();
}

namespace {
void x_RefreshRow(const wxsmGroupDefT *d, wxsmGrpHdrT *hdr, int named)
{
    int gate = !named;
    char *base = reinterpret_cast<char *>(hdr);
    for (uint32_t i = 0; i < d->entryCount; ++i) {
        const wxsmEntryDefT &e = wxsmEntryDefs[d->firstEntry + i];
        void *at = base + e.offset;
        switch (e.kind) {
        case wxsmKindWXSN: {
            GTextT *t = static_cast<GTextT *>(at);
            if (vuxStateT *st = x_State(t->pQevState)) wxsmQevCallbackWXSN(st, t, nullptr);
            break;
        }
        case wxsmKindWXSB: {
            GTextT *t = static_cast<GTextT *>(at);
            wxsmStatsLock();
            const int has = x_HasText(t, x_TextLen(t));
            wxsmStatsUnlock();
            if (!has) break;
            gate = 1;
            if (vuxStateT *st = x_State(t->pQevState)) wxsmQevCallbackWXSB(st, t, nullptr);
            break;
        }
        case wxsmKindWXSM:
        case wxsmKindWXSR: {
            GStatsT *s = static_cast<GStatsT *>(at);
            vuxStateT *st = gate ? x_State(s->pQevState) : nullptr;
            if (!st) break;
            if (e.kind == wxsmKindWXSM) wxsmQevCallbackWXSM(st, s, nullptr);
            else wxsmQevCallbackWXSR(st, s, nullptr);
            break;
        }
        case wxsmKindWXSV: {
            VStatsT *v = static_cast<VStatsT *>(at);
            GStatsT *cells = std::atomic_ref<GStatsT *>(v->pStats).load(std::memory_order_acquire);
            if (!gate || !cells || v->nCount <= 0 || !x_State(cells[0].pQevState)) break;
            for (int32_t k = 0; k < v->nCount; ++k)
                if (vuxStateT *st = x_State(cells[k].pQevState)) wxsmQevCallbackWXSV(st, &cells[k], nullptr);
            break;
        }
        case wxsmKindWXSQ: {
            wxsmCircQT *q = static_cast<wxsmCircQT *>(at);
            if (!gate || !q->pMsgRunTime || q->nCount == 0 || !x_State(q->pMsgRunTime[0].pQevState)) break;
            for (uint32_t k = 0; k < q->nCount; ++k)
                if (vuxStateT *st = x_State(q->pMsgRunTime[k].pQevState))
                    wxsmQevCallbackWXSQ(st, &q->pMsgRunTime[k], nullptr);
            break;
        }
        default: break;
        }
    }
}
}  // namespace

void wxsmQevNounCallback(void *, void *grpHdr)
{
    if (!wxsmQevSwitchOn() || !grpHdr) return;
    wxsmQevForeignBeginExec();
    const wxsmGrpHdrT *given = static_cast<const wxsmGrpHdrT *>(grpHdr);
    if (!(given->Flags & WXSM_DEF_FLAG_PUBLISHED)) return;
    const uint32_t g = given->eGrpType;
    if (g < 1 || g >= wxsmGroupCount) return;
    // Groups collected on demand are gathered by a fiber on the MainService
    // thread while this thread waits (only the popular requests are).
    wxsmFiberCreateRequest(static_cast<int32_t>(g));
    const wxsmGroupDefT *d = wxsmGroupDef(g);
    wxsmGrpHdrT *cat = wxsmCatalogueGroup(g);
    if (!d || !cat) return;
    const int named = (cat->Flags & WXSM_DEF_FLAG_NAMEDROWS) != 0;
    // Context copies released meanwhile are freed only after the walk.
    wxsmWalkBegin();
    for (wxsmGrpHdrT *block = cat; block; block = wxsmCtxNext(block)) {
        if (block != cat && block->Referenced == 0) continue;
        const uint32_t rows = block->Nelem;
        for (uint32_t r = 0; r < rows; ++r)
            x_RefreshRow(d, reinterpret_cast<wxsmGrpHdrT *>(reinterpret_cast<char *>(block) +
                                                           static_cast<size_t>(r) * d->rowSize),
                         named);
    }
    wxsmWalkEnd();
}

// ---------------------------------------------------------------------------
// Self test

namespace {
int x_SelfTestOn(uint32_t flags) { return (g_wxsmQevCtx.flags.load() & wxsmQevFlagOn) && x_Publishing(flags); }

// which: 0 numeric, 1 derived, 2 vector element.
void x_SelfTestBefore(int which, const GStatsT *s, const vuxStateT *state)
{
    const void *sp = s, *st = state;
    if (which == 0) wxsmQevTrace("QEV [10] retrieving state %s (%p:%p)\n", x_Title(s->Descrip), sp, st);
    else if (which == 1) wxsmQevTrace("QEV [12] retrieving state %s (%p:%p)\n", x_Title(s->Descrip), sp, st);
    else wxsmQevTrace("QEV [8] retrieving state %s (%p:%p)\n", x_Title(s->Descrip), sp, st);
}

void x_SelfTestAfter(int which, const GStatsT *s, const vuxStateT *state, int64_t v)
{
    const void *sp = s, *st = state;
    const long lv = static_cast<long>(v);
    if (which == 0)
        wxsmQevTrace("QEV [11] retrieved state %s (%p:%p) fetched %ld\n", x_Title(s->Descrip), sp, st, lv);
    else if (which == 1)
        wxsmQevTrace("QEV [13] retrieved state %s (%p:%p) fetched %ld\n", x_Title(s->Descrip), sp, st, lv);
    else
        wxsmQevTrace("QEV [9] retrieved state %s (%p:%p) fetched %ld\n", x_Title(s->Descrip), sp, st, lv);
}

void x_SelfTestNumeric(GStatsT *s, int which)
{
    vuxStateT *state = x_State(s->pQevState);
    const uint64_t kept = wxsmStatGet(s->curSinceReset);
    wxsmQevSelfTestValue += 1;
    wxsmStatPut(s->curSinceReset, static_cast<uint64_t>(wxsmQevSelfTestValue));
    if (!(x_Ops(s->Operations) & WXSM_OPT_FLAG_NOTIFIED)) wxsmQevNotifyWXSM(s);
    x_SelfTestBefore(which, s, state);
    vuxMetricT *m = state ? vuxSensorGetMetric(state, 2) : nullptr;
    if (m) {
        uint64_t scratch = 0;
        (void)vuxMetricRefresh(m, &scratch);
        if (which != 1) {
            int64_t v = 0;
            (void)vuxMetricGetValueSb8(m, &v, 0);
            x_SelfTestAfter(which, s, state, v);
        } else {
            vuxValueT rec{0, nullptr};
            (void)vuxMetricGetValue(m, &rec, 0);
            const uint32_t mode = s->Flags & WXSM_DEF_FLAG_DERIVEDMODE;
            if ((mode == WXSM_DEF_FLAG_HIWATER || mode == WXSM_DEF_FLAG_LOWATER || mode == WXSM_DEF_FLAG_SUMMATE) &&
                rec.value)
                x_SelfTestAfter(which, s, state, *static_cast<int64_t *>(rec.value));
            vuxysFree(nullptr, rec.value, 0);
        }
    }
    wxsmStatPut(s->curSinceReset, kept);
}
}  // namespace

void wxsmQevSelfTestWXSM(GStatsT *stat)
{
    if (stat && x_SelfTestOn(stat->Flags))
        x_SelfTestNumeric(stat, 0);
}

void wxsmQevSelfTestWXSR(GStatsT *stat)
{
    if (stat && x_SelfTestOn(stat->Flags))
        x_SelfTestNumeric(stat, 1);
}

void wxsmQevSelfTestWXSV(VStatsT *vec)
{
    GStatsT *cells = vec ? std::atomic_ref<GStatsT *>(vec->pStats).load(std::memory_order_acquire) : nullptr;
    if (!cells || vec->nCount <= 0 || !x_SelfTestOn(cells[0].Flags)) return;
    for (int32_t i = 0; i < vec->nCount; ++i)
        if (cells[i].Flags & WXSM_DEF_FLAG_PUBLISHED)
            x_SelfTestNumeric(&cells[i], 2);
}

void wxsmQevSelfTestWXSQ(wxsmCircQT *ring)
{
    if (!ring || !ring->pMsgRunTime || !x_SelfTestOn(ring->Flags)) return;
    for (uint32_t i = 0; i < ring->nCount; ++i) {
        wxsmCircQMsgT *m = &ring->pMsgRunTime[i];
        vuxStateT *state = x_State(m->pQevState);
        wxsmQevTrace("QEV [7] retrieved state %s (%p:%p)\n", x_Title(ring->pDescrip), static_cast<void *>(m),
                     static_cast<void *>(state));
        vuxMetricT *mt = state ? vuxSensorGetMetric(state, 2) : nullptr;
        if (!mt) continue;
        uint64_t scratch = 0;
        vuxValueT rec{0, nullptr};
        (void)vuxMetricRefresh(mt, &scratch);
        (void)vuxMetricGetValue(mt, &rec, 0);
        vuxysFree(nullptr, rec.value, 0);
    }
}

void wxsmQevSelfTest(void)
{
    wxsmQevTrace("QEV self-test starting\n");
    if (!wxsmRootBlk_p.load(std::memory_order_acquire) || (g_wxsmQevCtx.flags.load() & wxsmQevFlagPublisher)) return;
    char *raw = vuxReporterProcessRequestEx("format=raw", wxsmQevMalloc, wxsmQevFree, g_wxsmQevCtx.pMemCtx);
    if (raw) wxsmQevFree(raw, g_wxsmQevCtx.pMemCtx);
    for (uint32_t g = 1; g < wxsmGroupCount; ++g) {
        wxsmGrpHdrT *row0 = wxsmCatalogueGroup(g);
        const wxsmGroupDefT *d = wxsmGroupDef(g);
        if (!row0 || !d) continue;
        const uint32_t rows = wxsmQevGroupRows(g);
        wxsmQevNounCallback(nullptr, row0);
        for (uint32_t r = 0; r < rows; ++r) {
            char *base = reinterpret_cast<char *>(row0) + static_cast<size_t>(r) * d->rowSize;
            for (uint32_t i = 0; i < d->entryCount; ++i) {
                const wxsmEntryDefT &e = wxsmEntryDefs[d->firstEntry + i];
                void *at = base + e.offset;
                switch (e.kind) {
                case wxsmKindWXSM: wxsmQevSelfTestWXSM(static_cast<GStatsT *>(at)); break;
                case wxsmKindWXSR: wxsmQevSelfTestWXSR(static_cast<GStatsT *>(at)); break;
                case wxsmKindWXSV: wxsmQevSelfTestWXSV(static_cast<VStatsT *>(at)); break;
                case wxsmKindWXSQ: wxsmQevSelfTestWXSQ(static_cast<wxsmCircQT *>(at)); break;
                default: break;
                }
            }
        }
    }
    wxsmQevTrace("QEV self-test complete\n");
    if (wxdgTraceRowT *row = g_wxsmTrace.load()) wxdgTraceFlush(row);
}
