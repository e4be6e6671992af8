// The cache's memory against its configured maximum, measured from
// outside through the statistics pages: a large document stored below the
// maximum takes nothing else out, many new documents at full speed keep the
// memory manager within the maximum (documents that do not fit are served
// without being stored), and what a small stored document costs.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "scenario.h"

namespace {
// administrator:op-pass-7, a monitoring user of the statistics port.
const char kMonitor[] = "<USER TYPE=\"MONITORING\" PASSWORDHASH=\"d5fe40111180141162a266917bd947890daffcb6\"/>";
const char kMonitorAuth[] = "Basic YWRtaW5pc3RyYXRvcjpvcC1wYXNzLTc=";

std::string StatsPage(const MarlpostServer &server, const std::string &target)
{
    HttpRequest r{.target = target, .host = "stats"};
    r.Header("Authorization", kMonitorAuth);
    const HttpResponse a = HttpFetch(server.Addr(), server.StatisticsPort(), r, 30000);
    return a.ok() ? a.body : std::string();
}

// The memory page's first table: maximum, action limit, allocated and in
// use, in megabytes (-1 when unreadable).
struct MemSizes {
    long maxMb = -1, limitMb = -1, allocMb = -1, inUseMb = -1;
};
MemSizes CurrentSizes(const MarlpostServer &server)
{
    const std::string page = StatsPage(server, "/stats_mem");
    MemSizes s;
    size_t at = page.find("<TR ALIGN=RIGHT><TD>");
    if (at == std::string::npos) return s;
    long *cells[] = {&s.maxMb, &s.limitMb, &s.allocMb, &s.inUseMb};
    for (long *c : cells) {
        at = page.find("<TD>", at);
        if (at == std::string::npos) return MemSizes{};
        at += 4;
        *c = std::atol(page.c_str() + at);
    }
    return s;
}

// The current row of a usage type: contexts, kilobytes allocated and in use.
// A row is found by the name it shows: a plain cell, or the text of the
// link the document contents row carries to the document statistics.
struct UsageRow {
    long contexts = -1, allocatedKb = -1, inUseKb = -1;
};
UsageRow CurrentUsage(const std::string &page, const std::string &usage)
{
    UsageRow row;
    std::string start = "<TD>" + usage + "</TD><TD>Cur</TD>";
    size_t at = page.find(start);
    if (at == std::string::npos) {
        start = "> " + usage + "</a></TD><TD>Cur</TD>";
        at = page.find(start);
    }
    if (at == std::string::npos) return row;
    at += start.size();
    long *cells[] = {&row.contexts, &row.allocatedKb, &row.inUseKb};
    for (long *c : cells) {
        at = page.find("<TD>", at);
        if (at == std::string::npos) return UsageRow{};
        at += 4;
        *c = std::atol(page.c_str() + at);
    }
    return row;
}

// The kilobytes the permanent queues of the memory page hold: the fixed
// pools of connection and request memory, filled at the start.
long FixedPoolsKb(const std::string &page)
{
    long kb = 0;
    for (const char *q : {"ConnectCtx", "ConnectSeg", "RequestCtx", "RequestSeg"}) {
        const std::string start = std::string("<TD>") + q + "</TD><TD>Alloc'd</TD><TD>";
        const size_t at = page.find(start);
        if (at == std::string::npos) return -1;
        kb += std::atol(page.c_str() + at + start.size());
    }
    return kb;
}

// A statistic of the auto-tuning page by its title (-1 when not shown).
long AutoTuningStat(const MarlpostServer &server, const std::string &title)
{
    const std::string page = StatsPage(server, "/stats_mgr22");
    size_t at = page.find("<TR><TD>" + title + "</TD>");
    if (at == std::string::npos) return -1;
    // The first figure after it (a counter shows its total first).
    for (at = page.find("<TD", at + title.size()); at != std::string::npos; at = page.find("<TD", at + 3)) {
        const size_t gt = page.find('>', at);
        if (gt != std::string::npos && gt + 1 < page.size() && isdigit(static_cast<unsigned char>(page[gt + 1])))
            return std::atol(page.c_str() + gt + 1);
    }
    return -1;
}

// A server with the given memory maximum in front of an origin whose
// handler the test sets.
struct MemServer {
    ScriptedOrigin origin;
    MarlpostServer server;
    std::string host;

    bool Start(int maxMb, const std::string &tweaks = "", int connections = 256)
    {
        if (!origin.Start()) return false;
        MarlpostConfig cfg;
        cfg.origins = {{.id = "o1", .port = origin.Port()}};
        cfg.sites = {{.name = "www.a.com", .origins = {"o1"}, .isDefault = true}};
        cfg.securityXml = kMonitor;
        cfg.afterHostsXml = tweaks;
        const bool ok = server.StartEdited(cfg, [&](MarlpostConfig &c) {
            std::string xml = c.Xml(server.Home());
            const std::string from = "MAXCACHESIZE_MB=\"" + std::to_string(ScenarioCacheSizeMb()) + "\"";
            const size_t at = xml.find(from);
            if (at == std::string::npos) return std::string();
            xml.replace(at, from.size(), "MAXCACHESIZE_MB=\"" + std::to_string(maxMb) + "\"");
            const std::string conns = "MAXINBOUNDCONNECTIONS=\"256\"";
            const size_t c2 = xml.find(conns);
            if (c2 == std::string::npos) return std::string();
            xml.replace(c2, conns.size(), "MAXINBOUNDCONNECTIONS=\"" + std::to_string(connections) + "\"");
            return xml;
        });
        if (!ok) return false;
        host = "www.a.com:" + std::to_string(server.ClientPort());
        return true;
    }
};
}  // namespace

// Bytes that do not compress.
std::string Incompressible(size_t n)
{
    std::string s(n, '\0');
    uint64_t x = 88172645463325252ull;
    for (size_t i = 0; i < n; ++i) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        s[i] = static_cast<char>(x >> 56);
    }
    return s;
}

// Small documents, then a 50 MB one well below the maximum of 256 MB
// (fetched for a client without gzip, so kept as it came: one fill that
// passes through receive buffers into one copy), then the small ones
// again: the large fill takes nothing else out.
TEST(MemoryLimit, LargeDocumentBelowTheLimitEvictsNothing)
{
    MemServer s;
    const std::string big = Incompressible(50u << 20);
    s.origin.SetHandler([&](const OriginRequest &q) {
        if (q.target == "/big")
            return OriginResponse{.body = big}
                .Header("Content-Type", "application/octet-stream")
                .Header("Cache-Control", "max-age=600");
        return OriginResponse{.body = "small " + q.target}.Header("Cache-Control", "max-age=600");
    });
    // The fixed pools of the sample site's 1,024 connections take their
    // share of the maximum from the start.
    ASSERT_TRUE(s.Start(256, "", 1024)) << s.server.startError;
    const int kSmall = 20;
    auto get = [&](const std::string &t) {
        return HttpFetch(s.server.Addr(), s.server.ClientPort(), HttpRequest{.target = t, .host = s.host}, 60000);
    };
    for (int i = 0; i < kSmall; ++i) {
        const HttpResponse r = get("/s" + std::to_string(i));
        ASSERT_EQ(r.status, 200) << i << " " << r.error;
    }
    const size_t before = s.origin.RequestCount();
    const HttpResponse b = get("/big");
    ASSERT_EQ(b.status, 200) << b.error;
    ASSERT_EQ(b.body.size(), big.size());
    EXPECT_TRUE(b.body == big);
    ASSERT_EQ(s.origin.RequestCount(), before + 1);
    const MemSizes afterBig = CurrentSizes(s.server);
    fprintf(stderr, "after the large fill: allocated %ld MB, in use %ld MB\n", afterBig.allocMb, afterBig.inUseMb);
    // A second large fetch (a hit) and the small ones again: every one a hit.
    const HttpResponse b2 = get("/big");
    ASSERT_EQ(b2.status, 200) << b2.error;
    EXPECT_EQ(b2.body.size(), big.size());
    for (int i = 0; i < kSmall; ++i) {
        const HttpResponse r = get("/s" + std::to_string(i));
        ASSERT_EQ(r.status, 200) << i << " " << r.error;
        EXPECT_EQ(r.body, "small /s" + std::to_string(i));
    }
    // New small documents after it are kept as well (their classes are
    // refilled from the blocks the large fill left free).
    for (int i = 0; i < kSmall; ++i) {
        const HttpResponse r = get("/t" + std::to_string(i));
        ASSERT_EQ(r.status, 200) << i << " " << r.error;
    }
    for (int i = 0; i < kSmall; ++i) {
        const HttpResponse r = get("/s" + std::to_string(i));
        ASSERT_EQ(r.status, 200) << i << " " << r.error;
    }
    const MemSizes m = CurrentSizes(s.server);
    EXPECT_EQ(s.origin.RequestCount(), before + 1 + kSmall)
        << "documents evicted below the limit: allocated " << m.allocMb << " MB of " << m.maxMb << " MB, limit "
        << m.limitMb << " MB\n"
        << StatsPage(s.server, "/stats_mem");
    EXPECT_EQ(s.server.Stop(), 0);
    EXPECT_EQ(MemoryLeakReport(s.server.Stderr()), "");
}

// Two documents of 50 MB of bytes that do not compress and a set of small
// pages under a maximum of 256 MB: each large one costs its body and a
// small overhead, so all of them stay cached and are hits when asked
// again, the large ones last of all.  The first is fetched for a client
// that takes gzip: compressing it saves nothing, so it too is kept as it
// came, and clients of both kinds are served that one copy.
TEST(MemoryLimit, TwoLargeDocumentsAndSmallPagesAllStayCached)
{
    MemServer s;
    const std::string big = Incompressible(50u << 20);
    s.origin.SetHandler([&](const OriginRequest &q) {
        if (q.target.rfind("/big", 0) == 0)
            return OriginResponse{.body = big}
                .Header("Content-Type", "application/octet-stream")
                .Header("Cache-Control", "max-age=600");
        return OriginResponse{.body = std::string(1024, 'p')}
            .Header("Content-Type", "text/html")
            .Header("Cache-Control", "max-age=600");
    });
    ASSERT_TRUE(s.Start(256, "", 1024)) << s.server.startError;
    auto get = [&](const std::string &t, bool gzip = false) {
        HttpRequest q{.target = t, .host = s.host};
        if (gzip) q.Header("Accept-Encoding", "gzip");
        return HttpFetch(s.server.Addr(), s.server.ClientPort(), q, 60000);
    };
    const int kSmall = 200;
    std::vector<std::string> order = {"/big1", "/big2"};
    for (int i = 0; i < kSmall; ++i) order.push_back("/soak/0-" + std::to_string(i) + ".html");
    for (const std::string &t : order) {
        const HttpResponse r = get(t, t == "/big1");
        ASSERT_EQ(r.status, 200) << t << " " << r.error;
        ASSERT_EQ(r.body.size(), t.rfind("/big", 0) == 0 ? big.size() : 1024u) << t;
        EXPECT_FALSE(r.Has("Content-Encoding")) << t;
    }
    ASSERT_EQ(s.origin.RequestCount(), order.size());
    const MemSizes m = CurrentSizes(s.server);
    // The small ones first, so that a large one asked again cannot have
    // made room for itself by taking them out.
    std::rotate(order.begin(), order.begin() + 2, order.end());
    order.push_back("/big1");
    for (size_t i = 0; i < order.size(); ++i) {
        const std::string &t = order[i];
        const HttpResponse r = get(t, i + 1 == order.size());
        EXPECT_FALSE(r.Has("Content-Encoding")) << t;
        ASSERT_EQ(r.status, 200) << t << " " << r.error;
        EXPECT_NE(r.Header("Server").find("(H;"), std::string::npos)
            << t << " not kept: allocated " << m.allocMb << " MB, in use " << m.inUseMb << " MB of " << m.maxMb << " MB";
        if (t.rfind("/big", 0) == 0) {
            EXPECT_TRUE(r.body == big) << t;
        }
    }
    EXPECT_EQ(s.origin.RequestCount(), order.size() - 1) << StatsPage(s.server, "/stats_mem");
    // Each large document costs its body and a bounded overhead: both
    // of them and the small pages well within the maximum's 256 MB.  The
    // documents' memory is what is in use; allocated also counts the free
    // blocks a dropped compressed copy left for later fills.
    EXPECT_LT(m.inUseMb, 2 * 50 + 60) << StatsPage(s.server, "/stats_mem");
    // The sanitizer's allocator holds freed memory back from reuse, so
    // only without it does the allocated figure say what the fills kept.
    if (!SanitizerKeepsFreedMemory()) {
        EXPECT_LT(m.allocMb, 2 * 50 + 100) << StatsPage(s.server, "/stats_mem");
    }
    EXPECT_EQ(s.server.Stop(), 0);
    EXPECT_EQ(MemoryLeakReport(s.server.Stderr()), "");
}

// What stored 1 KB documents cost by the memory page's figures: the usage
// rows a document's memory is counted in, before and after 10,000 of
// them (MEMLIMIT_DOCS asks for another number, for a longer measurement,
// and MEMLIMIT_TYPE another Content-Type: a compressible one, fetched
// for these clients that take no gzip, is kept as it came all the same).
// Each once held an unused 8 KB receive buffer and a second 8 KB
// metadata segment, some 30 KB a document; then four contexts of its own
// (1 KB records each), an 8 KB metadata segment around a 2.7 KB response
// record and a 2 KB text pool, and its body in a 2 KB block: 15.7 KB;
// then one context whose one segment (8 KB by default) held the list, the
// response record and the body: 10.5 KB.  Now the list's context takes a
// first segment of the class that holds its two records and a second of
// the class that holds the head and the body (the metadata segment size
// is for what comes after), and its record is 256 bytes without a
// statistics row of its own; its record (with its key's copy in the
// record's block) and its version are blocks of contexts every document
// shares.  The stored response record holds its headers and none of the
// values a parse derives (some 800 bytes), nor a text pool, the status
// line as received or an end of its search keys, and it and the list's
// record are one block, so that they share a first segment of 896 bytes.
// Every block a stored document
// keeps takes a fine class (rounded up by an eighth at most, where a power
// of two had rounded the list's segments, the record and the context
// record up by 1.2 KB), the context record a 96-byte block (its
// statistics row, asked for by no page, kept outside it), the record with
// its key 640 bytes and the version an 80-byte block of a context whose
// blocks are not linked into it.
// A document's type, with the bounds of what it costs: one that does not
// compress, or one that does, fetched for a client without gzip (so kept
// as it came as well, with no compressed copy nor a plain one made from it).
struct DocCostCase {
    const char *name;
    int segKb;
    const char *type;
    double listBytes;  // the list's segments (and its copy's)
    double ctxRecords; // the lists' context records
    double total;      // everything a document takes
    double beyond;     // what it takes beyond its body and head
};

class SmallDocumentCost : public ::testing::TestWithParam<DocCostCase> {};

TEST_P(SmallDocumentCost, OneContextSizedToTheDocument)
{
    const DocCostCase dc = GetParam();
    const int segKb = dc.segKb;
    const char *type = getenv("MEMLIMIT_TYPE") ? getenv("MEMLIMIT_TYPE") : dc.type;
    MemServer s;
    const std::string body(1024, 'x');
    // A usual head: the fields an origin's small object carries besides
    // its length (a type that is kept as it came, not compressed).
    s.origin.SetHandler([&](const OriginRequest &q) {
        return OriginResponse{.body = body}
            .Header("Cache-Control", "max-age=600")
            .Header("Content-Type", type)
            .Header("Last-Modified", "Thu, 31 Dec 2026 10:00:00 GMT")
            .Header("ETag", "\"" + q.target.substr(1) + "-v1\"")
            .Header("Server", "origin/1.0");
    });
    const std::string tweaks = segKb == 8 ? std::string()
                                          : "<TWEAKINFO><TWEAKPARAM NAME=\"DOCMETADATAPOOLCTXSEGSIZE\" VALUE=\"" +
                                                std::to_string(segKb * 1024) + "\"/></TWEAKINFO>";
    ASSERT_TRUE(s.Start(2048, tweaks)) << s.server.startError;
    const int kDocs = getenv("MEMLIMIT_DOCS") ? atoi(getenv("MEMLIMIT_DOCS")) : 10000;
    const int kThreads = 8;
    const char *const kRows[] = {"DocRoot",   "DocMetadata", "DocContents", "DocVersion",
                                 "CtxBlocks", "CacheIndex",  "SearchKey",   "Default"};
    auto usageSum = [&](const std::string &page, long *kb, std::vector<UsageRow> *rows) {
        long total = 0;
        rows->clear();
        for (const char *u : kRows) {
            const UsageRow r = CurrentUsage(page, u);
            // A row the page does not show would pass every bound below.
            EXPECT_GE(r.contexts, 0) << "no " << u << " row in the memory page";
            fprintf(stderr, "%-12s ctx %8ld alloc %8ld KB inuse %8ld KB\n", u, r.contexts, r.allocatedKb, r.inUseKb);
            total += r.allocatedKb;
            rows->push_back(r);
        }
        *kb = total;
    };
    long k0 = 0;
    std::vector<UsageRow> r0, r1;
    const MemSizes m0 = CurrentSizes(s.server);
    usageSum(StatsPage(s.server, "/stats_mem"), &k0, &r0);
    std::atomic<int> next{0}, bad{0};
    std::vector<std::thread> ts;
    for (int t = 0; t < kThreads; ++t)
        ts.emplace_back([&] {
            HttpClient c;
            if (!c.Connect(s.server.Addr(), s.server.ClientPort())) {
                ++bad;
                return;
            }
            for (int i; (i = next++) < kDocs;) {
                if (!c.Send(HttpRequest{.target = "/d" + std::to_string(i), .host = s.host})) {
                    ++bad;
                    return;
                }
                const HttpResponse r = c.Read();
                if (r.status != 200 || r.body != body) ++bad;
            }
        });
    for (auto &t : ts) t.join();
    EXPECT_EQ(bad.load(), 0);
    // The page's figures follow the memory manager's a statistics pass
    // later: every document's own contexts counted first.
    std::string page;
    EXPECT_TRUE(WaitFor(
        [&] {
            page = StatsPage(s.server, "/stats_mem");
            return CurrentUsage(page, "DocMetadata").contexts >= kDocs;
        },
        60000));
    long k1 = 0;
    usageSum(page, &k1, &r1);
    const MemSizes m1 = CurrentSizes(s.server);
    const double each = (k1 - k0) * 1024.0 / kDocs;
    fprintf(stderr, "docs %d: usage rows %ld KB -> %ld KB (%.0f B each); allocated %ld -> %ld MB\n", kDocs, k0, k1,
            each, m0.allocMb, m1.allocMb);
    // Where a document's bytes go: what each row holds for it and what of
    // that is in use (the rest is the rounding of blocks and segments to
    // their classes).
    std::vector<double> per(r0.size());
    for (size_t i = 0; i < r0.size(); ++i) {
        per[i] = (r1[i].allocatedKb - r0[i].allocatedKb) * 1024.0 / kDocs;
        fprintf(stderr, "  %-12s %+7.0f B a document, %+7.0f B of it in use\n", kRows[i], per[i],
                (r1[i].inUseKb - r0[i].inUseKb) * 1024.0 / kDocs);
    }
    // The head as the origin sent it (status line, fields, blank line).
    const std::string sample = "/d" + std::to_string(kDocs - 1);
    const size_t head = std::string("HTTP/1.1 200 OK\r\n").size() + std::string("Content-Length: 1024\r\n").size() +
                        std::string("Cache-Control: max-age=600\r\n").size() +
                        ("Content-Type: " + std::string(type) + "\r\n").size() +
                        std::string("Last-Modified: Thu, 31 Dec 2026 10:00:00 GMT\r\n").size() +
                        ("ETag: \"" + sample.substr(1) + "-v1\"\r\n").size() +
                        std::string("Server: origin/1.0\r\n\r\n").size();
    fprintf(stderr, "  beyond its body (%zu B) and head (%zu B): %.0f B a document\n", body.size(), head,
            each - static_cast<double>(body.size() + head));
    // A small body sits beside its head, and the document and version
    // records share one context each: none takes a context per document.
    EXPECT_LT(r1[0].contexts - r0[0].contexts, kDocs / 10) << "record contexts";
    EXPECT_LT(r1[2].contexts - r0[2].contexts, kDocs / 10) << "body contexts";
    EXPECT_LT(r1[3].contexts - r0[3].contexts, kDocs / 10) << "version contexts";
    // The list's two segments hold the records, the head and the body
    // whatever the metadata segment size (a first of 896 bytes, a second
    // of 1.5 KB, the class that holds the head and the body as they are,
    // without room for a field the head does not gain, the head's reason
    // and lines in one block rather than a block each), its context record
    // is a 96-byte block, the document record's block of 640 bytes (its
    // key's copy inside it; a longer key takes a class more) and the
    // version's 80 bytes come beside them, of which the body and the head
    // are 1.2 KB: a document kept as it came takes at most 2 KB beyond
    // them.
    EXPECT_LE(per[0], 640 + 128) << "the document record and its key";
    EXPECT_LE(per[1], dc.listBytes) << "the list's segments";
    EXPECT_LE(per[3], 80 + 8) << "the version record";
    EXPECT_LE(per[4], dc.ctxRecords) << "the list's context record";
    EXPECT_LE(each, dc.total);
    EXPECT_LE(each - static_cast<double>(body.size() + head), dc.beyond);
    EXPECT_EQ(s.server.Stop(), 0);
    EXPECT_EQ(MemoryLeakReport(s.server.Stderr()), "");
}

INSTANTIATE_TEST_SUITE_P(
    MemoryLimit, SmallDocumentCost,
    ::testing::Values(DocCostCase{"", 8, "image/png", 2432 + 32, 96 + 8, 3248 + 8, 2048},
                      DocCostCase{"", 4, "image/png", 2432 + 32, 96 + 8, 3248 + 8, 2048},
                      // Compressible, and fetched for a client that takes no
                      // gzip: kept as it came, at the cost of one that is not.
                      DocCostCase{"Compressible", 8, "text/html", 2432 + 32, 96 + 8, 3248 + 8, 2048}),
    [](const ::testing::TestParamInfo<DocCostCase> &i) {
        return "Segment" + std::to_string(i.param.segKb) + "KB" + i.param.name;
    });

// Heads of other shapes than the small document's: the room a list's pool
// is given for its head is counted from the decoded head, so no fill may
// outgrow it into a further metadata segment (8 KB here, for a few bytes
// of a field set later), whatever the head holds or the body's framing.
// Each shape's documents are served again from the cache, and what their
// lists hold beyond what is in use stays below one segment's rounding.
struct HeadShape {
    const char *name;
    int fields;            // fields of 40-odd bytes besides the usual ones
    size_t bodyLen;
    OriginFraming framing;
};

class StoredHeadShapes : public ::testing::TestWithParam<HeadShape> {};

TEST_P(StoredHeadShapes, FillsNoFurtherSegment)
{
    const HeadShape shape = GetParam();
    MemServer s;
    const std::string body = Incompressible(shape.bodyLen);
    s.origin.SetHandler([&](const OriginRequest &q) {
        OriginResponse r{.body = body, .framing = shape.framing, .chunkSize = 300,
                         .close = shape.framing == OriginFraming::kToClose};
        r.Header("Cache-Control", "max-age=600").Header("Content-Type", "image/png");
        for (int i = 0; i < shape.fields; ++i)
            r.Header("X-Field-" + std::to_string(i), "value " + std::to_string(i) + " of " + q.target + " abcdefgh");
        return r.Header("ETag", "\"" + q.target.substr(1) + "\"");
    });
    ASSERT_TRUE(s.Start(256)) << s.server.startError;
    const int kDocs = 200;
    const UsageRow r0 = CurrentUsage(StatsPage(s.server, "/stats_mem"), "DocMetadata");
    for (int round = 0; round < 2; ++round) {
        for (int i = 0; i < kDocs; ++i) {
            const HttpResponse r = HttpFetch(s.server.Addr(), s.server.ClientPort(),
                                             HttpRequest{.target = "/h" + std::to_string(i), .host = s.host}, 30000);
            ASSERT_EQ(r.status, 200) << round << " " << i << " " << r.error;
            ASSERT_EQ(r.body, body) << round << " " << i;
            if (shape.fields) {
                EXPECT_TRUE(r.Has("X-Field-" + std::to_string(shape.fields - 1))) << i;
            }
        }
    }
    EXPECT_EQ(s.origin.RequestCount(), static_cast<size_t>(kDocs)) << "every second request a hit";
    UsageRow r1;
    EXPECT_TRUE(WaitFor(
        [&] {
            r1 = CurrentUsage(StatsPage(s.server, "/stats_mem"), "DocMetadata");
            return r1.contexts >= r0.contexts + kDocs;
        },
        60000));
    const double spare = ((r1.allocatedKb - r1.inUseKb) - (r0.allocatedKb - r0.inUseKb)) * 1024.0 / kDocs;
    fprintf(stderr, "%s: %.0f B a document allocated, %.0f B of it not in use\n", shape.name,
            (r1.allocatedKb - r0.allocatedKb) * 1024.0 / kDocs, spare);
    EXPECT_LT(spare, 1024) << "a list's pool outgrew the room given for its head";
    EXPECT_EQ(s.server.Stop(), 0);
    EXPECT_EQ(MemoryLeakReport(s.server.Stderr()), "");
}

INSTANTIATE_TEST_SUITE_P(MemoryLimit, StoredHeadShapes,
                         ::testing::Values(HeadShape{"ManyFieldsLargeBody", 36, 40000, OriginFraming::kLength},
                                           HeadShape{"ManyFieldsSmallBody", 30, 1024, OriginFraming::kLength},
                                           HeadShape{"SmallChunkedBody", 0, 1024, OriginFraming::kChunked},
                                           HeadShape{"SmallBodyToTheClose", 0, 1024, OriginFraming::kToClose},
                                           HeadShape{"EmptyBody", 0, 0, OriginFraming::kLength}),
                         [](const ::testing::TestParamInfo<HeadShape> &i) { return std::string(i.param.name); });

// New documents at full speed against a small maximum: the memory manager
// stays within the maximum and its fixed pools.  With the cache's
// collector given no candidates it frees nothing at all, the case where
// the refills once took whatever they needed from the system (some 30 KB
// a page): the pages are served all the same, without being kept, and
// counted; what each still leaves is its document's record, marked
// obsolete for a collector to take.
TEST(MemoryLimit, NewDocumentsAtFullSpeedStayWithinTheMaximum)
{
    const struct {
        const char *name;
        std::string tweaks;
        bool collects;
    } cases[] = {
        {"default collector", "", true},
        {"collector freeing nothing", "<TWEAKINFO><TWEAKPARAM NAME=\"FGC_DOC_POOL_SIZE\" VALUE=\"0\"/></TWEAKINFO>",
         false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        MemServer s;
        const std::string body(1024, 'n');
        s.origin.SetHandler([&](const OriginRequest &) {
            return OriginResponse{.body = body}.Header("Cache-Control", "max-age=600");
        });
        const int kMaxMb = 64;
        ASSERT_TRUE(s.Start(kMaxMb, c.tweaks)) << s.server.startError;
        const std::string page0 = StatsPage(s.server, "/stats_mem");
        const long fixedKb = FixedPoolsKb(page0);
        ASSERT_GE(fixedKb, 0) << page0;
        const long boundMb = kMaxMb + (fixedKb + 1023) / 1024;

        // Far more new pages than the maximum holds, from many connections
        // at once.
        const int kDocs = 40000, kThreads = 16;
        std::atomic<int> next{0}, bad{0};
        std::atomic<bool> done{false};
        std::atomic<long> peakMb{0}, refused{0};
        // The count of pages not kept is a per-interval figure: its
        // highest value while the pages come.
        std::thread watch([&] {
            while (!done) {
                const long a = CurrentSizes(s.server).allocMb;
                if (a > peakMb) peakMb = a;
                const long r = AutoTuningStat(s.server, "Docs Exceeding Max Cache Size");
                if (r > refused) refused = r;
            }
        });
        std::vector<std::thread> ts;
        for (int t = 0; t < kThreads; ++t)
            ts.emplace_back([&] {
                HttpClient cl;
                if (!cl.Connect(s.server.Addr(), s.server.ClientPort())) {
                    ++bad;
                    return;
                }
                for (int i; (i = next++) < kDocs;) {
                    if (!cl.Send(HttpRequest{.target = "/n" + std::to_string(i), .host = s.host})) {
                        ++bad;
                        return;
                    }
                    const HttpResponse r = cl.Read();
                    if (r.status != 200 || r.body != body) ++bad;
                }
            });
        for (auto &t : ts) t.join();
        done = true;
        watch.join();
        EXPECT_EQ(bad.load(), 0) << "every page is answered whole, kept or not";
        const MemSizes end = CurrentSizes(s.server);
        if (end.allocMb > peakMb) peakMb = end.allocMb;
        if (c.collects) {
            EXPECT_LE(peakMb.load(), boundMb) << "maximum " << kMaxMb << " MB, fixed pools " << fixedKb << " KB\n"
                                              << StatsPage(s.server, "/stats_mem");
        } else {
            EXPECT_GT(refused.load(), 0) << "pages served without being kept are counted";
            EXPECT_LE(peakMb.load(), boundMb + kDocs * 4L / 1024) << "at most a record's 4 KB a page past the maximum";
        }
        // What is kept is served from the cache.
        const HttpResponse again = HttpFetch(s.server.Addr(), s.server.ClientPort(),
                                             HttpRequest{.target = "/n" + std::to_string(kDocs - 1), .host = s.host});
        EXPECT_EQ(again.status, 200);
        fprintf(stderr, "%s: peak %ld MB, bound %ld MB, end %ld MB, not kept %ld\n", c.name, peakMb.load(), boundMb,
                end.allocMb, refused.load());
        EXPECT_EQ(s.server.Stop(), 0);
        EXPECT_EQ(MemoryLeakReport(s.server.Stderr()), "");
    }
}
