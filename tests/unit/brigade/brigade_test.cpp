// Brigades, bucket vectors, handles and shared buffer definitions.
#include "brigade_check.h"

using namespace brtest;

namespace {
class Brigade : public ::testing::Test {
public:
    void SetUp() override
    {
        Start();
        ctx = wxbrCreateCtxF(pLifetimeCtx_wxmmg, 0, WXMM_COMMENT);
        mem = wxmmCreateCtxF(wxmmUsageTemporary, WXMM_COMMENT);
        defsBefore = wxbriLiveBufDefs;
    }
    void TearDown() override
    {
        // Every test releases what it made: no definition outlives it.
        EXPECT_EQ(wxbriLiveBufDefs, defsBefore);
        EXPECT_EQ(ctx->nNumActvBrigades, 0u);
        EXPECT_EQ(ctx->nDataLen, 0u);
        wxmmFreeCtxF(mem, 0, WXMM_COMMENT);
        wxbrDestroyCtxF(ctx, 0, WXMM_COMMENT);
    }
    wxbrBrigadeT *New(uint32_t slots = 0, uint32_t opts = 0)
    {
        return wxbrCreateBrigadeF(ctx, mem, slots, opts, WXMM_COMMENT);
    }
    // A bucket of text at a position over a temporary buffer of its own.
    wxbrBucketT *Add(wxbrBrigadeT *b, const std::string &text, uint32_t pos = WXBR_POS_TAIL,
                     wxbrBucketT *anchor = nullptr)
    {
        wxbrBufDefT *d = wxbrCreateTempBufferF(ctx, mem, static_cast<uint32_t>(text.size()), 0, WXMM_COMMENT);
        memcpy(d->pBuffer, text.data(), text.size());
        return wxbrCreateTempBufBucketF(ctx, b, anchor, d, d->pBuffer, static_cast<uint32_t>(text.size()), pos,
                                        WXMM_COMMENT);
    }
    void Destroy(wxbrBrigadeT *b) { wxbrDestroyBrigadeF(ctx, b, 0, WXMM_COMMENT); }
    uint32_t Vectors(wxbrBrigadeT *b)
    {
        uint32_t n = 0;
        for (wxbrBktVecT *v = b->pBktVec; v; v = v->pNext) n++;
        return n;
    }
    wxbrCtxT *ctx = nullptr;
    wxmmCtx *mem = nullptr;
    int64_t defsBefore = 0;
};
}  // namespace

TEST_F(Brigade, SlotCountsOfTheFirstVector)
{
    struct { uint32_t asked, opts, got; } rows[] = {
        {0, 0, 6}, {1, 0, 6}, {6, 0, 6}, {7, 0, 12}, {12, 0, 12}, {13, 0, 18},
        {7, WXBR_OPT_EXACT, 7}, {2, WXBR_OPT_EXACT, 2},
    };
    for (auto &r : rows) {
        wxbrBrigadeT *b = New(r.asked, r.opts);
        EXPECT_EQ(b->pBktVec->nBucketsAlloc, r.got) << r.asked;
        EXPECT_EQ(b->pBktVec->qHead, -1);
        EXPECT_TRUE(b->pBktVec->Flags & WXBR_BKTVEC_FLAG_SEQUENTIAL);
        EXPECT_EQ(ctx->nNumActvBrigades, 1u);
        EXPECT_TRUE(Check(b));
        Destroy(b);
    }
}

TEST_F(Brigade, TailInsertsLeaveTwoSpareSlotsPerVector)
{
    // Buckets appended at the tail, and the vectors and their fill after.
    struct { int buckets; uint32_t slots; std::vector<uint32_t> fill; } rows[] = {
        {4, 6, {4}}, {5, 6, {4, 1}}, {9, 6, {4, 4, 1}}, {11, 12, {10, 1}}, {3, 2, {0, 1, 1, 1}},   // two slots are both spare: tail inserts skip the first vector
    };
    for (auto &r : rows) {
        wxbrBrigadeT *b = New(r.slots, r.slots == 2 ? static_cast<uint32_t>(WXBR_OPT_EXACT) : 0u);
        wxbrBucketT *last = nullptr;
        for (int i = 0; i < r.buckets; i++) last = Add(b, std::string(1, static_cast<char>('a' + i)));
        std::vector<uint32_t> fill;
        for (wxbrBktVecT *v = b->pBktVec; v; v = v->pNext) {
            fill.push_back(v->nNumActvBuckets);
            EXPECT_EQ(v->nBucketsAlloc, r.slots);
        }
        EXPECT_EQ(fill, r.fill) << r.buckets;
        EXPECT_EQ(b->pLastBucket, last);
        EXPECT_EQ(b->nDataLen, static_cast<uint32_t>(r.buckets));
        EXPECT_TRUE(Check(b));
        Destroy(b);
    }
}

TEST_F(Brigade, InsertsBeforeAndAfterAnchors)
{
    // Each row fills one 6-slot vector with a b c d (tail inserts), then
    // two more at the head so it is full, then inserts at an anchor.
    struct { uint32_t pos; int anchor; const char *bytes; uint32_t vectors; uint32_t firstSlots; } rows[] = {
        {WXBR_POS_AFTER, 5, "yzabcdX", 2, 6},    // after the list tail: a new vector after it
        {WXBR_POS_AFTER, 2, "yzaXbcd", 1, 12},   // after a middle bucket: regrown
        {WXBR_POS_BEFORE, 0, "Xyzabcd", 2, 6},   // before the head of the first vector: new first vector
        {WXBR_POS_BEFORE, 3, "yzaXbcd", 1, 12},  // before a middle bucket: regrown
    };
    for (auto &r : rows) {
        wxbrBrigadeT *b = New();
        for (const char *s : {"a", "b", "c", "d"}) Add(b, s);
        Add(b, "z", WXBR_POS_HEAD);
        Add(b, "y", WXBR_POS_HEAD);
        ASSERT_EQ(b->pBktVec->nNumActvBuckets, 6u);
        uint32_t vecHandle = b->pBktVec->nHandle;
        wxbrBucketT *anchor = wxbrSetBucketF(ctx, b, static_cast<uint32_t>(r.anchor));
        uint32_t h = 0;
        wxbrBucketT *c = wxbrSetBucketF(ctx, b, 4);   // "c"
        wxbrGetBucketF(ctx, b, wxbrSetBucketF(ctx, b, 3), &h, WXBR_GET_NEXT, WXMM_COMMENT);
        ASSERT_EQ(std::string(c->pData, 1), "c");
        Add(b, "X", r.pos, anchor);
        EXPECT_EQ(Bytes(ctx, b), r.bytes);
        EXPECT_EQ(Vectors(b), r.vectors);
        EXPECT_TRUE(Check(b));
        // A handle taken before the insert still names "c".
        wxbrBucketT *again = wxbrFetchBucketF(ctx, b, h);
        ASSERT_NE(again, nullptr);
        EXPECT_EQ(std::string(again->pData, again->nDataLen), "c");
        wxbrBktVecT *first = b->pBktVec;
        if (r.firstSlots == 12) {
            EXPECT_EQ(first->nBucketsAlloc, 12u);
            EXPECT_EQ(first->nHandle, vecHandle);   // regrowing keeps the handle
        }
        EXPECT_EQ(wxbrGetBucketF(ctx, b, nullptr, nullptr, WXBR_GET_LAST, WXMM_COMMENT)->pData[0],
                  r.bytes[strlen(r.bytes) - 1]);
        Destroy(b);
    }
}

TEST_F(Brigade, RemovingBucketsKeepsTheLastBucketAndReclaimsTrailingVectors)
{
    wxbrBrigadeT *b = New();
    wxbrBucketT *k[6];
    for (int i = 0; i < 6; i++) k[i] = Add(b, std::string(2, static_cast<char>('a' + i)));   // 4 + 2
    ASSERT_EQ(Vectors(b), 2u);
    uint32_t h = 0;
    wxbrGetBucketF(ctx, b, nullptr, &h, WXBR_GET_FIRST, WXMM_COMMENT);
    wxbrDestroyBucketF(ctx, b, k[5], 0, WXMM_COMMENT);
    EXPECT_EQ(b->pLastBucket, k[4]);
    wxbrDestroyBucketF(ctx, b, k[4], 0, WXMM_COMMENT);
    // The second vector emptied: the last bucket is in the first, the
    // empty trailing vector is gone.
    EXPECT_EQ(b->pLastBucket, k[3]);
    EXPECT_EQ(Vectors(b), 1u);
    EXPECT_TRUE(Check(b));
    for (int i = 3; i >= 0; i--) wxbrDestroyBucketF(ctx, b, k[i], 0, WXMM_COMMENT);
    EXPECT_EQ(b->pLastBucket, nullptr);
    EXPECT_EQ(Vectors(b), 1u);
    EXPECT_EQ(b->pBktVec->nBucketsUsed, 0u);
    EXPECT_TRUE(Check(b));
    // A deleted slot never resolves, not even before it is reused.
    EXPECT_EQ(wxbrFetchBucketF(ctx, b, h), nullptr);
    wxbrBucketT *n = Add(b, "new");
    EXPECT_EQ(n, k[0]);   // the slot is reused ...
    EXPECT_EQ(wxbrFetchBucketF(ctx, b, h), nullptr);   // ... but is not the bucket the handle named
    Destroy(b);
}

TEST_F(Brigade, LookupsAndOffsets)
{
    wxbrBrigadeT *b = New();
    Add(b, "abcd");
    static char perm[] = "XY";
    wxbrCreatePermBufBucketF(ctx, b, nullptr, perm, 0, perm, 0, WXBR_POS_TAIL);   // zero length
    Add(b, "efgh");
    Add(b, "ij");
    struct { uint32_t off; int rc; char c; } rows[] = {
        {0, 0, 'a'}, {3, 0, 'd'}, {4, 0, 'e'}, {7, 0, 'h'}, {8, 0, 'i'}, {9, 0, 'j'}, {10, 2, 0}, {99, 2, 0},
    };
    for (auto &r : rows) {
        char *a = nullptr;
        wxbrBucketT *k = nullptr;
        EXPECT_EQ(wxbrGetBucketAndAddrFromOffsetF(ctx, b, r.off, &a, &k, 0), r.rc) << r.off;
        if (r.rc == 0) EXPECT_EQ(*a, r.c) << r.off;
        else EXPECT_EQ(k, nullptr);   // outputs left alone
    }
    // The zero-length bucket is returned by the walk and counted nowhere.
    EXPECT_EQ(Buckets(ctx, b), (std::vector<std::string>{"abcd", "", "efgh", "ij"}));
    EXPECT_EQ(b->nNumActvBuckets, 4u);
    EXPECT_EQ(b->nNumTempBuckets, 3u);
    EXPECT_EQ(wxbrSetBucketF(ctx, b, 4), nullptr);
    EXPECT_EQ(wxbrGetBucketF(ctx, b, wxbrSetBucketF(ctx, b, 0), nullptr, WXBR_GET_PREV, WXMM_COMMENT), nullptr);
    EXPECT_EQ(wxbrGetBucketF(ctx, b, wxbrSetBucketF(ctx, b, 3), nullptr, WXBR_GET_NEXT, WXMM_COMMENT), nullptr);
    Destroy(b);
    wxbrBrigadeT *empty = New();
    char *a = nullptr;
    wxbrBucketT *k = nullptr;
    EXPECT_EQ(wxbrGetBucketAndAddrFromOffsetF(ctx, empty, 0, &a, &k, 0), 2);
    EXPECT_EQ(wxbrGetBucketF(ctx, empty, nullptr, nullptr, WXBR_GET_FIRST, WXMM_COMMENT), nullptr);
    EXPECT_EQ(wxbrGetBucketF(ctx, empty, nullptr, nullptr, WXBR_GET_LAST, WXMM_COMMENT), nullptr);
    Destroy(empty);
}

TEST_F(Brigade, SharedBufferIsFreedByItsLastHolderOnly)
{
    // Two brigades name one external buffer; destroy orders and how many
    // releases the free function sees after each step.
    for (int order = 0; order < 2; order++) {
        char *buf = ExternPool::Make("shared bytes");
        wxbrBufDefT *d = wxbrCreateBufDefF(ctx, buf, 12, ExternPool::Free, 0, WXMM_COMMENT);
        wxbrBrigadeT *b[2] = {New(), New()};
        wxbrCreateTempBufBucketF(ctx, b[0], nullptr, d, buf, 6, WXBR_POS_TAIL, WXMM_COMMENT);
        wxbrCreateTempBufBucketF(ctx, b[1], nullptr, d, buf + 7, 5, WXBR_POS_TAIL, WXMM_COMMENT);
        EXPECT_EQ(d->nRefCnt, 2);
        EXPECT_EQ(d->nDataLen, 12u);
        Destroy(b[order]);
        EXPECT_EQ(d->nRefCnt, 1);
        EXPECT_EQ(ExternPool::Freed()[buf], 0);
        EXPECT_EQ(Bytes(ctx, b[1 - order]), order ? "shared" : "bytes");
        Destroy(b[1 - order]);
        EXPECT_EQ(ExternPool::Freed()[buf], 1);
    }
    // An external definition without a free function is freed alone.
    static char fixed[] = "fixed";
    wxbrBufDefT *d = wxbrCreateBufDefF(ctx, fixed, 5, nullptr, 0, WXMM_COMMENT);
    wxbrBrigadeT *b = New();
    wxbrCreateTempBufBucketF(ctx, b, nullptr, d, fixed, 5, WXBR_POS_TAIL, WXMM_COMMENT);
    Destroy(b);
    EXPECT_STREQ(fixed, "fixed");
}

TEST_F(Brigade, BuffersWithoutBucketsAreReleasedByTheirCaller)
{
    wxbrBufDefT *t = wxbrCreateTempBufferF(ctx, mem, 100, 0, WXMM_COMMENT);
    EXPECT_EQ(t->nBufferLen, 100u);
    EXPECT_EQ(t->Flags, WXBR_BUFDEF_FLAG_TEMPBUF);
    EXPECT_EQ(t->nRefCnt, 0);
    wxbrDestroyTempBufferF(ctx, t, 0, WXMM_COMMENT);
    char *buf = ExternPool::Make("x");
    wxbrBufDefT *d = wxbrCreateBufDefF(ctx, buf, 1, ExternPool::Free, 0, WXMM_COMMENT);
    wxbrDestroyBufDefF(ctx, d, 0, WXMM_COMMENT);   // the record only
    EXPECT_EQ(ExternPool::Freed()[buf], 0);
    ExternPool::Free(buf);
}

TEST_F(Brigade, HandlesNeverAliasAcrossTheProcessWideWrap)
{
    // A streaming brigade keeps a handle while the process makes enough
    // vectors elsewhere to wrap the counter; its new vectors must not take
    // a number one of its old ones still has.
    wxbrBrigadeT *stream = New();
    wxbrBucketT *k = Add(stream, "first");
    uint32_t h = 0;
    wxbrGetBucketF(ctx, stream, nullptr, &h, WXBR_GET_LAST, WXMM_COMMENT);
    ASSERT_EQ(wxbrFetchBucketF(ctx, stream, h), k);
    uint32_t firstVec = stream->pBktVec->nHandle;
    for (uint32_t i = 0; i < wxbrMaxVecHandle - 1; i++) Destroy(New());
    ASSERT_EQ(firstVec, 1u);
    ASSERT_EQ(ctx->nHandle, wxbrMaxVecHandle);   // the next vector would take 1 again
    std::vector<uint32_t> handles{h};
    for (int i = 0; i < 40; i++) {
        uint32_t hh = 0;
        wxbrBucketT *n = Add(stream, "more");
        wxbrGetBucketF(ctx, stream, wxbrGetBucketF(ctx, stream, n, nullptr, WXBR_GET_PREV, WXMM_COMMENT), &hh,
                       WXBR_GET_NEXT, WXMM_COMMENT);
        handles.push_back(hh);
    }
    EXPECT_TRUE(Check(stream));   // vector handles unique in the chain
    // Every handle still resolves to its own bucket.
    EXPECT_EQ(std::string(wxbrFetchBucketF(ctx, stream, h)->pData, 5), "first");
    for (uint32_t hh : handles) {
        wxbrBucketT *r = wxbrFetchBucketF(ctx, stream, hh);
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(r->nHandle, hh);
    }
    std::set<uint32_t> unique(handles.begin(), handles.end());
    EXPECT_EQ(unique.size(), handles.size());
    // Vectors that join by a move are renumbered when they collide.
    wxbrBrigadeT *other = New();
    for (int i = 0; i < 10; i++) Add(other, "o");
    for (wxbrBktVecT *v = other->pBktVec, *w = stream->pBktVec; v && w; v = v->pNext, w = w->pNext)
        v->nHandle = w->nHandle;   // force every collision
    wxbrAppendBrigadeF(ctx, stream, other, WXBR_OPT_DELETE, WXMM_COMMENT);
    Destroy(other);
    EXPECT_TRUE(Check(stream));
    EXPECT_EQ(std::string(wxbrFetchBucketF(ctx, stream, h)->pData, 5), "first");
    Destroy(stream);
}

TEST_F(Brigade, EveryPathThatDropsABrigadeReleasesItsBuffers)
{
    // Each path ends with the brigades gone; the fixture checks that no
    // definition and no byte is left counted.
    struct Row {
        const char *name;
        void (*run)(Brigade *t, wxbrBrigadeT *a, wxbrBrigadeT *b);
    } rows[] = {
        {"destroy", [](Brigade *t, wxbrBrigadeT *a, wxbrBrigadeT *b) { t->Destroy(a); t->Destroy(b); }},
        {"append move", [](Brigade *t, wxbrBrigadeT *a, wxbrBrigadeT *b) {
             wxbrAppendBrigadeF(t->ctx, a, b, WXBR_OPT_DELETE, WXMM_COMMENT);
             t->Destroy(b);
             t->Destroy(a);
         }},
        {"append copy", [](Brigade *t, wxbrBrigadeT *a, wxbrBrigadeT *b) {
             wxbrAppendBrigadeF(t->ctx, a, b, WXBR_POS_HEAD, WXMM_COMMENT);
             t->Destroy(b);
             t->Destroy(a);
         }},
        {"duplicate", [](Brigade *t, wxbrBrigadeT *a, wxbrBrigadeT *b) {
             wxbrBrigadeT *d = wxbrDuplicateBrigadeF(t->ctx, a, t->mem);
             t->Destroy(a);
             t->Destroy(b);
             t->Destroy(d);
         }},
        {"split", [](Brigade *t, wxbrBrigadeT *a, wxbrBrigadeT *b) {
             wxbrBrigadeT *s = wxbrSplitBrigadeF(t->ctx, a, wxbrSetBucketF(t->ctx, a, 3));
             t->Destroy(a);
             t->Destroy(s);
             t->Destroy(b);
         }},
        {"coalesce", [](Brigade *t, wxbrBrigadeT *a, wxbrBrigadeT *b) {
             wxbrCoalesceBrigadeF(t->ctx, a, t->mem, 7, 0, WXMM_COMMENT);
             t->Destroy(a);
             t->Destroy(b);
         }},
        {"truncate", [](Brigade *t, wxbrBrigadeT *a, wxbrBrigadeT *b) {
             wxbrTruncateBrigadeF(t->ctx, a, wxbrSetBucketF(t->ctx, a, 0), WXBR_TRUNC_CURR, 0, WXMM_COMMENT);
             wxbrTruncateBrigadeF(t->ctx, b, wxbrSetBucketF(t->ctx, b, 2), WXBR_TRUNC_BEFORE, 0, WXMM_COMMENT);
             t->Destroy(a);
             t->Destroy(b);
         }},
        {"pipeline queue", [](Brigade *t, wxbrBrigadeT *a, wxbrBrigadeT *b) {
             wxplCtxT *p = nullptr;
             wxplCreatePipelineF(wxplPipeTypeRoot, nullptr, t->mem, nullptr, &p, 0, WXMM_COMMENT);
             wxplAddProcToPipelineF(p, wxplProcEntryRoot, nullptr, 0);
             // Brigades queued to a processor are the pipeline's to release.
             wxbrExportBrigadeF(t->ctx, a);
             wxbrExportBrigadeF(t->ctx, b);
             wxbrImportBrigadeF(p->pBrigadeCtx, a);
             wxbrImportBrigadeF(p->pBrigadeCtx, b);
             a->pNext = b;
             p->pipeProcCtx[0].pFirstBrigade = a;
             wxplDestroyPipelineF(p, 0, WXMM_COMMENT);
         }},
    };
    for (auto &r : rows) {
        std::vector<char *> bufs;
        wxbrBrigadeT *ab[2] = {New(), New()};
        for (int i = 0; i < 10; i++) {
            char *buf = ExternPool::Make("external" + std::to_string(i));
            bufs.push_back(buf);
            wxbrBufDefT *d = wxbrCreateBufDefF(ctx, buf, 9, ExternPool::Free, 0, WXMM_COMMENT);
            wxbrCreateTempBufBucketF(ctx, ab[i % 2], nullptr, d, buf, 9, WXBR_POS_TAIL, WXMM_COMMENT);
            Add(ab[i % 2], "temp" + std::to_string(i));
        }
        r.run(this, ab[0], ab[1]);
        for (char *buf : bufs) EXPECT_EQ(ExternPool::Freed()[buf], 1) << r.name;
        EXPECT_EQ(wxbriLiveBufDefs, defsBefore) << r.name;
    }
}

TEST_F(Brigade, DataLengthEditsMoveEveryTotal)
{
    wxbrBrigadeT *b = New();
    wxbrBufDefT *d = wxbrCreateTempBufferF(ctx, mem, 64, 0, WXMM_COMMENT);
    wxbrBucketT *k = wxbrCreateTempBufBucketF(ctx, b, nullptr, d, d->pBuffer, 0, WXBR_POS_TAIL, WXMM_COMMENT);
    struct { int kind; int32_t n; uint32_t len; } rows[] = {{0, 10, 10}, {0, 30, 40}, {1, 64, 64}, {0, -60, 4}, {1, 4, 4}, {1, 0, 0}};
    for (auto &r : rows) {
        if (r.kind == 0) wxbrIncrBucketDataLenF(ctx, b, k, r.n, WXMM_COMMENT);
        else wxbrSetBucketDataLenF(ctx, b, k, static_cast<uint32_t>(r.n), WXMM_COMMENT);
        EXPECT_EQ(k->nDataLen, r.len);
        EXPECT_EQ(b->nDataLen, r.len);
        EXPECT_EQ(ctx->nDataLen, r.len);
        EXPECT_TRUE(Check(b));
    }
    // Growing a bucket past its buffer would let a sender read beyond it.
    EXPECT_DEATH(wxbrSetBucketDataLenF(ctx, b, k, 65, WXMM_COMMENT), "");
    Destroy(b);
}
