// The Server annotation's forms for answers the cache did not keep, on the
// real server: "N" for a request that is not cacheable, for a miss whose
// answer was refused and for an expired copy whose new answer was refused
// (never "U" or "G" then), and "NP" for a POST whose body was captured for
// a later restore.  None of them has a freshness part.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "scenario.h"

namespace {
// The annotation in "product (annotation)"; "<none>" without one.
std::string Annotation(const std::string &server)
{
    const size_t open = server.rfind(" ("), close = server.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close < open) return "<none>";
    return server.substr(open + 2, close - open - 2);
}
}  // namespace

TEST(MarlpostdAnnotation, AnswersThatWereNotKeptSayN)
{
    ScriptedOrigin origin;
    ASSERT_TRUE(origin.Start());
    std::atomic<int> shortCalls{0};
    origin.SetHandler([&](const OriginRequest &q) {
        if (q.target == "/form") {
            // Kept under the key the cache announced the POST with.
            const std::string v = q.Header("Tavrin-Marlpost-RePOST");
            const std::string key = v.substr(v.find("private-key=") + 12);
            return OriginResponse{.status = 302}
                .Header("Location", "/next?tvrn_wx_repost=" + key)
                .Header("Surrogate-Control", "store-POST=" + key);
        }
        // A 404 is never kept.
        if (q.target == "/refused") return OriginResponse{.status = 404, .body = "gone"};
        if (q.target == "/short") {
            // Kept for one second, then refused.
            if (shortCalls++ == 0) return OriginResponse{.body = "s1"}.Header("Surrogate-Control", "max-age=1+600");
            return OriginResponse{.status = 404, .body = "gone"};
        }
        return OriginResponse{.body = "page " + q.target};
    });
    MarlpostConfig cfg;
    cfg.origins = {{.id = "o1", .port = origin.Port()}};
    cfg.sites = {{.name = "www.a.com", .origins = {"o1"}, .isDefault = true}};
    cfg.cachingRules = {{.exp = "/nc/", .cache = false}, {.exp = "/", .expireSecs = 600}};
    cfg.beforeSitesXml = "<POSTBODYCACHE ENABLED=\"YES\" MAXAGE=\"60\" MAXCACHEABLESIZE=\"100000\"/>";
    MarlpostServer server;
    ASSERT_TRUE(server.Start(cfg)) << server.startError;
    const std::string host = "www.a.com:" + std::to_string(server.ClientPort());
    auto send = [&](const std::string &method, const std::string &target) {
        HttpRequest q{.method = method, .target = target, .host = host};
        if (method == "POST") {
            q.body = "user=ann";
            q.Header("Content-Type", "application/x-www-form-urlencoded");
        }
        return HttpFetch(server.Addr(), server.ClientPort(), q, 10000);
    };
    HttpResponse kept = send("GET", "/short");
    ASSERT_EQ(kept.body, "s1");
    ASSERT_EQ(Annotation(kept.Header("Server")).rfind("M;max-age=1+600;age=", 0), 0u) << kept.Header("Server");
    const auto keptAt = std::chrono::steady_clock::now();

    struct Row {
        const char *name, *method, *target, *annotation;
    } rows[] = {
        {"not cacheable by its rule", "GET", "/nc/page", "N"},
        {"not cacheable, again", "GET", "/nc/page", "N"},
        {"a miss whose answer was refused", "GET", "/refused", "N"},
        {"a captured POST body", "POST", "/form", "NP"},
    };
    for (const Row &row : rows) {
        HttpResponse a = send(row.method, row.target);
        ASSERT_TRUE(a.ok()) << row.name << ": " << a.error;
        EXPECT_EQ(Annotation(a.Header("Server")), row.annotation) << row.name << ": " << a.Header("Server");
    }
    // The kept copy's second runs out; its new answer is refused.
    ASSERT_TRUE(WaitFor([&] { return std::chrono::steady_clock::now() - keptAt > std::chrono::milliseconds(2100); },
                        5000));
    HttpResponse refreshed = send("GET", "/short");
    ASSERT_TRUE(refreshed.ok()) << refreshed.error;
    EXPECT_EQ(Annotation(refreshed.Header("Server")), "N") << refreshed.Header("Server");
    EXPECT_EQ(server.Stop(), 0);
    EXPECT_EQ(server.EventProblems(), std::vector<std::string>{});
}

// A 304 the cache answers from its copy speaks of that copy: its
// annotation has the copy's freshness and age, as a hit of the copy has,
// not those of the answer made just now (nor the server's time up).
TEST(MarlpostdAnnotation, ANotModifiedFromTheCacheHasTheCopysAge)
{
    ScriptedOrigin origin;
    ASSERT_TRUE(origin.Start());
    origin.SetHandler([](const OriginRequest &q) {
        return OriginResponse{.body = "page " + q.target}.Header("ETag", "\"e1\"");
    });
    MarlpostConfig cfg;
    cfg.origins = {{.id = "o1", .port = origin.Port()}};
    cfg.sites = {{.name = "www.a.com", .origins = {"o1"}, .isDefault = true}};
    cfg.cachingRules = {{.exp = "/", .expireSecs = 600}};
    MarlpostServer server;
    ASSERT_TRUE(server.Start(cfg)) << server.startError;
    const std::string host = "www.a.com:" + std::to_string(server.ClientPort());
    // The server has been up a while before the copy is made, so that its
    // time up and the copy's age differ.
    const auto up = std::chrono::steady_clock::now();
    ASSERT_TRUE(
        WaitFor([&] { return std::chrono::steady_clock::now() - up > std::chrono::milliseconds(3100); }, 10000));
    auto get = [&](const HeaderList &h) {
        HttpRequest q{.target = "/p", .host = host};
        q.headers = h;
        return HttpFetch(server.Addr(), server.ClientPort(), q, 10000);
    };
    ASSERT_EQ(get({}).status, 200);
    HttpResponse hit = get({});
    ASSERT_EQ(hit.status, 200);
    const std::string a = Annotation(hit.Header("Server"));
    ASSERT_EQ(a.rfind("H;max-age=600+", 0), 0u) << a;
    HttpResponse nm = get({{"If-None-Match", "\"e1\""}});
    ASSERT_EQ(nm.status, 304);
    const std::string b = Annotation(nm.Header("Server"));
    // The same freshness; an age of the copy, at most a second on.
    const size_t at = a.find(";age="), bt = b.find(";age=");
    ASSERT_NE(at, std::string::npos) << a;
    ASSERT_NE(bt, std::string::npos) << b;
    EXPECT_EQ(b.substr(0, bt), a.substr(0, at)) << a << " / " << b;
    EXPECT_LE(std::stoul(b.substr(bt + 5)), std::stoul(a.substr(at + 5)) + 1) << a << " / " << b;
    EXPECT_EQ(origin.RequestCount(), 1u);
    EXPECT_EQ(server.Stop(), 0);
}
