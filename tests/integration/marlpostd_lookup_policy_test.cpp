// The compression policy the cache lookup finds for a request: the rule a
// request known not cacheable was recorded with, or the plain rule a
// stored page was kept under, decides whether its assembled page is
// compressed on the way out.
#include <gtest/gtest.h>

#include <string>

#include "scenario.h"

namespace {
std::string Replace(std::string s, const std::string &from, const std::string &to)
{
    const size_t at = s.find(from);
    if (at != std::string::npos) s.replace(at, from.size(), to);
    return s;
}
}  // namespace

TEST(LookupPolicy, RecordedRuleDecidesCompressionOfAnAssembledPage)
{
    ScriptedOrigin origin;
    ASSERT_TRUE(origin.Start());
    MarlpostConfig cfg;
    cfg.origins = {{.id = "o1", .port = origin.Port()}};
    cfg.sites = {{.name = "www.a.com", .origins = {"o1"}, .isDefault = true}};
    cfg.cachingRules = {{.exp = "/plain/", .type = "PREFIX", .cache = false},
                        {.exp = "/packed/", .type = "PREFIX", .cache = false},
                        {.exp = "/kept/", .type = "PREFIX", .cache = true, .expireSecs = 600},
                        {.exp = "/", .type = "PREFIX", .cache = true, .expireSecs = 600}};
    MarlpostServer s;
    ASSERT_TRUE(s.StartEdited(cfg, [&](MarlpostConfig &r) {
        std::string xml = r.Xml(s.Home());
        xml = Replace(xml, "NAME=\"rule1\" CACHE=\"NO\"", "NAME=\"rule1\" CACHE=\"NO\" COMPRESS=\"NO\"");
        xml = Replace(xml, "NAME=\"rule2\" CACHE=\"NO\"", "NAME=\"rule2\" CACHE=\"NO\" COMPRESS=\"YES\"");
        xml = Replace(xml, "NAME=\"rule3\" CACHE=\"YES\"", "NAME=\"rule3\" CACHE=\"YES\" COMPRESS=\"NO\"");
        const bool both = xml.find("COMPRESS=\"NO\"") != std::string::npos && xml.find("COMPRESS=\"YES\"") != std::string::npos;
        return both ? xml : std::string();
    })) << s.startError;
    std::string frag;
    for (int i = 0; frag.size() < 3000; ++i) frag += "cache proxy origin " + std::to_string(i % 7) + " ";
    origin.SetHandler([&frag](const OriginRequest &q) {
        if (q.target == "/frag") return OriginResponse{.body = frag}.Header("Content-Type", "text/html");
        return OriginResponse{.body = "<html><esi:include src=\"/frag\"/></html>"}
            .Header("Content-Type", "text/html")
            .Header("Surrogate-Control", "content=\"ESI/1.0\"");
    });
    const std::string host = "www.a.com:" + std::to_string(s.ClientPort());
    auto get = [&](const std::string &target) {
        return HttpFetch(s.Addr(), s.ClientPort(),
                         HttpRequest{.target = target, .host = host, .headers = {{"Accept-Encoding", "gzip"}}}, 10000);
    };
    // The first request of each page teaches the cache that it is not
    // cacheable, under its rule.
    ASSERT_EQ(get("/plain/page").status, 200);
    ASSERT_EQ(get("/packed/page").status, 200);
    struct Row {
        const char *target;
        bool gzip;
    } rows[] = {{"/plain/page", false}, {"/packed/page", true}, {"/plain/page", false},
                // Stored under a plain rule that says NO, and the page the
                // default rule keeps: the miss and the hit alike.
                {"/kept/page", false}, {"/kept/page", false}, {"/page", true}, {"/page", true}};
    for (const Row &row : rows) {
        HttpResponse a = get(row.target);
        ASSERT_TRUE(a.ok()) << row.target << " " << a.error;
        EXPECT_EQ(a.status, 200) << row.target;
        EXPECT_EQ(a.Header("Content-Encoding") == "gzip", row.gzip) << row.target << "\n" << a.raw.substr(0, 400);
        if (!row.gzip) {
            EXPECT_EQ(a.body, "<html>" + frag + "</html>") << row.target;
        }
    }
    EXPECT_EQ(s.Stop(), 0);
    EXPECT_TRUE(s.EventProblems().empty()) << s.EventLog();
}
