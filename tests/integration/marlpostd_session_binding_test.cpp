// Session binding on the real server: the requests of one session stay on
// the origin that started it, by the cache's session table or by the
// routing information at the end of the session value.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "scenario.h"

namespace {
struct Bound {
    ScriptedOrigin o1, o2;
    MarlpostServer server;
    std::string host;

    bool Start(const std::string &mechanism)
    {
        if (!o1.Start() || !o2.Start()) return false;
        for (ScriptedOrigin *o : {&o1, &o2}) {
            const std::string who = o == &o1 ? "o1" : "o2";
            o->SetHandler([who](const OriginRequest &q) {
                OriginResponse r{.body = who + " " + q.target};
                r.Header("Cache-Control", "no-store");
                if (q.target == "/login") r.Header("Set-Cookie", "JSESSIONID=" + who + "-user; Path=/");
                return r;
            });
        }
        MarlpostConfig cfg;
        cfg.origins = {{.id = "o1", .port = o1.Port()}, {.id = "o2", .port = o2.Port()}};
        cfg.sites = {{.name = "www.a.com",
                      .origins = {"o1", "o2"},
                      .isDefault = true,
                      .innerXml = "<SESSIONS><SESSIONDEF NAME=\"sid\" COOKIENAME=\"JSESSIONID\" URLPARAM=\"sid\"/>"
                                  "<ORIGINSERVERBINDING SBMECHANISM=\"" + mechanism +
                                  "\" SESSIONNAME=\"sid\"/></SESSIONS>"}};
        if (!server.Start(cfg)) return false;
        host = "www.a.com:" + std::to_string(server.ClientPort());
        return true;
    }
    HttpResponse Get(const std::string &target, const std::string &cookie = "")
    {
        HttpRequest q{.target = target, .host = host};
        if (!cookie.empty()) q.headers.emplace_back("Cookie", cookie);
        return HttpFetch(server.Addr(), server.ClientPort(), q, 10000);
    }
    // Who answered each of n requests for the target.
    std::vector<std::string> Who(const std::string &target, int n, const std::string &cookie = "")
    {
        std::vector<std::string> v;
        for (int i = 0; i < n; ++i) {
            HttpResponse r = Get(target, cookie);
            EXPECT_TRUE(r.ok()) << target << ": " << r.error.substr(0, 200);
            v.push_back(r.body.substr(0, 2));
        }
        return v;
    }
};

int Count(const std::vector<std::string> &v, const std::string &who)
{
    return static_cast<int>(std::count(v.begin(), v.end(), who));
}
}  // namespace

// The session cookie an origin sets binds the session to that origin in
// the cache's table: later requests with the cookie go there, while
// requests without a session take turns.
TEST(SessionBinding, TheSessionTableKeepsASessionOnItsOrigin)
{
    Bound b;
    ASSERT_TRUE(b.Start("SBTB")) << b.server.startError;
    HttpResponse login = b.Get("/login");
    ASSERT_TRUE(login.ok()) << login.error;
    const std::string who = login.body.substr(0, 2);
    EXPECT_EQ(login.Header("Set-Cookie"), "JSESSIONID=" + who + "-user; Path=/");
    const std::vector<std::string> bound = b.Who("/page", 6, "JSESSIONID=" + who + "-user");
    EXPECT_EQ(Count(bound, who), 6) << testing::PrintToString(bound);
    const std::vector<std::string> free = b.Who("/page", 6);
    EXPECT_EQ(Count(free, "o1"), 3) << testing::PrintToString(free);
    EXPECT_EQ(b.server.Stop(), 0);
}

// A session value that ends in "." and an origin index is routed to that
// origin, from the URL parameter or the cookie; an index beyond the
// origins binds nothing.
TEST(SessionBinding, RoutingInformationInTheSessionValue)
{
    Bound b;
    ASSERT_TRUE(b.Start("SBST")) << b.server.startError;
    EXPECT_EQ(Count(b.Who("/p?sid=abc.1", 4), "o2"), 4);
    EXPECT_EQ(Count(b.Who("/p?sid=abc.0", 4), "o1"), 4);
    EXPECT_EQ(Count(b.Who("/p", 4, "JSESSIONID=xyz.1"), "o2"), 4);
    EXPECT_EQ(Count(b.Who("/p?sid=abc.7", 6), "o1"), 3);
    // Each origin is told its own index; a client's header of that name is
    // not passed on.
    HttpRequest forged{.target = "/p?sid=abc.0", .host = b.host};
    forged.headers.emplace_back("WX-ROUTING", "1");
    EXPECT_TRUE(HttpFetch(b.server.Addr(), b.server.ClientPort(), forged, 10000).ok());
    for (ScriptedOrigin *o : {&b.o1, &b.o2})
        for (const OriginRequest &q : o->Requests()) {
            EXPECT_EQ(q.Header("WX-ROUTING"), o == &b.o1 ? "0" : "1") << q.target;
            EXPECT_EQ(CountOccurrences(q.raw, "WX-ROUTING"), 1u) << q.raw;
        }
    EXPECT_EQ(b.server.Stop(), 0);
}

// The routing cookie: a response that sets the session cookie also gives
// the client "TAV_WX_SESSION" naming this cluster, the origin and the
// site, with path "/"; requests carrying it stay on that origin, and a
// routing cookie of another cluster is ignored.
TEST(SessionBinding, TheRoutingCookieKeepsASessionOnItsOrigin)
{
    Bound b;
    ASSERT_TRUE(b.Start("SBCK")) << b.server.startError;
    HttpResponse login = b.Get("/login");
    ASSERT_TRUE(login.ok()) << login.error;
    const std::string who = login.body.substr(0, 2);
    const int index = who == "o1" ? 0 : 1;
    ASSERT_EQ(login.Count("Set-Cookie"), 2u) << login.raw;
    std::string routing;
    for (const auto &h : login.headers)
        if (h.first == "Set-Cookie" && h.second.rfind("TAV_WX_SESSION=", 0) == 0) routing = h.second;
    const size_t semi = routing.find(';');
    ASSERT_NE(semi, std::string::npos) << routing;
    const std::string value = routing.substr(15, semi - 15);
    EXPECT_EQ(routing.substr(semi), "; path=/");
    // A double quote, 40 hexadecimal characters, "-" origin "#" site, a double quote.
    ASSERT_EQ(value.size(), 46u) << value;
    EXPECT_EQ(value.front(), '"');
    EXPECT_EQ(value.back(), '"');
    EXPECT_EQ(value.find_first_not_of("0123456789abcdefABCDEF", 1), 41u) << value;
    EXPECT_EQ(value.substr(41, 4), "-" + std::to_string(index) + "#1");
    const std::vector<std::string> bound = b.Who("/page", 6, "TAV_WX_SESSION=" + value);
    EXPECT_EQ(Count(bound, who), 6) << testing::PrintToString(bound);
    const std::string other = "\"" + std::string(40, 'f') + "-" + std::to_string(index) + "#1\"";
    const std::vector<std::string> foreign = b.Who("/page", 6, "TAV_WX_SESSION=" + other);
    EXPECT_EQ(Count(foreign, "o1"), 3) << testing::PrintToString(foreign);
    EXPECT_EQ(b.server.Stop(), 0);
}
