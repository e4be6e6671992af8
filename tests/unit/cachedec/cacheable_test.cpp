// Cacheability of responses: Surrogate-Control, the maker's headers,
// reference TTLs, caching rules, the HTTP header rules and the size limit,
// each with its reason and message.
#include "dec_env.h"

#include "cache/wxca.h"
#include "config/xmlcfg.h"

namespace {

// Copies the global settings when it is made and puts them back when the test leaves, also when a
// failed ASSERT returns early. Declare it before the first change, or the changed values are what
// gets saved.
struct Settings {
    wxpoDecSettingsT saved = wxpoDecSettings;
    ~Settings() { wxpoDecSettings = saved; }
};

// The tables fill this by position, so the order of the fields matters: request headers, response
// headers, status, method, rule, site, reference TTL, earlier reason. A row that gives only the
// two header strings is a GET answered with 200, without rule or site.
struct Fetch {
    std::string reqHeaders;
    std::string resHeaders;
    const char *status = "HTTP/1.1 200 OK";
    uint32_t methodType = XMLCfg_MethGet;
    const XMLCfg_CacheabilityRuleT *rule = nullptr;
    XMLCfg_SiteCfgT *site = nullptr;
    int64_t refTTL = 0;
    // -1 means no earlier refusal is known for the entry. The size test passes 10, the index of
    // SIZE_TOO_LARGE in reasonForCacheName.
    int32_t ncReason = -1;
};

// Turns a Fetch into the input of the decision. The rule is handed over directly rather than
// matched against the URL, so the tables test the decision alone; matching has its own test
// further down.
int Decide(const Fetch &f, wxpoCacheOutputT *out)
{
    wxpoCacheInputT in;
    // Fields that are not set below are zero or null, so a case depends on nothing but what it
    // names.
    memset(&in, 0, sizeof in);
    in.req = Req(f.reqHeaders);
    in.res = Res(f.resHeaders, f.status);
    in.site = f.site;
    in.rule = f.rule;
    in.methodType = f.methodType;
    in.uri = "/a";
    // The reference expires at half its removal time: a refTTL of 600 gives 300 and 600, and 0
    // gives 0 for both, which stands for no reference TTL.
    in.refExpTTL = f.refTTL ? f.refTTL / 2 : 0;
    in.refRemovalTTL = f.refTTL;
    in.ncEntryReason = f.ncReason;
    // A fixed receive tick makes the resulting times predictable; the rule test below counts from
    // this 5000.
    in.receiveTick = 5000;
    in.compressPercent = 100;
    return wxpoCheckResponseCacheability(&in, out);
}

// result is 200 for a response that may be stored and 201 for one that may not. reason says which
// kind of rule decided and is an index into reasonForCacheName, so a refusal and a storing
// decision can share a reason.
struct Case {
    const char *what;
    Fetch       f;
    int         result;
    uint32_t    reason;
    const char *message;   // logged by the decision (null: not checked)
};

void RunCases(const Case *cases, size_t n)
{
    for (size_t i = 0; i < n; ++i) {
        const Case &c = cases[i];
        // Cleared for each case; otherwise a message logged by an earlier row could satisfy a
        // later one.
        DecResetEventLog();
        wxpoCacheOutputT out;
        // EXPECT rather than ASSERT, so one wrong row does not hide the rows after it; what names
        // the row in the output.
        EXPECT_EQ(Decide(c.f, &out), c.result) << c.what;
        EXPECT_EQ(out.cacheReason, c.reason) << c.what << ": " << reasonForCacheName[out.cacheReason];
        if (c.message) {
            EXPECT_TRUE(Logged(c.message)) << c.what << " wants " << c.message << "\n" << DecEventLog();
        }
    }
}

// The validator of the tables. With it a response that is stale or must be checked can be stored
// and revalidated; without it the same response is refused.
const std::string kETag = "ETag: \"v1\"\r\n";

TEST(DecCacheable, HttpHeaderRulesWithoutRule)
{
    Settings s;
    // Set here so that the Last-Modified row does not hang on the factor the process happens to
    // start with.
    wxpoDecSettings.lmFactor = 0.1;
    const std::string future = "Expires: " + HttpDate(kNow + 100) + "\r\n";
    const std::string past = "Expires: " + HttpDate(kNow - 100) + "\r\n";
    const Case cases[] = {
        {"max-age", {"", "Cache-Control: max-age=60\r\n"}, 200, 5, "11471"},
        {"Authorization", {"Authorization: Basic dTpw\r\n", "Cache-Control: max-age=60\r\n"}, 201, 5, "11459"},
        {"Proxy-Authorization", {"Proxy-Authorization: Basic dTpw\r\n", "Cache-Control: max-age=60\r\n"}, 201, 5, "11460"},
        {"request Cookie beats max-age", {"Cookie: a=1\r\n", "Cache-Control: max-age=60\r\n"}, 201, 5, "11461"},
        {"Set-Cookie", {"", "Set-Cookie: s=1\r\nCache-Control: max-age=60\r\n"}, 201, 5, "11462"},
        {"no-store", {"", "Cache-Control: no-store\r\n" + kETag}, 201, 5, "11463"},
        {"private", {"", "Cache-Control: private, max-age=60\r\n"}, 201, 5, "11463"},
        {"no-cache without validator", {"", "Cache-Control: no-cache\r\n"}, 201, 5, "11464"},
        {"no-cache with ETag", {"", "Cache-Control: no-cache\r\n" + kETag}, 200, 5, "11469"},
        {"max-age 0 with ETag", {"", "Cache-Control: max-age=0\r\n" + kETag}, 200, 5, "11469"},
        {"Pragma with ETag", {"", "Pragma: no-cache\r\n" + kETag}, 200, 5, "11469"},
        {"Pragma without validator", {"", "Pragma: no-cache\r\n" + future}, 201, 5, "11465"},
        {"Warning without validator", {"", "Warning: 110 - \"stale\"\r\n" + future}, 201, 5, "11465"},
        {"Expires in the future", {"", future}, 200, 5, "11470"},
        {"Last-Modified heuristic", {"", "Last-Modified: " + HttpDate(kStart - 100) + "\r\n"}, 200, 5, "11470"},
        {"Expires past without validator", {"", past}, 201, 5, "11467"},
        {"Expires past with ETag", {"", past + kETag}, 200, 5, "11469"},
        {"nothing at all", {"", ""}, 201, 8, "11416"},
        {"only an ETag", {"", kETag}, 200, 5, "11469"},
        {"Vary beyond the key", {"", "Cache-Control: max-age=60\r\nVary: Accept-Language\r\n"}, 201, 5, "11491"},
        {"Vary: *", {"", "Cache-Control: max-age=60\r\nVary: *\r\n"}, 201, 5, "11491"},
        {"Vary: Accept-Encoding only", {"", "Cache-Control: max-age=60\r\nVary: accept-encoding\r\n"}, 200, 5, "11471"},
        {"404 without rule", {"", "Cache-Control: max-age=60\r\n", "HTTP/1.1 404 Not Found"}, 201, 12, "11400"},
    };
    RunCases(cases, sizeof cases / sizeof cases[0]);
}

TEST(DecCacheable, MethodsWithoutRuleGoToTheOrigin)
{
    // The response is the one that a plain GET stores in the table above, so the method alone
    // makes the difference. HEAD is not stopped by the method and ends with reason 5, like GET.
    const Case cases[] = {
        {"GET with query", {"", "Cache-Control: max-age=60\r\n", "HTTP/1.1 200 OK", XMLCfg_MethGetQuery}, 201, 15, "11413"},
        {"POST", {"", "Cache-Control: max-age=60\r\n", "HTTP/1.1 200 OK", XMLCfg_MethPost}, 201, 15, "11413"},
        {"PROPFIND", {"", "Cache-Control: max-age=60\r\n", "HTTP/1.1 200 OK", XMLCfg_MethPropfind}, 201, 15, "11413"},
        {"no method", {"", "Cache-Control: max-age=60\r\n", "HTTP/1.1 200 OK", XMLCfg_MethNone}, 201, 15, "11413"},
        {"HEAD goes to the header rules", {"", "Cache-Control: max-age=60\r\n", "HTTP/1.1 200 OK", XMLCfg_MethHead},
         200, 5, "11471"},
    };
    RunCases(cases, sizeof cases / sizeof cases[0]);
}

TEST(DecCacheable, SurrogateControlDecidesFirst)
{
    // Reason 0 covers both storing and refusing by this header. Three things change it: a
    // reference TTL stores even under no-store with reason 1, max-age=0 with an ETag gives 2, and
    // store-POST gives 16. In the vary rows the /f makes the header or cookie compulsory, so a
    // request without it is refused while X-Lang: fr is stored.
    const Case cases[] = {
        {"SC max-age beats a request Cookie", {"Cookie: a=1\r\n", "Surrogate-Control: max-age=60\r\n"}, 200, 0, "11419"},
        {"SC no-store without ETag", {"", "Surrogate-Control: no-store\r\nCache-Control: max-age=60\r\n"}, 201, 0, "11418"},
        {"SC no-store with reference TTL", {"", "Surrogate-Control: no-store\r\n", "HTTP/1.1 200 OK", XMLCfg_MethGet,
                                            nullptr, nullptr, 600}, 200, 1, "11434"},
        {"SC max-age 0 with ETag", {"", "Surrogate-Control: max-age=0\r\n" + kETag}, 200, 2, "11420"},
        {"SC max-age 0 without ETag", {"", "Surrogate-Control: max-age=0\r\n"}, 201, 0, "11418"},
        {"store-POST", {"", "Surrogate-Control: max-age=60, store-POST=abc\r\n"}, 201, 16, "11472"},
        {"forced vary-by header missing",
         {"", "Surrogate-Control: max-age=60, vary=\"headers(X-Lang/f)\"\r\n"}, 201, 0, "11443"},
        {"forced vary-by header present",
         {"X-Lang: fr\r\n", "Surrogate-Control: max-age=60, vary=\"headers(X-Lang/f)\"\r\n"}, 200, 0, "11422"},
        {"forced vary-by cookie missing",
         {"", "Surrogate-Control: max-age=60, vary=\"cookies(lang/f)\"\r\n"}, 201, 0, "11444"},
    };
    RunCases(cases, sizeof cases / sizeof cases[0]);
}

TEST(DecCacheable, MakersHeaders)
{
    Settings s;
    // Both switches are on for the table; the second half of the test turns them off again to show
    // that the header then has no effect.
    wxpoDecSettings.xTavrinExpiresHeader = 1;
    wxpoDecSettings.arcadyValidationCaching = 1;
    // All four rows end with reason 3. The first one is stored although the request has a Cookie,
    // which would refuse it under the plain header rules. A value of 0 asks for validation on each
    // use, so it needs an ETag to be stored.
    const Case cases[] = {
        {"X-Tavrin-Expires", {"Cookie: a=1\r\n", "X-Tavrin-Expires: 30\r\n"}, 200, 3, "11428"},
        {"X-Tavrin-Expires 0 with ETag", {"", "X-Tavrin-Expires: 0\r\n" + kETag}, 200, 3, "11429"},
        {"X-Tavrin-Expires 0 without validator", {"", "X-Tavrin-Expires: 0\r\n"}, 201, 3, "11430"},
        {"validation caching with X-Tavrin-Cache", {"", "X-Tavrin-Cache: read\r\n" + kETag}, 200, 3, "11421"},
    };
    RunCases(cases, sizeof cases / sizeof cases[0]);
    // With the header turned off, X-Tavrin-Expires is just another header.
    wxpoDecSettings.xTavrinExpiresHeader = 0;
    wxpoDecSettings.arcadyValidationCaching = 0;
    wxpoCacheOutputT out;
    Fetch f;
    f.resHeaders = "X-Tavrin-Expires: 30\r\n";
    EXPECT_EQ(Decide(f, &out), 201);
    // Reason 8 is what a response without any caching header gets, so the switched-off header gave
    // the decision nothing to work with.
    EXPECT_EQ(out.cacheReason, 8u);
}

TEST(DecCacheable, CachingRules)
{
    // The list holds one status, 404, and both rules share it. A 500 is therefore an error that
    // neither rule names.
    XMLCfg_HttpCodeT codes[] = {{404, nullptr}};
    XMLCfg_HttpCodeListT errors = {codes, 1};
    XMLCfg_CacheabilityRuleT yes, no;
    memset(&yes, 0, sizeof yes);
    memset(&no, 0, sizeof no);
    yes.cache = 1;
    yes.enabled = 1;
    yes.httpErrorCaching = &errors;
    // cache stays 0 from the memset, which makes this the CACHE=NO rule; it has to be enabled as
    // well to take part.
    no.enabled = 1;
    no.httpErrorCaching = &errors;
    // Reason 4 means the rule decided. It outranks no-cache, foreign request cookies and a query
    // string, while no-store, private and Set-Cookie still refuse with reason 5, the one of the
    // header rules. A status missing from the list is refused with 12 under either rule, and a
    // reference TTL goes before the rule with reason 1.
    const Case cases[] = {
        {"rule caches despite no-cache",
         {"", "Cache-Control: no-cache\r\n", "HTTP/1.1 200 OK", XMLCfg_MethGet, &yes}, 200, 4, nullptr},
        // The cookies a request carries are the rule's to name: one it
        // does not name (analytics) neither stops the store nor is keyed.
        {"rule keeps a page asked with a cookie it does not name",
         {"Cookie: _ga=GA1.2.123.456; consent=1\r\n", "Cache-Control: max-age=60\r\n", "HTTP/1.1 200 OK",
          XMLCfg_MethGet, &yes},
         200, 4, nullptr},
        // The cookie the origin hands one user is never kept when the
        // rule names no cookie.
        {"rule refuses an answer with Set-Cookie",
         {"", "Cache-Control: max-age=60\r\nSet-Cookie: id=1\r\n", "HTTP/1.1 200 OK", XMLCfg_MethGet, &yes}, 201, 5,
         "11462"},
        {"the cache's own cookies are no user's",
         {"Cookie: TAV_WX_SESSION=1; TAVRIN_SMP_VINDLER_GL=2\r\n", "", "HTTP/1.1 200 OK", XMLCfg_MethGet, &yes}, 200, 4,
         nullptr},
        // What a shared cache must never keep, no rule keeps.
        {"rule refuses no-store", {"", "Cache-Control: no-store\r\n", "HTTP/1.1 200 OK", XMLCfg_MethGet, &yes}, 201, 5,
         "11463"},
        {"rule refuses private",
         {"Cookie: a=1\r\n", "Cache-Control: private, max-age=60\r\n", "HTTP/1.1 200 OK", XMLCfg_MethGet, &yes}, 201,
         5, "11463"},
        {"rule caches a GET with query", {"", "", "HTTP/1.1 200 OK", XMLCfg_MethGetQuery, &yes}, 200, 4, nullptr},
        {"listed 404", {"", "", "HTTP/1.1 404 Not Found", XMLCfg_MethGet, &yes}, 200, 4, "11400"},
        {"unlisted 500", {"", "", "HTTP/1.1 500 Oops", XMLCfg_MethGet, &yes}, 201, 12, "11400"},
        {"CACHE=NO", {"", "Cache-Control: max-age=60\r\n", "HTTP/1.1 200 OK", XMLCfg_MethGet, &no}, 201, 4, "11431"},
        {"CACHE=NO, listed 404", {"", "", "HTTP/1.1 404 Not Found", XMLCfg_MethGet, &no}, 201, 4, "11400"},
        {"CACHE=NO, unlisted 500", {"", "", "HTTP/1.1 500 Oops", XMLCfg_MethGet, &no}, 201, 12, "11431"},
        {"reference TTL keeps reason 1 under a rule",
         {"", "", "HTTP/1.1 200 OK", XMLCfg_MethGet, &yes, nullptr, 600}, 200, 1, "11434"},
    };
    RunCases(cases, sizeof cases / sizeof cases[0]);
    // The 404 is an error document: 60 s without an expiration rule.
    wxpoCacheOutputT out;
    Fetch f;
    f.rule = &yes;
    f.status = "HTTP/1.1 404 Not Found";
    ASSERT_EQ(Decide(f, &out), 200);
    EXPECT_EQ(out.errorDoc, 1u);
    // Ticks are tenths of a second: 60 s are 600 ticks, counted from the receive tick 5000, so the
    // copy expires at 5600.
    EXPECT_EQ(out.times.expirationTick, 5000 + 600);
    // Only the status changes. A normal page under the same rule has neither an expiration rule
    // nor headers to limit it, so it does not expire.
    f.status = "HTTP/1.1 200 OK";
    ASSERT_EQ(Decide(f, &out), 200);
    EXPECT_EQ(out.times.expirationTick, wxpoTickNever);
}

TEST(DecCacheable, SessionRulesAndMultiVersionCookies)
{
    // Writable arrays, because the configuration structures hold plain char pointers and a string
    // literal cannot be given to those.
    char lang[] = "lang", mvName[] = "byLang", sid[] = "sid", sName[] = "s";
    // Ties the rule byLang to the cookie lang. With the last field at 0 the cookie is required:
    // the first row below, which lacks it, is refused.
    XMLCfg_MVCookieRuleT mv = {mvName, lang, 0};
    XMLCfg_MVCookieRuleT *mvs[] = {&mv};
    XMLCfg_SessionDefT def;
    memset(&def, 0, sizeof def);
    def.name = sName;
    def.cookieName = sid;
    XMLCfg_SessionCachingRuleT sr = {sName, &def, 1, 0, 0};   // cached only without the session
    XMLCfg_SessionCachingRuleT *srs[] = {&sr};
    XMLCfg_CacheabilityRuleT byLang, bySession;
    memset(&byLang, 0, sizeof byLang);
    memset(&bySession, 0, sizeof bySession);
    byLang.cache = bySession.cache = 1;
    byLang.enabled = bySession.enabled = 1;
    // The rules point to these local arrays and own nothing, so the arrays have to live until
    // RunCases is done.
    byLang.mvCookieRefs = mvs;
    byLang.numMvCookieRefs = 1;
    bySession.sessionCachingRefs = srs;
    bySession.numSessionCachingRefs = 1;
    const char *ok = "HTTP/1.1 200 OK";
    // A Set-Cookie is harmless only if it repeats what the request sent: lang=fr answered by
    // lang=fr is stored, lang=en is refused with reason 9. A cookie the rule does not name is
    // refused with 5 when the response sets it, but ignored when the request carries it. For
    // bySession the presence of sid decides, whatever other cookies stand beside it.
    const Case cases[] = {
        {"required cookie missing", {"", "", ok, XMLCfg_MethGet, &byLang}, 201, 4, nullptr},
        {"required cookie present", {"Cookie: lang=fr\r\n", "", ok, XMLCfg_MethGet, &byLang}, 200, 4, nullptr},
        {"sets the cookie to the value sent", {"Cookie: lang=fr\r\n", "Set-Cookie: lang=fr\r\n", ok, XMLCfg_MethGet, &byLang},
         200, 4, nullptr},
        {"sets the cookie to another value", {"Cookie: lang=fr\r\n", "Set-Cookie: lang=en\r\n", ok, XMLCfg_MethGet, &byLang},
         201, 9, "11411"},
        {"a cookie the rule does not name is not stored",
         {"Cookie: lang=fr\r\n", "Set-Cookie: x=1\r\n", ok, XMLCfg_MethGet, &byLang}, 201, 5, "11462"},
        {"asked with another cookie beside the named one", {"Cookie: lang=fr; x=1\r\n", "", ok, XMLCfg_MethGet, &byLang},
         200, 4, nullptr},
        {"the session cookie beside others", {"Cookie: _ga=1; sid=42\r\n", "", ok, XMLCfg_MethGet, &bySession}, 201, 4,
         "11424"},
        {"others without the session", {"Cookie: _ga=1\r\n", "", ok, XMLCfg_MethGet, &bySession}, 200, 4, nullptr},
        {"session present but not cached with it", {"Cookie: sid=42\r\n", "", ok, XMLCfg_MethGet, &bySession}, 201, 4, "11424"},
        {"no session", {"", "", ok, XMLCfg_MethGet, &bySession}, 200, 4, nullptr},
        {"response opens a session the request lacks", {"", "Set-Cookie: sid=42\r\n", ok, XMLCfg_MethGet, &bySession},
         201, 9, "11410"},
    };
    RunCases(cases, sizeof cases / sizeof cases[0]);
}

TEST(DecCacheable, AuthorizationOnBasicSitesIsMarkedForAccessChecks)
{
    XMLCfg_SiteCfgT site;
    memset(&site, 0, sizeof site);
    site.siteID = 1;
    // Turns on HTTP-BASIC for the site. Without a site the header table refuses the same
    // Authorization request with 11459.
    site.siteAuthentication = 1;
    wxpoCacheOutputT out;
    Fetch f;
    f.reqHeaders = "Authorization: Basic dTpw\r\n";
    f.resHeaders = "Cache-Control: max-age=60\r\n";
    f.site = &site;
    ASSERT_EQ(Decide(f, &out), 200);
    // The copy is stored but marked, so that later hits have the credentials checked.
    EXPECT_EQ(out.authRequest, 1u);
    // A site without HTTP-BASIC: not cacheable.
    site.siteAuthentication = 0;
    EXPECT_EQ(Decide(f, &out), 201);
    EXPECT_EQ(out.nonCacheableIndex, 1);
    // Without credentials there is nothing to check again.
    f.reqHeaders = "";
    // The site still has its authentication off here; dropping the Authorization header is enough
    // to make the response cacheable again, and unmarked.
    ASSERT_EQ(Decide(f, &out), 200);
    EXPECT_EQ(out.authRequest, 0u);
}

TEST(DecCacheable, SizeLimit)
{
    Settings s;
    // One KB is 1024 bytes and the limit is inclusive: 1024 is stored, 1025 is refused.
    wxpoDecSettings.maxCacheableKB = 1;
    WxcaPSStatsX row;
    memset(&row, 0, sizeof row);
    // The decision counts through this global pointer, so the test lends it a zeroed row to read
    // the count from.
    wxcaPsStatsRow = &row;
    // Without a Content-Length the size is not known in advance. The last two rows differ only in
    // the earlier reason: 10 says the body was too large before and refuses, the default -1 lets
    // the response be stored.
    const Case cases[] = {
        {"Content-Length at the limit", {"", "Cache-Control: max-age=60\r\nContent-Length: 1024\r\n"}, 200, 5, nullptr},
        {"one byte more", {"", "Cache-Control: max-age=60\r\nContent-Length: 1025\r\n"}, 201, 10, "11449"},
        {"no length, too large before",
         {"", "Cache-Control: max-age=60\r\n", "HTTP/1.1 200 OK", XMLCfg_MethGet, nullptr, nullptr, 0, 10}, 201, 10, "11433"},
        {"no length, not known as too large", {"", "Cache-Control: max-age=60\r\n"}, 200, 5, nullptr},
    };
    RunCases(cases, sizeof cases / sizeof cases[0]);
    // Only the body known to be too large without a length is counted.
    EXPECT_EQ(row.wxcaPSExceedMaxCacheSize.curSinceStart, 1u);
    // row lives on this stack frame; the pointer must be cleared before the test returns or a
    // later decision would write through it.
    wxcaPsStatsRow = nullptr;
}

TEST(DecCacheable, RuleMatchingSkipsDisabledRules)
{
    XMLCfg_UrlExpT url;
    memset(&url, 0, sizeof url);
    url.type = XMLCfg_UrlExpPrefix;
    char prefix[] = "/a";
    url.exp = prefix;
    url.matchText = prefix;
    // The length of the prefix without its end, two characters for /a, so /a and /a/x match and /b
    // does not.
    url.expLen = 2;
    XMLCfg_SelectorsT sel = {&url, nullptr, nullptr, nullptr};
    XMLCfg_CacheabilityRuleT off, on;
    memset(&off, 0, sizeof off);
    memset(&on, 0, sizeof on);
    off.selectors = &sel;
    off.cache = 1;
    on.selectors = &sel;
    on.enabled = 1;
    // Both rules have the same selector and the disabled one comes first with cache set. If it
    // were not skipped, the result would be 200 and got would be &off.
    XMLCfg_CacheabilityRuleT *rules[] = {&off, &on};
    XMLCfg_CacheabilityT c = {rules, 2, nullptr};
    XMLCfg_SiteCfgT site;
    memset(&site, 0, sizeof site);
    site.cacheability = &c;
    const XMLCfg_CacheabilityRuleT *got = nullptr;
    DecResetEventLog();
    // 201 comes from the matching rule, whose cache is still 0; the same match gives 200 once
    // cache is set below.
    EXPECT_EQ(FindMatchingCacheabilityPolicy(&site, "/a/x", XMLCfg_MethGet, nullptr, Res(""), &got), 201);
    EXPECT_EQ(got, &on);
    EXPECT_TRUE(Logged("11485"));
    // No match also returns 200, so the result alone does not tell it from a rule that caches. got
    // does: it must be reset to null, although it still holds &on from the call before.
    EXPECT_EQ(FindMatchingCacheabilityPolicy(&site, "/b", XMLCfg_MethGet, nullptr, Res(""), &got), 200);
    EXPECT_EQ(got, nullptr);
    on.cache = 1;
    EXPECT_EQ(FindMatchingCacheabilityPolicy(&site, "/a", XMLCfg_MethGet, nullptr, Res(""), &got), 200);
    EXPECT_EQ(got, &on);
}

TEST(DecCacheable, ReasonNames)
{
    // The reasons are compared as numbers in the tables, so these names pin the numbering;
    // inserting a name in the middle would shift the ones after it.
    EXPECT_STREQ(reasonForCacheName[0], "BY_SURROGATE_CONTROL_HEADER");
    EXPECT_STREQ(reasonForCacheName[10], "SIZE_TOO_LARGE");
    EXPECT_STREQ(reasonForCacheName[16], "RESTORE_POST");
}

}  // namespace

namespace {

// Stands in for the ESI check of a tag context and says no to every response.
int NotParsable(wxhtresT *, void *) { return 0; }

TEST(DecCacheable, MarkupFeatures)
{
    // personalizedPages is a pointer, which gives a rule three states: null for not set, a pointer
    // to 0 for PARSEHREFS NO and one to 1 for yes.
    uint32_t parse = 1, noParse = 0;
    XMLCfg_CacheabilityRuleT hrefs, plainRule;
    memset(&hrefs, 0, sizeof hrefs);
    memset(&plainRule, 0, sizeof plainRule);
    hrefs.personalizedPages = &parse;
    plainRule.personalizedPages = &noParse;
    // The three contexts are an environment document, a fragment bound for XSLT and a page whose
    // ESI check fails. A null context in the table stands for an ordinary page.
    const wxpoTagCtxT env = {1, 0, 0, nullptr, nullptr};
    const wxpoTagCtxT frag = {0, 1, 1, nullptr, nullptr};
    const wxpoTagCtxT badEsi = {0, 0, 0, NotParsable, nullptr};
    const std::string html = "Content-Type: text/html\r\n", xml = "Content-Type: application/xml\r\n";
    // Hides the Case of the decision tables inside this test, as these rows check feature bits and
    // a markup kind instead of a result and a reason.
    struct Case {
        const char *what;
        std::string headers;
        const XMLCfg_CacheabilityRuleT *rule;
        const wxpoTagCtxT *ctx;
        uint32_t features, kind;
        bool message;
    } cases[] = {
        {"environment document", html + "Surrogate-Control: content=\"ESI/1.0\"\r\n", nullptr, &env, 0, 2, false},
        {"ESI page", html + "Surrogate-Control: content=\"ESI/1.0\"\r\n", nullptr, nullptr, 0x4, 0, false},
        {"ESI that does not parse", html + "Surrogate-Control: content=\"ESI/1.0\"\r\n", nullptr, &badEsi, 0, 2, true},
        {"own tags in HTML", html + "Surrogate-Control: content=\"marlpost/1.0\"\r\n", nullptr, nullptr, 0x1, 0, false},
        {"own tags and ESI", html + "Surrogate-Control: content=\"marlpost/1.0 ESI/1.0\"\r\n", nullptr, nullptr,
         0x80000000u, 2, false},
        {"own tags in XML fragment for XSLT", xml + "Surrogate-Control: content=\"marlpost/1.0\"\r\n", nullptr, &frag,
         0x40000000u, 2, false},
        {"own tags in XML page", xml + "Surrogate-Control: content=\"marlpost/1.0\"\r\n", nullptr, nullptr, 0, 2, true},
        {"XML fragment without directive", xml, nullptr, &frag, 0x40000000u, 2, false},
        {"PARSEHREFS on HTML", html, &hrefs, nullptr, 0x1, 1, false},
        {"PARSEHREFS on an image", "Content-Type: image/png\r\n", &hrefs, nullptr, 0, 2, true},
        {"PARSEHREFS NO", html, &plainRule, nullptr, 0, 0, false},
        {"nothing", html, nullptr, nullptr, 0, 0, false},
    };
    for (const Case &c : cases) {
        DecResetEventLog();
        // 9 is expected by no row, so a call that leaves kind unset fails the comparison.
        uint32_t kind = 9;
        EXPECT_EQ(GetContentTagType(Res(c.headers), c.rule, c.ctx, &kind), c.features) << c.what;
        EXPECT_EQ(kind, c.kind) << c.what;
        // Checked both ways: the message must appear where markup was asked for but cannot be
        // handled, as for PARSEHREFS on an image, and must be absent in the other rows.
        EXPECT_EQ(Logged("11442"), c.message) << c.what;
    }
    // The decision hands the features on: a cached HTML page of a
    // PARSEHREFS rule is marked for link rewriting.
    hrefs.cache = 1;
    hrefs.enabled = 1;
    wxpoCacheOutputT out;
    Fetch f;
    f.resHeaders = html;
    f.rule = &hrefs;
    ASSERT_EQ(Decide(f, &out), 200);
    // The same bit and kind as in the row for PARSEHREFS on HTML, now seen in the output of the
    // full decision.
    EXPECT_EQ(out.features, 0x1u);
    EXPECT_EQ(out.markupKind, 1u);
}

}  // namespace

// A copy a caching rule kept answers no request with credentials, unless
// the site checks them on every hit or the stored response lets a shared
// cache give it to others; the request's cookies never refuse it, and
// copies kept for another reason answer as before.
TEST(DecCacheable, RuleCopiesAnswerCredentialsOnlyWhenLetOut)
{
    XMLCfg_SiteCfgT basic;
    memset(&basic, 0, sizeof basic);
    basic.siteID = 1;
    basic.siteAuthentication = 1;
    // answers is 1 when the stored copy may serve the request. Only a copy kept by a rule is held
    // back, and only from credentials: max-age=60 does not let it out, while public, s-maxage or
    // must-revalidate in the stored head do, and so does a site that checks credentials itself.
    // The last two rows send the same credentials to copies kept for other reasons.
    const struct {
        const char *what;
        const char *headers;
        uint32_t reason;
        const char *stored;    // the stored response's header lines
        const XMLCfg_SiteCfgT *site;
        int answers;
    } cases[] = {
        {"no cookie", "", wxpoReasonRule, "", nullptr, 1},
        {"a cookie", "Cookie: id=1\r\n", wxpoReasonRule, "", nullptr, 1},
        {"an analytics cookie", "Cookie: _ga=GA1.2.123.456\r\n", wxpoReasonRule, "", nullptr, 1},
        {"credentials", "Authorization: Basic dTpw\r\n", wxpoReasonRule, "Cache-Control: max-age=60\r\n", nullptr, 0},
        {"credentials and cookies", "Cookie: id=1\r\nAuthorization: Basic dTpw\r\n", wxpoReasonRule, "", nullptr, 0},
        {"credentials the site checks", "Authorization: Basic dTpw\r\n", wxpoReasonRule, "", &basic, 1},
        {"a copy marked public", "Authorization: Basic dTpw\r\n", wxpoReasonRule, "Cache-Control: public, max-age=60\r\n",
         nullptr, 1},
        {"a copy with s-maxage", "Authorization: Basic dTpw\r\n", wxpoReasonRule, "Cache-Control: s-maxage=60\r\n",
         nullptr, 1},
        {"a copy with must-revalidate", "Authorization: Basic dTpw\r\n", wxpoReasonRule,
         "Cache-Control: must-revalidate\r\n", nullptr, 1},
        {"a copy the headers kept", "Cookie: id=1\r\nAuthorization: Basic dTpw\r\n", wxpoReasonHttpHeaders, "",
         nullptr, 1},
        {"a copy Surrogate-Control kept", "Authorization: Basic dTpw\r\n", wxpoReasonSurrogate, "", nullptr, 1},
    };
    for (const auto &c : cases) {
        wxcaDocT doc;
        // A blank record with only the reason filled in, so the outcome depends on the row alone.
        // The cast to void pointer tells the compiler that clearing the structure bytewise is
        // intended.
        memset(static_cast<void *>(&doc), 0, sizeof doc);
        doc.cacheReason = c.reason;
        EXPECT_EQ(wxpoRuleCopyAnswers(Req(c.headers), c.site, &doc, Res(c.stored, "HTTP/1.1 200 OK")), c.answers)
            << c.what;
    }
    // Without the stored head nothing lets credentials in.
    wxcaDocT doc;
    memset(static_cast<void *>(&doc), 0, sizeof doc);
    doc.cacheReason = wxpoReasonRule;
    EXPECT_EQ(wxpoRuleCopyAnswers(Req("Authorization: Basic dTpw\r\n"), nullptr, &doc, nullptr), 0);
}
