// Cache keys against the requests the origin receives: two spellings of a
// URI share one cached document only when the origin cannot tell them
// apart, so what a client gets never depends on which spelling came first.
#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

#include "scenario.h"

namespace {
// The resource a strict origin serves for a target: escapes of unreserved
// characters mean the characters themselves (they are the same URI);
// every other escape, every slash and every dot segment names what it
// says.
std::string Resource(const std::string &target)
{
    std::string out;
    for (size_t i = 0; i < target.size(); ++i) {
        if (target[i] == '%' && i + 2 < target.size() && isxdigit(static_cast<unsigned char>(target[i + 1])) &&
            isxdigit(static_cast<unsigned char>(target[i + 2]))) {
            const char c = static_cast<char>(std::stoi(target.substr(i + 1, 2), nullptr, 16));
            if (isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' || c == '~') {
                out += c;
                i += 2;
                continue;
            }
        }
        out += target[i];
    }
    return out;
}

std::string Body(const std::string &target) { return "resource " + Resource(target); }

// Each pair is tried in both orders on the same server; "@" becomes a
// name of its own for every order, so that no order finds the other's
// documents.
struct Pair {
    const char *first, *second;
    bool oneDocument;   // the origin cannot tell them apart
};
const Pair kPairs[] = {
    {"/@/a%2fb", "/@/a/b", false},
    {"/@/a%2Fb", "/@/a/b", false},
    {"/@/x%2fy", "/@/x%2Fy", false},
    {"//@", "/@", false},
    {"/@//b", "/@/b", false},
    {"/@/./b", "/@/b", false},
    {"/@/c/../b", "/@/b", false},
    {"/@/%2e/b", "/@/./b", false},
    {"/@/p+q", "/@/p%20q", false},
    {"/@/s?x=a%26y=b", "/@/s?x=a&y=b", false},
    {"/@/s?x=a%3Dy", "/@/s?x=a=y", false},
    {"/@/%41b", "/@/Ab", true},
    {"/@/a%7e%5F", "/@/a~_", true},
    {"/@/s?v=%61", "/@/s?v=a", true},
};

std::string Named(const char *form, const std::string &name)
{
    std::string s = form;
    s.replace(s.find('@'), 1, name);
    return s;
}
}  // namespace

// A document is cached under a key that agrees with the target the origin
// gets: forms the origin may treat as different documents are cached
// apart, and each client gets the origin's answer for its own target.
TEST(CacheKeyForms, SecondFormGetsItsOwnResource)
{
    ScriptedOrigin origin;
    ASSERT_TRUE(origin.Start());
    origin.SetHandler([](const OriginRequest &rq) {
        OriginResponse r;
        r.body = Body(rq.target);
        return r;
    });
    MarlpostConfig cfg;
    cfg.origins = {{.id = "o1", .port = origin.Port()}};
    cfg.sites = {{.name = "www.a.com", .origins = {"o1"}, .isDefault = true}};
    cfg.cachingRules = {{.exp = "/", .type = "PREFIX", .cache = true, .expireSecs = 600}};
    MarlpostServer server;
    ASSERT_TRUE(server.Start(cfg)) << server.startError;
    const std::string host = "www.a.com:" + std::to_string(server.ClientPort());
    auto get = [&](const std::string &target) {
        return HttpFetch(server.Addr(), server.ClientPort(), HttpRequest{.target = target, .host = host}, 10000);
    };

    int n = 0;
    for (const Pair &p : kPairs) {
        for (int order = 0; order < 2; ++order) {
            const std::string name = "k" + std::to_string(n++);
            const std::string a = Named(order ? p.second : p.first, name);
            const std::string b = Named(order ? p.first : p.second, name);
            const std::string what = a + " then " + b;
            const size_t before = origin.RequestCount();

            HttpResponse ra = get(a);
            ASSERT_TRUE(ra.ok()) << what << ": " << ra.error;
            EXPECT_EQ(ra.status, 200) << what;
            EXPECT_EQ(ra.body, Body(a)) << what;
            HttpResponse rb = get(b);
            ASSERT_TRUE(rb.ok()) << what << ": " << rb.error;
            EXPECT_EQ(rb.status, 200) << what;
            EXPECT_EQ(rb.body, Body(b)) << what << ": the second form got another resource";

            // The origin saw each target as the client wrote it; the
            // second only when the two are cached apart.
            const std::vector<OriginRequest> seen = origin.Requests();
            const size_t fetched = seen.size() - before;
            EXPECT_EQ(fetched, p.oneDocument ? 1u : 2u) << what;
            if (fetched != (p.oneDocument ? 1u : 2u)) continue;
            EXPECT_EQ(seen[before].target, a) << what;
            if (!p.oneDocument) {
                EXPECT_EQ(seen[before + 1].target, b) << what;
            }

            // Both are cached now: each form is answered here again.
            HttpResponse again = get(a);
            ASSERT_TRUE(again.ok()) << what << ": " << again.error;
            EXPECT_EQ(again.body, Body(a)) << what;
            EXPECT_EQ(origin.RequestCount(), seen.size()) << what << ": the repeat is a hit";
        }
    }
    EXPECT_EQ(server.Stop(), 0);
    EXPECT_TRUE(server.EventProblems().empty()) << server.EventLog();
}

// POST bodies in the key follow the same rule: a body whose escapes the
// origin may read as other parameters is cached apart.
TEST(CacheKeyForms, PostBodiesAreKeyedAsTheOriginGetsThem)
{
    ScriptedOrigin origin;
    ASSERT_TRUE(origin.Start());
    origin.SetHandler([](const OriginRequest &rq) {
        OriginResponse r;
        r.body = Body(rq.target + "?" + rq.body);
        return r;
    });
    MarlpostConfig cfg;
    cfg.origins = {{.id = "o1", .port = origin.Port()}};
    cfg.sites = {{.name = "www.a.com", .origins = {"o1"}, .isDefault = true}};
    cfg.cachingRules = {{.exp = "/", .type = "PREFIX", .cache = true, .expireSecs = 600}};
    MarlpostServer server;
    ASSERT_TRUE(server.StartEdited(cfg, [&](MarlpostConfig &c) {
        std::string xml = c.Xml(server.Home());
        const std::string sel = "EXP=\"/\"/></SELECTORS>";
        const size_t at = xml.find(sel);
        if (at == std::string::npos) return std::string();
        return xml.replace(at, sel.size(), "EXP=\"/\"/><HTTPMETHODS POST=\"YES\"/></SELECTORS>");
    })) << server.startError;
    const std::string host = "www.a.com:" + std::to_string(server.ClientPort());
    auto post = [&](const std::string &target, const std::string &body) {
        HttpRequest rq{.method = "POST", .target = target, .host = host, .body = body};
        rq.Header("Content-Type", "application/x-www-form-urlencoded");
        return HttpFetch(server.Addr(), server.ClientPort(), rq, 10000);
    };
    const Pair pairs[] = {
        {"x=a%26y=b", "x=a&y=b", false},
        {"x=a%3Dy", "x=a=y", false},
        {"x=a+b", "x=a%20b", false},
        {"x=%41", "x=A", true},
    };
    int n = 0;
    for (const Pair &p : pairs) {
        for (int order = 0; order < 2; ++order) {
            const std::string target = "/form" + std::to_string(n++);
            const std::string a = order ? p.second : p.first, b = order ? p.first : p.second;
            const std::string what = target + " " + a + " then " + b;
            const size_t before = origin.RequestCount();
            HttpResponse ra = post(target, a);
            ASSERT_TRUE(ra.ok()) << what << ": " << ra.error;
            EXPECT_EQ(ra.body, Body(target + "?" + a)) << what;
            HttpResponse rb = post(target, b);
            ASSERT_TRUE(rb.ok()) << what << ": " << rb.error;
            EXPECT_EQ(rb.body, Body(target + "?" + b)) << what << ": the second body got another answer";
            HttpResponse again = post(target, a);
            ASSERT_TRUE(again.ok()) << what << ": " << again.error;
            EXPECT_EQ(again.body, Body(target + "?" + a)) << what;
            EXPECT_EQ(origin.RequestCount() - before, p.oneDocument ? 1u : 2u) << what;
        }
    }
    EXPECT_EQ(server.Stop(), 0);
    EXPECT_TRUE(server.EventProblems().empty()) << server.EventLog();
}

// The global rules' TREATPARAMETERSASSET and SORTPARAMETERSBYNAMEONLY: as a
// set, two orders of the same parameters are one document (by name only,
// parameters of one name keep their order; otherwise they are ordered by
// value too); not as a set, every order is a document of its own.
TEST(CacheKeyForms, ParameterOrderFollowsTheRulesSettings)
{
    struct Row {
        const char *asSet, *byName, *first, *second;
        size_t fetches;
    } rows[] = {
        {"YES", "YES", "/p?b=2&a=1", "/p?a=1&b=2", 1},
        {"NO", "YES", "/p?b=2&a=1", "/p?a=1&b=2", 2},
        {"YES", "NO", "/p?a=2&a=1", "/p?a=1&a=2", 1},
        {"YES", "YES", "/p?a=2&a=1", "/p?a=1&a=2", 2},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(std::string(row.asSet) + " " + row.byName + " " + row.first);
        ScriptedOrigin origin;
        ASSERT_TRUE(origin.Start());
        origin.SetHandler([](const OriginRequest &q) { return OriginResponse{.body = "doc " + q.target}; });
        MarlpostConfig cfg;
        cfg.origins = {{.id = "o1", .port = origin.Port()}};
        cfg.sites = {{.name = "www.a.com", .origins = {"o1"}, .isDefault = true}};
        cfg.cachingRules = {{.exp = "/", .expireSecs = 600}};
        MarlpostServer server;
        ASSERT_TRUE(server.StartEdited(cfg, [&](MarlpostConfig &c) {
            std::string xml = c.Xml(server.Home());
            const std::string from = "<GLOBALCACHINGRULES>";
            const size_t at = xml.find(from);
            if (at == std::string::npos) return std::string();
            return xml.replace(at, from.size(),
                               std::string("<GLOBALCACHINGRULES TREATPARAMETERSASSET=\"") + row.asSet +
                                   "\" SORTPARAMETERSBYNAMEONLY=\"" + row.byName + "\">");
        })) << server.startError;
        const std::string host = "www.a.com:" + std::to_string(server.ClientPort());
        for (const char *t : {row.first, row.second}) {
            HttpResponse r = HttpFetch(server.Addr(), server.ClientPort(), HttpRequest{.target = t, .host = host}, 10000);
            ASSERT_TRUE(r.ok()) << t << ": " << r.error;
            EXPECT_EQ(r.status, 200) << t;
        }
        EXPECT_EQ(origin.Requests().size(), row.fetches);
        EXPECT_EQ(server.Stop(), 0);
    }
}
