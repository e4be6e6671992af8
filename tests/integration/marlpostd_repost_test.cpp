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

// The origin keeps a POST under the key the cache announced it with, and
// sends the client on to a restore that names the key and the member that
// announced it.
OriginResponse KeepingOrigin(const OriginRequest &rq)
{
    if (rq.target == "/form") {
        const std::string v = rq.Header("Tavrin-Marlpost-RePOST");
        const size_t id = v.find("cache-ID="), pk = v.find(", private-key=");
        const std::string member = v.substr(id + 9, pk - id - 9), key = v.substr(pk + 14);
        return OriginResponse{.status = 302}
            .Header("Location", "/next?tvrn_wx_repost=" + key + "-" + member)
            .Header("Surrogate-Control", "store-POST=" + key);
    }
    return OriginResponse{.body = rq.method + " " + rq.body};
}

// One request from the address from, its response.
HttpResponse SendFrom(const std::string &from, const std::string &to, int port, const HttpRequest &rq)
{
    HttpClient k;
    k.timeoutMs = 10000;
    if (!k.Connect(to, port, from) || !k.Send(rq)) return HttpResponse{};
    return k.Read();
}

HttpRequest FormPost(const std::string &host)
{
    return HttpRequest{.method = "POST", .target = "/form", .host = host, .body = "user=ann"}.Header(
        "Content-Type", "application/x-www-form-urlencoded");
}

// The key of a restore location "...tvrn_wx_repost=KEY-MEMBER".
std::string LocationKey(const std::string &location)
{
    const size_t eq = location.find('='), dash = location.rfind('-');
    return eq == std::string::npos || dash == std::string::npos || dash < eq ? "" : location.substr(eq + 1, dash - eq - 1);
}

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

// A restore asked of another member than the one that kept the POST goes
// to that member with its restore parameter and is restored there: the
// origin gets the POST again, with its body and key (and without the
// parameter), and the client the answer to it.  The POST is sent to each
// member in turn, so that one of them keeps a POST it forwarded to the
// owner of the form and the other one a POST it passed to the origin itself.
TEST(RePOSTCluster, ARestoreAskedOfAnotherMemberIsRestoredByTheHolder)
{
    ScenarioCluster c;
    if (!c.Have(2)) GTEST_SKIP() << "no 127.0.0.2 and 127.0.0.3";
    ScriptedOrigin origin;
    ASSERT_TRUE(origin.Start());
    origin.SetHandler(KeepingOrigin);
    MarlpostConfig base = ScenarioCluster::Base(origin.Port());
    base.beforeSitesXml = "<POSTBODYCACHE ENABLED=\"YES\" MAXAGE=\"60\" MAXCACHEABLESIZE=\"100000\"/>";
    c.Build(2, base);
    ASSERT_TRUE(c.StartAll()) << c.startError;
    ASSERT_TRUE(c.WaitInService());
    for (int asked = 0; asked < 2; ++asked) {
        // The member that announced the POST keeps it (the one asked, or the
        // owner it forwarded the POST to); the restore is asked of the other.
        HttpResponse posted = c.Send(asked, FormPost(c.host));
        ASSERT_EQ(posted.status, 302) << "asked " << asked << "\n" << posted.raw;
        const std::string location = posted.Header("Location");
        const std::string holder = location.substr(location.rfind('-') + 1);
        ASSERT_EQ(holder, std::to_string(asked)) << location;
        const std::string key = LocationKey(location);

        HttpResponse restored = c.Send(asked == 0 ? 1 : 0, HttpRequest{.target = location, .host = c.host});
        ASSERT_TRUE(restored.ok()) << "asked " << asked << ": " << restored.error;
        EXPECT_EQ(restored.status, 200) << "asked " << asked;
        EXPECT_EQ(restored.body, "POST user=ann") << "asked " << asked;
        const OriginRequest got = origin.Requests().back();
        EXPECT_EQ(got.method, "POST") << "asked " << asked << "\n" << got.raw;
        EXPECT_EQ(got.target.find("tvrn_wx_repost"), std::string::npos) << "asked " << asked << "\n" << got.raw;
        EXPECT_EQ(got.Header("Tavrin-Marlpost-RePOST"), "private-key=" + key + ", UID=")
            << "asked " << asked << "\n" << got.raw;
        EXPECT_EQ(got.body, "user=ann") << "asked " << asked;
    }
    EXPECT_EQ(c[0].Stop(), 0);
    EXPECT_EQ(c[1].Stop(), 0);
}

// The holder of a POST restores it for the client that sent it.  A
// member's forwarded restore comes from the member's address, and names
// its client in ClientIP: the holder takes the client from there, but only
// from a member (known by its address).  Members on one host reach each
// other from 127.0.0.1, so the forwarding member here is the test itself,
// at the address of member 0 (configured, not started).
TEST(RePOSTCluster, TheHolderTakesTheClientOfAMembersRestoreFromClientIP)
{
    ScenarioCluster c;
    if (!c.Have(2) || FreePort("127.0.0.5") <= 0 || FreePort("127.0.0.6") <= 0)
        GTEST_SKIP() << "no 127.0.0.2, 127.0.0.3, 127.0.0.5 and 127.0.0.6";
    ScriptedOrigin origin;
    ASSERT_TRUE(origin.Start());
    origin.SetHandler(KeepingOrigin);
    MarlpostConfig base = ScenarioCluster::Base(origin.Port());
    base.beforeSitesXml = "<POSTBODYCACHE ENABLED=\"YES\" MAXAGE=\"60\" MAXCACHEABLESIZE=\"100000\"/>";
    // The forwarding member's inter-cache message names no checksum.
    base.cacheXml = "<TWEAKINFO><TWEAKPARAM NAME=\"CLUSTER_IGNORE_CHECKSUM\" VALUE=\"YES\"/></TWEAKINFO>";
    c.Build(2, base);
    ASSERT_TRUE(c.Start(1)) << c[1].startError;
    const std::string client = "127.0.0.5";
    HttpResponse posted = SendFrom(client, c[1].Addr(), c.port, FormPost(c.host));
    ASSERT_EQ(posted.status, 302) << posted.raw;
    const std::string location = posted.Header("Location");
    ASSERT_EQ(location.substr(location.size() - 2), "-1") << location;
    const std::string key = LocationKey(location);
    struct Row {
        const char *name, *from;
        const char *method, *header, *clientIP;   // what the origin gets
    } rows[] = {
        // Not a member: its ClientIP names nobody, the body stays.
        {"a stranger naming the client", "127.0.0.6", "GET", "UID=failed-restore", "127.0.0.6"},
        {"member 0 for the client", "127.0.0.2", "POST", "", "127.0.0.5"},
    };
    for (const Row &row : rows) {
        HttpRequest rq{.target = location, .host = c.host};
        rq.Header("ClientIP", client).Header("Quenvar-Control", "C_Req, N,  0, 0");
        HttpResponse r = SendFrom(row.from, c[1].Addr(), c.port, rq);
        ASSERT_TRUE(r.ok()) << row.name << ": " << r.error;
        EXPECT_EQ(r.status, 200) << row.name;
        const OriginRequest got = origin.Requests().back();
        EXPECT_EQ(got.method, row.method) << row.name << "\n" << got.raw;
        const std::string want = *row.header ? std::string(row.header) : "private-key=" + key + ", UID=";
        EXPECT_EQ(got.Header("Tavrin-Marlpost-RePOST"), want) << row.name << "\n" << got.raw;
        EXPECT_EQ(got.Header("ClientIP"), row.clientIP) << row.name;
    }
    EXPECT_EQ(origin.Requests().back().body, "user=ann");
    EXPECT_EQ(c[1].Stop(), 0);
}
