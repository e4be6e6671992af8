// The XSLT brigade callbacks and the brigade calls beneath them.
#include <gtest/gtest.h>

#include <csignal>
#include <string>

#include "memmgr/wxmm.h"
#include "pipeline/wxbr.h"
#include "utl/wxut.h"

namespace {
struct CbioEnv : ::testing::Environment {
    void SetUp() override
    {
        wxmmInit();
        wxbrBrigadeStartup();
        if (!globalBrigadeCtx) globalBrigadeCtx = wxbrCreateCtxF(pLifetimeCtx_wxmmg, 0, WXMM_COMMENT);
    }
};
const ::testing::Environment *const g_env = ::testing::AddGlobalTestEnvironment(new CbioEnv);

class Cbio : public ::testing::Test {
protected:
    void SetUp() override { ctx = wxmmCreateCtxF(wxmmUsageTemporary, WXMM_COMMENT); }
    void TearDown() override { wxmmFreeCtxF(ctx, 0, WXMM_COMMENT); }

    wxbrBrigadeT *Write(const std::string &text, uint32_t bufSize)
    {
        cb_OutputRecT out{ctx, nullptr};
        EXPECT_EQ(cb_write_brigade(text.data(), static_cast<uint32_t>(text.size()), &out, bufSize), text.size());
        return out.body;
    }
    wxmmCtx *ctx = nullptr;
};

std::string Text1000()
{
    std::string s;
    for (int i = 0; i < 1000; i++) s += static_cast<char>('!' + (i * 7) % 90);
    return s;
}
}  // namespace

TEST_F(Cbio, WriteMakesBucketsOfTheGivenSize)
{
    std::string text = Text1000();
    wxbrBrigadeT *b = Write(text, 64);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->nDataLen, 1000u);
    EXPECT_EQ(b->nNumActvBuckets, 16u);   // 15 full buckets and one of 40
    std::string seen;
    uint32_t n = 0;
    for (wxbrBucketT *k = wxbrGetBucketF(globalBrigadeCtx, b, nullptr, nullptr, wxbrBktFirst, WXMM_COMMENT); k;
         k = wxbrGetBucketF(globalBrigadeCtx, b, k, nullptr, wxbrBktNext, WXMM_COMMENT)) {
        EXPECT_EQ(k->nDataLen, n < 15 ? 64u : 40u);
        seen.append(k->pData, k->nDataLen);
        n++;
    }
    EXPECT_EQ(n, 16u);
    EXPECT_EQ(seen, text);
    // Backwards from the last bucket.
    n = 0;
    for (wxbrBucketT *k = wxbrGetBucketF(globalBrigadeCtx, b, nullptr, nullptr, wxbrBktLast, WXMM_COMMENT); k;
         k = wxbrGetBucketF(globalBrigadeCtx, b, k, nullptr, wxbrBktPrev, WXMM_COMMENT))
        n++;
    EXPECT_EQ(n, 16u);
}

TEST_F(Cbio, ReadBackInPiecesWithARunningOffset)
{
    std::string text = Text1000();
    wxbrBrigadeT *b = Write(text, 64);
    for (uint32_t piece : {7u, 64u, 100u, 1000u, 1001u}) {
        std::string got;
        std::string buf(piece, '\0');
        uint32_t offset = 0;
        int reads = 0;
        for (;;) {
            uint32_t n = cb_read_brigade(b, buf.data(), piece, offset);
            ASSERT_LE(n, piece);
            got.append(buf.data(), n);
            offset += n;
            reads++;
            if (n < piece) break;   // the reader's end condition
            ASSERT_LT(reads, 2000);
        }
        EXPECT_EQ(got, text) << "piece " << piece;
        EXPECT_EQ(offset, 1000u);
        // A piece that divides the length ends with one empty read.
        EXPECT_EQ(reads, static_cast<int>(1000 / piece + 1)) << "piece " << piece;
    }
}

TEST_F(Cbio, ReadEdges)
{
    std::string text = Text1000();
    wxbrBrigadeT *b = Write(text, 64);
    char buf[200];
    // From the end of a bucket (the first byte of the next one).
    EXPECT_EQ(cb_read_brigade(b, buf, 10, 64), 10u);
    EXPECT_EQ(std::string(buf, 10), text.substr(64, 10));
    EXPECT_EQ(cb_read_brigade(b, buf, 10, 63), 10u);
    EXPECT_EQ(std::string(buf, 10), text.substr(63, 10));
    // Into the last short bucket and to the end.
    EXPECT_EQ(cb_read_brigade(b, buf, 200, 950), 50u);
    EXPECT_EQ(std::string(buf, 50), text.substr(950));
    EXPECT_EQ(cb_read_brigade(b, buf, 200, 999), 1u);
    EXPECT_EQ(buf[0], text[999]);
    // At the end and with size 0.
    EXPECT_EQ(cb_read_brigade(b, buf, 200, 1000), 0u);
    EXPECT_EQ(cb_read_brigade(b, buf, 0, 5), 0u);
}

TEST_F(Cbio, EmptyText)
{
    cb_OutputRecT out{ctx, nullptr};
    EXPECT_EQ(cb_write_brigade("", 0, &out, 64), 0u);
    ASSERT_NE(out.body, nullptr);
    EXPECT_EQ(out.body->nDataLen, 0u);
    EXPECT_EQ(wxbrGetBucketF(globalBrigadeCtx, out.body, nullptr, nullptr, wxbrBktFirst, WXMM_COMMENT), nullptr);
    char buf[8];
    EXPECT_EQ(cb_read_brigade(out.body, buf, 8, 0), 0u);
}

TEST_F(Cbio, WriteWithBucketSizeZeroIsNotReportedAsWritten)
{
    cb_OutputRecT out{ctx, nullptr};
    EXPECT_EQ(cb_write_brigade("abc", 3, &out, 0), 0u);
    EXPECT_EQ(out.body, nullptr);
}

TEST_F(Cbio, ReadPastTheEndIsAnAssertionFailure)
{
    wxbrBrigadeT *b = Write("abcdef", 4);
    char buf[8];
    EXPECT_EXIT(cb_read_brigade(b, buf, 8, 7), ::testing::KilledBySignal(SIGABRT), "");
}

TEST_F(Cbio, OffsetLookup)
{
    wxbrBrigadeT *b = Write("abcdefghij", 4);   // abcd efgh ij
    struct { uint32_t off; int rc; char c; int bkt; } rows[] = {
        {0, 0, 'a', 0}, {3, 0, 'd', 0}, {4, 0, 'e', 1}, {8, 0, 'i', 2}, {9, 0, 'j', 2},
        {10, 2, 0, -1},   // the end holds no byte
        {11, 2, 0, -1}, {0xffffffffu, 2, 0, -1},
    };
    wxbrBucketT *bk[3];
    bk[0] = wxbrGetBucketF(globalBrigadeCtx, b, nullptr, nullptr, wxbrBktFirst, WXMM_COMMENT);
    bk[1] = wxbrGetBucketF(globalBrigadeCtx, b, bk[0], nullptr, wxbrBktNext, WXMM_COMMENT);
    bk[2] = wxbrGetBucketF(globalBrigadeCtx, b, bk[1], nullptr, wxbrBktNext, WXMM_COMMENT);
    EXPECT_EQ(wxbrGetBucketF(globalBrigadeCtx, b, bk[2], nullptr, wxbrBktNext, WXMM_COMMENT), nullptr);
    EXPECT_EQ(wxbrGetBucketF(globalBrigadeCtx, b, bk[0], nullptr, wxbrBktPrev, WXMM_COMMENT), nullptr);
    EXPECT_EQ(wxbrGetBucketF(globalBrigadeCtx, b, nullptr, nullptr, wxbrBktLast, WXMM_COMMENT), bk[2]);
    for (auto &r : rows) {
        wxbrBucketT *k = nullptr;
        char *a = nullptr;
        EXPECT_EQ(wxbrGetBucketAndAddrFromOffsetF(globalBrigadeCtx, b, r.off, &a, &k, 0), r.rc) << r.off;
        if (r.rc != 0) {
            EXPECT_EQ(k, nullptr);
            continue;
        }
        EXPECT_EQ(k, bk[r.bkt]) << r.off;
        EXPECT_EQ(*a, r.c) << r.off;
    }
    // An empty brigade has no position at all but its end.
    wxbrBrigadeT *e = wxbrCreateBrigadeF(globalBrigadeCtx, ctx, 0, 0, WXMM_COMMENT);
    wxbrBucketT *k = nullptr;
    char *a = nullptr;
    EXPECT_EQ(wxbrGetBucketAndAddrFromOffsetF(globalBrigadeCtx, e, 0, &a, &k, 0), 2);
    EXPECT_EQ(wxbrGetBucketAndAddrFromOffsetF(globalBrigadeCtx, e, 1, &a, &k, 0), 2);
}

TEST_F(Cbio, ExtractBetweenPositions)
{
    wxbrBrigadeT *b = Write("abcdefghij", 4);
    wxbrBucketT *fk, *tk;
    char *fa, *ta;
    ASSERT_EQ(wxbrGetBucketAndAddrFromOffsetF(globalBrigadeCtx, b, 2, &fa, &fk, 0), 0);
    ASSERT_EQ(wxbrGetBucketAndAddrFromOffsetF(globalBrigadeCtx, b, 9, &ta, &tk, 0), 0);
    char buf[16];
    // Both ends are included.
    EXPECT_EQ(wxbrExtractStringF(globalBrigadeCtx, buf, 16, b, fk, fa, tk, ta, 0, WXMM_COMMENT), 8u);
    EXPECT_EQ(std::string(buf, 8), "cdefghij");
    EXPECT_EQ(wxbrExtractStringF(globalBrigadeCtx, buf, 3, b, fk, fa, tk, ta, 0, WXMM_COMMENT), 3u);
    EXPECT_EQ(std::string(buf, 3), "cde");
    EXPECT_EQ(wxbrExtractStringF(globalBrigadeCtx, buf, 16, b, fk, fa, fk, fa, 0, WXMM_COMMENT), 1u);
    EXPECT_EQ(buf[0], 'c');
    // A start just after the end is the empty range.
    EXPECT_EQ(wxbrExtractStringF(globalBrigadeCtx, buf, 16, b, fk, fa + 1, fk, fa, 0, WXMM_COMMENT), 0u);
    // Appending grows the same brigade.
    ASSERT_EQ(wxbrAppendStringToBrigadeF(globalBrigadeCtx, ctx, b, "KLM", 3, 2, 0), 0);
    EXPECT_EQ(b->nDataLen, 13u);
    EXPECT_EQ(cb_read_brigade(b, buf, 16, 8), 5u);
    EXPECT_EQ(std::string(buf, 5), "ijKLM");
    EXPECT_EQ(wxbrAppendStringToBrigadeF(globalBrigadeCtx, ctx, b, nullptr, 3, 2, 0), 1);
}
