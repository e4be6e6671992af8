// Documents the origin validates on every request, on the real server:
// named versions (Surrogate-Control version=) and secure views.  Each row
// is one request: the origin's answer, what the origin must have been
// asked, and what the client must get.  Rows run in order on one server,
// so each builds on the cache state the rows before left.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <string>
#include <vector>

#include "refresh_gate.h"
#include "scenario.h"

namespace {
struct Site {
    ScriptedOrigin origin;
    MarlpostServer server;
    std::string host;

    // maxVersions 0: the site's default limit.
    bool Start(int maxVersions = 0)
    {
        if (!origin.Start()) return false;
        MarlpostConfig cfg;
        cfg.origins = {{.id = "o1", .port = origin.Port()}};
        cfg.sites = {{.name = "www.a.com", .origins = {"o1"}, .isDefault = true}};
        cfg.cachingRules = {{.exp = "/r/", .type = "PREFIX", .cache = true, .expireSecs = 1},
                            {.exp = "/", .type = "PREFIX", .cache = true, .expireSecs = 600}};
        const bool up = server.StartEdited(cfg, [&](MarlpostConfig &r) {
            std::string xml = r.Xml(server.Home());
            if (!maxVersions) return xml;
            const size_t at = xml.find("<SITE NAME=\"www.a.com\"");
            if (at == std::string::npos) return std::string();
            return xml.insert(at + 6, "MAX_VERSIONS_PER_DOC=\"" + std::to_string(maxVersions) + "\" ");
        });
        if (!up) return false;
        host = "www.a.com:" + std::to_string(server.ClientPort());
        return true;
    }
    HttpResponse Send(const std::string &method, const std::string &target, const std::string &body = "")
    {
        return HttpFetch(server.Addr(), server.ClientPort(),
                         HttpRequest{.method = method, .target = target, .host = host, .body = body}, 10000);
    }
};

OriginResponse Answer(int status, const std::string &surrogate, const std::string &body = "")
{
    OriginResponse r{.status = status, .body = body};
    r.Header("Content-Type", "text/plain");
    if (!surrogate.empty()) r.Header("Surrogate-Control", surrogate);
    return r;
}

struct Row {
    const char *what;
    int originStatus;
    const char *surrogate;      // the origin's Surrogate-Control ("" none)
    const char *originBody;
    const char *validate;       // the "Tavrin-Marlpost-Validate" the origin must get (nullptr: none)
    int clientStatus;           // 0: any error status (500 and above)
    const char *clientBody;     // nullptr: not checked
};

// Runs the rows against one target; the origin is asked once a row.
void RunRows(Site &s, const std::string &target, const std::vector<Row> &rows)
{
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        const size_t before = s.origin.RequestCount();
        s.origin.Push(Answer(r.originStatus, r.surrogate, r.originBody));
        HttpResponse got = s.Send("GET", target);
        ASSERT_TRUE(got.ok()) << got.error;
        ASSERT_EQ(s.origin.RequestCount(), before + 1) << "every request is validated with the origin";
        const OriginRequest q = s.origin.Requests().back();
        if (r.validate) {
            EXPECT_EQ(q.Header("Tavrin-Marlpost-Validate"), r.validate) << q.raw;
        } else {
            EXPECT_FALSE(q.Has("Tavrin-Marlpost-Validate")) << q.raw;
        }
        if (r.clientStatus) {
            EXPECT_EQ(got.status, r.clientStatus) << got.raw;
        } else {
            EXPECT_GE(got.status, 500) << got.raw;
        }
        if (r.clientBody) {
            EXPECT_EQ(got.body, r.clientBody) << got.raw;
        }
        EXPECT_FALSE(got.Has("Surrogate-Control")) << got.raw;
    }
}
}  // namespace

TEST(MarlpostdVersions, NamedVersionsSelectedAddedAndRefused)
{
    Site s;
    ASSERT_TRUE(s.Start()) << s.server.startError;
    const std::vector<Row> rows = {
        {"a miss stores version v1", 200, "max-age=600, version=\"v1 e1\"", "one", nullptr, 200, "one"},
        {"a 304 naming v1 serves its copy", 304, "version=\"v1 e1\"", "", "\"v1 e1\"", 200, "one"},
        {"a 200 naming v2 adds it", 200, "max-age=600, version=\"v2 e2\"", "two", "\"v1 e1\"", 200, "two"},
        {"v1 selected among two", 304, "version=\"v1 e1\"", "", "\"v2 e2\", \"v1 e1\"", 200, "one"},
        {"v2 selected among two", 304, "version=\"v2 e2\"", "", "\"v2 e2\", \"v1 e1\"", 200, "two"},
        {"a 304 naming v1 with another tag is refused", 304, "version=\"v1 other\"", "", "\"v2 e2\", \"v1 e1\"", 0,
         nullptr},
        {"a 304 naming a version not held is refused", 304, "version=v9", "", "\"v2 e2\", \"v1 e1\"", 0, nullptr},
        {"a 304 naming no version is refused", 304, "", "", "\"v2 e2\", \"v1 e1\"", 0, nullptr},
        {"a 403 is the client's, not kept", 403, "", "denied", "\"v2 e2\", \"v1 e1\"", 403, "denied"},
        {"the versions outlive the refusals", 304, "version=\"v1 e1\"", "", "\"v2 e2\", \"v1 e1\"", 200, "one"},
        {"a 200 naming v1 refreshes it", 200, "max-age=600, version=\"v1 e1\"", "one again", "\"v2 e2\", \"v1 e1\"",
         200, "one again"},
        {"the refreshed v1 is served", 304, "version=\"v1 e1\"", "", "\"v2 e2\", \"v1 e1\"", 200, "one again"},
        {"v3", 200, "max-age=600, version=v3", "three", "\"v2 e2\", \"v1 e1\"", 200, "three"},
        {"v4", 200, "max-age=600, version=v4", "four", "v3, \"v2 e2\", \"v1 e1\"", 200, "four"},
        {"v5: the site's limit of five", 200, "max-age=600, version=v5", "five", "v4, v3, \"v2 e2\", \"v1 e1\"", 200,
         "five"},
        {"v6 evicts one idle version", 200, "max-age=600, version=v6", "six", "v5, v4, v3, \"v2 e2\", \"v1 e1\"", 200,
         "six"},
    };
    RunRows(s, "/v.html", rows);
    // Five versions are held, the newest among them.
    s.origin.Push(Answer(304, "version=v6"));
    HttpResponse got = s.Send("GET", "/v.html");
    ASSERT_TRUE(got.ok()) << got.error;
    EXPECT_EQ(got.body, "six");
    const std::string held = s.origin.Requests().back().Header("Tavrin-Marlpost-Validate");
    EXPECT_EQ(held.rfind("v6, ", 0), 0u) << held;
    EXPECT_EQ(std::count(held.begin(), held.end(), ','), 4) << held;
    EXPECT_EQ(s.server.Stop(), 0);
}

TEST(MarlpostdVersions, SecureViewRevalidatedOnEveryRequest)
{
    Site s;
    ASSERT_TRUE(s.Start()) << s.server.startError;
    const std::vector<Row> rows = {
        {"a miss stores the secured page", 200, "max-age=600, secure-view", "secret", nullptr, 200, "secret"},
        {"a 304 granting the view serves the copy", 304, "view-granted", "", "security-check", 200, "secret"},
        {"a 304 without the grant is refused", 304, "", "", "security-check", 0, nullptr},
        {"a 401 is the client's, not kept", 401, "", "log in", "security-check", 401, "log in"},
        {"a 403 is the client's, not kept", 403, "", "denied", "security-check", 403, "denied"},
        {"the copy outlives the refusals", 304, "view-granted", "", "security-check", 200, "secret"},
        {"a 200 replaces the body", 200, "max-age=600, secure-view", "secret two", "security-check", 200,
         "secret two"},
        {"the new body is served on a grant", 304, "view-granted", "", "security-check", 200, "secret two"},
        {"a 200 without the secure view makes a plain page", 200, "max-age=600", "plain", "security-check", 200,
         "plain"},
    };
    RunRows(s, "/s.html", rows);
    // The plain page is served from the cache without the origin.
    const size_t before = s.origin.RequestCount();
    HttpResponse got = s.Send("GET", "/s.html");
    ASSERT_TRUE(got.ok()) << got.error;
    EXPECT_EQ(got.body, "plain");
    EXPECT_EQ(s.origin.RequestCount(), before);
    EXPECT_EQ(s.server.Stop(), 0);
}

// A page whose request has no cache key (a method never cached) is not
// kept, but its markup is still assembled: the client never sees it raw.
TEST(MarlpostdVersions, KeylessPageIsAssembled)
{
    Site s;
    ASSERT_TRUE(s.Start()) << s.server.startError;
    s.origin.SetHandler([](const OriginRequest &q) {
        if (q.target == "/frag") return Answer(200, "max-age=600", "inner");
        return Answer(200, "content=\"ESI/1.0\"", "A<esi:include src=\"/frag\"/>B");
    });
    HttpResponse got = s.Send("PUT", "/page", "x");
    ASSERT_TRUE(got.ok()) << got.error;
    EXPECT_EQ(got.status, 200) << got.raw;
    EXPECT_EQ(got.body, "AinnerB") << got.raw;
    EXPECT_EQ(s.server.Stop(), 0);
}

// A document invalidated while its refresh waits for the origin: the
// invalidation may predate the change the origin's answer carries, so it
// holds for that answer too.  The refreshing client gets the answer, the
// next request fetches the document again, and that copy is kept.  The
// invalidation falls in the tick the refresh started in or a later one,
// as the machine's speed decides; both must record it.
TEST(MarlpostdVersions, InvalidatedDuringItsRefresh)
{
    Site s;
    ASSERT_TRUE(s.Start()) << s.server.startError;
    std::atomic<int> pages{0};
    // The refresh answers only once the invalidation is done (the
    // synchronous form answers /kill when it is), however slowly the
    // machine runs.
    RefreshGate gate;
    s.origin.SetHandler([&pages, &gate](const OriginRequest &q) {
        if (q.target == "/kill")
            return Answer(200, "", "killed").Header("Tavrin-Marlpost-Invalidate", "SYNCHRONOUS=on, URI=/r/page");
        if (q.target == "/probe") return Answer(200, "", "probe");
        const int n = ++pages;
        if (n == 2) gate.Await(q.target);
        // The answers after the first live long, so that a hit below does
        // not depend on how fast the machine gets there.
        return n == 1 ? Answer(200, "", "old") : Answer(200, "max-age=600", n == 2 ? "new" : "newer");
    });
    HttpResponse first = s.Send("GET", "/r/page");
    ASSERT_TRUE(first.ok()) << first.error;
    EXPECT_EQ(first.body, "old");
    // The copy expires: a probe stored after it, living as long as the
    // rule for the rest of the site gives, outlives its one second.
    ASSERT_TRUE(WaitForAge([&] { return s.Send("GET", "/probe"); }, 1));
    HttpResponse refreshed;
    std::thread t([&] { refreshed = s.Send("GET", "/r/page"); });
    ASSERT_TRUE(s.origin.WaitRequests(3));
    HttpResponse kill = s.Send("GET", "/kill");
    EXPECT_EQ(kill.body, "killed");
    gate.Release("/r/page");
    t.join();
    ASSERT_TRUE(refreshed.ok()) << refreshed.error;
    EXPECT_EQ(refreshed.body, "new");
    // Its report: 11707 when it reached the document, 11710 when not.
    ASSERT_TRUE(WaitFor([&] {
        const std::string log = s.server.EventLog();
        return !EventTexts(log, 11707).empty() || !EventTexts(log, 11710).empty();
    }, 10000));
    EXPECT_EQ(EventTexts(s.server.EventLog(), 11707).size(), 1u) << "the invalidation reached the document being refreshed";
    const size_t before = s.origin.RequestCount();
    HttpResponse again = s.Send("GET", "/r/page");
    ASSERT_TRUE(again.ok()) << again.error;
    EXPECT_EQ(again.body, "newer") << "the refreshed copy was kept fresh past the invalidation";
    EXPECT_EQ(s.origin.RequestCount(), before + 1);
    HttpResponse hit = s.Send("GET", "/r/page");
    ASSERT_TRUE(hit.ok()) << hit.error;
    EXPECT_EQ(hit.body, "newer");
    EXPECT_EQ(s.origin.RequestCount(), before + 1) << "the copy fetched after the invalidation is kept";
    EXPECT_EQ(s.server.Stop(), 0);
}

// Two requests revalidate one version at once: the second finds it being
// refreshed and gives the document up (its answer is served, not kept);
// the first one's body becomes the version.
TEST(MarlpostdVersions, SecondRefreshOfAPendingVersionIsServedNotKept)
{
    Site s;
    ASSERT_TRUE(s.Start()) << s.server.startError;
    std::atomic<int> n{0};
    s.origin.SetHandler([&n](const OriginRequest &) {
        const int i = ++n;
        if (i >= 4) return Answer(304, "version=v1");
        OriginResponse r = Answer(200, "max-age=600, version=v1", i == 1 ? "A0" : i == 2 ? "A" : "B");
        if (i == 2) r.delayMs = 1000;
        return r;
    });
    HttpResponse first = s.Send("GET", "/c.html");
    ASSERT_TRUE(first.ok()) << first.error;
    EXPECT_EQ(first.body, "A0");
    HttpResponse slow;
    std::thread t([&] { slow = s.Send("GET", "/c.html"); });
    ASSERT_TRUE(s.origin.WaitRequests(2));
    HttpResponse fast = s.Send("GET", "/c.html");
    t.join();
    ASSERT_TRUE(fast.ok()) << fast.error;
    ASSERT_TRUE(slow.ok()) << slow.error;
    EXPECT_EQ(fast.body, "B");
    EXPECT_EQ(slow.body, "A");
    HttpResponse again = s.Send("GET", "/c.html");
    ASSERT_TRUE(again.ok()) << again.error;
    EXPECT_EQ(again.body, "A");
    EXPECT_EQ(s.server.Stop(), 0);
}

// The origin breaks off the body of a version it refreshes: the version
// is the document's again, untouched, and a later refresh replaces it.
TEST(MarlpostdVersions, RefreshBrokenOffLeavesTheVersionUsable)
{
    Site s;
    ASSERT_TRUE(s.Start()) << s.server.startError;
    s.origin.Push(Answer(200, "max-age=600, version=v1", "one"));
    OriginResponse broken{};
    broken.raw = "HTTP/1.1 200 OK\r\nSurrogate-Control: max-age=600, version=v1\r\nContent-Length: 50\r\n\r\npart";
    broken.close = true;
    s.origin.Push(broken);
    s.origin.Push(Answer(304, "version=v1"));
    s.origin.Push(Answer(200, "max-age=600, version=v1", "one again"));
    s.origin.Push(Answer(304, "version=v1"));
    EXPECT_EQ(s.Send("GET", "/b.html").body, "one");
    HttpResponse cut = s.Send("GET", "/b.html");
    EXPECT_NE(cut.body, "one") << "the broken answer is never the cached copy";
    EXPECT_EQ(s.Send("GET", "/b.html").body, "one");
    EXPECT_EQ(s.Send("GET", "/b.html").body, "one again");
    EXPECT_EQ(s.Send("GET", "/b.html").body, "one again");
    EXPECT_EQ(s.origin.RequestCount(), 5u);
    EXPECT_EQ(s.server.Stop(), 0);
}

// At a site's limit of two versions a third name evicts an idle one; when
// every version is being refreshed the new one is served, not kept.
TEST(MarlpostdVersions, VersionLimitOfTheSite)
{
    Site s;
    ASSERT_TRUE(s.Start(2)) << s.server.startError;
    std::atomic<int> n{0};
    s.origin.SetHandler([&n](const OriginRequest &q) {
        const int i = ++n;
        // 1, 2: v1 and v2; 3, 4: their slow refreshes; 5: v3 meanwhile;
        // 6: a 304 for v2; 7: v4 evicts one; 8: the held versions.
        static const char *const names[] = {"", "v1", "v2", "v1", "v2", "v3", "", "v4"};
        if (i == 6) return Answer(304, "version=v2");
        if (i >= 8) return Answer(304, "version=v4");
        OriginResponse r = Answer(200, std::string("max-age=600, version=") + names[i], names[i]);
        // The slow refreshes send their head at once and the rest of the
        // body late: their versions are being refreshed meanwhile.
        if (i == 3 || i == 4) {
            r.framing = OriginFraming::kChunked;
            r.chunkSize = 1;
            r.chunkDelayMs = 1200;
        }
        (void)q;
        return r;
    });
    EXPECT_EQ(s.Send("GET", "/l.html").body, "v1");
    EXPECT_EQ(s.Send("GET", "/l.html").body, "v2");
    HttpResponse r1, r2;
    std::thread t1([&] { r1 = s.Send("GET", "/l.html"); });
    ASSERT_TRUE(s.origin.WaitRequests(3));
    std::thread t2([&] { r2 = s.Send("GET", "/l.html"); });
    ASSERT_TRUE(s.origin.WaitRequests(4));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));   // both heads are in
    HttpResponse third = s.Send("GET", "/l.html");
    t1.join();
    t2.join();
    EXPECT_EQ(third.body, "v3");
    EXPECT_EQ(r1.body, "v1");
    EXPECT_EQ(r2.body, "v2");
    // v3 was refused: only v2 and v1 are held.
    EXPECT_EQ(s.Send("GET", "/l.html").body, "v2");
    EXPECT_EQ(s.origin.Requests().back().Header("Tavrin-Marlpost-Validate"), "v2, v1");
    EXPECT_EQ(s.Send("GET", "/l.html").body, "v4");
    const std::string held = (s.Send("GET", "/l.html"), s.origin.Requests().back().Header("Tavrin-Marlpost-Validate"));
    EXPECT_EQ(held.rfind("v4, ", 0), 0u) << held;
    EXPECT_EQ(std::count(held.begin(), held.end(), ','), 1) << held;
    const std::string log = s.server.EventLog();
    EXPECT_NE(log.find("14064"), std::string::npos) << "v3 not kept";
    EXPECT_EQ(s.server.Stop(), 0);
}

// The origin cannot be reached for a validation: the client gets an error,
// never an unvalidated copy, and the server goes on.
TEST(MarlpostdVersions, OriginDownGivesAnError)
{
    Site s;
    ASSERT_TRUE(s.Start()) << s.server.startError;
    s.origin.Push(Answer(200, "max-age=600, version=v1", "one"));
    EXPECT_EQ(s.Send("GET", "/d.html").body, "one");
    s.origin.Stop();
    for (int i = 0; i < 2; ++i) {
        HttpResponse got = s.Send("GET", "/d.html");
        ASSERT_TRUE(got.ok()) << got.error << s.server.EventLog();
        EXPECT_GE(got.status, 500) << got.raw;
        EXPECT_NE(got.body, "one");
    }
    EXPECT_EQ(s.server.Stop(), 0);
}
