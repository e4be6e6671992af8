// HTTP caching as RFC 9110 and 9111 describe it, on the real server in
// front of a scripted origin: once with no caching rule (the origin's
// headers decide) and once with a catch-all rule whose expiry comes from
// the headers.  Every row runs twice: each request on a new connection,
// then the whole sequence on one kept-alive connection, so that nothing
// one request leaves behind decides the next.
#include <gtest/gtest.h>

#include <ctime>
#include <functional>
#include <string>
#include <vector>

#include "scenario.h"

namespace {
enum class Rules { kHeaders, kCatchAll };

// "{P}" in a target or a field value is the run's path prefix, "{H}" the
// site's host and port.
struct Step {
    HttpRequest req;
    std::vector<OriginResponse> origin;   // the answers the origin gives (one per request it gets)
    int status = 200;
    std::function<void(const HttpResponse &, const std::vector<OriginRequest> &)> check{};
};

struct Row {
    const char *name;
    Rules rules;
    std::vector<Step> steps;
};

std::string Subst(std::string s, const std::string &prefix, const std::string &host)
{
    for (size_t at; (at = s.find("{P}")) != std::string::npos;) s.replace(at, 3, prefix);
    for (size_t at; (at = s.find("{H}")) != std::string::npos;) s.replace(at, 3, host);
    return s;
}

std::string Date(long offset)
{
    return HttpDate(static_cast<time_t>(time(nullptr) + offset));
}

long Num(const std::string &s) { return s.empty() ? -1 : atol(s.c_str()); }

// The age a Surrogate-Control value gives ("age=N"), -1 when none.
long SurrogateAge(const std::string &v)
{
    for (size_t at = v.find("age="); at != std::string::npos; at = v.find("age=", at + 1))
        if (at == 0 || v[at - 1] == ' ' || v[at - 1] == ',') return atol(v.c_str() + at + 4);
    return -1;
}

struct Road {
    ScriptedOrigin origin;
    MarlpostServer server;
    std::string host;

    bool Start(Rules rules)
    {
        if (!origin.Start()) return false;
        MarlpostConfig cfg;
        cfg.origins = {{.id = "o1", .port = origin.Port()}};
        cfg.sites = {{.name = "www.a.com", .origins = {"o1"}, .isDefault = true}};
        // The surrogate further down of the rows that announce one is this
        // machine, which the configuration trusts as one.
        cfg.securityXml = "<SECURESUBNET ALLOW=\"LIST_OF_IPS\"><IP ADDR=\"127.0.0.1\"/></SECURESUBNET>";
        if (rules == Rules::kHeaders) {
            if (!server.Start(cfg)) return false;
        } else {
            // A rule that caches everything and leaves the lifetime to the
            // origin's headers.
            cfg.cachingRules = {{.exp = "/", .type = "PREFIX", .cache = true, .expireSecs = 600}};
            const bool up = server.StartEdited(cfg, [&](MarlpostConfig &c) {
                std::string xml = c.Xml(server.Home());
                const std::string from = "CLOCKSTART=\"CACHE_ENTRY\" EXPIRESECS=\"600\"";
                const size_t at = xml.find(from);
                if (at == std::string::npos) return std::string();
                return xml.replace(at, from.size(), "CLOCKSTART=\"NONE\"");
            });
            if (!up) return false;
        }
        host = "www.a.com:" + std::to_string(server.ClientPort());
        return true;
    }

    void Run(const Row &row, bool oneConnection)
    {
        const std::string prefix = oneConnection ? "/k" : "/n";
        const std::string mode = oneConnection ? " (one connection)" : " (new connections)";
        HttpClient keep;
        keep.timeoutMs = 10000;
        if (oneConnection) {
            ASSERT_TRUE(keep.Connect(server.Addr(), server.ClientPort()));
        }
        for (size_t i = 0; i < row.steps.size(); ++i) {
            const Step &s = row.steps[i];
            const std::string label = std::string(row.name) + mode + " step " + std::to_string(i + 1);
            const size_t before = origin.RequestCount();
            for (OriginResponse o : s.origin) {
                for (auto &h : o.headers) h.second = Subst(h.second, prefix, host);
                origin.Push(o);
            }
            HttpRequest q = s.req;
            q.target = Subst(q.target, prefix, host);
            q.host = host;
            for (auto &h : q.headers) h.second = Subst(h.second, prefix, host);
            const bool head = q.method == "HEAD";
            HttpResponse a;
            if (oneConnection) {
                ASSERT_TRUE(keep.Send(q)) << label;
                a = keep.Read(head);
            } else {
                a = HttpFetch(server.Addr(), server.ClientPort(), q, 10000);
            }
            ASSERT_TRUE(a.ok()) << label << ": " << a.error;
            EXPECT_EQ(a.status, s.status) << label << "\n" << a.raw;
            EXPECT_EQ(origin.RequestCount() - before, s.origin.size()) << label << "\n" << a.raw;
            if (s.check) {
                SCOPED_TRACE(label + "\n" + a.raw);
                s.check(a, origin.Requests());
            }
            if (oneConnection) {
                ASSERT_FALSE(keep.peerClosed()) << label << ": the connection was closed";
            }
        }
    }
};

HttpRequest Get(const std::string &target, const HeaderList &headers = {})
{
    return HttpRequest{.target = target, .headers = headers};
}

OriginResponse Answer(const HeaderList &headers, const std::string &body = "body", int status = 200)
{
    return OriginResponse{.status = status, .headers = headers, .body = body};
}

const HeaderList kFresh = {{"Cache-Control", "max-age=600"}};
const char kCapability[] = "down=\"Surrogate/1.0\"";

// 1. A request starts from nothing the previous one set.
Row PerRequestState()
{
    const std::string lm = Date(-86400);
    return {"per-request state", Rules::kHeaders, {
        {Get("{P}/p1"), {Answer({{"Cache-Control", "max-age=600"}, {"ETag", "\"v1\""}, {"Last-Modified", lm}}, "one")}, 200},
        // A fresh hit answers the client's own validators.
        {Get("{P}/p1", {{"If-None-Match", "\"v1\""}, {"If-Modified-Since", lm}}), {}, 304,
         [](const HttpResponse &a, const std::vector<OriginRequest> &) {
             EXPECT_EQ(a.Header("ETag"), "\"v1\"");
             EXPECT_TRUE(a.body.empty());
         }},
        {Get("{P}/p1"), {}, 200, [](const HttpResponse &a, const std::vector<OriginRequest> &) { EXPECT_EQ(a.body, "one"); }},
        // Two documents of different ages for a surrogate further down.
        {Get("{P}/p2", {{"Surrogate-Capability", kCapability}}),
         {Answer({{"Surrogate-Control", "max-age=600, age=300"}}, "two")}, 200},
        {Get("{P}/p3", {{"Surrogate-Capability", kCapability}}), {Answer({{"Surrogate-Control", "max-age=600"}}, "three")},
         200},
        {Get("{P}/p2", {{"Surrogate-Capability", kCapability}}), {}, 200,
         [](const HttpResponse &a, const std::vector<OriginRequest> &) {
             const long age = SurrogateAge(a.Header("Surrogate-Control"));
             EXPECT_GE(age, 300);
             EXPECT_LT(age, 330);
             EXPECT_GE(Num(a.Header("Age")), 300);
         }},
        {Get("{P}/p3", {{"Surrogate-Capability", kCapability}}), {}, 200,
         [](const HttpResponse &a, const std::vector<OriginRequest> &) {
             const long age = SurrogateAge(a.Header("Surrogate-Control"));
             EXPECT_GE(age, 0);
             EXPECT_LT(age, 30);
         }},
    }};
}

// 2. A 304 from the origin updates the stored head.
Row ValidationUpdatesHead(Rules rules)
{
    const std::string expires = Date(3600);
    auto updated = [expires](const HttpResponse &a, const std::vector<OriginRequest> &) {
        EXPECT_EQ(a.body, "stored body");
        EXPECT_EQ(a.Header("Cache-Control"), "max-age=600");
        EXPECT_EQ(a.Header("Expires"), expires);
        EXPECT_EQ(a.Header("X-Extra"), "two");
        EXPECT_EQ(a.Count("X-Extra"), 1u);
        EXPECT_EQ(a.Header("Content-Length"), "11");
        EXPECT_EQ(a.Header("ETag"), "\"e1\"");
        // Past many other names, a field the 304 repeats keeps every value.
        EXPECT_EQ(a.Count("X-Rep"), 2u);
        EXPECT_EQ(a.Header("X-N69"), "69");
    };
    auto head304 = [expires] {
        HeaderList h = {{"Cache-Control", "max-age=600"}, {"Expires", expires}, {"ETag", "\"e1\""}, {"X-Extra", "two"}};
        for (int i = 0; i < 70; ++i) h.push_back({"X-N" + std::to_string(i), std::to_string(i)});
        h.push_back({"X-Rep", "a"});
        h.push_back({"X-Rep", "b"});
        return h;
    };
    return {"304 updates the stored head", rules, {
        {Get("{P}/v"), {Answer({{"Cache-Control", "max-age=0"}, {"Expires", Date(-60)}, {"ETag", "\"e1\""},
                                 {"X-Extra", "one"}}, "stored body")}, 200},
        // Stale at once: validated, and the 304's fields replace the stored ones.
        {Get("{P}/v"), {OriginResponse{.status = 304, .headers = head304()}},
         200,
         [updated](const HttpResponse &a, const std::vector<OriginRequest> &o) {
             EXPECT_EQ(o.back().Header("If-None-Match"), "\"e1\"");
             updated(a, o);
         }},
        // Fresh now, from the updated copy.
        {Get("{P}/v"), {}, 200, updated},
    }};
}

// 3. The origin's connection fields are neither stored nor passed on.
Row HopByHop()
{
    auto clean = [](const HttpResponse &a, const std::vector<OriginRequest> &) {
        for (const char *n : {"X-Secret", "Proxy-Connection", "Upgrade", "Trailer", "TE", "X-Other"})
            EXPECT_FALSE(a.Has(n)) << n;
        EXPECT_EQ(a.Header("X-Kept"), "k");
        EXPECT_EQ(a.Header("Connection").find("X-Secret"), std::string::npos);
        EXPECT_EQ(a.body, "hop");
    };
    return {"hop-by-hop fields", Rules::kHeaders, {
        {Get("{P}/h"), {Answer({{"Cache-Control", "max-age=600"}, {"Connection", "X-Secret, x-other"},
                                 {"X-Secret", "s"}, {"X-Other", "o"}, {"Keep-Alive", "timeout=5"},
                                 {"Proxy-Connection", "keep-alive"}, {"Upgrade", "h2c"}, {"Trailer", "X-T"},
                                 {"TE", "trailers"}, {"X-Kept", "k"}}, "hop")}, 200, clean},
        {Get("{P}/h"), {}, 200, clean},
    }};
}

// 4. Every answer from the cache says how old it is.
Row AgeField(Rules rules)
{
    return {"Age", rules, {
        // The origin's Age advanced by the second its answer took.
        {Get("{P}/a1"), {OriginResponse{.headers = {{"Cache-Control", "max-age=600"}, {"Age", "100"}}, .body = "a",
                                        .delayMs = 1200}}, 200,
         [](const HttpResponse &a, const std::vector<OriginRequest> &) {
             EXPECT_GE(Num(a.Header("Age")), 101);
             EXPECT_LT(Num(a.Header("Age")), 130);
         }},
        {Get("{P}/a1"), {}, 200, [](const HttpResponse &a, const std::vector<OriginRequest> &) {
             EXPECT_GE(Num(a.Header("Age")), 101);
             EXPECT_LT(Num(a.Header("Age")), 130);
         }},
        {Get("{P}/a2"), {Answer(kFresh, "b")}, 200},
        {Get("{P}/a2"), {}, 200, [](const HttpResponse &a, const std::vector<OriginRequest> &) {
             EXPECT_GE(Num(a.Header("Age")), 0);
             EXPECT_LT(Num(a.Header("Age")), 30);
         }},
        // Without Age the apparent age from Date counts.
        {Get("{P}/a3"), {Answer({{"Cache-Control", "max-age=600"}, {"Date", Date(-200)}}, "c")}, 200},
        {Get("{P}/a3"), {}, 200, [](const HttpResponse &a, const std::vector<OriginRequest> &) {
             EXPECT_GE(Num(a.Header("Age")), 199);
             EXPECT_LT(Num(a.Header("Age")), 260);
         }},
    }};
}

// 5. Freshness by the current age, Expires read against Date.
Row Freshness(Rules rules)
{
    return {"freshness", rules, {
        // Older than its max-age on arrival: stale, the next GET asks again.
        {Get("{P}/f1"), {Answer({{"Cache-Control", "max-age=60"}, {"Age", "120"}})}, 200},
        {Get("{P}/f1"), {Answer(kFresh, "renewed")}, 200},
        {Get("{P}/f1"), {}, 200, [](const HttpResponse &a, const std::vector<OriginRequest> &) { EXPECT_EQ(a.body, "renewed"); }},
        {Get("{P}/f2"), {Answer({{"Cache-Control", "max-age=60"}, {"Date", Date(-120)}})}, 200},
        {Get("{P}/f2"), {Answer(kFresh)}, 200},
        // An origin clock an hour ahead: Expires equal to Date is no lifetime.
        {Get("{P}/f3"), {Answer({{"Date", Date(3600)}, {"Expires", Date(3600)}})}, 200},
        {Get("{P}/f3"), {Answer(kFresh)}, 200},
        // A max-age beyond 31 bits is a very long one.
        {Get("{P}/f4"), {Answer({{"Cache-Control", "max-age=2147483648"}}, "long")}, 200},
        {Get("{P}/f4"), {}, 200},
        {Get("{P}/f5"), {Answer({{"Cache-Control", "max-age=99999999999999"}}, "longer")}, 200},
        {Get("{P}/f5"), {}, 200, [](const HttpResponse &a, const std::vector<OriginRequest> &) { EXPECT_EQ(a.body, "longer"); }},
    }};
}

// 6. Unsafe methods make the stored answers of their URIs obsolete.
Row UnsafeMethods(Rules rules)
{
    std::vector<Step> s;
    const char *paths[] = {"x", "loc", "cl", "other", "y", "z", "w", "e"};
    for (const char *p : paths) s.push_back({Get(std::string("{P}/u/") + p), {Answer(kFresh, p)}, 200});
    for (const char *p : paths) s.push_back({Get(std::string("{P}/u/") + p), {}, 200});
    auto unsafe = [](const char *method, const char *path, const OriginResponse &o, int status) {
        HttpRequest r{.method = method, .target = std::string("{P}/u/") + path, .body = "data"};
        return Step{r, {o}, status};
    };
    // The target, its Location and its Content-Location (same host) go.
    s.push_back(unsafe("POST", "x", Answer({{"Location", "{P}/u/loc"}, {"Content-Location", "http://{H}{P}/u/cl"}}, "", 201),
                       201));
    // A Location on another host leaves this host's copy alone.
    s.push_back(unsafe("PUT", "y", Answer({{"Location", "http://elsewhere.example{P}/u/other"}}, "", 204), 204));
    s.push_back(unsafe("DELETE", "z", Answer({}, "gone"), 200));
    s.push_back(unsafe("PATCH", "w", Answer({}, "patched"), 200));
    // An error changes nothing.
    s.push_back(unsafe("POST", "e", Answer({}, "failed", 500), 500));
    for (const char *p : {"x", "loc", "cl", "y", "z", "w"}) s.push_back({Get(std::string("{P}/u/") + p), {Answer(kFresh, "new")}, 200});
    for (const char *p : {"other", "e"}) s.push_back({Get(std::string("{P}/u/") + p), {}, 200});
    return {"unsafe methods invalidate", rules, s};
}

// 7. Surrogate-Control directives aimed at another device are not ours.
Row TargetedDirectives()
{
    return {"targeted Surrogate-Control", Rules::kHeaders, {
        {Get("{P}/s1"), {Answer({{"Surrogate-Control", "max-age=600;otherdev"}})}, 200},
        {Get("{P}/s1"), {Answer({})}, 200},
        {Get("{P}/s2"), {Answer({{"Surrogate-Control", "max-age=600;tvrn"}})}, 200},
        {Get("{P}/s2"), {}, 200},
        {Get("{P}/s3"), {Answer({{"Surrogate-Control", "no-store;otherdev"}, {"Cache-Control", "max-age=600"}})}, 200},
        {Get("{P}/s3"), {}, 200},
        {Get("{P}/s4"), {Answer({{"Surrogate-Control", "no-store;tvrn"}, {"Cache-Control", "max-age=600"}})}, 200},
        {Get("{P}/s4"), {Answer({})}, 200},
        {Get("{P}/s5"), {Answer({{"Surrogate-Control", "content=\"ESI/1.0\";otherdev, max-age=600"}}, "plain")}, 200},
        {Get("{P}/s5"), {}, 200, [](const HttpResponse &a, const std::vector<OriginRequest> &) { EXPECT_EQ(a.body, "plain"); }},
    }};
}

// 8. A rule that says cache still keeps one user's answer from others.
Row RuleSafety()
{
    const HeaderList auth = {{"Authorization", "Basic dXNlcjpwdw=="}};
    return {"caching rule keeps private answers private", Rules::kCatchAll, {
        {Get("{P}/z1", auth), {Answer(kFresh, "mine")}, 200},
        {Get("{P}/z1"), {Answer(kFresh, "anyone")}, 200,
         [](const HttpResponse &a, const std::vector<OriginRequest> &) { EXPECT_EQ(a.body, "anyone"); }},
        {Get("{P}/z2", auth), {Answer({{"Cache-Control", "public, max-age=600"}}, "shared")}, 200},
        {Get("{P}/z2"), {}, 200, [](const HttpResponse &a, const std::vector<OriginRequest> &) { EXPECT_EQ(a.body, "shared"); }},
        {Get("{P}/z3", auth), {Answer({{"Cache-Control", "s-maxage=600"}}, "shared")}, 200},
        {Get("{P}/z3"), {}, 200},
        {Get("{P}/z4", auth), {Answer({{"Cache-Control", "max-age=600, must-revalidate"}}, "shared")}, 200},
        {Get("{P}/z4"), {}, 200},
        // A Vary no rule keys is not stored; Accept-Encoding is keyed.
        {Get("{P}/z5", {{"User-Agent", "one"}}), {Answer({{"Cache-Control", "max-age=600"}, {"Vary", "User-Agent"}}, "one")},
         200},
        {Get("{P}/z5", {{"User-Agent", "two"}}), {Answer({{"Cache-Control", "max-age=600"}, {"Vary", "User-Agent"}}, "two")},
         200, [](const HttpResponse &a, const std::vector<OriginRequest> &) { EXPECT_EQ(a.body, "two"); }},
        {Get("{P}/z6"), {Answer({{"Cache-Control", "max-age=600"}, {"Vary", "Accept-Encoding"}})}, 200},
        {Get("{P}/z6"), {}, 200},
    }};
}

std::vector<Row> Rows()
{
    std::vector<Row> rows = {PerRequestState(), HopByHop(), TargetedDirectives(), RuleSafety()};
    for (Rules r : {Rules::kHeaders, Rules::kCatchAll}) {
        rows.push_back(ValidationUpdatesHead(r));
        rows.push_back(AgeField(r));
        rows.push_back(Freshness(r));
        rows.push_back(UnsafeMethods(r));
    }
    return rows;
}

class RfcCaching : public ::testing::TestWithParam<size_t> {};

TEST_P(RfcCaching, RowOnNewAndOneConnection)
{
    const Row row = Rows()[GetParam()];
    SCOPED_TRACE(std::string(row.name) + (row.rules == Rules::kHeaders ? ", no caching rule" : ", catch-all rule"));
    Road r;
    ASSERT_TRUE(r.Start(row.rules)) << r.server.startError;
    r.Run(row, false);
    r.Run(row, true);
    EXPECT_TRUE(r.server.EventProblems().empty()) << r.server.EventLog();
    EXPECT_EQ(r.server.Stop(), 0);
}

INSTANTIATE_TEST_SUITE_P(Rows, RfcCaching, ::testing::Range<size_t>(0, 12), [](const testing::TestParamInfo<size_t> &i) {
    const Row row = Rows()[i.param];
    std::string n;
    for (const char *p = row.name; *p; ++p) n += isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
    return n + (row.rules == Rules::kHeaders ? "_headers" : "_rule");
});
}  // namespace
