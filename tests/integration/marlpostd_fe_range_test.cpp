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

struct RangeServer {
    ScriptedOrigin origin;
    MarlpostServer server;
    bool Start()
    {
        if (!origin.Start()) return false;
        origin.SetHandler([](const OriginRequest &) {
            return OriginResponse{.body = Body()}
                .Header("Content-Type", "text/plain")
                .Header("ETag", kEtag)
                .Header("Last-Modified", "Sat, 01 Jan 2022 00:00:00 GMT");
        });
        MarlpostConfig cfg;
        cfg.origins = {{.id = "o1", .port = origin.Port()}};
        cfg.sites = {{.name = "www.a.com", .origins = {"o1"}, .isDefault = true}};
        cfg.cachingRules = {{.exp = "/", .expireSecs = 600}};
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
    HttpResponse Get(const HeaderList &headers, const std::string &version = "HTTP/1.1")
    {
        HttpRequest q{.target = "/doc", .version = version, .host = "www.a.com:" + std::to_string(server.ClientPort())};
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
        {"bytes=-0", "HTTP/1.1", 416, "", 0, 0},
        {"bytes=1000-", "HTTP/1.1", 416, "", 0, 0},
        {"bytes=500-100", "HTTP/1.1", 200, "", 0, 1000},
        {"bytes=0-99", "HTTP/1.0", 200, "", 0, 1000},
        {"bytes=0-99, 50-149", "HTTP/1.1", 206, "bytes 0-149/1000", 0, 150},
        {"bytes=0-999, 0-999", "HTTP/1.1", 200, "", 0, 1000},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(std::string(r.range) + " " + r.version);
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
