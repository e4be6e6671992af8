// Thread statistics: each type row and each thread record is a row of a
// statistics group; the thread layer writes a thread's identity, its active
// and idle periods and a per-processor count of its working periods.
#include "wxtd.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "counters/wxsmctr.h"
#include "wxtd_int.h"

namespace {
constexpr const char *kNoName = "&nbsp;";

// The record of the calling thread, for the network layer's counts.
thread_local wxtdThreadT *x_NetSelf = nullptr;

uint32_t x_Len(const char *s)
{
    return static_cast<uint32_t>(strlen(s));
}

// The record's statistics may be written by the thread itself only; a
// thread whose end was forced is left alone.
bool x_Counted(const wxtdThreadT *t)
{
    return t && wxsmRootBlk_p.load() && !(t->flags.load() & wxtdFlagKilled);
}

void x_CountCpu(wxtdThreadT *t, uint32_t cpu, uint64_t count)
{
    wxsmRootBlkT *root = wxsmRootBlk_p.load();
    // Processor 0 is below every count (at least 1): no look at it.
    if (!root || (cpu != 0 && cpu >= wxtdThread_GetProcessorCount())) return;
    // The cells, once made, stay: the vector is made only once.
    GStatsT *cells = std::atomic_ref<GStatsT *>(t->stats.CpuAffinity.pStats).load(std::memory_order_acquire);
    if (!cells)
        cells = wxsmPostInitWXSV(&t->stats.hdr, &t->stats.CpuAffinity, &wxsmRow_wxtdstatsThdX(root)->CpuAffinity);
    if (!cells) return;
    if (t->stats.CpuAffinity.nCount > 0 && cpu >= static_cast<uint32_t>(t->stats.CpuAffinity.nCount)) return;
    wxsmStatsGroupIncr(&cells[cpu], 0, count);
}
}  // namespace

namespace {
std::atomic<int> x_StatsPending{0};
}  // namespace

void wxtdThread_HoldThreadStats(void) { x_StatsPending.store(1, std::memory_order_release); }

int wxtdThread_ThreadStatsPending(void) { return x_StatsPending.load(std::memory_order_acquire); }

uint32_t wxdgCpuInfo_ProcessorNum(void)
{
    return 0;
}

void wxtdThread_InitThreadStats(void)
{
    wxsmRootBlkT *root = wxsmRootBlk_p.load();
    if (!root || !(gWxtdCtx.flags.load() & wxtdCtxInited)) {
        x_StatsPending.store(0, std::memory_order_release);
        return;
    }
    for (int32_t type = 1; static_cast<uint32_t>(type) < gWxtdCtx.rowCount; ++type) {
        wxtdTypeRowT *row = &gWxtdCtx.rows[type];
        wxsmInitCtxGrp(&wxsmRow_wxtdstatsTypeX(root)->hdr, &row->stats.hdr);
        for (uint32_t i = 0; i < row->maxCount; ++i) {
            wxtdThreadT *t = &row->slots[i];
            wxsmInitCtxGrp(&wxsmRow_wxtdstatsThdX(root)->hdr, &t->stats.hdr);
            const char *name = t->name[0] ? t->name : kNoName;
            wxsmChgCtxGrpWXSN(&t->stats.name, name, x_Len(name));
        }
    }
    // A thread that takes a record after this sees the rows bound.
    x_StatsPending.store(0, std::memory_order_release);
}

void wxtdThread_SumTypeStats(void)
{
    if (!wxsmRootBlk_p.load() || !(gWxtdCtx.flags.load() & wxtdCtxInited)) return;
    for (int32_t type = 1; static_cast<uint32_t>(type) < gWxtdCtx.rowCount; ++type) {
        wxtdTypeRowT *row = &gWxtdCtx.rows[type];
        if (!row->slots) continue;
        uint64_t actCnt = 0, actTim = 0, idleCnt = 0, idleTim = 0, sub = 0, exe = 0, net[wxtdNetKinds] = {};
        const uint32_t n = row->allocCount.load() < row->maxCount ? row->allocCount.load() : row->maxCount;
        for (uint32_t i = 0; i < n; ++i) {
            const wxtdstatsThdX &t = row->slots[i].stats;
            actCnt += wxsmStatGet(t.actCnt_wxtdstatsThd.curSinceReset);
            actTim += wxsmStatGet(t.actTim_wxtdstatsThd.curSinceReset);
            idleCnt += wxsmStatGet(t.idleCnt_wxtdstatsThd.curSinceReset);
            idleTim += wxsmStatGet(t.idleTim_wxtdstatsThd.curSinceReset);
            sub += wxsmStatGet(t.reqSubCnt_wxtdstatsThd.curSinceReset);
            exe += wxsmStatGet(t.reqExeCnt_wxtdstatsThd.curSinceReset);
            for (uint32_t k = 0; k < wxtdNetKinds; ++k)
                net[k] += row->slots[i].netCalls[k].load(std::memory_order_relaxed);
        }
        const int32_t live = row->liveCount.load();
        wxtdstatsTypeX &st = row->stats;
        wxsmStatsGroupSet(&st.threadCnt_wxtdstatsType, 0, live > 0 ? static_cast<uint64_t>(live) : 0);
        wxsmStatsGroupSet(&st.QueueSize_wxtdstatsType, 0, row->queueLimit);
        wxsmStatsGroupSet(&st.actCnt_wxtdstatsType, 0, actCnt);
        wxsmStatsGroupSet(&st.actTim_wxtdstatsType, 0, actTim);
        wxsmStatsGroupSet(&st.idleCnt_wxtdstatsType, 0, idleCnt);
        wxsmStatsGroupSet(&st.idleTim_wxtdstatsType, 0, idleTim);
        wxsmStatsGroupSet(&st.reqSubCnt_wxtdstatsType, 0, sub);
        wxsmStatsGroupSet(&st.reqExeCnt_wxtdstatsType, 0, exe);
        wxsmStatsGroupSet(&st.reqRcvCnt_wxtdstatsType, 0, net[wxtdNetRecv]);
        wxsmStatsGroupSet(&st.reqSndCnt_wxtdstatsType, 0, net[wxtdNetSend]);
        wxsmStatsGroupSet(&st.reqWrtCnt_wxtdstatsType, 0, net[wxtdNetWritev]);
    }
}

void wxtdThread_BindNetCounts(wxtdThreadT *t)
{
    x_NetSelf = t;
}

void wxtdThread_CountNetCall(uint32_t kind)
{
    wxtdThreadT *t = x_NetSelf;
    if (!t || kind >= wxtdNetKinds) return;
    // One writer, so a load and a store: no locked instruction on the road
    // of every send.
    std::atomic<uint64_t> &c = t->netCalls[kind];
    c.store(c.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
}

void wxtdThread_StatsThreadId(wxtdThreadT *t)
{
    if (!x_Counted(t)) return;
    wxsmChgCtxGrpWXSN(&t->stats.name, t->name, x_Len(t->name));
    char text[20];
    if (pdtstprint(gWxtdCtx.tsCtx, &t->id.id, text, sizeof text) != 0) snprintf(text, sizeof text, "Unknown");
    wxsmChgCtxGrpWXSB(&t->stats.id_wxtdstatsThd, text, x_Len(text));
    wxsmStatsGroupSet(&t->stats.Component_wxtdstatsThd, 0, static_cast<uint64_t>(t->component));
    wxsmStatsGroupSet(&t->stats.TID_wxtdstatsThd, 0, static_cast<uint64_t>(t->osId.load()));
    wxsmStatsGroupSet(&t->stats.QueueSize_wxtdstatsThd, 0, t->typeRow ? t->typeRow->queueLimit : 0);
}

// A wake-up and the wait after it, each a turn of the thread's period
// between the two rings at one reading of the clock.
void wxtdThread_BeginExecF(wxtdThreadT *t, const char *)
{
    if (!x_Counted(t)) return;
    x_CountCpu(t, wxdgCpuInfo_ProcessorNum(), 1);
    if (!t->actPeriod) {
        t->actPeriod = wxsmStallTurn(1, t->idlePeriod, 0, &t->stats.idleCnt_wxtdstatsThd, &t->stats.idleTim_wxtdstatsThd,
                                     wxsmStallKindThread, t, t->name);
    } else if (t->idlePeriod) {
        wxsmStallEnd(1, t->idlePeriod, 0, &t->stats.idleCnt_wxtdstatsThd, &t->stats.idleTim_wxtdstatsThd);
    }
    t->idlePeriod = nullptr;
}

void wxtdThread_EndExecF(wxtdThreadT *t, const char *)
{
    if (!x_Counted(t)) return;
    x_CountCpu(t, wxdgCpuInfo_ProcessorNum(), 1);
    if (!t->idlePeriod) {
        t->idlePeriod = wxsmStallTurn(0, t->actPeriod, 0, &t->stats.actCnt_wxtdstatsThd, &t->stats.actTim_wxtdstatsThd,
                                      wxsmStallKindThread, t, t->name);
    } else if (t->actPeriod) {
        wxsmStallEnd(0, t->actPeriod, 0, &t->stats.actCnt_wxtdstatsThd, &t->stats.actTim_wxtdstatsThd);
    }
    t->actPeriod = nullptr;
}

void wxtdThread_RecordCpuF(wxtdThreadT *t, uint64_t count)
{
    if (!x_Counted(t)) return;
    x_CountCpu(t, wxdgCpuInfo_ProcessorNum(), count);
}

void wxtdThread_RecordCpuNumF(wxtdThreadT *t, uint32_t processor, uint64_t count, const char *)
{
    if (!x_Counted(t)) return;
    x_CountCpu(t, processor, count);
}

// The copy is bounded by the buffer: at most size - 1 characters and the
// terminating NUL.
int wxtdstatsThdXCompDsp(char *out, uint32_t size, const void *value)
{
    static const char *const kNames[] = {nullptr, "Marlpost", "RUD", "QEV", "YVO", "Foreign"};
    if (!out || size == 0) return 0;
    uint64_t code = value ? *static_cast<const uint64_t *>(value) : 0;
    const char *name = code >= 1 && code <= 5 ? kNames[code] : kNoName;
    size_t n = strlen(name);
    if (n > size - 1) n = size - 1;
    memcpy(out, name, n);
    out[n] = '\0';
    return static_cast<int>(n);
}

int wxtdstatsThdIdDsp(char *out, uint32_t size, const void *value)
{
    if (!out || size == 0) return 0;
    int64_t v = value ? *static_cast<const int64_t *>(value) : 0;
    int n = v == 0 ? snprintf(out, size, "%s", kNoName) : snprintf(out, size, "%lld", static_cast<long long>(v));
    if (n < 0) { out[0] = '\0'; return 0; }
    return static_cast<uint32_t>(n) >= size ? static_cast<int>(size - 1) : n;
}
