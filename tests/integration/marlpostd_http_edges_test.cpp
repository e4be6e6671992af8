// HTTP at the edges of RFC 9110, 9111 and 9112, on the real server in
// front of a scripted origin, over raw sockets: request forms the cache
// refuses or answers itself, the status of each kind of bad message from
// either side, interim answers, and answers a cache must never keep.
// Every row checks what the client got and what the origin saw; the rows
// about storage also compare the cache's document count before and after.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include <zlib.h>

#include "scenario.h"

namespace {
// SHA-1 of "op-pass-7", as the administration server stores it.
const char kAdminHash[] = "d5fe40111180141162a266917bd947890daffcb6";
const char kAdmin[] = "administrator:op-pass-7";

enum class Rules { kHeaders, kCatchAll };

// "{H}" in the request is the site's host and port.
struct Row {
    const char *name;
    std::string request;                  // raw bytes
    std::vector<OriginResponse> origin;   // the answers the origin gives
    int status;
    size_t originSaw;                     // requests the origin received
    std::function<void(const HttpResponse &, const std::vector<OriginRequest> &)> check{};
    int docsAdded = -1;                   // >= 0: the document count grows by this much
    bool head = false;                    // the answer has no body (HEAD)
    bool cut = false;                     // the answer's head came, then the connection ended
};

std::string Subst(std::string s, const std::string &host)
{
    for (size_t at; (at = s.find("{H}")) != std::string::npos;) s.replace(at, 3, host);
    return s;
}

std::string Gzip(const std::string &text)
{
    z_stream z{};
    deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY);
    std::string out(text.size() + 64, '\0');
    z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(text.data()));
    z.avail_in = static_cast<uInt>(text.size());
    z.next_out = reinterpret_cast<Bytef *>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

long Num(const std::string &s) { return s.empty() ? -1 : atol(s.c_str()); }

// An origin's ping: the cache's plain HTTP/1.0 GET of the ping URL ("/"
// here), with no Host; no row's request is one.
bool IsOriginPing(const OriginRequest &r)
{
    return r.method == "GET" && r.target == "/" && r.version == "HTTP/1.0" && !r.Has("Host");
}

struct Edge {
    ScriptedOrigin origin;
    MarlpostServer server;
    std::string host;
    std::string lastStats;

    bool Start(Rules rules)
    {
        if (!origin.Start()) return false;
        MarlpostConfig cfg;
        cfg.origins = {{.id = "o1", .port = origin.Port()}};
        cfg.sites = {{.name = "www.a.com", .origins = {"o1"}, .isDefault = true}};
        cfg.securityXml = std::string("<USER TYPE=\"MONITORING\" PASSWORDHASH=\"") + kAdminHash + "\"/>" +
                          "<HTTPREQUEST MAXSINGLEHEADERSIZE=\"4096\" MAXTOTALHEADERSIZE=\"16000\"/>";
        if (rules == Rules::kCatchAll) cfg.cachingRules = {{.exp = "/", .type = "PREFIX", .cache = true, .expireSecs = 600}};
        if (!server.Start(cfg)) return false;
        host = "www.a.com:" + std::to_string(server.ClientPort());
        return true;
    }

    // Documents in the cache, by the site statistics; -1 when unreadable.
    long Docs()
    {
        const std::string body = "<?xml version=\"1.0\"?>\n<!DOCTYPE MQSTATS SYSTEM \"internal:///mqstats.dtd\">\n"
                                 "<MQSTATS DTD_VERSION=\"1.0\"><GROUP NAME=\"wxcadocStatsX\"/></MQSTATS>";
        CurlResult r = RunCurl({"--max-time", "20", "-u", kAdmin, "-H", "Content-Type: text/xml", "--data-binary", body,
                                "http://" + server.Addr() + ":" + std::to_string(server.StatisticsPort()) + "/"},
                               30000);
        const std::string &doc = r.response.body;
        lastStats = r.headerDump + r.err + doc.substr(0, 2000);
        const size_t at = doc.find("NAME=\"CurCachedCtCnt\"");
        if (at == std::string::npos) return -1;
        const size_t v = doc.find("VALUE=\"", at);
        return v == std::string::npos ? -1 : atol(doc.c_str() + v + 7);
    }

    void Run(const Row &row)
    {
        SCOPED_TRACE(row.name);
        const size_t before = origin.RequestCount();
        for (const OriginResponse &o : row.origin) origin.Push(o);
        const long docsBefore = row.docsAdded >= 0 ? Docs() : 0;
        HttpClient c;
        c.timeoutMs = 15000;
        ASSERT_TRUE(c.Connect(server.Addr(), server.ClientPort()));
        ASSERT_TRUE(c.Send(Subst(row.request, host)));
        HttpResponse a = c.Read(row.head);
        if (row.cut) {
            EXPECT_EQ(a.result, kReadClosed) << a.error << "\n" << a.raw;
        } else {
            ASSERT_TRUE(a.ok()) << a.error << "\n" << a.raw;
        }
        EXPECT_EQ(a.status, row.status) << a.raw;
        // Whatever the origin was to see has come by the time the answer
        // is in; nothing more may follow.  An origin that gave an answer
        // the cache could not use is out of service until it answers a
        // ping, and a ping may come while the row runs: the row's count is
        // of the requests the client's caused.
        const std::vector<OriginRequest> all = origin.Requests();
        std::vector<OriginRequest> seen;
        for (size_t i = before; i < all.size(); ++i)
            if (!IsOriginPing(all[i])) seen.push_back(all[i]);
        EXPECT_EQ(seen.size(), row.originSaw) << a.raw;
        if (row.check) row.check(a, seen);
        if (row.docsAdded >= 0) {
            ASSERT_GE(docsBefore, 0) << lastStats;
            EXPECT_EQ(Docs() - docsBefore, row.docsAdded);
        }
    }
};

std::string Get(const std::string &target, const std::string &fields = "")
{
    return "GET " + target + " HTTP/1.1\r\nHost: {H}\r\n" + fields + "\r\n";
}

OriginResponse Raw(const std::string &bytes) { return OriginResponse{.raw = bytes, .close = true}; }

// An answer after which the origin keeps its connection open: only the
// cache can end it.
OriginResponse RawKept(const std::string &bytes) { return OriginResponse{.raw = bytes}; }

// The annotation in the Server field's "product (annotation)".
std::string Annotation(const HttpResponse &a)
{
    const std::string server = a.Header("Server");
    const size_t open = server.rfind(" ("), close = server.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close < open) return "<none>";
    return server.substr(open + 2, close - open - 2);
}

// The request-side rows: forms the cache refuses or answers without the
// origin, and the two it forwards changed.
std::vector<Row> RequestRows()
{
    auto noOrigin = [](const HttpResponse &, const std::vector<OriginRequest> &seen) { EXPECT_TRUE(seen.empty()); };
    auto allow = [](const HttpResponse &a, const std::vector<OriginRequest> &seen) {
        EXPECT_TRUE(seen.empty());
        EXPECT_NE(a.Header("Allow").find("GET"), std::string::npos) << a.raw;
        EXPECT_EQ(a.Header("Allow").find("CONNECT"), std::string::npos) << a.raw;
    };
    return {
        {"CONNECT in authority form", "CONNECT www.b.com:443 HTTP/1.1\r\nHost: www.b.com:443\r\n\r\n", {}, 405, 0, allow},
        {"CONNECT to the site itself", "CONNECT {H} HTTP/1.1\r\nHost: {H}\r\n\r\n", {}, 405, 0, allow},
        {"asterisk form with GET", "GET * HTTP/1.1\r\nHost: {H}\r\n\r\n", {}, 400, 0, noOrigin},
        {"asterisk form with HEAD", "HEAD * HTTP/1.1\r\nHost: {H}\r\n\r\n", {}, 400, 0, noOrigin, -1, true},
        {"version with two minor digits", "GET /v HTTP/1.10\r\nHost: {H}\r\n\r\n", {}, 400, 0, noOrigin},
        {"version in lower case", "GET /v http/1.1\r\nHost: {H}\r\n\r\n", {}, 400, 0, noOrigin},
        {"version with two major digits", "GET /v HTTP/01.1\r\nHost: {H}\r\n\r\n", {}, 400, 0, noOrigin},
        {"target over the line limit", "GET /" + std::string(20000, 'u') + " HTTP/1.1\r\nHost: {H}\r\n\r\n", {}, 414, 0,
         noOrigin},
        {"field over the line limit", Get("/f", "X-Big: " + std::string(20000, 'f') + "\r\n"), {}, 431, 0, noOrigin},
        {"fields over the total limit",
         Get("/f", [] {
             std::string s;
             for (int i = 0; i < 20; ++i) s += "X-F" + std::to_string(i) + ": " + std::string(2000, 'v') + "\r\n";
             return s;
         }()),
         {}, 431, 0, noOrigin},
        {"OPTIONS * at the last hop", "OPTIONS * HTTP/1.1\r\nHost: {H}\r\nMax-Forwards: 0\r\n\r\n", {}, 200, 0, allow},
        {"OPTIONS of a path at the last hop", "OPTIONS /o HTTP/1.1\r\nHost: {H}\r\nMax-Forwards: 0\r\n\r\n", {}, 200, 0,
         allow},
        {"TRACE at the last hop",
         "TRACE /t HTTP/1.1\r\nHost: {H}\r\nMax-Forwards: 0\r\nX-Probe: p1\r\nCookie: s=secret\r\n"
         "Authorization: Basic c2VjcmV0\r\n\r\n",
         {}, 200, 0,
         [](const HttpResponse &a, const std::vector<OriginRequest> &seen) {
             EXPECT_TRUE(seen.empty());
             EXPECT_EQ(a.Header("Content-Type"), "message/http");
             EXPECT_EQ(a.body.rfind("TRACE /t HTTP/1.1\r\n", 0), 0u) << a.body;
             EXPECT_NE(a.body.find("X-Probe: p1\r\n"), std::string::npos) << a.body;
             // Credentials are not echoed.
             EXPECT_EQ(a.body.find("secret"), std::string::npos) << a.body;
             EXPECT_EQ(a.body.find("c2VjcmV0"), std::string::npos) << a.body;
         }},
        {"TRACE forwarded one lower", "TRACE /t2 HTTP/1.1\r\nHost: {H}\r\nMax-Forwards: 5\r\n\r\n",
         {OriginResponse{.body = "traced"}.Header("Content-Type", "message/http")}, 200, 1,
         [](const HttpResponse &, const std::vector<OriginRequest> &seen) {
             ASSERT_EQ(seen.size(), 1u);
             EXPECT_EQ(seen[0].method, "TRACE");
             EXPECT_EQ(seen[0].Header("Max-Forwards"), "4");
         }},
        {"OPTIONS forwarded one lower", "OPTIONS /o2 HTTP/1.1\r\nHost: {H}\r\nMax-Forwards: 1\r\n\r\n",
         {OriginResponse{.status = 204}.Header("Allow", "GET")}, 204, 1,
         [](const HttpResponse &, const std::vector<OriginRequest> &seen) {
             ASSERT_EQ(seen.size(), 1u);
             EXPECT_EQ(seen[0].method, "OPTIONS");
             EXPECT_EQ(seen[0].Header("Max-Forwards"), "0");
         }},
        {"OPTIONS * forwarded as it is", "OPTIONS * HTTP/1.1\r\nHost: {H}\r\n\r\n",
         {OriginResponse{.status = 204}.Header("Allow", "GET, OPTIONS")}, 204, 1,
         [](const HttpResponse &, const std::vector<OriginRequest> &seen) {
             ASSERT_EQ(seen.size(), 1u);
             EXPECT_EQ(seen[0].method, "OPTIONS");
             EXPECT_EQ(seen[0].target, "*");
         }},
        {"GET keeps its Max-Forwards", Get("/g", "Max-Forwards: 0\r\n"), {OriginResponse{.body = "g"}}, 200, 1,
         [](const HttpResponse &, const std::vector<OriginRequest> &seen) {
             ASSERT_EQ(seen.size(), 1u);
             EXPECT_EQ(seen[0].Header("Max-Forwards"), "0");
         }},
    };
}

// Methods are case-sensitive and a target is a path or an absolute URI:
// "get" is a method the cache does not know, forwarded as it came and
// never answered from the cache, and a target without its slash names
// nothing.  In order on one server.
std::vector<Row> MethodAndTargetRows()
{
    auto noOrigin = [](const HttpResponse &, const std::vector<OriginRequest> &seen) { EXPECT_TRUE(seen.empty()); };
    auto sawMethod = [](const char *method) {
        return [method](const HttpResponse &a, const std::vector<OriginRequest> &seen) {
            ASSERT_EQ(seen.size(), 1u) << a.raw;
            EXPECT_EQ(seen[0].method, method);
            EXPECT_EQ(Annotation(a), "N") << a.raw;
        };
    };
    auto kept = [](const char *body) {
        return OriginResponse{.body = body}.Header("Cache-Control", "max-age=600");
    };
    return {
        {"a method in lower case", "get /m1 HTTP/1.1\r\nHost: {H}\r\n\r\n", {kept("m1")}, 200, 1, sawMethod("get"), 0},
        {"a method in lower case, again", "get /m1 HTTP/1.1\r\nHost: {H}\r\n\r\n", {kept("m1")}, 200, 1,
         sawMethod("get"), 0},
        {"a method in mixed case", "Get /m1 HTTP/1.1\r\nHost: {H}\r\n\r\n", {kept("m1")}, 200, 1, sawMethod("Get"), 0},
        {"GET after them is not served what they fetched", Get("/m1"), {kept("m1-get")}, 200, 1,
         [](const HttpResponse &a, const std::vector<OriginRequest> &seen) {
             ASSERT_EQ(seen.size(), 1u);
             EXPECT_EQ(a.body, "m1-get");
         },
         1},
        {"GET of the stored page is a hit", Get("/m1"), {}, 200, 0,
         [](const HttpResponse &a, const std::vector<OriginRequest> &) { EXPECT_EQ(a.body, "m1-get"); }},
        {"a method in lower case for the stored page", "get /m1 HTTP/1.1\r\nHost: {H}\r\n\r\n", {kept("m1-lower")}, 200,
         1,
         [](const HttpResponse &a, const std::vector<OriginRequest> &seen) {
             ASSERT_EQ(seen.size(), 1u);
             EXPECT_EQ(seen[0].method, "get");
             EXPECT_EQ(a.body, "m1-lower");
         }},
        {"a method in lower case for HEAD", "head /m3 HTTP/1.1\r\nHost: {H}\r\n\r\n", {kept("m3")}, 200, 1,
         sawMethod("head"), 0},
        {"a target without its slash", "GET m2 HTTP/1.1\r\nHost: {H}\r\n\r\n", {}, 400, 0, noOrigin},
        {"a path for the next row", Get("/max60"), {kept("max60")}, 200, 1, nullptr, 1},
        {"a target without its slash for a stored page", "GET max60 HTTP/1.1\r\nHost: {H}\r\n\r\n", {}, 400, 0,
         noOrigin},
        {"HEAD with a target without its slash", "HEAD max60 HTTP/1.1\r\nHost: {H}\r\n\r\n", {}, 400, 0, noOrigin, -1,
         true},
        {"a host and a path without a scheme", "GET {H}/max60 HTTP/1.1\r\nHost: {H}\r\n\r\n", {}, 400, 0, noOrigin},
        {"an absolute URI of another scheme", "GET ftp://{H}/max60 HTTP/1.1\r\nHost: {H}\r\n\r\n", {}, 400, 0,
         noOrigin},
        {"an absolute URI without a host", "GET http:///max60 HTTP/1.1\r\nHost: {H}\r\n\r\n", {}, 400, 0, noOrigin},
        {"an absolute URI of the site is a hit", "GET http://{H}/max60 HTTP/1.1\r\nHost: {H}\r\n\r\n", {}, 200, 0,
         [](const HttpResponse &a, const std::vector<OriginRequest> &) { EXPECT_EQ(a.body, "max60"); }},
        {"a POST with a target without its slash", "POST p HTTP/1.1\r\nHost: {H}\r\nContent-Length: 1\r\n\r\nx", {},
         400, 0, noOrigin},
    };
}

// Field lines an origin sent with white space before the colon: the white
// space goes, so that the name the cache reads (for the framing, the
// caching) is the one every client reads, on the miss and on each hit.
std::vector<Row> FieldLineRows()
{
    auto mended = [](const HttpResponse &a, const std::vector<OriginRequest> &) {
        const std::string head = a.raw.substr(0, a.raw.find("\r\n\r\n") + 2);
        EXPECT_NE(head.find("\r\nX-A: b\r\n"), std::string::npos) << a.raw;
        EXPECT_NE(head.find("\r\nX-T: t\r\n"), std::string::npos) << a.raw;
        EXPECT_EQ(head.find(" :"), std::string::npos) << a.raw;
        EXPECT_EQ(head.find("\t:"), std::string::npos) << a.raw;
        EXPECT_EQ(a.body, "hello");
        EXPECT_LE(a.Count("Content-Length"), 1u) << a.raw;
    };
    // The length given with a blank before its colon frames the body: the
    // origin keeps its connection, so a body read to the close would never
    // end.
    const std::string head = "HTTP/1.1 200 OK\r\nX-A : b\r\nX-T\t: t\r\nContent-Length  : 5\r\n"
                             "Cache-Control: max-age=600\r\n\r\nhello";
    return {
        {"white space before a colon, the miss", Get("/w1"), {RawKept(head)}, 200, 1, mended, 1},
        {"white space before a colon, a hit", Get("/w1"), {}, 200, 0, mended, 0},
        {"white space before a colon, another hit", Get("/w1"), {}, 200, 0, mended, 0},
        // Two lengths once the blank is gone: the answer cannot be framed.
        {"white space before a colon makes two lengths", Get("/w2"),
         {RawKept("HTTP/1.1 200 OK\r\nContent-Length: 11\r\nContent-Length : 12\r\nCache-Control: max-age=600\r\n\r\n"
                  "secret-body!")},
         502, 1,
         [](const HttpResponse &a, const std::vector<OriginRequest> &) {
             EXPECT_EQ(a.body.find("secret-body"), std::string::npos) << a.raw;
         },
         0},
    };
}

// The origin-side rows: answers that cannot be relayed as they came.
std::vector<Row> OriginRows()
{
    auto badGateway = [](const HttpResponse &a, const std::vector<OriginRequest> &seen) {
        EXPECT_EQ(seen.size(), 1u);
        EXPECT_EQ(a.body.find("secret-body"), std::string::npos) << a.raw;
    };
    return {
        {"two different Content-Lengths", Get("/b1"),
         {RawKept("HTTP/1.1 200 OK\r\nContent-Length: 11\r\nContent-Length: 12\r\nCache-Control: max-age=600\r\n\r\n"
              "secret-body!")},
         502, 1, badGateway, 0},
        {"a NUL in a field", Get("/b2"),
         {RawKept(std::string("HTTP/1.1 200 OK\r\nX-A: a\0b\r\nContent-Length: 11\r\nCache-Control: max-age=600\r\n\r\n"
                          "secret-body",
                          89))},
         502, 1, badGateway, 0},
        {"an unasked 101", Get("/b3"),
         {RawKept("HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n\r\nsecret-body")}, 502,
         1, badGateway, 0},
        {"a close in the middle of a chunk", Get("/b5"),
         {Raw("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nCache-Control: max-age=600\r\n\r\n"
              "20\r\nsecret-body")},
         // The head went to the client before the cut: its chunked body
         // ends without its last chunk, and nothing is kept.
         200, 1, nullptr, 0, false, true},
        {"Transfer-Encoding gzip under chunked", Get("/b6"),
         {RawKept("HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip, chunked\r\nCache-Control: max-age=600\r\n\r\n0\r\n\r\n")},
         502, 1, badGateway, 0},
        {"Transfer-Encoding gzip alone", Get("/b4"),
         {RawKept("HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip\r\nCache-Control: max-age=600\r\n\r\n" + Gzip("secret-body"))},
         502, 1, badGateway, 0},
        // A status is three digits from 100 to 599: none of these is one,
        // and none may reach the client rewritten into another.
        {"a status of four digits", Get("/b7"),
         {RawKept("HTTP/1.1 1000 Four\r\nContent-Length: 11\r\nCache-Control: max-age=600\r\n\r\nsecret-body")}, 502, 1,
         badGateway, 0},
        {"a status of two digits", Get("/b8"),
         {RawKept("HTTP/1.1 20 Two\r\nContent-Length: 11\r\nCache-Control: max-age=600\r\n\r\nsecret-body")}, 502, 1,
         badGateway, 0},
        {"a status above 599", Get("/b9"),
         {RawKept("HTTP/1.1 999 Nine\r\nContent-Length: 11\r\nCache-Control: max-age=600\r\n\r\nsecret-body")}, 502, 1,
         badGateway, 0},
        {"the status 600", Get("/b10"),
         {RawKept("HTTP/1.1 600 Six\r\nContent-Length: 11\r\nCache-Control: max-age=600\r\n\r\nsecret-body")}, 502, 1,
         badGateway, 0},
        {"a status below 100", Get("/b11"),
         {RawKept("HTTP/1.1 099 Zero\r\nContent-Length: 11\r\nCache-Control: max-age=600\r\n\r\nsecret-body")}, 502, 1,
         badGateway, 0},
        {"a status with a sign", Get("/b12"),
         {RawKept("HTTP/1.1 +20 Plus\r\nContent-Length: 11\r\nCache-Control: max-age=600\r\n\r\nsecret-body")}, 502, 1,
         badGateway, 0},
        {"103 and an unasked 100 before the answer", Get("/i1"),
         {Raw("HTTP/1.1 103 Early Hints\r\nLink: </s.css>; rel=preload\r\n\r\nHTTP/1.1 100 Continue\r\n\r\n"
              "HTTP/1.1 200 OK\r\nContent-Length: 5\r\nCache-Control: max-age=600\r\n\r\nfinal")},
         200, 1,
         [](const HttpResponse &a, const std::vector<OriginRequest> &) {
             EXPECT_EQ(a.body, "final");
             ASSERT_GE(a.interim.size(), 1u) << a.raw;
             EXPECT_EQ(a.interim[0].status, 103);
             EXPECT_EQ(a.interim[0].Header("Link"), "</s.css>; rel=preload");
         },
         1},
    };
}

// The freshness and validation rows, in order on one server.
std::vector<Row> FreshnessRows()
{
    auto storedBytes = [](const char *kept) {
        return [kept](const HttpResponse &a, const std::vector<OriginRequest> &) {
            EXPECT_EQ(a.body, "stored-bytes") << a.raw;
            EXPECT_EQ(a.Header("Content-MD5"), "md5-of-stored") << a.raw;
            EXPECT_FALSE(a.Has("Content-Range")) << a.raw;
            EXPECT_FALSE(a.Has("Content-Encoding")) << a.raw;
            EXPECT_FALSE(a.Has("Content-Digest")) << a.raw;
            if (a.Has("Content-Length")) {
                EXPECT_EQ(a.Header("Content-Length"), "12") << a.raw;
            }
            EXPECT_EQ(a.Header("X-Kept"), kept) << a.raw;
        };
    };
    auto age = [](long least) {
        return [least](const HttpResponse &a, const std::vector<OriginRequest> &) {
            EXPECT_GE(Num(a.Header("Age")), least) << a.raw;
        };
    };
    return {
        // Stored, then validated with its tag; the origin's 304 names
        // another representation, so the copy is not taken for it and the
        // request goes again without validators.
        {"first copy with a strong tag", Get("/e1"),
         {OriginResponse{.body = "old"}.Header("Cache-Control", "max-age=0").Header("ETag", "\"a\"")}, 200, 1,
         nullptr, 1},
        {"304 for another strong tag", Get("/e1"),
         {OriginResponse{.status = 304}.Header("ETag", "\"b\"").Header("Cache-Control", "max-age=0"),
          OriginResponse{.body = "new"}.Header("Cache-Control", "max-age=0").Header("ETag", "\"b\"")},
         200, 2,
         [](const HttpResponse &a, const std::vector<OriginRequest> &seen) {
             EXPECT_EQ(a.body, "new");
             EXPECT_EQ(a.Header("ETag"), "\"b\"");
             ASSERT_EQ(seen.size(), 2u);
             EXPECT_EQ(seen[0].Header("If-None-Match"), "\"a\"");
             EXPECT_FALSE(seen[1].Has("If-None-Match"));
             EXPECT_FALSE(seen[1].Has("If-Modified-Since"));
         }},
        {"304 for the stored tag", Get("/e1"),
         {OriginResponse{.status = 304}.Header("ETag", "\"b\"").Header("Cache-Control", "max-age=0")}, 200, 1,
         [](const HttpResponse &a, const std::vector<OriginRequest> &seen) {
             EXPECT_EQ(a.body, "new");
             ASSERT_EQ(seen.size(), 1u);
             EXPECT_EQ(seen[0].Header("If-None-Match"), "\"b\"");
         }},
        // A 304 updates the stored head but for the fields that describe
        // the stored bytes: their length, coding, range and digests.
        {"stored with the fields of its bytes", Get("/v1"),
         {OriginResponse{.body = "stored-bytes"}
              .Header("Cache-Control", "max-age=0")
              .Header("ETag", "\"v\"")
              .Header("Content-MD5", "md5-of-stored")
              .Header("X-Kept", "old")},
         200, 1, nullptr, 1},
        {"304 with other length, coding, range and digest", Get("/v1"),
         {Raw("HTTP/1.1 304 Not Modified\r\nETag: \"v\"\r\nCache-Control: max-age=0\r\nContent-MD5: bogus\r\n"
              "Content-Range: bytes 0-1/2\r\nContent-Encoding: gzip\r\nContent-Length: 2\r\n"
              "Content-Digest: sha-256=:AAAA:\r\nX-Kept: new\r\n\r\n")},
         200, 1, storedBytes("new")},
        {"304 with a transfer coding", Get("/v1"),
         {Raw("HTTP/1.1 304 Not Modified\r\nETag: \"v\"\r\nCache-Control: max-age=600\r\n"
              "Transfer-Encoding: chunked\r\nX-Kept: newer\r\n\r\n")},
         200, 1, storedBytes("newer")},
        {"the updated copy as a hit", Get("/v1"), {}, 200, 0, storedBytes("newer")},
        // Age as a list counts by its first member: stale on arrival.
        {"Age as a list", Get("/a1"),
         {OriginResponse{.body = "a"}.Header("Cache-Control", "max-age=3600").Header("Age", "7200, 0")}, 200, 1,
         age(7200)},
        {"Age as a list, asked again", Get("/a1"),
         {OriginResponse{.body = "a2"}.Header("Cache-Control", "max-age=3600")}, 200, 1, nullptr},
        {"Age in two fields", Get("/a2"),
         {OriginResponse{.body = "a"}.Header("Cache-Control", "max-age=3600").Header("Age", "7200").Header("Age", "0")},
         200, 1, age(7200)},
        {"Age in two fields, asked again", Get("/a2"),
         {OriginResponse{.body = "a2"}.Header("Cache-Control", "max-age=3600")}, 200, 1, nullptr},
        // An upstream Age counts against the surrogate's max-age.
        {"Surrogate-Control max-age below the Age", Get("/c1"),
         {OriginResponse{.body = "c"}.Header("Surrogate-Control", "max-age=600").Header("Age", "900")}, 200, 1,
         age(900)},
        {"Surrogate-Control max-age below the Age, asked again", Get("/c1"),
         {OriginResponse{.body = "c2"}.Header("Surrogate-Control", "max-age=600")}, 200, 1, nullptr},
        {"Surrogate-Control max-age above the Age", Get("/c2"),
         {OriginResponse{.body = "c"}.Header("Surrogate-Control", "max-age=600").Header("Age", "300")}, 200, 1,
         age(300)},
        {"Surrogate-Control max-age above the Age, a hit", Get("/c2"), {}, 200, 0, age(300)},
    };
}

// The storage rows: answers that must not be kept at all.
std::vector<Row> StorageRows(Rules rules)
{
    // The annotation says the answer was not cached.
    auto notKept = [](const HttpResponse &a, const std::vector<OriginRequest> &) { EXPECT_EQ(Annotation(a), "N"); };
    std::vector<Row> rows = {
        {"no-store", Get("/s1"), {OriginResponse{.body = std::string(40000, 'n')}.Header("Cache-Control", "no-store")},
         200, 1, notKept, 0},
        {"no-store again goes to the origin", Get("/s1"),
         {OriginResponse{.body = std::string(40000, 'n')}.Header("Cache-Control", "no-store")}, 200, 1, notKept, 0},
        {"private", Get("/s2"), {OriginResponse{.body = "p"}.Header("Cache-Control", "private, max-age=600")}, 200, 1,
         notKept, 0},
        // Streamed through, not kept: whole as announced, and no warning.
        {"a large answer that is not kept", Get("/s4"),
         {OriginResponse{.body = std::string(3 << 20, 'L')}.Header("Cache-Control", "no-store")}, 200, 1,
         [](const HttpResponse &a, const std::vector<OriginRequest> &) { EXPECT_EQ(a.body.size(), 3u << 20); }, 0},
        {"a cacheable answer beside them", Get("/s3"), {OriginResponse{.body = "c"}.Header("Cache-Control", "max-age=600")},
         200, 1, nullptr, 1},
    };
    (void)rules;
    return rows;
}
}  // namespace

TEST(HttpEdges, RequestFormsAndLimits)
{
    Edge e;
    ASSERT_TRUE(e.Start(Rules::kHeaders)) << e.server.startError;
    for (const Row &row : RequestRows()) e.Run(row);
    EXPECT_EQ(e.server.Stop(), 0);
}

TEST(HttpEdges, MethodsAndTargetForms)
{
    if (!HaveCurl()) GTEST_SKIP() << "curl is not installed";
    Edge e;
    ASSERT_TRUE(e.Start(Rules::kHeaders)) << e.server.startError;
    for (const Row &row : MethodAndTargetRows()) e.Run(row);
    EXPECT_EQ(e.server.Stop(), 0);
}

TEST(HttpEdges, OriginFieldLinesMended)
{
    if (!HaveCurl()) GTEST_SKIP() << "curl is not installed";
    Edge e;
    ASSERT_TRUE(e.Start(Rules::kHeaders)) << e.server.startError;
    for (const Row &row : FieldLineRows()) e.Run(row);
    EXPECT_EQ(e.server.Stop(), 0);
}

TEST(HttpEdges, OriginAnswersThatCannotBeRelayed)
{
    if (!HaveCurl()) GTEST_SKIP() << "curl is not installed";
    Edge e;
    ASSERT_TRUE(e.Start(Rules::kHeaders)) << e.server.startError;
    for (const Row &row : OriginRows()) e.Run(row);
    // The cache ended each connection that brought an answer it refused,
    // and said why in its event log.
    size_t refused = 0;
    for (const Row &row : OriginRows()) refused += row.status == 502;
    for (const OriginRequest &q : e.origin.Requests()) {
        if (q.target.rfind("/b", 0) != 0 || q.target == "/b5") continue;
        EXPECT_TRUE(WaitFor([&] { return e.origin.Connections()[static_cast<size_t>(q.connection)].peerEnded; }, 10000))
            << q.target;
    }
    EXPECT_TRUE(WaitFor([&] {
        return CountOccurrences(e.server.EventLog(), "The origin's response head or a chunk-size line is malformed") >=
               refused;
    }, 10000)) << e.server.EventLog();
    // The body cut in its chunk is named too, as a warning.
    EXPECT_TRUE(WaitFor([&] { return HasEvent(e.server.EventLog(), 14044, "before the response was complete"); }, 10000))
        << e.server.EventLog();
    EXPECT_EQ(e.server.Stop(), 0);
}

TEST(HttpEdges, FreshnessAndValidation)
{
    if (!HaveCurl()) GTEST_SKIP() << "curl is not installed";
    Edge e;
    ASSERT_TRUE(e.Start(Rules::kHeaders)) << e.server.startError;
    for (const Row &row : FreshnessRows()) e.Run(row);
    EXPECT_EQ(e.server.Stop(), 0);
}

TEST(HttpEdges, AnswersNeverStored)
{
    if (!HaveCurl()) GTEST_SKIP() << "curl is not installed";
    for (const Rules rules : {Rules::kHeaders, Rules::kCatchAll}) {
        Edge e;
        ASSERT_TRUE(e.Start(rules)) << e.server.startError;
        for (const Row &row : StorageRows(rules)) e.Run(row);
        EXPECT_EQ(e.server.Stop(), 0);
        EXPECT_EQ(e.server.EventLog().find("announced but"), std::string::npos) << e.server.EventLog();
    }
}
