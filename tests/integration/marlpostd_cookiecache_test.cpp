// The cookie cache through the real server on an SSL client port: the
// origin's cookies never reach the browser and go with every later
// request of the same SSL session (only of that one), and a redirect to
// the configured URL carries a one-time session parameter that links the
// session following it to the one that got it.
#include <gtest/gtest.h>

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include "scenario.h"

namespace {
// A TLS client on one connection (one SSL session), reading one response
// at a time by its Content-Length; every wait is bounded.
struct TlsClient {
    SSL_CTX *ctx = nullptr;
    SSL *ssl = nullptr;
    int fd = -1;
    std::string in;
    ~TlsClient()
    {
        if (ssl) SSL_free(ssl);
        if (ctx) SSL_CTX_free(ctx);
        if (fd >= 0) close(fd);
    }
    bool Connect(int port)
    {
        ctx = SSL_CTX_new(TLS_client_method());
        fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (!ctx || connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) return false;
        timeval tv{10, 0};
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
        ssl = SSL_new(ctx);
        SSL_set_fd(ssl, fd);
        return SSL_connect(ssl) == 1;
    }
    // One GET; the response's head (status line and fields) and body.
    bool Get(const std::string &host, const std::string &target, std::string *head, std::string *body)
    {
        const std::string req = "GET " + target + " HTTP/1.1\r\nHost: " + host + "\r\n\r\n";
        if (SSL_write(ssl, req.data(), static_cast<int>(req.size())) != static_cast<int>(req.size())) return false;
        size_t end;
        while ((end = in.find("\r\n\r\n")) == std::string::npos)
            if (!Fill()) return false;
        *head = in.substr(0, end + 2);
        in.erase(0, end + 4);
        size_t len = 0;
        const size_t cl = Lower(*head).find("\r\ncontent-length:");
        if (cl != std::string::npos) len = std::stoul(head->substr(cl + 17));
        while (in.size() < len)
            if (!Fill()) return false;
        *body = in.substr(0, len);
        in.erase(0, len);
        return true;
    }
    bool Fill()
    {
        char buf[4096];
        const int n = SSL_read(ssl, buf, sizeof buf);
        if (n <= 0) return false;
        in.append(buf, static_cast<size_t>(n));
        return true;
    }
    static std::string Lower(std::string s)
    {
        for (char &c : s) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
        return s;
    }
};

// The value of a field in a head, "" when absent.
std::string Field(const std::string &head, const std::string &name)
{
    const std::string l = TlsClient::Lower(head), key = "\r\n" + TlsClient::Lower(name) + ":";
    const size_t at = l.find(key);
    if (at == std::string::npos) return "";
    size_t v = at + key.size();
    while (v < head.size() && head[v] == ' ') ++v;
    return head.substr(v, head.find("\r\n", v) - v);
}

struct CookieRoad {
    ScriptedOrigin origin;
    MarlpostServer server;
    std::string host;
    std::string verbosity = "TRACE";
    size_t clientPorts = 1;   // the first uses SSL, the others are plain

    bool Start(const std::string &cookieCache)
    {
        if (!origin.Start()) return false;
        const std::string wallet = server.root.path + "/wallet";
        mkdir(wallet.c_str(), 0700);
        const std::string cmd = "openssl req -x509 -newkey rsa:2048 -nodes -keyout '" + wallet +
                                "/key.pem' -out '" + wallet + "/cert.pem' -days 2 -subj '/CN=127.0.0.1' >/dev/null 2>&1";
        if (system(cmd.c_str()) != 0) return false;
        MarlpostConfig cfg;
        cfg.verbosity = verbosity;
        cfg.clientPorts.assign(clientPorts, 0);
        cfg.origins = {{.id = "o1", .port = origin.Port()}};
        cfg.sites = {{.name = "www.a.com", .origins = {"o1"}, .isDefault = true}};
        cfg.cachingRules = {{.exp = "/", .type = "PREFIX", .cache = false}};
        cfg.beforeSitesXml = cookieCache;
        const bool up = server.StartEdited(cfg, [&](MarlpostConfig &r) {
            std::string xml = r.Xml(server.Home());
            const std::string norm = "PORTTYPE=\"NORM\"/>";
            xml.replace(xml.find(norm), norm.size(),
                        "PORTTYPE=\"NORM\" SSLENABLED=\"SSLV3\"><WALLET>" + wallet + "</WALLET></LISTEN>");
            return xml;
        });
        if (!up) return false;
        host = "www.a.com:" + std::to_string(server.ClientPort());
        return true;
    }
};
}  // namespace

// The origin's cookie is kept from the browser, goes with the session's
// next request, and not with another session's.
TEST(CookieCache, HiddenFromTheBrowserAndSentOnItsSession)
{
    CookieRoad road;
    ASSERT_TRUE(road.Start("<COOKIECACHE ENABLED=\"YES\" PASSNOCACHECOOKIES=\"YES\"/>")) << road.server.startError;
    road.origin.Push(OriginResponse{.headers = {{"Set-Cookie", "s=1; path=/"}}, .body = "one"});
    road.origin.Push(OriginResponse{.body = "two"});
    road.origin.Push(OriginResponse{.body = "three"});
    std::string head, body;
    {
        TlsClient a;
        ASSERT_TRUE(a.Connect(road.server.ClientPort()));
        ASSERT_TRUE(a.Get(road.host, "/a/page", &head, &body));
        EXPECT_EQ(body, "one");
        EXPECT_EQ(Field(head, "Set-Cookie"), "") << head;
        ASSERT_TRUE(a.Get(road.host, "/a/next", &head, &body));
        EXPECT_EQ(body, "two");
    }
    TlsClient b;
    ASSERT_TRUE(b.Connect(road.server.ClientPort()));
    ASSERT_TRUE(b.Get(road.host, "/a/other", &head, &body));
    ASSERT_TRUE(road.origin.WaitRequests(3));
    const auto reqs = road.origin.Requests();
    EXPECT_EQ(reqs[0].Header("Cookie"), "");
    EXPECT_EQ(reqs[1].Header("Cookie"), "s=1");
    EXPECT_EQ(reqs[2].Header("Cookie"), "");
    EXPECT_EQ(road.server.Stop(), 0);
    EXPECT_EQ(road.server.EventProblems(), std::vector<std::string>{});
}

// A redirect to the configured URL carries a session parameter for this
// client only; the session that follows it redeems it once (the origin
// never sees it), and its domain cookies then go with the first session's
// requests.  A second redemption, or a made-up token, finds nothing.
TEST(CookieCache, SessionParameterLinksTheFollowingSession)
{
    CookieRoad road;
    ASSERT_TRUE(road.Start("<COOKIECACHE ENABLED=\"YES\" REDIRECTURL=\"/target\" PASSNOCACHECOOKIES=\"YES\"/>"))
        << road.server.startError;
    const std::string target = "https://www.a.com/target?x=1";
    road.origin.Push(OriginResponse{.status = 302, .headers = {{"Location", target}}, .body = "moved"});
    road.origin.Push(OriginResponse{.headers = {{"Set-Cookie", "d=5; domain=a.com; path=/"}}, .body = "target"});
    road.origin.Push(OriginResponse{.body = "after"});
    road.origin.Push(OriginResponse{.body = "again"});
    road.origin.Push(OriginResponse{.body = "made up"});
    std::string head, body;
    TlsClient a;
    ASSERT_TRUE(a.Connect(road.server.ClientPort()));
    ASSERT_TRUE(a.Get(road.host, "/login", &head, &body));
    const std::string loc = Field(head, "Location");
    const std::string prefix = "https://www.a.com/target?tvrn_wx_sid=";
    ASSERT_EQ(loc.substr(0, prefix.size()), prefix) << head;
    const std::string token = loc.substr(prefix.size(), 32);
    EXPECT_EQ(loc.substr(prefix.size() + 32), "&x=1");
    EXPECT_EQ(token.find_first_not_of("0123456789abcdef"), std::string::npos) << token;
    {
        TlsClient b;
        ASSERT_TRUE(b.Connect(road.server.ClientPort()));
        ASSERT_TRUE(b.Get(road.host, "/target?tvrn_wx_sid=" + token + "&x=1", &head, &body));
        EXPECT_EQ(body, "target");
        EXPECT_EQ(Field(head, "Set-Cookie"), "");
        ASSERT_TRUE(a.Get(road.host, "/after", &head, &body));
        EXPECT_EQ(body, "after");
    }
    TlsClient c;
    ASSERT_TRUE(c.Connect(road.server.ClientPort()));
    ASSERT_TRUE(c.Get(road.host, "/target?tvrn_wx_sid=" + token, &head, &body));
    ASSERT_TRUE(c.Get(road.host, "/target?tvrn_wx_sid=" + std::string(32, 'a'), &head, &body));
    ASSERT_TRUE(road.origin.WaitRequests(5));
    const auto reqs = road.origin.Requests();
    EXPECT_EQ(reqs[1].target, "/target?x=1");
    EXPECT_EQ(reqs[2].target, "/after");
    EXPECT_EQ(reqs[2].Header("Cookie"), "d=5");
    // The parameter goes, its '?' stays.
    EXPECT_EQ(reqs[3].target, "/target?");
    EXPECT_EQ(reqs[3].Header("Cookie"), "");
    EXPECT_EQ(reqs[4].target, "/target?");
    EXPECT_EQ(road.server.Stop(), 0);
    EXPECT_EQ(CountEvents(road.server.EventLog(), 15406), 2u) << road.server.EventLog();
    EXPECT_EQ(road.server.EventProblems(), std::vector<std::string>{});
}

// The cookie cache needs an SSL client port: without one the start fails.
TEST(CookieCache, StartFailsWithoutAnSslClientPort)
{
    MarlpostServer server;
    MarlpostConfig cfg;
    cfg.sites = {{.name = "www.a.com", .isDefault = true}};
    cfg.beforeSitesXml = "<COOKIECACHE ENABLED=\"YES\" PASSNOCACHECOOKIES=\"YES\"/>";
    // The start may look up for a moment (the process lists its threads
    // before the cookie cache starts): what counts is that it ends.
    if (server.Start(cfg, 10000)) {
        EXPECT_NE(server.WaitExit(10000), 0);
    }
    EXPECT_FALSE(server.Running());
    EXPECT_TRUE(HasEvent(server.EventLog(), 17112)) << server.EventLog();
}

namespace {
size_t CountFields(const std::string &head, const std::string &name)
{
    const std::string l = TlsClient::Lower(head), key = "\r\n" + TlsClient::Lower(name) + ":";
    size_t n = 0;
    for (size_t at = l.find(key); at != std::string::npos; at = l.find(key, at + 1)) ++n;
    return n;
}
}  // namespace

// With COOKIE names and PASSNOCACHECOOKIES, a cookie the cache does not
// keep reaches the browser once; a kept one never does, and goes with the
// session's next request.
TEST(CookieCache, UnkeptCookiesReachTheBrowserOnce)
{
    CookieRoad road;
    ASSERT_TRUE(road.Start("<COOKIECACHE ENABLED=\"YES\" PASSNOCACHECOOKIES=\"YES\"><COOKIE NAME=\"s\"/></COOKIECACHE>"))
        << road.server.startError;
    road.origin.Push(
        OriginResponse{.headers = {{"Set-Cookie", "s=1; path=/"}, {"Set-Cookie", "t=2; path=/"}}, .body = "one"});
    road.origin.Push(OriginResponse{.body = "two"});
    std::string head, body;
    TlsClient a;
    ASSERT_TRUE(a.Connect(road.server.ClientPort()));
    ASSERT_TRUE(a.Get(road.host, "/a/page", &head, &body));
    EXPECT_EQ(body, "one");
    EXPECT_EQ(CountFields(head, "Set-Cookie"), 1u) << head;
    EXPECT_EQ(Field(head, "Set-Cookie"), "t=2; path=/") << head;
    ASSERT_TRUE(a.Get(road.host, "/a/next", &head, &body));
    ASSERT_TRUE(road.origin.WaitRequests(2));
    EXPECT_EQ(road.origin.Requests()[1].Header("Cookie"), "s=1");
    EXPECT_EQ(road.server.Stop(), 0);
    EXPECT_EQ(road.server.EventProblems(), std::vector<std::string>{});
}

// The session parameter goes before the old query and before a fragment,
// the query whole; only to a host this cache serves; and the event log
// shows the new Location without the parameter's value.
TEST(CookieCache, RedirectParameterPlacedWholeAndKeptSecret)
{
    CookieRoad road;
    road.verbosity = "DEBUG";
    ASSERT_TRUE(road.Start("<COOKIECACHE ENABLED=\"YES\" REDIRECTURL=\"/target\" PASSNOCACHECOOKIES=\"YES\"/>"))
        << road.server.startError;
    const std::string own = "https://www.a.com/target?x=1&yz=22#part";
    const std::string foreign = "https://evil.example/target?x=1";
    const std::string mention = "https://evil.example/?back=https://www.a.com/target";
    road.origin.Push(OriginResponse{.status = 302, .headers = {{"Location", own}}, .body = "moved"});
    road.origin.Push(OriginResponse{.status = 302, .headers = {{"Location", foreign}}, .body = "moved"});
    road.origin.Push(OriginResponse{.status = 302, .headers = {{"Location", mention}}, .body = "moved"});
    road.origin.Push(OriginResponse{.status = 302, .headers = {{"Location", "/target"}}, .body = "moved"});
    std::string head, body;
    TlsClient a;
    ASSERT_TRUE(a.Connect(road.server.ClientPort()));
    ASSERT_TRUE(a.Get(road.host, "/one", &head, &body));
    const std::string loc = Field(head, "Location");
    const std::string prefix = "https://www.a.com/target?tvrn_wx_sid=";
    ASSERT_EQ(loc.substr(0, prefix.size()), prefix) << head;
    const std::string token = loc.substr(prefix.size(), 32);
    EXPECT_EQ(loc.substr(prefix.size() + 32), "&x=1&yz=22#part");
    EXPECT_EQ(CountFields(head, "Location"), 1u) << head;
    ASSERT_TRUE(a.Get(road.host, "/two", &head, &body));
    EXPECT_EQ(Field(head, "Location"), foreign);
    ASSERT_TRUE(a.Get(road.host, "/three", &head, &body));
    EXPECT_EQ(Field(head, "Location"), mention);
    ASSERT_TRUE(a.Get(road.host, "/four", &head, &body));
    const std::string rel = Field(head, "Location");
    EXPECT_EQ(rel.substr(0, 20), "/target?tvrn_wx_sid=") << head;
    EXPECT_EQ(rel.size(), 20u + 32u);
    EXPECT_EQ(road.server.Stop(), 0);
    const std::string log = road.server.EventLog();
    EXPECT_EQ(CountEvents(log, 14073), 2u) << log;
    EXPECT_TRUE(HasEvent(log, 14073, prefix + "(hidden)&x=1&yz=22#part")) << log;
    EXPECT_EQ(log.find(token), std::string::npos) << "the parameter is a secret";
    EXPECT_EQ(log.find(rel.substr(20)), std::string::npos);
    EXPECT_EQ(road.server.EventProblems(), std::vector<std::string>{});
}

// A request on a plain client port that names an https URL is no SSL
// client of the cookie cache: the origin's cookie is neither kept nor
// withheld, it reaches the browser.
TEST(CookieCache, AnHttpsUrlOnAPlainPortGetsItsCookies)
{
    CookieRoad road;
    road.clientPorts = 2;
    ASSERT_TRUE(road.Start("<COOKIECACHE ENABLED=\"YES\" PASSNOCACHECOOKIES=\"NO\"/>")) << road.server.startError;
    road.origin.Push(OriginResponse{.headers = {{"Set-Cookie", "s=1; path=/"}}, .body = "one"});
    HttpRequest q{.target = "https://" + road.host + "/a/page", .host = road.host};
    HttpResponse r = HttpFetch(road.server.Addr(), road.server.ClientPort(1), q, 10000);
    ASSERT_TRUE(r.ok()) << r.error;
    EXPECT_EQ(r.body, "one") << r.raw.substr(0, 400);
    EXPECT_EQ(r.Header("Set-Cookie"), "s=1; path=/") << r.raw.substr(0, 400);
    EXPECT_EQ(road.server.Stop(), 0);
    EXPECT_EQ(road.server.EventProblems(), std::vector<std::string>{});
}
