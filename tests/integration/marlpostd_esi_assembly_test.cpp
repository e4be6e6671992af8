// Page assembly by the real server, seen from the client and from the
// origins: fragment URLs as the origins receive them (a second configured
// origin that no site maps is reached only because the markup names it),
// inline fragments kept in the cache, the variable and expression
// table, nesting limits and their messages, the 304 of a validating
// response-header include (and none from the markup's own validators),
// and inline invalidation output.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <ctime>
#include <mutex>
#include <sys/stat.h>
#include <thread>

#include "scenario.h"

namespace {
using Handler = std::function<OriginResponse(const OriginRequest &)>;

OriginResponse Page(const std::string &body, const std::string &maxAge = "600")
{
    return OriginResponse{.body = body}
        .Header("Content-Type", "text/html")
        .Header("Surrogate-Control", "max-age=" + maxAge + ", content=\"ESI/1.0\"");
}

struct Road {
    ScriptedOrigin origin;
    MarlpostServer server;
    MarlpostConfig cfg;
    std::string host;
    std::function<std::string(std::string)> edit{};   // changes the configuration text

    Road()
    {
        cfg.sites = {{.name = "www.a.com", .origins = {"o1"}, .isDefault = true}};
        cfg.cachingRules = {{.exp = "/", .type = "PREFIX", .cache = true, .expireSecs = 600}};
    }
    bool Start(Handler h)
    {
        if (!origin.Start()) return false;
        // The probes WaitStoredAged asks for are answered here, apart
        // from the test's own answers.
        origin.SetHandler([h = std::move(h)](const OriginRequest &q) {
            if (IsProbe(q.target)) return OriginResponse{.body = "probe"}.Header("Surrogate-Control", "max-age=600");
            return h(q);
        });
        cfg.origins.insert(cfg.origins.begin(), MarlpostOrigin{.id = "o1", .port = origin.Port()});
        const bool started = edit ? server.StartEdited(cfg, [&](MarlpostConfig &c) { return edit(c.Xml(server.Home())); })
                                  : server.Start(cfg);
        if (!started) return false;
        host = "www.a.com:" + std::to_string(server.ClientPort());
        return true;
    }
    HttpResponse Get(const std::string &target, HeaderList headers = {})
    {
        HttpRequest q{.target = target, .host = host};
        q.headers = std::move(headers);
        return HttpFetch(server.Addr(), server.ClientPort(), q, 10000);
    }
    // What the origin was asked for, the probes left out.
    std::vector<std::string> Targets()
    {
        std::vector<std::string> t;
        for (const OriginRequest &q : origin.Requests())
            if (!IsProbe(q.target)) t.push_back(q.target);
        return t;
    }
    // Waits until what was stored before the call has outlived secs by
    // the server's clock, through a long-lived copy of probe stored now.
    bool WaitStoredAged(const std::string &probe, int secs)
    {
        return WaitForAge([&] { return Get(probe); }, secs);
    }
    static bool IsProbe(const std::string &target) { return target.rfind("/probe", 0) == 0; }
};

const OriginRequest *Find(const std::vector<OriginRequest> &all, const std::string &target)
{
    for (const OriginRequest &q : all)
        if (q.target == target) return &q;
    return nullptr;
}

// The invalidation user the tests post as, and the two ways an
// invalidation ends a copy: removed at once, or kept stale for ten
// minutes.  A copy kept stale may still be served stale while the
// origins look busy (the serve-stale decision weighs their load), so
// there the new version may take a few pages to come; a removed one
// cannot.
struct InvCase {
    const char *what, *action;
    bool mayServeStale;
};
const InvCase kInvCases[] = {
    {"removed", "<ACTION REMOVALTTL=\"0\"/>", false},
    {"kept stale", "<ACTION REMOVALTTL=\"600\"/>", true},
};

// Invalidates the site's document at path: the server must say it
// invalidated one document.
void InvalidateOne(Road &s, const std::string &path, const char *action)
{
    HttpRequest inv{.method = "POST", .target = "/x-tavrin-cache-invalidate", .host = "inv",
                    .body = "<?xml version=\"1.0\"?>\n<!DOCTYPE INVALIDATION SYSTEM \"internal:///MQSinvalidation.dtd\">\n"
                            "<INVALIDATION VERSION=\"VIZ-1.1\"><OBJECT><BASICSELECTOR URI=\"http://" + s.host + path +
                            "\"/>" + action + "</OBJECT></INVALIDATION>"};
    inv.Header("Authorization", kInvalidatorAuth);
    HttpResponse done = HttpFetch(s.server.Addr(), s.server.InvalidationPort(), inv, 30000);
    EXPECT_TRUE(done.ok()) << done.error;
    EXPECT_EQ(done.status, 200) << done.body;
    EXPECT_NE(done.body.find("NUMINV=\"1\""), std::string::npos) << done.body;
}
}  // namespace

// Relative and absolute fragment URLs as the origins see them.  The second
// origin is a configured origin server in no site: the cache connects to
// it because the page's markup names it, and it gets neither the client's
// cookies nor its credentials; a relative include inside its fragment
// stays with that host.
TEST(EsiAssembly, FragmentUrlsAsTheOriginsSeeThem)
{
    ScriptedOrigin other;
    ASSERT_TRUE(other.Start());
    const std::string ohost = "127.0.0.1:" + std::to_string(other.Port());
    other.SetHandler([](const OriginRequest &q) {
        if (q.target == "/nest") return Page("<esi:include src=\"leaf\"/>");
        return OriginResponse{.body = "(" + q.target + ")"};
    });
    Road s;
    s.cfg.origins.push_back({.id = "o2", .port = other.Port()});
    ASSERT_TRUE(s.Start([ohost](const OriginRequest &q) {
        if (q.target == "/a/b/page.jsp?x=1")
            return Page("<esi:include src=\"frag.html\"/>|<esi:include src=\"/top.html\"/>|"
                        "<esi:include src=\"http://" + ohost + "/x/y?q=1\"/>|"
                        "<esi:include src=\"HTTP://" + ohost + "\"/>|"
                        "<esi:include src=\"http://" + ohost + "/nest\"/>|"
                        "<esi:include src=\"http://u:p@" + ohost + "/cred\" onerror=\"continue\"/>");
        return OriginResponse{.body = "[" + q.target + "]"};
    })) << s.server.startError;
    HttpResponse r = s.Get("/a/b/page.jsp?x=1", {{"Cookie", "sid=42"}, {"Authorization", "Basic dTpw"}});
    ASSERT_TRUE(r.ok()) << r.error.substr(0, 200);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, "[/a/b/frag.html]|[/top.html]|(/x/y?q=1)|(/)|(/leaf)|")
        << "a host with credentials in it is never connected to";

    const std::vector<OriginRequest> own = s.origin.Requests();
    const OriginRequest *rel = Find(own, "/a/b/frag.html");
    ASSERT_NE(rel, nullptr);
    EXPECT_EQ(rel->Header("Host"), s.host);
    EXPECT_EQ(rel->Header("Cookie"), "sid=42") << "the page's own host gets the client's cookies";
    EXPECT_EQ(rel->Header("Referer"), "http://" + s.host + "/a/b/page.jsp?x=1") << "the page is the referring page";
    const OriginRequest *top = Find(own, "/top.html");
    ASSERT_NE(top, nullptr);
    EXPECT_EQ(top->Header("Host"), s.host);
    EXPECT_EQ(top->Header("Referer"), rel->Header("Referer")) << "every fragment of the page names it";
    EXPECT_EQ(own.size(), 3u) << "the page's origin serves none of the other host's fragments";

    const std::vector<OriginRequest> seen = other.Requests();
    ASSERT_EQ(seen.size(), 4u);
    for (const char *t : {"/x/y?q=1", "/", "/nest", "/leaf"}) {
        const OriginRequest *q = Find(seen, t);
        ASSERT_NE(q, nullptr) << t;
        EXPECT_EQ(q->Header("Host"), ohost) << t;
        EXPECT_FALSE(q->Has("Cookie")) << t;
        EXPECT_FALSE(q->Has("Authorization")) << t;
        if (std::string(t) != "/leaf") {
            EXPECT_EQ(q->Header("Referer"), rel->Header("Referer")) << t;
        }
    }
    EXPECT_EQ(Find(seen, "/leaf")->Header("Referer"), "http://" + ohost + "/nest") << "a nested fragment's page is its parent";
    EXPECT_TRUE(s.server.EventProblems().empty()) << s.server.EventLog().substr(0, 3000);
    EXPECT_EQ(s.server.Stop(), 0) << s.server.Stderr().substr(0, 3000);
}

// A fragment asks its origin the same way however it was found before:
// the request its expired copy is fetched again with, after pages that
// took that copy from the cache, is the one its first fetch sent; the
// same for a fragment included by a fragment that the page takes from the
// cache (its template's request is then that cached fragment's).  The
// client's conditions stay with the page, its cookies go along.
TEST(EsiAssembly, RefreshedFragmentsAskTheirOriginAsTheirFirstFetchDid)
{
    Road s;
    s.cfg.cachingRules = {{.exp = "/frag/", .expireSecs = 1}, {.exp = "/", .expireSecs = 600}};
    ASSERT_TRUE(s.Start([](const OriginRequest &q) {
        if (q.target == "/a/page?x=1") return Page("<esi:include src=\"/frag/one\"/>|<esi:include src=\"nest\"/>");
        if (q.target == "/a/nest") return Page("(<esi:include src=\"/frag/leaf\"/>)");
        // The fragments come with the client's cookie: the origin lets the
        // cache keep them all the same (a rule that names no cookie would not).
        if (q.target.rfind("/frag/", 0) == 0)
            return OriginResponse{.body = "[" + q.target + "]"}.Header("Surrogate-Control", "max-age=1");
        return OriginResponse{.body = "[" + q.target + "]"};
    })) << s.server.startError;
    const HeaderList client = {{"Cookie", "sid=42"}, {"If-None-Match", "\"abc\""}, {"Accept-Language", "de"}};
    for (int round = 0; round < 3; ++round) {   // fetched; from the cache; expired and fetched again
        if (round == 2) {
            ASSERT_TRUE(s.WaitStoredAged("/probe", 1));
        }
        HttpResponse r = s.Get("/a/page?x=1", client);
        ASSERT_TRUE(r.ok()) << r.error.substr(0, 200);
        EXPECT_EQ(r.status, 200) << round;
        EXPECT_EQ(r.body, "[/frag/one]|([/frag/leaf])") << round;
    }
    const std::vector<OriginRequest> all = s.origin.Requests();
    struct Want {
        const char *target, *referer;
        size_t fetches;
    };
    for (const Want &w : {Want{"/a/page?x=1", nullptr, 1}, Want{"/a/nest", "/a/page?x=1", 1},
                          Want{"/frag/one", "/a/page?x=1", 2}, Want{"/frag/leaf", "/a/nest", 2}}) {
        std::vector<const OriginRequest *> got;
        for (const OriginRequest &q : all)
            if (q.target == w.target) got.push_back(&q);
        ASSERT_EQ(got.size(), w.fetches) << w.target;
        const OriginRequest &first = *got.front();
        EXPECT_EQ(first.method, "GET") << w.target;
        EXPECT_EQ(first.Header("Host"), s.host) << w.target;
        EXPECT_EQ(first.Header("Cookie"), "sid=42") << w.target;
        EXPECT_EQ(first.Header("Accept-Language"), "de") << w.target;
        if (w.referer) {
            EXPECT_EQ(first.Header("Referer"), "http://" + s.host + w.referer) << w.target;
            EXPECT_FALSE(first.Has("If-None-Match")) << w.target << ": a fragment is fetched whole";
        }
        EXPECT_EQ(std::count_if(first.headers.begin(), first.headers.end(),
                                [](const auto &h) { return h.first == "Vindler"; }),
                  1)
            << w.target << ": one monitoring marker, whether the template's request carries one or not";
        if (got.size() > 1) {
            // The same request but for its own context identifier; the
            // marker may come from the template's request or be added.
            const auto mine = [](const OriginRequest &q) {
                HeaderList h;
                for (const auto &kv : q.headers)
                    if (kv.first != "ECID-Context") h.push_back(kv);
                std::sort(h.begin(), h.end());
                return h;
            };
            EXPECT_EQ(got[1]->requestLine, first.requestLine) << w.target;
            EXPECT_EQ(mine(*got[1]), mine(first)) << w.target;
        }
    }
    EXPECT_TRUE(s.server.EventProblems().empty()) << s.server.EventLog().substr(0, 3000);
    EXPECT_EQ(s.server.Stop(), 0) << s.server.Stderr().substr(0, 3000);
}

// The referring page of a fragment: the include's own Referer when it names
// one, none of the page's when the setting is off.
TEST(EsiAssembly, FragmentRefererFollowsTheSetting)
{
    for (const bool on : {true, false}) {
        Road s;
        if (!on) s.cfg.afterHostsXml = "<TWEAKINFO><TWEAKPARAM NAME=\"USETEMPLATEASREFERER\" VALUE=\"NO\"/></TWEAKINFO>";
        ASSERT_TRUE(s.Start([](const OriginRequest &q) {
            if (q.target == "/p")
                return Page("<esi:include src=\"/plain\"/>|<esi:include src=\"/own\"><esi:request_header "
                            "name=\"Referer\" value=\"http://else.example/\"/></esi:include>");
            return OriginResponse{.body = q.target};
        })) << s.server.startError;
        HttpResponse r = s.Get("/p", {{"Referer", "http://client.example/"}});
        ASSERT_TRUE(r.ok()) << r.error.substr(0, 200);
        EXPECT_EQ(r.body, "/plain|/own");
        const std::vector<OriginRequest> seen = s.origin.Requests();
        const OriginRequest *plain = Find(seen, "/plain"), *own = Find(seen, "/own");
        ASSERT_NE(plain, nullptr);
        ASSERT_NE(own, nullptr);
        EXPECT_EQ(plain->Header("Referer"), on ? "http://" + s.host + "/p" : std::string("http://client.example/")) << on;
        EXPECT_EQ(own->Header("Referer"), "http://else.example/") << on;
        EXPECT_EQ(s.server.Stop(), 0) << s.server.Stderr().substr(0, 3000);
    }
}

// Inline fragments are stored in the cache under their names when a page
// brings them: a fresh one is served from there even though the page now
// says something else, an expired one is made again from the new page.
TEST(EsiAssembly, InlineFragmentsFromTheCacheAndFromThePage)
{
    Road s;
    s.cfg.cachingRules = {{.exp = "/page", .expireSecs = 1},
                          {.exp = "/inl/short", .expireSecs = 1},
                          {.exp = "/", .expireSecs = 600}};
    std::atomic<int> version{0};
    ASSERT_TRUE(s.Start([&version](const OriginRequest &q) {
        if (q.target != "/page") return OriginResponse{.status = 404};
        const std::string v = std::to_string(++version);
        return Page("<esi:inline name=\"/inl/long\" fetchable=\"yes\">L" + v + "</esi:inline>|"
                    "<esi:inline name=\"/inl/short\" fetchable=\"yes\">S" + v + "</esi:inline>", "1");
    })) << s.server.startError;
    HttpResponse a = s.Get("/page");
    ASSERT_TRUE(a.ok()) << a.error.substr(0, 200);
    EXPECT_EQ(a.status, 200);
    EXPECT_EQ(a.body, "L1|S1");
    ASSERT_TRUE(s.WaitStoredAged("/probe", 1));
    HttpResponse b = s.Get("/page");
    ASSERT_TRUE(b.ok()) << b.error.substr(0, 200);
    EXPECT_EQ(version.load(), 2) << "the page itself expired";
    EXPECT_EQ(b.body, "L1|S2") << "the fresh fragment from the cache, the expired one from the new page";
    EXPECT_EQ(s.Targets(), (std::vector<std::string>{"/page", "/page"})) << "inline fragments are never fetched";
    EXPECT_TRUE(s.server.EventProblems().empty()) << s.server.EventLog().substr(0, 3000);
    EXPECT_EQ(s.server.Stop(), 0) << s.server.Stderr().substr(0, 3000);
}

namespace {
bool WaitForLog(MarlpostServer &s, const std::string &text, int ms = 5000)
{
    for (long long end = MonoMs() + ms; MonoMs() < end; std::this_thread::sleep_for(std::chrono::milliseconds(50)))
        if (s.EventLog().find(text) != std::string::npos) return true;
    return false;
}
}  // namespace

// Partial-page error pages: the site's page of exactly 32768 bytes is
// loaded and stands in for a fragment no handler catches; the page for all
// other sites, one byte larger, is refused at start with its message.  A
// page nested deeper than the frame stack ends with the ESI-exception
// answer and its message.
TEST(EsiAssembly, PartialPageLimitsAndDeepNesting)
{
    Road s;
    const std::string fits = "<b>part of the page is missing</b>" + std::string(32768 - 34, '.');
    ASSERT_EQ(fits.size(), 32768u);
    s.cfg.sites[0].innerXml = "<ERRORPAGES><ERRORPAGE TYPE=\"PARTIALPAGE\" URI=\"fits.html\"/></ERRORPAGES>";
    s.cfg.cachingRulesXml = "<ERRORPAGES><ERRORPAGE TYPE=\"PARTIALPAGE\" URI=\"large.html\"/></ERRORPAGES>";
    s.cfg.cacheXml = "<TWEAKINFO><TWEAKPARAM NAME=\"STACKSIZE\" VALUE=\"6\"/></TWEAKINFO>";
    mkdir((s.server.Home() + "/marlpost/files").c_str(), 0755);
    WriteFile(s.server.Home() + "/marlpost/files/fits.html", fits);
    WriteFile(s.server.Home() + "/marlpost/files/large.html", std::string(32769, 'x'));
    std::string deep = "D";
    for (int i = 0; i < 8; ++i) deep = "<esi:try><esi:attempt>" + deep + "</esi:attempt><esi:except>E</esi:except></esi:try>";
    ASSERT_TRUE(s.Start([deep](const OriginRequest &q) {
        if (q.target == "/page") return Page("A<esi:include src=\"/frag/fails\"/>B");
        if (q.target == "/deep") return Page("A" + deep + "B");
        return OriginResponse{.status = 503, .body = "down"};
    })) << s.server.startError;
    EXPECT_TRUE(WaitForLog(s.server, "Partial-page error page " + s.server.Home() + "/marlpost/files/large.html has 32769 bytes"))
        << s.server.EventLog().substr(0, 3000);
    EXPECT_EQ(s.server.EventLog().find("fits.html"), std::string::npos) << "32768 bytes load";

    HttpResponse r = s.Get("/page");
    ASSERT_TRUE(r.ok()) << r.error.substr(0, 200);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, "A" + fits + "B");
    EXPECT_TRUE(WaitForLog(s.server, "ESI exception httpservererror in page"));

    HttpResponse d = s.Get("/deep");
    ASSERT_TRUE(d.ok()) << d.error.substr(0, 200);
    EXPECT_EQ(d.status, 506) << d.body.substr(0, 300);
    EXPECT_TRUE(WaitForLog(s.server, "ESI: the page nests more blocks, includes and handlers than the frame stack holds"));
}

// INCLUDEDEPTHMAX of the page's site: a fragment's own include at that
// depth raises nestingtoodeep without a fetch; a catch-all except clause
// handles it.
TEST(EsiAssembly, IncludeDepthMax)
{
    Road s;
    s.cfg.sites[0].innerXml = "<ESI INCLUDEDEPTHMAX=\"2\"/>";
    ASSERT_TRUE(s.Start([](const OriginRequest &q) {
        if (q.target == "/page") return Page("A<esi:include src=\"/f1\"/>B");
        if (q.target == "/f1")
            return Page("1<esi:try><esi:attempt><esi:include src=\"/f2\"/></esi:attempt>"
                        "<esi:except>too deep</esi:except></esi:try>1");
        return OriginResponse{.body = "two"};
    })) << s.server.startError;
    HttpResponse r = s.Get("/page");
    ASSERT_TRUE(r.ok()) << r.error.substr(0, 200);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, "A1too deep1B");
    EXPECT_EQ(s.Targets(), (std::vector<std::string>{"/page", "/f1"})) << "the fragment past the limit is not fetched";
    EXPECT_TRUE(WaitForLog(s.server, "ESI exception nestingtoodeep in page " + s.host + "/page"))
        << s.server.EventLog().substr(0, 3000);
}

// A stored page that its origin confirms with a 304 is a new copy of the
// page with the 304's head: it is still assembled, from the first request
// after the 304 and from the cache after it, and the origin is asked for
// the page only the once it was stale.
TEST(EsiAssembly, PageConfirmedByItsOriginIsStillAssembled)
{
    Road s;
    ASSERT_TRUE(s.Start([](const OriginRequest &q) {
        if (q.target == "/page") {
            if (q.Header("If-None-Match") == "\"p1\"")
                return OriginResponse{.status = 304}
                    .Header("ETag", "\"p1\"")
                    .Header("X-Round", "2")
                    .Header("Surrogate-Control", "max-age=600, content=\"ESI/1.0\"");
            return Page("head<esi:include src=\"/frag\"/>tail", "0").Header("ETag", "\"p1\"").Header("X-Round", "1");
        }
        return OriginResponse{.body = "F"}.Header("Surrogate-Control", "max-age=600");
    })) << s.server.startError;
    struct Step {
        const char *what;
        const char *round;
        size_t pageFetches;
    };
    const Step steps[] = {
        {"first fetch", "1", 1},
        {"stale: validated, confirmed by a 304", "2", 2},
        {"fresh again: the confirmed copy", "2", 2},
        {"and again", "2", 2},
    };
    for (const Step &st : steps) {
        HttpResponse a = s.Get("/page");
        ASSERT_TRUE(a.ok()) << st.what << ": " << a.error.substr(0, 200);
        EXPECT_EQ(a.status, 200) << st.what;
        EXPECT_EQ(a.body, "headFtail") << st.what;
        EXPECT_EQ(a.Header("X-Round"), st.round) << st.what;
        const std::vector<std::string> t = s.Targets();
        EXPECT_EQ(static_cast<size_t>(std::count(t.begin(), t.end(), "/page")), st.pageFetches) << st.what;
    }
    const std::vector<OriginRequest> asked = s.origin.Requests();
    const OriginRequest *second = nullptr;
    for (const OriginRequest &q : asked)
        if (q.target == "/page") second = &q;
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->Header("If-None-Match"), "\"p1\"");
    EXPECT_EQ(s.server.Stop(), 0) << s.server.Stderr().substr(0, 3000);
}

// A response-header include whose response validates the client's
// conditional request turns the whole page into a 304.
TEST(EsiAssembly, ValidatingResponseHeaderIncludeAnswers304)
{
    Road s;
    ASSERT_TRUE(s.Start([](const OriginRequest &q) {
        if (q.target == "/page")
            return Page("head<esi:include src=\"/state\"><esi:response_header/></esi:include>tail");
        return OriginResponse{.body = "state"}.Header("ETag", "\"v7\"");
    })) << s.server.startError;
    HttpResponse plain = s.Get("/page");
    ASSERT_TRUE(plain.ok()) << plain.error.substr(0, 200);
    EXPECT_EQ(plain.status, 200);
    EXPECT_EQ(plain.body, "headstatetail");
    EXPECT_EQ(plain.Header("ETag"), "\"v7\"") << "the page carries its response-header include's validators";
    HttpResponse other = s.Get("/page", {{"If-None-Match", "\"v6\""}});
    ASSERT_TRUE(other.ok());
    EXPECT_EQ(other.status, 200);
    EXPECT_EQ(other.body, "headstatetail");
    HttpResponse same = s.Get("/page", {{"If-None-Match", "\"v7\""}});
    ASSERT_TRUE(same.ok()) << same.error.substr(0, 200);
    EXPECT_EQ(same.status, 304);
    EXPECT_EQ(same.body, "");
    EXPECT_EQ(same.Header("ETag"), "\"v7\"");
    EXPECT_FALSE(same.Has("Content-Length"));
    EXPECT_EQ(s.server.Stop(), 0) << s.server.Stderr().substr(0, 3000);
}

// A page's own validators describe its markup, not the page the client
// gets: a conditional request for a page the cache assembles is answered
// with the assembled page, never with a 304 from the markup's ETag or
// date.  A plain document with the same validators still answers 304.
TEST(EsiAssembly, ConditionalRequestsForAnAssembledPageGetThePage)
{
    Road s;
    const std::string lastModified = HttpDate(1420070400);   // 2015
    ASSERT_TRUE(s.Start([&](const OriginRequest &q) {
        if (q.target == "/page")
            return Page("head<esi:include src=\"/frag\"/>tail").Header("ETag", "\"t1\"").Header("Last-Modified", lastModified);
        if (q.target == "/plain")
            return OriginResponse{.body = "plain"}.Header("ETag", "\"t1\"").Header("Last-Modified", lastModified);
        return OriginResponse{.body = "frag"};
    })) << s.server.startError;
    for (const char *t : {"/page", "/plain"}) {
        HttpResponse first = s.Get(t);
        ASSERT_TRUE(first.ok()) << t << ": " << first.error.substr(0, 200);
        ASSERT_EQ(first.status, 200) << t;
    }
    struct Row {
        const char *target, *header;
        std::string value;
        int status;
        const char *body;
    } rows[] = {
        {"/page", "If-None-Match", "\"t1\"", 200, "headfragtail"},
        {"/page", "If-Modified-Since", HttpDate(time(nullptr)), 200, "headfragtail"},
        {"/plain", "If-None-Match", "\"t1\"", 304, ""},
        {"/plain", "If-Modified-Since", HttpDate(time(nullptr)), 304, ""},
    };
    for (const Row &row : rows) {
        HttpResponse r = s.Get(row.target, {{row.header, row.value}});
        ASSERT_TRUE(r.ok()) << row.target << " " << row.header << ": " << r.error.substr(0, 200);
        EXPECT_EQ(r.status, row.status) << row.target << " " << row.header;
        EXPECT_EQ(r.body, row.body) << row.target << " " << row.header;
    }
    EXPECT_EQ(s.Targets(), (std::vector<std::string>{"/page", "/frag", "/plain"})) << "all from the cache";
    EXPECT_EQ(s.server.Stop(), 0) << s.server.Stderr().substr(0, 3000);
}

// A response-header include gives the page its status and its headers
// (but for those that describe its own body); the page's own go.  An
// include without the element leaves the page's head alone.
TEST(EsiAssembly, ResponseHeaderIncludeGivesThePageItsHead)
{
    Road s;
    ASSERT_TRUE(s.Start([](const OriginRequest &q) {
        if (q.target == "/page")
            return Page("[<esi:include src=\"/who\"><esi:response_header/></esi:include>]")
                .Header("X-Page", "page");
        if (q.target == "/plain") return Page("[<esi:include src=\"/who\"/>]").Header("X-Page", "page");
        if (q.target == "/gone")
            return Page("[<esi:include src=\"/missing\"><esi:response_header/></esi:include>]");
        if (q.target == "/missing") return OriginResponse{.status = 404, .body = "none"}.Header("X-Frag", "404");
        return OriginResponse{.body = "who"}
            .Header("Content-Type", "text/plain; charset=ISO-8859-1")
            .Header("X-Frag", "frag")
            .Header("Content-Language", "de");
    })) << s.server.startError;
    for (int round = 0; round < 2; ++round) {   // fetched, then from the cache
        HttpResponse a = s.Get("/page");
        ASSERT_TRUE(a.ok()) << a.error.substr(0, 200);
        EXPECT_EQ(a.status, 200);
        EXPECT_EQ(a.body, "[who]");
        EXPECT_EQ(a.Header("X-Frag"), "frag") << round;
        EXPECT_EQ(a.Header("Content-Language"), "de");
        EXPECT_FALSE(a.Has("X-Page")) << "the page's own headers give way";
        EXPECT_EQ(a.Header("Content-Type"), "text/html") << "the body is the page's";
        EXPECT_EQ(a.Header("Content-Length"), "5");
    }
    HttpResponse p = s.Get("/plain");
    ASSERT_TRUE(p.ok());
    EXPECT_EQ(p.Header("X-Page"), "page");
    EXPECT_FALSE(p.Has("X-Frag"));
    HttpResponse g = s.Get("/gone");
    ASSERT_TRUE(g.ok()) << g.error.substr(0, 200);
    EXPECT_EQ(g.status, 404) << "the include's status is the page's";
    EXPECT_EQ(g.body, "[none]");
    EXPECT_EQ(g.Header("X-Frag"), "404");
    EXPECT_EQ(s.server.Stop(), 0) << s.server.Stderr().substr(0, 3000);
}

// The variables and test expressions as the server evaluates them for a
// client's request (the same template answers every request anew).
TEST(EsiAssembly, VariablesAndExpressionsThroughTheServer)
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
        {"<esi:vars>$(HTTP_COOKIE{b})</esi:vars>", "", {{"Cookie", "a=1"}, {"Cookie", "b=2"}}, "2"},
        {"<esi:vars>[$(HTTP_COOKIE{a}|'x')]</esi:vars>", "", {{"Cookie", "a="}}, "[]"},
        {"<esi:vars>[$(HTTP_COOKIE{a}|'x')]</esi:vars>", "", {{"Cookie", "b=1"}}, "[x]"},
        {"<esi:vars>$(HTTP_ACCEPT_LANGUAGE{en}|'no')</esi:vars>", "", {{"Accept-Language", "de, en;q=0.5"}}, "en"},
        {"<esi:vars>$(HTTP_ACCEPT_LANGUAGE{en}|'no')</esi:vars>", "", {{"Accept-Language", "de, fr"}}, "no"},
        {"<esi:vars>$(HTTP_USER_AGENT{os})/$(HTTP_USER_AGENT{browser})/[$(HTTP_USER_AGENT{platform})]</esi:vars>", "",
         {{"User-Agent", firefox}}, "OTHER/MOZILLA/[]"},
        {"<esi:vars>$(HTTP_USER_AGENT{os})</esi:vars>", "", {{"User-Agent", "Mozilla/4.7 [en] (X11; U; SunOS 5.8 sun4u)"}},
         "UNIX"},
        {"<esi:vars>$(HTTP_USER_AGENT{browser})</esi:vars>", "", {{"User-Agent", "curl/8.1"}}, "Other"},
        {"<esi:vars>$(HTTP_HEADER{x-a})</esi:vars>", "", {{"X-A", "1"}, {"X-A", "2"}}, "1, 2"},
        {"<esi:vars>$(HTTP_HEADER{x-a})</esi:vars>", "", {{"X-A", "1"}, {"X-A", ""}, {"X-A", "3"}}, "1"},
        {"<esi:vars>$(QUERY_STRING{p})|$(QUERY_STRING_ENCODED{p})|$(QUERY_STRING)</esi:vars>", "?p=a%20b", {},
         "a b|a%20b|p=a%20b"},
        {"<esi:vars>$(QUERY_STRING_DECODED|'d')</esi:vars>", "?p=1", {}, "d"},
        {when("$(HTTP_HEADER{x-a})==$(HTTP_HEADER{x-b})"), "", {{"X-A", "ab"}, {"X-B", "ac"}}, "F"},
        {when("$(HTTP_HEADER{x-a})==$(HTTP_HEADER{x-b})"), "", {{"X-A", "ab"}, {"X-B", "ab"}}, "T"},
        {when("'abc' < $(HTTP_HOST)") + when("$(HTTP_HOST) > 'abc'"), "", {}, "TT"},
        {when("null == $(HTTP_COOKIE{missing})") + when("'' == $(HTTP_COOKIE{missing})") +
             when("'a' > $(HTTP_COOKIE{missing})"),
         "", {}, "TFT"},
        {when("$(QUERY_STRING{x})=='1' & $(QUERY_STRING{y})=='2'"), "?x=1&y=2", {}, "T"},
        {when("$(QUERY_STRING{x})=='2' & $(QUERY_STRING{y})=='2'"), "?x=1&y=2", {}, "F"},
    };
    Road s;
    ASSERT_TRUE(s.Start([&cases](const OriginRequest &q) {
        const size_t at = q.target.find('?');
        const std::string path = q.target.substr(0, at);
        const size_t i = static_cast<size_t>(std::stoul(path.substr(3)));
        return Page("<esi:vars></esi:vars>" + cases.at(i).markup);
    })) << s.server.startError;
    for (size_t i = 0; i < cases.size(); ++i) {
        const Case &c = cases[i];
        HttpResponse r = s.Get("/v/" + std::to_string(i) + c.query, c.headers);
        ASSERT_TRUE(r.ok()) << i << ": " << r.error.substr(0, 200);
        EXPECT_EQ(r.status, 200) << i;
        EXPECT_EQ(r.body, c.body) << i << ": " << c.markup;
    }
}

// Inline invalidation output: the first esi:invalidate of a page is
// handed to invalidation and, for a client that announced ESI-INV, written
// out for it (a message without an XML declaration gets the declaration
// and document type line); a second one only leaves the "not first"
// comment; output="yes" adds the result comment for every client.  The
// test's client is a surrogate the configuration trusts.
TEST(EsiAssembly, InlineInvalidationOutput)
{
    const std::string msg = "<OBJECT><BASICSELECTOR URI=\"/x\"/></OBJECT>";
    const std::string decl = "<?xml version=\"1.0\"?><INVALIDATION/>";
    Road s;
    s.cfg.securityXml = "<SECURESUBNET ALLOW=\"LIST_OF_IPS\"><IP ADDR=\"127.0.0.1\"/></SECURESUBNET>";
    ASSERT_TRUE(s.Start([&](const OriginRequest &q) {
        if (q.target == "/two")
            return Page("A<esi:invalidate output=\"yes\">\n  " + msg + "</esi:invalidate>B<esi:invalidate>" + decl +
                        "</esi:invalidate>C");
        return Page("A<esi:invalidate execute=\"nowait\">" + decl + "</esi:invalidate>B");
    })) << s.server.startError;
    const std::string prefix =
        "<?xml version=\"1.0\" ?>\n<!DOCTYPE INVALIDATION SYSTEM \"internal:///MQSinvalidation.dtd\">\n";
    ASSERT_EQ(prefix.size(), 88u);
    const HeaderList inv = {{"Surrogate-Capability", "down=\"ESI-INV/1.0\""}};
    HttpResponse a = s.Get("/two", inv);
    ASSERT_TRUE(a.ok()) << a.error.substr(0, 200);
    EXPECT_EQ(a.status, 200);
    const std::string head = "A<esi:invalidate output=\"yes\">\n" + prefix + msg + "</esi:invalidate>\n"
                             "<!-- invalidation result\n\n";
    EXPECT_EQ(a.body.substr(0, head.size()), head) << a.body;
    const std::string tail = "\nend of invalidation result -->\nB<!-- invalidation ignored, reason: not first -->\nC";
    ASSERT_GE(a.body.size(), tail.size());
    EXPECT_EQ(a.body.substr(a.body.size() - tail.size()), tail) << a.body;

    HttpResponse b = s.Get("/two");
    ASSERT_TRUE(b.ok());
    EXPECT_EQ(b.body.substr(0, 27), "A<!-- invalidation result\n\n") << b.body;
    EXPECT_EQ(b.body.substr(b.body.size() - 34), "\nend of invalidation result -->\nBC") << b.body;

    HttpResponse c = s.Get("/one", inv);
    ASSERT_TRUE(c.ok());
    EXPECT_EQ(c.body, "A<esi:invalidate execute=\"nowait\">\n" + decl + "</esi:invalidate>\nB");
    HttpResponse d = s.Get("/one");
    ASSERT_TRUE(d.ok());
    EXPECT_EQ(d.body, "AB");
    // A surrogate that processes ESI itself gets the markup.
    HttpResponse e = s.Get("/one", {{"Surrogate-Capability", "down=\"ESI/1.0 ESI-INV/1.0\""}});
    ASSERT_TRUE(e.ok());
    EXPECT_EQ(e.body, "A<esi:invalidate execute=\"nowait\">" + decl + "</esi:invalidate>B");
}

// An inline fragment marked fetchable="no" exists only inside its page:
// when the page comes from the cache and the fragment has expired there,
// the page is fetched again (and its cached copy refreshed) and the
// fragment made from the new page.
TEST(EsiAssembly, NonFetchableInlineFetchesItsPageAgain)
{
    Road s;
    s.cfg.cachingRules = {{.exp = "/inl/", .expireSecs = 1}, {.exp = "/", .expireSecs = 600}};
    std::atomic<int> version{0};
    ASSERT_TRUE(s.Start([&version](const OriginRequest &q) {
        if (q.target != "/page") return OriginResponse{.status = 404};
        const std::string v = std::to_string(++version);
        return Page("[<esi:inline name=\"/inl/n\" fetchable=\"no\">N" + v + "</esi:inline>]");
    })) << s.server.startError;
    HttpResponse a = s.Get("/page");
    ASSERT_TRUE(a.ok()) << a.error.substr(0, 200);
    EXPECT_EQ(a.body, "[N1]") << "a page just fetched is not fetched again";
    EXPECT_EQ(version.load(), 1);
    ASSERT_TRUE(s.WaitStoredAged("/probe", 1));
    HttpResponse b = s.Get("/page");
    ASSERT_TRUE(b.ok()) << b.error.substr(0, 200);
    EXPECT_EQ(b.status, 200);
    EXPECT_EQ(b.body, "[N2]");
    EXPECT_EQ(version.load(), 2);
    HttpResponse c = s.Get("/page");
    ASSERT_TRUE(c.ok()) << c.error.substr(0, 200);
    EXPECT_EQ(c.body, "[N2]") << "the refreshed page and its fragment from the cache";
    EXPECT_EQ(version.load(), 2);
    EXPECT_TRUE(s.server.EventProblems().empty()) << s.server.EventLog().substr(0, 3000);
    EXPECT_EQ(s.server.Stop(), 0) << s.server.Stderr().substr(0, 3000);
}

// The same for an inline fragment inside an included fragment: that
// fragment, not the page, is fetched again (and its cached copy refreshed).
TEST(EsiAssembly, NonFetchableInlineFetchesItsFragmentAgain)
{
    Road s;
    s.cfg.cachingRules = {{.exp = "/inl/", .expireSecs = 1}, {.exp = "/", .expireSecs = 600}};
    std::atomic<int> version{0}, pages{0};
    ASSERT_TRUE(s.Start([&version, &pages](const OriginRequest &q) {
        if (q.target == "/page") {
            ++pages;
            return Page("<<esi:include src=\"/frag\"/>>");
        }
        if (q.target != "/frag") return OriginResponse{.status = 404};
        const std::string v = std::to_string(++version);
        return Page("[<esi:inline name=\"/inl/m\" fetchable=\"no\">M" + v + "</esi:inline>]");
    })) << s.server.startError;
    HttpResponse a = s.Get("/page");
    ASSERT_TRUE(a.ok()) << a.error.substr(0, 200);
    EXPECT_EQ(a.body, "<[M1]>");
    ASSERT_TRUE(s.WaitStoredAged("/probe", 1));
    HttpResponse b = s.Get("/page");
    ASSERT_TRUE(b.ok()) << b.error.substr(0, 200);
    EXPECT_EQ(b.status, 200);
    EXPECT_EQ(b.body, "<[M2]>");
    EXPECT_EQ(version.load(), 2);
    EXPECT_EQ(pages.load(), 1) << "the page itself still holds its content";
    HttpResponse c = s.Get("/page");
    ASSERT_TRUE(c.ok()) << c.error.substr(0, 200);
    EXPECT_EQ(c.body, "<[M2]>") << "the refreshed fragment and its inline fragment from the cache";
    EXPECT_EQ(version.load(), 2);
    EXPECT_TRUE(s.server.EventProblems().empty()) << s.server.EventLog().substr(0, 3000);
    EXPECT_EQ(s.server.Stop(), 0) << s.server.Stderr().substr(0, 3000);
}

// A fragment of another configured site comes from that site's origins,
// without the client's cookies.
TEST(EsiAssembly, FragmentOfAnotherSiteFromItsOrigins)
{
    ScriptedOrigin b;
    ASSERT_TRUE(b.Start());
    b.SetHandler([](const OriginRequest &q) { return OriginResponse{.body = "(b" + q.target + ")"}; });
    Road s;
    s.cfg.sites.push_back({.name = "www.b.com", .origins = {"o2"}});
    s.cfg.origins.push_back({.id = "o2", .port = b.Port()});
    std::string bhost;
    ASSERT_TRUE(s.Start([&bhost](const OriginRequest &q) {
        if (q.target == "/page") return Page("<esi:include src=\"http://" + bhost + "/x\"/>|<esi:include src=\"/y\"/>");
        return OriginResponse{.body = "(a" + q.target + ")"};
    })) << s.server.startError;
    bhost = "www.b.com:" + std::to_string(s.server.ClientPort());
    HttpResponse r = s.Get("/page", {{"Cookie", "sid=42"}});
    ASSERT_TRUE(r.ok()) << r.error.substr(0, 200);
    EXPECT_EQ(r.body, "(b/x)|(a/y)");
    const std::vector<OriginRequest> seen = b.Requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].target, "/x");
    EXPECT_EQ(seen[0].Header("Host"), bhost);
    EXPECT_FALSE(seen[0].Has("Cookie"));
    EXPECT_EQ(s.Targets(), (std::vector<std::string>{"/page", "/y"}));
}

// A debug request (the cache's MQDEBUGON, the switch string at the end of
// the URL, a client of the secure subnet): every fragment is preceded by
// how it was produced; other requests get the page as it is.
TEST(EsiAssembly, DebugOutputOfFragments)
{
    Road s;
    s.cfg.securityXml = "<SECURESUBNET ALLOW=\"THIS_MACHINE_ONLY\"/><DEBUGINFO SWITCHSTRING=\"~dbg\"/>";
    ASSERT_TRUE(s.origin.Start());
    s.origin.SetHandler([](const OriginRequest &q) {
        std::string t = q.target;
        if (t.size() > 4 && t.compare(t.size() - 4, 4, "~dbg") == 0) t.resize(t.size() - 4);
        if (t == "/page") return Page("a<esi:include src=\"/f\"/>b");
        return OriginResponse{.body = "[f]"};
    });
    s.cfg.origins.insert(s.cfg.origins.begin(), MarlpostOrigin{.id = "o1", .port = s.origin.Port()});
    ASSERT_TRUE(s.server.StartEdited(s.cfg, [&](MarlpostConfig &r) {
        std::string xml = r.Xml(s.server.Home());
        const size_t at = xml.find("<CACHE NAME=");
        if (at == std::string::npos) return std::string();
        return xml.insert(at + 7, "MQDEBUGON=\"YES\" ");
    })) << s.server.startError;
    s.host = "www.a.com:" + std::to_string(s.server.ClientPort());
    HttpResponse a = s.Get("/page~dbg");
    ASSERT_TRUE(a.ok()) << a.error.substr(0, 200);
    EXPECT_EQ(a.status, 200);
    // The page's own debug text comes first, then each fragment's.
    auto fragments = [](const std::string &body) {
        const size_t at = body.find("<br>a<br>");
        return at == std::string::npos ? body : body.substr(at + 4);
    };
    EXPECT_EQ(a.body.rfind("Marlpost Debug Info: T", 0), 0u) << a.body;
    EXPECT_EQ(fragments(a.body), "a<br>Marlpost Debug Info: FM<br>[f]b");
    HttpResponse b = s.Get("/page~dbg");
    ASSERT_TRUE(b.ok());
    EXPECT_EQ(fragments(b.body), "a<br>Marlpost Debug Info: FH<br>[f]b") << "the fragment from the cache";
    HttpResponse c = s.Get("/page");
    ASSERT_TRUE(c.ok());
    EXPECT_EQ(c.body, "a[f]b");
}

// 25 includes that all miss with MAXPARALLELPOOLSIZE 20: never more than
// 20 fragment fetches of the page at once, the pool kept full, the
// output in document order.
TEST(EsiAssembly, TwentyFiveMissesThroughAPoolOfTwenty)
{
    Road s;
    s.cfg.cacheXml = "<TWEAKINFO><TWEAKPARAM NAME=\"MAXPARALLELPOOLSIZE\" VALUE=\"20\"/></TWEAKINFO>";
    std::mutex mu;
    std::condition_variable cv;
    int inFlight = 0, maxInFlight = 0;
    bool full = false;
    std::string page, want;
    for (int i = 0; i < 25; ++i) {
        page += "<esi:include src=\"/frag/" + std::to_string(i) + "\"/>";
        want += "[" + std::to_string(i) + "]";
    }
    ASSERT_TRUE(s.Start([&](const OriginRequest &q) {
        if (q.target == "/page") return Page(page);
        // Each fragment is held until the pool can hold no more (or a while
        // has passed), so that every fetch the page may start is seen.
        std::unique_lock<std::mutex> l(mu);
        maxInFlight = std::max(maxInFlight, ++inFlight);
        if (inFlight >= 20) full = true;
        cv.notify_all();
        cv.wait_for(l, std::chrono::seconds(3), [&] { return full; });
        --inFlight;
        return OriginResponse{.body = "[" + q.target.substr(6) + "]"};
    })) << s.server.startError;
    HttpResponse r = s.Get("/page");
    ASSERT_TRUE(r.ok()) << r.error.substr(0, 200);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, want);
    EXPECT_EQ(maxInFlight, 20);
    EXPECT_EQ(s.origin.Requests().size(), 26u);
}

// A fragment in ISO-8859-1 within a UTF-8 page is converted before output.
TEST(EsiAssembly, FragmentCharacterSetConverted)
{
    Road s;
    ASSERT_TRUE(s.Start([](const OriginRequest &q) {
        if (q.target == "/page")
            return OriginResponse{.body = "<p><esi:include src=\"/latin\"/></p>"}
                .Header("Content-Type", "text/html; charset=utf-8")
                .Header("Surrogate-Control", "max-age=600, content=\"ESI/1.0\"");
        return OriginResponse{.body = "caf\xe9"}.Header("Content-Type", "text/html; charset=iso-8859-1");
    })) << s.server.startError;
    HttpResponse r = s.Get("/page");
    ASSERT_TRUE(r.ok()) << r.error.substr(0, 200);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, "<p>caf\xc3\xa9</p>");
}

// Fragments whose bodies are read whole, not only written into the page:
// converted to the page's character set, read as an environment, or the
// template of an inline fragment.  The first page fetches them, the
// second takes them from the cache (the origin is asked nothing more),
// and both read the same.
TEST(EsiAssembly, FragmentsReadWholeAsFetchedAndFromTheCache)
{
    struct Case {
        const char *what, *page, *want;
    };
    const Case cases[] = {
        {"a fragment in another character set", "/c/page", "<p>caf\xc3\xa9</p>"},
        {"an environment", "/e/page", "[bee]"},
        {"an inline fragment made from an included fragment", "/i/page", "<[M]>"},
    };
    Road s;
    ASSERT_TRUE(s.Start([](const OriginRequest &q) {
        if (q.target == "/c/page")
            return OriginResponse{.body = "<p><esi:include src=\"/c/latin\"/></p>"}
                .Header("Content-Type", "text/html; charset=utf-8")
                .Header("Surrogate-Control", "max-age=600, content=\"ESI/1.0\"");
        if (q.target == "/c/latin")
            return OriginResponse{.body = "caf\xe9"}.Header("Content-Type", "text/html; charset=iso-8859-1");
        if (q.target == "/e/page")
            return Page("<esi:environment src=\"/e/env\" name=\"conf\"/>[<esi:vars>$(conf{b})</esi:vars>]");
        if (q.target == "/e/env")
            return OriginResponse{.body = "<?xml version=\"1.0\"?><esi-environment esiversion=\"ZEVAVE/2.0.4\">"
                                          "<a>1</a><b>bee</b></esi-environment>"};
        if (q.target == "/i/page") return Page("<<esi:include src=\"/i/frag\"/>>");
        if (q.target == "/i/frag") return Page("[<esi:inline name=\"/i/inl\" fetchable=\"yes\">M</esi:inline>]");
        return OriginResponse{.status = 404};
    })) << s.server.startError;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        HttpResponse first = s.Get(c.page);
        ASSERT_TRUE(first.ok()) << first.error.substr(0, 200);
        EXPECT_EQ(first.status, 200);
        EXPECT_EQ(first.body, c.want);
        const size_t asked = s.Targets().size();
        HttpResponse again = s.Get(c.page);
        ASSERT_TRUE(again.ok()) << again.error.substr(0, 200);
        EXPECT_EQ(again.status, 200);
        EXPECT_EQ(again.body, c.want);
        EXPECT_EQ(s.Targets().size(), asked) << "the second page is assembled from the cache";
    }
    EXPECT_TRUE(s.server.EventProblems().empty()) << s.server.EventLog().substr(0, 3000);
    EXPECT_EQ(s.server.Stop(), 0) << s.server.Stderr().substr(0, 3000);
}

// Request data in a fragment URL fills in path and query, percent-encoded,
// and never names the host the cache connects to: such a URL is refused
// and the page cannot be assembled.
TEST(EsiAssembly, RequestDataNeverChoosesTheFragmentHost)
{
    Road s;
    ASSERT_TRUE(s.Start([](const OriginRequest &q) {
        if (q.target.rfind("/page", 0) == 0) return Page("<esi:include src=\"/echo?v=$(QUERY_STRING{v})\"/>");
        if (q.target.rfind("/steer", 0) == 0) return Page("<esi:include src=\"http://$(QUERY_STRING{h})/x\"/>");
        return OriginResponse{.body = "(" + q.target + ")"};
    })) << s.server.startError;
    HttpResponse r = s.Get("/page?v=a%20b%26c%0d%0aX:1");
    ASSERT_TRUE(r.ok()) << r.error.substr(0, 200);
    EXPECT_EQ(r.status, 503) << "a line break in request data refuses the fragment URL: " << r.body.substr(0, 200);
    HttpResponse e = s.Get("/page?v=a%20b%26c");
    ASSERT_TRUE(e.ok()) << e.error.substr(0, 200);
    EXPECT_EQ(e.status, 200);
    EXPECT_EQ(e.body, "(/echo?v=a%20b%26c)");
    HttpResponse h = s.Get("/steer?h=127.0.0.1:9");
    ASSERT_TRUE(h.ok()) << h.error.substr(0, 200);
    EXPECT_EQ(h.status, 503);
    for (const std::string &t : s.Targets()) EXPECT_EQ(t.find("/x"), std::string::npos) << t;
    EXPECT_TRUE(WaitForLog(s.server, "ESI: fragment URL refused"));
}

// The assembled page's Cache-Control: "max-age=0"; with ENABLE_ESI_NOCACHE
// a page with a response-header include gets "no-cache".  A page whose
// body is empty loses its markup features when it is stored and goes out
// as it came, without one.
TEST(EsiAssembly, CacheControlOfAssembledPages)
{
    Road s;
    s.cfg.cacheXml = "<TWEAKINFO><TWEAKPARAM NAME=\"ENABLE_ESI_NOCACHE\" VALUE=\"YES\"/></TWEAKINFO>";
    ASSERT_TRUE(s.Start([](const OriginRequest &q) {
        if (q.target == "/empty") return Page("");
        if (q.target == "/plain") return Page("a<esi:include src=\"/f\"/>b");
        if (q.target == "/hdr") return Page("a<esi:include src=\"/f\"><esi:response_header/></esi:include>b");
        return OriginResponse{.body = "f"}.Header("Cache-Control", "max-age=99");
    })) << s.server.startError;
    struct Case {
        const char *target, *body, *cacheControl;
    } cases[] = {{"/empty", "", ""}, {"/plain", "afb", "max-age=0"}, {"/hdr", "afb", "no-cache"}};
    for (const Case &c : cases) {
        HttpResponse r = s.Get(c.target);
        ASSERT_TRUE(r.ok()) << c.target << ": " << r.error.substr(0, 200);
        EXPECT_EQ(r.status, 200) << c.target;
        EXPECT_EQ(r.body, c.body) << c.target;
        EXPECT_EQ(r.Header("Cache-Control"), c.cacheControl) << c.target;
        EXPECT_EQ(r.Count("Cache-Control"), c.cacheControl[0] ? 1u : 0u) << c.target;
    }
}

// Two pages at once whose fragment has expired: one request fetches it,
// the other waits for that fetch and serves the fresh copy.
TEST(EsiAssembly, ExpiredFragmentFetchedOnceForTwoPages)
{
    Road s;
    s.cfg.cachingRules = {{.exp = "/frag/", .expireSecs = 1}, {.exp = "/", .expireSecs = 600}};
    std::atomic<int> fetches{0};
    ASSERT_TRUE(s.Start([&fetches](const OriginRequest &q) {
        if (q.target == "/page") return Page("<esi:include src=\"/frag/x\"/>");
        const int n = ++fetches;
        if (n > 1) std::this_thread::sleep_for(std::chrono::milliseconds(500));
        return OriginResponse{.body = "v" + std::to_string(n)};
    })) << s.server.startError;
    HttpResponse a = s.Get("/page");
    ASSERT_TRUE(a.ok()) << a.error.substr(0, 200);
    EXPECT_EQ(a.body, "v1");
    ASSERT_TRUE(s.WaitStoredAged("/probe", 1));
    HttpResponse b, c;
    std::thread other([&] { b = s.Get("/page"); });
    c = s.Get("/page");
    other.join();
    ASSERT_TRUE(b.ok() && c.ok()) << b.error << c.error;
    EXPECT_EQ(b.body, "v2");
    EXPECT_EQ(c.body, "v2");
    EXPECT_EQ(fetches.load(), 2) << "the expired fragment is fetched once";
}

// A cached page and a cached fragment with markup of its own are walked
// from the trees their arrival made, by every request that serves them:
// what depends on the request (variables, choices) is worked out anew each
// time, and neither is fetched or parsed again.
TEST(EsiAssembly, StoredTreesServeEveryRequest)
{
    Road s;
    ASSERT_TRUE(s.Start([](const OriginRequest &q) {
        if (q.target == "/page")
            return Page("<p><esi:include src=\"/nest\"/>|<esi:vars>$(HTTP_COOKIE{c}|'-')</esi:vars></p>");
        if (q.target == "/nest")
            return Page("N<esi:choose><esi:when test=\"$(HTTP_COOKIE{c})=='1'\">one</esi:when>"
                        "<esi:otherwise>other</esi:otherwise></esi:choose><esi:include src=\"/leaf\"/>");
        // Asked with the client's cookies, the fragment is kept because its
        // origin says so: a rule that names no cookie would not keep it.
        if (q.target == "/leaf")
            return OriginResponse{.body = "L"}.Header("Content-Type", "text/html").Header("Surrogate-Control", "max-age=600");
        return OriginResponse{.status = 404};
    })) << s.server.startError;
    const struct {
        const char *cookie, *body;
    } cases[] = {
        {"c=1", "<p>NoneL|1</p>"},    // all fetched
        {"c=1", "<p>NoneL|1</p>"},    // all from the cache
        {"c=2", "<p>NotherL|2</p>"},
        {"d=1", "<p>NotherL|-</p>"},
        {"c=1", "<p>NoneL|1</p>"},
    };
    for (const auto &c : cases) {
        HttpResponse r = s.Get("/page", {{"Cookie", c.cookie}});
        ASSERT_TRUE(r.ok()) << c.cookie << ": " << r.error.substr(0, 200);
        EXPECT_EQ(r.status, 200) << c.cookie;
        EXPECT_EQ(r.body, c.body) << c.cookie;
    }
    EXPECT_EQ(s.Targets(), (std::vector<std::string>{"/page", "/nest", "/leaf"}));
    EXPECT_TRUE(s.server.EventProblems().empty()) << s.server.EventLog().substr(0, 3000);
    EXPECT_EQ(s.server.Stop(), 0) << s.server.Stderr().substr(0, 3000);
}

// A page whose fragment came from the cache points into the fragment's
// stored buffers until it is sent.  A client that reads slowly keeps a
// large page in the send while the fragment is invalidated and fetched
// again for another page, either removed (a new document) or kept stale
// (refreshed in place): the cache lets go of the old buffers, yet the
// slow client gets its page whole and as it was assembled, and the others
// get the new fragment.
TEST(EsiAssembly, FragmentInvalidatedAndFetchedAgainWhileAPageIsSent)
{
    // Larger than the socket buffers of both ends together, in a pattern
    // that shows a byte from a wrong place or version.
    const auto body = [](char version) {
        std::string b(8u << 20, ' ');
        for (size_t i = 0; i < b.size(); ++i) b[i] = i % 64 == 63 ? '\n' : static_cast<char>(version + i % 61 % 26);
        return b;
    };
    const std::string v1 = body('A'), v2 = body('a');
    const std::string page1 = "<p>" + v1 + "</p>", page2 = "<p>" + v2 + "</p>";
    for (const InvCase &c : kInvCases) {
        SCOPED_TRACE(c.what);
        Road s;
        s.cfg.securityXml = std::string("<USER TYPE=\"INVALIDATION\" PASSWORDHASH=\"") + kInvalidatorHash + "\"/>";
        // Room for both versions and the pages that hold them: under the
        // memory limit stored bodies are compressed, which is not what this
        // test looks at.
        s.edit = [](std::string x) {
            const std::string limit = "MAXCACHESIZE_MB=\"" + std::to_string(ScenarioCacheSizeMb()) + "\"";
            const size_t at = x.find(limit);
            if (at == std::string::npos) ADD_FAILURE() << "no memory limit to raise";
            else x.replace(at, limit.size(), "MAXCACHESIZE_MB=\"512\"");
            return x;
        };
        std::atomic<int> fetches{0};
        ASSERT_TRUE(s.Start([&](const OriginRequest &q) {
            if (q.target == "/page") return Page("<p><esi:include src=\"/big\"/></p>");
            if (q.target == "/big")
                return OriginResponse{.body = ++fetches == 1 ? v1 : v2}
                    .Header("Content-Type", "text/html")
                    .Header("Cache-Control", "max-age=600");
            return OriginResponse{.status = 404};
        })) << s.server.startError;
        for (int i = 0; i < 2; ++i) {   // fetched, then assembled from the cache
            HttpResponse r = s.Get("/page");
            ASSERT_TRUE(r.ok()) << r.error.substr(0, 200);
            ASSERT_TRUE(r.body == page1) << "request " << i << ": " << r.body.size() << " bytes";
        }
        ASSERT_EQ(fetches.load(), 1);

        // The slow client takes the head, then stops reading: the rest of
        // the page waits in the send.
        HttpClient slow;
        ASSERT_TRUE(slow.Connect(s.server.Addr(), s.server.ClientPort()));
        ASSERT_TRUE(slow.Send(HttpRequest{.target = "/page", .host = s.host}));
        HttpResponse r;
        ASSERT_EQ(slow.ReadHead(&r), kReadOk) << r.error;
        ASSERT_EQ(r.status, 200);

        InvalidateOne(s, "/big", c.action);
        // The fragment fetched again, then from the cache.
        int stale = 0;
        for (int i = 0; i < 2; ++i) {
            HttpResponse other = s.Get("/page");
            ASSERT_TRUE(other.ok()) << other.error.substr(0, 200);
            if (i == 0 && c.mayServeStale && other.body == page1 && ++stale < 20) {
                --i;
                continue;
            }
            EXPECT_TRUE(other.body == page2) << "request " << i << ": " << other.body.size() << " bytes";
        }
        EXPECT_EQ(fetches.load(), 2) << "fetched again once, then kept";

        ASSERT_EQ(slow.ReadBody(&r, 60000), kReadOk) << r.error;
        EXPECT_EQ(r.body.size(), page1.size());
        EXPECT_TRUE(r.body == page1) << "the slow client's page changed while it was sent";
        EXPECT_TRUE(s.server.EventProblems().empty()) << s.server.EventLog().substr(0, 3000);
        EXPECT_EQ(s.server.Stop(), 0) << s.server.Stderr().substr(0, 3000);
    }
}

// A fragment invalidated in the cache is fetched again by the next page
// that includes it, and that copy is kept: the pages after it are served
// from the cache.  Another fragment of the same page stays as it was, and one the
// origin refuses to have cached is fetched for every page, as before.  An
// invalidation that arrives while the fragment is being fetched again
// holds for the copy that fetch brings: it is not served fresh afterwards.
TEST(EsiAssembly, InvalidatedFragmentKeptByTheNextPage)
{
    // Removed copies only: one kept stale may be served stale, without a
    // fetch, for as long as the serve-stale decision finds it valid enough
    // for its popularity and the origins' load, so the exact counts here
    // would follow the machine's speed (the slow-page test above has that
    // action, with its allowance).
    {
        const InvCase &c = kInvCases[0];
        Road s;
        s.cfg.securityXml = std::string("<USER TYPE=\"INVALIDATION\" PASSWORDHASH=\"") + kInvalidatorHash + "\"/>";
        // The fetch of /a numbered `hold` waits until the test lets it answer.
        std::mutex mu;
        std::condition_variable cv;
        int hold = 0, arrived = 0;
        bool released = false;
        std::atomic<int> aFetches{0};
        ASSERT_TRUE(s.Start([&](const OriginRequest &q) {
            if (q.target == "/page")
                return Page("<esi:include src=\"/a\"/>|<esi:include src=\"/b\"/>|<esi:include src=\"/nc\"/>");
            if (q.target == "/a") {
                const int n = ++aFetches;
                std::unique_lock<std::mutex> g(mu);
                if (n == hold) {
                    arrived = n;
                    cv.notify_all();
                    cv.wait_for(g, std::chrono::seconds(30), [&] { return released; });
                }
                return OriginResponse{.body = "a" + std::to_string(n)};
            }
            if (q.target == "/b") return OriginResponse{.body = "b"};
            if (q.target == "/nc") return OriginResponse{.body = "nc"}.Header("Surrogate-Control", "no-store");
            return OriginResponse{.status = 404};
        })) << s.server.startError;
        const auto count = [&s](const std::string &target) {
            const std::vector<std::string> t = s.Targets();
            return std::count(t.begin(), t.end(), target);
        };
        const auto invalidate = [&] { InvalidateOne(s, "/a", c.action); };
        int pages = 0;
        const auto page = [&] {
            ++pages;
            HttpResponse r = s.Get("/page");
            EXPECT_TRUE(r.ok()) << r.error.substr(0, 200);
            EXPECT_EQ(r.status, 200);
            return r.body;
        };
        // The page that fetches the fragment's new copy, then pages served
        // from the cache.
        const auto pagesUntil = [&](const std::string &body) {
            for (int i = 0; i < 4; ++i) EXPECT_EQ(page(), body) << "page " << pages;
        };

        EXPECT_EQ(page(), "a1|b|nc");
        EXPECT_EQ(page(), "a1|b|nc");
        ASSERT_EQ(count("/a"), 1);

        invalidate();
        pagesUntil("a2|b|nc");
        EXPECT_EQ(count("/a"), 2) << "the fragment fetched by the page after the invalidation is kept";
        EXPECT_EQ(count("/b"), 1) << "the other fragment of the page is not touched";
        EXPECT_EQ(count("/nc"), pages) << "a fragment refused by the origin is fetched for every page";

        // Invalidated again, and once more while the next page fetches it.
        invalidate();
        {
            std::lock_guard<std::mutex> g(mu);
            hold = 3;
        }
        std::string during;
        std::thread fetching([&] { during = page(); });
        {
            std::unique_lock<std::mutex> g(mu);
            EXPECT_TRUE(cv.wait_for(g, std::chrono::seconds(30), [&] { return arrived == 3; }));
        }
        invalidate();
        {
            std::lock_guard<std::mutex> g(mu);
            released = true;
            cv.notify_all();
        }
        fetching.join();
        EXPECT_EQ(during, "a3|b|nc");
        pagesUntil("a4|b|nc");
        EXPECT_EQ(count("/a"), 4) << "the copy fetched during the invalidation is treated as invalidated";
        EXPECT_EQ(count("/b"), 1);
        EXPECT_EQ(count("/nc"), pages);
        EXPECT_TRUE(s.server.EventProblems().empty()) << s.server.EventLog().substr(0, 3000);
        EXPECT_EQ(s.server.Stop(), 0) << s.server.Stderr().substr(0, 3000);
    }
}
