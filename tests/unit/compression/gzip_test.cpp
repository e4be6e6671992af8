// Gzip output of the origin side: the framing bytes, bodies plain and
// chunk-framed in every split across buckets and body parts, bodies of
// several megabytes and small output buffers, all read back by zlib and
// by the gzip program; broken chunk framing is refused.
#include "co_env.h"

#include "../brigade/brigade_check.h"
#include "config/xmlcfg.h"

namespace {
using Parts = std::vector<std::vector<std::string>>;   // body parts, each a list of buckets

struct Out {
    std::string gz;
    int64_t     produced = 0;
    bool        failed = false;
};

// One fetched body through the origin side, part by part.
Out Compress(const Parts &parts, bool chunked)
{
    Out o;
    wxmmCtx *ctx = wxmmCreateCtxF(wxmmUsageOSRequest, WXMM_COMMENT);
    wxcoBackendCompressT *rec = nullptr;
    EXPECT_EQ(wxCompressDocBufferCreateContext(ctx, &rec), 1);
    EXPECT_EQ(wxCompressInitBrigade(&rec->base), 10);
    o.produced = 10;
    for (const auto &part : parts) {
        wxbrBrigadeT *in = cotest::BrigadeOf(ctx, part);
        const int64_t n = wxCompressBrigade(rec, in, chunked ? 1 : 0);
        wxbrDestroyBrigadeF(globalBrigadeCtx, in, 0, WXMM_COMMENT);
        if (n < 0) {
            o.failed = true;
            break;
        }
        o.produced += n;
    }
    if (!o.failed) {
        const int64_t f = wxCompressFinishBrigade(&rec->base);
        EXPECT_GE(f, 8);
        o.produced += f;
        EXPECT_TRUE(brtest::Check(rec->base.pOutBrigade));
        std::vector<uint32_t> lens;
        o.gz = cotest::Bytes(rec->base.pOutBrigade, &lens);
        for (uint32_t l : lens) EXPECT_LE(l, cache_documentBufferDataSize);
        EXPECT_EQ(rec->base.nCompressed, static_cast<int64_t>(o.gz.size()));
        EXPECT_EQ(o.produced, static_cast<int64_t>(o.gz.size()));
    }
    wxCompressDocBufferFreeContext(rec);
    wxmmFreeCtxF(ctx, 0, WXMM_COMMENT);
    return o;
}

// The bytes cut into buckets of n bytes.
std::vector<std::string> Cut(const std::string &s, size_t n)
{
    std::vector<std::string> v;
    for (size_t at = 0; at < s.size(); at += n) v.push_back(s.substr(at, n));
    return v;
}

class Gzip : public ::testing::Test {
protected:
    void SetUp() override { cotest::Start(4); }
    void TearDown() override
    {
        cache_documentBufferDataSize = 8152;
        globalCfg.compression = nullptr;
    }
};

TEST_F(Gzip, EmptyBodyIsHeaderEndBlockAndZeroTrailer)
{
    Out o = Compress({}, false);
    const std::string header("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x03", 10);
    ASSERT_EQ(o.gz.size(), 20u);
    EXPECT_EQ(o.gz.substr(0, 10), header);
    EXPECT_EQ(o.gz.substr(10, 2), std::string("\x03\x00", 2));   // final empty fixed block
    EXPECT_EQ(o.gz.substr(12), std::string(8, '\0'));              // CRC 0, length 0
    std::string back;
    EXPECT_TRUE(cotest::Inflate(o.gz, &back));
    EXPECT_EQ(back, "");
    EXPECT_TRUE(cotest::Gunzip(o.gz, &back));
    EXPECT_EQ(back, "");
    // An empty chunked body is the last chunk alone.
    EXPECT_EQ(Compress({{"0\r\n\r\n"}}, true).gz, o.gz);
}

TEST_F(Gzip, BodiesReadBackByZlibAndByGzip)
{
    const std::string big = cotest::Text(3u << 20, 3) + cotest::Noise(2u << 20, 5) + cotest::Text(1u << 20, 9);
    uint32_t level9 = 9;
    const struct Case {
        const char *name;
        std::string body;
        size_t bucket;        // bucket size of the input
        size_t part;          // bytes of one body part (0: all in one)
        uint32_t bufSize;     // output buffer size
        uint32_t *level;
    } cases[] = {
        {"one byte", "a", 1, 0, 8152, nullptr},
        {"text", cotest::Text(100000), 8152, 30000, 8152, nullptr},
        {"noise, small output buffers", cotest::Noise(70000), 4096, 0, 64, nullptr},
        {"text at level 9", cotest::Text(200000, 2), 1000, 50000, 8152, &level9},
        {"several MB", big, 8152, 1u << 20, 8152, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        cache_documentBufferDataSize = c.bufSize;
        globalCfg.compression = c.level;
        for (bool chunked : {false, true}) {
            SCOPED_TRACE(chunked ? "chunked" : "plain");
            const std::string framed = chunked ? cotest::Chunked(c.body, {8000, 1, 3000, 65536, 17}) : c.body;
            Parts parts;
            const size_t part = c.part ? c.part : framed.size();
            for (size_t at = 0; at < framed.size(); at += part) parts.push_back(Cut(framed.substr(at, part), c.bucket));
            Out o = Compress(parts, chunked);
            ASSERT_FALSE(o.failed);
            EXPECT_EQ(o.gz.substr(0, 10), std::string("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x03", 10));
            std::string back;
            ASSERT_TRUE(cotest::Inflate(o.gz, &back));
            EXPECT_TRUE(back == c.body);
            ASSERT_TRUE(cotest::Gunzip(o.gz, &back));
            EXPECT_TRUE(back == c.body);
        }
    }
}

TEST_F(Gzip, EverySplitOfPlainAndChunkedBodiesGivesTheSameBytes)
{
    const std::string body = cotest::Text(700, 4) + cotest::Noise(300, 11);
    const std::string framed = cotest::Chunked(body, {1, 2, 3, 100, 17, 255}, "X-Trailer: 1\r\n");
    const std::string ref = Compress({{body}}, false).gz;
    std::string back;
    ASSERT_TRUE(cotest::Inflate(ref, &back));
    ASSERT_EQ(back, body);
    ASSERT_EQ(Compress({{framed}}, true).gz, ref);
    for (size_t k = 0; k <= body.size(); ++k) {
        const std::string a = body.substr(0, k), b = body.substr(k);
        ASSERT_EQ(Compress({{a, b}}, false).gz, ref) << "plain buckets split at " << k;
        ASSERT_EQ(Compress({{a}, {b}}, false).gz, ref) << "plain parts split at " << k;
    }
    for (size_t k = 0; k <= framed.size(); ++k) {
        const std::string a = framed.substr(0, k), b = framed.substr(k);
        ASSERT_EQ(Compress({{a, b}}, true).gz, ref) << "chunked buckets split at " << k;
        ASSERT_EQ(Compress({{a}, {b}}, true).gz, ref) << "chunked parts split at " << k;
    }
    // Every byte a bucket of one part, and every byte a part of its own.
    Parts parts;
    std::vector<std::string> bytes = Cut(framed, 1);
    for (const std::string &one : bytes) parts.push_back({one});
    EXPECT_EQ(Compress({bytes}, true).gz, ref);
    EXPECT_EQ(Compress(parts, true).gz, ref);
    // Bytes after the end of the chunked body are no part of it.
    EXPECT_EQ(Compress({{framed, "GET / HTTP/1.1\r\n"}}, true).gz, ref);
}

TEST_F(Gzip, BrokenChunkFramingIsRefused)
{
    const struct {
        const char *name;
        std::string framed;
    } cases[] = {
        {"size not hex", "zz\r\nab\r\n0\r\n\r\n"},
        {"no size digits", ";ext\r\n"},
        {"bare LF after the size", "2\nab\r\n0\r\n\r\n"},
        {"data longer than its size", "2\r\nabc\r\n0\r\n\r\n"},
        {"size past 2 GiB", "100000000\r\n"},
        {"LF inside an extension", "2;a\nb\r\nab\r\n0\r\n\r\n"},
        {"bare LF ending the trailer", "0\r\n\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(Compress({{c.framed}}, true).failed);
        // Split into single bytes, the framing is refused all the same.
        EXPECT_TRUE(Compress({Cut(c.framed, 1)}, true).failed);
    }
}

TEST_F(Gzip, LevelChangeAppliesBeforeAnyData)
{
    const std::string body = cotest::Text(300000, 8);
    uint32_t level = 9;
    const std::string fast = Compress({{body}}, false).gz;
    globalCfg.compression = &level;
    const std::string best = Compress({{body}}, false).gz;
    EXPECT_LT(best.size(), fast.size());
    std::string back;
    ASSERT_TRUE(cotest::Inflate(best, &back));
    EXPECT_TRUE(back == body);
}

}  // namespace

namespace {
// The pool holds only its records until a context first compresses; each
// context's deflate state is made once and serves every later body, so
// compressing again takes no more of the pool.
[[noreturn]] void x_PoolStatesOnFirstUse()
{
    wxCompressContextShutdown();
    wxcoPoolInit(3);
    const wxmmCtx *pool = wxGzCompContextList.memCtx;
    const uint64_t atStart = wxmmGetCtxAllocSize(pool);
    const std::string body = cotest::Text(50000, 7);
    bool ok = atStart < wxcoBytesPerCtx;
    uint64_t afterFirst = 0;
    for (int round = 0; round < 5 && ok; ++round) {
        Out o = Compress({{body}}, false);
        std::string back;
        ok = !o.failed && cotest::Gunzip(o.gz, &back) && back == body;
        if (round == 0) {
            afterFirst = wxmmGetCtxAllocSize(pool);
            ok = ok && afterFirst > atStart + 65536;
        } else {
            ok = ok && wxmmGetCtxAllocSize(pool) == afterFirst;
        }
    }
    _exit(ok ? 0 : 2);
}
}  // namespace

TEST_F(Gzip, ThePoolMakesAContextsStateOnItsFirstUseOnly)
{
    EXPECT_EXIT(x_PoolStatesOnFirstUse(), testing::ExitedWithCode(0), "");
}
