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
    EXPECT_EQ(b.server.Stop(), 0);
}
