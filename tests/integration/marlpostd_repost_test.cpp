// The POST-body cache as origins and clients see it on the real server:
// the private key a POST is announced with, what a restoring request
// tells the origin, and the Server annotation of a restore.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "scenario.h"

namespace {
struct RePOSTRoad {
    ScriptedOrigin origin;
    MarlpostServer server;
    std::string host;

    bool Start()
    {
        if (!origin.Start()) return false;
        MarlpostConfig cfg;
        cfg.origins = {{.id = "o1", .port = origin.Port()}};
        cfg.sites = {{.name = "www.a.com", .origins = {"o1"}, .isDefault = true}};
        cfg.cachingRules = {{.exp = "/", .type = "PREFIX", .cache = true, .expireSecs = 600}};
        cfg.beforeSitesXml = "<POSTBODYCACHE ENABLED=\"YES\" MAXAGE=\"60\" MAXCACHEABLESIZE=\"100000\"/>";
        // Debug messages on: the announced keys must stay out of them too.
        cfg.verbosity = "DEBUG";
        if (!server.Start(cfg)) return false;
        host = "www.a.com:" + std::to_string(server.ClientPort());
        return true;
    }
    HttpResponse Send(const std::string &method, const std::string &target, const std::string &body = "",
                      const HeaderList &headers = {})
    {
        HttpRequest r{.method = method, .target = target, .host = host, .headers = headers, .body = body};
        if (!body.empty()) r.Header("Content-Type", "application/x-www-form-urlencoded");
        return HttpFetch(server.Addr(), server.ClientPort(), r, 10000);
    }
};

bool IsHex(const std::string &s)
{
    for (char c : s)
        if (!isxdigit(static_cast<unsigned char>(c))) return false;
    return !s.empty();
}
}  // namespace

// Every POST reaches the origin with a new random private key of this
// cache (128 bits as hex); a request that is no POST carries none, and a
// client's own header of that name never reaches the origin.
TEST(RePOSTHeader, EveryPostIsAnnouncedWithItsOwnKey)
{
    RePOSTRoad r;
    ASSERT_TRUE(r.Start()) << r.server.startError;
    r.origin.SetHandler([](const OriginRequest &rq) { return OriginResponse{.body = rq.method}; });
    const HeaderList forged = {{"Tavrin-Marlpost-RePOST", "private-key=chosen, UID=admin"}};
    std::set<std::string> keys;
    struct Row {
        const char *name, *method, *target;
        bool forge, announced;
    } rows[] = {
        {"post", "POST", "/form", false, true},
        {"post again", "POST", "/form", false, true},
        {"another post", "POST", "/other", false, true},
        {"post with a forged header", "POST", "/form", true, true},
        {"get", "GET", "/page", false, false},
        {"get with a forged header", "GET", "/page2", true, false},
    };
    for (const Row &row : rows) {
        // Bodies of their own: a POST the cache answers itself reaches no origin.
        const size_t before = r.origin.RequestCount();
        HttpResponse a = r.Send(row.method, row.target, std::string(row.method) == "POST" ? std::string("n=") + row.name : "",
                                row.forge ? forged : HeaderList{});
        ASSERT_EQ(r.origin.RequestCount(), before + 1) << row.name;
        ASSERT_TRUE(a.ok()) << row.name << " " << a.error;
        EXPECT_EQ(a.status, 200) << row.name;
        const OriginRequest got = r.origin.Requests().back();
        EXPECT_EQ(HeaderCount(got.headers, "Tavrin-Marlpost-RePOST"), row.announced ? 1u : 0u) << row.name << "\n" << got.raw;
        if (!row.announced) continue;
        const std::string v = got.Header("Tavrin-Marlpost-RePOST");
        const std::string prefix = "cache-ID=0, private-key=";
        ASSERT_EQ(v.rfind(prefix, 0), 0u) << row.name << " " << v;
        const std::string key = v.substr(prefix.size());
        EXPECT_EQ(key.size(), 32u) << row.name << " " << v;
        EXPECT_TRUE(IsHex(key)) << row.name << " " << v;
        EXPECT_TRUE(keys.insert(key).second) << row.name << ": a key was given twice";
        EXPECT_EQ(r.server.EventLog().find(key), std::string::npos) << row.name << ": the key was logged";
    }
    EXPECT_NE(r.server.EventLog().find("private-key=(not shown)"), std::string::npos) << r.server.EventLog();
    EXPECT_EQ(r.server.Stop(), 0);
    EXPECT_TRUE(r.server.EventProblems().empty()) << r.server.EventLog();
}

// The origin keeps a POST under the key the cache announced it with: the
// restore names that key to the origin and gets the annotation letter
// "R"; a restore that finds nothing tells the origin "UID=failed-restore"
// and gets "F".  Neither annotation carries a freshness part, and the key
// never shows in the event log.
TEST(RePOSTHeader, RestoresNameTheirKeyOrTheirFailure)
{
    RePOSTRoad r;
    ASSERT_TRUE(r.Start()) << r.server.startError;
    r.origin.SetHandler([](const OriginRequest &rq) {
        if (rq.target == "/form") {
            const std::string v = rq.Header("Tavrin-Marlpost-RePOST");
            const std::string key = v.substr(v.find("private-key=") + 12);
            return OriginResponse{.status = 302}
                .Header("Location", "/next?tvrn_wx_repost=" + key)
                .Header("Surrogate-Control", "store-POST=" + key);
        }
        return OriginResponse{.body = rq.method + " " + rq.body};
    });
    HttpResponse posted = r.Send("POST", "/form", "user=ann");
    ASSERT_EQ(posted.status, 302) << posted.raw;
    const std::string location = posted.Header("Location");
    const std::string key = location.substr(location.find('=') + 1);
    ASSERT_EQ(key.size(), 32u) << location;
    const std::string target = "/next?tvrn_wx_repost=" + key;
    struct Row {
        const char *name;
        std::string target, header;
        const char *letter, *method;
    } rows[] = {
        {"kept", target, "private-key=" + key + ", UID=", "(R)", "POST"},
        {"taken already", target, "UID=failed-restore", "(F)", "GET"},
        {"never kept", "/next?tvrn_wx_repost=0123456789abcdef0123456789abcdef", "UID=failed-restore", "(F)", "GET"},
    };
    for (const Row &row : rows) {
        HttpResponse a = r.Send("GET", row.target, "", {{"Tavrin-Marlpost-RePOST", "private-key=forged"}});
        ASSERT_TRUE(a.ok()) << row.name << " " << a.error;
        EXPECT_EQ(a.status, 200) << row.name;
        const OriginRequest got = r.origin.Requests().back();
        EXPECT_EQ(got.method, row.method) << row.name;
        EXPECT_EQ(HeaderCount(got.headers, "Tavrin-Marlpost-RePOST"), 1u) << row.name << "\n" << got.raw;
        EXPECT_EQ(got.Header("Tavrin-Marlpost-RePOST"), row.header) << row.name;
        EXPECT_NE(a.Header("Server").find(row.letter), std::string::npos) << row.name << " " << a.Header("Server");
        if (std::string(row.method) == "POST") {
            EXPECT_EQ(a.body, "POST user=ann") << row.name;
        }
    }
    const std::string log = r.server.EventLog();
    const size_t at = log.find(key);
    EXPECT_EQ(at, std::string::npos) << "the key was logged: "
                                     << (at == std::string::npos ? "" : log.substr(at > 200 ? at - 200 : 0, 300));
    EXPECT_EQ(r.server.Stop(), 0);
    EXPECT_TRUE(r.server.EventProblems().empty()) << r.server.EventLog();
}
