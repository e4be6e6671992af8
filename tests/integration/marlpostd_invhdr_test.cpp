// An origin's invalidation response header on the real server: it is a
// request to the cache, so neither the client that asked nor the clients
// served from the stored copy ever see it.
#include <gtest/gtest.h>

#include <string>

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
