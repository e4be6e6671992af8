// Text pools, pointer arrays and growable arrays.
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "memmgr/wxmm.h"
#include "utl/wxut.h"

namespace {

constexpr uint32_t kBlkHdr = sizeof(wxuttplBlk);

uint32_t FreeOf(const wxuttplBlk *b) { return b->size - b->used; }

struct PoolCtx {
    wxmmCtx *ctx = wxmmCreateCtxF(wxmmUsageRequest, WXMM_COMMENT);
    ~PoolCtx() { wxmmFreeCtxF(ctx, 0, WXMM_COMMENT); }
};

TEST(TextPool, NewHoldsHeaderAndFirstBlockInOneOptimalAllocation)
{
    PoolCtx pc;
    for (uint32_t size : {1u, 100u, 1000u, 4056u}) {
        wxuttpl *p = wxuttplNew(pc.ctx, size);
        uint32_t total = wxmmGetOptimalAllocSizeF(pc.ctx, (int32_t)(((size + 7) & ~7u) + sizeof(wxuttpl)));
        EXPECT_EQ((char *)p->pFirst, (char *)p + sizeof(wxuttpl)) << size;
        EXPECT_EQ(p->pFirst, p->pTail);
        EXPECT_EQ(p->pFirst->size, total - sizeof(wxuttpl)) << size;
        EXPECT_EQ(p->pFirst->used, kBlkHdr);
        EXPECT_EQ(p->pFirst->pNext, nullptr);
        EXPECT_EQ(p->blkSize, wxmmGetOptimalAllocSizeF(pc.ctx, (int32_t)size)) << size;
        EXPECT_EQ(p->pCtx, pc.ctx);
    }
}

TEST(TextPool, TextThatWouldLeaveNoFreeByteGoesToANewBlock)
{
    PoolCtx pc;
    wxuttpl *p = wxuttplNew(pc.ctx, 200);
    wxuttplBlk *first = p->pFirst;
    std::string fits(FreeOf(first) - 2, 'a');   // text and NUL leave one byte
    char *a = wxuttplAddStringN(p, fits.data(), nullptr, (uint32_t)fits.size());
    EXPECT_EQ(p->pTail, first);
    EXPECT_EQ(FreeOf(first), 1u);
    EXPECT_EQ(std::string(a), fits);

    wxuttpl *q = wxuttplNew(pc.ctx, 200);
    std::string exact(FreeOf(q->pFirst) - 1, 'b');
    char *out = nullptr;
    char *b = wxuttplAddStringN(q, exact.data(), &out, (uint32_t)exact.size());
    EXPECT_EQ(b, out);
    EXPECT_NE(q->pTail, q->pFirst);
    EXPECT_EQ(q->pFirst->pNext, q->pTail);
    EXPECT_EQ(b, (char *)q->pTail + kBlkHdr);
    EXPECT_EQ(std::string(b), exact);
    EXPECT_EQ(q->pFirst->used, kBlkHdr);   // free space of the old tail stays unused
}

TEST(TextPool, LongTextGetsABlockOfItsOwnAndLaterTextsGoOnFromIt)
{
    PoolCtx pc;
    wxuttpl *p = wxuttplNew(pc.ctx, 64);
    std::string big(5000, 'x');
    char *t = wxuttplAddStringN(p, big.data(), nullptr, (uint32_t)big.size());
    EXPECT_EQ(std::string(t), big);
    EXPECT_EQ(p->pTail->size, wxmmGetOptimalAllocSizeF(pc.ctx, (int32_t)(big.size() + 1 + kBlkHdr)));
    EXPECT_GE(FreeOf(p->pTail), 1u);
    // Short texts fill the big block, then start a block of the pool's size.
    wxuttplBlk *bigBlk = p->pTail;
    std::string shortText(50, 'y');
    while (p->pTail == bigBlk)
        wxuttplAddStringN(p, shortText.data(), nullptr, (uint32_t)shortText.size());
    EXPECT_EQ(p->pTail->size, p->blkSize);
    EXPECT_LE(FreeOf(bigBlk), 51u);
}

TEST(TextPool, InitOnUnalignedBufferStartsAtNextMultipleOfEight)
{
    PoolCtx pc;
    alignas(8) char storage[600];
    for (uint32_t off = 0; off < 8; off++) {
        wxuttpl pool;
        char *buf = storage + off;
        wxuttplInit(pc.ctx, 512, &pool, buf);
        uint32_t skip = (8 - off) % 8;
        EXPECT_EQ((char *)pool.pFirst, buf + skip) << off;
        EXPECT_EQ(pool.pFirst->size, 512 - skip) << off;
        EXPECT_EQ(pool.pFirst->used, kBlkHdr);
        EXPECT_EQ(pool.blkSize, 512u);
        char *s = wxuttplAddStringN(&pool, "hello", nullptr, 5);
        EXPECT_EQ(s, (char *)pool.pFirst + kBlkHdr);
        EXPECT_STREQ(s, "hello");
        // The next block comes from the context with the given size.
        std::string fill(FreeOf(pool.pFirst), 'z');
        wxuttplAddStringN(&pool, fill.data(), nullptr, (uint32_t)fill.size());
        EXPECT_NE(pool.pTail, pool.pFirst);
        EXPECT_EQ(pool.pTail->size, 512u);
        EXPECT_EQ(wxmmGetBlkCtx(pool.pTail), pc.ctx);
    }
}

TEST(TextPool, MallocReportsANewBlockAndKeepsReservationsAdjacent)
{
    PoolCtx pc;
    wxuttpl *p = wxuttplNew(pc.ctx, 256);
    void *a = nullptr, *b = nullptr, *c = nullptr;
    EXPECT_EQ(wxuttplMalloc(p, &a, 10), 0);
    EXPECT_EQ(wxuttplMalloc(p, &b, 7), 0);
    EXPECT_EQ((char *)b, (char *)a + 10);   // no NUL, no alignment
    uint32_t left = FreeOf(p->pTail);
    EXPECT_EQ(wxuttplMalloc(p, &c, left), 1);   // not smaller than the free space
    EXPECT_EQ((char *)c, (char *)p->pTail + kBlkHdr);
    void *d = nullptr;
    EXPECT_EQ(wxuttplMalloc(p, &d, FreeOf(p->pTail) - 1), 0);
}

TEST(TextPool, UnknownLengthTextIsCommittedWithItsNul)
{
    PoolCtx pc;
    wxuttpl *p = wxuttplNew(pc.ctx, 128);
    EXPECT_EQ(wxuttplBeginWriteUnknownLenStr(p, 500), 0);
    uint32_t room = 0;
    char *buf = wxuttplGetUnknownLenStrBuf(p, &room);
    EXPECT_GE(room, 502u);   // max + 1 bytes and at least one more
    memcpy(buf, "abcdef", 6);
    char *t = wxuttplEndWriteUnkownLenStr(p, 6);
    EXPECT_EQ(t, buf);
    EXPECT_STREQ(t, "abcdef");
    uint32_t room2 = 0;
    EXPECT_EQ(wxuttplGetUnknownLenStrBuf(p, &room2), buf + 7);
    EXPECT_EQ(room2, room - 7);
}

TEST(PointerArray, FullArrayDoublesAndKeepsItsPointers)
{
    PA_PointerArray pa;
    PA_CreatePointerArray(&pa, 4);
    EXPECT_EQ(pa.capacity, 4);
    EXPECT_EQ(PA_GetNumPopulated(&pa), 0);
    for (int i = 0; i < 4; i++)
        EXPECT_EQ(PA_GetActualArray(&pa)[i], nullptr);   // zero-filled
    int v[9];
    for (int i = 0; i < 4; i++)
        PA_AddPointer(&pa, &v[i]);
    EXPECT_EQ(pa.capacity, 4);
    PA_AddPointer(&pa, &v[4]);
    EXPECT_EQ(pa.capacity, 8);
    EXPECT_EQ(PA_GetNumPopulated(&pa), 5);
    for (int i = 0; i < 5; i++)
        EXPECT_EQ(PA_GetActualArray(&pa)[i], &v[i]);
    for (int i = 5; i < 9; i++)
        PA_AddPointer(&pa, &v[i]);
    EXPECT_EQ(pa.capacity, 16);
    PA_FreePointerArray(&pa);
    EXPECT_EQ(pa.capacity, 0);
    EXPECT_EQ(pa.count, 0);
    EXPECT_EQ(pa.ppArray, nullptr);
    PA_FreePointerArray(nullptr);   // ignored
}

TEST(GrowableArray, FullArrayDoublesAndReturnsTheNextElementInTheNewBuffer)
{
    struct Elem {
        uint32_t a;
        char     b[12];
    };
    ADTArray arr;
    void *buf = ADTA_CreateADTArray(&arr, sizeof(Elem), 2);
    EXPECT_EQ(buf, ADTA_GetActualArray(&arr));
    EXPECT_EQ(ADTA_GetNumPopulated(&arr), 0u);
    Elem *e0 = (Elem *)ADTA_GetNextEmptyBlock(&arr);
    Elem *e1 = (Elem *)ADTA_GetNextEmptyBlock(&arr);
    EXPECT_EQ(e1, e0 + 1);
    e0->a = 11;
    strcpy(e0->b, "first");
    e1->a = 22;
    strcpy(e1->b, "second");
    Elem *e2 = (Elem *)ADTA_GetNextEmptyBlock(&arr);
    Elem *base = (Elem *)ADTA_GetActualArray(&arr);
    EXPECT_EQ(arr.capacity, 4u);
    EXPECT_EQ(e2, base + 2);
    EXPECT_EQ(ADTA_GetNumPopulated(&arr), 3u);
    EXPECT_EQ(base[0].a, 11u);
    EXPECT_STREQ(base[0].b, "first");
    EXPECT_EQ(base[1].a, 22u);
    EXPECT_STREQ(base[1].b, "second");
    ADTA_FreeArrayBuf(ADTA_GetActualArray(&arr));
}

}  // namespace
