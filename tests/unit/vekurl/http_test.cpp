// HTTP access against servers the tests start on 127.0.0.1: status codes,
// pieces of any size, the request's text, credentials, redirects,
// time-outs, proxies and POST bodies.
#include <cstdio>
#include <fcntl.h>
#include <memory>

#include "urltest.h"
#include "test_tmp.h"

namespace {

// Lets a null pointer be compared and printed like a text, since a std::string must not be built
// from null.
std::string S(const char *p) { return p ? std::string(p) : std::string("<null>"); }

// Each line in extra must end with its own CR LF, because the blank line that ends the header
// follows directly. No Content-Length is added, so the body ends where the server closes.
std::string Ok(const std::string &body, const std::string &extra = "")
{
    return "HTTP/1.0 200 OK\r\n" + extra + "\r\n" + body;
}

// Captures what the traces write to standard output.
struct StdoutCapture {
    int saved = -1, fd = -1;
    char path[4096] = "";
    // Flushing first sends text already buffered to the real output instead of the file. A copy of
    // descriptor 1 is kept in saved so that Stop can put it back.
    void Start()
    {
        fflush(stdout);
        TestTmpTemplate(path, sizeof path, "vekurloutXXXXXX");
        fd = mkstemp(path);
        saved = dup(1);
        dup2(fd, 1);
    }
    // The flush must come before descriptor 1 is restored, or traces still in the stdio buffer
    // would miss the file. The text is read through a second handle opened by path, and the file
    // is then removed. Call it once for each Start.
    std::string Stop()
    {
        fflush(stdout);
        dup2(saved, 1);
        close(saved);
        std::string out;
        FILE *f = fopen(path, "r");
        char buf[4096];
        size_t n;
        while (f && (n = fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
        if (f) fclose(f);
        close(fd);
        unlink(path);
        return out;
    }
};

}  // namespace

TEST(XmlUrlHttp, StatusCodesMapToErrors)
{
    struct Row { const char *status; uint32_t rc; };
    // The 301 has no Location, so there is nothing to follow and it counts as a bad reply, like a
    // status line without a code or with 700. Of the client errors, 403 has a code of its own.
    const Row rows[] = {
        {"HTTP/1.0 200 OK\r\n", 0},           {"HTTP/1.0 404 Not Found\r\n", 306},
        {"HTTP/1.0 403 Forbidden\r\n", 304},  {"HTTP/1.0 500 Oops\r\n", 305},
        {"HTTP/1.0 100 Continue\r\n", 303},   {"HTTP/1.0 301 Moved\r\n", 300},
        {"HTTP/1.0\r\n", 300},                {"HTTP/1.0 700 What\r\n", 300},
    };
    std::vector<std::string> responses;
    // The rows already end their status line, so the CR LF added here is the blank line. Every
    // reply carries a body, so an error cannot come from a missing one.
    for (const Row &r : rows) responses.push_back(std::string(r.status) + "\r\n<a/>");
    std::unique_ptr<TestServer> srv(Scripted(responses));
    XmlUrlCtx *uc = MakeUrlCtx();
    // The server answers connections in the order of its script, so the fetches must run through
    // the rows in the same order.
    for (const Row &r : rows) {
        Fetched f = Fetch(uc, srv->Url("/x.xml"));
        EXPECT_EQ(f.make, 0u);
        EXPECT_EQ(f.open, r.rc) << r.status;
        if (r.rc == 0) {
            EXPECT_EQ(f.body, "<a/>");
        }
    }
    // The status text is what follows the version.
    XmlUrlTerm(uc);
}

TEST(XmlUrlHttp, StatusTextAndCharsetOfTheHeader)
{
    std::string longCs(101, 'x');
    std::unique_ptr<TestServer> srv(Scripted({
        Ok("<a/>", "Content-Type: text/xml; charset=\"iso-8859-1\"\r\n"),
        Ok("<a/>", "Content-Type: text/xml; charset=utf-8; x=y\r\n"),
        Ok("<a/>", "Content-Type: text/xml; charset=\"utf-8\r\n"),
        Ok("<a/>", "Content-Type: text/xml; charset=" + longCs + "\r\n"),
        "HTTP/1.0 404 No such thing\r\n\r\n",
    }));
    XmlUrlCtx *uc = MakeUrlCtx();
    Fetched f = Fetch(uc, srv->Url("/a"));
    EXPECT_EQ(f.open, 0u);
    // The quotes around the value are removed; in the next reply the value ends at the semicolon.
    EXPECT_EQ(f.charset, "iso-8859-1");
    EXPECT_EQ(f.status, "200 OK");
    f = Fetch(uc, srv->Url("/a"));
    EXPECT_EQ(f.charset, "utf-8");
    // An opening quote that is never closed spoils the header, and a charset name of 101
    // characters is refused with another code of its own.
    EXPECT_EQ(Fetch(uc, srv->Url("/a")).open, 307u);
    EXPECT_EQ(Fetch(uc, srv->Url("/a")).open, 8u);
    f = Fetch(uc, srv->Url("/a"));
    EXPECT_EQ(f.open, 306u);
    // The status text is kept even when the open fails, so a caller can report it.
    EXPECT_EQ(f.status, "404 No such thing");
    XmlUrlTerm(uc);
}

TEST(XmlUrlHttp, HeaderLongerThan1023CharactersIsRefused)
{
    // This one line is 10 + 1020 + 2 = 1032 characters, over the limit before the status line is
    // even counted.
    std::string filler = "X-Filler: " + std::string(1020, 'f') + "\r\n";
    std::string fits = "X-F: " + std::string(1023 - 19 - 4 - 7, 'f') + "\r\n";   // header of exactly 1023
    std::unique_ptr<TestServer> srv(Scripted({Ok("<a/>", filler), "HTTP/1.0 200 OK\r\n" + fits + "\r\n<a/>"}));
    XmlUrlCtx *uc = MakeUrlCtx();
    EXPECT_EQ(Fetch(uc, srv->Url("/a")).open, 300u);
    Fetched f = Fetch(uc, srv->Url("/a"));
    EXPECT_EQ(f.open, 0u);
    EXPECT_EQ(f.body, "<a/>");
    XmlUrlTerm(uc);
}

// Pieces of any size, a header cut anywhere, a small read buffer: the
// document arrives whole, with or without Content-Length.
TEST(XmlUrlHttp, ShortReadsDoNotTruncateTheDocument)
{
    std::string body;
    // The document is 83890 bytes: 5000 times 13 fixed characters plus 18890 digits.
    for (int i = 0; i < 5000; ++i) body += "<item n=\"" + std::to_string(i) + "\"/>\n";
    std::string withLength = "HTTP/1.0 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    std::string withoutLength = "HTTP/1.0 200 OK\r\nServer: t\r\n\r\n" + body;
    // Pieces of 997 bytes do not line up with read buffers of 64 or 100 bytes, so the cuts fall at
    // changing places in the buffer.
    std::unique_ptr<TestServer> srv(Scripted({withLength, withoutLength, withLength}, 997, 1));
    XmlUrlCtx *uc = MakeUrlCtx();
    Fetched a = Fetch(uc, srv->Url("/big.xml"));
    EXPECT_EQ(a.open, 0u);
    EXPECT_EQ(a.read, 0u);
    EXPECT_EQ(a.body.size(), body.size());
    EXPECT_TRUE(a.body == body);
    // Without a Content-Length the server's close is the normal end of the document, so the last
    // read must not report an error.
    Fetched b = Fetch(uc, srv->Url("/big.xml"), 64);
    EXPECT_EQ(b.read, 0u);
    EXPECT_TRUE(b.body == body);
    Fetched c = Fetch(uc, srv->Url("/big.xml"), 100);
    EXPECT_TRUE(c.body == body);
    XmlUrlTerm(uc);

    // The header itself one byte at a time.
    std::unique_ptr<TestServer> slow(Scripted({"HTTP/1.0 200 OK\r\nA: b\r\n\r\n<doc/>"}, 1, 2));
    uc = MakeUrlCtx();
    Fetched d = Fetch(uc, slow->Url("/x"), 64);
    EXPECT_EQ(d.open, 0u);
    EXPECT_EQ(d.body, "<doc/>");
    XmlUrlTerm(uc);
}

TEST(XmlUrlHttp, ABodyCutShortOfItsLengthIsAFailedReceive)
{
    // Only 12 of the 100 announced bytes arrive. The header is complete, so the open succeeds and
    // the read has to report the loss, with the same code as a time-out. Without the length this
    // close would count as a normal end.
    std::unique_ptr<TestServer> srv(Scripted({"HTTP/1.0 200 OK\r\nContent-Length: 100\r\n\r\n<a>only part"}));
    XmlUrlCtx *uc = MakeUrlCtx();
    Fetched f = Fetch(uc, srv->Url("/a"));
    EXPECT_EQ(f.open, 0u);
    EXPECT_EQ(f.read, 103u);
    XmlUrlTerm(uc);
}

TEST(XmlUrlHttp, RequestTextCarriesPathParametersAndQuery)
{
    std::unique_ptr<TestServer> srv(Scripted({Ok("<a/>"), Ok("<a/>")}));
    XmlUrlCtx *uc = MakeUrlCtx();
    EXPECT_EQ(Fetch(uc, srv->Url("/a/b.xml")).open, 0u);
    // The fragment is for the client only and must not reach the server; parameters and query stay
    // in the request line.
    EXPECT_EQ(Fetch(uc, srv->Url("/a/b.xml;p=1?q=x&r=y#frag")).open, 0u);
    EXPECT_EQ(srv->Request(0),
              "GET /a/b.xml HTTP/1.0\r\nHost: 127.0.0.1\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n");
    EXPECT_EQ(srv->Request(1).rfind("GET /a/b.xml;p=1?q=x&r=y HTTP/1.0\r\n", 0), 0u) << srv->Request(1);
    XmlUrlTerm(uc);
}

TEST(XmlUrlHttp, ExtraHeadersMimeTypeAndCharset)
{
    std::unique_ptr<TestServer> srv(Scripted({Ok("<a/>")}));
    XmlUrlCtx *uc = MakeUrlCtx();
    uint32_t err = 0;
    std::string url = srv->Url("/h");
    XmlUrlCon *con = XmlUrlMakeCon(uc, &err, "url", url.c_str(), "http_header", "X-One: 1", "mime_type", "text/xml",
                                   "charset", "iso-8859-1", nullptr);
    ASSERT_NE(con, nullptr);
    // Headers added later follow those given when the connection was made, which the order of
    // X-One and X-Two in the request confirms.
    EXPECT_EQ(XmlUrlHeaderCon(con, "X-Two: 2"), 0u);
    // A header without a colon is refused and not stored: in the request below the blank line
    // comes right after X-Two.
    EXPECT_EQ(XmlUrlHeaderCon(con, "no colon"), 15u);
    EXPECT_EQ(XmlUrlOpenCon(con, nullptr), 0u);
    XmlUrlTermCon(con);
    std::string r = srv->Request(0);
    EXPECT_NE(r.find("\r\nContent-Type: text/xml; charset=iso-8859-1\r\nX-One: 1\r\nX-Two: 2\r\n\r\n"), std::string::npos)
        << r;
    // Sixteen headers at most.
    con = XmlUrlMakeCon(uc, &err, "url", url.c_str(), nullptr);
    // The count belongs to the connection, so this new one starts from zero, and equal headers are
    // counted separately. It is never opened, so the single scripted reply is enough.
    for (int i = 0; i < 16; ++i) EXPECT_EQ(XmlUrlHeaderCon(con, "X: y"), 0u);
    EXPECT_EQ(XmlUrlHeaderCon(con, "X: y"), 308u);
    XmlUrlTermCon(con);
    EXPECT_EQ(XmlUrlMakeCon(uc, &err, "url", url.c_str(), "http_header", "bad", nullptr), nullptr);
    EXPECT_EQ(err, 15u);
    XmlUrlTerm(uc);
}

TEST(XmlUrlHttp, CredentialsAreSentButNeverTraced)
{
    std::unique_ptr<TestServer> srv(Scripted({Ok("<secret-doc/>")}));
    uint32_t err = 0;
    XmlUrlCtx *uc = XmlUrlInitCon(&err, "http_proxy", "", "http_no_proxy", "", "debug_level",
                                  static_cast<uintptr_t>(3), nullptr);
    ASSERT_NE(uc, nullptr);
    std::string url = "http://u:p@127.0.0.1:" + std::to_string(srv->port) + "/x.xml";
    StdoutCapture cap;
    // Only the fetch runs while output is captured. The checks come after Stop, so that messages
    // of failed ones reach the real output.
    cap.Start();
    Fetched f = Fetch(uc, url);
    std::string out = cap.Stop();
    EXPECT_EQ(f.open, 0u);
    EXPECT_EQ(f.body, "<secret-doc/>");
    EXPECT_NE(srv->Request(0).find("\r\nAuthorization: Basic dTpw\r\n"), std::string::npos) << srv->Request(0);
    // These two checks prove that traces were written at all; without them the absences checked
    // next would also hold for empty output.
    EXPECT_NE(out.find("XMLURL> httpopen request="), std::string::npos) << out;
    EXPECT_NE(out.find("XMLURL> openc con="), std::string::npos) << out;
    // Both forms of the credential must be missing, the encoded one of the request header and the
    // plain one of the URL.
    EXPECT_EQ(out.find("dTpw"), std::string::npos) << out;
    EXPECT_EQ(out.find("u:p@"), std::string::npos) << out;
    // Bodies are not traced either.
    EXPECT_EQ(out.find("secret-doc"), std::string::npos) << out;
    XmlUrlTerm(uc);
}

TEST(XmlUrlHttp, RedirectGoesToItsLocation)
{
    // Relative and absolute Location values; the credential stays with its
    // host and is dropped when the redirect leaves it.
    std::unique_ptr<TestServer> srv;
    // The handler's last argument numbers the connections from 0. Each fetch takes two, the
    // request and its redirect, so connections 0 and 1 belong to the first fetch and 2 and 3 to
    // the second.
    srv.reset(new TestServer(4, [](TestServer &s, int c, int i) {
        std::string req = ReadRequest(c);
        s.Record(req);
        if (i == 0) SendAll(c, "HTTP/1.0 302 Found\r\nLocation: /moved/final.xml?v=2\r\n\r\n");
        else if (i == 1) SendAll(c, "HTTP/1.0 200 OK\r\n\r\n<final/>");
        else if (i == 2)
            SendAll(c, "HTTP/1.0 301 Moved\r\nLocation: http://localhost:" + std::to_string(s.port) + "/other.xml\r\n\r\n");
        else SendAll(c, "HTTP/1.0 200 OK\r\n\r\n<other/>");
    }));
    XmlUrlCtx *uc = MakeUrlCtx();
    std::string base = "http://u:p@127.0.0.1:" + std::to_string(srv->port);
    Fetched f = Fetch(uc, base + "/start.xml");
    EXPECT_EQ(f.open, 0u);
    EXPECT_EQ(f.body, "<final/>");
    EXPECT_EQ(srv->Request(1).rfind("GET /moved/final.xml?v=2 HTTP/1.0\r\n", 0), 0u) << srv->Request(1);
    // The relative Location names no host, so the request goes to the same one and still carries
    // the credential.
    EXPECT_NE(srv->Request(1).find("Authorization: Basic dTpw"), std::string::npos);
    f = Fetch(uc, base + "/start.xml");
    EXPECT_EQ(f.body, "<other/>");
    EXPECT_NE(srv->Request(2).find("Authorization: Basic dTpw"), std::string::npos);
    EXPECT_EQ(srv->Request(3).rfind("GET /other.xml HTTP/1.0\r\nHost: localhost\r\n", 0), 0u) << srv->Request(3);
    EXPECT_EQ(srv->Request(3).find("Authorization"), std::string::npos) << srv->Request(3);
    XmlUrlTerm(uc);
}

TEST(XmlUrlHttp, RedirectsAreBoundedAndLeaveNoSocketOpen)
{
    // Three replies match the limit of 3 set below: the first request counts too, so the third
    // redirect ends the open with 302 and no fourth request is made.
    std::vector<std::string> loop(3, "HTTP/1.0 302 Found\r\nLocation: /again\r\n\r\n");
    std::unique_ptr<TestServer> srv(Scripted(loop));
    XmlUrlCtx *uc = MakeUrlCtx(3000, 3);
    uint32_t err = 0;
    std::string url = srv->Url("/start");
    XmlUrlCon *con = XmlUrlMakeCon(uc, &err, "url", url.c_str(), nullptr);
    EXPECT_EQ(XmlUrlOpenCon(con, nullptr), 302u);
    // The handle of -1 shows that the socket is already closed after the failure, before the
    // connection is terminated.
    EXPECT_EQ(*XmlUrlHandleCon(con), -1);
    XmlUrlTermCon(con);
    EXPECT_EQ(srv->Count(), 3u);
    // A Location that is not HTTP is not followed.
    std::unique_ptr<TestServer> other(Scripted({"HTTP/1.0 302 Found\r\nLocation: file:///etc/passwd\r\n\r\n"}));
    EXPECT_EQ(Fetch(uc, other->Url("/x")).open, 300u);
    XmlUrlTerm(uc);
}

TEST(XmlUrlHttp, ASilentPeerEndsInTheReadTimeOut)
{
    // The peers hold their connections until the test is done (a minute
    // at most), so only the read time-out can end each fetch.
    std::atomic<bool> done{false};
    // Polls the flag every 10 ms, 6000 times at most, which makes the minute. The flag is atomic
    // because the test sets it while the server handlers read it, and it is declared before the
    // servers so that it outlives them.
    auto hold = [&done] {
        for (int i = 0; i < 6000 && !done.load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    };
    std::unique_ptr<TestServer> silent(new TestServer(1, [&](TestServer &s, int c, int) {
        s.Record(ReadRequest(c));
        hold();
    }));
    std::unique_ptr<TestServer> stalls(new TestServer(1, [&](TestServer &s, int c, int) {
        s.Record(ReadRequest(c));
        SendAll(c, "HTTP/1.0 200 OK\r\n\r\n<a>");
        hold();
    }));
    XmlUrlCtx *uc = MakeUrlCtx(200);
    EXPECT_EQ(Fetch(uc, silent->Url("/x")).open, 103u);
    // Here the header arrives and the open succeeds, so the same time-out shows up in the read
    // instead.
    Fetched f = Fetch(uc, stalls->Url("/x"));
    EXPECT_EQ(f.open, 0u);
    EXPECT_EQ(f.read, 103u);
    // Releases both handlers before the servers are destroyed at the end of the test. The checks
    // above are not fatal, so this line is reached even if one fails.
    done.store(true);
    XmlUrlTerm(uc);

    // Nobody listening: the connect fails.
    uint16_t port = 0;
    // Listening and closing again yields a port number that was just free, so the connect is
    // refused at once.
    int fd = ListenLoopback(&port);
    close(fd);
    uc = MakeUrlCtx();
    EXPECT_EQ(Fetch(uc, "http://127.0.0.1:" + std::to_string(port) + "/x").open, 101u);
    XmlUrlTerm(uc);
}

TEST(XmlUrlHttp, NoProxyListDecidesWhatGoesDirect)
{
    // "alpha" has no port and matches any, while "beta:8080" matches that port only. Entries are
    // separated by commas or blanks.
    XmlUrlCtx *uc = MakeUrlCtx(3000, 0, "http://proxy.invalid:3128", "alpha, beta:8080");
    ASSERT_NE(uc, nullptr);
    EXPECT_EQ(uc->proxyPort, 3128);
    struct Row { const char *host; uint16_t port; int viaProxy; };
    // Case does not matter, and an entry also covers names below it, but only at a dot: x.beta on
    // 8080 goes direct, while xbeta and alphax go through the proxy.
    const Row rows[] = {
        {"alpha", 80, 0},  {"ALPHA", 9999, 0},  {"x.alpha", 80, 0},  {"x.beta", 8080, 0},
        {"x.beta", 80, 1}, {"xbeta", 8080, 1},  {"beta", 8080, 0},   {"gamma", 80, 1},
        {"alphax", 80, 1}, {"beta", 0, 1},
    };
    for (const Row &r : rows) EXPECT_EQ(XmlUrlUseProxy(uc, r.host, r.port), r.viaProxy) << r.host << ":" << r.port;
    XmlUrlTerm(uc);
    // Without a proxy everything goes direct.
    uc = MakeUrlCtx();
    EXPECT_EQ(XmlUrlUseProxy(uc, "gamma", 80), 0);
    XmlUrlTerm(uc);
}

TEST(XmlUrlHttp, RequestsThroughTheProxyNameTheWholeUrl)
{
    std::unique_ptr<TestServer> proxy(Scripted({Ok("<via/>"), Ok("<via/>")}));
    std::string p = "http://127.0.0.1:" + std::to_string(proxy->port);
    // The origin's name cannot be resolved and is not in the direct list, so a reply proves that
    // the request went to the proxy.
    XmlUrlCtx *uc = MakeUrlCtx(3000, 0, p.c_str(), "direct.invalid");
    Fetched f = Fetch(uc, "http://origin.invalid:8080/doc.xml?x=1#frag");
    EXPECT_EQ(f.open, 0u);
    EXPECT_EQ(f.body, "<via/>");
    // A proxy needs scheme, host and port in the request line, unlike the bare path sent to an
    // origin server. The fragment is dropped here as well.
    EXPECT_EQ(proxy->Request(0).rfind("GET http://origin.invalid:8080/doc.xml?x=1 HTTP/1.0\r\n", 0), 0u)
        << proxy->Request(0);
    f = Fetch(uc, "http://u:p@origin.invalid/d.xml");
    // The user and password of the URL must not appear in the request line the proxy sees.
    EXPECT_EQ(proxy->Request(1).rfind("GET http://origin.invalid/d.xml HTTP/1.0\r\n", 0), 0u) << proxy->Request(1);
    XmlUrlTerm(uc);
}

TEST(XmlUrlHttp, ProxySettingsFromTheEnvironment)
{
    struct Row { const char *proxy, *noProxy; bool ok; const char *host; uint16_t port; };
    // The proxy needs at least the two slashes before its host, and a scheme other than http is
    // refused. A missing proxy port stays 0. In the list a port of 0, 70000 or x is an error, but
    // empty entries and repeated blanks are skipped.
    const Row rows[] = {
        {"proxyhost:3128", nullptr, false, nullptr, 0},
        {"//proxyhost:3128", nullptr, true, "proxyhost", 3128},
        {"http://proxyhost:3128/", nullptr, true, "proxyhost", 3128},
        {"http://proxyhost", nullptr, true, "proxyhost", 0},
        {"ftp://proxyhost:21", nullptr, false, nullptr, 0},
        {nullptr, "host:0", false, nullptr, 0},
        {nullptr, "host:70000", false, nullptr, 0},
        {nullptr, "host:x", false, nullptr, 0},
        {nullptr, "a,,b  c:81", true, nullptr, 0},
        {nullptr, nullptr, true, nullptr, 0},
    };
    for (const Row &r : rows) {
        // The environment is shared by the whole process, so each row sets or clears both
        // variables and nothing is left over from the row before.
        if (r.proxy) setenv("http_proxy", r.proxy, 1);
        else unsetenv("http_proxy");
        if (r.noProxy) setenv("no_proxy", r.noProxy, 1);
        else unsetenv("no_proxy");
        uint32_t err = 0;
        XmlUrlCtx *uc = XmlUrlInitCon(&err, nullptr);
        // Names the row in failure messages, since all rows share the same checks.
        SCOPED_TRACE(std::string(r.proxy ? r.proxy : "-") + " / " + (r.noProxy ? r.noProxy : "-"));
        if (!r.ok) {
            EXPECT_EQ(uc, nullptr);
            EXPECT_EQ(err, 9u);
            continue;
        }
        ASSERT_NE(uc, nullptr);
        EXPECT_EQ(S(uc->proxyHost), S(r.host));
        EXPECT_EQ(uc->proxyPort, r.port);
        XmlUrlTerm(uc);
    }
    unsetenv("http_proxy");
    unsetenv("no_proxy");
    setenv("no_proxy", "a,,b  c:81", 1);
    uint32_t err = 0;
    // The proxy comes from the property and the list from the environment: a variable still
    // applies when its own property is not given.
    XmlUrlCtx *uc = XmlUrlInitCon(&err, "http_proxy", "//p:1", nullptr);
    ASSERT_NE(uc, nullptr);
    int n = 0;
    for (XmlUrlNoProxy *e = uc->noProxy; e; e = e->next) ++n;
    // "a,,b  c:81" gives a, b and c; the empty entry and the double blank add none.
    EXPECT_EQ(n, 3);
    EXPECT_EQ(S(uc->noProxy->host), "c");   // newest first
    EXPECT_EQ(uc->noProxy->port, 81);
    XmlUrlTerm(uc);
    unsetenv("no_proxy");
}

namespace {

// Supplies the body in two parts through the connection's own buffer. Each part must be flushed
// before the next overwrites it. Returns 0 to report a failed flush and 1 when the body is
// complete, and counts only complete runs in ctx.
int BodyFunc(XmlUrlCon *con, void *ctx, uint8_t *buffer, uint64_t size)
{
    const char *parts[] = {"dyn", "amic"};
    for (const char *p : parts) {
        snprintf(reinterpret_cast<char *>(buffer), size, "%s", p);
        if (XmlUrlFlushCon(con, 0) != 0) return 0;
    }
    *static_cast<int *>(ctx) += 1;
    return 1;
}

}  // namespace

TEST(XmlUrlHttp, PostBodies)
{
    std::unique_ptr<TestServer> srv(new TestServer(2, [](TestServer &s, int c, int i) {
        if (i == 0) s.Record(ReadRequest(c));
        else {
            // Without a length the body ends where the client stops sending.
            std::string r = ReadRequest(c);
            // ReadRequest may return before the whole body is there, so reading goes on until its
            // last part is seen, the peer closes or 2 seconds pass in silence.
            while (r.find("amic") == std::string::npos && Readable(c, 2000)) {
                char b[256];
                ssize_t n = recv(c, b, sizeof b, 0);
                if (n <= 0) break;
                r.append(b, static_cast<size_t>(n));
            }
            s.Record(r);
        }
        SendAll(c, "HTTP/1.0 200 OK\r\n\r\n<ok/>");
    }));
    XmlUrlCtx *uc = MakeUrlCtx();
    uint32_t err = 0;
    std::string url = srv->Url("/post");
    XmlUrlCon *con = XmlUrlMakeCon(uc, &err, "url", url.c_str(), nullptr);
    // A body given to the open turns the request into a POST, and its 7 bytes give the
    // Content-Length checked below.
    EXPECT_EQ(XmlUrlOpenCon(con, "post_body", "a=1&b=2", nullptr), 0u);
    XmlUrlTermCon(con);
    EXPECT_EQ(srv->Request(0),
              "POST /post HTTP/1.0\r\nHost: 127.0.0.1\r\nContent-Type: text/plain; charset=utf-8\r\n"
              "Content-Length: 7\r\n\r\na=1&b=2");
    int calls = 0;
    con = XmlUrlMakeCon(uc, &err, "url", url.c_str(), nullptr);
    // The context pointer is handed through to BodyFunc, so calls becomes 1 once the function has
    // run to its end.
    EXPECT_EQ(XmlUrlOpenCon(con, "post_body_func", reinterpret_cast<void *>(&BodyFunc), "post_body_func_ctx", &calls,
                            nullptr),
              0u);
    XmlUrlTermCon(con);
    EXPECT_EQ(calls, 1);
    EXPECT_NE(srv->Request(1).find("POST /post HTTP/1.0\r\n"), std::string::npos);
    // The two parts arrive joined, without the terminating null that snprintf put after each.
    EXPECT_NE(srv->Request(1).find("\r\n\r\ndynamic"), std::string::npos) << srv->Request(1);
    con = XmlUrlMakeCon(uc, &err, "url", url.c_str(), nullptr);
    EXPECT_EQ(XmlUrlOpenCon(con, "nonsense", "x", nullptr), 15u);
    // Flushing is valid only while a body is being sent; here the open has failed, so it answers
    // 22.
    EXPECT_EQ(XmlUrlFlushCon(con, 0), 22u);
    XmlUrlTermCon(con);
    XmlUrlTerm(uc);
}

TEST(XmlUrlHttp, RequestPartsCannotBreakTheRequest)
{
    XmlUrlCtx *uc = MakeUrlCtx();
    uint32_t err = 0;
    char work[XML_URL_MAX];
    XmlUrlParts p;
    // The IRL parser accepts the line break and returns 1, so the refusal has to come later, when
    // the request is formed.
    ASSERT_EQ(XmlUrlParseIrl("http://h/a\r\nX-Injected: 1", work, &p), 1);
    XmlUrlCon *con = XmlUrlMakeCon(uc, &err, "parts", &p, nullptr);
    ASSERT_NE(con, nullptr);
    char req[XML_URL_REQUEST_MAX];
    // The request is formed directly, without a server. A result of -1 means that no request text
    // may be used.
    EXPECT_EQ(XmlUrlFormRequest(con, &con->parts, 0, 1, "GET", req), -1);
    XmlUrlTermCon(con);
    // A request that does not fit in 4096 bytes.
    std::string longUrl = "http://h/" + std::string(2000, 'a');
    con = XmlUrlMakeCon(uc, &err, "url", longUrl.c_str(), nullptr);
    // The path takes 2001 characters and this header 2100, together 4101, so neither is too long
    // alone but the request is.
    std::string h(2100, 'h');
    h[0] = 'X';
    h[1] = ':';
    // Adding the header does not check the total size, so the limit shows only when the request is
    // formed.
    EXPECT_EQ(XmlUrlHeaderCon(con, h.c_str()), 0u);
    EXPECT_EQ(XmlUrlFormRequest(con, &con->parts, 0, 1, "GET", req), -1);
    XmlUrlTermCon(con);
    XmlUrlTerm(uc);
}
