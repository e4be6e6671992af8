// The fragments of an assembled page are cached under the keys an
// ordinary request for their URLs has: a page asked for through one of
// its site's aliases keeps its fragments under the site's own host, so a
// fragment is held once, a direct request for it is a hit, and an
// invalidation by the URL the client sees (or by a prefix) reaches it:
// the next request for the page shows the fragment's new text.
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <mutex>
#include <string>

#include "scenario.h"

namespace {

std::string Viz11(const std::string &objects)
{
    return "<?xml version=\"1.0\"?>\n<!DOCTYPE INVALIDATION SYSTEM \"internal:///MQSinvalidation.dtd\">\n"
           "<INVALIDATION VERSION=\"VIZ-1.1\">" + objects + "</INVALIDATION>";
}
std::string Basic(const std::string &uri)
{
    return "<OBJECT><BASICSELECTOR URI=\"" + uri + "\"/><ACTION REMOVALTTL=\"0\"/></OBJECT>";
}
std::string Prefix(const std::string &prefix, const std::string &host)
{
    return "<OBJECT><ADVANCEDSELECTOR URIPREFIX=\"" + prefix + "\" HOST=\"" + host +
           "\"></ADVANCEDSELECTOR><ACTION REMOVALTTL=\"0\"/></OBJECT>";
}
std::string Attr(const std::string &body, const std::string &name)
{
    const size_t at = body.find(name + "=\"");
    if (at == std::string::npos) return "<none>";
    const size_t s = at + name.size() + 2;
    return body.substr(s, body.find('"', s) - s);
}

struct AliasSite {
    ScriptedOrigin origin;
    MarlpostServer server;
    std::mutex mu;
    std::string story = "story 0";
    std::map<std::string, int> asked;   // target → requests the origin got

    bool Start()
    {
        origin.SetHandler([this](const OriginRequest &q) {
            std::lock_guard<std::mutex> l(mu);
            ++asked[q.target];
            if (q.target == "/news.html")
                return OriginResponse{.body = "<p>news</p><esi:include src=\"/frag/story.html\"/><p>end</p>"}
                    .Header("Content-Type", "text/html")
                    .Header("Surrogate-Control", "max-age=600, content=\"ESI/1.0\"");
            if (q.target == "/frag/story.html")
                return OriginResponse{.body = "<b>" + story + "</b>"}.Header("Content-Type", "text/html");
            return OriginResponse{.status = 404, .body = "none"};
        });
        if (!origin.Start()) return false;
        MarlpostConfig cfg;
        cfg.origins = {{.id = "o1", .port = origin.Port()}};
        cfg.sites = {{.name = "www.a.com", .origins = {"o1"}, .isDefault = true, .aliases = {{"alias.a.com", 0}}}};
        cfg.cachingRules = {{.exp = "/", .type = "PREFIX", .cache = true, .expireSecs = 600}};
        cfg.securityXml = std::string("<USER TYPE=\"INVALIDATION\" PASSWORDHASH=\"") + kInvalidatorHash + "\"/>";
        return server.Start(cfg);
    }
    std::string Host(const std::string &name) const { return name + ":" + std::to_string(server.ClientPort()); }
    HttpResponse Get(const std::string &target, const std::string &name)
    {
        return HttpFetch(server.Addr(), server.ClientPort(), HttpRequest{.target = target, .host = Host(name)}, 10000);
    }
    int Asked(const std::string &target)
    {
        std::lock_guard<std::mutex> l(mu);
        return asked[target];
    }
    void SetStory(const std::string &s)
    {
        std::lock_guard<std::mutex> l(mu);
        story = s;
    }
    HttpResponse Inv(const std::string &body)
    {
        HttpRequest r{.method = "POST", .target = "/x-tavrin-cache-invalidate", .host = "inv", .body = body};
        r.Header("Authorization", kInvalidatorAuth);
        return HttpFetch(server.Addr(), server.InvalidationPort(), r, 30000);
    }
};
}  // namespace

TEST(EsiFragmentKeys, PageThroughAnAliasKeepsItsFragmentUnderTheSiteAndInvalidationReachesIt)
{
    AliasSite s;
    ASSERT_TRUE(s.Start()) << s.server.startError;
    HttpResponse page = s.Get("/news.html", "alias.a.com");
    ASSERT_TRUE(page.ok()) << page.error;
    ASSERT_EQ(page.status, 200) << page.raw;
    EXPECT_NE(page.body.find("<b>story 0</b>"), std::string::npos) << page.body;
    ASSERT_EQ(s.Asked("/frag/story.html"), 1);

    // One fragment, held once: a direct request for it, through the site's
    // name or its alias, is served from what the assembly stored.
    for (const char *name : {"www.a.com", "alias.a.com"}) {
        HttpResponse frag = s.Get("/frag/story.html", name);
        ASSERT_TRUE(frag.ok()) << name << " " << frag.error;
        EXPECT_EQ(frag.body, "<b>story 0</b>") << name;
        EXPECT_EQ(s.Asked("/frag/story.html"), 1) << name << ": the fragment was fetched again";
    }

    const std::string alias = s.Host("alias.a.com"), site = s.Host("www.a.com");
    struct Row {
        const char *what;
        std::string message;
        std::string pageHost;   // the host the page is asked through afterwards
    } rows[] = {
        {"the URL the client sees, through the alias", Viz11(Basic("http://" + alias + "/frag/story.html")), "alias.a.com"},
        {"the URL through the site's own name", Viz11(Basic("http://" + site + "/frag/story.html")), "alias.a.com"},
        {"a prefix through the alias", Viz11(Prefix("/frag/", alias)), "alias.a.com"},
        {"a prefix of the whole site", Viz11(Prefix("/", site)), "www.a.com"},
    };
    int n = 0;
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        const std::string text = "story " + std::to_string(++n);
        s.SetStory(text);
        const int fetched = s.Asked("/frag/story.html");
        HttpResponse ans = s.Inv(r.message);
        ASSERT_TRUE(ans.ok()) << ans.error;
        EXPECT_EQ(ans.status, 200) << ans.body;
        EXPECT_EQ(Attr(ans.body, "STATUS"), "SUCCESS") << ans.body;
        EXPECT_NE(Attr(ans.body, "NUMINV"), "0") << ans.body;
        HttpResponse again = s.Get("/news.html", r.pageHost);
        ASSERT_TRUE(again.ok()) << again.error;
        EXPECT_EQ(again.status, 200) << again.raw;
        EXPECT_NE(again.body.find("<b>" + text + "</b>"), std::string::npos) << again.body;
        EXPECT_EQ(s.Asked("/frag/story.html"), fetched + 1);
        // The fragment fetched again is the one a direct request finds.
        HttpResponse frag = s.Get("/frag/story.html", "www.a.com");
        ASSERT_TRUE(frag.ok()) << frag.error;
        EXPECT_EQ(frag.body, "<b>" + text + "</b>");
        EXPECT_EQ(s.Asked("/frag/story.html"), fetched + 1) << "the fragment is held twice";
    }
    EXPECT_EQ(s.server.Stop(), 0);
    EXPECT_EQ(s.server.EventProblems(), std::vector<std::string>{});
}
