// Invalidation statistics: the cumulative group 27, the current request
// group 28 and the last ten requests, group 29, which the display pass
// fills from a ring that completed executions write.  The derived values
// (averages, the running request's times) are formatted by the display
// callbacks when a page or report shows them.
#include <cstdio>
#include <cstring>

#include "statistics/wxsm.h"
#include "utl/wxut.h"
#include "wxiv_int.h"

namespace {
// Sizes both the ring and the display: wxivLastNStatsDspMethod walks this many rows of group 29,
// so the group must hold at least as many.
enum : int32_t { kRingSize = 10 };
// Column numbers of one ring row. The writer and the display method both index by them, and kWords
// is the width, so a new column goes in front of it.
enum : int32_t { kStart = 0, kObjects, kParse, kExec, kTotal, kSlices, kDocs, kWords };

int64_t wxivGlobalInvStatBuf[kRingSize][kWords];
// Index of the newest row. It starts at -1 so that the first request lands in row 0.
int32_t wxivGlobalLastInvEntry = -1;
// Number of rows filled so far; it stops at the ring size and tells the display which rows hold
// data.
int32_t wxivGlobalInvStatBufCount = 0;

// The group is looked up through the root block at each call and may be null, so callers test the
// result before they use it.
wxivCumulStatsX *x_Cumul(void) { return wxsmRow_wxivCumulStatsX(wxsmRootBlk_p.load(std::memory_order_acquire)); }
wxivCurStatsX *x_Cur(void) { return wxsmRow_wxivCurStatsX(wxsmRootBlk_p.load(std::memory_order_acquire)); }

// Reads the value since the last reset, so the averages and extremes below cover that period.
uint64_t x_Get(const GStatsT &s) { return wxsmStatGet(s.curSinceReset); }

void x_Set(GStatsT &s, uint64_t v) { wxsmStatsUpdSet(&s, 0, v); }
void x_Add(GStatsT &s, uint64_t v) { wxsmStatsUpdIncr(&s, 0, v); }

// The helper reports through the flag whether the clock ran backwards; the flag is not used here.
uint64_t x_Since(uint64_t from, uint64_t to)
{
    int backwards = 0;
    return wxdtGetMicrosecondDifference(from, to, &backwards);
}

// Prints two decimals, and 0.00 when nothing has been counted, which avoids a division by zero. A
// sum of 7 over 3 requests gives 2.33.
int x_Avg2(char *out, uint32_t size, uint64_t sum, uint64_t n)
{
    return wxsmSnprintf(out, size, "%.2f", n ? static_cast<double>(sum) / static_cast<double>(n) : 0.0);
}

// Whole-number average for the times: the fraction is dropped, so 11 over 4 gives 2. Zero requests
// give 0.
int x_AvgInt(char *out, uint32_t size, uint64_t sum, uint64_t n)
{
    return wxsmSnprintf(out, size, "%lld", static_cast<long long>(n ? sum / n : 0));
}
}  // namespace

// Call it once parsing has ended, because it copies the parse end time and the number of objects.
// Previews leave the current request group as it is.
void wxivStatsRequestStarted(wxivInvParamsT *params)
{
    wxivCurStatsX *c = x_Cur();
    if (!c || !params->keyList || params->keyList->preview) return;
    x_Set(c->InProgress, 1);
    x_Set(c->StartTime, params->startTime);
    x_Set(c->ParseCompleteTime, params->parseEndTime);
    x_Set(c->TotalDisjuncts, static_cast<uint64_t>(params->keyList->numObjects));
}

// This counter and the two below add to the running request's figures until
// wxivcoreClearCurrentStats_x sets them back to zero.
void wxivStatsChunk(void)
{
    if (wxivCurStatsX *c = x_Cur()) x_Add(c->ChunksSoFar, 1);
}

void wxivStatsInvalidated(int32_t n)
{
    wxivCurStatsX *c = x_Cur();
    // A negative count would turn into a huge unsigned number, so only positive counts are added.
    if (c && n > 0) x_Add(c->InvSoFar, static_cast<uint64_t>(n));
}

void wxivStatsDisjunctDone(void)
{
    if (wxivCurStatsX *c = x_Cur()) x_Add(c->DisjunctsSoFar, 1);
}

// Computes the three times of a finished request and folds its figures into group 27. The request
// must already be counted in TotalInvReqs, since that count tells whether this is the first one
// after a reset.
void wxivcoreUpdateCumulativeStats_x(uint64_t docs, uint64_t objects, uint64_t slices, uint64_t start, uint64_t parseEnd,
                                     uint64_t *parseTime, uint64_t *execTime, uint64_t *totalTime)
{
    // One clock reading serves both spans, so they agree: start 1000, parse end 1400 and now 3000
    // give 400, 1600 and 2000.
    const uint64_t now = wxdtGetCurrentMicrosecondCounter();
    *parseTime = x_Since(start, parseEnd);
    *execTime = x_Since(parseEnd, now);
    *totalTime = x_Since(start, now);
    wxivCumulStatsX *s = x_Cumul();
    // The times are already stored for the caller, who puts them in the ring even when the group
    // is missing.
    if (!s) return;
    // The members are references to the group's own fields, so the loop below updates the group
    // itself.
    struct Row {
        GStatsT &max, &min, &sum;
        uint64_t v;
    } rows[] = {
        {s->MaxInvEntries, s->MinInvEntries, s->TotalInvEntries, docs},
        {s->MaxDisjuncts, s->MinDisjuncts, s->SumDisjuncts, objects},
        {s->MaxChunks, s->MinChunks, s->SumChunks, slices},
        {s->MaxParseTime, s->MinParseTime, s->SumParseTimes, *parseTime},
        {s->MaxExecTime, s->MinExecTime, s->SumExecTimes, *execTime},
        {s->MaxTotalTime, s->MinTotalTime, s->SumTotalTimes, *totalTime},
    };
    // The minima start again with the first request after a reset.
    const int first = x_Get(s->TotalInvReqs) == 1;
    // The first request sets the minimum outright, because no unsigned value is below the zero
    // left by a reset. Counts of 5 and then 3 leave maximum 5, minimum 3 and sum 8.
    for (Row &r : rows) {
        if (r.v > x_Get(r.max)) x_Set(r.max, r.v);
        if (first || r.v < x_Get(r.min)) x_Set(r.min, r.v);
        x_Add(r.sum, r.v);
    }
}

void wxivcoreUpdateLastNStats_x(uint64_t start, uint64_t objects, uint64_t parseTime, uint64_t execTime,
                                uint64_t totalTime, uint64_t slices, uint64_t docs)
{
    // The display pass reads the ring on whichever thread runs it (a page,
    // a monitoring pull) under the statistics lock: the row and the index
    // that makes it the newest change under the same lock.
    wxsmStatsLock();
    // After row 9 comes row 0 again, so the oldest request is overwritten once ten are stored.
    const int32_t next = (wxivGlobalLastInvEntry + 1) % kRingSize;
    int64_t *e = wxivGlobalInvStatBuf[next];
    e[kStart] = static_cast<int64_t>(start);
    e[kObjects] = static_cast<int64_t>(objects);
    e[kParse] = static_cast<int64_t>(parseTime);
    e[kExec] = static_cast<int64_t>(execTime);
    e[kTotal] = static_cast<int64_t>(totalTime);
    e[kSlices] = static_cast<int64_t>(slices);
    e[kDocs] = static_cast<int64_t>(docs);
    wxivGlobalLastInvEntry = next;
    if (wxivGlobalInvStatBufCount < kRingSize) ++wxivGlobalInvStatBufCount;
    wxsmStatsUnlock();
    // Done after the unlock, so the call does not run under the lock taken here. The flag is
    // looked at first to skip the call when it is already set.
    if (!bWxsmFormatNeeded.load(std::memory_order_relaxed)) (void)wxsmFormatNeeded();
}

// Ends the display of a running request: with InProgress at 0, wxivCommonCurDisplay prints
// asterisks. The two times must go to zero too, because wxivParseTimeDisplay and
// wxivTimeSoFarDisplay test them directly.
void wxivcoreClearCurrentStats_x(void)
{
    wxivCurStatsX *c = x_Cur();
    if (!c) return;
    GStatsT *all[] = {&c->InProgress, &c->StartTime, &c->ParseCompleteTime, &c->InvSoFar, &c->TotalDisjuncts,
                      &c->DisjunctsSoFar, &c->ChunksSoFar};
    for (GStatsT *g : all) x_Set(*g, 0);
}

// Books a completed request in all groups: per-site counts, cumulative figures, the ring, and last
// the clearing of the current group. Without a key list it does nothing.
void Invalidate_UpdateStats(wxivInvParamsT *params)
{
    const wxivInvKeyList *list = params->keyList;
    if (!list) return;
    if (params->totalInvalidated > 0)
        for (int32_t i = 0; i < list->numObjects; ++i) {
            const wxivInvObject *o = list->objects[i];
            if (o->invCount <= 0) continue;
            // An object that is tied to no site is recorded under -1.
            const int32_t site = o->site ? static_cast<int32_t>(o->site->siteID) : -1;
            STATISTICS_RECORD_TIMED_x(26, static_cast<uint64_t>(o->invCount), site, 0);
        }
    // Has to come before the cumulative update, which takes a request count of exactly 1 as the
    // sign of the first request after a reset.
    if (wxivCumulStatsX *s = x_Cumul()) x_Add(s->TotalInvReqs, 1);
    uint64_t parse = 0, exec = 0, total = 0;
    // A negative total is booked as zero documents.
    const uint64_t docs = static_cast<uint64_t>(params->totalInvalidated > 0 ? params->totalInvalidated : 0);
    wxivcoreUpdateCumulativeStats_x(docs, static_cast<uint64_t>(list->numObjects), params->chunkCount, params->startTime,
                                    params->parseEndTime, &parse, &exec, &total);
    wxivcoreUpdateLastNStats_x(params->startTime, static_cast<uint64_t>(list->numObjects), parse, exec, total,
                               params->chunkCount, docs);
    wxivcoreClearCurrentStats_x();
}

// The entry is kept in the parameters until wxivStallEnd closes it.
void wxivStallBegin(wxivInvParamsT *params)
{
    params->stallEntry = wxsmStallBegin(wxsmStallKindFiber, params, 1, "Invalidation");
}

void wxivStallEnd(wxivInvParamsT *params)
{
    auto *e = static_cast<wxsmStallEntryT *>(params->stallEntry);
    if (!e) return;
    // Cleared before the entry is closed, so a second call finds null and returns.
    params->stallEntry = nullptr;
    wxivCumulStatsX *s = x_Cumul();
    if (s) s->hdr.Referenced = 1;
    // The entry is closed even when the group is missing; the count and duration then have nowhere
    // to go and are passed as null.
    wxsmStallEnd(1, e, 0, s ? &s->InvStallCount : nullptr, s ? &s->InvStallDuration : nullptr);
}

// ---- Display ------------------------------------------------------------------

void wxivLastNStatsDspMethod(uint32_t group)
{
    (void)group;
    wxivLastNStatsX *rows = wxsmRow_wxivLastNStatsX(wxsmRootBlk_p.load(std::memory_order_acquire));
    if (!rows) return;
    // Rows are filled from the newest request backwards. After 12 requests the newest is at index
    // 1, and the display shows 1, 0, 9, 8 and so on down to 2. No lock is taken here; the caller
    // has to hold the statistics lock against the writer.
    int32_t at = wxivGlobalLastInvEntry;
    for (int32_t r = 0; r < kRingSize; ++r) {
        wxivLastNStatsX *row = &rows[r];
        if (r >= wxivGlobalInvStatBufCount || at < 0) {
            // An unused row gets an empty time stamp, and its numbers are not touched.
            wxsmChgCtxGrpWXSN(&row->StartTimeStamp, "", 0);
            continue;
        }
        const int64_t *e = wxivGlobalInvStatBuf[at];
        char when[40];
        wxdtFormatUtime(static_cast<uint64_t>(e[kStart]), when, sizeof when);
        wxsmChgCtxGrpWXSN(&row->StartTimeStamp, when, static_cast<uint32_t>(strlen(when)));
        wxsmStatPut(row->NumDisjuncts.curSinceReset, static_cast<uint64_t>(e[kObjects]));
        wxsmStatPut(row->ParseTime.curSinceReset, static_cast<uint64_t>(e[kParse]));
        wxsmStatPut(row->ExecTime.curSinceReset, static_cast<uint64_t>(e[kExec]));
        wxsmStatPut(row->TotalTime.curSinceReset, static_cast<uint64_t>(e[kTotal]));
        wxsmStatPut(row->NumChunks.curSinceReset, static_cast<uint64_t>(e[kSlices]));
        wxsmStatPut(row->NumEntriesInv.curSinceReset, static_cast<uint64_t>(e[kDocs]));
        at = at == 0 ? kRingSize - 1 : at - 1;
    }
}

// Like the averages below, it ignores group and row because its fields are fixed, and it shows
// zero when the group is missing.
int wxivAvgInvPerRqst(uint32_t group, char *out, uint32_t size, uint32_t row)
{
    (void)group, (void)row;
    const wxivCumulStatsX *s = x_Cumul();
    return s ? x_Avg2(out, size, x_Get(s->TotalInvEntries), x_Get(s->TotalInvReqs)) : x_Avg2(out, size, 0, 0);
}
int wxivAvgDisjunctsPerRqst(uint32_t group, char *out, uint32_t size, uint32_t row)
{
    (void)group, (void)row;
    const wxivCumulStatsX *s = x_Cumul();
    return s ? x_Avg2(out, size, x_Get(s->SumDisjuncts), x_Get(s->TotalInvReqs)) : x_Avg2(out, size, 0, 0);
}
int wxivAvgChunksPerRqst(uint32_t group, char *out, uint32_t size, uint32_t row)
{
    (void)group, (void)row;
    const wxivCumulStatsX *s = x_Cumul();
    return s ? x_Avg2(out, size, x_Get(s->SumChunks), x_Get(s->TotalInvReqs)) : x_Avg2(out, size, 0, 0);
}
int wxivAvgParseTimePerRqst(uint32_t group, char *out, uint32_t size, uint32_t row)
{
    (void)group, (void)row;
    const wxivCumulStatsX *s = x_Cumul();
    return s ? x_AvgInt(out, size, x_Get(s->SumParseTimes), x_Get(s->TotalInvReqs)) : x_AvgInt(out, size, 0, 0);
}
int wxivAvgExecTimePerRqst(uint32_t group, char *out, uint32_t size, uint32_t row)
{
    (void)group, (void)row;
    const wxivCumulStatsX *s = x_Cumul();
    return s ? x_AvgInt(out, size, x_Get(s->SumExecTimes), x_Get(s->TotalInvReqs)) : x_AvgInt(out, size, 0, 0);
}
int wxivAvgTotalTimePerRqst(uint32_t group, char *out, uint32_t size, uint32_t row)
{
    (void)group, (void)row;
    const wxivCumulStatsX *s = x_Cumul();
    return s ? x_AvgInt(out, size, x_Get(s->SumTotalTimes), x_Get(s->TotalInvReqs)) : x_AvgInt(out, size, 0, 0);
}

// Common gate for the running request's figures: the value is shown only while a request is in
// progress, otherwise asterisks. Callers may therefore pass 0 when the group is missing.
int wxivCommonCurDisplay(char *out, uint32_t size, uint64_t value)
{
    const wxivCurStatsX *c = x_Cur();
    if (!c || x_Get(c->InProgress) == 0) return wxsmSnprintf(out, size, "***");
    return wxsmSnprintf(out, size, "%lld", static_cast<long long>(value));
}

int wxivInvSoFarDisplay(uint32_t group, char *out, uint32_t size, uint32_t row)
{
    (void)group, (void)row;
    const wxivCurStatsX *c = x_Cur();
    return wxivCommonCurDisplay(out, size, c ? x_Get(c->InvSoFar) : 0);
}
int wxivTotalDisjunctsDisplay(uint32_t group, char *out, uint32_t size, uint32_t row)
{
    (void)group, (void)row;
    const wxivCurStatsX *c = x_Cur();
    return wxivCommonCurDisplay(out, size, c ? x_Get(c->TotalDisjuncts) : 0);
}
int wxivDisjunctsSoFarDisplay(uint32_t group, char *out, uint32_t size, uint32_t row)
{
    (void)group, (void)row;
    const wxivCurStatsX *c = x_Cur();
    return wxivCommonCurDisplay(out, size, c ? x_Get(c->DisjunctsSoFar) : 0);
}
int wxivChunksSoFarDisplay(uint32_t group, char *out, uint32_t size, uint32_t row)
{
    (void)group, (void)row;
    const wxivCurStatsX *c = x_Cur();
    return wxivCommonCurDisplay(out, size, c ? x_Get(c->ChunksSoFar) : 0);
}
int wxivParseTimeDisplay(uint32_t group, char *out, uint32_t size, uint32_t row)
{
    (void)group, (void)row;
    const wxivCurStatsX *c = x_Cur();
    const uint64_t start = c ? x_Get(c->StartTime) : 0, end = c ? x_Get(c->ParseCompleteTime) : 0;
    // A parse end time means that the span is final. A start without an end prints the progress
    // text without asking the gate, and with neither the gate decides.
    if (end) return wxivCommonCurDisplay(out, size, x_Since(start, end));
    if (start) return wxsmSnprintf(out, size, "===IN PROGRESS===");
    return wxivCommonCurDisplay(out, size, 0);
}
int wxivTimeSoFarDisplay(uint32_t group, char *out, uint32_t size, uint32_t row)
{
    (void)group, (void)row;
    const wxivCurStatsX *c = x_Cur();
    const uint64_t start = c ? x_Get(c->StartTime) : 0;
    // The clock is read at each display, so the figure grows while the request runs. A start of
    // zero means no request, and 0 is passed instead of a span counted from zero.
    return wxivCommonCurDisplay(out, size, start ? x_Since(start, wxdtGetCurrentMicrosecondCounter()) : 0);
}
