// Object pools and bit maps.
#include <atomic>
#include <csignal>
#include <cstring>
#include <set>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "memmgr/wxmm.h"
#include "op/wxop.h"

namespace {

// Drives the object pool and the bit map through their calls, then reads their fields to check the
// bookkeeping. Params fills the pool parameters with two callbacks that tally into a Counts, so a
// test can compare the objects built and torn down with the pool's own nFree and nTotal. Most pool
// tests open a counted pool and close it again, which yields the destructor tally; others create
// context and pool themselves, and where a test ends both, the pool goes first. Misuse is checked
// in death tests, where the assertion ends a child process and not the test run.
struct Counts {
    std::atomic<int> constructed{0}, destructed{0};
};

void Construct(void *ud, void *obj)
{
    static_cast<Counts *>(ud)->constructed++;
    // Writes eight bytes, so objSize must be at least 8 in a pool that uses this callback.
    memset(obj, 0xAB, 8);
}
void Destruct(void *ud, void *) { static_cast<Counts *>(ud)->destructed++; }

wxopParams Params(wxmmCtx *ctx, Counts *c, uint64_t size, uint32_t init, uint32_t minPer)
{
    wxopParams p;
    // Parameters that are not set below reach wxopCreate as zero and not as stack garbage.
    memset(&p, 0, sizeof p);
    p.pCtx = ctx;
    p.pUserData = c;
    p.objSize = size;
    p.initCount = init;
    p.minPerChunk = minPer;
    p.kept = 4096;
    p.construct = Construct;
    p.destruct = Destruct;
    return p;
}

// A pool in a network context of its own, counting what it constructs
// and destructs.
struct CountedPool {
    wxmmCtx *ctx = nullptr;
    Counts   counts;
    wxop    *pool = nullptr;
};

void OpenCountedPool(CountedPool *cp, uint64_t size, uint32_t init, uint32_t minPer)
{
    cp->ctx = wxmmCreateCtxF(wxmmUsageNetwork, WXMM_COMMENT);
    // The pool keeps reporting to cp->counts through pUserData, so cp must stay in place until
    // CloseCountedPool has run.
    wxopParams p = Params(cp->ctx, &cp->counts, size, init, minPer);
    cp->pool = wxopCreate(&p);
}

// Ends the pool, then its context; how many objects the pool destructed.
int CloseCountedPool(CountedPool *cp)
{
    // Ending the pool runs the destructor on its free objects, so the tally is read only after
    // this.
    wxopTerm(cp->pool);
    wxmmFreeCtxF(cp->ctx, 0, WXMM_COMMENT);
    return cp->counts.destructed.load();
}

// Walks the chunk list without taking a lock, so call it only while no other thread uses the pool.
uint32_t ChunkCount(const wxop *pool)
{
    uint32_t n = 0;
    for (const wxopChunk *c = pool->pFirst; c; c = c->pNext)
        n++;
    return n;
}

struct SizeCase {
    uint64_t objSize;
    uint32_t init, minPer;
    uint32_t perChunk;
    uint64_t chunkSize;
    uint32_t chunks;
};

TEST(ObjectPool, ChunkSizesAndInitialChunks)
{
    wxmmCtx *ctx = wxmmCreateCtxF(wxmmUsageNetwork, WXMM_COMMENT);
    // The expected numbers fit objSize + 16 bytes per object and 32 more per chunk. Size 100 with
    // a minimum of 1 gets a chunk of 8160 bytes: 70 * 116 + 32 = 8152 fits, a 71st object does
    // not. The initial count rounds up to whole chunks, so 140 needs two and 141 a third, while 0
    // still gives one.
    const SizeCase cases[] = {
        {80, 8192, 8192, 8192, 96ull * 8192 + 32, 1},
        {288, 0, 1024, 1024, 304ull * 1024 + 32, 1},
        {100, 1, 1, 70, 8160, 1},
        {100, 71, 1, 70, 8160, 2},
        {100, 140, 1, 70, 8160, 2},
        {100, 141, 1, 70, 8160, 3},
        {8112, 0, 0, 1, 8160, 1},
    };
    for (const SizeCase &c : cases) {
        Counts counts;
        wxopParams p = Params(ctx, &counts, c.objSize, c.init, c.minPer);
        wxop *pool = wxopCreate(&p);
        EXPECT_EQ(pool->perChunk, c.perChunk) << c.objSize;
        EXPECT_EQ(pool->chunkSize, c.chunkSize) << c.objSize;
        EXPECT_EQ(ChunkCount(pool), c.chunks) << c.objSize << "/" << c.init;
        EXPECT_EQ(pool->nTotal, c.chunks * c.perChunk);
        EXPECT_EQ(pool->nFree, pool->nTotal);
        // Whole chunks are constructed at creation: an initial count of 1 with 70 per chunk makes
        // 70 calls.
        EXPECT_EQ(counts.constructed.load(), (int)pool->nTotal);
        EXPECT_EQ(wxmmGetBlkSize(pool->pFirst), c.chunkSize);
        EXPECT_EQ(pool->kept, 4096u);
        wxopTerm(pool);
        // Nothing was handed out, so every constructed object is destructed.
        EXPECT_EQ(counts.destructed.load(), counts.constructed.load());
    }
    wxmmFreeCtxF(ctx, 0, WXMM_COMMENT);
}

TEST(ObjectPool, ObjectsAreReusedAsTheyWereLeft)
{
    CountedPool cp;
    OpenCountedPool(&cp, 100, 70, 1);
    wxop *pool = cp.pool;
    std::vector<char *> objs;
    for (int i = 0; i < 70; i++) {
        char *o = (char *)wxopGet(pool);
        EXPECT_EQ((unsigned char)o[0], 0xAB);   // constructed once
        objs.push_back(o);
    }
    EXPECT_EQ(pool->nFree, 0u);
    EXPECT_EQ(std::set<char *>(objs.begin(), objs.end()).size(), 70u);
    // Overwrites the constructed bytes; finding the text again below shows that neither release
    // nor get constructs a second time.
    strcpy(objs[17], "left like this");
    wxopRel(pool, objs[17]);
    // Object 17 is the only free one, so this get has no other choice.
    char *again = (char *)wxopGet(pool);
    EXPECT_EQ(again, objs[17]);
    EXPECT_STREQ(again, "left like this");
    EXPECT_EQ(ChunkCount(pool), 1u);
    // None free: a chunk is added and constructed.
    char *more = (char *)wxopGet(pool);
    EXPECT_EQ(ChunkCount(pool), 2u);
    EXPECT_EQ(cp.counts.constructed.load(), 140);
    // Two chunks hold 140 objects and 71 are out, which leaves 69.
    EXPECT_EQ(pool->nFree, 69u);
    // Released objects go back to their own chunk; the first chunk with a
    // free object serves first.
    wxopRel(pool, objs[3]);
    EXPECT_EQ(pool->pFirst->nFree, 1u);
    EXPECT_EQ(wxopGet(pool), objs[3]);
    // The second chunk is now entirely free and the first entirely out, so closing destructs 70 of
    // the 140.
    wxopRel(pool, more);
    // Objects still handed out are not destructed.
    EXPECT_EQ(CloseCountedPool(&cp), 70);
}

// A batch given back at once puts each object back into its own chunk,
// as single releases would.
TEST(ObjectPool, ABatchGoesBackToItsChunks)
{
    CountedPool cp;
    OpenCountedPool(&cp, 100, 4, 4);
    wxop *pool = cp.pool;
    ASSERT_EQ(pool->perChunk, 70u);
    std::vector<void *> objs;
    // Drains the first chunk (indexes 0 to 69) and takes five from the second (70 to 74), leaving
    // 0 and 65 free.
    for (int i = 0; i < 75; i++) objs.push_back(wxopGet(pool));
    ASSERT_EQ(ChunkCount(pool), 2u);
    struct Case {
        std::vector<int> which;  // indexes into objs
        uint32_t         firstFree, lastFree;
    } cases[] = {
        {{}, 0, 65},
        {{0}, 1, 65},
        {{1, 70, 2, 74}, 3, 67},
    };
    // The cases build on each other, since nothing is taken again in between: their order matters
    // and no index may appear twice. The last one adds two objects to each chunk, from 1 and 65 to
    // 3 and 67.
    for (const Case &c : cases) {
        std::vector<void *> batch;
        for (int i : c.which) batch.push_back(objs[i]);
        wxopRelMany(pool, batch.data(), static_cast<uint32_t>(batch.size()));
        EXPECT_EQ(pool->pFirst->nFree, c.firstFree);
        EXPECT_EQ(pool->pLast->nFree, c.lastFree);
        EXPECT_EQ(pool->nFree, c.firstFree + c.lastFree);
    }
    // Objects still handed out are not destructed.
    EXPECT_EQ(CloseCountedPool(&cp), 70);
}

TEST(ObjectPool, AllHandedOutMeansNoDestructorCalls)
{
    CountedPool cp;
    OpenCountedPool(&cp, 4000, 2, 2);
    // Two objects need 2 * 4016 + 32 = 8064 bytes and a third does not fit in 8160, so the two
    // gets below empty the pool.
    ASSERT_EQ(cp.pool->perChunk, 2u);
    wxopGet(cp.pool);
    wxopGet(cp.pool);
    EXPECT_EQ(CloseCountedPool(&cp), 0);
}

TEST(ObjectPool, SharedBetweenThreads)
{
    wxmmCtx *ctx = wxmmCreateCtxF(wxmmUsageNetwork, WXMM_COMMENT);
    Counts counts;
    wxopParams p = Params(ctx, &counts, 48, 10, 1);
    p.destruct = nullptr;
    wxop *pool = wxopCreate(&p);
    std::vector<std::thread> ts;
    std::atomic<int> clashes{0};
    for (int t = 0; t < 4; t++)
        ts.emplace_back([&, t] {
            // Each thread stamps its number into what it holds. If two threads were given the same
            // object, the later stamp would show as a clash in the other's check.
            std::vector<uint32_t *> held;
            for (int i = 0; i < 5000; i++) {
                uint32_t *o = (uint32_t *)wxopGet(pool);
                *o = (uint32_t)t;
                held.push_back(o);
                if (held.size() > 20) {
                    for (uint32_t *h : held)
                        if (*h != (uint32_t)t)
                            clashes++;
                    for (uint32_t *h : held)
                        wxopRel(pool, h);
                    held.clear();
                }
            }
            // 5000 gets are 238 rounds of 21 and two more; without this loop those two would keep
            // nFree below nTotal.
            for (uint32_t *h : held)
                wxopRel(pool, h);
        });
    for (auto &t : ts)
        t.join();
    EXPECT_EQ(clashes.load(), 0);
    EXPECT_EQ(pool->nFree, pool->nTotal);
    wxopTerm(pool);
    wxmmFreeCtxF(ctx, 0, WXMM_COMMENT);
}

// A pool of the default context hands out an object, and misuse gives it
// back wrongly: the pool's assertion ends the process.
void ExpectMisuseAborts(void (*misuse)(wxop *pool, void *obj))
{
    // The block runs in a child process and passes only if SIGABRT kills it, so a misuse that went
    // unnoticed fails the test.
    EXPECT_EXIT(
        {
            Counts counts;
            wxopParams p = Params(pDefaultCtx_wxmmg, &counts, 64, 1, 1);
            wxop *pool = wxopCreate(&p);
            misuse(pool, wxopGet(pool));
        },
        ::testing::KilledBySignal(SIGABRT), "");
}

TEST(ObjectPoolDeath, ReleasingIntoAFullChunkIsAnAssertion)
{
    ExpectMisuseAborts([](wxop *pool, void *o) {
        // Only one object is out, so after this release the chunk is full and the next one has
        // nothing to give back.
        wxopRel(pool, o);
        wxopRel(pool, o);
    });
}

TEST(ObjectPoolDeath, AnObjectTwiceInABatchIsAnAssertion)
{
    ExpectMisuseAborts([](wxop *pool, void *o) {
        void *twice[2] = {o, o};
        wxopRelMany(pool, twice, 2);
    });
}

TEST(BitMap, CountsAndWords)
{
    wxmmCtx *ctx = wxmmCreateCtxF(wxmmUsageOSRequest, WXMM_COMMENT);
    wxmmBitMap *m = wxmmBitMapCreate(ctx, 32);
    EXPECT_EQ(wxmmGetBlkSize(m), 24u);   // header and two words
    // The words follow the 16-byte header in the same block. 32 bits get 32 / 32 + 1 = 2 words,
    // the second one spare.
    EXPECT_EQ((char *)m->pWords, (char *)m + 16);
    EXPECT_EQ(wxmmBitMapSize(m), 32u);
    EXPECT_EQ(m->pWords[1], 0u);
    wxmmBitMapSet(m, 31);
    // Setting a bit that is already set must not raise the count.
    wxmmBitMapSet(m, 31);
    EXPECT_EQ(wxmmBitMapSetCount(m), 1u);
    EXPECT_EQ(wxmmBitMapTest(m, 31), 1);
    EXPECT_EQ(m->pWords[0], 0x80000000u);
    EXPECT_EQ(wxmmBitMapTest(m, 30), 0);
    // Clearing a bit that is already clear must not lower the count.
    wxmmBitMapClear(m, 0);
    EXPECT_EQ(wxmmBitMapSetCount(m), 1u);
    EXPECT_EQ(wxmmBitMapIsAllSet(m), 0);
    for (uint32_t b = 0; b < 32; b++)
        wxmmBitMapSet(m, b);
    EXPECT_EQ(wxmmBitMapIsAllSet(m), 1);
    wxmmBitMapClear(m, 5);
    wxmmBitMapClear(m, 5);
    EXPECT_EQ(wxmmBitMapSetCount(m), 31u);
    EXPECT_EQ(wxmmBitMapIsAllSet(m), 0);
    wxmmBitMapDelete(m);

    wxmmBitMap *z = wxmmBitMapCreate(ctx, 0);
    // With no bits at all, the set count equals the size, so the map counts as all set.
    EXPECT_EQ(wxmmBitMapIsAllSet(z), 1);
    EXPECT_EQ(wxmmGetBlkSize(z), 20u);
    wxmmBitMapDelete(z);
    wxmmBitMap *big = wxmmBitMapCreate(ctx, 100);
    // 100 / 32 is 3 in whole numbers, so the block has 32 bytes: the header and four words.
    EXPECT_EQ(wxmmGetBlkSize(big), 100u / 32 * 4 + 20);
    wxmmBitMapSet(big, 99);
    // Bit 99 is 3 * 32 + 3, that is bit 3 of word 3.
    EXPECT_EQ(big->pWords[3], 1u << 3);
    wxmmBitMapDelete(big);
    wxmmFreeCtxF(ctx, 0, WXMM_COMMENT);
}

TEST(BitMapDeath, BitBeyondTheSizeIsAnAssertion)
{
    // Bit 32 would still land in the spare second word, so only the check against the size can
    // catch it.
    EXPECT_EXIT(
        {
            wxmmBitMap *m = wxmmBitMapCreate(pDefaultCtx_wxmmg, 32);
            wxmmBitMapSet(m, 32);
        },
        ::testing::KilledBySignal(SIGABRT), "");
}

}  // namespace
