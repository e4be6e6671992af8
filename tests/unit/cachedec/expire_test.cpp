// Expiration and removal ticks from Surrogate-Control, X-Tavrin-Expires,
// caching rules, Cache-Control, Expires and the Last-Modified heuristic.
#include "dec_env.h"

#include "cache/wxca.h"
#include "config/xmlcfg.h"

namespace {

constexpr int64_t N = wxpoTickNever;
constexpr int64_t R = 5000;   // receive tick (500 s after the start)

struct Settings {
    wxpoDecSettingsT saved = wxpoDecSettings;
    ~Settings() { wxpoDecSettings = saved; }
};

wxpoDocTimesT Times(wxhtresT *res, const XMLCfg_CacheabilityRuleT *rule = nullptr, uint32_t errorDoc = 0,
                    int64_t receive = R)
{
    wxpoExpiryInfoT info;
    memset(&info, 0, sizeof info);
    EXPECT_EQ(CheckSCAndXOEExpiration(res, &info), 200);
    wxpoDocTimesT t;
    wxpoCalculateDocTimes(res, rule, &info, receive, errorDoc, &t);
    return t;
}

TEST(DecTicks, AddingSecondsKeepsNeverAndClamps)
{
    struct Case { int64_t tick, secs, want; } cases[] = {
        {100, 10, 200},          {N, 1, N},     {5, N, N},
        {N - 5, 1, N},           {0, 214748364, 2147483640}, {0, 214748365, N},
        {0, INT64_MAX / 2, N},   {100, -20, 0}, {0, 0, 0}, {100, INT64_MIN, 0},
    };
    for (const Case &c : cases) EXPECT_EQ(wxpoTickAddSeconds(c.tick, c.secs), c.want) << c.tick << "+" << c.secs;
}

TEST(DecExpire, SurrogateControlMaxAgeExtensionAndAge)
{
    wxhtresT *r = Res("Surrogate-Control: max-age=60+30, age=10\r\n");
    wxpoDocTimesT t = Times(r);
    EXPECT_EQ(t.ageAdjustedTick, R - 100);
    EXPECT_EQ(t.expirationTick, R - 100 + 600);
    EXPECT_EQ(t.removalTick, R - 100 + 600 + 300);
    EXPECT_EQ(t.receiveTick, R);
    // Surrogate-Control wins over Cache-Control and Expires.
    wxhtresT *both = Res("Surrogate-Control: max-age=5\r\nCache-Control: max-age=999\r\nExpires: " +
                         HttpDate(kNow + 9999) + "\r\n");
    EXPECT_EQ(Times(both).expirationTick, R + 50);
    // An age older than the receive tick puts the base before tick 0: the
    // copy is as old as the origin says, and expired when that is past its
    // max-age (an expiration before the start is tick 0).
    wxpoDocTimesT old = Times(Res("Surrogate-Control: max-age=60, age=100000\r\n"));
    EXPECT_EQ(old.ageAdjustedTick, R - 1000000);
    EXPECT_EQ(old.expirationTick, 0);
    EXPECT_EQ(old.creationTime, kStart + 500 - 100000);
    wxpoDocTimesT kept = Times(Res("Surrogate-Control: max-age=200000, age=100000\r\n"));
    EXPECT_EQ(kept.ageAdjustedTick, R - 1000000);
    EXPECT_EQ(kept.expirationTick, R + 1000000);
    EXPECT_EQ(Times(Res("Cache-Control: no-cache\r\nSurrogate-Control: age=100000\r\n")).expirationTick, 0);
    // An Age counts by its first member when it comes as a list; one that
    // is no number is ignored.
    struct AgeCase {
        const char *age;
        int64_t     want;
    } ages[] = {{"50", R - 500 + 1200}, {"50, 0", R - 500 + 1200}, {"50 , 7200", R - 500 + 1200},
                {"x, 50", R + 1200},    {"", R + 1200}};
    for (const AgeCase &c : ages)
        EXPECT_EQ(Times(Res(std::string("Cache-Control: max-age=120\r\nAge: ") + c.age + "\r\n")).expirationTick, c.want)
            << c.age;
    EXPECT_EQ(Times(Res("Cache-Control: max-age=120\r\nAge: 50\r\nAge: 0\r\n")).expirationTick, R - 500 + 1200);
    // An upstream cache's Age counts against the surrogate's max-age as
    // against Cache-Control's; the larger of it and the surrogate's own
    // age gives the base.
    EXPECT_EQ(Times(Res("Surrogate-Control: max-age=60\r\nAge: 100\r\n")).expirationTick, R - 1000 + 600);
    EXPECT_EQ(Times(Res("Surrogate-Control: max-age=60\r\nAge: 10\r\n")).expirationTick, R - 100 + 600);
    EXPECT_EQ(Times(Res("Surrogate-Control: max-age=60, age=30\r\nAge: 10\r\n")).expirationTick, R - 300 + 600);
    // An infinite max-age never expires.
    wxpoDocTimesT inf = Times(Res("Surrogate-Control: max-age=infinity\r\n"));
    EXPECT_EQ(inf.expirationTick, N);
    EXPECT_EQ(inf.removalTick, N);
}

TEST(DecExpire, XTavrinExpiresOnlyWhenEnabled)
{
    Settings s;
    wxhtresT *r = Res("X-Tavrin-Expires: 30\r\nCache-Control: max-age=100\r\n");
    wxpoDecSettings.xTavrinExpiresHeader = 0;
    EXPECT_EQ(Times(r).expirationTick, R + 1000);
    wxpoDecSettings.xTavrinExpiresHeader = 1;
    wxpoDocTimesT t = Times(r);
    EXPECT_EQ(t.expirationTick, R + 300);
    EXPECT_EQ(t.removalTick, R + 300);
}

TEST(DecExpire, HttpHeaderTable)
{
    Settings s;
    wxpoDecSettings.lmFactor = 0.1;
    struct Case {
        std::string headers;
        int64_t     want;
        uint32_t    state;
    } cases[] = {
        {"Cache-Control: max-age=120\r\n", R + 1200, wxpoHdrMaxAge},
        {"Cache-Control: max-age=120, s-maxage=30\r\n", R + 300, wxpoHdrMaxAge},
        {"Cache-Control: s-maxage=0, max-age=120\r\n", R, wxpoHdrNoCache},
        {"Cache-Control: max-age=0\r\n", R, wxpoHdrNoCache},
        {"Cache-Control: no-cache, max-age=60\r\n", R, wxpoHdrNoCache},
        {"Cache-Control: no-store, max-age=60\r\n", R, wxpoHdrNoStore},
        {"Cache-Control: private, max-age=60\r\n", R, wxpoHdrNoStore},
        {"Cache-Control: max-age=2000000000\r\n", N, wxpoHdrMaxAge},
        // Expires 100 s ahead of the wall clock, with no Date: a lifetime
        // of 100 s from the base.
        {"Expires: " + HttpDate(kNow + 100) + "\r\n", R + 1000, wxpoHdrExpiresFuture},
        // Expires is read against the origin's Date, whatever its clock:
        // an hour ahead, 100 s of lifetime still, or none with Expires
        // equal to Date.
        {"Date: " + HttpDate(kNow + 3600) + "\r\nExpires: " + HttpDate(kNow + 3700) + "\r\n", R + 1000,
         wxpoHdrExpiresFuture},
        {"Date: " + HttpDate(kNow + 3600) + "\r\nExpires: " + HttpDate(kNow + 3600) + "\r\n", R, wxpoHdrExpiresPast},
        {"Expires: " + HttpDate(kNow - 100) + "\r\n", R, wxpoHdrExpiresPast},
        // Not a date: already expired.
        {"Expires: 0\r\n", R, wxpoHdrExpiresPast},
        {"Cache-Control: max-age=10\r\nExpires: " + HttpDate(kNow + 100) + "\r\n", R + 100, wxpoHdrMaxAge},
        // Heuristic: modified 1000 s before receipt (the receipt is at
        // start + 500 s), so 100 s more.
        {"Last-Modified: " + HttpDate(kStart + 500 - 1000) + "\r\n", R + 1000, wxpoHdrLastModified},
        {"", R, wxpoHdrNoExpiry},
    };
    for (const Case &c : cases) {
        wxhtresT *r = Res(c.headers);
        wxpoExpiryInfoT info;
        memset(&info, 0, sizeof info);
        EXPECT_EQ(CalculateExpirationTimestampViaHttpHeaders(r, &info, R), c.want) << c.headers;
        EXPECT_EQ(info.hdrState, c.state) << c.headers;
        // Without a rule the removal equals the expiration.
        wxpoDocTimesT t = Times(r);
        EXPECT_EQ(t.expirationTick, c.want) << c.headers;
        EXPECT_EQ(t.removalTick, c.want) << c.headers;
    }
    // Factor 0 turns the heuristic off; a Last-Modified in the future is
    // reported and ignored.
    wxpoDecSettings.lmFactor = 0;
    wxpoExpiryInfoT info;
    memset(&info, 0, sizeof info);
    EXPECT_EQ(CalculateExpirationTimestampViaHttpHeaders(Res("Last-Modified: " + HttpDate(kStart) + "\r\n"), &info, R), R);
    EXPECT_EQ(info.hdrState, wxpoHdrNoExpiry);
    wxpoDecSettings.lmFactor = 0.1;
    DecResetEventLog();
    memset(&info, 0, sizeof info);
    CalculateExpirationTimestampViaHttpHeaders(Res("Last-Modified: " + HttpDate(kNow + 50) + "\r\n"), &info, R);
    EXPECT_EQ(info.hdrState, wxpoHdrNoExpiry);
    EXPECT_TRUE(Logged("11404"));
}

// An Expires before the server start (and before the receipt) leaves the
// copy expired from its base on; the lifetime counts from the base, so a
// base before tick 0 still gives tick 0 at most.
TEST(DecExpire, ExpiresBeforeTheStartIsExpiredAtOnce)
{
    wxpoExpiryInfoT info;
    memset(&info, 0, sizeof info);
    EXPECT_EQ(CalculateExpirationTimestampViaHttpHeaders(Res("Expires: " + HttpDate(kStart - 10) + "\r\n"), &info, R), R);
    EXPECT_EQ(info.hdrState, wxpoHdrExpiresPast);
    memset(&info, 0, sizeof info);
    info.hdrState = wxpoHdrExpiresFuture;
    info.hdrLifetime = 10;
    EXPECT_EQ(CalculateExpirationTimestampViaHttpHeaders(Res(""), &info, -5000), 0);
}

TEST(DecExpire, CreationTime)
{
    EXPECT_EQ(wxpoGetDocCreationTime(Res("Last-Modified: " + HttpDate(kStart - 5) + "\r\n"), R), kStart - 5);
    // Without a usable Last-Modified: the tick as wall-clock seconds.
    EXPECT_EQ(wxpoGetDocCreationTime(Res(""), R), kStart + 500);
    // A tick before the start rounds down to the second it lies in.
    EXPECT_EQ(wxpoGetDocCreationTime(Res(""), -5), kStart - 1);
    EXPECT_EQ(wxpoGetDocCreationTime(Res(""), -10), kStart - 1);
    EXPECT_EQ(wxpoGetDocCreationTime(Res(""), -11), kStart - 2);
    EXPECT_EQ(wxpoGetDocCreationTime(Res("Last-Modified: " + HttpDate(kNow + 60) + "\r\n"), R), kStart + 500);
}

TEST(DecExpire, RuleTimes)
{
    XMLCfg_ExpirationRuleT entry = {nullptr, 1, 100, 50};
    XMLCfg_ExpirationRuleT creation = {nullptr, 2, 100, 50};
    XMLCfg_ExpirationRuleT none = {nullptr, 0, 100, 50};
    XMLCfg_ExpirationRuleT absent = {nullptr, 1, -1, 50};
    XMLCfg_CacheabilityRuleT rule;
    memset(&rule, 0, sizeof rule);
    rule.cache = 1;
    struct Case {
        const char *what;
        XMLCfg_ExpirationRuleT *exp;
        std::string headers;
        uint32_t errorDoc;
        int64_t  wantExp, wantRem;
    } cases[] = {
        {"no expiration rule", nullptr, "Cache-Control: max-age=5\r\n", 0, N, N},
        {"no expiration rule, error document", nullptr, "", 1, R + 600, R + 600},
        {"CACHE_ENTRY", &entry, "Cache-Control: max-age=5\r\n", 0, R + 1000, R + 1500},
        {"CACHE_ENTRY, error document: 60 s, no extra removal", &entry, "", 1, R + 600, R + 600},
        {"CACHE_ENTRY without EXPIRESECS", &absent, "", 0, N, N},
        {"DOC_CREATION, modified 20 s after the start", &creation,
         "Last-Modified: " + HttpDate(kStart + 20) + "\r\n", 0, 1200, 1700},
        {"DOC_CREATION, modified at the start", &creation, "Last-Modified: " + HttpDate(kStart) + "\r\n", 0, 1000, 1500},
        {"DOC_CREATION, modified before the start", &creation, "Last-Modified: " + HttpDate(kStart - 1) + "\r\n", 0, 0, 500},
        {"clock NONE: the HTTP headers", &none, "Cache-Control: max-age=5\r\n", 0, R + 50, R + 550},
    };
    for (const Case &c : cases) {
        rule.expiration = c.exp;
        wxpoDocTimesT t = Times(Res(c.headers), &rule, c.errorDoc);
        EXPECT_EQ(t.expirationTick, c.wantExp) << c.what;
        EXPECT_EQ(t.removalTick, c.wantRem) << c.what;
    }
    // A refusing rule leaves the times to the HTTP headers.
    rule.cache = 0;
    rule.expiration = &entry;
    EXPECT_EQ(Times(Res("Cache-Control: max-age=5\r\n"), &rule).expirationTick, R + 50);
}

TEST(DecExpire, StoredInTheBodyList)
{
    wxcaDocBufListT *list = nullptr;
    Cache_DocumentBufferListInit(&list);
    wxpoExpiryInfoT info;
    memset(&info, 0, sizeof info);
    wxhtresT *r = Res("Surrogate-Control: max-age=60+30\r\n");
    CheckSCAndXOEExpiration(r, &info);
    wxpoDocTimesT t;
    wxpoCalculateAndSetDocTimestamps(list, r, nullptr, &info, R, 0, &t);
    EXPECT_EQ(list->expirationTimestamp, R + 600);
    EXPECT_EQ(list->removalTimestamp, R + 900);
    EXPECT_EQ(list->responseTimestamp, R);
    list->refCount = 1;
    Cache_ReleaseDocumentBufferList(list);
}

}  // namespace

namespace {

std::string HeaderOf(wxhtresT *r, uint32_t type)
{
    wxhthdrItemT *it = wxhtresFindHeader(r, type);
    const wxtx *v = it ? wxhtresGetHeaderValue(it) : nullptr;
    return v && v->ptr ? std::string(v->ptr, v->len) : std::string();
}

TEST(DecExpire, RenewedAfterA304)
{
    const char *nm = "HTTP/1.1 304 Not Modified";
    wxpoDocTimesT t;
    // The 304's Cache-Control gives the new times and replaces the cached one.
    wxhtresT *cached = Res("Cache-Control: max-age=10\r\nETag: \"a\"\r\n");
    wxcaDocBufListT *list = nullptr;
    Cache_DocumentBufferListInit(&list);
    EXPECT_EQ(wxpoRenewValidatedTimes(list, cached, Res("Cache-Control: max-age=100\r\n", nm), nullptr, R, &t), 0);
    EXPECT_EQ(t.expirationTick, R + 1000);
    EXPECT_EQ(list->expirationTimestamp, R + 1000);
    EXPECT_EQ(HeaderOf(cached, wxhtH_CacheControl), "max-age=100");
    // A 304 without expiry information: stale at once (the heuristic is
    // not for a revalidated copy without Last-Modified).
    EXPECT_EQ(wxpoRenewValidatedTimes(list, cached, Res("", nm), nullptr, R, &t), 0);
    EXPECT_EQ(t.expirationTick, R);
    // The cached response's Surrogate-Control max-age wins over the 304's.
    wxhtresT *sc = Res("Surrogate-Control: max-age=50\r\n");
    EXPECT_EQ(wxpoRenewValidatedTimes(list, sc, Res("Cache-Control: max-age=100\r\n", nm), nullptr, R, &t), 0);
    EXPECT_EQ(t.expirationTick, R + 500);
    // A 304 that gives the copy an age older than the running server.
    EXPECT_EQ(wxpoRenewValidatedTimes(list, cached, Res("Surrogate-Control: max-age=200000, age=100000\r\n", nm),
                                      nullptr, R, &t), 0);
    EXPECT_EQ(list->responseTimestamp, R - 1000000);
    EXPECT_EQ(t.expirationTick, R + 1000000);
    // no-store in the 304 turns the version into garbage; in the cached
    // response it leaves the times alone.
    EXPECT_EQ(wxpoRenewValidatedTimes(list, cached, Res("Surrogate-Control: no-store\r\n", nm), nullptr, R, &t), 1);
    EXPECT_EQ(wxpoRenewValidatedTimes(list, Res("Surrogate-Control: no-store\r\n"), Res("", nm), nullptr, R, &t), 2);
    list->refCount = 1;
    Cache_ReleaseDocumentBufferList(list);
}

}  // namespace
