// The road of a request through the real server: cache lookup, origin
// fetch, caching and the hit that follows, against origins the tests start
// (some misbehaving on purpose).
#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include "scenario.h"

namespace {
// One origin, one site in front of it, every document cacheable for ten
// minutes by the global rule.
struct Road {
    ScriptedOrigin origin;
    MarlpostServer server;
    std::string host;

    bool Start(int expireSecs = 600, const std::string &verbosity = "NOTIFICATION")
    {
        if (!origin.Start()) return false;
        MarlpostConfig cfg;
        cfg.verbosity = verbosity;
        cfg.origins = {{.id = "o1", .port = origin.Port()}};
        cfg.sites = {{.name = "www.a.com", .origins = {"o1"}, .isDefault = true}};
        if (expireSecs >= 0) cfg.cachingRules = {{.exp = "/", .type = "PREFIX", .cache = true, .expireSecs = expireSecs}};
        if (!server.Start(cfg)) return false;
        host = "www.a.com:" + std::to_string(server.ClientPort());
        return true;
    }
    HttpResponse Get(const std::string &target, const std::string &method = "GET")
    {
        return HttpFetch(server.Addr(), server.ClientPort(), HttpRequest{.method = method, .target = target, .host = host},
                         10000);
    }
    // Waits until what was stored before the call has outlived secs by
    // the server's clock, through a long-lived copy of probe stored now
    // (the origin's next scripted answer is the probe's).
    bool WaitStoredAged(const std::string &probe, int secs)
    {
        origin.Push(OriginResponse{.body = "probe"}.Header("Surrogate-Control", "max-age=600"));
        return WaitForAge([&] { return Get(probe); }, secs);
    }
};
}  // namespace

TEST(FetchRoad, MissThenHitAndTheAnnotation)
{
    Road r;
    ASSERT_TRUE(r.Start()) << r.server.startError;
    r.origin.Push(OriginResponse{.body = "hello from the origin"}.Header("Server", "Origin/1.0"));
    HttpResponse a = r.Get("/page.html");
    ASSERT_TRUE(a.ok()) << a.error;
    EXPECT_EQ(a.status, 200);
    EXPECT_EQ(a.body, "hello from the origin");
    // The origin's product stays; the annotation closes the value.
    EXPECT_NE(a.Header("Server").find("Origin/1.0"), std::string::npos) << a.Header("Server");
    EXPECT_NE(a.Header("Server").find("(M;max-age=600+"), std::string::npos) << a.Header("Server");
    HttpResponse b = r.Get("/page.html");
    ASSERT_TRUE(b.ok()) << b.error;
    EXPECT_EQ(b.status, 200);
    EXPECT_EQ(b.body, "hello from the origin");
    EXPECT_NE(b.Header("Server").find("(H;max-age=600+"), std::string::npos) << b.Header("Server");
    EXPECT_EQ(r.origin.Requests().size(), 1u) << "the hit never reached the origin";
    EXPECT_TRUE(r.server.EventProblems().empty()) << r.server.EventLog();
}

// Bodies in the three framings arrive whole and are stored with their
// length; a chunked one de-chunked with Content-Length the sum.
TEST(FetchRoad, FramingsStoredWhole)
{
    Road r;
    ASSERT_TRUE(r.Start()) << r.server.startError;
    const std::string body(40000, 'x');
    r.origin.Push({.body = body});
    r.origin.Push({.body = "three chunks!", .framing = OriginFraming::kChunked, .chunkSize = 5});
    r.origin.Push({.body = "to the close", .framing = OriginFraming::kToClose, .close = true});
    const char *paths[] = {"/len", "/chunked", "/close"};
    const std::string want[] = {body, "three chunks!", "to the close"};
    for (int i = 0; i < 3; ++i) {
        HttpResponse a = r.Get(paths[i]);
        ASSERT_TRUE(a.ok()) << paths[i] << " " << a.error.substr(0, 300);
        EXPECT_TRUE(a.body == want[i]) << paths[i] << " got " << a.body.size() << " bytes";
        HttpResponse b = r.Get(paths[i]);
        ASSERT_TRUE(b.ok()) << paths[i] << " " << b.error.substr(0, 300);
        EXPECT_TRUE(b.body == want[i]) << paths[i] << " got " << b.body.size() << " bytes";
        EXPECT_EQ(b.Header("Content-Length"), std::to_string(want[i].size())) << paths[i];
        EXPECT_FALSE(b.Has("Transfer-Encoding")) << paths[i];
    }
    EXPECT_EQ(r.origin.Requests().size(), 3u);
}

TEST(FetchRoad, OriginDownGivesApology)
{
    Road r;
    ASSERT_TRUE(r.Start()) << r.server.startError;
    r.origin.Stop();
    HttpResponse a = r.Get("/x");
    ASSERT_TRUE(a.ok()) << a.error;
    EXPECT_EQ(a.status, 503);
    HttpResponse h = r.Get("/x", "HEAD");
    ASSERT_TRUE(h.ok()) << h.error;
    EXPECT_EQ(h.status, 503);
}

// A HEAD answer keeps the length the origin announces for the document.
TEST(FetchRoad, HeadKeepsTheAnnouncedLength)
{
    Road r;
    ASSERT_TRUE(r.Start()) << r.server.startError;
    r.origin.Push({.body = std::string(1234, 'h')});
    HttpResponse h = r.Get("/h", "HEAD");
    ASSERT_TRUE(h.ok()) << h.error.substr(0, 200);
    EXPECT_EQ(h.status, 200);
    EXPECT_EQ(h.Header("Content-Length"), "1234");
    EXPECT_EQ(h.body, "");
}

namespace {
// n clients at once for one target; the bodies they got.
std::vector<HttpResponse> Concurrent(Road &r, int n, const std::string &target)
{
    std::vector<HttpResponse> out(static_cast<size_t>(n));
    std::vector<std::thread> ts;
    for (int i = 0; i < n; ++i) ts.emplace_back([&, i] { out[static_cast<size_t>(i)] = r.Get(target); });
    for (auto &t : ts) t.join();
    return out;
}
}  // namespace

// Requests for one expired document collapse: one fetches, the others
// wait for its copy.
TEST(FetchRoad, ConcurrentRequestsForAnExpiredDocumentMakeOneFetch)
{
    Road r;
    ASSERT_TRUE(r.Start(1)) << r.server.startError;
    r.origin.Push({.body = "old"});
    ASSERT_EQ(r.Get("/hot").body, "old");
    ASSERT_TRUE(r.WaitStoredAged("/probe-old", 1));
    for (int n : {2, 100}) {
        const size_t before = r.origin.Requests().size();
        r.origin.Push({.body = "fresh " + std::to_string(n), .delayMs = 800});
        std::vector<HttpResponse> got = Concurrent(r, n, "/hot");
        for (const HttpResponse &g : got) {
            ASSERT_TRUE(g.ok()) << g.error.substr(0, 200);
            EXPECT_EQ(g.body, "fresh " + std::to_string(n));
        }
        EXPECT_EQ(r.origin.Requests().size(), before + 1) << n << " clients";
        ASSERT_TRUE(r.WaitStoredAged("/probe-" + std::to_string(n), 1));
    }
    EXPECT_EQ(r.origin.Unscripted(), 0u);
}

// A stale copy still inside its removal time is served while one request
// refreshes it.
TEST(FetchRoad, RefreshDuringAFetchServesStale)
{
    Road r;
    ASSERT_TRUE(r.Start(-1)) << r.server.startError;
    r.origin.Push(OriginResponse{.body = "v1"}.Header("Surrogate-Control", "max-age=1+600"));
    ASSERT_EQ(r.Get("/s").body, "v1");
    ASSERT_TRUE(r.WaitStoredAged("/probe", 1));
    r.origin.Push(OriginResponse{.body = "v2", .delayMs = 1500}.Header("Surrogate-Control", "max-age=1+600"));
    std::thread refresher([&] { (void)r.Get("/s"); });
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    HttpResponse during = r.Get("/s");
    refresher.join();
    ASSERT_TRUE(during.ok()) << during.error.substr(0, 200);
    EXPECT_EQ(during.body, "v1") << "served stale while the refresh ran";
    EXPECT_EQ(r.Get("/s").body, "v2");
}

// What the origin sees: a refresh of a copy without validators carries no
// conditional headers (the client's are stripped); a copy with an ETag is
// revalidated with it and a 304 renews it; TRACE carries none of the
// cache's own headers.
TEST(FetchRoad, RequestsAsTheOriginSeesThem)
{
    Road r;
    ASSERT_TRUE(r.Start(1)) << r.server.startError;
    r.origin.Push({.body = "plain"});
    r.origin.Push(OriginResponse{.body = "tagged"}.Header("ETag", "\"v1\""));
    ASSERT_EQ(r.Get("/plain").body, "plain");
    ASSERT_EQ(r.Get("/tagged").body, "tagged");
    ASSERT_TRUE(r.WaitStoredAged("/probe", 1));
    r.origin.Push({.body = "plain again"});
    r.origin.Push(OriginResponse{.status = 304}.Header("ETag", "\"v1\""));
    HttpResponse p = HttpFetch(r.server.Addr(), r.server.ClientPort(),
                               HttpRequest{.target = "/plain", .host = r.host}
                                   .Header("If-None-Match", "\"client\"")
                                   .Header("If-Modified-Since", "Sat, 01 Jan 2000 00:00:00 GMT"),
                               10000);
    ASSERT_TRUE(p.ok()) << p.error.substr(0, 200);
    EXPECT_EQ(p.body, "plain again");
    HttpResponse t = r.Get("/tagged");
    ASSERT_TRUE(t.ok()) << t.error.substr(0, 200);
    EXPECT_EQ(t.status, 200);
    EXPECT_EQ(t.body, "tagged") << "the 304 confirmed the cached copy";
    // The probe's fetch comes third.
    std::vector<OriginRequest> reqs = r.origin.Requests();
    ASSERT_EQ(reqs.size(), 5u);
    EXPECT_EQ(reqs[2].target, "/probe");
    EXPECT_FALSE(reqs[3].Has("If-None-Match")) << reqs[3].raw;
    EXPECT_FALSE(reqs[3].Has("If-Modified-Since")) << reqs[3].raw;
    EXPECT_EQ(reqs[4].Header("If-None-Match"), "\"v1\"") << reqs[4].raw;
    EXPECT_EQ(reqs[0].Header("ClientIP"), "127.0.0.1");

    r.origin.Push({.body = "echo"});
    HttpResponse tr = r.Get("/t", "TRACE");
    ASSERT_TRUE(tr.ok()) << tr.error.substr(0, 200);
    reqs = r.origin.Requests();
    ASSERT_EQ(reqs.size(), 6u);
    for (const char *h : {"ClientIP", "Vindler", "Surrogate-Capability", "Quenvar-Control"})
        EXPECT_FALSE(reqs[5].Has(h)) << h << " in " << reqs[5].raw;
}

// A copy the origin confirmed with a 304 that names no lifetime of its own
// is kept for as long as its caching rule says: the next request is a hit.
TEST(FetchRoad, ConfirmedCopyKeepsItsRulesLifetime)
{
    Road r;
    ASSERT_TRUE(r.Start(3)) << r.server.startError;
    r.origin.Push(OriginResponse{.body = "tagged"}.Header("ETag", "\"v1\""));
    ASSERT_EQ(r.Get("/tagged").body, "tagged");
    // The copy expires by the server's clock, which a loaded machine may
    // run late: it is a hit until then, and the first request after it
    // asks the origin to confirm it.
    r.origin.Push(OriginResponse{.status = 304}.Header("ETag", "\"v1\""));
    HttpResponse t;
    ASSERT_TRUE(WaitFor([&] {
        t = r.Get("/tagged");
        return !t.ok() || r.origin.RequestCount() == 2;
    }, 60000)) << "the copy never expired";
    ASSERT_TRUE(t.ok()) << t.error.substr(0, 200);
    EXPECT_EQ(t.body, "tagged");
    HttpResponse again = r.Get("/tagged");
    ASSERT_TRUE(again.ok()) << again.error.substr(0, 200);
    EXPECT_EQ(again.body, "tagged");
    EXPECT_EQ(r.origin.Requests().size(), 2u) << "the confirmed copy was not kept: " << again.Header("Server");
    EXPECT_EQ(r.origin.Unscripted(), 0u);
}

// Many clients against a slow origin and a failing one: every request is
// answered, and the server still serves and stops cleanly afterwards.
TEST(FetchRoad, ManyClientsAgainstSlowAndFailingOrigins)
{
    Road r;
    ASSERT_TRUE(r.Start(-1)) << r.server.startError;
    r.origin.SetHandler([](const OriginRequest &q) {
        OriginResponse o{.body = "slow " + q.target};
        o.Header("Cache-Control", "no-store");
        if (q.target.find("/fail") == 0) return OriginResponse{.drop = true};
        if (q.target.find("/cut") == 0) return OriginResponse{.raw = "HTTP/1.1 200 OK\r\nContent-Length: 9\r\n\r\nabc", .close = true};
        o.delayMs = 300;
        return o;
    });
    std::vector<std::thread> ts;
    std::atomic<int> answered{0};
    for (int i = 0; i < 60; ++i)
        ts.emplace_back([&, i] {
            const char *kind = i % 3 == 0 ? "/fail" : i % 3 == 1 ? "/cut" : "/slow";
            HttpResponse g = r.Get(std::string(kind) + std::to_string(i));
            if (g.ok() || g.result == kReadClosed) ++answered;
        });
    for (auto &t : ts) t.join();
    EXPECT_EQ(answered.load(), 60);
    HttpResponse after = r.Get("/slow-after");
    ASSERT_TRUE(after.ok()) << after.error.substr(0, 200);
    EXPECT_EQ(after.body, "slow /slow-after");
    EXPECT_EQ(r.server.Stop(), 0) << r.server.Stderr();
}


// A client that reads a large uncacheable body slowly holds the origin
// back (the fetch waits at its throttle limit), and the body arrives
// intact through the buffers freed as they are sent.
TEST(FetchRoad, SlowReaderThrottlesTheOrigin)
{
    Road r;
    ASSERT_TRUE(r.Start(-1, "DEBUG")) << r.server.startError;
    std::string big(5 * 1024 * 1024, 0);
    for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>('a' + (i * 7) % 26);
    r.origin.Push(OriginResponse{.body = big}.Header("Cache-Control", "no-store"));
    HttpClient c;
    ASSERT_TRUE(c.Connect(r.server.Addr(), r.server.ClientPort()));
    ASSERT_TRUE(c.Send(HttpRequest{.target = "/big", .host = r.host}));
    std::string got = c.ReadSome(5000);
    // The client stalls until the fetch has waited for it at least once
    // (the event log may be written a while after the wait).
    EXPECT_TRUE(WaitFor([&] { return r.server.EventLog().find("Origin fetch throttled") != std::string::npos; }, 120000))
        << r.server.EventLog().substr(0, 4000);
    for (int i = 0; i < 2000; ++i) {
        std::string s = c.ReadSome(3000);
        if (s.empty()) break;
        got += s;
        if (got.size() >= big.size() + 40 && got.find("\r\n\r\n") != std::string::npos &&
            got.size() - got.find("\r\n\r\n") - 4 >= big.size())
            break;
    }
    const size_t h = got.find("\r\n\r\n");
    ASSERT_NE(h, std::string::npos);
    size_t diff = 0;
    while (diff < big.size() && h + 4 + diff < got.size() && got[h + 4 + diff] == big[diff]) ++diff;
    EXPECT_TRUE(got.compare(h + 4, std::string::npos, big) == 0)
        << "body of " << got.size() - h - 4 << " bytes, first difference at " << diff;
    // That the fetch waited for its client is the measure, not the process
    // size: the heap keeps freed buffers, the kernel holds sent bytes.
}

// Keep-alive and pipelining through misses and hits, and the same
// documents over an SSL client port with curl.
TEST(FetchRoad, PipeliningAndAnSslClientPort)
{
    TempDir wallet;
    const std::string cmd = "openssl req -x509 -newkey rsa:2048 -nodes -keyout '" + wallet.path + "/key.pem' -out '" +
                            wallet.path + "/cert.pem' -days 2 -subj '/CN=127.0.0.1' >/dev/null 2>&1";
    ASSERT_EQ(system(cmd.c_str()), 0);
    ScriptedOrigin origin;
    ASSERT_TRUE(origin.Start());
    origin.SetHandler([](const OriginRequest &q) { return OriginResponse{.body = "doc " + q.target}; });
    MarlpostConfig cfg;
    cfg.origins = {{.id = "o1", .port = origin.Port()}};
    cfg.cachingRules = {{.exp = "/", .type = "PREFIX", .cache = true, .expireSecs = 600}};
    MarlpostServer server;
    int sslPort = 0;
    ASSERT_TRUE(server.StartEdited(cfg, [&](MarlpostConfig &r) {
        sslPort = FreePort();
        r.sites = {{.name = "www.a.com", .origins = {"o1"}, .isDefault = true, .aliases = {{"www.a.com", sslPort}}}};
        std::string xml = r.Xml(server.Home());
        const std::string listen = "      <LISTEN IPADDR=\"127.0.0.1\" PORT=\"" + std::to_string(sslPort) +
                                   "\" PORTTYPE=\"NORM\" SSLENABLED=\"TLSV1\"><WALLET>" + wallet.path +
                                   "</WALLET></LISTEN>\n    </MULTIPORT>";
        return xml.replace(xml.find("    </MULTIPORT>"), std::string("    </MULTIPORT>").size(), listen);
    })) << server.startError;
    const std::string host = "www.a.com:" + std::to_string(server.ClientPort());

    HttpClient c;
    ASSERT_TRUE(c.Connect(server.Addr(), server.ClientPort()));
    const HttpRequest q{.target = "/p", .host = host};
    ASSERT_TRUE(c.Send(q.Build() + q.Build() + HttpRequest{.target = "/q", .host = host}.Build()));
    for (const char *want : {"doc /p", "doc /p", "doc /q"}) {
        HttpResponse r = c.Read();
        ASSERT_TRUE(r.ok()) << r.error.substr(0, 200);
        EXPECT_EQ(r.body, want);
    }
    EXPECT_EQ(origin.Requests().size(), 2u) << "the second /p was a hit on the same connection";

    const std::string url = "https://127.0.0.1:" + std::to_string(sslPort) + "/s";
    for (int i = 0; i < 2; ++i) {
        CurlResult k = RunCurl({"-k", "-H", "Host: www.a.com:" + std::to_string(sslPort), url});
        ASSERT_EQ(k.exitStatus, 0) << k.err;
        EXPECT_EQ(k.response.status, 200);
        EXPECT_EQ(k.response.body, "doc /s");
    }
    EXPECT_EQ(origin.Requests().size(), 3u);
}

namespace {
// A certificate for a host name (its own CA: the wallet trusts it).
bool MakeCert(const std::string &dir, const std::string &cn)
{
    const std::string cmd = "openssl req -x509 -newkey rsa:2048 -nodes -keyout '" + dir + "/key.pem' -out '" + dir +
                            "/cert.pem' -days 2 -subj '/CN=" + cn + "' -addext 'subjectAltName=DNS:" + cn +
                            "' >/dev/null 2>&1";
    return system(cmd.c_str()) == 0;
}
}  // namespace

// An HTTPS origin (openssl s_server as the peer): reached when its
// certificate chains to the wallet's CA and names the origin's host; a
// certificate for another name is refused and the client gets 503.
TEST(FetchRoad, HttpsOriginVerifiedByChainAndName)
{
    for (const char *cn : {"localhost", "elsewhere.example"}) {
        TempDir site, wallet;
        ASSERT_TRUE(MakeCert(site.path, cn));
        ASSERT_EQ(system(("cp '" + site.path + "/cert.pem' '" + wallet.path + "/ca.pem'").c_str()), 0);
        WriteFile(site.path + "/page.html", "secure page");
        // A free port can be taken by another test before s_server binds
        // it: s_server then exits, and the start is tried on a new one.
        int port = 0;
        pid_t pid = -1;
        for (int tries = 0; tries < 5 && port == 0; ++tries) {
            const int p = FreePort();
            pid = fork();
            if (pid == 0) {
                if (chdir(site.path.c_str()) != 0) _exit(127);
                int devnull = open("/dev/null", O_WRONLY);
                dup2(devnull, 1);
                dup2(devnull, 2);
                execlp("openssl", "openssl", "s_server", "-quiet", "-accept", std::to_string(p).c_str(), "-cert",
                       "cert.pem", "-key", "key.pem", "-WWW", static_cast<char *>(nullptr));
                _exit(127);
            }
            ASSERT_GT(pid, 0);
            bool exited = false;
            const bool up = WaitFor([&] {
                if (waitpid(pid, nullptr, WNOHANG) == pid) exited = true;
                return exited || WaitForPort("127.0.0.1", p, 100);
            }, 120000);
            if (up && !exited) port = p;
            else if (!exited) {
                kill(pid, SIGKILL);
                waitpid(pid, nullptr, 0);
            }
        }
        ASSERT_GT(port, 0) << "openssl s_server did not start";
        MarlpostConfig cfg;
        cfg.origins = {{.id = "o1", .host = "localhost", .port = port, .attrs = "SSLENABLED=\"TLSV1\""}};
        cfg.sites = {{.name = "www.a.com", .origins = {"o1"}, .isDefault = true}};
        cfg.cachingRules = {{.exp = "/", .type = "PREFIX", .cache = true, .expireSecs = 600}};
        cfg.cacheXml = "    <OSWALLET>" + wallet.path + "</OSWALLET>\n";
        MarlpostServer server;
        ASSERT_TRUE(server.Start(cfg)) << server.startError;
        HttpResponse r = HttpFetch(server.Addr(), server.ClientPort(),
                                   HttpRequest{.target = "/page.html", .host = "www.a.com:" + std::to_string(server.ClientPort())},
                                   10000);
        ASSERT_TRUE(r.ok()) << cn << ": " << r.error.substr(0, 200);
        if (std::string(cn) == "localhost") {
            EXPECT_EQ(r.status, 200) << cn;
            EXPECT_EQ(r.body, "secure page");
        } else {
            EXPECT_EQ(r.status, 503) << cn << ": a certificate for another name is never trusted";
            // The origin was reached, and refused: the answer says so.
            EXPECT_NE(r.body.find("its secure connection was refused"), std::string::npos) << r.body;
            EXPECT_EQ(r.body.find("cannot be reached"), std::string::npos) << r.body;
        }
        server.Stop();
        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
    }
}

// An HTTPS origin behind a forward proxy is reached through CONNECT; the
// proxy's refusals and bad replies are reported with their messages and
// the client gets 503.
TEST(FetchRoad, ProxyTunnelRefusalsReported)
{
    struct Case {
        const char *reply;
        const char *logText;
    } cases[] = {{"HTTP/1.0 407 Proxy Authentication Required\r\n\r\n", "authorization required for proxy"},
                 {"HTTP/1.00000000000000 200 OK\r\n\r\n", "Status line does't confirm to HTTP Protocol"},
                 {"SOCKS5 nope\r\n\r\n", "Response does't start with HTTP/"}};
    for (const Case &c : cases) {
        int port = 0;
        const int lfd = ListenTcp("127.0.0.1", 0, &port);
        ASSERT_GE(lfd, 0);
        fcntl(lfd, F_SETFL, fcntl(lfd, F_GETFL) & ~O_NONBLOCK);
        std::string seen;
        std::atomic<bool> stop{false};
        std::thread proxy([&] {
            // Pings get a plain answer; the tunnel request gets the case's.
            while (!stop) {
                const int fd = accept(lfd, nullptr, nullptr);
                if (fd < 0) return;
                std::string got;
                while (got.find("\r\n\r\n") == std::string::npos && RecvSome(fd, &got, 3000) > 0) {
                }
                if (got.rfind("CONNECT", 0) == 0) {
                    seen = got;
                    SendAll(fd, c.reply, 3000);
                } else {
                    SendAll(fd, "HTTP/1.0 200 OK\r\nContent-Length: 0\r\n\r\n", 3000);
                }
                close(fd);
            }
        });
        MarlpostConfig cfg;
        cfg.origins = {{.id = "p1", .port = port, .attrs = "ISPROXY=\"YES\" SSLENABLED=\"TLSV1\""}};
        cfg.sites = {{.name = "www.a.com", .origins = {"p1"}, .isDefault = true}};
        MarlpostServer server;
        ASSERT_TRUE(server.Start(cfg)) << server.startError;
        const std::string host = "www.a.com:" + std::to_string(server.ClientPort());
        HttpResponse r = HttpFetch(server.Addr(), server.ClientPort(), HttpRequest{.target = "/x", .host = host}, 10000);
        stop = true;
        shutdown(lfd, SHUT_RDWR);
        close(lfd);
        proxy.join();
        ASSERT_TRUE(r.ok()) << r.error.substr(0, 200);
        EXPECT_EQ(r.status, 503) << c.logText;
        EXPECT_EQ(seen.rfind("CONNECT " + host + " HTTP/1.0\r\n", 0), 0u) << seen;
        EXPECT_NE(server.EventLog().find(c.logText), std::string::npos) << c.logText;
    }
}

// Client bodies reach the origin whole: a chunked one with a
// Content-Length of its sum, a large one intact, and neither is cached.
TEST(FetchRoad, ClientBodiesReachTheOrigin)
{
    Road r;
    ASSERT_TRUE(r.Start()) << r.server.startError;
    r.origin.SetHandler([](const OriginRequest &q) { return OriginResponse{.body = "got " + std::to_string(q.body.size())}; });
    HttpResponse a = HttpFetch(r.server.Addr(), r.server.ClientPort(),
                               HttpRequest{.method = "POST", .target = "/form", .host = r.host, .body = "k=v&w=z",
                                           .chunked = true, .chunkSize = 3},
                               10000);
    ASSERT_TRUE(a.ok()) << a.error.substr(0, 200);
    EXPECT_EQ(a.body, "got 7");
    std::string big(1 << 20, 'b');
    HttpResponse b = HttpFetch(r.server.Addr(), r.server.ClientPort(),
                               HttpRequest{.method = "POST", .target = "/upload", .host = r.host, .body = big}, 20000);
    ASSERT_TRUE(b.ok()) << b.error.substr(0, 200);
    EXPECT_EQ(b.body, "got 1048576");
    std::vector<OriginRequest> reqs = r.origin.Requests();
    ASSERT_EQ(reqs.size(), 2u);
    EXPECT_EQ(reqs[0].Header("Content-Length"), "7") << reqs[0].raw.substr(0, 400);
    EXPECT_FALSE(reqs[0].Has("Transfer-Encoding"));
    EXPECT_EQ(reqs[0].body, "k=v&w=z");
    EXPECT_TRUE(reqs[1].body == big) << reqs[1].body.size();
}

namespace {
// The origin's connections that carried a request (the start's look at
// the origin opens one that carries none).
size_t ConnectionsWithRequests(const ScriptedOrigin &o)
{
    std::set<int> used;
    for (const OriginRequest &q : o.Requests()) used.insert(q.connection);
    return used.size();
}
}  // namespace

// Fetches reuse the origin's persistent connection; one the origin closes
// is not reused.
TEST(FetchRoad, OriginConnectionsAreReused)
{
    Road r;
    ASSERT_TRUE(r.Start(-1)) << r.server.startError;
    r.origin.SetHandler([](const OriginRequest &q) {
        OriginResponse o{.body = "x " + q.target, .close = q.target == "/close"};
        o.Header("Cache-Control", "no-store");
        return o;
    });
    for (int i = 0; i < 10; ++i) EXPECT_EQ(r.Get("/n" + std::to_string(i)).body, "x /n" + std::to_string(i));
    EXPECT_EQ(ConnectionsWithRequests(r.origin), 1u);
    EXPECT_EQ(r.Get("/close").body, "x /close");
    EXPECT_EQ(r.Get("/after").body, "x /after");
    EXPECT_EQ(ConnectionsWithRequests(r.origin), 2u);
}
