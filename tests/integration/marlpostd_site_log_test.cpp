// A rewritten URI is served by the site of its new form but logged under
// the site of the URI as the client sent it, in that site's own access log.
#include <gtest/gtest.h>

#include "scenario.h"

TEST(SiteAccessLog, ARewrittenRequestIsLoggedUnderTheSiteItWasSentTo)
{
    ScriptedOrigin origin;
    ASSERT_TRUE(origin.Start());
    origin.SetHandler([](const OriginRequest &q) { return OriginResponse{.body = "page " + q.target}; });
    const auto siteLog = [](const char *file) {
        return std::string("<ACCESSLOG XLFFORMATNAME=\"default_format\" ROLLOVERNAME=\"default_rollover\" FILENAME=\"") +
               file + "\"/>";
    };
    MarlpostConfig cfg;
    cfg.origins = {{.id = "o1", .port = origin.Port()}};
    cfg.sites = {{.name = "www.a.com", .origins = {"o1"}, .isDefault = true, .url = "/a", .innerXml = siteLog("a_log")},
                 {.name = "www.a.com", .origins = {"o1"}, .url = "/b", .innerXml = siteLog("b_log")}};
    cfg.cachingRulesXml = "<URLREWRITERULE MATCHTYPE=\"PREFIX\" REPLACETYPE=\"PREFIX\" MATCHSTRING=\"/a/old\" "
                          "REPLACESTRING=\"/b/new\"/>";
    MarlpostServer server;
    ASSERT_TRUE(server.Start(cfg)) << server.startError;
    const std::string host = "www.a.com:" + std::to_string(server.ClientPort());
    for (const char *t : {"/a/old/x", "/b/y"}) {
        HttpResponse r = HttpFetch(server.Addr(), server.ClientPort(), HttpRequest{.target = t, .host = host}, 10000);
        ASSERT_TRUE(r.ok()) << t << ": " << r.error;
    }
    EXPECT_EQ(origin.Requests().front().target, "/b/new/x") << "served as rewritten";
    ASSERT_TRUE(WaitFor([&] {
        return server.AccessLog("a_log").find("/a/old/x") != std::string::npos &&
               server.AccessLog("b_log").find("/b/y") != std::string::npos;
    }, 20000)) << "a_log:\n" << server.AccessLog("a_log") << "b_log:\n" << server.AccessLog("b_log");
    EXPECT_EQ(server.AccessLog("b_log").find("/old/x"), std::string::npos) << server.AccessLog("b_log");
    EXPECT_EQ(server.AccessLog("b_log").find("/new/x"), std::string::npos) << server.AccessLog("b_log");
    EXPECT_EQ(server.Stop(), 0);
}
