// The markup of the ESI language as the real server assembles it: small
// pages, each element and variable once, against what an assembled page
// must contain.
#include <gtest/gtest.h>

#include "scenario.h"

namespace {
OriginResponse Page(const std::string &body)
{
    return OriginResponse{.body = body}
        .Header("Content-Type", "text/html")
        .Header("Surrogate-Control", "max-age=600, content=\"ESI/1.0\"");
}
}  // namespace

TEST(EsiLanguage, SmallPagesAsTheServerAssemblesThem)
{
    const std::string firefox = "Mozilla/5.0 (X11; Linux x86_64; rv:109.0) Gecko/20100101 Firefox/115.0";
    auto when = [](const std::string &test) {
        return "<esi:choose><esi:when test=\"" + test + "\">T</esi:when><esi:otherwise>F</esi:otherwise></esi:choose>";
    };
    struct Case {
        std::string markup, query;
        HeaderList headers;
        std::string body;
    };
    const std::vector<Case> cases = {
        {"a<esi:include src=\"/f\"/>b", "", {}, "aFb"},
        {"<esi:include src=\"/f\" alt=\"/alt\"/>", "", {}, "F"},
        {"<esi:include src=\"/fail\" alt=\"/alt\"/>", "", {}, "ALT"},
        {"a<esi:include src=\"/fail\" onerror=\"continue\"/>b", "", {}, "ab"},
        {"a<esi:include src=\"/fail\" alt=\"/fail2\" onerror=\"continue\"/>b", "", {}, "ab"},
        {"<esi:include src=\"/echo?u=$(QUERY_STRING{u})\"/>", "?u=x", {}, "/echo?u=x"},
        {"<esi:try><esi:attempt>x<esi:include src=\"/f\"/>y</esi:attempt><esi:except>E</esi:except></esi:try>", "", {},
         "xFy"},
        {"<esi:try><esi:attempt>x<esi:include src=\"/fail\"/>y</esi:attempt><esi:except>E</esi:except></esi:try>", "",
         {}, "E"},
        {"<esi:choose><esi:when test=\"1==1\">A</esi:when><esi:when test=\"2==2\">B</esi:when></esi:choose>", "", {}, "A"},
        {"[<esi:choose><esi:when test=\"1==2\">A</esi:when></esi:choose>]", "", {}, "[]"},
        {"<esi:choose><esi:when test=\"1==2\">A</esi:when><esi:otherwise>O</esi:otherwise></esi:choose>", "", {}, "O"},
        {when("$(HTTP_COOKIE{a}|'x')=='x'"), "", {}, "T"},
        {when("!($(QUERY_STRING{u})=='x')"), "?u=x", {}, "F"},
        {"a<esi:remove>R<esi:include src=\"/f\"/></esi:remove>b", "", {}, "ab"},
        {"a<esi:comment text=\"note\"/>b", "", {}, "ab"},
        {"a<!--esi <esi:include src=\"/f\"/> -->b", "", {}, "a F b"},
        {"<esi:remove>old</esi:remove><!--esi <esi:vars>$(QUERY_STRING{u})</esi:vars>-->", "?u=y", {}, " y"},
        {"$(QUERY_STRING{u})", "?u=y", {}, "$(QUERY_STRING{u})"},
        {"<esi:vars>$(HTTP_COOKIE{id})</esi:vars>", "", {{"Cookie", "x=1; id=42"}}, "42"},
        {"<esi:vars>$(HTTP_COOKIE{id}|'none')</esi:vars>", "", {}, "none"},
        {"<esi:vars>$(HTTP_ACCEPT_LANGUAGE{de})</esi:vars>", "", {{"Accept-Language", "en, de;q=0.8"}}, "de"},
        {"<esi:vars>$(QUERY_STRING)</esi:vars>", "?a=1&b=2", {}, "a=1&amp;b=2"},
        {"<esi:vars>$(QUERY_STRING{b})</esi:vars>", "?a=1&b=2", {}, "2"},
        {"<esi:vars>$(HTTP_USER_AGENT{browser})/$(HTTP_USER_AGENT{os})/$(HTTP_USER_AGENT{version})</esi:vars>", "",
         {{"User-Agent", firefox}}, "MOZILLA/OTHER/5.0"},
        {"<esi:vars>$(HTTP_USER_AGENT{browser})/$(HTTP_USER_AGENT{os})</esi:vars>", "",
         {{"User-Agent", "Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.1)"}}, "MSIE/Windows"},
        {"<esi:vars>$(HTTP_REFERER)</esi:vars>", "", {{"Referer", "http://r.example/p?q=1"}}, "http://r.example/p?q=1"},
        {"<esi:vars>[$(HTTP_REFERER|'-')]</esi:vars>", "", {}, "[-]"},
    };
    ScriptedOrigin origin;
    ASSERT_TRUE(origin.Start());
    origin.SetHandler([&cases](const OriginRequest &q) {
        const size_t at = q.target.find('?');
        const std::string path = q.target.substr(0, at);
        if (path == "/f") return OriginResponse{.body = "F"};
        if (path == "/alt") return OriginResponse{.body = "ALT"};
        if (path == "/echo") return OriginResponse{.body = q.target};
        if (path == "/fail" || path == "/fail2") return OriginResponse{.status = 500, .body = "broken"};
        const size_t i = static_cast<size_t>(std::stoul(path.substr(3)));
        return Page(cases.at(i).markup);
    });
    MarlpostConfig cfg;
    cfg.sites = {{.name = "www.a.com", .origins = {"o1"}, .isDefault = true}};
    cfg.cachingRules = {{.exp = "/", .type = "PREFIX", .cache = true, .expireSecs = 600}};
    cfg.origins.insert(cfg.origins.begin(), MarlpostOrigin{.id = "o1", .port = origin.Port()});
    MarlpostServer server;
    ASSERT_TRUE(server.Start(cfg)) << server.startError;
    const std::string host = "www.a.com:" + std::to_string(server.ClientPort());
    for (size_t i = 0; i < cases.size(); ++i) {
        const Case &c = cases[i];
        HttpRequest q{.target = "/p/" + std::to_string(i) + c.query, .host = host};
        q.headers = c.headers;
        HttpResponse r = HttpFetch(server.Addr(), server.ClientPort(), q, 10000);
        ASSERT_TRUE(r.ok()) << i << ": " << r.error.substr(0, 200);
        EXPECT_EQ(r.status, 200) << i << ": " << c.markup;
        EXPECT_EQ(r.body, c.body) << i << ": " << c.markup;
    }
    // The host as the client named it, in a page and (percent-encoded, as
    // all request data in fragment URLs) in a fragment URL.
    HttpRequest q{.target = "/h", .host = host};
    origin.SetHandler([](const OriginRequest &o) {
        if (o.target == "/h") return Page("<esi:vars>$(HTTP_HOST)</esi:vars>|<esi:include src=\"/echo?h=$(HTTP_HOST)\"/>");
        return OriginResponse{.body = o.target};
    });
    HttpResponse h = HttpFetch(server.Addr(), server.ClientPort(), q, 10000);
    ASSERT_TRUE(h.ok());
    EXPECT_EQ(h.body, host + "|/echo?h=www.a.com%3A" + std::to_string(server.ClientPort()));
    EXPECT_EQ(server.Stop(), 0) << server.Stderr().substr(0, 3000);
}
