// Session binding: the routing cookie of the cluster, routing information
// at the end of session values, and the session table.
#include "origin_env.h"

#include "http/wxht.h"
#include "string/wxstr.h"
#include "memmgr/wxmm.h"

namespace {
// Checks the ways a request finds the origin its session is bound to: a routing cookie, a suffix
// on the session value and a table of bindings. SetUp generates the cluster id first, because
// cookies are written with it and only those that carry it are accepted. After the id a cookie
// holds pairs of origin index and site, as in "-2#1" for origin 2 on site 1. Each test builds its
// own origin tables, and an origin's index is its place in that list. The last test covers the
// step before: which session value a request or a response offers.
class Session : public OriginTest {
protected:
    void SetUp() override
    {
        OriginTest::SetUp();
        generateClusterID("host1", "/opt/marlpost");
    }
    std::string Id() const { return std::string(ClusterID, ClusterIDLen); }
};

TEST_F(Session, RoutingCookieNamesTheOriginPerSite)
{
    ASSERT_EQ(Tables({{1, 4}, {2, 4}, {3, 4}}), 0);
    // Two pairs behind one id: site 1 goes to origin 2 and site 3 to origin 0. The other cookies
    // around it must be skipped, and site 2 has no pair here.
    const std::string ours = "a=1; TAV_WX_SESSION=\"" + Id() + "-2#1-0#3\"; b=2";
    struct Case {
        std::string cookie;
        int32_t site;
        int rc;
        int32_t server;
    };
    // A pair that names an unknown origin is passed over, not fatal: in "-7#1-1#1" origin 7 is not
    // one of the three, so the second pair for site 1 decides and gives 1.
    const Case cases[] = {
        {ours, 1, 0, 2},
        {ours, 3, 0, 0},
        {ours, 2, wxosRcBindingError, -1},                                            // no pair for the site
        {"TAV_WX_SESSION=\"0123456789012345678901234567890123456789-1#1\"", 1, wxosRcBindingError, -1},   // another cluster
        {"TAV_WX_SESSION=" + Id() + "-1#1", 1, 0, 1},                                  // without quotes
        {"TAV_WX_SESSION=\"" + Id() + "-7#1-1#1\"", 1, 0, 1},                         // origin 7 does not exist
        {"TAV_WX_SESSION=\"" + Id() + "-x#1\"", 1, wxosRcBindingError, -1},
        {"TAV_WX_SESSION=\"" + Id() + "\"", 1, wxosRcBindingError, -1},
        {"OTHER=\"" + Id() + "-1#1\"", 1, wxosRcBindingError, -1},
    };
    for (const Case &c : cases) {
        int32_t server = -1;
        EXPECT_EQ(wxOS_Sess_resolveRoutingCookie(c.cookie.c_str(), &server, c.site), c.rc) << c.cookie;
        if (c.rc == 0) { EXPECT_EQ(server, c.server) << c.cookie; }
    }
}

TEST_F(Session, AddingTheRoutingCookie)
{
    ASSERT_EQ(Tables({{1, 4}, {2, 4}, {3, 4}}), 0);
    wxosRouteReqT r{};
    ASSERT_EQ(wxOS_Sess_addRoutingCookie(&r, 1, 2, nullptr), 0);
    EXPECT_EQ(std::string(r.routingCookie), "\"" + Id() + "-1#2\"");
    EXPECT_EQ(std::string(r.setCookie), "TAV_WX_SESSION=\"" + Id() + "-1#2\"; path=/");
    EXPECT_EQ(r.bound, 1);
    // A second site's pair goes right after the id; a pair already there is
    // not repeated.
    const std::string have = "TAV_WX_SESSION=\"" + Id() + "-1#2\"";
    // Origin 1 for site 2, the same pair the first call produced. Adding origin 0 for site 3 must
    // give "-0#3-1#2", and the extra attributes follow the fixed "; path=/".
    wxosRouteReqT r2{};
    r2.cookieHeader = have.c_str();
    ASSERT_EQ(wxOS_Sess_addRoutingCookie(&r2, 0, 3, "expires=Wed, 01 Jan 2031 00:00:00 GMT; secure"), 0);
    EXPECT_EQ(std::string(r2.routingCookie), "\"" + Id() + "-0#3-1#2\"");
    EXPECT_EQ(std::string(r2.setCookie),
              "TAV_WX_SESSION=\"" + Id() + "-0#3-1#2\"; path=/; expires=Wed, 01 Jan 2031 00:00:00 GMT; secure");
    wxosRouteReqT r3{};
    r3.cookieHeader = have.c_str();
    ASSERT_EQ(wxOS_Sess_addRoutingCookie(&r3, 1, 2, nullptr), 0);
    EXPECT_EQ(std::string(r3.routingCookie), "\"" + Id() + "-1#2\"");
    // The cookie it adds routes the next request of the site.
    int32_t server = -1;
    // Closes the loop: the text built for r2 is read back for site 3, whose pair is "-0#3", so the
    // result is origin 0.
    EXPECT_EQ(wxOS_Sess_resolveRoutingCookie(("TAV_WX_SESSION=" + std::string(r2.routingCookie)).c_str(), &server, 3), 0);
    EXPECT_EQ(server, 0);
}

TEST_F(Session, RoutingInformationInTheSessionValue)
{
    std::vector<std::pair<uint16_t, uint32_t>> many;
    // Thirteen origins have the indexes 0 to 12, so "abc.12" names the last one and "abc.13" is
    // just out of range.
    for (int i = 0; i < 13; ++i) many.push_back({static_cast<uint16_t>(i + 1), 1});
    ASSERT_EQ(Tables(many), 0);
    struct Case {
        const char *value;
        int rc;
        int32_t server;
    };
    // The index is what follows the last dot: "a.b.3" gives 3. It must be all digits, and some
    // value must stand before the dot, so ".5" is refused although origin 5 exists.
    const Case cases[] = {
        {"abc.12", 0, 12},  {"a.b.3", 0, 3},  {"abc.12345", wxosRcSbStMalformed, -1},
        {"abc.1a", wxosRcSbStMalformed, -1},  {"abc", wxosRcSbStMalformed, -1},
        {".5", wxosRcSbStMalformed, -1},      {"abc.13", wxosRcSbStMalformed, -1},
        {"abc.", wxosRcSbStMalformed, -1},    {"abc.-1", wxosRcSbStMalformed, -1},
    };
    for (const Case &c : cases) {
        int32_t server = -1;
        EXPECT_EQ(wxOS_SB_ST_resolveRouting(c.value, &server), c.rc) << c.value;
        if (c.rc == 0) { EXPECT_EQ(server, c.server) << c.value; }
    }
    wxosRouteReqT r{};
    EXPECT_EQ(wxOS_SB_ST_addRI(&r, 12), 0);
    EXPECT_EQ(r.wxRouting, 12);
    EXPECT_EQ(wxOS_SB_ST_addRI(&r, 10000), wxosRcSbStMalformed);
}

TEST_F(Session, SessionTableBindsAgesAndDropsPerSite)
{
    ASSERT_EQ(Tables({{1, 4}, {2, 4}}), 0);
    // Site 1 keeps bindings 100 ticks, site 2 has no table, site 3 ages at
    // once.
    const int32_t has[] = {0, 1, 0, 1};
    // Both arrays are indexed by site number. Entry 0 belongs to site 0, which gets no table here.
    const int64_t lon[] = {0, 100, 0, -1};
    ASSERT_EQ(LBFO_SessionTableInit_x(4, has, lon), 0);
    wxosSessionT *mine = nullptr;
    EXPECT_EQ(sessionTableInsertOrUpdate("s1", 1, 1, &mine), 0);
    EXPECT_EQ(wxosSessionServer(LBFO_SessionTableLookUp("s1", 1)), 1);
    EXPECT_EQ(LBFO_SessionTableLookUp("s1", 3), nullptr);
    EXPECT_EQ(sessionTableInsertOrUpdate("s1", 2, 1, nullptr), wxosRcSiteNoBinding);
    // Origin 5 does not exist among the two configured, and the answer is the same code as for a
    // site without a table.
    EXPECT_EQ(sessionTableInsertOrUpdate("s1", 1, 5, nullptr), wxosRcSiteNoBinding);
    // 512 characters is the longest value accepted; 513 is refused. The long value stays bound to
    // origin 1 and is looked up again at the end.
    EXPECT_EQ(sessionTableInsertOrUpdate(std::string(513, 'v').c_str(), 1, 1, nullptr), wxosRcBindingError);
    EXPECT_EQ(sessionTableInsertOrUpdate(std::string(512, 'v').c_str(), 1, 1, nullptr), 0);
    // Re-binding moves the value to the other origin.
    EXPECT_EQ(sessionTableInsertOrUpdate("s1", 1, 0, &mine), 0);
    EXPECT_EQ(wxosSessionServer(LBFO_SessionTableLookUp("s1", 1)), 0);
    EXPECT_EQ(EventCount(11262), 2);
    EXPECT_EQ(EventCount(11263), 1);

    // 150 bindings on site 3: the first pass removes 100, the next the rest.
    for (int i = 0; i < 150; ++i) sessionTableInsertOrUpdate(("x" + std::to_string(i)).c_str(), 3, 1, nullptr);
    EXPECT_EQ(wxosSessionCount(3), 150);
    // Bindings age by this counter. One tick is enough for site 3 with its -1, while site 1's two
    // bindings are far from their 100 and must survive both passes.
    statistics_timerCount += 1;
    EXPECT_EQ(LBFO_SessionTableVoluntaryGarbageCollect(), 100);
    EXPECT_EQ(LBFO_SessionTableVoluntaryGarbageCollect(), 50);
    EXPECT_EQ(wxosSessionCount(3), 0);
    EXPECT_EQ(wxosSessionCount(1), 2);

    // A failing origin loses only the bindings of the failing request's site.
    sessionTableInsertOrUpdate("y", 3, 0, nullptr);
    // Origin 0, site 1. Only "s1" matches both: the long value is on site 1 but bound to origin 1,
    // and "y" is bound to origin 0 but on site 3.
    LBFO_SessionTableRemoveOSSessions_x(0, 1);
    EXPECT_EQ(LBFO_SessionTableLookUp("s1", 1), nullptr);
    EXPECT_NE(LBFO_SessionTableLookUp(std::string(512, 'v').c_str(), 1), nullptr);
    EXPECT_NE(LBFO_SessionTableLookUp("y", 3), nullptr);
}
}  // namespace

namespace {
// A std::string must not be built from a null pointer, so a missing value gets a text of its own
// that can be compared and printed.
std::string Text(const char *p) { return p ? p : "(none)"; }
}  // namespace

// What a fetch takes of its request for session binding, and the session
// cookie it takes of the origin's response.
TEST_F(Session, SessionFactsOfARequestAndTheCookieOfAResponse)
{
    // The URL parameter and the cookie differ in case, and the values in the cases differ too, so
    // a result shows which source it came from.
    char pname[] = "sid", dname[] = "sid", cname[] = "SID";
    XMLCfg_UrlParamExtractSpecT spec{};
    spec.paramName = pname;
    XMLCfg_SessionDefT def{};
    def.name = dname;
    def.cookieName = cname;
    def.urlParamSpec = &spec;
    XMLCfg_OriginServerBindingT binding{&def, 3};
    XMLCfg_SessionsT sessions{};
    sessions.binding = &binding;
    XMLCfg_SiteCfgT site{};
    site.sessions = &sessions;
    struct Case {
        uint32_t mechanism;
        const char *uri;
        const char *cookie;
        const char *value;
        int32_t fromCookie;
    };
    const Case cases[] = {
        {3, "/p?sid=abc.1", nullptr, "abc.1", 0},
        {3, "/p", "SID=xyz.0", "xyz.0", 1},
        {3, "/p?sid=u.1", "SID=c.0", "u.1", 0},      // the URL parameter first
        {1, "/p?sid=tab", nullptr, "tab", 0},
        {2, "/p?sid=abc.1", "SID=c.0", nullptr, 0},  // the routing cookie needs no value
        {3, "/p", nullptr, nullptr, 0},
    };
    for (const Case &c : cases) {
        // All cases share one binding and only its mechanism changes. The last case leaves it at
        // 3, and that is the value the response checks below run with.
        binding.mechanism = c.mechanism;
        wxhtreqT *hr = wxhtreqCreate(pDefaultCtx_wxmmg, "GET", c.uri, 1, 1);
        ASSERT_NE(hr, nullptr);
        if (c.cookie) wxhtreqAddHeader(hr, wxhtH_Cookie, c.cookie);
        wxosRouteReqT r{};
        EXPECT_EQ(wxOS_FillSessionFacts(&r, &site, hr), 0) << c.uri;
        EXPECT_EQ(r.binding, &binding);
        EXPECT_EQ(Text(r.sessionValue), Text(c.value)) << c.uri << " " << Text(c.cookie);
        EXPECT_EQ(r.sessionFromCookie, c.fromCookie) << c.uri;
        wxhtreqDelete(&hr);
    }
    // A site without sessions and no global binding: not bound.
    XMLCfg_SiteCfgT bare{};
    wxosRouteReqT none{};
    EXPECT_EQ(wxOS_FillSessionFacts(&none, &bare, nullptr), 0);
    EXPECT_EQ(none.binding, nullptr);

    wxstrInit();
    wxhtresInit();
    // Gives "name=value", or "-" when no session cookie is found. Name and value are written to
    // local buffers, so the response can be deleted before the text is built from them.
    auto cookieOf = [&](const char *head, const XMLCfg_OriginServerBindingT *b) {
        wxhtresT *res = wxhtresNew(pDefaultCtx_wxmmg);
        EXPECT_EQ(wxhtresFromBuffer(res, 0, head, static_cast<uint32_t>(strlen(head))), 0) << head;
        wxosRouteReqT r{};
        r.binding = b;
        char n[64], v[64];
        const int got = wxOS_ResponseSessionCookie(&r, res, n, sizeof n, v, sizeof v);
        wxhtresDelete(res);
        return got ? std::string(n) + "=" + v : std::string("-");
    };
    // The session cookie comes second on purpose: taking the first Set-Cookie would give
    // "other=1". The Path attribute must not end up in the value.
    const char *two = "HTTP/1.1 200 OK\r\nSet-Cookie: other=1\r\nSet-Cookie: SID=new.1; Path=/\r\n\r\n";
    EXPECT_EQ(cookieOf(two, &binding), "SID=new.1");
    EXPECT_EQ(cookieOf("HTTP/1.1 200 OK\r\nSet-Cookie: other=1\r\n\r\n", &binding), "-");
    EXPECT_EQ(cookieOf("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n", &binding), "-");
    // Binding every session: any cookie the origin sets.
    XMLCfg_SessionDefT all{};
    XMLCfg_SessionDefT *const saved = P_ALL_SESSIONS_DEF;
    // The binding below and this global point at the same record, and then the first cookie is
    // taken whatever its name. The old pointer must return before "all" goes out of scope.
    P_ALL_SESSIONS_DEF = &all;
    XMLCfg_OriginServerBindingT every{&all, 2};
    EXPECT_EQ(cookieOf(two, &every), "other=1");
    P_ALL_SESSIONS_DEF = saved;
    EXPECT_EQ(cookieOf(two, nullptr), "-");
}
