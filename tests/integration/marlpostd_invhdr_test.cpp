// An origin's invalidation response header on the real server: it is a
// request to the cache, so neither the client that asked nor the clients
// served from the stored copy ever see it.
#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "scenario.h"

TEST(InvalidationHeader, NeverReachesClientsNorTheStoredCopy)
{
    ScriptedOrigin origin;
    ASSERT_TRUE(origin.Start());
    MarlpostConfig cfg;
    cfg.origins = {{.id = "o1", .port = origin.Port()}};
    cfg.sites = {{.name = "www.a.com", .origins = {"o1"}, .isDefault = true}};
    cfg.cachingRules = {{.exp = "/", .type = "PREFIX", .cache = true, .expireSecs = 600}};
    MarlpostServer s;
    ASSERT_TRUE(s.Start(cfg)) << s.startError;
    const std::string host = "www.a.com:" + std::to_string(s.ClientPort());
    struct Row {
        const char *path, *value;
    } rows[] = {
        {"/sync", "URI_DIR=/news/;S_KEY=sport, URI=/index.html"},
        {"/async", "SYNCHRONOUS=off, URI=/x"},
        {"/malformed", "URI=/a;S_KEY=k"},
    };
    for (const Row &row : rows) {
        origin.Push(OriginResponse{.body = "doc"}.Header("Tavrin-Marlpost-Invalidate", row.value));
        const size_t before = origin.RequestCount();
        for (int n = 0; n < 2; ++n) {
            HttpResponse a = HttpFetch(s.Addr(), s.ClientPort(), HttpRequest{.target = row.path, .host = host}, 10000);
            ASSERT_TRUE(a.ok()) << row.path << " " << a.error;
            EXPECT_EQ(a.status, 200) << row.path;
            EXPECT_EQ(a.body, "doc") << row.path;
            EXPECT_FALSE(a.Has("Tavrin-Marlpost-Invalidate")) << row.path << " (" << n << ")\n" << a.raw;
        }
        EXPECT_EQ(origin.RequestCount(), before + 1) << row.path << ": the answer was cached";
    }
    EXPECT_EQ(s.Stop(), 0);
}

// What the header invalidates: a URL of the answer's own site, relative
// or absolute, at once with SYNCHRONOUS=on (the answer comes after the
// invalidation) or on a fiber of its own; a URL of another site and a
// malformed header invalidate nothing and are logged. Every origin
// request announces that the cache understands the header.
TEST(InvalidationHeader, InvalidatesPagesOfItsOwnSiteOnly)
{
    ScriptedOrigin origin;
    std::mutex m;
    std::map<std::string, std::string> headers;   // target → the header its answer carries
    origin.SetHandler([&](const OriginRequest &q) {
        OriginResponse r{.body = "page " + q.target};
        std::lock_guard<std::mutex> l(m);
        const auto it = headers.find(q.target);
        if (it != headers.end()) r.Header("Tavrin-Marlpost-Invalidate", it->second);
        return r;
    });
    ASSERT_TRUE(origin.Start());
    MarlpostConfig cfg;
    cfg.origins = {{.id = "o1", .port = origin.Port()}};
    cfg.sites = {{.name = "www.a.com", .origins = {"o1"}, .isDefault = true}, {.name = "www.b.com", .origins = {"o1"}}};
    cfg.cachingRules = {{.exp = "/", .type = "PREFIX", .cache = true, .expireSecs = 600}};
    MarlpostServer s;
    ASSERT_TRUE(s.Start(cfg)) << s.startError;
    const std::string port = std::to_string(s.ClientPort());
    const std::string host = "www.a.com:" + port;
    const auto get = [&](const std::string &target, const std::string &h) {
        HttpResponse a = HttpFetch(s.Addr(), s.ClientPort(), HttpRequest{.target = target, .host = h}, 10000);
        EXPECT_TRUE(a.ok() && a.status == 200) << target << " " << a.error;
        return a;
    };
    struct Row {
        const char *what, *value;
        bool synchronous;
        std::set<std::string> gone;   // of /a.html and /b.html of www.a.com and /a.html of www.b.com
        const char *event;             // logged instead, when nothing goes
    } rows[] = {
        {"relative URI, synchronous", "SYNCHRONOUS=on, URI=/a.html", true, {"a /a.html"}, nullptr},
        {"absolute URI of the own site", "URI=http://www.a.com:%P/b.html", false, {"a /b.html"}, nullptr},
        {"prefix and search key", "URI_DIR=/;S_KEY=none", false, {}, nullptr},
        {"URI of another site", "SYNCHRONOUS=on, URI=http://www.b.com:%P/a.html", true, {}, "VAZ-11763"},
        {"malformed", "SYNCHRONOUS=on, URI_DIR=/x", true, {}, "VAZ-12402"},
    };
    const std::vector<std::pair<std::string, std::string>> pages = {
        {"a /a.html", "www.a.com"}, {"a /b.html", "www.a.com"}, {"b /a.html", "www.b.com"}};
    int n = 0;
    for (const Row &r : rows) {
        std::string value = r.value;
        if (const size_t at = value.find("%P"); at != std::string::npos) value.replace(at, 2, port);
        const std::string trigger = "/trigger/" + std::to_string(++n);
        {
            std::lock_guard<std::mutex> l(m);
            headers[trigger] = value;
        }
        for (const auto &[name, site] : pages) {
            const std::string target = name.substr(2);
            (void)get(target, site + ":" + port);
            const size_t once = origin.RequestCount();
            (void)get(target, site + ":" + port);
            ASSERT_EQ(origin.RequestCount(), once) << r.what << ": " << name << " is not cached";
        }
        const size_t triggerCount = origin.RequestCount();
        (void)get(trigger, host);
        ASSERT_EQ(origin.RequestCount(), triggerCount + 1) << r.what;
        EXPECT_EQ(origin.Requests().back().Header("Tavrin-Marlpost-Hdr-Inv-Capab"), "on, version=\"1\"") << r.what;
        if (r.event) {
            EXPECT_TRUE(WaitFor([&] { return s.EventLog().find(r.event) != std::string::npos; }, 10000)) << r.what;
        }
        for (const auto &[name, site] : pages) {
            const std::string target = name.substr(2);
            const std::string h = site + ":" + port;
            const size_t had = origin.RequestCount();
            if (r.gone.count(name) && !r.synchronous) {
                // Asynchronous: the page goes once the fiber has run.
                EXPECT_TRUE(WaitFor([&] { (void)get(target, h); return origin.RequestCount() > had; }, 10000))
                    << r.what << ": " << name << " stayed cached";
                continue;
            }
            (void)get(target, h);
            EXPECT_EQ(origin.RequestCount() > had, r.gone.count(name) != 0) << r.what << ": " << name;
        }
    }
    EXPECT_EQ(s.Stop(), 0);
}

namespace {
HttpResponse SendFrom(const std::string &from, const std::string &to, int port, const HttpRequest &rq)
{
    HttpClient k;
    k.timeoutMs = 10000;
    if (!k.Connect(to, port, from) || !k.Send(rq)) return HttpResponse{};
    return k.Read();
}
}  // namespace

// The capability header the origin is offered.  A cluster member speaks
// for the cache in front of it: its header is kept when this cache
// understands it, a higher version or a malformed one (logged) gets the
// cache's own.  Nobody else chooses: a client's header, sent straight or
// through a member, is replaced, and TRACE carries none.  The member that
// forwards is the test itself at member 0's address (configured, not
// started), but for the row that goes through the real member 0.
TEST(InvalidationCapability, OnlyAClusterMemberSpeaksForTheCacheInFrontOfIt)
{
    ScenarioCluster c;
    if (!c.Have(2) || FreePort("127.0.0.6") <= 0) GTEST_SKIP() << "no 127.0.0.2, 127.0.0.3 and 127.0.0.6";
    ScriptedOrigin origin;
    origin.SetHandler([](const OriginRequest &q) { return OriginResponse{.body = "page " + q.target}; });
    ASSERT_TRUE(origin.Start());
    MarlpostConfig base = ScenarioCluster::Base(origin.Port());
    // The forwarding member's inter-cache message names no checksum.
    base.cacheXml = "<TWEAKINFO><TWEAKPARAM NAME=\"CLUSTER_IGNORE_CHECKSUM\" VALUE=\"YES\"/></TWEAKINFO>";
    c.Build(2, base);
    ASSERT_TRUE(c.Start(1)) << c[1].startError;
    const std::string own = "on, version=\"1\"";
    struct Row {
        const char *what, *from, *method, *sent;
        const char *offered;   // what the origin gets; null: no such header
        const char *event;     // logged by member 1
    } rows[] = {
        {"member: off", "127.0.0.2", "GET", "off", "off", nullptr},
        {"member: on", "127.0.0.2", "GET", "on", "on", nullptr},
        {"member: ON", "127.0.0.2", "GET", "ON", "ON", nullptr},
        {"member: version 1", "127.0.0.2", "GET", "on, version=\"1\"", "on, version=\"1\"", nullptr},
        {"member: version 1 unquoted", "127.0.0.2", "GET", "on, Version=1", "on, Version=1", nullptr},
        {"member: version 2", "127.0.0.2", "GET", "on, version=\"2\"", own.c_str(), nullptr},
        {"member: version 0", "127.0.0.2", "GET", "on, version=\"0\"", own.c_str(), "VAZ-12425"},
        {"member: version not a number", "127.0.0.2", "GET", "on, version=\"1x\"", own.c_str(), "VAZ-12425"},
        {"member: three tokens", "127.0.0.2", "GET", "on, version=\"1\", more", own.c_str(), "VAZ-12425"},
        {"member: unknown word", "127.0.0.2", "GET", "maybe", own.c_str(), "VAZ-12425"},
        {"member: TRACE", "127.0.0.2", "TRACE", "on", nullptr, nullptr},
        {"stranger: off", "127.0.0.6", "GET", "off", own.c_str(), nullptr},
        {"stranger: version 2", "127.0.0.6", "GET", "on, version=\"2\"", own.c_str(), nullptr},
    };
    int n = 0;
    for (const Row &row : rows) {
        const std::string target = "/cap/" + std::to_string(++n);
        HttpRequest rq{.method = row.method, .target = target, .host = c.host};
        rq.Header("Tavrin-Marlpost-Hdr-Inv-Capab", row.sent);
        if (std::string(row.from) == "127.0.0.2") rq.Header("Quenvar-Control", "C_Req, N,  0, 0");
        const size_t before = origin.RequestCount();
        HttpResponse r = SendFrom(row.from, c[1].Addr(), c.port, rq);
        ASSERT_TRUE(r.ok()) << row.what << ": " << r.error;
        ASSERT_EQ(origin.RequestCount(), before + 1) << row.what << "\n" << r.raw;
        const OriginRequest got = origin.Requests().back();
        EXPECT_EQ(got.target, target) << row.what;
        if (row.offered) {
            EXPECT_EQ(got.Header("Tavrin-Marlpost-Hdr-Inv-Capab"), row.offered) << row.what << "\n" << got.raw;
        } else {
            EXPECT_EQ(got.raw.find("Tavrin-Marlpost-Hdr-Inv-Capab"), std::string::npos) << row.what << "\n" << got.raw;
        }
        if (row.event) {
            EXPECT_TRUE(WaitFor([&] { return c[1].EventLog().find(row.event) != std::string::npos; }, 10000))
                << row.what;
        }
    }

    // Through the real member 0: a client's "off" is the client's, and
    // whichever member fetches offers the cache's own header.
    ASSERT_TRUE(c.Start(0)) << c[0].startError;
    ASSERT_TRUE(c.WaitInService());
    for (int i = 0; i < 4; ++i) {
        const std::string target = "/through/" + std::to_string(i);
        HttpRequest rq{.target = target, .host = c.host};
        rq.Header("Tavrin-Marlpost-Hdr-Inv-Capab", "off");
        const size_t before = origin.RequestCount();
        HttpResponse r = c.Send(0, rq);
        ASSERT_TRUE(r.ok()) << target << ": " << r.error;
        ASSERT_EQ(origin.RequestCount(), before + 1) << target;
        EXPECT_EQ(origin.Requests().back().Header("Tavrin-Marlpost-Hdr-Inv-Capab"), own) << target;
    }
    EXPECT_EQ(c[0].Stop(), 0);
    EXPECT_EQ(c[1].Stop(), 0);
}
