// The fast-path learner of a NetUser thread record: it decides, one
// question at a time, whether the fiber-blocking sends and receives try
// the transport directly on the MainService thread or go through the
// NetUser thread, by measuring the server's request rate per second under
// each and settling on the better one until the load changes.  Time is the
// statistics clock; the learner takes at most one sample a second.  Only
// the MainService thread (and user registration) touches a learner.
#include <cstdio>
#include <unistd.h>

#include "config/xmlcfg.h"
#include "logging/wxlg.h"
#include "wxnet_int.h"

std::atomic<uint64_t> wxnetfpSiteHttpRequests{0};
std::atomic<uint64_t> wxnetfpHostRequests{0};

namespace {

const char *const kStateNames[9] = {"Inactive",     "Initialize",  "StartLearning", "LearnFastPath", "LearnAsync",
                                    "MakeDecision", "UseFastPath", "UseAsync",      ""};

enum : uint32_t { kTraceSwitch = 0x10000, kTraceTick = 0x20000 };

int64_t x_Clock(void) { return static_cast<int64_t>(statistics_timerCount.load()); }
// A clock that has no rate yet counts as one tick a second.
int64_t x_Tps(void) { return statistics_timerIntervalsPerSecond ? statistics_timerIntervalsPerSecond : 1; }

// The request counter the learner measures with: the client requests for
// connections the front end accepted, the origin requests for the others.
uint64_t x_ReqCount(const wxnetiConT *con)
{
    return con->kind == WXNET_KIND_IN ? wxnetfpSiteHttpRequests.load() : wxnetfpHostRequests.load();
}

// A tuning parameter in whole seconds: the internal settings once they are
// built, else the parameter's text, else the default.
int64_t x_Param(const char *name, int64_t dflt, int useMin)
{
    const XMLCfg_InternalT *in = globalCfg.internal;
    if (in && in->misc) return useMin ? in->misc->networkMinLearningTime : in->misc->networkMaxLearningTime;
    const char *v = XMLCfg_TweakGetValue(name);
    if (!v || !*v) return dflt;
    char *end = nullptr;
    const long long n = strtoll(v, &end, 10);
    if (!end || *end || n < -1 || n > 2147483647LL) return dflt;
    return static_cast<int64_t>(n);
}

int64_t x_Period(const wxnetfpT *fp)
{
    const int64_t l = fp->learnTime;
    if (l < fp->minLearnTime) return fp->minLearnTime;
    if (fp->maxLearnTime > 0 && l > fp->maxLearnTime) return fp->maxLearnTime;
    return l;
}

void x_SetDeadline(wxnetfpT *fp) { fp->deadline = fp->now + x_Period(fp) * x_Tps(); }

// A cleared window has no second behind it either, so its next sample
// does not fill the seconds before it with empty ones.
void x_ClearWin(wxnetfpWinT *w) { memset(w, 0, sizeof *w); }

void x_Push(wxnetfpT *fp, wxnetfpWinT *w, uint64_t v)
{
    const uint64_t c = (w->base != 0 && w->base < v) ? v - w->base : 0;
    const uint32_t k = w->idx;
    const uint64_t q = w->samples[k == 0 ? 9 : k - 1];
    w->sum += c - w->samples[k];
    fp->curTput = c;
    const int32_t d = static_cast<int32_t>(static_cast<uint32_t>(c) - static_cast<uint32_t>(q));
    w->trend = static_cast<int32_t>(static_cast<uint32_t>(w->trend) + static_cast<uint32_t>(d) -
                                    static_cast<uint32_t>(w->diffs[k]));
    w->samples[k] = c;
    w->diffs[k] = d;
    w->last = c;
    w->base = v;
    w->lastTick = fp->now;
    w->idx = k + 1 == 10 ? 0 : k + 1;
}

// While the statistics pages are being looked at, the learner's row
// follows it.  Its figures change only with a sample or a switch, so the
// row is copied then rather than at every question.
void x_CopyIfWatched(wxnetfpT *fp)
{
    if (StatsReqCtx.requestsInProgress.load(std::memory_order_relaxed) > 0 ||
        StatsReqCtx.activityCountdown.load(std::memory_order_relaxed) > 0)
        wxnetfpStatsUpdate(fp);
}

void x_TickTrace(wxnetfpT *fp, const wxnetiUsrThrT *utg)
{
    x_CopyIfWatched(fp);
    wxdgTracePrintf(fp->trace, kTraceTick, "utg:%p FastPathRct:%6ld Trend:%6ld Avg:%ld AsyncRct:%6ld Trend:%6ld Avg:%ld \n",
                    static_cast<const void *>(utg), static_cast<long>(fp->fast.sum), static_cast<long>(fp->fast.trend),
                    static_cast<long>(fp->fast.sum / 10), static_cast<long>(fp->async.sum),
                    static_cast<long>(fp->async.trend), static_cast<long>(fp->async.sum / 10));
}

void x_Switch(wxnetfpT *fp, const wxnetiUsrThrT *utg, int32_t to)
{
    const int32_t from = fp->state;
    const char *o = kStateNames[from >= 0 && from < 8 ? from : 8];
    const char *n = kStateNames[to >= 0 && to < 8 ? to : 8];
    const int secs = static_cast<int>((fp->now - fp->switchTime) / x_Tps());
    wxlgReport_Inform(11943, wxlgModIo, wxlgSevTrace, static_cast<const void *>(utg), static_cast<int>(strlen(o)), o,
                      static_cast<int>(strlen(n)), n, secs);
    wxdgTracePrintf(fp->trace, kTraceSwitch, "utg:%p switch state from %.*s to %.*s duration=%d secs\n",
                    static_cast<const void *>(utg), static_cast<int>(strlen(o)), o, static_cast<int>(strlen(n)), n,
                    secs);
    fp->state = to;
    switch (to) {
    case WXNETFP_STARTLEARNING:
        break;
    case WXNETFP_LEARNFAST:
    case WXNETFP_LEARNASYNC: {
        wxnetfpWinT *w = to == WXNETFP_LEARNFAST ? &fp->fast : &fp->async;
        w->base = 0;
        fp->learnTime = fp->minLearnTime;
        fp->switchTime = fp->now;
        x_SetDeadline(fp);
        break;
    }
    case WXNETFP_USEFAST:
    case WXNETFP_USEASYNC: {
        wxnetfpWinT *w = to == WXNETFP_USEFAST ? &fp->fast : &fp->async;
        fp->chosenSum = w->sum;
        w->base = 0;
        w->lastSec = 0;
        fp->learnTime = fp->minLearnTime;
        fp->switchTime = fp->now;
        x_SetDeadline(fp);
        break;
    }
    default:
        fp->switchTime = fp->now;
        x_SetDeadline(fp);
        break;
    }
    x_CopyIfWatched(fp);
}

// Takes a sample of the window when a new second of the clock has begun;
// 1 when one was taken.
int x_Sample(wxnetfpT *fp, wxnetfpWinT *w, const wxnetiConT *con)
{
    fp->now = x_Clock();
    if (fp->now == w->lastTick) return 0;
    const int64_t s = fp->now / x_Tps();
    if (s <= w->lastSec) return 0;
    if (w->lastSec > 0 && s - w->lastSec > 1) {
        int64_t g = s - w->lastSec;
        if (g >= 5 && (fp->state == WXNETFP_USEFAST || fp->state == WXNETFP_USEASYNC)) {
            // An idle server tells nothing about either road: the one in
            // use stays, measured afresh from here.  Relearning would put a
            // server whose load comes back on the fast path first, for as
            // long as its rate keeps rising.
            x_ClearWin(w);
            w->lastTick = fp->now;
            w->lastSec = s;
            fp->learnTime = fp->minLearnTime;
            fp->switchTime = fp->now;
            x_SetDeadline(fp);
            return 0;
        }
        if (g > 10) g = 10;
        for (int64_t i = 0; i < g - 1; ++i) {
            // An empty second: sample 0, and the next real sample is 0 too.
            w->base = 0;
            x_Push(fp, w, 0);
            x_TickTrace(fp, con->utg);
        }
    }
    x_Push(fp, w, x_ReqCount(con));
    w->lastSec = s;
    return 1;
}

int x_Stable(const wxnetfpWinT *w) { return w->sum / 20 <= w->last && w->last <= 2 * (w->sum / 10); }

int x_PeriodOpen(const wxnetfpT *fp) { return fp->now <= fp->deadline; }

// Whether the road in use now runs at another load than the one it was
// chosen at.  The other road's figure dates from that choice: once the
// load has moved (an origin that stalled and resumed, clients that came or
// left), comparing with it would keep a road for good that only won while
// the load was different.  A figure that was never recorded moves nothing.
int x_LoadMoved(const wxnetfpT *fp, const wxnetfpWinT *w)
{
    const uint64_t c = fp->chosenSum;
    if (c == 0) return 0;
    return w->sum > c * WXNETFP_LOAD_MOVED_FACTOR || w->sum * WXNETFP_LOAD_MOVED_FACTOR < c;
}

// Measures the other road afresh at the present load: its old samples are
// dropped so that the comparison that follows sees this load only.
void x_Reprobe(wxnetfpT *fp, const wxnetiUsrThrT *utg, int32_t to)
{
    x_ClearWin(to == WXNETFP_LEARNASYNC ? &fp->async : &fp->fast);
    x_Switch(fp, utg, to);
}

uint32_t x_Step(wxnetfpT *fp, wxnetiConT *con)
{
    const wxnetiUsrThrT *utg = con->utg;
    switch (fp->state) {
    case WXNETFP_INITIALIZE:
        // The switch to StartLearning keeps switchTime and the deadline.
        fp->learnTime = fp->minLearnTime;
        x_Switch(fp, utg, WXNETFP_STARTLEARNING);
        return 1;
    case WXNETFP_STARTLEARNING:
        if (fp->statsRow) wxsmStatsGroupIncr(&fp->statsRow->RelearnCount, 0, 1);
        x_ClearWin(&fp->fast);
        x_ClearWin(&fp->async);
        fp->learnTime = fp->minLearnTime;
        x_Switch(fp, utg, WXNETFP_LEARNFAST);
        fp->fast.base = 0;
        fp->switchTime = fp->now;
        x_SetDeadline(fp);
        return 1;
    case WXNETFP_LEARNFAST:
        if (!x_Sample(fp, &fp->fast, con)) return 1;
        x_TickTrace(fp, utg);
        if (x_PeriodOpen(fp) || fp->fast.sum / 10 == 0) return 1;
        if (fp->fast.trend > 0) {
            x_SetDeadline(fp);
            return 1;
        }
        x_Switch(fp, utg, WXNETFP_LEARNASYNC);
        return 0;
    case WXNETFP_LEARNASYNC:
        if (!x_Sample(fp, &fp->async, con)) return 0;
        x_TickTrace(fp, utg);
        if (x_PeriodOpen(fp) || fp->async.sum / 10 == 0) return 0;
        if (fp->async.trend <= 0) x_Switch(fp, utg, WXNETFP_DECIDE);
        else if (fp->async.sum > fp->fast.sum) x_Switch(fp, utg, WXNETFP_USEASYNC);
        return 0;
    case WXNETFP_DECIDE:
        if (fp->fast.sum / 10 == 0 || fp->async.sum / 10 == 0) {
            x_Switch(fp, utg, WXNETFP_STARTLEARNING);
            return 1;
        }
        if (fp->fast.sum > fp->async.sum) {
            x_Switch(fp, utg, WXNETFP_USEFAST);
            return 1;
        }
        x_Switch(fp, utg, WXNETFP_USEASYNC);
        return 0;
    case WXNETFP_USEFAST:
        if (!x_Sample(fp, &fp->fast, con)) return 1;
        x_TickTrace(fp, utg);
        if (x_PeriodOpen(fp)) return 1;
        if (fp->fast.trend > 0) {
            ++fp->learnTime;
            x_SetDeadline(fp);
            return 1;
        }
        if (x_LoadMoved(fp, &fp->fast)) {
            x_Reprobe(fp, utg, WXNETFP_LEARNASYNC);
            return 1;
        }
        if (fp->fast.sum < fp->async.sum) {
            x_Switch(fp, utg, WXNETFP_USEASYNC);
            return 0;
        }
        if (x_Stable(&fp->fast)) return 1;
        x_Switch(fp, utg, WXNETFP_LEARNASYNC);
        return 1;
    case WXNETFP_USEASYNC:
        if (!x_Sample(fp, &fp->async, con)) return 0;
        x_TickTrace(fp, utg);
        if (x_PeriodOpen(fp)) return 0;
        if (fp->async.trend > 0) {
            ++fp->learnTime;
            x_SetDeadline(fp);
            return 0;
        }
        if (x_LoadMoved(fp, &fp->async)) {
            // The fast path is measured from its start again; the learning
            // that follows measures this road once more before it decides.
            x_Reprobe(fp, utg, WXNETFP_LEARNFAST);
            return 1;
        }
        if (fp->async.sum < fp->fast.sum) {
            x_Switch(fp, utg, WXNETFP_USEFAST);
            return 1;
        }
        if (x_Stable(&fp->async)) return 0;
        x_Switch(fp, utg, WXNETFP_STARTLEARNING);
        return 1;
    default:
        wxdgasrt(__LINE__, __FILE__, wxdgasrtInt, fp->state, wxdgasrtEnd);
        return 1;
    }
}

}  // namespace

wxtx wxnetfpStateName(int32_t state)
{
    const char *n = kStateNames[state >= 0 && state < 8 ? state : 8];
    wxtx t;
    t.len = static_cast<uint32_t>(strlen(n));
    t.ptr = const_cast<char *>(n);
    return t;
}

void wxnetfpStartup(wxnetiUsrThrT *utg)
{
    // 1.
    wxnetfpT *fp = static_cast<wxnetfpT *>(
        wxmmMallocF(pLifetimeCtx_wxmmg, static_cast<int32_t>(sizeof(wxnetfpT)), &initValZero_wxmmg, WXMM_COMMENT));
    fp->rowName = static_cast<char *>(wxmmMallocF(pLifetimeCtx_wxmmg, 20, &initValZero_wxmmg, WXMM_COMMENT));
    utg->fp = fp;
    fp->trace = wxdgTraceOpen(1);
    // 2.
    fp->minLearnTime = x_Param("NETWORKMINLEARNINGTIME", 10, 1);
    if (fp->minLearnTime >= 1 && fp->minLearnTime <= 9) fp->minLearnTime = 10;
    fp->maxLearnTime = x_Param("NETWORKMAXLEARNINGTIME", 60, 0);
    // 3.
    fp->now = x_Clock();
    fp->fast.lastTick = fp->async.lastTick = fp->now;
    fp->fast.lastSec = fp->async.lastSec = fp->now / x_Tps();
    // 4.  The row is the learner's own; with the statistics catalogue it is
    // bound to the group.
    fp->statsRow = reinterpret_cast<WxnetStatsY *>(
        wxsmAlcCtxGrp(wxsmGrp_WxnetStatsY, 1, static_cast<int>(sizeof(WxnetStatsY))));
    if (wxsmRootBlk_p.load()) wxsmInitCtxGrp(wxsmCatalogueGroup(wxsmGrp_WxnetStatsY), &fp->statsRow->hdr);
    // 5.  No connection yet: the report carries no thread record, and the
    // time in the old state is 0.
    fp->switchTime = fp->now;
    x_Switch(fp, nullptr, WXNETFP_INITIALIZE);
    // 6.
    const int n = snprintf(fp->rowName, 20, "Thread %d", 0);
    fp->statsRow->name.Flags |= WXSM_DEF_FLAG_MSGBYREF;
    wxsmChgCtxGrpWXSN(&fp->statsRow->name, fp->rowName, static_cast<uint32_t>(n));
    wxsmStatsGroupSet(&fp->statsRow->id, 0, static_cast<uint64_t>(getpid()));
    wxsmFormatNeeded();
    // 7.
    wxnetfpStatsUpdate(fp);
}

uint32_t wxnetfpUseFastPath(wxnetiConT *con)
{
    // 1.  SSL stays on the NetUser thread, which owns the SSL state.
    if (std::atomic_ref<wxnetsslCtxT *>(con->ssl).load(std::memory_order_acquire)) return 0;
    // 2.  One learner per user, its first thread record's: the user's
    // threads share the server's rate it measures.
    const wxnetiUsrThrT *lu = con->utg;
    if (lu && lu->ugbl && lu != &lu->ugbl->utg[0]) lu = &lu->ugbl->utg[0];
    wxnetfpT *fp = lu ? lu->fp : nullptr;
    if (!fp || fp->minLearnTime == 0) return 1;
    // 3.
    if (fp->state < WXNETFP_INITIALIZE || fp->state > WXNETFP_USEASYNC)
        wxdgasrt(__LINE__, __FILE__, wxdgasrtInt, fp->state, wxdgasrtEnd);
    fp->now = x_Clock();
    const uint32_t answer = x_Step(fp, con);
    // 4.  The row follows the learner while the statistics pages are
    // being looked at (copied with each sample and switch).
    fp->decision = static_cast<int32_t>(answer);
    return answer;
}

void wxnetfpCountSiteRequest(void) { wxnetfpSiteHttpRequests.fetch_add(1, std::memory_order_relaxed); }
void wxnetfpCountHostRequest(void) { wxnetfpHostRequests.fetch_add(1, std::memory_order_relaxed); }

void wxnetfpStatsUpdate(wxnetfpT *fp)
{
    if (!fp || !fp->statsRow) return;
    WxnetStatsY *r = fp->statsRow;
    wxsmStatsGroupSet(&r->State, 0, static_cast<uint64_t>(fp->state));
    wxsmStatsGroupSet(&r->LearnTime, 0, static_cast<uint64_t>(fp->learnTime));
    wxsmStatsGroupSet(&r->CurrentFiberTput, 0, fp->curTput);
    wxsmStatsGroupSet(&r->FastPathAvgTput, 0, fp->fast.sum / 10);
    wxsmStatsGroupSet(&r->AsyncAvgTput, 0, fp->async.sum / 10);
    wxsmStatsGroupSet(&r->FastPathRctTput, 0, fp->fast.sum);
    wxsmStatsGroupSet(&r->AsyncRctTput, 0, fp->async.sum);
    wxsmFormatNeeded();
}

void wxnetfpShutdown(wxnetiUsrThrT *utg)
{
    wxnetfpT *fp = utg ? utg->fp : nullptr;
    if (!fp) return;
    if (fp->trace) wxdgTraceClose(fp->trace);
    if (fp->statsRow) {
        // Out of the group's chain; the statistics free the row once no
        // walk of the chain can still reach it.
        wxsmGrpHdrT *cat = wxsmCatalogueGroup(wxsmGrp_WxnetStatsY);
        if (cat && (fp->statsRow->hdr.Operations & WXSM_OPT_FLAG_CONTEXT)) {
            wxsmFreCtxGrp(fp, cat, &fp->statsRow->hdr);
        } else {
            if (fp->statsRow->name.Buffer && !(fp->statsRow->name.Flags & WXSM_DEF_FLAG_MSGBYREF))
                wxmmFreeF(fp->statsRow->name.Buffer, WXMM_COMMENT);
            wxmmFreeF(fp->statsRow, WXMM_COMMENT);
        }
    }
    if (fp->rowName) wxmmFreeF(fp->rowName, WXMM_COMMENT);
    wxmmFreeF(fp, WXMM_COMMENT);
    utg->fp = nullptr;
}
