// Compressed copies on the real server: a compressible document is stored
// gzip-compressed from one origin fetch and served gzip to clients that
// take it and decompressed to the others, whichever kind fetched it;
// what is never compressed; HEAD, ranges and conditionals over the
// compressed copy; a cut body never stored; assembled pages compressed on
// their way out, and pages that include a fragment stored compressed.
#include <gtest/gtest.h>

#include <zlib.h>

#include <string>
#include <thread>
#include <vector>

#include "gunzip.h"
#include "scenario.h"

namespace {
// The gzip stream decompressed; ok false when it is not one whole stream.
struct Inflated {
    bool ok = false;
    std::string data;
};
Inflated Inflate(const std::string &in)
{
    Inflated g;
    g.ok = GunzipInto(in, &g.data);
    return g;
}

struct Site {
    ScriptedOrigin origin;
    MarlpostServer server;
    std::string host;
    int expireSecs = 600;
    bool Start(const std::string &cacheXml = "")
    {
        if (!origin.Start()) return false;
        MarlpostConfig cfg;
        cfg.origins = {{.id = "o1", .port = origin.Port()}};
        cfg.sites = {{.name = "www.a.com", .origins = {"o1"}, .isDefault = true}};
        cfg.cachingRules = {{.exp = "/", .type = "PREFIX", .cache = true, .expireSecs = expireSecs}};
        cfg.cacheXml = cacheXml;
        if (!server.Start(cfg)) return false;
        host = "www.a.com:" + std::to_string(server.ClientPort());
        return true;
    }
    HttpResponse Get(const std::string &target, const HeaderList &headers = {}, const std::string &method = "GET",
                     const std::string &version = "HTTP/1.1")
    {
        HttpRequest q{.method = method, .target = target, .version = version, .host = host};
        q.headers = headers;
        return HttpFetch(server.Addr(), server.ClientPort(), q, 10000);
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

const HeaderList kGzip = {{"Accept-Encoding", "gzip, deflate"}};
const HeaderList kIdentity = {};
const HeaderList kGzipRefused = {{"Accept-Encoding", "gzip;q=0, *"}};

// The answer a client of each kind must get for a body the origin sent.
void ExpectGzip(const HttpResponse &r, const std::string &body, const std::string &what)
{
    ASSERT_TRUE(r.ok()) << what << ": " << r.error.substr(0, 200);
    EXPECT_EQ(r.status, 200) << what;
    EXPECT_EQ(r.Header("Content-Encoding"), "gzip") << what;
    EXPECT_NE(r.Header("Vary").find("Accept-Encoding"), std::string::npos) << what;
    EXPECT_EQ(r.Header("Content-Length"), std::to_string(r.body.size())) << what;
    const Inflated g = Inflate(r.body);
    EXPECT_TRUE(g.ok) << what << ": not one whole gzip stream";
    EXPECT_EQ(g.data, body) << what;
    EXPECT_LT(r.body.size(), body.size()) << what;
}

// streamed: the fetching client of a body that is not stored compressed
// gets it as it arrives, chunked when its length is not known yet.
void ExpectIdentity(const HttpResponse &r, const std::string &body, const std::string &what, bool streamed = false)
{
    ASSERT_TRUE(r.ok()) << what << ": " << r.error.substr(0, 200);
    EXPECT_EQ(r.status, 200) << what;
    EXPECT_FALSE(r.Has("Content-Encoding")) << what;
    if (!streamed || r.Has("Content-Length")) {
        EXPECT_EQ(r.Header("Content-Length"), std::to_string(body.size())) << what;
    }
    EXPECT_EQ(r.body, body) << what;
}
}  // namespace

// Each document, how the origin frames it, and whether its stored copy is
// gzip; clients of both kinds (and one that refuses gzip with q=0) are
// served from the one origin fetch.  The fetching client decides: a page
// fetched for a client that takes gzip is kept compressed, one fetched for
// a client that does not is kept as it came and served so to every client.
TEST(Compression, OneFetchServesGzipAndIdentityClients)
{
    struct Case {
        const char *name;
        std::string type;
        std::string body;
        OriginFraming framing;
        size_t chunkSize;
        std::string ownEncoding;   // the origin's own Content-Encoding, "" none
        bool compressed;           // the gzip client gets gzip
        bool identityFirst;        // the first client does not take gzip
    };
    const Case cases[] = {
        {"html by length", "text/html; charset=utf-8", CompressibleText(5000), OriginFraming::kLength, 0, "", true, false},
        {"html fetched by an identity client is kept as it came", "text/html", CompressibleText(5000),
         OriginFraming::kLength, 0, "", false, true},
        {"three chunks", "text/html", CompressibleText(3000), OriginFraming::kChunked, 1000, "", true, false},
        {"read to the close", "text/plain", CompressibleText(4000), OriginFraming::kToClose, 0, "", true, false},
        {"larger than many receive buffers", "text/html", CompressibleText(300000), OriginFraming::kChunked, 7000, "", true,
         false},
        {"image/png never", "image/png", CompressibleText(5000), OriginFraming::kLength, 0, "", false, false},
        {"chunked png stored with the chunk sum", "image/png", CompressibleText(2500), OriginFraming::kChunked, 1000, "", false,
         false},
        {"too small", "text/html", "tiny", OriginFraming::kLength, 0, "", false, false},
        {"the origin's own coding stays", "text/html", CompressibleText(2000), OriginFraming::kLength, 0, "identity-x", false,
         false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Site s;
        ASSERT_TRUE(s.Start()) << s.server.startError;
        OriginResponse r{.body = c.body, .framing = c.framing, .chunkSize = c.chunkSize,
                         .close = c.framing == OriginFraming::kToClose};
        r.Header("Content-Type", c.type);
        if (!c.ownEncoding.empty()) r.Header("Content-Encoding", c.ownEncoding);
        s.origin.Push(r);
        const HeaderList *order[] = {c.identityFirst ? &kIdentity : &kGzip, c.identityFirst ? &kGzip : &kIdentity,
                                     &kGzipRefused, &kGzip};
        bool first = true;
        for (const HeaderList *h : order) {
            HttpResponse a = s.Get("/doc", *h);
            const bool streamed = first && !c.compressed;
            first = false;
            const std::string what = h == &kGzip ? "gzip client" : h == &kIdentity ? "identity client" : "q=0 client";
            if (h == &kGzip && c.compressed) {
                ExpectGzip(a, c.body, what);
            } else if (!c.ownEncoding.empty()) {
                ASSERT_TRUE(a.ok()) << a.error;
                EXPECT_EQ(a.Header("Content-Encoding"), c.ownEncoding);
                EXPECT_EQ(a.body, c.body);
            } else {
                ExpectIdentity(a, c.body, what, streamed);
                if (!c.compressed) {
                    EXPECT_FALSE(a.Has("Vary")) << what << ": nothing varies";
                }
            }
        }
        EXPECT_EQ(s.origin.RequestCount(), 1u) << "one origin fetch for every client";
        EXPECT_FALSE(s.origin.Requests().empty() || s.origin.Requests()[0].Has("Accept-Encoding"))
            << "the origin is never asked for its own coding";
        EXPECT_EQ(s.server.Stop(), 0);
        EXPECT_EQ(s.server.EventProblems(), std::vector<std::string>{});
    }
}

// HEAD, ranges and conditionals over a compressed copy: each client gets
// the representation it would get for GET (RFC 9110, sections 9.3.2,
// 14.2 and 13.1), the gzip one with a weak ETag.
TEST(Compression, HeadRangesAndConditionalsOverACompressedCopy)
{
    Site s;
    ASSERT_TRUE(s.Start()) << s.server.startError;
    const std::string body = CompressibleText(1000);
    s.origin.SetHandler([&body](const OriginRequest &) {
        return OriginResponse{.body = body}.Header("Content-Type", "text/html").Header("ETag", "\"v1\"");
    });
    HttpResponse g = s.Get("/doc", kGzip);
    ASSERT_NO_FATAL_FAILURE(ExpectGzip(g, body, "priming gzip client"));
    EXPECT_EQ(g.Header("ETag"), "W/\"v1\"");

    struct Row {
        const char *name;
        const char *method;
        HeaderList headers;
        int status;
        bool gzip;              // the answer is the gzip representation
        std::string length;     // Content-Length expected ("" none)
        std::string body;       // identity body expected; for gzip, the decompressed body
        std::string contentRange;
        std::string etag;       // "" not checked
    };
    const std::string glen = std::to_string(g.body.size());
    const Row rows[] = {
        {"range identity", "GET", {{"Range", "bytes=0-99"}}, 206, false, "100", body.substr(0, 100),
         "bytes 0-99/1000", ""},
        {"range suffix identity", "GET", {{"Range", "bytes=-10"}}, 206, false, "10", body.substr(990), "bytes 990-999/1000",
         ""},
        {"range gzip: the whole gzip answer", "GET", {{"Accept-Encoding", "gzip"}, {"Range", "bytes=0-99"}}, 200, true,
         glen, body, "", ""},
        {"If-None-Match gzip", "GET", {{"Accept-Encoding", "gzip"}, {"If-None-Match", "W/\"v1\""}}, 304, false, "", "",
         "", "W/\"v1\""},
        {"If-None-Match identity", "GET", {{"If-None-Match", "\"v1\""}}, 304, false, "", "", "", "\"v1\""},
        {"If-Match identity", "GET", {{"If-Match", "\"v1\""}}, 200, false, "1000", body, "", "\"v1\""},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        HttpResponse a = s.Get("/doc", r.headers, r.method);
        ASSERT_TRUE(a.ok()) << a.error.substr(0, 200);
        EXPECT_EQ(a.status, r.status);
        EXPECT_EQ(a.Has("Content-Encoding"), r.gzip);
        if (!r.length.empty()) {
            EXPECT_EQ(a.Header("Content-Length"), r.length);
        }
        if (r.gzip && r.body.size()) {
            EXPECT_EQ(Inflate(a.body).data, r.body);
        } else {
            EXPECT_EQ(a.body, r.body);
        }
        EXPECT_EQ(a.Header("Content-Range"), r.contentRange);
        if (!r.etag.empty()) {
            EXPECT_EQ(a.Header("ETag"), r.etag);
        }
        if (r.status != 304) {
            EXPECT_NE(a.Header("Vary").find("Accept-Encoding"), std::string::npos);
        }
    }
    // HEAD gets the head its GET gets, from the stored copy: the coding
    // and the length of the copy that client's GET is sent.
    for (const HeaderList *h : {&kGzip, &kIdentity}) {
        HttpResponse g = s.Get("/doc", *h, "GET");
        HttpResponse a = s.Get("/doc", *h, "HEAD");
        ASSERT_TRUE(a.ok()) << a.error.substr(0, 200);
        EXPECT_EQ(a.status, 200);
        EXPECT_EQ(a.body, "");
        EXPECT_EQ(a.Has("Content-Encoding"), h == &kGzip);
        EXPECT_EQ(a.Header("Content-Encoding"), g.Header("Content-Encoding"));
        EXPECT_EQ(a.Header("Content-Length"), g.Header("Content-Length"));
        EXPECT_EQ(a.Header("Content-Length"), h == &kGzip ? std::to_string(g.body.size()) : "1000");
    }
    // curl as a peer that asks for gzip and decompresses it itself.
    CurlResult k = RunCurl({"--compressed", "-H", "Host: " + s.host,
                            "http://127.0.0.1:" + std::to_string(s.server.ClientPort()) + "/doc"});
    ASSERT_EQ(k.exitStatus, 0);
    EXPECT_EQ(k.response.body, body);
    EXPECT_EQ(s.origin.RequestCount(), 1u) << "the GET copy was fetched once and served every HEAD";
    EXPECT_EQ(s.server.Stop(), 0);
}

// The decompressed copy that clients without gzip get is made once and
// shared by them; a 304 that renews the stored copy renews what the
// clients of that copy are told as well.
TEST(Compression, IdentityClientsShareOneCopyThatFollowsARenewal)
{
    Site s;
    s.expireSecs = 1;
    ASSERT_TRUE(s.Start()) << s.server.startError;
    const std::string body = CompressibleText(6000);
    s.origin.Push(OriginResponse{.body = body}.Header("Content-Type", "text/html").Header("ETag", "\"v1\""));
    ASSERT_NO_FATAL_FAILURE(ExpectGzip(s.Get("/doc", kGzip), body, "fetching gzip client"));
    for (int i = 0; i < 3; ++i) {
        HttpResponse a = s.Get("/doc", i == 1 ? kGzipRefused : kIdentity);
        ASSERT_NO_FATAL_FAILURE(ExpectIdentity(a, body, "identity hit " + std::to_string(i)));
        EXPECT_NE(a.Header("Server").find("(H;"), std::string::npos) << a.Header("Server");
    }
    ASSERT_TRUE(s.WaitStoredAged("/probe", 1));
    s.origin.Push(OriginResponse{.status = 304}.Header("ETag", "\"v1\""));
    HttpResponse renewed = s.Get("/doc", kIdentity);
    ASSERT_NO_FATAL_FAILURE(ExpectIdentity(renewed, body, "revalidating identity client"));
    ASSERT_EQ(s.origin.RequestCount(), 3u) << "the document, the probe and the revalidation";
    EXPECT_EQ(s.origin.Requests()[2].Header("If-None-Match"), "\"v1\"");
    const int age = AnnotatedAge(renewed);
    EXPECT_GE(age, 0) << renewed.Header("Server");
    EXPECT_LT(age, 2) << "the age counts from the renewal: " << renewed.Header("Server");
    EXPECT_EQ(s.server.Stop(), 0);
    EXPECT_EQ(s.server.EventProblems(), std::vector<std::string>{});
}

// A body cut before its Content-Length is an error and never stored,
// compressible or not: the next client gets the origin's next answer.
// (A corrected Content-Length would store a truncated document as whole.)
TEST(Compression, ABodyCutShortIsNeverStored)
{
    const std::string cut = CompressibleText(900);
    const struct {
        const char *type;
    } cases[] = {{"text/html"}, {"image/png"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.type);
        Site s;
        ASSERT_TRUE(s.Start()) << s.server.startError;
        s.origin.Push({.raw = std::string("HTTP/1.1 200 OK\r\nContent-Type: ") + c.type +
                              "\r\nContent-Length: 1000\r\n\r\n" + cut,
                       .close = true});
        s.origin.Push(OriginResponse{.body = "second copy"}.Header("Content-Type", c.type));
        HttpResponse a = s.Get("/doc", kGzip);
        EXPECT_FALSE(a.ok() && a.status == 200) << "never a whole 200 of a cut body";
        HttpResponse b = s.Get("/doc", kIdentity);
        ASSERT_TRUE(b.ok()) << b.error;
        EXPECT_EQ(b.body, "second copy");
        EXPECT_EQ(s.origin.RequestCount(), 2u);
        EXPECT_EQ(s.server.EventLog().find("announced but"), std::string::npos) << "no length was corrected";
        EXPECT_EQ(s.server.Stop(), 0);
    }
}

// One compression context for eight fetches at once: the fetches that
// find it taken store their bodies as they come and compress them whole
// once it is free; every copy comes out right for both kinds of client.
TEST(Compression, FetchesShareOneCompressionContext)
{
    Site s;
    ASSERT_TRUE(s.Start("<TWEAKINFO><TWEAKPARAM NAME=\"NUMCOMPRESSIONCONTEXT\" VALUE=\"1\"/></TWEAKINFO>"))
        << s.server.startError;
    auto body = [](const std::string &target) { return target + "\n" + CompressibleText(120000); };
    s.origin.SetHandler([&body](const OriginRequest &q) {
        return OriginResponse{.body = body(q.target), .framing = OriginFraming::kChunked, .chunkSize = 20000,
                              .chunkDelayMs = 30}
            .Header("Content-Type", "text/html");
    });
    constexpr int kDocs = 8;
    std::vector<HttpResponse> got(kDocs);
    std::vector<std::thread> clients;
    for (int i = 0; i < kDocs; ++i)
        clients.emplace_back([&s, &got, i] { got[i] = s.Get("/d" + std::to_string(i), kGzip); });
    for (std::thread &t : clients) t.join();
    for (int i = 0; i < kDocs; ++i) {
        const std::string t = "/d" + std::to_string(i);
        ExpectGzip(got[i], body(t), t);
        ExpectIdentity(s.Get(t, kIdentity), body(t), t + " identity");
    }
    EXPECT_EQ(s.origin.RequestCount(), static_cast<size_t>(kDocs));
    EXPECT_EQ(s.server.Stop(), 0);
    EXPECT_EQ(s.server.EventProblems(), std::vector<std::string>{});
}

// An assembled page is compressed on its way out for a client that takes
// gzip: chunked to HTTP/1.1, to the close for HTTP/1.0; other clients get
// it plain.
TEST(Compression, AssembledPageCompressedOnItsWayOut)
{
    Site s;
    ASSERT_TRUE(s.Start()) << s.server.startError;
    const std::string frag = CompressibleText(3000);
    s.origin.SetHandler([&frag](const OriginRequest &q) {
        if (q.target == "/page")
            return OriginResponse{.body = "<html><esi:include src=\"/frag\"/></html>"}
                .Header("Content-Type", "text/html")
                .Header("Surrogate-Control", "max-age=600, content=\"ESI/1.0\"");
        return OriginResponse{.body = frag}.Header("Content-Type", "text/html");
    });
    const std::string page = "<html>" + frag + "</html>";
    struct Row {
        const char *name;
        HeaderList headers;
        std::string version;
        bool gzip;
        BodyFraming framing;
    } rows[] = {
        {"HTTP/1.1 gzip", kGzip, "HTTP/1.1", true, BodyFraming::kChunked},
        {"identity", kIdentity, "HTTP/1.1", false, BodyFraming::kLength},
        {"HTTP/1.0 gzip", kGzip, "HTTP/1.0", true, BodyFraming::kToClose},
        {"gzip refused", kGzipRefused, "HTTP/1.1", false, BodyFraming::kLength},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        HttpResponse a = s.Get("/page", r.headers, "GET", r.version);
        ASSERT_TRUE(a.ok()) << a.error.substr(0, 200);
        EXPECT_EQ(a.status, 200);
        EXPECT_EQ(a.framing, r.framing);
        if (r.gzip) {
            EXPECT_EQ(a.Header("Content-Encoding"), "gzip");
            EXPECT_FALSE(a.Has("Content-Length"));
            EXPECT_NE(a.Header("Vary").find("Accept-Encoding"), std::string::npos);
            const Inflated g = Inflate(a.body);
            EXPECT_TRUE(g.ok);
            EXPECT_EQ(g.data, page);
        } else {
            EXPECT_FALSE(a.Has("Content-Encoding"));
            EXPECT_EQ(a.body, page);
        }
    }
    EXPECT_EQ(s.origin.RequestCount(), 2u) << "page and fragment fetched once";
    EXPECT_EQ(s.server.Stop(), 0);
    EXPECT_EQ(s.server.EventProblems(), std::vector<std::string>{});
}

// A fragment a gzip client fetched directly is stored gzip-compressed;
// a page that includes it (twice) gets its plain text, whether the page
// goes out gzip or plain, and the fragment is not fetched again.
TEST(Compression, PageIncludesAFragmentStoredCompressed)
{
    Site s;
    ASSERT_TRUE(s.Start()) << s.server.startError;
    const std::string frag = CompressibleText(6000);
    s.origin.SetHandler([&frag](const OriginRequest &q) {
        if (q.target == "/page")
            return OriginResponse{.body = "<html><esi:include src=\"/frag\"/>|<esi:include src=\"/frag\"/></html>"}
                .Header("Content-Type", "text/html")
                .Header("Surrogate-Control", "max-age=600, content=\"ESI/1.0\"");
        return OriginResponse{.body = frag}.Header("Content-Type", "text/html");
    });
    ExpectGzip(s.Get("/frag", kGzip), frag, "the fragment stored compressed");
    const std::string page = "<html>" + frag + "|" + frag + "</html>";
    const struct {
        const char *name;
        const HeaderList *headers;
        bool gzip;
    } rows[] = {{"page to a gzip client", &kGzip, true},
                {"page to an identity client", &kIdentity, false},
                {"page again to a gzip client", &kGzip, true}};
    for (const auto &r : rows) {
        SCOPED_TRACE(r.name);
        HttpResponse a = s.Get("/page", *r.headers);
        ASSERT_TRUE(a.ok()) << a.error.substr(0, 200);
        EXPECT_EQ(a.status, 200);
        EXPECT_EQ(a.Header("Content-Encoding"), r.gzip ? "gzip" : "");
        const Inflated g = r.gzip ? Inflate(a.body) : Inflated{true, a.body};
        EXPECT_TRUE(g.ok) << "not one whole gzip stream";
        EXPECT_TRUE(g.data == page) << g.data.size() << " bytes, " << page.size() << " expected";
    }
    // The fragment still goes to its own clients as stored.
    ExpectGzip(s.Get("/frag", kGzip), frag, "the fragment again");
    ExpectIdentity(s.Get("/frag", kIdentity), frag, "the fragment decompressed");
    EXPECT_EQ(s.origin.RequestCount(), 2u) << "fragment and page fetched once";
    EXPECT_EQ(s.server.Stop(), 0);
    EXPECT_EQ(s.server.EventProblems(), std::vector<std::string>{});
}

// One kept-alive connection with the requests pipelined: a stored gzip
// copy, its decompressed copy, an assembled page compressed chunked and a
// plain one, answered in order and each whole.
TEST(Compression, PipelinedAnswersOnOneConnection)
{
    Site s;
    ASSERT_TRUE(s.Start()) << s.server.startError;
    const std::string doc = CompressibleText(20000), frag = CompressibleText(3000);
    s.origin.SetHandler([&](const OriginRequest &q) {
        if (q.target == "/page")
            return OriginResponse{.body = "<i><esi:include src=\"/frag\"/></i>"}
                .Header("Content-Type", "text/html")
                .Header("Surrogate-Control", "max-age=600, content=\"ESI/1.0\"");
        if (q.target == "/frag") return OriginResponse{.body = frag}.Header("Content-Type", "text/html");
        return OriginResponse{.body = doc}.Header("Content-Type", "text/html");
    });
    // The documents in the cache first.
    ExpectGzip(s.Get("/doc", kGzip), doc, "priming");
    ASSERT_TRUE(s.Get("/page", kIdentity).ok());
    HttpClient c;
    ASSERT_TRUE(c.Connect(s.server.Addr(), s.server.ClientPort()));
    const struct {
        const char *target;
        const HeaderList *headers;
        bool gzip;
        std::string body;
    } rows[] = {{"/doc", &kGzip, true, doc},
                {"/doc", &kIdentity, false, doc},
                {"/page", &kGzip, true, "<i>" + frag + "</i>"},
                {"/page", &kIdentity, false, "<i>" + frag + "</i>"},
                {"/doc", &kGzip, true, doc}};
    std::string all;
    for (const auto &r : rows) {
        HttpRequest q{.target = r.target, .host = s.host};
        q.headers = *r.headers;
        all += q.Build();
    }
    ASSERT_TRUE(c.Send(all));
    for (const auto &r : rows) {
        SCOPED_TRACE(std::string(r.target) + (r.gzip ? " gzip" : " identity"));
        HttpResponse a = c.Read(false, 10000);
        ASSERT_TRUE(a.ok()) << a.error.substr(0, 200);
        EXPECT_EQ(a.status, 200);
        EXPECT_EQ(a.Header("Content-Encoding"), r.gzip ? "gzip" : "");
        const std::string got = r.gzip ? Inflate(a.body).data : a.body;
        EXPECT_TRUE(got == r.body) << got.size() << " bytes";
    }
    EXPECT_FALSE(c.peerClosed());
    EXPECT_EQ(s.origin.RequestCount(), 3u);
    EXPECT_EQ(s.server.Stop(), 0);
    EXPECT_EQ(s.server.EventProblems(), std::vector<std::string>{});
}
