// The head of a hit formed once per stored list (on unless
// MARLPOST_STORED_HEAD=0): for a table of stored heads and of requests
// that the response processors treat each their own way, the answers and
// the access-log lines of a server that takes the lines every hit sends
// alike from the formed head are the same bytes as those of a server that
// forms every line for every hit, with the hit road on and off, with the
// annotation on and off, before and after configuration rereads.  The
// formed heads are made while hits arrive (at the request that stored a
// page where its pool has the room, else when hits ask for them).  Two servers run side by side, so that the copies they serve are
// of the same age; only the clock's fields may move between them.
#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "scenario.h"

namespace {

const char kMonitorHash[] = "d5fe40111180141162a266917bd947890daffcb6";   // SHA-1 of "op-pass-7"
const char kAdminGood[] = "Basic YWRtaW5pc3RyYXRvcjpvcC1wYXNzLTc=";     // administrator:op-pass-7
const char kLastModified[] = "Sun, 06 Nov 1994 08:49:37 GMT";



// The stored heads: each page's path names the shape its origin gives it.
OriginResponse Page(const OriginRequest &q)
{
    const std::string &t = q.target;
    OriginResponse a{.body = "page " + t + std::string(1500, 'x')};
    if (t == "/s/gzip") {
        // Compressible and kept compressed: a client without gzip gets the
        // decompressed copy.
        a.Header("Content-Type", "text/html").Header("ETag", "\"g1\"").Header("Last-Modified", kLastModified);
        a.body = "<html><body>" + std::string(3000, 'y') + "</body></html>";
        return a;
    }
    a.Header("Content-Type", "text/plain");
    if (t != "/s/bare") a.Header("ETag", "\"v1\"").Header("Last-Modified", kLastModified);
    a.Header("Content-Disposition", "inline");
    if (t == "/s/server") a.Header("Server", "origin-x/2.0");
    if (t == "/s/age") a.Header("Age", "5");
    if (t == "/s/surrogate")
        a.Header("Surrogate-Control", "max-age=60").Header("X-Between", "one").Header("Surrogate-Key", "k1 k2");
    if (t == "/s/many")
        a.Header("cache-control", "public").Header("X-One", "1").Header("Cache-Control", "max-age=600")
            .Header("X-Three", "3").Header("X-Two", std::string(300, 'z'));
    if (t == "/s/empty") a.body.clear();
    if (t == "/s/big") a.body = std::string(70000, 'b');
    if (t == "/s/chunked") {
        a.framing = OriginFraming::kChunked;
        a.chunkSize = 500;
    }
    return a;
}

const char *const kPages[] = {"/s/plain", "/s/bare", "/s/server", "/s/age", "/s/surrogate",
                              "/s/many",  "/s/empty", "/s/big",   "/s/chunked", "/s/gzip"};

// One exchange on one connection: the requests sent one after another
// (each answer read before the next is sent), which of them are HEAD.
struct Exchange {
    const char *name;
    std::vector<std::string> requests;
    std::vector<bool> heads;
};

std::string Get(const std::string &target, const std::string &extra = "", const char *version = "HTTP/1.1")
{
    return "GET " + target + " " + version + "\r\nHost: @HOST@\r\n" + extra + "\r\n";
}

std::vector<Exchange> Exchanges(const std::string &p)
{
    const std::string g = Get(p);
    return {
        {"hits on a kept connection", {g, g, g}, {false, false, false}},
        {"a HEAD between hits", {g, "HEAD " + p + " HTTP/1.1\r\nHost: @HOST@\r\n\r\n", g}, {false, true, false}},
        {"an If-None-Match that matches", {g, Get(p, "If-None-Match: \"v1\"\r\n"), g}, {false, false, false}},
        {"an If-None-Match that does not", {g, Get(p, "If-None-Match: \"v9\"\r\n"), g}, {false, false, false}},
        {"an If-Modified-Since", {g, Get(p, std::string("If-Modified-Since: ") + kLastModified + "\r\n"), g},
         {false, false, false}},
        {"gzip taken", {g, Get(p, "Accept-Encoding: gzip\r\n"), g}, {false, false, false}},
        {"a range", {g, Get(p, "Range: bytes=2-11\r\n"), g}, {false, false, false}},
        {"HTTP/1.0 kept alive",
         {Get(p, "Connection: keep-alive\r\n", "HTTP/1.0"), Get(p, "Connection: keep-alive\r\n", "HTTP/1.0")},
         {false, false}},
        {"HTTP/1.0", {Get(p, "", "HTTP/1.0")}, {false}},
        {"a hit that closes", {g, Get(p, "Connection: close\r\n")}, {false, false}},
        {"a client that names its connection", {Get(p, "Connection: Keep-Alive\r\nUser-Agent: probe/1\r\n")}, {false}},
    };
}

// The road on or off, the annotation on or off.
class FormedHead : public ::testing::TestWithParam<std::tuple<bool, bool>> {
protected:
    ScriptedOrigin origin;
    MarlpostServer formed, lineByLine;

    MarlpostConfig Config(const std::string &verbosity = "NOTIFICATION") const
    {
        const bool annotation = std::get<1>(GetParam());
        MarlpostConfig cfg;
        cfg.origins = {{.id = "o1", .port = origin.Port()}};
        cfg.sites = {{.name = "www.a.com", .origins = {"o1"}, .isDefault = true}};
        cfg.cachingRules = {{.exp = "/", .expireSecs = 600}};
        // Without the annotation the Server line is the origin's own, or
        // the cache's token.
        cfg.securityXml = std::string("<USER TYPE=\"MONITORING\" PASSWORDHASH=\"") + kMonitorHash + "\"/>" +
                          (annotation ? "" : "<DEBUGINFO HEADER=\"NO\"/>");
        cfg.afterHostsXml = "<TWEAKINFO><TWEAKPARAM NAME=\"NETWORKUSERTHREADS\" VALUE=\"2\"/></TWEAKINFO>";
        cfg.verbosity = verbosity;
        return cfg;
    }

    // Starts with the road as the test's parameter says and the formed
    // heads on or off, the test's own environment left as it was.
    bool Start(MarlpostServer &s, bool formedHeads)
    {
        const char *outer = getenv("MARLPOST_STORED_HEAD");
        const std::string kept = outer ? outer : "";
        setenv("MARLPOST_STORED_HEAD", formedHeads ? "1" : "0", 1);
        const bool started = StartWithRoad(s, Config(), std::get<0>(GetParam()));
        if (outer) setenv("MARLPOST_STORED_HEAD", kept.c_str(), 1);
        else unsetenv("MARLPOST_STORED_HEAD");
        return started;
    }

    void SetUp() override
    {
        ASSERT_TRUE(origin.Start());
        origin.SetHandler(Page);
        ASSERT_TRUE(Start(formed, true)) << formed.startError;
        ASSERT_TRUE(Start(lineByLine, false)) << lineByLine.startError;
    }

    std::string Host(const MarlpostServer &s) const { return "www.a.com:" + std::to_string(s.ClientPort()); }

    std::vector<std::string> Run(MarlpostServer &s, const Exchange &e)
    {
        std::vector<std::string> out;
        HttpClient c;
        if (!c.Connect(s.Addr(), s.ClientPort())) return {"no connection"};
        for (size_t i = 0; i < e.requests.size(); ++i) {
            std::string r = e.requests[i];
            for (size_t at = r.find("@HOST@"); at != std::string::npos; at = r.find("@HOST@")) r.replace(at, 6, Host(s));
            if (!c.Send(r)) return out.push_back("send failed"), out;
            HttpResponse a = c.Read(e.heads[i]);
            if (!a.ok()) return out.push_back("read failed: " + a.error), out;
            out.push_back(MaskedClockFields(a.raw));
        }
        return out;
    }

    // A reread of the configuration on both, with the event log's level
    // changed (a setting a reread applies in place).
    void Reread(const std::string &verbosity)
    {
        for (MarlpostServer *s : {&formed, &lineByLine}) {
            MarlpostConfig next = Config(verbosity);
            next.clientPorts = s->config.clientPorts;
            next.statisticsPort = s->config.statisticsPort;
            next.invalidationPort = s->config.invalidationPort;
            next.adminPort = s->config.adminPort;
            next.afterHostsXml = s->config.afterHostsXml;
            WriteFile(s->ConfigPath(), next.Xml(s->Home()));
            HttpRequest rr{.target = "/config_reread", .host = "stats"};
            rr.Header("Authorization", kAdminGood);
            rr.Header(kAdminRequestHeaderName, "1");
            HttpResponse re = HttpFetch(s->Addr(), s->StatisticsPort(), rr, 120000);
            ASSERT_TRUE(re.ok()) << re.error;
            ASSERT_NE(re.body.find("Dynamic changes applied"), std::string::npos) << re.body;
        }
    }
};
INSTANTIATE_TEST_SUITE_P(RoadAndAnnotation, FormedHead, ::testing::Combine(::testing::Bool(), ::testing::Bool()),
                         [](const auto &info) {
                             return std::string(std::get<0>(info.param) ? "RoadOn" : "RoadOff") +
                                    (std::get<1>(info.param) ? "Annotated" : "NotAnnotated");
                         });

TEST_P(FormedHead, HitsAreTheSameBytesAsHeadsFormedLineByLine)
{
    size_t answers = 0;
    // The page the origin gives an Age: each server adds to it the second
    // or none its own fetch took, so the annotation's lifetime may differ
    // by one between them there, and only there.
    auto run = [&](MarlpostServer &s, const Exchange &e, const std::string &page) {
        std::vector<std::string> v = Run(s, e);
        if (page == "/s/age")
            for (std::string &a : v) MaskAfter(a, ";max-age=", "0123456789", "<lifetime>");
        return v;
    };
    auto compare = [&](const char *round) {
        for (const char *page : kPages)
            for (const Exchange &e : Exchanges(page)) {
                const std::vector<std::string> a = run(formed, e, page), b = run(lineByLine, e, page);
                EXPECT_EQ(a, b) << round << ", " << page << ": " << e.name;
                EXPECT_EQ(a.size(), e.requests.size()) << round << ", " << page << ": " << e.name;
                answers += e.requests.size();
            }
    };
    // The misses that store the pages are compared too.
    for (const char *page : kPages) {
        const Exchange miss{"the miss", {Get(page)}, {false}};
        EXPECT_EQ(run(formed, miss, page), run(lineByLine, miss, page)) << page;
        ++answers;
    }
    // The hits carry the annotation, or not, as configured.
    const Exchange hit{"a hit", {Get("/s/plain")}, {false}};
    const std::vector<std::string> seen = Run(formed, hit);
    EXPECT_EQ(seen, Run(lineByLine, hit));
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].find("(H;max-age=") != std::string::npos, std::get<1>(GetParam())) << seen[0].substr(0, 600);
    ++answers;
    compare("before a reread");
    Reread("TRACE");
    compare("after a reread");
    Reread("NOTIFICATION");
    compare("after a second reread");
    // Every GET after the misses was answered from the store, on each
    // server (a HEAD is passed to the origin).
    std::string asked;
    size_t gets = 0;
    for (const OriginRequest &q : origin.Requests()) {
        asked += q.method + " " + q.target + " ";
        gets += q.method == "GET";
    }
    EXPECT_EQ(gets, 2 * (sizeof kPages / sizeof kPages[0])) << asked;

    auto lines = [](const MarlpostServer &s) { return MaskedLogLines(s.AccessLog(), s.ClientPort()); };
    std::vector<std::string> logFormed, logLines;
    ASSERT_TRUE(WaitFor([&] {
        logFormed = lines(formed);
        logLines = lines(lineByLine);
        return logFormed.size() == logLines.size() && logFormed.size() >= answers;
    }, 20000)) << logFormed.size() << " and " << logLines.size() << " lines for " << answers << " answers";
    EXPECT_EQ(logFormed, logLines);

    // Both stop cleanly, and the kit's check at the stop finds no memory
    // left in use: the formed heads go with their lists.
    EXPECT_EQ(formed.Stop(), 0) << formed.Stderr();
    EXPECT_EQ(lineByLine.Stop(), 0) << lineByLine.Stderr();
    for (const MarlpostServer *s : {&formed, &lineByLine})
        for (const char *report : {"AddressSanitizer", "runtime error", "ThreadSanitizer"})
            EXPECT_EQ(s->Stderr().find(report), std::string::npos) << s->Stderr();
}

}  // namespace
