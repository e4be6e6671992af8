// The client side: the body entries of a connection's gather-write
// vector compressed in passes of at least one output buffer, read in
// place from a cached body that stays as it was.
#include "co_env.h"

#include "../brigade/brigade_check.h"

namespace {

class Frontend : public ::testing::Test {
protected:
    void SetUp() override { cotest::Start(4); }
    void TearDown() override { cache_documentBufferDataSize = 8152; }
};

struct Sent {
    std::string gz;
    int passes = 0;
    int64_t uncompressed = 0, compressed = 0;
};

// A cached body of bucket-sized buffers sent with two header entries.
Sent SendCompressed(const std::string &body, size_t bucket)
{
    Sent r;
    wxmmCtx *docCtx = wxmmCreateCtxF(wxmmUsageDocContents, WXMM_COMMENT);
    std::vector<std::string> parts;
    for (size_t at = 0; at < body.size(); at += bucket) parts.push_back(body.substr(at, bucket));
    wxbrBrigadeT *cached = cotest::BrigadeOf(docCtx, parts);
    WriteV_Params vec;
    Net_WritevParams_Init(&vec);
    static const char status[] = "HTTP/1.1 200 OK\r\n", hdrs[] = "Content-Encoding: gzip\r\n\r\n";
    Net_WritevParams_AddBuffer(status, sizeof status - 1, &vec);
    Net_WritevParams_AddBuffer(hdrs, sizeof hdrs - 1, &vec);
    for (wxbrBucketT *k = wxbrGetBucketF(globalBrigadeCtx, cached, nullptr, nullptr, WXBR_GET_FIRST, WXMM_COMMENT); k;
         k = wxbrGetBucketF(globalBrigadeCtx, cached, k, nullptr, WXBR_GET_NEXT, WXMM_COMMENT))
        Net_WritevParams_AddDocBuffer(k->pData, k->nDataLen, &vec);

    wxcoFrontendCompressT *rec = wxCompressIOVectorCreateContext(&vec);
    EXPECT_EQ(rec->base.nCompressed, -1);
    EXPECT_EQ(wxCompressObtainCompressionContext(&rec->base), 1);
    EXPECT_EQ(wxCompressInitBrigade(&rec->base), 10);
    wxCompressIOVectorTakeBody(rec, 3);
    EXPECT_EQ(vec.nTotalBuffer, 2u);   // back to the header part
    EXPECT_EQ(vec.nTotalLength, sizeof status - 1 + sizeof hdrs - 1);
    EXPECT_EQ(rec->ownVec.nTotalBuffer, static_cast<uint32_t>(parts.size()));

    int64_t total = 10;
    uint32_t bucketsBefore = 0;
    while (!rec->bComplete) {
        const int64_t n = wxCompressIOVectorBrigade(rec);
        ++r.passes;
        if (n < 0 || r.passes > 100000) {
            ADD_FAILURE() << "pass " << r.passes << " gave " << n;
            break;
        }
        total += n;
        // Each pass hands on at least one whole output buffer, or the end.
        const uint32_t buckets = rec->base.pOutBrigade->nNumActvBuckets;
        if (!rec->bComplete) {
            EXPECT_GT(buckets, bucketsBefore);
        }
        bucketsBefore = buckets;
    }
    EXPECT_TRUE(brtest::Check(rec->base.pOutBrigade));
    r.gz = cotest::Bytes(rec->base.pOutBrigade);
    EXPECT_EQ(total, static_cast<int64_t>(r.gz.size()));
    EXPECT_EQ(rec->base.pCtx, nullptr);   // given back when the body was done
    EXPECT_EQ(wxCompressIOVectorBrigade(rec), -1);
    r.uncompressed = rec->base.nUncompressed;
    r.compressed = rec->base.nCompressed;
    // The cached body is read in place and left as it was.
    EXPECT_TRUE(brtest::Check(cached));
    EXPECT_EQ(cached->nNumActvBuckets, static_cast<uint32_t>(parts.size()));
    EXPECT_TRUE(cotest::Bytes(cached) == body);
    wxCompressIOVectorDestroyContext(rec);
    Net_WritevParams_Destroy(&vec);
    wxbrDestroyBrigadeF(globalBrigadeCtx, cached, 0, WXMM_COMMENT);
    wxmmFreeCtxF(docCtx, 0, WXMM_COMMENT);
    return r;
}

TEST_F(Frontend, PassesInflateToTheBodyAndKeepTheTotalsInTheResponse)
{
    const struct {
        const char *name;
        std::string body;
        size_t bucket;
        uint32_t bufSize;
    } cases[] = {
        {"empty", "", 1, 8152},
        {"small", "hello, client", 5, 8152},
        {"text in many passes", cotest::Text(400000, 6), 8152, 1024},
        {"several MB", cotest::Text(2u << 20, 12) + cotest::Noise(3u << 20, 13), 8152, 8152},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        cache_documentBufferDataSize = c.bufSize;
        Sent r = SendCompressed(c.body, c.bucket);
        std::string back;
        ASSERT_TRUE(cotest::Inflate(r.gz, &back));
        EXPECT_TRUE(back == c.body);
        ASSERT_TRUE(cotest::Gunzip(r.gz, &back));
        EXPECT_TRUE(back == c.body);
        EXPECT_EQ(r.uncompressed, static_cast<int64_t>(c.body.size()));
        EXPECT_EQ(r.compressed, static_cast<int64_t>(r.gz.size()));
        if (c.body.empty()) {
            EXPECT_EQ(r.gz.size(), 20u);
        }
        if (c.body.size() > 100000) {
            EXPECT_GT(r.passes, 2);
        }
    }
}

}  // namespace
