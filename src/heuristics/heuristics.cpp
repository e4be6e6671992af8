// The serve decision, the validity of a version and the start-up of the
// heuristics settings.
#include "heuristics.h"

#include "cache/wxca.h"
#include "config/xmlcfg.h"
#include "diagnostics/wxdg.h"
#include "logging/wxlg.h"
#include "os/wxos.h"
#include "statistics/wxsm.h"
#include "string/wxstr.h"

int32_t heuristics_expirationAge = 86400;
double  heuristics_lmFactor = 0.0;
double  heuristics_ownershipPreference = 0.5;

namespace {
int64_t x_Now(void) { return static_cast<int64_t>(statistics_timerCount.load(std::memory_order_relaxed)); }

int64_t x_TicksPerSecond(void)
{
    // Before the statistics clock starts (tools, tests) it counts 10 a second.
    return statistics_timerIntervalsPerSecond ? statistics_timerIntervalsPerSecond : 10;
}

// base + seconds in ticks; never (0x7fffffff) when the sum reaches past
// the tick range (the ticks are 31-bit values).  A base may lie before
// tick 0 (a document older than the running server), so a sum below 0 is
// a time, not an overflow.
int64_t x_AddSeconds(int64_t base, int64_t seconds)
{
    if (seconds >= wxcaNever || base >= wxcaNever) return wxcaNever;
    const int64_t t = base + seconds * x_TicksPerSecond();
    return t >= wxcaNever ? wxcaNever : t;
}

int64_t x_Max(int64_t a, int64_t b) { return a > b ? a : b; }
int64_t x_Min(int64_t a, int64_t b) { return a < b ? a : b; }

}  // namespace

// ---- Validity -------------------------------------------------------------------------

namespace {
// The validity of a list that is no garbage, from its ticks and the
// reference TTLs, at the clock's tick now.  Both forms of the decision end
// here, so that a list judged on a NetUser thread and the same list judged
// by a fiber give one answer at one tick.
double x_ListValidity(const wxcaDocT *doc, const wxcaDocBufListT *l, int64_t now, int64_t refExpTTL,
                      int64_t refRemTTL)
{
    int64_t E = l->expirationTimestamp.load(std::memory_order_relaxed);
    int64_t R = l->removalTimestamp.load(std::memory_order_relaxed);
    const int64_t B = l->responseTimestamp;
    if (refExpTTL != -1) {
        if (refExpTTL < 0 || refRemTTL < refExpTTL) {
            wxdgasrt(__LINE__, __FILE__, wxdgasrt64, static_cast<uint64_t>(refExpTTL), wxdgasrt64,
                     static_cast<uint64_t>(refRemTTL), wxdgasrtEnd);
            return 0;
        }
        if (refExpTTL >= wxcaNever) return 10;
        const int64_t t = x_AddSeconds(B, refExpTTL);
        if (t >= wxcaNever || now < t) return 10;
        E = x_Max(E, t);
        if (refExpTTL == refRemTTL) {
            R = x_Max(R, t);
        } else {
            const int64_t r = x_AddSeconds(B, refRemTTL);
            R = r >= wxcaNever ? wxcaNever : x_Max(R, r);
        }
    }
    E = x_Min(E, R);
    if (now >= R) {
        // A preseeded document is never garbage: it stays fresh.  Anything
        // else became garbage since the garbage test read the clock (the
        // statistics clock ticks on its own thread): no validity left.
        if (wxcaIsPreseeded(doc)) return 10;
        return 0;
    }
    if (now < E || E == R) return 10;
    return 10.0 * (1.0 - static_cast<double>(now - E) / static_cast<double>(R - E));
}

// The decision from a validity, as far as it does not weigh the origins'
// load: HeuristicsServeStale stands for "stale, the load decides", which
// the caller settles.
HeuristicsDecisionT x_ByValidity(double x)
{
    if (!(x >= 0 && x <= 10)) {
        wxdgasrt(__LINE__, __FILE__, wxdgasrt64, static_cast<uint64_t>(x * 1000), wxdgasrtEnd);
        return HeuristicsExpired;
    }
    if (wxutDoubleCompare(x, 0) == 0) return HeuristicsExpired;
    if (wxutDoubleCompare(x, 10) == 0) return HeuristicsFresh;
    return HeuristicsServeStale;
}
}  // namespace

double Heuristics_CalculateValidity(wxcaDocT *doc, wxcaVerT *version, int64_t refExpTTL, int64_t refRemTTL)
{
    if (wxcaIsDocVersionGarbageByReferenceTTLs(doc, version, refExpTTL, refRemTTL)) return 0;
    return x_ListValidity(doc, version->pDocBufferList, x_Now(), refExpTTL, refRemTTL);
}

double Heuristics_ReaderValidity(const wxcaDocT *doc, const wxcaDocBufListT *held)
{
    // The garbage test by the object's own TTLs, over the held list: the
    // list is the document's one version (the hold was taken under the
    // stripe's lock), so it belongs to the document.
    if (!held) return 0;
    const int64_t now = x_Now();
    if (!wxcaIsPreseeded(doc)) {
        if (doc->bDocObsolete.load(std::memory_order_acquire)) return 0;
        if (now >= held->removalTimestamp.load(std::memory_order_relaxed)) return 0;
    }
    return x_ListValidity(doc, held, now, -1, -1);
}

// ---- Serving stale copies ---------------------------------------------------------------

int ShouldServeStale(int32_t sitePatternIndex, uint32_t popularity, double validity)
{
    if (sitePatternIndex == -1) return 0;
    uint32_t capacity = 0, load = 0;
    getPatternCapacityAndLoad(sitePatternIndex, &capacity, &load);
    // Every origin server of the site busy, or none of them up.
    if (load >= capacity) return 1;
    const double propensity = validity / (static_cast<double>(popularity) * heuristics_popularityScale + 1);
    const double threshold =
        heuristics_thresholdScale * (1.0 - static_cast<double>(load) / static_cast<double>(capacity));
    return propensity > threshold ? 1 : 0;
}

// ---- The decision --------------------------------------------------------------------------

HeuristicsDecisionT Heuristics_MakeDecision(wxcaDocT *doc, wxcaVerT *versions, int64_t refExpTTL, int64_t refRemTTL)
{
    if (doc->bDocObsolete || doc->docType == wxcaDocEmptyMaster) return HeuristicsMiss;
    Cache_IncreaseMaxReferenceTTLs(doc, refExpTTL, refRemTTL);
    if (!versions) return HeuristicsExpired;
    if (doc->bNeedsVersionValidation || doc->bNeedsSecurityValidation) return HeuristicsValidate;
    const double x = Heuristics_CalculateValidity(doc, versions, refExpTTL, refRemTTL);
    const HeuristicsDecisionT d = x_ByValidity(x);
    if (d != HeuristicsServeStale) return d;
    return ShouldServeStale(doc->sitePatternIndex, versions->popularity, x) ? HeuristicsServeStale
                                                                           : HeuristicsRefresh;
}

HeuristicsDecisionT Heuristics_ReaderDecision(const wxcaDocT *doc, const wxcaDocBufListT *held)
{
    if (doc->bDocObsolete.load(std::memory_order_acquire) || doc->docType == wxcaDocEmptyMaster)
        return HeuristicsMiss;
    // A held list is one version; a document of several versions is
    // versioned, and the reader cannot tell it from one without any.
    if (doc->bNeedsVersionValidation || doc->bNeedsSecurityValidation) return HeuristicsValidate;
    if (!held) return HeuristicsExpired;
    const HeuristicsDecisionT d = x_ByValidity(Heuristics_ReaderValidity(doc, held));
    // Whether a stale copy is served weighs the origins' load, which only
    // the MainService thread reads: the reader leaves that to the fiber.
    return d == HeuristicsServeStale ? HeuristicsRefresh : d;
}

// ---- Start-up ----------------------------------------------------------------------------------

int Heuristics_Init(void)
{
    const XMLCfg_HeuristicsT *h = globalCfg.internal ? globalCfg.internal->heuristics : nullptr;
    heuristics_expirationAge = h ? h->expirationAge : 86400;
    heuristics_lmFactor = h ? h->lmFactor : 0.0;
    heuristics_ownershipPreference = 0.5;
    char text[24];
    if (heuristics_expirationAge < 0 || heuristics_expirationAge > heuristics_maxExpirationAge) {
        snprintf(text, sizeof text, "%d", heuristics_expirationAge);
        wxlgReport_Inform(11607, wxlgModHeuristics, wxlgSevInternal, text);
        return HeuristicsBadSettings;
    }
    if (heuristics_lmFactor < 0) {
        snprintf(text, sizeof text, "%g", heuristics_lmFactor);
        wxlgReport_Inform(11608, wxlgModHeuristics, wxlgSevInternal, text);
        return HeuristicsBadSettings;
    }
    return 0;
}
