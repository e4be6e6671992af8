// Byte ranges and conditional requests against the real server with a
// 1000-byte document cached from a scripted origin: 206 with one range or
// a multipart/byteranges body, 416, the whole 200 for unusable ranges and
// HTTP/1.0, 304 and 412, with curl and a raw client as the peers.
#include <gtest/gtest.h>

#include <string>

#include "scenario.h"

namespace {
const char kEtag[] = "\"doc-v1\"";

std::string Body()
{
    std::string b(1000, ' ');
    for (size_t i = 0; i < b.size(); ++i) b[i] = static_cast<char>('a' + (i * 7) % 26);
    return b;
}

// 300 single bytes, one more than a request may ask for.
const std::string &TooManyRanges()
{
    static const std::string r = [] {
        std::string v = "bytes=";
        for (int i = 0; i < 300; ++i) v += (i ? "," : "") + std::to_string(2 * i) + "-" + std::to_string(2 * i);
        return v;
    }();
    return r;
}

struct RangeServer {
    ScriptedOrigin origin;
    MarlpostServer server;
    bool Start()
    {
        if (!origin.Start()) return false;
        origin.SetHandler([](const OriginRequest &q) {
            // A page assembled from a fragment.
            if (q.target == "/page")
                return OriginResponse{.body = "<p><esi:include src=\"/frag\"/>|<esi:include src=\"/frag\"/></p>"}
                    .Header("Content-Type", "text/html")
                    .Header("Surrogate-Control", "max-age=600, content=\"ESI/1.0\"");
            if (q.target == "/frag") return OriginResponse{.body = std::string(300, 'f')};
            return OriginResponse{.body = Body()}
                .Header("Content-Type", "text/plain")
                .Header("ETag", kEtag)
                .Header("Last-Modified", "Sat, 01 Jan 2022 00:00:00 GMT");
        });
        MarlpostConfig cfg;
        cfg.origins = {{.id = "o1", .port = origin.Port()}};
        cfg.sites = {{.name = "www.a.com", .origins = {"o1"}, .isDefault = true}};
        cfg.cachingRules = {{.exp = "/nocache", .cache = false}, {.exp = "/", .expireSecs = 600}};
        return server.Start(cfg);
    }
    // The first request puts the document into the cache.
    void Prime()
    {
        HttpResponse r = Get({});
        ASSERT_TRUE(r.ok()) << r.error;
        ASSERT_EQ(r.status, 200);
        ASSERT_EQ(r.body, Body());
        ASSERT_EQ(origin.RequestCount(), 1u);
    }
    HttpResponse Get(const HeaderList &headers, const std::string &version = "HTTP/1.1",
                     const std::string &target = "/doc")
    {
        HttpRequest q{.target = target, .version = version, .host = "www.a.com:" + std::to_string(server.ClientPort())};
        q.headers = headers;
        return HttpFetch("127.0.0.1", server.ClientPort(), q);
    }
};

TEST(MarlpostdRanges, RangesOfACachedDocument)
{
    RangeServer s;
    ASSERT_TRUE(s.Start()) << s.server.startError;
    ASSERT_NO_FATAL_FAILURE(s.Prime());
    const std::string b = Body();
    struct Row {
        const char *range;
        const char *version;
        int status;
        const char *contentRange;   // "" : none
        size_t from, count;         // the body expected
    } rows[] = {
        {"bytes=0-99", "HTTP/1.1", 206, "bytes 0-99/1000", 0, 100},
        {"bytes=-100", "HTTP/1.1", 206, "bytes 900-999/1000", 900, 100},
        {"bytes=-0", "HTTP/1.1", 416, "bytes */1000", 0, 0},
        {"bytes=1000-", "HTTP/1.1", 416, "bytes */1000", 0, 0},
        {"bytes=500-100", "HTTP/1.1", 200, "", 0, 1000},
        {"bytes=0-99", "HTTP/1.0", 200, "", 0, 1000},
        {"bytes=0-99, 50-149", "HTTP/1.1", 206, "bytes 0-149/1000", 0, 150},
        {"bytes=0-999, 0-999", "HTTP/1.1", 200, "", 0, 1000},
        {"bytes=99999999999999999999-", "HTTP/1.1", 416, "bytes */1000", 0, 0},
        {"bytes=0-99999999999999999999", "HTTP/1.1", 206, "bytes 0-999/1000", 0, 1000},
        {"bytes=-99999999999999999999", "HTTP/1.1", 206, "bytes 0-999/1000", 0, 1000},
        // Range headers that cannot be used are ignored, never answered by
        // closing the connection.
        {"items=0-1", "HTTP/1.1", 200, "", 0, 1000},
        {"bytes=abc", "HTTP/1.1", 200, "", 0, 1000},
        {"bytes=0-1;x", "HTTP/1.1", 200, "", 0, 1000},
        {"bytes=--1", "HTTP/1.1", 200, "", 0, 1000},
        {"bytes=", "HTTP/1.1", 200, "", 0, 1000},
        {"bytes=5-2", "HTTP/1.1", 200, "", 0, 1000},
        {"bytes=0 - 9", "HTTP/1.1", 200, "", 0, 1000},
        {TooManyRanges().c_str(), "HTTP/1.1", 200, "", 0, 1000},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(std::string(r.range).substr(0, 40) + " " + r.version);
        HttpResponse a = s.Get({{"Range", r.range}}, r.version);
        ASSERT_TRUE(a.ok()) << a.error;
        EXPECT_EQ(a.status, r.status);
        EXPECT_EQ(a.Header("Content-Range"), r.contentRange);
        EXPECT_EQ(a.body, b.substr(r.from, r.count));
        EXPECT_EQ(a.Header("Content-Length"), std::to_string(r.count));
    }
    // curl as the peer.
    CurlResult k = RunCurl({"-r", "0-99", "-H", "Host: www.a.com:" + std::to_string(s.server.ClientPort()),
                            "http://127.0.0.1:" + std::to_string(s.server.ClientPort()) + "/doc"});
    ASSERT_EQ(k.exitStatus, 0);
    EXPECT_EQ(k.response.status, 206);
    EXPECT_EQ(k.response.body, b.substr(0, 100));

    HttpResponse m = s.Get({{"Range", "bytes=0-0, 999-999"}});
    ASSERT_TRUE(m.ok()) << m.error;
    EXPECT_EQ(m.status, 206);
    const std::string prefix = "multipart/byteranges; boundary=";
    const std::string ct = m.Header("Content-Type");
    ASSERT_EQ(ct.compare(0, prefix.size(), prefix), 0) << ct;
    const std::string bd = ct.substr(prefix.size());
    EXPECT_EQ(m.body, "\r\n--" + bd + "\r\nContent-Type: text/plain\r\nContent-Range: bytes 0-0/1000\r\n\r\n" +
                          b.substr(0, 1) + "\r\n--" + bd +
                          "\r\nContent-Type: text/plain\r\nContent-Range: bytes 999-999/1000\r\n\r\n" +
                          b.substr(999, 1) + "\r\n--" + bd + "--\r\n");
    // Everything came from the cache: the origin saw the first request only.
    EXPECT_EQ(s.origin.RequestCount(), 1u);
    EXPECT_EQ(s.server.Stop(), 0);
    EXPECT_EQ(s.server.EventProblems(), std::vector<std::string>{});
}

TEST(MarlpostdRanges, ConditionalsOfACachedDocument)
{
    RangeServer s;
    ASSERT_TRUE(s.Start()) << s.server.startError;
    ASSERT_NO_FATAL_FAILURE(s.Prime());
    struct Row { const char *name, *value; int status; } rows[] = {
        {"If-None-Match", kEtag, 304},
        {"If-None-Match", "W/\"doc-v1\"", 304},
        {"If-None-Match", "*", 304},
        {"If-None-Match", "\"other\"", 200},
        {"If-Match", "\"other\"", 412},
        {"If-Match", kEtag, 200},
        {"If-Modified-Since", "Sun, 01 Jan 2023 00:00:00 GMT", 304},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(std::string(r.name) + ": " + r.value);
        HttpResponse a = s.Get({{r.name, r.value}});
        ASSERT_TRUE(a.ok()) << a.error;
        EXPECT_EQ(a.status, r.status);
        if (r.status == 304) {
            EXPECT_EQ(a.Header("ETag"), kEtag);
            EXPECT_EQ(a.body, "");
        }
    }
    EXPECT_EQ(s.origin.RequestCount(), 1u);
    EXPECT_EQ(s.server.Stop(), 0);
}
}  // namespace

// A document that is not in the cache yet, and one that is never cached,
// go to the client as the origin sends them: ranges are answered from a
// complete document only, so every Range header, usable or not, gets the
// whole document with 200 there, never a closed connection.
TEST(MarlpostdRanges, RangesOnTheWayFromTheOriginGetTheWholeDocument)
{
    RangeServer s;
    ASSERT_TRUE(s.Start()) << s.server.startError;
    const std::string b = Body();
    int n = 0;
    for (const char *road : {"/doc?miss=", "/nocache?n="}) {
        for (const char *range : {"bytes=0-99", "bytes=-0", "bytes=abc", "items=0-1", "bytes=0-1;x", "bytes="}) {
            const std::string target = road + std::to_string(n++);
            SCOPED_TRACE(target + " " + range);
            HttpResponse a = s.Get({{"Range", range}}, "HTTP/1.1", target);
            ASSERT_TRUE(a.ok()) << a.error;
            EXPECT_EQ(a.status, 200);
            EXPECT_FALSE(a.Has("Content-Range"));
            EXPECT_EQ(a.body, b);
        }
    }
    EXPECT_EQ(s.origin.RequestCount(), static_cast<size_t>(n));
    EXPECT_EQ(s.server.Stop(), 0);
    EXPECT_EQ(s.server.EventProblems(), std::vector<std::string>{});
}

// The access log records the status the client was sent and the body bytes
// it got: a range's 206 or 416 and not the document's 200, and the length
// of an assembled page.
TEST(MarlpostdRanges, AccessLogRecordsTheStatusAndBytesSent)
{
    RangeServer s;
    ASSERT_TRUE(s.Start()) << s.server.startError;
    ASSERT_NO_FATAL_FAILURE(s.Prime());
    const std::string page = "<p>" + std::string(300, 'f') + "|" + std::string(300, 'f') + "</p>";
    struct Row {
        const char *target;
        HeaderList headers;
        int status;
        size_t bytes;
    } rows[] = {
        {"/doc", {{"Range", "bytes=0-99"}}, 206, 100},
        {"/doc", {{"Range", "bytes=-0"}}, 416, 0},
        {"/doc", {{"Range", "bytes=abc"}}, 200, 1000},
        {"/doc", {{"Range", "bytes=0-0, 999-999"}}, 206, 0},   // the multipart body's length, read below
        {"/doc", {{"If-None-Match", kEtag}}, 304, 0},
        {"/doc", {}, 200, 1000},
        {"/nocache", {}, 200, 1000},
        {"/page", {}, 200, page.size()},   // assembled from the origin's page
        {"/page", {}, 200, page.size()},   // and again from the cache
    };
    // A request's line is written after its answer went out, so the count
    // of request lines is kept here: the line of the priming request may
    // still be on its way when the first row is sent.
    const auto entries = [&s] { return AccessLogRequestLines(s.server.AccessLog()); };
    size_t logged = 1;
    for (const Row &r : rows) {
        SCOPED_TRACE(std::string(r.target) + " " + (r.headers.empty() ? "" : r.headers[0].second));
        HttpResponse a = s.Get(r.headers, "HTTP/1.1", r.target);
        ASSERT_TRUE(a.ok()) << a.error;
        ASSERT_EQ(a.status, r.status);
        if (std::string(r.target) == "/page") {
            ASSERT_EQ(a.body, page);
        }
        const size_t bytes = r.bytes ? r.bytes : a.body.size();
        ++logged;
        ASSERT_TRUE(WaitFor([&] { return entries() == logged; }, 30000))
            << s.server.AccessLog();
        const std::string log = s.server.AccessLog();
        const size_t start = log.rfind('\n', log.size() - 2) == std::string::npos ? 0 : log.rfind('\n', log.size() - 2) + 1;
        std::vector<std::string> fields;
        std::string f;
        for (char c : log.substr(start)) {
            if (c == ' ' || c == '\t' || c == '\n') {
                if (!f.empty()) fields.push_back(f);
                f.clear();
            } else {
                f += c;
            }
        }
        // date time c-ip cs-method cs-uri sc-status bytes
        ASSERT_EQ(fields.size(), 7u) << log.substr(start);
        EXPECT_EQ(fields[4], r.target);
        EXPECT_EQ(fields[5], std::to_string(r.status));
        EXPECT_EQ(fields[6], std::to_string(bytes));
    }
    EXPECT_EQ(s.server.Stop(), 0);
    EXPECT_EQ(s.server.EventProblems(), std::vector<std::string>{});
}
