// A client's HEAD costs its origin no more than the head when the answer
// is not stored: the cache asks for the GET (so that a storable answer
// is kept whole), and one that will not be stored is abandoned after its
// head, its connection to the origin closed instead of read to the end.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "scenario.h"

namespace {
constexpr size_t kBig = 32u << 20, kStored = 1u << 20;

struct HeadRoad {
    ScriptedOrigin origin;
    MarlpostServer server;
    std::string host;

    bool Start()
    {
        if (!origin.Start()) return false;
        const std::string big(kBig, 'b');
        origin.SetHandler([big](const OriginRequest &q) {
            OriginResponse o{.body = big};
            o.Header("Content-Type", "application/octet-stream");
            // Handed to the connection a piece at a time, so that the bytes
            // it took are counted as they go.
            o.trickle = 64 * 1024;
            if (q.target == "/store/page" || q.target == "/rule/page") {
                o.body.assign(kStored, 's');
                o.Header("Cache-Control", "max-age=600");
            } else {
                o.Header("Cache-Control", "no-store");
            }
            if (q.target == "/chunked/big") {
                o.framing = OriginFraming::kChunked;
                o.chunkSize = 256 * 1024;
            }
            // Text the cache may compress for a client that takes gzip.
            if (q.target == "/text/big") o.headers[0].second = "text/html";
            if (q.target == "/small") o.body = "small";
            return o;
        });
        MarlpostConfig cfg;
        cfg.origins = {{.id = "o1", .port = origin.Port()}};
        cfg.sites = {{.name = "www.a.com", .origins = {"o1"}, .isDefault = true}};
        cfg.cachingRules = {{.exp = "/rule/", .expireSecs = 600}};
        if (!server.Start(cfg)) return false;
        host = "www.a.com:" + std::to_string(server.ClientPort());
        return true;
    }
    std::string Request(const char *method, const char *target, const std::string &extra = "") const
    {
        const bool gzip = std::string(target).rfind("/text/", 0) == 0;
        return std::string(method) + " " + target + " HTTP/1.1\r\nHost: " + host + "\r\n" +
               (gzip ? "Accept-Encoding: gzip\r\n" : "") + extra + "\r\n";
    }
};
}  // namespace

// Four HEADs of a 32 MB object that is never stored (by length, chunked,
// and text asked for with gzip), on one kept
// connection, each answered with the GET's head and followed by a GET of
// a small page on the same connection: the origin takes up a few MB at
// most for each (what its socket buffers held when the cache closed),
// not the object four times.
TEST(HeadFetch, AnAnswerThatIsNotStoredIsAbandonedAfterItsHead)
{
    HeadRoad r;
    ASSERT_TRUE(r.Start()) << r.server.startError;
    for (const char *target : {"/nostore/big", "/chunked/big", "/text/big"}) {
        SCOPED_TRACE(target);
        const uint64_t before = r.origin.BytesSent();
        HttpClient c;
        ASSERT_TRUE(c.Connect(r.server.Addr(), r.server.ClientPort()));
        const int kHeads = 4;
        for (int i = 0; i < kHeads; ++i) {
            ASSERT_TRUE(c.Send(r.Request("HEAD", target)));
            HttpResponse h = c.Read(true, 30000);
            ASSERT_TRUE(h.ok()) << h.error;
            EXPECT_EQ(h.status, 200);
            if (std::string(target) == "/nostore/big") {
                EXPECT_EQ(h.Header("Content-Length"), std::to_string(kBig));
            }
            EXPECT_EQ(h.body, "");
            // The connection goes on with the next answer, no body byte between.
            ASSERT_TRUE(c.Send(r.Request("GET", "/small")));
            HttpResponse g = c.Read(false, 30000);
            ASSERT_TRUE(g.ok()) << g.error;
            EXPECT_EQ(g.status, 200);
            EXPECT_EQ(g.body, "small");
        }
        const uint64_t sent = r.origin.BytesSent() - before;
        EXPECT_LT(sent, uint64_t{kHeads} * 8u * 1024 * 1024) << sent << " bytes sent by the origin";
    }
    // The whole object does reach a client that reads it.
    const uint64_t before = r.origin.BytesSent();
    HttpResponse whole = HttpFetch(r.server.Addr(), r.server.ClientPort(),
                                   HttpRequest{.target = "/nostore/big", .host = r.host}, 60000);
    ASSERT_TRUE(whole.ok()) << whole.error;
    EXPECT_EQ(whole.body.size(), kBig);
    EXPECT_GE(r.origin.BytesSent() - before, uint64_t{kBig});
    EXPECT_EQ(r.server.Stop(), 0);
}

// A HEAD of a page that may be stored asks for the whole of it, which
// is kept: the GET that follows is a hit.
TEST(HeadFetch, AStorableAnswerIsFetchedWholeAndKept)
{
    HeadRoad r;
    ASSERT_TRUE(r.Start()) << r.server.startError;
    HttpClient c;
    ASSERT_TRUE(c.Connect(r.server.Addr(), r.server.ClientPort()));
    ASSERT_TRUE(c.Send(r.Request("HEAD", "/store/page")));
    HttpResponse h = c.Read(true, 60000);
    ASSERT_TRUE(h.ok()) << h.error;
    EXPECT_EQ(h.Header("Content-Length"), std::to_string(kStored));
    ASSERT_TRUE(c.Send(r.Request("GET", "/store/page")));
    HttpResponse g = c.Read(false, 60000);
    ASSERT_TRUE(g.ok()) << g.error;
    EXPECT_EQ(g.body.size(), kStored);
    EXPECT_EQ(r.origin.RequestCount(), 1u);
    c.Close();
    EXPECT_EQ(r.server.Stop(), 0);
}

// A HEAD whose answer the cache knows beforehand it will not store (here
// one with credentials for a copy a caching rule kept, which it may not
// be given) goes to the origin as the HEAD it is.
TEST(HeadFetch, AHeadThatCannotBeStoredAsksForTheHeadAlone)
{
    HeadRoad r;
    ASSERT_TRUE(r.Start()) << r.server.startError;
    HttpClient c;
    ASSERT_TRUE(c.Connect(r.server.Addr(), r.server.ClientPort()));
    ASSERT_TRUE(c.Send(r.Request("GET", "/rule/page")));
    HttpResponse g = c.Read(false, 60000);
    ASSERT_TRUE(g.ok()) << g.error;
    EXPECT_EQ(g.body.size(), kStored);
    ASSERT_TRUE(c.Send(r.Request("HEAD", "/rule/page", "Authorization: Basic dTpw\r\n")));
    HttpResponse h = c.Read(true, 60000);
    ASSERT_TRUE(h.ok()) << h.error;
    EXPECT_EQ(h.status, 200);
    EXPECT_EQ(h.Header("Content-Length"), std::to_string(kStored));
    ASSERT_TRUE(c.Send(r.Request("GET", "/small")));
    HttpResponse s = c.Read(false, 30000);
    EXPECT_EQ(s.body, "small");
    const std::vector<OriginRequest> got = r.origin.Requests();
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[1].method, "HEAD");
    EXPECT_EQ(got[1].Header("Authorization"), "Basic dTpw");
    c.Close();
    EXPECT_EQ(r.server.Stop(), 0);
}
