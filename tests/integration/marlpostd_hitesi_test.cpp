// Pages assembled on the NetUser threads (on unless MARLPOST_ESI_ROAD=0):
// two real servers side by side, one with the road for assembled pages
// and one without (both with the hit road on), are asked for a table of
// page shapes and kinds of request: the answers, the access-log lines
// and the site's figures are the same bytes on both, and the NetUser
// threads of the first answered exactly the pages whose template and
// fragments were all fresh in its store.  The clock's fields alone may
// differ by the second a loaded machine puts between the two.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "road_stats.h"
#include "scenario.h"

namespace {

// SHA-1 of "op-pass-7", the monitoring user of the statistics queries.
const char kMonitorHash[] = "d5fe40111180141162a266917bd947890daffcb6";

bool StartWithEsiRoad(MarlpostServer &s, const MarlpostConfig &cfg, bool road)
{
    const char *outer = getenv("MARLPOST_ESI_ROAD");
    const std::string kept = outer ? outer : "";
    setenv("MARLPOST_ESI_ROAD", road ? "1" : "0", 1);
    const bool started = StartWithRoad(s, cfg, true);
    if (outer) setenv("MARLPOST_ESI_ROAD", kept.c_str(), 1);
    else unsetenv("MARLPOST_ESI_ROAD");
    return started;
}

using roadstats::AnswerCount;
using roadstats::CountedAnswers;

// The site-aggregated figures but the response time, as one text.
std::string SiteFigures(const MarlpostServer &s) { return roadstats::Figures(roadstats::SiteFigures(s)); }

const char kServed[] = "served on the NetUser thread";

// The origin's documents.  Pages under /p/ carry markup; fragments under
// /f/ are kept ten minutes, under /exp/ for no time (stale at every
// lookup), under /nc/ never (missing at every lookup).
OriginResponse Answer(const OriginRequest &q)
{
    const std::string &t = q.target;
    const auto page = [](const std::string &body) {
        return OriginResponse{.body = body}
            .Header("Content-Type", "text/html")
            .Header("Surrogate-Control", "max-age=600, content=\"ESI/1.0\"");
    };
    const auto inc = [](const std::string &src, const std::string &more = "") {
        return "<esi:include src=\"" + src + "\"" + more + "/>";
    };
    if (t == "/p/three") return page("<html>" + inc("/f/a") + "\n" + inc("/f/b") + "\n" + inc("/f/c") + "</html>\n");
    if (t == "/p/one") return page("<p>" + inc("/f/a") + "</p>");
    if (t == "/p/unstored-1" || t == "/p/unstored-2") return page("<p>" + inc("/f/a") + inc("/f/b") + "</p>");
    if (t == "/p/none") return page("<p>no include at all</p><esi:remove>hidden</esi:remove><p>end</p>");
    if (t == "/p/removed") return page("<p>" + inc("/f/b") + "<esi:remove><a href=\"/f/b\">b</a></esi:remove></p>");
    if (t == "/p/nested") return page("<div>" + inc("/f/n") + "</div>");
    if (t == "/p/deep") return page("<div>" + inc("/f/m") + "</div>");
    if (t == "/p/stale") return page("<p>" + inc("/f/a") + inc("/exp/s") + "</p>");
    if (t == "/p/missing") return page("<p>" + inc("/f/a") + inc("/nc/m") + "</p>");
    if (t == "/p/alt") return page("<p>" + inc("/nc/gone", " alt=\"/f/c\"") + "</p>");
    if (t == "/p/onerror") return page("<p>" + inc("/f/b", " onerror=\"continue\"") + inc("/nc/gone", " onerror=\"continue\"") + "</p>");
    if (t == "/p/fresh-onerror") return page("<p>" + inc("/f/b", " onerror=\"continue\"") + "</p>");
    if (t == "/p/vars") return page("<p><esi:vars>$(QUERY_STRING)</esi:vars>" + inc("/f/a") + "</p>");
    if (t == "/p/query") return page("<p>" + inc("/f/a?x=$(QUERY_STRING{x})") + "</p>");
    if (t == "/p/choose")
        return page("<esi:choose><esi:when test=\"$(HTTP_HOST)=='x'\">x</esi:when><esi:otherwise>" + inc("/f/a") +
                    "</esi:otherwise></esi:choose>");
    if (t == "/p/plain-type") return page("<p>" + inc("/f/t") + "</p>");
    if (t == "/p/relative") return page("<p>" + inc("../f/a") + "</p>");
    if (t == "/p/empty-frag") return page("<p>" + inc("/f/e") + "</p>");
    if (t == "/f/n") return page("<span>" + inc("/f/a") + "|" + inc("/f/b") + "</span>");
    if (t == "/f/m") return page("<span>" + inc("/f/n") + "</span>");
    if (t == "/nc/gone") return OriginResponse{.status = 404, .body = "gone"}.Header("Content-Type", "text/html");
    OriginResponse a{.body = "[fragment " + t + "]"};
    if (t == "/f/e") a.body.clear();
    if (t == "/f/t") return a.Header("Content-Type", "text/plain; charset=iso-8859-1");
    return a.Header("Content-Type", "text/html");
}

struct Row {
    const char *name;
    std::string bytes;            // one or more requests on one connection
    std::vector<bool> heads;      // the answers, which of them answer HEAD
    uint64_t road;                // of them, the pages the road answers
};

std::string Get(const std::string &target, const std::string &extra = "")
{
    return "GET " + target + " HTTP/1.1\r\nHost: @HOST@\r\n" + extra + "\r\n";
}

class EsiRoad : public ::testing::TestWithParam<int> {
protected:
    ScriptedOrigin origin;
    MarlpostServer on, off;

    static MarlpostConfig Config(int port, int threads)
    {
        MarlpostConfig cfg;
        cfg.origins = {{.id = "o1", .port = port}};
        cfg.sites = {{.name = "www.a.com", .origins = {"o1"}, .isDefault = true}};
        cfg.cachingRules = {{.exp = "/nc/", .cache = false}, {.exp = "/exp/", .expireSecs = 0}, {.exp = "/", .expireSecs = 600}};
        cfg.securityXml = std::string("<USER TYPE=\"MONITORING\" PASSWORDHASH=\"") + kMonitorHash + "\"/>";
        cfg.afterHostsXml = "<TWEAKINFO><TWEAKPARAM NAME=\"NETWORKUSERTHREADS\" VALUE=\"" + std::to_string(threads) +
                            "\"/></TWEAKINFO>";
        return cfg;
    }

    void SetUp() override
    {
        origin.SetHandler(Answer);
        ASSERT_TRUE(origin.Start());
        ASSERT_TRUE(StartWithEsiRoad(on, Config(origin.Port(), GetParam()), true)) << on.startError;
        ASSERT_TRUE(StartWithEsiRoad(off, Config(origin.Port(), GetParam()), false)) << off.startError;
    }

    static std::string Host(const MarlpostServer &s) { return "www.a.com:" + std::to_string(s.ClientPort()); }

    // The answers of one row, raw, each with its clock's fields masked.
    static std::vector<std::string> Exchange(MarlpostServer &s, const Row &row)
    {
        HttpClient c;
        if (!c.Connect(s.config.listenAddr, s.ClientPort())) return {"no connection"};
        std::string p = row.bytes;
        for (size_t at = p.find("@HOST@"); at != std::string::npos; at = p.find("@HOST@")) p.replace(at, 6, Host(s));
        if (!c.Send(p)) return {"send failed"};
        std::vector<std::string> out;
        for (bool head : row.heads) {
            HttpResponse r = c.Read(head);
            if (!r.ok()) {
                out.push_back("read failed: " + r.error);
                break;
            }
            out.push_back(MaskedClockFields(r.raw));
        }
        return out;
    }

    static std::vector<std::string> LogLines(const MarlpostServer &s) { return MaskedLogLines(s.AccessLog(), s.ClientPort()); }
};
INSTANTIATE_TEST_SUITE_P(Threads, EsiRoad, ::testing::Values(1, 4));

TEST_P(EsiRoad, AssembledPagesAreTheSameBytesLinesAndFiguresWithTheRoadOnAndOff)
{
    const char *pages[] = {"/p/three", "/p/one",    "/p/none",     "/p/removed",        "/p/nested",
                           "/p/deep",  "/p/stale",  "/p/missing",  "/p/alt",            "/p/onerror",
                           "/p/fresh-onerror",      "/p/vars?q=1",     "/p/query?x=1",      "/p/choose",
                           "/p/plain-type",         "/p/relative", "/p/empty-frag"};
    // Every page is assembled once on both servers, which stores it and
    // its fragments; the table then asks for them again.
    for (MarlpostServer *s : {&on, &off})
        for (const char *target : pages) {
            HttpResponse r = HttpFetch(s->config.listenAddr, s->ClientPort(), HttpRequest{.target = target, .host = Host(*s)},
                                       20000);
            ASSERT_TRUE(r.ok()) << target << ": " << r.error;
        }
    const std::string head = "HEAD /p/three HTTP/1.1\r\nHost: @HOST@\r\n\r\n";
    const Row rows[] = {
        // Templates and fragments all fresh: the road's.
        {"three fresh fragments", Get("/p/three"), {false}, 1},
        {"one fragment", Get("/p/one"), {false}, 1},
        {"markup without an include", Get("/p/none"), {false}, 1},
        {"an include beside removed text", Get("/p/removed"), {false}, 1},
        {"a fragment with markup of its own", Get("/p/nested"), {false}, 1},
        {"an include with onerror that does not fail", Get("/p/fresh-onerror"), {false}, 1},
        {"an empty fragment", Get("/p/empty-frag"), {false}, 1},
        {"a fragment with markup at the deepest include allowed", Get("/p/nested"), {false}, 1},
        {"a conditional that the page's own validators would answer",
         Get("/p/three", "If-Modified-Since: Sun, 06 Nov 2094 08:49:37 GMT\r\nIf-None-Match: *\r\n"), {false}, 1},
        {"HTTP/1.0", "GET /p/three HTTP/1.0\r\nHost: @HOST@\r\n\r\n", {false}, 1},
        {"a page that closes its connection", Get("/p/one", "Connection: close\r\n"), {false}, 1},
        {"pages on one kept-alive connection, pipelined", Get("/p/three") + Get("/p/one") + Get("/p/nested"),
         {false, false, false}, 3},
        {"a page between plain hits", Get("/f/a") + Get("/p/one") + Get("/f/b"), {false, false, false}, 1},
        {"an include past the deepest allowed", Get("/p/deep"), {false}, 1},
        {"a variable in a fragment's URL", Get("/p/query?x=1"), {false}, 1},
        // A fragment the fiber must fetch or the markup the road leaves:
        // the fiber's, before a byte is written.
        // A HEAD is its GET, less the body.
        {"a HEAD of a page", head, {true}, 1},
        {"a HEAD between pages", Get("/p/one") + head + Get("/p/nested"), {false, true, false}, 3},
        {"a stale fragment", Get("/p/stale"), {false}, 0},
        {"a fragment that is never kept", Get("/p/missing"), {false}, 0},
        {"a failing include with an alt", Get("/p/alt"), {false}, 0},
        {"a failing include that continues", Get("/p/onerror"), {false}, 0},
        {"variables", Get("/p/vars?q=1"), {false}, 0},
        {"a choice", Get("/p/choose"), {false}, 0},
        {"a fragment of another character set", Get("/p/plain-type"), {false}, 0},
        {"a relative fragment URL", Get("/p/relative"), {false}, 0},
        {"a gzip client", Get("/p/three", "Accept-Encoding: gzip\r\n"), {false}, 0},
        {"a surrogate that asks for the raw page", Get("/p/three", "Surrogate-Capability: x=\"ESI/1.0\"\r\n"), {false}, 1},
        // The connection stays the fiber's once it has taken a request.
        {"a page the fiber takes between two the road takes", Get("/p/one") + Get("/p/stale") + Get("/p/three"),
         {false, false, false}, 1},
    };
    uint64_t answers = 0, road = 0;
    for (const Row &row : rows) {
        answers += row.heads.size();
        road += row.road;
    }
    const uint64_t servedOn = AnswerCount(on, kServed), servedOff = AnswerCount(off, kServed);
    for (const Row &row : rows) {
        // The origin is asked for the same documents by both: the road
        // fetches nothing, and a page it leaves is fetched for once.
        const size_t asked = origin.RequestCount();
        const std::vector<std::string> withRoad = Exchange(on, row);
        const size_t askedOn = origin.RequestCount();
        const std::vector<std::string> without = Exchange(off, row);
        EXPECT_EQ(askedOn - asked, origin.RequestCount() - askedOn) << row.name;
        EXPECT_EQ(withRoad, without) << row.name;
        ASSERT_EQ(withRoad.size(), row.heads.size()) << row.name;
        // A page the road takes is assembled, not an apology.
        for (const std::string &a : withRoad) {
            if (row.road) {
                EXPECT_EQ(a.rfind("HTTP/1.1 200 ", 0), 0u) << row.name << "\n" << a;
            }
        }
    }
    // The pages the road takes were answered on the NetUser threads of the
    // server with it, and nowhere else: the plain hits count alike on both.
    EXPECT_TRUE(WaitFor([&] { return AnswerCount(on, kServed) - servedOn == AnswerCount(off, kServed) - servedOff + road; },
                        20000))
        << AnswerCount(on, kServed) - servedOn << " against " << AnswerCount(off, kServed) - servedOff << " + " << road
        << "\n" << CountedAnswers(on) << "\n" << CountedAnswers(off);

    // The same access-log lines in the same order, every request logged once.
    std::vector<std::string> logOn, logOff;
    ASSERT_TRUE(WaitFor([&] {
        logOn = LogLines(on);
        logOff = LogLines(off);
        return logOn.size() == logOff.size() && logOn.size() >= answers;
    }, 20000)) << logOn.size() << " and " << logOff.size() << " lines";
    EXPECT_EQ(logOn, logOff);

    // The site's figures: every request, hit, miss and byte counted alike.
    std::string statsOn, statsOff;
    EXPECT_TRUE(WaitFor([&] {
        statsOn = SiteFigures(on);
        statsOff = SiteFigures(off);
        return !statsOn.empty() && statsOn == statsOff;
    }, 20000)) << statsOn << "\n  vs\n" << statsOff;

    // HEAD of every page shape, as the road takes it or leaves it to the
    // fiber, by an HTTP/1.1, an HTTP/1.0 and a gzip client: the head its
    // GET gets (the assembled page's length, or the chunked framing of its
    // compressed form), without a body, and the same bytes on both.
    for (const char *target : pages) {
        const struct {
            const char *kind;
            std::string get;
        } kinds[] = {{"HTTP/1.1", Get(target)},
                     {"HTTP/1.0", "GET " + std::string(target) + " HTTP/1.0\r\nHost: @HOST@\r\n\r\n"},
                     {"gzip", Get(target, "Accept-Encoding: gzip\r\n")}};
        for (const auto &k : kinds) {
            const std::string what = std::string("HEAD of ") + target + " (" + k.kind + ")";
            const Row getRow{"", k.get, {false}, 0};
            const Row headRow{"", "HEAD" + k.get.substr(3), {true}, 0};
            const std::vector<std::string> getOn = Exchange(on, getRow), getOff = Exchange(off, getRow);
            const std::vector<std::string> headOn = Exchange(on, headRow), headOff = Exchange(off, headRow);
            ASSERT_EQ(getOn.size(), 1u) << what;
            ASSERT_EQ(headOn.size(), 1u) << what;
            EXPECT_EQ(getOn, getOff) << what;
            EXPECT_EQ(headOn, headOff) << what;
            const size_t end = getOn[0].find("\r\n\r\n");
            ASSERT_NE(end, std::string::npos) << what;
            EXPECT_EQ(headOn[0], getOn[0].substr(0, end + 4)) << what;
            const bool framed = headOn[0].find("\r\nContent-Length: ") != std::string::npos ||
                                headOn[0].find("\r\nTransfer-Encoding: chunked\r\n") != std::string::npos;
            EXPECT_TRUE(framed || k.kind == std::string("HTTP/1.0")) << what << "\n" << headOn[0];
        }
    }

    // A HEAD of a page not stored yet is its GET's miss: the page is
    // fetched, kept and assembled, and the head is the one the GET that
    // follows gets from the store.
    for (const char *client : {"", "Accept-Encoding: gzip\r\n"}) {
        const std::string target = *client ? "/p/unstored-2" : "/p/unstored-1";
        const Row headRow{"", "HEAD" + Get(target, client).substr(3), {true}, 0}, getRow{"", Get(target, client), {false}, 0};
        const size_t asked = origin.RequestCount();
        const std::vector<std::string> headOn = Exchange(on, headRow), headOff = Exchange(off, headRow);
        const size_t fetched = origin.RequestCount() - asked;
        const std::vector<std::string> getOn = Exchange(on, getRow), getOff = Exchange(off, getRow);
        ASSERT_EQ(headOn.size(), 1u) << target;
        ASSERT_EQ(getOn.size(), 1u) << target;
        EXPECT_EQ(headOn, headOff) << target;
        EXPECT_EQ(getOn, getOff) << target;
        EXPECT_EQ(fetched, 2u) << target << ": the page by each, its fragments already stored";
        EXPECT_EQ(origin.RequestCount() - asked, fetched) << target << ": the GET is a hit";
        // The miss's head and the hit's differ only in the annotation's
        // letters (M, then H).
        auto letters = [](std::string head) {
            const size_t at = head.find(" (T");
            if (at != std::string::npos && at + 3 < head.size()) head.erase(at + 3, 1);
            return head;
        };
        const size_t end = getOn[0].find("\r\n\r\n");
        ASSERT_NE(end, std::string::npos);
        EXPECT_EQ(letters(headOn[0]), letters(getOn[0].substr(0, end + 4))) << target;
    }

    // The same problems reported by both.
    EXPECT_EQ(on.EventProblems().size(), off.EventProblems().size());
    EXPECT_EQ(on.Stop(), 0) << on.Stderr();
    EXPECT_EQ(off.Stop(), 0) << off.Stderr();
    for (const MarlpostServer *s : {&on, &off})
        for (const char *report : {"AddressSanitizer", "runtime error", "ThreadSanitizer"})
            EXPECT_EQ(s->Stderr().find(report), std::string::npos) << s->Stderr();
}

// A fragment's body of a version: its version and target, then filler.
std::string FragmentBody(const std::string &target, int version)
{
    std::string b = "[v=" + std::to_string(version) + ";" + target + ";";
    while (b.size() < 1500) b += static_cast<char>('a' + (b.size() * 7 + static_cast<size_t>(version)) % 26);
    return b + "]";
}

// Pages assembled on four NetUser threads while the MainService thread
// invalidates, lets expire and fetches anew the fragments, whose origin
// changes them: every answer is the template with each fragment one
// version's body whole, never a removed or a mixed one; fragments that
// are not fresh go to the fiber meanwhile; and the server stops with no
// pin or hold left and nothing in use in the memory manager's accounting.
TEST(EsiRoadStress, PagesOnFourThreadsWhileTheirFragmentsChange)
{
    if (!HaveCurl()) GTEST_SKIP() << "curl is not installed";
    ScriptedOrigin origin;
    std::atomic<int> version{1};
    constexpr int kPages = 3, kFragments = 4;
    // Page i includes fragments i and i + 1 (of kFragments), kept a second.
    origin.SetHandler([&](const OriginRequest &q) {
        if (q.target.rfind("/page/", 0) == 0) {
            const int i = std::atoi(q.target.c_str() + 6);
            return OriginResponse{.body = "<p>" + std::to_string(i) + "<esi:include src=\"/frag/" + std::to_string(i) +
                                          "\"/>|<esi:include src=\"/frag/" + std::to_string((i + 1) % kFragments) +
                                          "\"/></p>"}
                .Header("Content-Type", "text/html")
                .Header("Surrogate-Control", "max-age=600, content=\"ESI/1.0\"");
        }
        return OriginResponse{.body = FragmentBody(q.target, version.load())}
            .Header("Content-Type", "text/html")
            .Header("Cache-Control", "max-age=1");
    });
    ASSERT_TRUE(origin.Start());
    MarlpostConfig cfg;
    cfg.origins = {{.id = "o1", .port = origin.Port()}};
    cfg.sites = {{.name = "www.a.com", .origins = {"o1"}, .isDefault = true}};
    cfg.cachingRules = {{.exp = "/page/", .expireSecs = 600}, {.exp = "/", .expireSecs = 1}};
    cfg.securityXml = std::string("<USER TYPE=\"MONITORING\" PASSWORDHASH=\"") + kMonitorHash +
                      "\"/><USER TYPE=\"INVALIDATION\" PASSWORDHASH=\"" + kInvalidatorHash + "\"/>";
    cfg.afterHostsXml = "<TWEAKINFO><TWEAKPARAM NAME=\"NETWORKUSERTHREADS\" VALUE=\"4\"/></TWEAKINFO>";
    MarlpostServer server;
    ASSERT_TRUE(StartWithEsiRoad(server, cfg, true)) << server.startError;
    const std::string host = "www.a.com:" + std::to_string(server.ClientPort());

    // Whether a body is page i with each fragment a version's body whole.
    const auto whole = [&](int i, const std::string &body) {
        const std::string head = "<p>" + std::to_string(i);
        if (body.rfind(head, 0) != 0) return false;
        size_t at = head.size();
        for (int k : {i, (i + 1) % kFragments}) {
            if (k != i && (at >= body.size() || body[at++] != '|')) return false;
            const std::string target = "/frag/" + std::to_string(k);
            if (body.compare(at, 3, "[v=") != 0) return false;
            const int v = std::atoi(body.c_str() + at + 3);
            const std::string f = FragmentBody(target, v);
            if (v < 1 || v > version.load() || body.compare(at, f.size(), f) != 0) return false;
            at += f.size();
        }
        return body.compare(at, std::string::npos, "</p>") == 0;
    };
    constexpr int kClients = 4, kChanges = 8;
    roadstats::PageClients clients(
        server, host, kClients, [](int n, int c) { return "/page/" + std::to_string((n + c) % kPages); },
        [&](const std::string &target, const HttpResponse &r) -> std::string {
            const int i = std::atoi(target.c_str() + 6);
            if (r.status == 200 && whole(i, r.body)) return "";
            return "page " + std::to_string(i) + ": " + std::to_string(r.status) + " " + r.error + " " +
                   r.body.substr(0, 200);
        });
    const uint64_t servedBefore = AnswerCount(server, kServed);
    for (int k = 0; k < kChanges && clients.Wrong() == 0; ++k) {
        ASSERT_TRUE(clients.WaitForMore(200, 120000));
        version.fetch_add(1);
        EXPECT_EQ(InvalidatePage(server, host, "/frag/" + std::to_string(k % kFragments)), 200);
    }
    EXPECT_TRUE(clients.WaitForMore(200, 120000));
    clients.Stop();
    EXPECT_EQ(clients.Wrong(), 0) << clients.Failures();
    // Pages were assembled on the threads, and others (a fragment expired
    // or invalidated) by the fiber.
    EXPECT_GT(AnswerCount(server, kServed), servedBefore);
    EXPECT_GT(AnswerCount(server, "answer not formed on the NetUser thread"), 0u);
    EXPECT_EQ(server.Stop(), 0) << server.Stderr();
    for (const char *report : {"AddressSanitizer", "runtime error", "ThreadSanitizer"})
        EXPECT_EQ(server.Stderr().find(report), std::string::npos) << server.Stderr();
}

// With page assembly's trace reports on, a page's walk reports as it
// goes: a walk begun on the road and then handed to the fiber would report
// twice.  Such pages are the fiber's, each walk reported once, whether or
// not its fragments are fresh.
TEST(EsiRoadTrace, PagesAreTheFibersWhileTheWalkIsTracedAndEachIsReportedOnce)
{
    ScriptedOrigin origin;
    origin.SetHandler(Answer);
    ASSERT_TRUE(origin.Start());
    MarlpostConfig cfg;
    cfg.origins = {{.id = "o1", .port = origin.Port()}};
    cfg.sites = {{.name = "www.a.com", .origins = {"o1"}, .isDefault = true}};
    cfg.cachingRules = {{.exp = "/nc/", .cache = false}, {.exp = "/exp/", .expireSecs = 0}, {.exp = "/", .expireSecs = 600}};
    cfg.securityXml = std::string("<USER TYPE=\"MONITORING\" PASSWORDHASH=\"") + kMonitorHash + "\"/>";
    cfg.verbosity = "TRACE";
    MarlpostServer s;
    ASSERT_TRUE(StartWithEsiRoad(s, cfg, true)) << s.startError;
    const HttpRequest three{.target = "/p/three", .host = "www.a.com:" + std::to_string(s.ClientPort())};
    HttpRequest stale = three;
    stale.target = "/p/stale";
    for (const HttpRequest &q : {three, stale}) ASSERT_EQ(HttpFetch(s.Addr(), s.ClientPort(), q, 20000).status, 200);
    // 11952: a template's walk begins (the page's, one per request).
    const size_t walks = CountEvents(s.EventLog(), 11952);
    const uint64_t fibers = AnswerCount(s, "page assembly");
    constexpr int kRounds = 3;
    for (int i = 0; i < kRounds; ++i)
        for (const HttpRequest &q : {three, stale}) ASSERT_EQ(HttpFetch(s.Addr(), s.ClientPort(), q, 20000).status, 200);
    EXPECT_TRUE(WaitFor([&] { return CountEvents(s.EventLog(), 11952) >= walks + 2 * kRounds; }, 20000));
    EXPECT_EQ(CountEvents(s.EventLog(), 11952), walks + 2 * kRounds) << s.EventLog();
    EXPECT_TRUE(WaitFor([&] { return AnswerCount(s, "page assembly") == fibers + 2 * kRounds; }, 20000))
        << AnswerCount(s, "page assembly") - fibers;
    EXPECT_EQ(s.Stop(), 0) << s.Stderr();
}

}  // namespace
