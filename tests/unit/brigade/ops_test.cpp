// Brigade and bucket operations: coalesce, duplicate, append, split,
// truncate, transfer, extraction to brigades.
#include "brigade_check.h"

using namespace brtest;

namespace {
// The fixture checks for leaks after each test, so a test must destroy its brigades itself,
// including those a call returned or emptied.
class Ops : public ::testing::Test {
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
        // These checks read the context, so they stand before it is destroyed.
        EXPECT_EQ(wxbriLiveBufDefs, defsBefore);
        EXPECT_EQ(ctx->nNumActvBrigades, 0u);
        EXPECT_EQ(ctx->nDataLen, 0u);
        wxmmFreeCtxF(mem, 0, WXMM_COMMENT);
        wxbrDestroyCtxF(ctx, 0, WXMM_COMMENT);
    }
    wxbrBrigadeT *New() { return wxbrCreateBrigadeF(ctx, mem, 0, 0, WXMM_COMMENT); }
    // The text in buckets of at most piece bytes.
    wxbrBrigadeT *Make(const std::string &text, uint32_t piece)
    {
        wxbrBrigadeT *b = New();
        EXPECT_EQ(wxbrAppendStringToBrigadeF(ctx, mem, b, text.data(), static_cast<uint32_t>(text.size()), piece, 0), 0);
        return b;
    }
    void Destroy(wxbrBrigadeT *b) { wxbrDestroyBrigadeF(ctx, b, 0, WXMM_COMMENT); }
    wxbrBucketT *At(wxbrBrigadeT *b, uint32_t i) { return wxbrSetBucketF(ctx, b, i); }
    wxbrCtxT *ctx = nullptr;
    wxmmCtx *mem = nullptr;
    int64_t defsBefore = 0;
};

// Fixed text without a short period: 7 has no common factor with 26, so a run of 26 letters has no
// repeats, and i / 26 shifts the next run by one. Index 0 gives 'a', 1 gives 'h', 26 gives 'b'.
std::string Text(size_t n)
{
    std::string s;
    for (size_t i = 0; i < n; i++) s += static_cast<char>('a' + (i * 7 + i / 26) % 26);
    return s;
}
}  // namespace

TEST_F(Ops, CoalesceIntoBuffersOfTheGivenSize)
{
    // Buffers are filled to the limit and the last takes the rest: 10000 - 2 * 4096 = 1808. An
    // exact multiple leaves no empty bucket behind, and empty text leaves none at all but still a
    // vector of 6 slots. Ten buckets do not fit in 6 slots, so that row expects 12.
    struct { size_t len; uint32_t piece, bufSize; std::vector<uint32_t> sizes; uint32_t slots; } rows[] = {
        {10000, 100, 4096, {4096, 4096, 1808}, 6},
        {8192, 1000, 4096, {4096, 4096}, 6},
        {0, 10, 4096, {}, 6},
        {50, 7, 50, {50}, 6},
        {40000, 999, 4096, {4096, 4096, 4096, 4096, 4096, 4096, 4096, 4096, 4096, 3136}, 12},
    };
    for (auto &r : rows) {
        std::string text = Text(r.len);
        wxbrBrigadeT *b = Make(text, r.piece);
        wxbrCoalesceBrigadeF(ctx, b, mem, r.bufSize, 0, WXMM_COMMENT);
        ASSERT_TRUE(Check(b)) << r.len;
        std::vector<uint32_t> sizes;
        for (const std::string &p : Buckets(ctx, b)) sizes.push_back(static_cast<uint32_t>(p.size()));
        EXPECT_EQ(sizes, r.sizes) << r.len;
        EXPECT_EQ(Bytes(ctx, b), text);
        // Whatever the number of vectors before, the result sits in a single one.
        EXPECT_EQ(b->pBktVec->pNext, nullptr);
        EXPECT_EQ(b->pBktVec->nBucketsAlloc, r.slots);
        EXPECT_EQ(b->nNumTempBuckets, 0u);   // the buffers belong to the memory context
        EXPECT_EQ(ctx->nDataLen, r.len);
        // The old definitions went with their last bucket.
        EXPECT_EQ(wxbriLiveBufDefs, defsBefore);
        Destroy(b);
    }
}

TEST_F(Ops, DuplicateSharesBuffersAndSkipsEmptyVectors)
{
    wxbrBrigadeT *src = Make(Text(12), 1);   // three vectors of 4
    // Empty the middle vector: the copy has two vectors.
    for (int i = 0; i < 4; i++) wxbrDestroyBucketF(ctx, src, At(src, 4), 0, WXMM_COMMENT);
    // The emptied vector stays linked in the source, which is what the copy has to skip.
    ASSERT_EQ(src->pBktVec->pNext->nNumActvBuckets, 0u);
    wxbrBrigadeT *dup = wxbrDuplicateBrigadeF(ctx, src, mem);
    ASSERT_NE(dup, nullptr);
    EXPECT_TRUE(Check(dup));
    EXPECT_EQ(Bytes(ctx, dup), Bytes(ctx, src));
    EXPECT_EQ(dup->pBktVec->pNext->pNext, nullptr);
    EXPECT_EQ(ctx->nNumActvBrigades, 2u);
    // Eight bytes are left in each brigade. Shared bytes count once per bucket, not once per
    // buffer.
    EXPECT_EQ(ctx->nDataLen, 16u);
    wxbrBufDefT *d = At(src, 0)->pBufDef;
    // One reference from the source's bucket and one from the copy's.
    EXPECT_EQ(d->nRefCnt, 2);
    EXPECT_EQ(At(dup, 0)->pBufDef, d);
    // Handles of the copy are the copy's own.
    uint32_t h = 0;
    wxbrBucketT *k = wxbrGetBucketF(ctx, dup, nullptr, &h, WXBR_GET_LAST, WXMM_COMMENT);
    EXPECT_EQ(wxbrFetchBucketF(ctx, dup, h), k);
    // The same handle means nothing in the source, although both brigades share the buffers.
    EXPECT_EQ(wxbrFetchBucketF(ctx, src, h), nullptr);
    Destroy(src);
    // Reading the definition is still valid here, because the copy's bucket keeps it alive after
    // the source is gone.
    EXPECT_EQ(d->nRefCnt, 1);
    EXPECT_EQ(Bytes(ctx, dup), Text(12).substr(0, 4) + Text(12).substr(8));
    Destroy(dup);
    // Nothing to share: no copy.
    wxbrBrigadeT *empty = New();
    EXPECT_EQ(wxbrDuplicateBrigadeF(ctx, empty, mem), nullptr);
    // The failed duplication must not leave a brigade counted: the one here is the empty source.
    EXPECT_EQ(ctx->nNumActvBrigades, 1u);
    Destroy(empty);
}

TEST_F(Ops, AppendByMoveAndByCopy)
{
    struct { uint32_t opts; const char *bytes; } rows[] = {
        {0, "abcdefXYZ"}, {WXBR_POS_HEAD, "XYZabcdef"},
        {WXBR_OPT_DELETE, "abcdefXYZ"}, {WXBR_OPT_DELETE | WXBR_POS_HEAD, "XYZabcdef"},
    };
    for (auto &r : rows) {
        wxbrBrigadeT *dst = Make("abcdef", 2);
        wxbrBrigadeT *src = Make("XYZ", 1);
        wxbrAppendBrigadeF(ctx, dst, src, r.opts, WXMM_COMMENT);
        EXPECT_TRUE(Check(dst));
        EXPECT_EQ(Bytes(ctx, dst), r.bytes);
        // Looks up the tail separately from the byte walk, so a wrong tail after an insertion at
        // the head shows. There the last byte must still be 'f'.
        wxbrBucketT *last = wxbrGetBucketF(ctx, dst, nullptr, nullptr, WXBR_GET_LAST, WXMM_COMMENT);
        EXPECT_EQ(last->pData[last->nDataLen - 1], r.bytes[strlen(r.bytes) - 1]);
        if (r.opts & WXBR_OPT_DELETE) {
            // A move takes the vectors themselves away. The source record remains, and destroying
            // it below has to work without any vector.
            EXPECT_EQ(src->pBktVec, nullptr);
            EXPECT_EQ(src->nDataLen, 0u);
            EXPECT_EQ(ctx->nDataLen, 9u);   // moved, not added
        } else {
            EXPECT_EQ(Bytes(ctx, src), "XYZ");
            // The copy adds its three bytes to the nine already there, while the buffers are
            // shared, as the count of 2 shows.
            EXPECT_EQ(ctx->nDataLen, 12u);
            EXPECT_EQ(At(src, 0)->pBufDef->nRefCnt, 2);
        }
        // The destination must survive this: after a copy it still holds its own references, and
        // after a move the source has nothing left to release.
        Destroy(src);
        EXPECT_EQ(Bytes(ctx, dst), r.bytes);
        // The destination keeps growing at its tail.
        wxbrAppendStringToBrigadeF(ctx, mem, dst, "!", 1, 8, 0);
        EXPECT_EQ(Bytes(ctx, dst), std::string(r.bytes) + "!");
        EXPECT_TRUE(Check(dst));
        Destroy(dst);
    }
    // An empty source changes nothing.
    wxbrBrigadeT *dst = Make("ab", 1), *src = New();
    wxbrAppendBrigadeF(ctx, dst, src, WXBR_OPT_DELETE, WXMM_COMMENT);
    // With nothing to move, the source keeps its vector even though DELETE was given.
    EXPECT_NE(src->pBktVec, nullptr);
    EXPECT_EQ(Bytes(ctx, dst), "ab");
    Destroy(src);
    Destroy(dst);
}

TEST_F(Ops, SplitAtEveryBucket)
{
    std::string text = Text(11);
    // Eleven one-byte buckets lie in vectors of 4, 4 and 3, so the loop covers splits inside a
    // vector and on the borders at 4 and 8. At 0 the first brigade ends up empty.
    for (uint32_t at = 0; at < 11; at++) {
        wxbrBrigadeT *b = Make(text, 1);
        wxbrBrigadeT *tail = wxbrSplitBrigadeF(ctx, b, At(b, at));
        ASSERT_TRUE(Check(b)) << at;
        ASSERT_TRUE(Check(tail)) << at;
        EXPECT_EQ(Bytes(ctx, b), text.substr(0, at));
        EXPECT_EQ(Bytes(ctx, tail), text.substr(at));
        EXPECT_EQ(ctx->nNumActvBrigades, 2u);
        // Splitting moves buckets without copying, so the total stays 11 while the brigade count
        // rises to 2.
        EXPECT_EQ(ctx->nDataLen, 11u);
        // Both halves go on growing at their tails.
        wxbrAppendStringToBrigadeF(ctx, mem, b, "1", 1, 1, 0);
        wxbrAppendStringToBrigadeF(ctx, mem, tail, "2", 1, 1, 0);
        EXPECT_EQ(Bytes(ctx, b), text.substr(0, at) + "1");
        EXPECT_EQ(Bytes(ctx, tail), text.substr(at) + "2");
        Destroy(b);
        Destroy(tail);
    }
}

TEST_F(Ops, TruncateBrigade)
{
    std::string t = "abcdefghij";   // one bucket per byte, three vectors
    // The first, a middle and the last bucket for each mode. BEFORE at 0 and AFTER at 9 must
    // change nothing; CURR at 0 must empty the brigade.
    struct { uint32_t at, mode; std::string left; } rows[] = {
        {0, WXBR_TRUNC_BEFORE, t}, {5, WXBR_TRUNC_BEFORE, t.substr(5)}, {9, WXBR_TRUNC_BEFORE, "j"},
        {0, WXBR_TRUNC_AFTER, "a"}, {4, WXBR_TRUNC_AFTER, "abcde"}, {9, WXBR_TRUNC_AFTER, t},
        {0, WXBR_TRUNC_CURR, ""}, {4, WXBR_TRUNC_CURR, "abcd"}, {9, WXBR_TRUNC_CURR, "abcdefghi"},
    };
    for (auto &r : rows) {
        wxbrBrigadeT *b = Make(t, 1);
        wxbrTruncateBrigadeF(ctx, b, At(b, r.at), r.mode, 0, WXMM_COMMENT);
        ASSERT_TRUE(Check(b)) << r.at << " " << r.mode;
        EXPECT_EQ(Bytes(ctx, b), r.left) << r.at << " " << r.mode;
        EXPECT_EQ(ctx->nDataLen, r.left.size());
        // Each bucket has a definition of its own here, so as many must be alive as bytes are
        // left.
        EXPECT_EQ(wxbriLiveBufDefs, defsBefore + static_cast<int64_t>(r.left.size()));
        // Growing again shows that the tail is usable after the cut, even when no bucket is left.
        wxbrAppendStringToBrigadeF(ctx, mem, b, "Z", 1, 1, 0);
        EXPECT_EQ(Bytes(ctx, b), r.left + "Z");
        Destroy(b);
    }
}

TEST_F(Ops, TruncateABucketAtEveryOffset)
{
    const std::string ten = "0123456789";
    for (uint32_t x = 0; x < 10; x++) {
        // With x = 3 the results are "0123", "3456789" and "012". CURR at 0 leaves a zero-length
        // bucket that still holds its definition.
        struct { uint32_t mode; std::string left; } modes[] = {
            {WXBR_TRUNC_AFTER, ten.substr(0, x + 1)},
            {WXBR_TRUNC_BEFORE, ten.substr(x)},
            {WXBR_TRUNC_CURR, ten.substr(0, x)},
        };
        for (auto &m : modes) {
            wxbrBrigadeT *b = Make(ten, 10);
            wxbrBucketT *k = At(b, 0);
            wxbrTruncateBucketF(ctx, b, k, k->pData + x, m.mode, WXMM_COMMENT);
            EXPECT_EQ(Bytes(ctx, b), m.left) << x << " " << m.mode;
            EXPECT_EQ(ctx->nDataLen, m.left.size());
            EXPECT_EQ(k->pBufDef->nDataLen, 10u);   // the definition keeps its fill
            EXPECT_TRUE(Check(b));
            Destroy(b);
        }
    }
}

TEST_F(Ops, SplitABucketAtEveryOffset)
{
    const std::string t = "abcdefgh";
    // Offset 8 is included: it lies just past the last byte and gives an empty second half, as 0
    // gives an empty first half.
    for (uint32_t x = 0; x <= 8; x++) {
        // Full 6-slot vector with the bucket in its middle: the split
        // regrows the vector and must shorten the bucket in its new place.
        wxbrBrigadeT *b = New();
        wxbrAppendStringToBrigadeF(ctx, mem, b, "<>", 2, 1, 0);
        wxbrAppendStringToBrigadeF(ctx, mem, b, t.data(), 8, 8, 0);
        wxbrAppendStringToBrigadeF(ctx, mem, b, "[", 1, 1, 0);
        wxbrAppendStringToBrigadeF(ctx, mem, b, "]", 1, 1, 0);   // opens a second vector
        // Inserts before the first bucket go into the first vector's free slots. The second insert
        // lands ahead of the first, so the order becomes "?", "!", "<", ">", then the text at
        // index 4.
        wxbrCreatePermBufBucketF(ctx, b, At(b, 0), nullptr, 0, const_cast<char *>("!"), 1, WXBR_POS_BEFORE);
        wxbrCreatePermBufBucketF(ctx, b, At(b, 0), nullptr, 0, const_cast<char *>("?"), 1, WXBR_POS_BEFORE);
        ASSERT_EQ(b->pBktVec->nNumActvBuckets, 6u);
        wxbrBucketT *k = At(b, 4);
        ASSERT_EQ(std::string(k->pData, k->nDataLen), t);
        wxbrBufDefT *d = k->pBufDef;
        // The regrown vector may hold the first half elsewhere, so k is not used after this call;
        // the checks go through n, d and the brigade.
        wxbrBucketT *n = wxbrSplitBucketF(ctx, b, k, k->pData + x);
        EXPECT_EQ(n->nDataLen, 8 - x);
        EXPECT_EQ(d->nRefCnt, 2);
        ASSERT_TRUE(Check(b));
        std::vector<std::string> want{"?", "!", "<", ">", t.substr(0, x), t.substr(x), "[", "]"};
        EXPECT_EQ(Buckets(ctx, b), want) << x;
        // Four single bytes, the eight of the text and two more single bytes: 14, which the split
        // must not change.
        EXPECT_EQ(ctx->nDataLen, 14u);
        Destroy(b);
    }
}

TEST_F(Ops, AdjacentBytesMergeOnlyWithinOneDefinition)
{
    // Two definitions over neighbouring halves of one block: appending the
    // second bucket to the first in place would leave the first naming
    // bytes it holds no reference to.
    char *block = ExternPool::Make("HelloWorld");
    // Without a release function the definitions leave the block alone, so both rows can use it
    // and the test frees it at the end.
    wxbrBufDefT *d1 = wxbrCreateBufDefF(ctx, block, 5, nullptr, 0, WXMM_COMMENT);
    wxbrBufDefT *d2 = wxbrCreateBufDefF(ctx, block + 5, 5, nullptr, 0, WXMM_COMMENT);
    struct { wxbrBufDefT *second; bool inPlace; } rows[] = {{d1, true}, {d2, false}};
    for (auto &r : rows) {
        wxbrBrigadeT *b = New();
        // In the first row both buckets share a new definition over all ten bytes, and d1 serves
        // just to mark the row. In the second row d1 and d2 each cover five bytes, adjacent in
        // memory but counted apart.
        wxbrBufDefT *one = r.second == d1 ? wxbrCreateBufDefF(ctx, block, 10, nullptr, 0, WXMM_COMMENT) : d1;
        wxbrBucketT *dk = wxbrCreateTempBufBucketF(ctx, b, nullptr, one, block, 5, WXBR_POS_TAIL, WXMM_COMMENT);
        wxbrBucketT *sk = wxbrCreateTempBufBucketF(ctx, b, nullptr, r.second == d1 ? one : d2, block + 5, 5,
                                                   WXBR_POS_TAIL, WXMM_COMMENT);
        wxbrAppendBucketF(ctx, b, mem, dk, sk, WXBR_OPT_DELETE);
        ASSERT_TRUE(Check(b));
        EXPECT_EQ(Bytes(ctx, b), "HelloWorld");
        // Data still starting at the block means that the first bucket was merely lengthened;
        // otherwise its ten bytes were copied elsewhere.
        EXPECT_EQ(dk->pData == block, r.inPlace);
        if (!r.inPlace) {
            EXPECT_EQ(dk->pBufDef, nullptr);   // a copy in the memory context
        }
        Destroy(b);
    }
    ExternPool::Free(block);
}

TEST_F(Ops, TransferABucket)
{
    // A copied bucket leaves two references on the definition, a moved one leaves one. The middle
    // bucket is taken, so a move also has to close the gap between "A" and "C".
    struct { uint32_t opts; const char *dst; const char *src; int refs; } rows[] = {
        {WXBR_POS_TAIL, "xyB", "ABC", 2}, {WXBR_POS_HEAD, "Bxy", "ABC", 2},
        {WXBR_POS_TAIL | WXBR_OPT_DELETE, "xyB", "AC", 1}, {WXBR_POS_HEAD | WXBR_OPT_DELETE, "Bxy", "AC", 1},
    };
    for (auto &r : rows) {
        wxbrBrigadeT *p = Make("xy", 1), *q = Make("ABC", 1);
        wxbrBucketT *s = At(q, 1);
        wxbrBufDefT *d = s->pBufDef;
        wxbrBucketT *n = wxbrTransferBucketF(ctx, p, q, s, r.opts);
        // The new bucket names the same definition, so no bytes were copied.
        EXPECT_EQ(n->pBufDef, d);
        EXPECT_EQ(d->nRefCnt, r.refs);
        EXPECT_EQ(Bytes(ctx, p), r.dst);
        EXPECT_EQ(Bytes(ctx, q), r.src);
        EXPECT_TRUE(Check(p));
        EXPECT_TRUE(Check(q));
        Destroy(p);
        Destroy(q);
    }
}

TEST_F(Ops, ExtractToNewBrigades)
{
    std::string text = Text(30);
    wxbrBrigadeT *b = Make(text, 7);   // 7 7 7 7 2
    char *fa, *ta;
    wxbrBucketT *fk, *tk;
    // Offset 3 is byte 3 of bucket 0. Offset 26 is byte 5 of bucket 3, which covers 21 to 27. With
    // the end included the range is 26 - 3 + 1 = 24 bytes.
    ASSERT_EQ(wxbrGetBucketAndAddrFromOffsetF(ctx, b, 3, &fa, &fk, 0), 0);
    ASSERT_EQ(wxbrGetBucketAndAddrFromOffsetF(ctx, b, 26, &ta, &tk, 0), 0);
    EXPECT_EQ(wxbrGetStringLenF(ctx, b, fk, fa, tk, ta, 0), 24u);
    wxbrBrigadeT *each = wxbrExtractStringToBrigadeF(ctx, mem, b, fk, fa, tk, ta, 0);
    // Source boundaries are kept and just the two outer buckets are shortened: 4 + 7 + 7 + 6 = 24.
    EXPECT_EQ(Buckets(ctx, each), (std::vector<std::string>{text.substr(3, 4), text.substr(7, 7), text.substr(14, 7),
                                                            text.substr(21, 6)}));
    wxbrBrigadeT *packed = wxbrExtractStringToBrigadeOptF(ctx, mem, b, fk, fa, tk, ta, 10, 5, 0);
    // 24 bytes: 10, 10, then a rest of 4 below the small size of 5.
    EXPECT_EQ(Buckets(ctx, packed), (std::vector<std::string>{text.substr(3, 10), text.substr(13, 10), text.substr(23, 4)}));
    // The rest of 4 fits the small size, so its buffer has 5 bytes instead of 10.
    EXPECT_EQ(At(packed, 2)->pBufDef->nBufferLen, 5u);
    EXPECT_TRUE(Check(each));
    EXPECT_TRUE(Check(packed));
    // The empty range: a start just after the end.
    wxbrBrigadeT *none = wxbrExtractStringToBrigadeF(ctx, mem, b, fk, fa + 1, fk, fa, 0);
    // An empty range still gives a brigade, just one without buckets, and it has to be destroyed
    // like the others.
    EXPECT_EQ(none->nNumActvBuckets, 0u);
    EXPECT_EQ(wxbrGetStringLenF(ctx, b, fk, fa + 1, fk, fa, 0), 0u);
    // An end on the last byte of a bucket: the position after it is the
    // next bucket's first byte.
    wxbrBucketT *k0 = At(b, 0), *k1 = At(b, 1);
    // Byte 6 is the last of the seven in k0, so a start at k1's first byte lies directly after the
    // end and the range is empty.
    EXPECT_EQ(wxbrGetStringLenF(ctx, b, k1, k1->pData, k0, k0->pData + 6, 0), 0u);
    EXPECT_EQ(wxbrGetStringLenF(ctx, b, k0, k0->pData, k0, k0->pData + 6, 0), 7u);
    // Extraction left the source intact, so it is destroyed here with the three results; TearDown
    // then expects no brigade and no definition.
    for (wxbrBrigadeT *x : {b, each, packed, none}) Destroy(x);
}
