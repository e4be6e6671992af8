// Requests that reach an origin without validators, on the real server:
// a miss never passes on the client's If-None-Match, If-Modified-Since or
// Range (the cache fetches the whole document it will keep), and a plain
// include's fragment request carries none of the page request's
// conditional headers.
#include <gtest/gtest.h>

#include <string>

#include "scenario.h"

namespace {
// Gives the first entry whose target matches exactly, or nullptr when there is none. The pointer
// leads into the caller's vector, so that vector must outlive it and stay unchanged.
const OriginRequest *Find(const std::vector<OriginRequest> &all, const std::string &target)
{
    for (const OriginRequest &q : all)
        if (q.target == target) return &q;
    return nullptr;
}
}  // namespace

TEST(MarlpostdNoValidators, MissesAndFragmentsGoWithoutTheClientsConditions)
{
    ScriptedOrigin origin;
    ASSERT_TRUE(origin.Start());
    origin.SetHandler([](const OriginRequest &q) {
        if (q.target == "/page")
            return OriginResponse{.body = "head<esi:include src=\"/frag\"/>tail"}
                .Header("Content-Type", "text/html")
                .Header("Surrogate-Control", "max-age=600, content=\"ESI/1.0\"");
        // Answers /a, /b and the included /frag alike. The ETag equals the If-None-Match value the
        // client sends, so a condition that was wrongly honoured could show up as a 304.
        return OriginResponse{.body = "doc " + q.target}.Header("ETag", "\"v1\"");
    });
    MarlpostConfig cfg;
    cfg.origins = {{.id = "o1", .port = origin.Port()}};
    cfg.sites = {{.name = "www.a.com", .origins = {"o1"}, .isDefault = true}};
    cfg.cachingRules = {{.exp = "/", .expireSecs = 600}};
    MarlpostServer server;
    ASSERT_TRUE(server.Start(cfg)) << server.startError;
    const std::string host = "www.a.com:" + std::to_string(server.ClientPort());
    const HeaderList conditions = {{"If-None-Match", "\"v1\""},
                                   {"If-Modified-Since", "Sat, 01 Jan 2000 00:00:00 GMT"}};
    struct Row {
        const char *name, *target;
        bool range;
    } rows[] = {
        {"miss", "/a", false},
        {"miss with a range", "/b", true},
        {"page with a plain include", "/page", false},
    };
    // Each row has a target of its own, so no row can be answered from what an earlier one left in
    // the cache.
    for (const Row &row : rows) {
        HttpRequest q{.target = row.target, .host = host};
        q.headers = conditions;
        // Asks for the first two bytes, "do" of "doc /b". The status check below rules out only a
        // 304, so a partial answer to the client passes.
        if (row.range) q.Header("Range", "bytes=0-1");
        HttpResponse a = HttpFetch(server.Addr(), server.ClientPort(), q, 10000);
        ASSERT_TRUE(a.ok()) << row.name << ": " << a.error;
        EXPECT_NE(a.status, 304) << row.name << ": a miss answers with the document";
    }
    const std::vector<OriginRequest> seen = origin.Requests();
    // The client never asks for /frag itself: finding it here shows that the server fetched the
    // include. Range is looked for on every target, though only /b was requested with one.
    for (const char *t : {"/a", "/b", "/page", "/frag"}) {
        const OriginRequest *q = Find(seen, t);
        ASSERT_NE(q, nullptr) << t;
        for (const char *h : {"If-None-Match", "If-Modified-Since", "Range"})
            EXPECT_FALSE(q->Has(h)) << t << " carried " << h << "\n" << q->raw;
    }
    EXPECT_EQ(server.Stop(), 0);
    EXPECT_EQ(server.EventProblems(), std::vector<std::string>{});
}
