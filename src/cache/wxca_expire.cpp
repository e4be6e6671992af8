// Expiration and removal times of a response, in ticks of the statistics
// clock; 0x7fffffff is never.
#include "wxca_dec.h"

#include <cstring>

#include "cache/wxca.h"
#include "config/xmlcfg.h"
#include "http/wxht.h"
#include "logging/wxlg.h"
#include "counters/wxsmctr.h"
#include "string/wxstr.h"
#include "utl/wxut.h"

wxpoDecSettingsT wxpoDecSettings = {0, 0, 0.0, -1, 0};
int64_t (*wxpoNowSecond)(void) = wxdtGetTime;

uint32_t wxpoTicksPerSecond(void)
{
    // The clock may not have started in a tool; 10 a second is its default.
    return statistics_timerIntervalsPerSecond ? statistics_timerIntervalsPerSecond : 10;
}

int64_t wxpoStartSecond(void) { return statistics_startTimestamp.load(); }

void wxpoDecSettingsFromConfig(void)
{
    wxpoDecSettingsT s = {0, 0, 0.0, -1, 0};
    if (globalCfg.internal) {
        if (globalCfg.internal->misc) {
            s.arcadyValidationCaching = globalCfg.internal->misc->arcadyValidationCaching;
            s.xTavrinExpiresHeader = globalCfg.internal->misc->xTavrinExpiresHeader;
        }
        if (globalCfg.internal->heuristics) s.lmFactor = globalCfg.internal->heuristics->lmFactor;
    }
    if (globalCfg.globalCachingRules && globalCfg.globalCachingRules->maxCacheableContentLength)
        s.maxCacheableKB = *globalCfg.globalCachingRules->maxCacheableContentLength;
    wxpoDecSettings = s;
}

int64_t wxpoTickAddSeconds(int64_t tick, int64_t seconds)
{
    if (tick >= wxpoTickNever || seconds >= wxpoTickNever) return wxpoTickNever;
    // Seconds outside the tick range can only give never or 0; checking
    // them first keeps the product inside 64 bits.
    if (seconds <= -wxpoTickNever) return 0;
    int64_t t = tick + seconds * static_cast<int64_t>(wxpoTicksPerSecond());
    if (t > wxpoTickNever) return wxpoTickNever;
    return t < 0 ? 0 : t;
}

// A wall-clock second as a tick: 0 when not after the start.
static int64_t x_SecondToTick(int64_t second)
{
    int64_t start = wxpoStartSecond();
    if (second <= start) return 0;
    int64_t d = second - start;
    if (d >= wxpoTickNever) return wxpoTickNever;
    int64_t t = d * static_cast<int64_t>(wxpoTicksPerSecond());
    return t > wxpoTickNever ? wxpoTickNever : t;
}

// A tick as a wall-clock second.  The age base of a document older than
// the running server lies before tick 0, so this rounds down rather than
// towards 0.
static int64_t x_TickToSecond(int64_t tick)
{
    const int64_t tps = static_cast<int64_t>(wxpoTicksPerSecond());
    int64_t q = tick / tps;
    if (tick % tps < 0) --q;
    return q + wxpoStartSecond();
}

int64_t wxpoGetDocCreationTime(wxhtresT *res, int64_t tick)
{
    int64_t lm = 0;
    if (res && wxhtresGetLastModified(res, &lm) == 0) {
        if (lm <= wxpoNowSecond()) return lm;
        const wxtx *raw = &wxhtresDv(res)->lastModifiedText;
        wxlgReport_Inform(11404, wxlgModPopulation, wxlgSevWarning, static_cast<int>(raw->len), raw->ptr ? raw->ptr : "");
    }
    return x_TickToSecond(tick);
}

// The time a header gives (an HTTP date), or -1 when it is absent or not
// a date.
static int64_t x_DateHeader(wxhtresT *res, uint32_t type)
{
    wxhthdrItemT *it = wxhtresFindHeader(res, type);
    const wxtx *v = it ? wxhtresGetHeaderValue(it) : nullptr;
    if (!v || !v->ptr || !v->len) return -1;
    int64_t t = 0;
    wxtx copy = *v;
    return wxtxcvtAToTimeF(&t, &copy) == 0 ? t : -1;
}

// The Age header's delta seconds, or -1 when it is absent or not a number
// (a recipient ignores an Age it cannot read, RFC 9111 section 5.1).
static int64_t x_AgeHeader(wxhtresT *res)
{
    wxhthdrItemT *it = wxhtresFindHeader(res, wxhtH_Age);
    const wxtx *v = it ? wxhtresGetHeaderValue(it) : nullptr;
    if (!v || !v->ptr) return -1;
    uint32_t i = 0, n = v->len;
    // Age sent as a list (two fields, or one joined by a comma on the
    // way) counts by its first member.
    const char *comma = static_cast<const char *>(memchr(v->ptr, ',', n));
    if (comma) n = static_cast<uint32_t>(comma - v->ptr);
    while (i < n && (v->ptr[i] == ' ' || v->ptr[i] == '\t')) ++i;
    while (n > i && (v->ptr[n - 1] == ' ' || v->ptr[n - 1] == '\t')) --n;
    if (i == n) return -1;
    int64_t age = 0;
    for (; i < n; ++i) {
        if (v->ptr[i] < '0' || v->ptr[i] > '9') return -1;
        if (age < 2147483648LL) age = age * 10 + (v->ptr[i] - '0');
    }
    return age > 2147483648LL ? 2147483648LL : age;
}

int64_t wxpoInitialAge(wxhtresT *res, int64_t requestTick, int64_t receiveTick)
{
    // RFC 9111, section 4.2.3: the larger of the apparent age (receipt
    // less Date) and the origin's Age plus the time the answer took.
    const int64_t tps = static_cast<int64_t>(wxpoTicksPerSecond());
    // The ticks are coarse: a delay is rounded up, never down, so that the
    // age is not underestimated.
    const int64_t delay = requestTick >= 0 && receiveTick > requestTick ? (receiveTick - requestTick + tps - 1) / tps : 0;
    const int64_t date = x_DateHeader(res, wxhtH_Date);
    const int64_t now = wxpoNowSecond();
    const int64_t apparent = date >= 0 && now > date ? now - date : 0;
    const int64_t age = x_AgeHeader(res);
    const int64_t corrected = age >= 0 ? age + delay : 0;
    const int64_t initial = apparent > corrected ? apparent : corrected;
    return initial > 2147483648LL ? 2147483648LL : initial;
}

void ParseResponseCacheControl(wxhtresT *res, wxpoExpiryInfoT *info)
{
    int64_t v = 0;
    if (wxhtresGetCacheControlNoStore(res)) {
        info->hdrState = wxpoHdrNoStore;
        info->hdrMaxAge = 0;
    } else if (wxhtresGetCacheControlNoCache(res)) {
        info->hdrState = wxpoHdrNoCache;
        info->hdrMaxAge = 0;
    } else if (wxhtresGetCacheControlSMaxAge(res, &v) == 0) {
        // A shared cache takes s-maxage over max-age.
        info->hdrState = v <= 0 ? wxpoHdrNoCache : wxpoHdrMaxAge;
        info->hdrMaxAge = v <= 0 ? 0 : v;
    } else if (wxhtresGetCacheControlMaxAge(res, &v) == 0) {
        info->hdrState = v <= 0 ? wxpoHdrNoCache : wxpoHdrMaxAge;
        info->hdrMaxAge = v <= 0 ? 0 : v;
    } else {
        info->hdrState = wxpoHdrNoCCExpiry;
    }
}

void CheckAndGetExpirationTimestamp(wxhtresT *res, wxpoExpiryInfoT *info)
{
    if (info->hdrState != wxpoHdrNoCCExpiry) return;
    info->hdrState = wxpoHdrNoExpiry;
    int64_t now = wxpoNowSecond();
    int64_t e = 0;
    if (wxhtresGetExpires(res, &e) == 0) {
        // Expires is read against the origin's own Date (RFC 9111,
        // section 4.2.1), so that a clock that differs from ours neither
        // lengthens nor shortens the lifetime it gives.
        const int64_t date = x_DateHeader(res, wxhtH_Date);
        const int64_t ref = date >= 0 ? date : now;
        info->hdrExpires = e;
        info->hdrLifetime = e > ref ? e - ref : 0;
        info->hdrState = ref < e ? wxpoHdrExpiresFuture : wxpoHdrExpiresPast;
        return;
    }
    if (wxhtresFindHeader(res, wxhtH_Expires)) {
        // An Expires that is not a date means already expired.
        info->hdrExpires = 0;
        info->hdrState = wxpoHdrExpiresPast;
        return;
    }
    int64_t lm = 0;
    if (wxpoDecSettings.lmFactor > 0 && wxhtresGetLastModified(res, &lm) == 0) {
        if (lm < now) {
            info->hdrExpires = lm;
            info->hdrState = wxpoHdrLastModified;
        } else {
            const wxtx *raw = &wxhtresDv(res)->lastModifiedText;
            wxlgReport_Inform(11404, wxlgModPopulation, wxlgSevWarning, static_cast<int>(raw->len),
                              raw->ptr ? raw->ptr : "");
        }
    }
}

int64_t CalculateExpirationTimestampViaHttpHeaders(wxhtresT *res, wxpoExpiryInfoT *info, int64_t b)
{
    if (info->hdrState == wxpoHdrNotParsed) ParseResponseCacheControl(res, info);
    if (info->hdrState == wxpoHdrNoCCExpiry) CheckAndGetExpirationTimestamp(res, info);
    switch (info->hdrState) {
    case wxpoHdrNoStore:
    case wxpoHdrNoCache:
    case wxpoHdrExpiresPast:
    case wxpoHdrNoExpiry:
        return b < 0 ? 0 : b;
    case wxpoHdrMaxAge:
        return wxpoTickAddSeconds(b, info->hdrMaxAge);
    case wxpoHdrExpiresFuture:
        return wxpoTickAddSeconds(b, info->hdrLifetime);
    case wxpoHdrLastModified: {
        int64_t t = x_TickToSecond(b);
        double e = static_cast<double>(t) + static_cast<double>(t - info->hdrExpires) * wxpoDecSettings.lmFactor;
        if (e >= static_cast<double>(INT64_MAX / 2)) return wxpoTickNever;
        return x_SecondToTick(static_cast<int64_t>(e));
    }
    default:
        return 0;
    }
}

int CheckSurrogateControlExpiration(wxhtresT *res, wxpoSurrPartT *surr)
{
    if (wxhtresGetSurrogateControlNoStore(res)) {
        surr->expiryPresent = 1;
        surr->maxAge = 0;
        surr->maxAgeExtension = 0;
        return 201;
    }
    const wxhtresSurrCtrlMaxAgeT *m = wxhtresGetSurrogateControlMaxAge(res);
    if (m) {
        surr->expiryPresent = 1;
        surr->maxAge = m->seconds < 0 ? 0 : m->seconds;
        surr->maxAgeExtension = m->extension < 0 ? 0 : m->extension;
    }
    return 200;
}

int CheckSCAndXOEExpiration(wxhtresT *res, wxpoExpiryInfoT *info)
{
    if (CheckSurrogateControlExpiration(res, &info->surr) == 201) return 201;
    if (!info->surr.expiryPresent && wxpoDecSettings.xTavrinExpiresHeader) {
        int32_t v = 0;
        info->xTavrinExpiresPresent = wxhtresGetXTavrinExpires(res, &v) == 0;
        info->xTavrinExpires = info->xTavrinExpiresPresent ? v : 0;
    }
    return 200;
}

void wxpoCalculateDocTimes(wxhtresT *res, const XMLCfg_CacheabilityRuleT *rule, wxpoExpiryInfoT *info,
                           int64_t receiveTick, uint32_t errorDoc, wxpoDocTimesT *out)
{
    const int64_t tps = wxpoTicksPerSecond();
    int64_t age = wxhtresGetSurrogateControlAge(res);
    if (age < 0) age = 0;
    // The base goes below tick 0 for a document the origin kept longer
    // than this server has run: its age must still count from there.
    int64_t b = age >= wxpoTickNever ? 0 : receiveTick - tps * age;
    // The age the answer had on arrival by its HTTP headers: the copy's
    // age counts from there, and so does a lifetime those headers give.
    // A caching rule's clock still starts at the entry (less the
    // surrogate's age).
    const int64_t httpAge = wxpoInitialAge(res, info->requestTickKnown ? info->requestTick : -1, receiveTick);
    const int64_t ageBase = httpAge > age ? receiveTick - tps * httpAge : b;
    out->creationTime = wxpoGetDocCreationTime(res, b);
    int64_t exp = 0, rem = 0;
    if (info->surr.expiryPresent) {
        // The age an upstream cache reported counts against the
        // surrogate's max-age as it does against Cache-Control's.
        exp = wxpoTickAddSeconds(ageBase, info->surr.maxAge);
        rem = wxpoTickAddSeconds(exp, info->surr.maxAgeExtension);
        wxlgReport_Inform(11437, wxlgModPopulation, wxlgSevDebug, static_cast<long long>(exp),
                          static_cast<long long>(rem));
    } else if (info->xTavrinExpiresPresent) {
        exp = wxpoTickAddSeconds(b, info->xTavrinExpires < 0 ? 0 : info->xTavrinExpires);
        rem = exp;
        wxlgReport_Inform(11438, wxlgModPopulation, wxlgSevDebug, static_cast<long long>(exp));
    } else if (!rule || !rule->cache) {
        exp = CalculateExpirationTimestampViaHttpHeaders(res, info, ageBase);
        rem = exp;
        wxlgReport_Inform(11439, wxlgModPopulation, wxlgSevDebug, static_cast<long long>(exp));
    } else if (rule->expiration) {
        const XMLCfg_ExpirationRuleT *er = rule->expiration;
        // An absent EXPIRESECS counts as never.
        int64_t secs = er->expireSecs < 0 ? wxpoTickNever : er->expireSecs;
        if (errorDoc && secs > 59) secs = 60;
        switch (er->clockStart) {
        case 1:
            exp = wxpoTickAddSeconds(b, secs);
            break;
        case 2: {
            // From the document's creation: c at the start second gives
            // EXPIRESECS in ticks, a creation before the start expired.
            int64_t c = out->creationTime, start = wxpoStartSecond();
            if (secs >= wxpoTickNever) exp = wxpoTickNever;
            else if (c < start) exp = 0;
            else exp = wxpoTickAddSeconds(0, c - start + secs);
            break;
        }
        default:
            exp = CalculateExpirationTimestampViaHttpHeaders(res, info, ageBase);
            break;
        }
        if (errorDoc || exp >= wxpoTickNever) rem = exp;
        else {
            uint64_t after = er->maxTimeInCacheAfter;
            rem = wxpoTickAddSeconds(exp, after >= static_cast<uint64_t>(wxpoTickNever) ? wxpoTickNever
                                                                                        : static_cast<int64_t>(after));
        }
        wxlgReport_Inform(11441, wxlgModPopulation, wxlgSevDebug, static_cast<long long>(exp),
                          static_cast<long long>(rem));
    } else {
        exp = errorDoc ? wxpoTickAddSeconds(b, 60) : wxpoTickNever;
        rem = exp;
        wxlgReport_Inform(11440, wxlgModPopulation, wxlgSevDebug, static_cast<long long>(exp));
    }
    out->ageAdjustedTick = ageBase;
    out->receiveTick = receiveTick;
    out->expirationTick = exp;
    out->removalTick = rem < exp ? exp : rem;
}

void wxpoCalculateAndSetDocTimestamps(wxcaDocBufListT *list, wxhtresT *res, const XMLCfg_CacheabilityRuleT *rule,
                                      wxpoExpiryInfoT *info, int64_t receiveTick, uint32_t errorDoc,
                                      wxpoDocTimesT *out)
{
    wxpoCalculateDocTimes(res, rule, info, receiveTick, errorDoc, out);
    if (list)
        wxcaSetDocumentTimestamps(list, out->creationTime, out->ageAdjustedTick, out->receiveTick,
                                  out->expirationTick, out->removalTick);
}

// Non-empty value of the first header of that type, or null.
static const wxtx *x_HeaderValue(wxhtresT *res, uint32_t type)
{
    wxhthdrItemT *it = wxhtresFindHeader(res, type);
    const wxtx *v = it ? wxhtresGetHeaderValue(it) : nullptr;
    return v && v->ptr && v->len ? v : nullptr;
}

int wxpoRenewValidatedTimes(wxcaDocBufListT *list, wxhtresT *cached, wxhtresT *res304,
                            const XMLCfg_CacheabilityRuleT *rule, int64_t receiveTick, wxpoDocTimesT *out)
{
    const int64_t tps = wxpoTicksPerSecond();
    int64_t age = wxhtresGetSurrogateControlAge(res304);
    if (age < 0 || age >= wxpoTickNever) age = 0;
    int64_t b = receiveTick - tps * age;
    if (list) {
        list->responseTimestamp = b;
        list->populationTimestamp = receiveTick;
    }
    // The cached copy takes the origin's newer Expires and Cache-Control.
    static const uint32_t types[2] = {wxhtH_Expires, wxhtH_CacheControl};
    for (uint32_t type : types) {
        const wxtx *mine = x_HeaderValue(cached, type), *theirs = x_HeaderValue(res304, type);
        if (mine && theirs && (mine->len != theirs->len || memcmp(mine->ptr, theirs->ptr, mine->len) != 0))
            wxhtresModifyHeader(cached, type, theirs, WXHT_MOD_REPLACE, nullptr, 0);
    }
    wxpoExpiryInfoT info;
    memset(&info, 0, sizeof info);
    if (CheckSCAndXOEExpiration(res304, &info) == 201) return 1;
    if (!info.surr.expiryPresent && !info.xTavrinExpiresPresent) {
        ParseResponseCacheControl(res304, &info);
        if (info.hdrState == wxpoHdrNoCCExpiry) CheckAndGetExpirationTimestamp(res304, &info);
        if (info.hdrState == wxpoHdrNoExpiry) info.hdrState = wxpoHdrNotParsed;
    }
    wxpoExpiryInfoT mine;
    memset(&mine, 0, sizeof mine);
    if (CheckSCAndXOEExpiration(cached, &mine) == 201) return 2;
    if (mine.surr.expiryPresent) {
        info.surr.expiryPresent = 1;
        info.surr.maxAge = mine.surr.maxAge;
        info.surr.maxAgeExtension = mine.surr.maxAgeExtension;
    }
    wxpoCalculateAndSetDocTimestamps(list, res304, rule, &info, receiveTick, 0, out);
    return 0;
}
