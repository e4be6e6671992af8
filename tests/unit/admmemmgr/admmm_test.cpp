// The administration server's memory manager, observed through its own
// counters: block sizes by context kind, whole-block accounting, resize,
// array allocation, pool resets, preallocated contexts, refills by joining
// and cutting above the action limit, and the report page.  The manager is
// process-wide, so counters are read as differences and drained queues
// are given back.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <initializer_list>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "config/admxmlcfg.h"
#include "config/xmlcfg.h"
#include "memmgr/admmm.h"
#include "statistics/wxsm.h"
#include "test_tmp.h"

namespace mp = marlposta;

namespace {

// A queue's counters with the threads' cached gets and frees folded in.
wxmmFreeQueStats QueStats(const wxmmFreeQue *q)
{
    // The fold writes into the queue's counters, which is why const is cast away. The returned
    // struct is a copy taken at that moment, so a test must call again after each operation whose
    // effect it wants to see.
    wxmmfqFoldThreadCounts(const_cast<wxmmFreeQue *>(q));
    return q->stats;
}
// Blocks a queue owns but has not handed out: those allocated for it less those in use. Both
// counts are unsigned, so the result is meaningful as long as the in-use count does not exceed the
// allocated one.
uint64_t FreeCount(const wxmmFreeQue *q)
{
    // Both numbers come from one snapshot, so a fold cannot fall between reading them.
    const wxmmFreeQueStats s = QueStats(q);
    return s.allocCnt - s.inUseCnt;
}
// Empties a class so that its next get has to refill. The loop looks at the free list, the
// released blocks and the uncarved rest of a chunk, and stops before a get would itself cause a
// refill. The caller owns the blocks and hands them back through Refund; the vector's destructor
// would drop the pointers without returning them.
std::vector<void *> Drain(wxmmFreeQue *q)
{
    std::vector<void *> v;
    wxmmfqFlushThreadCache();  // this thread's blocks in front of the queues too
    while (q->freeList || q->relCnt || q->carveLow != q->carveHigh) v.push_back(wxmmfqGetBlkFromQue(q));
    return v;
}
// Returns drained blocks to the queue they came from. The queue passed must be the one that was
// drained, since nothing here checks the block size. Clearing the vector keeps a second call from
// returning the same blocks twice.
void Refund(wxmmFreeQue *q, std::vector<void *> &v)
{
    for (void *b : v) wxmmfqReturnBlkToQue(q, b);
    v.clear();
}
// Saves the action limit and the garbage-collection block limit (a class
// above that limit keeps twice its highest in-use count from joining and
// cutting; the tests drain classes, which raises that count).
struct LevelGuard {
    // The two member initializers run before the constructor's body, so gcMax holds the earlier
    // limit and not the 0 set there. The action limit is merely saved; each test sets the level it
    // needs.
    uint64_t lim = cacheSizeActionLimit_wxmmg;
    uint32_t gcMax = maxBlkSizeGCHandler_wxmmg;
    LevelGuard() { maxBlkSizeGCHandler_wxmmg = 0; }
    // Restoring in the destructor also covers a test that leaves early through a failed ASSERT,
    // which would otherwise hand its limits to the tests after it in the same process.
    ~LevelGuard()
    {
        cacheSizeActionLimit_wxmmg = lim;
        maxBlkSizeGCHandler_wxmmg = gcMax;
    }
};

// Initializes the manager on first use and leaves it alone afterwards, so a test works whether it
// runs alone, in a filtered run or after others. The lifetime context serves as the sign that
// initialization has been done.
wxmmCtx *Ensure(void)
{
    if (!pLifetimeCtx_wxmmg) wxmmInit();
    return pDefaultCtx_wxmmg;
}

// The capacity is the class size less the header. Nine bytes with a 24-byte header need 33, so the
// 64-byte class serves them and leaves 40; one byte in a general context needs 41 with its 40-byte
// header and leaves 24. Above 256 KB there is no class: 262145 becomes 262152, the next multiple
// of 8.
TEST(AdmMemMgr, BlockSizesByContextKind)
{
    Ensure();
    wxmmCtx *gen = wxmmCreateCtxF(mp::wxmmUsageTemporary, WXMM_COMMENT);
    struct Row {
        const char *what;
        wxmmCtx    *ctx;
        int32_t     len;
        uint32_t    capacity;
        uint32_t    classSize;  // 0: a big block
    } rows[] = {
        {"no context, length 0", nullptr, 0, 8, 32},
        {"no context, 8 bytes", nullptr, 8, 8, 32},
        {"no context, 9 bytes", nullptr, 9, 40, 64},
        {"default, 2048 bytes", pDefaultCtx_wxmmg, 2048, 4072, 4096},
        {"general, 2048 bytes", gen, 2048, 4056, 4096},
        {"general, 1 byte", gen, 1, 24, 64},
        {"default, above 256 KB", pDefaultCtx_wxmmg, 262145, 262152, 0},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        // A request without a context is charged to the default context, so that is where its
        // counters have to be read.
        wxmmCtx *owner = r.ctx ? r.ctx : pDefaultCtx_wxmmg;
        const uint32_t hs = wxmmGetCtxHdrSize(owner);
        wxmmFreeQue *q = r.classSize ? wxmmfqFindQue(r.classSize) : pLgBlkFreeQue_wxmmg;
        ASSERT_NE(q, nullptr);
        // The counts are taken after the general context was created, because creating it takes a
        // block from the default context and would otherwise blur the differences below.
        const uint64_t inUse = QueStats(q).inUseCnt, ctxInUse = wxmmGetCtxInUseSize(owner);
        const uint64_t ctxAlloc = wxmmGetCtxAllocSize(owner), mallocs = owner->stats.mallocCnt;
        void *b = wxmmMallocF(r.ctx, r.len, nullptr, WXMM_COMMENT);
        EXPECT_EQ(wxmmGetBlkCtx(b), owner);
        EXPECT_EQ(mp::wxmmGetBlkAllocSize(b), r.capacity);
        // The in-use size is the block's whole capacity and not the length asked for: the 1-byte
        // request reports 24.
        EXPECT_EQ(mp::wxmmGetBlkInUseSize(b), r.capacity);
        EXPECT_EQ(QueStats(q).inUseCnt, inUse + 1);
        // The whole block is in use and allocated, header included.
        EXPECT_EQ(wxmmGetCtxInUseSize(owner), ctxInUse + r.capacity + hs);
        EXPECT_EQ(wxmmGetCtxAllocSize(owner), ctxAlloc + r.capacity + hs);
        EXPECT_EQ(owner->stats.mallocCnt, mallocs + 1);
        if (!r.classSize) {
            // A lower bound is used because the queue's byte total also includes other big blocks
            // that may be live in this process.
            EXPECT_GE(QueStats(pLgBlkFreeQue_wxmmg).allocSize, r.capacity + hs);
        }
        wxmmFreeF(b, WXMM_COMMENT);
        // Freeing must undo each count exactly. The context's allocated size falls too, unlike in
        // a pool context, where a freed block leaves the segment allocated.
        EXPECT_EQ(QueStats(q).inUseCnt, inUse);
        EXPECT_EQ(wxmmGetCtxInUseSize(owner), ctxInUse);
        EXPECT_EQ(wxmmGetCtxAllocSize(owner), ctxAlloc);
    }
    wxmmFreeCtxF(gen, 0, WXMM_COMMENT);
}

// The header size decides how much of a class is usable, so the same request can land in a larger
// class in a general context, whose header is 16 bytes longer than that of the default or a pool
// context. A null context answers like the default one for the header, but 0 for its sizes.
TEST(AdmMemMgr, HeaderSizesAndNoContext)
{
    wxmmCtx *gen = wxmmCreateCtxF(mp::wxmmUsageTemporary, WXMM_COMMENT);
    wxmmCtx *pool = wxmmCreatePoolCtxF(mp::wxmmUsageTemporary, 4096, nullptr, WXMM_COMMENT);
    EXPECT_EQ(wxmmGetCtxHdrSize(nullptr), 24u);
    EXPECT_EQ(wxmmGetCtxHdrSize(pDefaultCtx_wxmmg), 24u);
    EXPECT_EQ(wxmmGetCtxHdrSize(pool), 24u);
    EXPECT_EQ(wxmmGetCtxHdrSize(gen), 40u);
    EXPECT_EQ(wxmmGetCtxAllocSize(nullptr), 0u);
    EXPECT_EQ(wxmmGetCtxInUseSize(nullptr), 0u);
    wxmmFreeCtxF(nullptr, 0, WXMM_COMMENT);           // ignored
    wxmmFreeCtxF(pDefaultCtx_wxmmg, 0, WXMM_COMMENT);  // ignored
    wxmmFreeF(nullptr, WXMM_COMMENT);                  // ignored
    // The default context is still in place after the attempt to free it; requests without a
    // context depend on it.
    EXPECT_EQ(pDefaultCtx_wxmmg->kind, wxmmCtxStatic);
    // Usage numbers outside the table are taken as given.
    wxmmCtx *odd = wxmmCreateCtxF(mp::wxmmUsageUnknown, WXMM_COMMENT);
    // The unknown usage reads back as 0 and the context can be freed like the others.
    EXPECT_EQ(odd->usage, 0u);
    wxmmFreeCtxF(odd, 0, WXMM_COMMENT);
    wxmmFreeCtxF(pool, 0, WXMM_COMMENT);
    wxmmFreeCtxF(gen, 0, WXMM_COMMENT);
}

// A context's own record is an ordinary allocation from the default context: 1024 bytes less the
// 24-byte header give the 1000 checked below. Creating and freeing a context therefore moves the
// default context's counters by one each, which tests that compare those counters have to allow
// for.
TEST(AdmMemMgr, ContextRecordIsADefaultBlockOfThe1024Class)
{
    Ensure();
    wxmmFreeQue *q1k = wxmmfqFindQue(1024);
    const uint64_t inUse = QueStats(q1k).inUseCnt, mallocs = pDefaultCtx_wxmmg->stats.mallocCnt;
    const uint64_t frees = pDefaultCtx_wxmmg->stats.freeCnt;
    wxmmCtx *ctx = wxmmCreateCtxF(mp::wxmmUsageRequest, WXMM_COMMENT);
    EXPECT_EQ(wxmmGetBlkCtx(ctx), pDefaultCtx_wxmmg);
    EXPECT_EQ(mp::wxmmGetBlkAllocSize(ctx), 1000u);
    EXPECT_EQ(QueStats(q1k).inUseCnt, inUse + 1);
    EXPECT_EQ(pDefaultCtx_wxmmg->stats.mallocCnt, mallocs + 1);
    wxmmFreeCtxF(ctx, 0, WXMM_COMMENT);
    // No list of freed records: the block is back in its class at once.
    EXPECT_EQ(QueStats(q1k).inUseCnt, inUse);
    EXPECT_EQ(pDefaultCtx_wxmmg->stats.freeCnt, frees + 1);
}

// A resize that fits the capacity returns the same pointer and touches no counter; one that does
// not fit moves the contents to a new block of the same context and frees the old one. After such
// a move the old pointer must not be used.
TEST(AdmMemMgr, ResizeKeepsTheBlockWithinItsCapacity)
{
    wxmmCtx *gen = wxmmCreateCtxF(mp::wxmmUsageTemporary, WXMM_COMMENT);
    // The fill byte is written over the whole capacity and not just the 100 bytes asked for, which
    // is what lets the copy check below expect it in all 216 bytes.
    uint8_t fill = 0x5A;
    char *b = static_cast<char *>(wxmmMallocF(gen, 100, &fill, WXMM_COMMENT));
    const uint32_t cap = mp::wxmmGetBlkAllocSize(b);
    ASSERT_EQ(cap, 216u);  // 144 bytes with the header: the 256-byte class
    const uint64_t inUse = wxmmGetCtxInUseSize(gen), mallocs = gen->stats.mallocCnt;
    // Shrinking to 1 does not give up capacity: the following resizes to 100 and to exactly 216
    // still find the room in the same block.
    for (int32_t len : {1, 100, 216}) {
        EXPECT_EQ(wxmmReallocF(b, len, WXMM_COMMENT), b);
        EXPECT_EQ(mp::wxmmGetBlkAllocSize(b), cap);
        EXPECT_EQ(wxmmGetCtxInUseSize(gen), inUse);
        EXPECT_EQ(gen->stats.mallocCnt, mallocs);
    }
    // 300 bytes exceed the 216 available. With the 40-byte header they need 340, so a block of a
    // larger class has to take over.
    char *n = static_cast<char *>(wxmmReallocF(b, 300, WXMM_COMMENT));
    ASSERT_NE(n, b);
    EXPECT_EQ(wxmmGetBlkCtx(n), gen);
    // The old block's whole capacity is copied, the rest is zero.
    for (uint32_t i = 0; i < cap; ++i) ASSERT_EQ(static_cast<uint8_t>(n[i]), 0x5A) << i;
    for (uint32_t i = cap; i < 300; ++i) ASSERT_EQ(n[i], 0) << i;
    // The one free counted in this context is the old block, released by the resize itself; the
    // test must not free it again.
    EXPECT_EQ(gen->stats.freeCnt, 1u);
    // The new block is still live here and is left to the release of its context.
    wxmmFreeCtxF(gen, 0, WXMM_COMMENT);
}

// A null fill pointer means zeros, any other the byte it points to. Both rows start from memory
// that held something else, as zeros found in fresh memory would prove nothing.
TEST(AdmMemMgr, CallocFillsTheBlock)
{
    uint8_t seven = 7;
    struct Row {
        const uint8_t *fill;
        uint8_t        expect;
    } rows[] = {{nullptr, 0}, {&seven, 7}};
    for (const Row &r : rows) {
        // A recycled block that held other bytes.
        uint8_t junk = 0xEE;
        // 24 bytes are also what 3 times 8 asks for, so the request that follows is served from
        // the same class and can get this dirtied block back.
        wxmmFreeF(wxmmMallocF(nullptr, 24, &junk, WXMM_COMMENT), WXMM_COMMENT);
        uint8_t *b = static_cast<uint8_t *>(mp::wxmmCallocF(nullptr, 3, 8, r.fill, WXMM_COMMENT));
        for (int i = 0; i < 24; ++i) EXPECT_EQ(b[i], r.expect) << i;
        wxmmFreeF(b, WXMM_COMMENT);
    }
}

// Each statement runs in a child process, so the exit does not end the test program and the
// manager of the parent stays usable.
TEST(AdmMemMgrDeath, RequestsNoBlockCanHoldEndTheProcess)
{
    const auto exited1 = testing::ExitedWithCode(1);
    EXPECT_EXIT(wxmmMallocF(nullptr, INT32_MIN, nullptr, WXMM_COMMENT), exited1, "");
    EXPECT_EXIT(wxmmMallocF(nullptr, -1, nullptr, WXMM_COMMENT), exited1, "");
    // 65536 times 65536 is 2 to the 32nd, which is 0 in 32 bits. A product computed without a
    // check for overflow would pass as a tiny request.
    EXPECT_EXIT(mp::wxmmCallocF(nullptr, 65536, 65536, nullptr, WXMM_COMMENT), exited1, "");
    // Here the product, 2 to the 31st, still fits an unsigned 32-bit number but is negative as a
    // signed length, so it tests a different bound from the line before.
    EXPECT_EXIT(mp::wxmmCallocF(nullptr, 2, 0x40000000u, nullptr, WXMM_COMMENT), exited1, "");
    // The block is allocated in the parent, so a valid pointer is resized and the negative length
    // is what ends the child. The parent's block is untouched by that and is freed below.
    void *b = wxmmMallocF(nullptr, 8, nullptr, WXMM_COMMENT);
    EXPECT_EXIT(wxmmReallocF(b, -5, WXMM_COMMENT), exited1, "");
    wxmmFreeF(b, WXMM_COMMENT);
}

// Freeing a block in a pool lowers the in-use size and leaves the segment allocated. A reset,
// asked for by the second argument 1 of the context's free, drops all segments but the first and
// leaves the context usable; 0 releases the context too. Blocks handed out before a reset must not
// be used after it.
TEST(AdmMemMgr, PoolResetKeepsTheOldestSegment)
{
    wxmmCtx *pool = wxmmCreatePoolCtxF(mp::wxmmUsageTemporary, 1024, nullptr, WXMM_COMMENT);
    // With a single segment both ends of the list name it. Later segments go in at the other end,
    // so prev keeps naming the oldest one, and the pointer can be compared after the reset.
    wxmmListLink *first = pool->list.prev;
    EXPECT_EQ(wxmmGetCtxInUseSize(pool), 40u);
    void *a = wxmmMallocF(pool, 100, nullptr, WXMM_COMMENT);
    const uint64_t alloc = wxmmGetCtxAllocSize(pool), inUse = wxmmGetCtxInUseSize(pool);
    // An empty pool already counts 40 bytes as in use. The request of 100 is rounded up to 104 and
    // gets a 24-byte header, so the total is 168.
    EXPECT_EQ(inUse, 40u + 104u + 24u);
    wxmmFreeF(a, WXMM_COMMENT);
    EXPECT_EQ(wxmmGetCtxAllocSize(pool), alloc);
    EXPECT_EQ(wxmmGetCtxInUseSize(pool), 40u);
    // Forty blocks of 200 bytes and 24 of header take 8960 bytes, far more than one 1024-byte
    // segment holds, so the pool has to add segments for the reset to remove.
    for (int i = 0; i < 40; ++i) wxmmMallocF(pool, 200, nullptr, WXMM_COMMENT);
    EXPECT_GT(pool->segCount, 1u);
    wxmmFreeCtxF(pool, 1, WXMM_COMMENT);
    EXPECT_EQ(pool->segCount, 1u);
    EXPECT_EQ(pool->list.next, first);
    EXPECT_EQ(pool->list.prev, first);
    EXPECT_EQ(wxmmGetCtxInUseSize(pool), 40u);
    // A reset also starts the context's counters again, so counts taken before it cannot be
    // compared with counts taken after it.
    EXPECT_EQ(pool->stats.mallocCnt, 0u);
    EXPECT_EQ(pool->stats.freeCnt, 0u);
    EXPECT_EQ(wxmmGetCtxAllocSize(pool), 1024u);
    wxmmFreeCtxF(pool, 0, WXMM_COMMENT);
}

// Gives tuning values as the configuration would, and takes them back.
struct TweakValues {
    // The names that were found and set; the destructor clears these entries and leaves the rest
    // of the table alone.
    std::vector<std::string> names;
    // Puts the pointer itself into the table without copying the text, so the value must outlive
    // this object; the tests pass string literals. The scan runs from 1 up to and including the
    // count, and entries without a name are skipped.
    void Set(const char *name, const char *value)
    {
        for (int i = 1; i <= XMLCfg_TweakParamCount; ++i)
            if (g_TweakParams[i].name && strcmp(g_TweakParams[i].name, name) == 0) {
                g_TweakParams[i].value = const_cast<char *>(value);
                g_TweakParams[i].invalid = 0;
                names.push_back(name);
                return;
            }
        // A misspelt name fails the test here. Otherwise the setting would quietly keep its
        // default and the later check would mislead.
        ADD_FAILURE() << name << " is no tuning name";
    }
    // Tells whether the configuration reader refused the value. An unknown name also answers
    // false, so the answer means something for names that Set accepted.
    bool Invalid(const char *name) const
    {
        for (int i = 1; i <= XMLCfg_TweakParamCount; ++i)
            if (g_TweakParams[i].name && strcmp(g_TweakParams[i].name, name) == 0)
                return g_TweakParams[i].invalid != 0;
        return false;
    }
    // Entries go back to null and not to an earlier value, so the object suits entries that were
    // unset before it.
    ~TweakValues()
    {
        for (const std::string &n : names)
            for (int i = 1; i <= XMLCfg_TweakParamCount; ++i)
                if (g_TweakParams[i].name && n == g_TweakParams[i].name) {
                    g_TweakParams[i].value = nullptr;
                    g_TweakParams[i].invalid = 0;
                }
    }
};

// Runs the reader twice, first with values planted and then without any, and compares the
// manager's settings each time. The inner block matters: its end destroys the planted values,
// which is what the second run relies on. The settings are process-wide, so the saved copy goes
// back at the end.
TEST(AdmMemMgr, SettingsComeFromTheTuningValuesWithTheirChecks)
{
    const wxmmCfgT saved = wxmmCfg_wxmmg;
    // The shared reader's settings of the memory manager, as this server
    // gives its rows.
    XMLCfg_SetProgram(&mp::kXMLCfg_AdminProgram);
    {
        TweakValues t;
        t.Set("SCRUBMEMORYONFREE", "YES");
        t.Set("MEMORYMANAGER_ENABLEDEBUGTRACE", "YES");
        t.Set("PCTCACHESIZEACTIONLIMIT", "80");
        t.Set("PCTMAXCONNECTIONSPREALLOCATED", "60");
        t.Set("CONNECTIONPOOLCTXSEGSIZE", "10000");
        t.Set("POPQUECOALESCEDIFFCNT", "128");
        t.Set("POPQUESPLITMAXCNT", "1");
        t.Set("POPQUEMALLOCMAXBLKSIZE", "0");
        t.Set("FREEQUEMAXSIZE", "lots");
        // The reader looks at the table when called; values set after this line would have no
        // effect on the checks below.
        XMLCfg_Process_MemMgr();
        EXPECT_EQ(wxmmCfg_wxmmg.scrubMemoryOnFree, 1u);
        // The administration server writes no allocation trace, whatever
        // the value.
        EXPECT_EQ(wxmmCfg_wxmmg.enableDebugTrace, 0u);
        EXPECT_EQ(wxmmCfg_wxmmg.pctCacheSizeActionLimit, 80u);
        // A share given, even the default's, is the operator's.
        EXPECT_EQ(wxmmCfg_wxmmg.pctMaxConnectionsPreallocated, 60u);
        // The separate flag is what tells a share that was given from a default, since the number
        // alone could be either.
        EXPECT_EQ(wxmmCfg_wxmmg.pctMaxConnectionsPreallocatedSet, 1u);
        EXPECT_EQ(wxmmCfg_wxmmg.connectionPoolCtxSegSize, 16384u);  // rounded up
        // 10000 becomes 16384, the next power of two. Such an adjustment does not mark the value
        // as refused.
        EXPECT_FALSE(t.Invalid("CONNECTIONPOOLCTXSEGSIZE"));
        EXPECT_EQ(wxmmCfg_wxmmg.popQueCoalesceDiffCnt, 128u);
        // Refused values are marked for the start-up report and take
        // their defaults.
        const struct {
            const char *name;
            uint32_t    value;
        } refused[] = {{"POPQUESPLITMAXCNT", wxmmCfg_wxmmg.popQueSplitMaxCnt},
                       {"POPQUEMALLOCMAXBLKSIZE", wxmmCfg_wxmmg.popQueMallocMaxBlkSize},
                       {"FREEQUEMAXSIZE", wxmmCfg_wxmmg.freeQueMaxSize}};
        // In the same order as the refused names above; both arrays are walked with one index and
        // must stay in step.
        const uint32_t defaults[] = {4, 4194304, 65536};
        for (size_t i = 0; i < 3; ++i) {
            SCOPED_TRACE(refused[i].name);
            EXPECT_TRUE(t.Invalid(refused[i].name));
            EXPECT_EQ(refused[i].value, defaults[i]);
        }

        // Scrubbing: a freed pool block reads 0xFF throughout, header
        // included, but for the comment slot, which names the freeing call.
        wxmmCtx *pool = wxmmCreatePoolCtxF(mp::wxmmUsageTemporary, 1024, nullptr, WXMM_COMMENT);
        // The block is filled with zeros first, so the 0xFF bytes read later can come from nothing
        // but the free.
        auto *blk = static_cast<unsigned char *>(wxmmMallocF(pool, 64, &initValZero_wxmmg, WXMM_COMMENT));
        const wxmmAllocComment freeing = "scrub test free";
        wxmmFreeF(blk, freeing);
        // The header lies directly in front of the bytes handed out, so one step back in units of
        // the header type reaches it.
        const auto *hdr = reinterpret_cast<const wxmmBlkHdr *>(blk) - 1;
        EXPECT_EQ(hdr->comment, freeing);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(hdr->owner), ~static_cast<uintptr_t>(0));
        EXPECT_EQ(hdr->capacity, 0xFFFFFFFFu);
        // The freed block can still be read because its segment stays with the pool until the
        // context is released below. A block returned to a shared class could already have been
        // reused.
        for (int i = 0; i < 64; ++i) ASSERT_EQ(blk[i], 0xFF) << i;
        wxmmFreeCtxF(pool, 0, WXMM_COMMENT);
    }
    // Without values every setting takes its default.
    XMLCfg_Process_MemMgr();
    // These defaults also show that nothing sticks from the first run: scrubbing was on, the limit
    // was 80 and the count 128.
    EXPECT_EQ(wxmmCfg_wxmmg.scrubMemoryOnFree, 0u);
    EXPECT_EQ(wxmmCfg_wxmmg.pctCacheSizeActionLimit, 95u);
    EXPECT_EQ(wxmmCfg_wxmmg.pctMaxConnectionsPreallocatedSet, 0u);
    EXPECT_EQ(wxmmCfg_wxmmg.popQueCoalesceDiffCnt, 16u);
    // The program's rows are taken back together with the settings, so later tests in this process
    // do not read the configuration as this one did.
    XMLCfg_SetProgram(nullptr);
    wxmmCfg_wxmmg = saved;
}

// A preallocated context consists of a record and a segment, each from a queue of its own. Freeing
// it returns both, and the next request context gets the same pair back. The second creation uses
// a different usage and still receives them, so the two request usages share these queues, while
// connections do not.
TEST(AdmMemMgr, PreallocatedRequestContextsAreRecycled)
{
    wxmmInitWithConfig();
    ASSERT_NE(pRequestCtxFreeQue_wxmmg, nullptr);
    wxmmCtx *a = wxmmCreatePreallocPoolCtxF(mp::wxmmUsageRequest, nullptr, WXMM_COMMENT);
    wxmmListLink *seg = a->list.next;
    EXPECT_EQ(wxmmGetCtxInUseSize(a), 40u);
    EXPECT_EQ(wxmmGetCtxAllocSize(a), pRequestSegFreeQue_wxmmg->blkSize);
    // Taken while the context is in use, so its release must raise each of the two counts by
    // exactly one.
    const uint64_t ctxFree = FreeCount(pRequestCtxFreeQue_wxmmg), segFree = FreeCount(pRequestSegFreeQue_wxmmg);
    wxmmFreeCtxF(a, 0, WXMM_COMMENT);
    EXPECT_EQ(FreeCount(pRequestCtxFreeQue_wxmmg), ctxFree + 1);
    EXPECT_EQ(FreeCount(pRequestSegFreeQue_wxmmg), segFree + 1);
    wxmmCtx *b = wxmmCreatePreallocPoolCtxF(mp::wxmmUsageOSRequest, nullptr, WXMM_COMMENT);
    EXPECT_EQ(b, a);
    EXPECT_EQ(b->list.next, seg);
    wxmmFreeCtxF(b, 0, WXMM_COMMENT);
    // Connections have queues of their own.
    wxmmCtx *c = wxmmCreatePreallocPoolCtxF(mp::wxmmUsageConnection, nullptr, WXMM_COMMENT);
    EXPECT_NE(c, a);
    wxmmFreeCtxF(c, 0, WXMM_COMMENT);
}

TEST(AdmMemMgr, FirstSmallRefillCarvesOneChunk)
{
    Ensure();
    LevelGuard guard;
    // An action limit this high is out of reach, so an empty class refills from the system and not
    // by joining or cutting blocks of other classes.
    cacheSizeActionLimit_wxmmg = UINT64_MAX / 2;
    wxmmFreeQue *q32 = wxmmfqFindQue(32);
    // The class must be empty, or the next get would take a free block and no refill would happen.
    std::vector<void *> drained = Drain(q32);
    const uint64_t alloc = QueStats(q32).allocCnt, pops = QueStats(q32).mallocPopCnt;
    const uint64_t mallocs = sysMallocCnt_wxmmg.load();
    void *b = wxmmfqGetBlkFromQue(q32);
    EXPECT_EQ(sysMallocCnt_wxmmg.load(), mallocs + 1);
    EXPECT_EQ(QueStats(q32).mallocPopCnt, pops + 1);
    // A chunk gives 256 blocks of 32 bytes, 8192 bytes in all, or one block fewer; both counts are
    // accepted because the blocks must also start on a 32-byte boundary, as checked below.
    const uint64_t got = QueStats(q32).allocCnt - alloc;
    EXPECT_TRUE(got == 255 || got == 256) << got;
    EXPECT_EQ(reinterpret_cast<uintptr_t>(b) % 32, 0u);
    wxmmfqReturnBlkToQue(q32, b);
    Refund(q32, drained);
}

// The action limit works as a switch here: very high sends refills to the system, 0 puts any
// allocated amount above it and forces joining or cutting. An unchanged count of system mallocs
// proves which way a refill went. Each phase drains the classes that could serve the request in
// another way, so the order of drains, limit changes and gets must be kept.
TEST(AdmMemMgr, AboveTheActionLimitClassesJoinAndCut)
{
    Ensure();
    LevelGuard guard;
    wxmmFreeQue *q1k = wxmmfqFindQue(1024), *q2k = wxmmfqFindQue(2048), *q4k = wxmmfqFindQue(4096);
    wxmmFreeQue *q8k = wxmmfqFindQue(8192);
    // Joining: a fresh run of 1024-byte blocks, neighbours in the list,
    // refills the empty 2048-byte class without the system.
    cacheSizeActionLimit_wxmmg = UINT64_MAX / 2;
    std::vector<void *> d2k = Drain(q2k), d1k = Drain(q1k);
    // Getting one block from the drained class and returning it makes the class refill, which
    // leaves a fresh run of adjacent blocks on its list.
    wxmmfqReturnBlkToQue(q1k, wxmmfqGetBlkFromQue(q1k));
    // Two neighbouring 1024-byte blocks are the least that can make one of 2048.
    ASSERT_GE(FreeCount(q1k), 2u);
    cacheSizeActionLimit_wxmmg = 0;
    uint64_t mallocs = sysMallocCnt_wxmmg.load();
    const uint64_t joins = QueStats(q2k).coalescePopCnt, alloc1k = QueStats(q1k).allocCnt;
    void *j = wxmmfqGetBlkFromQue(q2k);
    EXPECT_EQ(sysMallocCnt_wxmmg.load(), mallocs);
    EXPECT_EQ(QueStats(q2k).coalescePopCnt, joins + 1);
    // Joined blocks change class: they leave the count of the 1024-byte class for that of the
    // 2048-byte class.
    EXPECT_LT(QueStats(q1k).allocCnt, alloc1k);
    // The source class remembers its allocated count at the time of the join. The next attempt
    // measures growth against it, which is why the second pass right after finds nothing to do.
    EXPECT_EQ(QueStats(q1k).coalesceAtAllocCnt, QueStats(q1k).allocCnt);
    // Without 16 more blocks in the 1024-byte class no second pass.
    EXPECT_EQ(wxmmfqPopulateQueByCoalesce(q1k, q2k), 0u);
    wxmmfqReturnBlkToQue(q2k, j);

    // Cutting: the 512-byte class has nothing to join and only the
    // 8192-byte class has free blocks; one of them becomes eight
    // 1024-byte blocks (4 / 8 rounds to none, so one).
    cacheSizeActionLimit_wxmmg = UINT64_MAX / 2;
    // Done while the limit is still high, so that a missing 8192-byte block comes from the system
    // and not from the classes this test is preparing.
    if (FreeCount(q8k) == 0) wxmmfqReturnBlkToQue(q8k, wxmmfqGetBlkFromQue(q8k));
    wxmmFreeQue *q512 = wxmmfqFindQue(512);
    std::vector<void *> d512 = Drain(q512);
    // The drains also collect what the joining phase left behind. The 2048- and 4096-byte classes
    // have to be empty, or one of them could be cut in place of the 8192-byte class.
    std::vector<void *> more1k = Drain(q1k), more2k = Drain(q2k), d4k = Drain(q4k);
    cacheSizeActionLimit_wxmmg = 0;
    mallocs = sysMallocCnt_wxmmg.load();
    const uint64_t a1k = QueStats(q1k).allocCnt, a8k = QueStats(q8k).allocCnt, cuts = QueStats(q8k).splitCnt;
    void *c = wxmmfqGetBlkFromQue(q1k);
    EXPECT_EQ(sysMallocCnt_wxmmg.load(), mallocs);
    // 8192 divided by 1024 is 8: one block leaves the large class and eight enter the small one.
    EXPECT_EQ(QueStats(q1k).allocCnt, a1k + 8);
    EXPECT_EQ(QueStats(q8k).allocCnt, a8k - 1);
    EXPECT_EQ(QueStats(q8k).splitCnt, cuts + 1);
    wxmmfqReturnBlkToQue(q1k, c);
    // The limit goes up again before the blocks are returned, which ends the forced joining and
    // cutting. The two 1024-byte and two 2048-byte vectors hold different blocks and all of them
    // must be given back.
    cacheSizeActionLimit_wxmmg = UINT64_MAX / 2;
    Refund(q4k, d4k);
    Refund(q512, d512);
    Refund(q2k, more2k);
    Refund(q1k, more1k);
    Refund(q2k, d2k);
    Refund(q1k, d1k);
}

// Checks the page by its landmarks, so it holds whatever the other tests have allocated; the exact
// bytes are checked further down with planted counters.
TEST(AdmMemMgr, ReportPageShowsTheTablesAndItsFooter)
{
    Ensure();
    wxmmFreeF(wxmmMallocF(nullptr, 1000, nullptr, WXMM_COMMENT), WXMM_COMMENT);
    const std::string page = mp::wxmmGetMemoryManagerReport();
    // The returned text equals the manager's own report buffer, so a later report replaces the
    // buffer but not the string held here.
    EXPECT_EQ(page.c_str(), std::string(mp::pStatsReportBuffer_wxmmg));
    EXPECT_EQ(page.rfind("<TABLE ALIGN=center BORDER=1><CAPTION><H3>Tavrin Marlpost Memory Manager</H3></CAPTION>\n", 0),
              0u);
    for (const char *caption :
         {"Per Usage Statistics", "Free Queue Statistics", "Garbage Collection Statistics", "Memory Given Back"})
        EXPECT_NE(page.find(std::string("<H4>") + caption + "</H4>"), std::string::npos) << caption;
    // 19 usage groups of three lines, all zero without the statistics.
    size_t cur = 0;
    for (size_t at = page.find("<TD>Cur</TD>"); at != std::string::npos; at = page.find("<TD>Cur</TD>", at + 1)) ++cur;
    EXPECT_EQ(cur, 19u);
    EXPECT_NE(page.find("<TR ALIGN=RIGHT><TD>1024</TD><TD>Alloc'd</TD>"), std::string::npos);
    EXPECT_NE(page.find("<TR ALIGN=RIGHT><TD>LargeBlk</TD>"), std::string::npos);
    // The sizes cancel out and leave the position of the last paragraph tag, which is the number
    // of bytes in front of the footer. The recorded length checked below includes the footer as
    // well.
    const std::string footer = "<p>" + std::to_string(page.size() - (page.size() - page.rfind("<p>"))) + "/65496</p>\n";
    EXPECT_EQ(page.substr(page.rfind("<p>")), footer);
    EXPECT_EQ(mp::statsReportBufferLen_wxmmg, page.size());
}

// The page's bytes for states set on the manager's own records: the size
// table from the limits, the 19 nameless usage groups of zeros, a size
// class that handed out 3 of its 32 blocks, the big-block queue's line,
// the garbage-collection table without handlers, the footer without any
// fill behind it.
namespace {
// Replaces a queue's counters for the lifetime of the object. The restore overwrites whatever was
// counted meanwhile, so no block of the queue should be taken or returned while it lives.
struct QueState {
    wxmmFreeQue     *q;
    wxmmFreeQueStats saved;
    explicit QueState(wxmmFreeQue *queue, const wxmmFreeQueStats &planted) : q(queue)
    {
        // Folding first moves the pending thread counts into the saved counters. Left pending,
        // they would be added to the planted numbers when the report folds them in.
        wxmmfqFoldThreadCounts(q);
        saved = q->stats;
        q->stats = planted;
    }
    ~QueState() { q->stats = saved; }
};
// Counters of a queue: the ones named, every other one 0.
wxmmFreeQueStats Planted(std::initializer_list<std::pair<uint64_t wxmmFreeQueStats::*, uint64_t>> values)
{
    // The braces set each counter to 0, so a field the caller does not name cannot show a stray
    // number on the page.
    wxmmFreeQueStats s{};
    for (const auto &[field, value] : values) s.*field = value;
    return s;
}
}  // namespace

// Compares the page piece by piece with text built from planted numbers. Figures that depend on
// the run, such as the current memory and the system calls, lie between the pieces and are
// skipped. Increments come from the live queues, as they are settings and not counters.
TEST(AdmMemMgr, ReportPageBytes)
{
    Ensure();
    const uint64_t max = cacheSizeMax_wxmmg, limit = cacheSizeActionLimit_wxmmg;
    cacheSizeMax_wxmmg = 300ull << 20;
    // The 5 extra bytes must not show: the page prints whole megabytes, here 285M.
    cacheSizeActionLimit_wxmmg = (285ull << 20) + 5;
    // The lookup has one entry for every 32 bytes. Taking 1 off first keeps an exact size in its
    // own entry: 1023 / 32 is 31, and sizes from 993 to 1024 share it.
    wxmmFreeQue *q1k = pSmFreeQueLookup_wxmmg[(1024 - 1) / 32];
    ASSERT_NE(q1k, nullptr);
    using Q = wxmmFreeQueStats;
    // With 32 blocks allocated and 3 in use, the page must work out 29 available by itself; at
    // 1024 bytes each, the kilobyte columns show the same numbers.
    const Q s1k = Planted({{&Q::getCnt, 7}, {&Q::maxAllocCnt, 32}, {&Q::allocCnt, 32}, {&Q::inUseCnt, 3},
                           {&Q::maxInUseCnt, 5}, {&Q::mallocPopCnt, 1}, {&Q::splitPopCnt, 2}, {&Q::coalesceCnt, 4}});
    // 300000 bytes are a little under 293 kilobytes and print as 293K. The one block is in use, so
    // nothing is left as available.
    const Q sBig = Planted({{&Q::allocSize, 300000}, {&Q::maxAllocCnt, 2}, {&Q::allocCnt, 1}, {&Q::inUseCnt, 1},
                            {&Q::maxInUseCnt, 2}});
    std::string page;
    {
        // The scope covers nothing but the report, so the true counters are back before the
        // strings and checks that follow.
        QueState a(q1k, s1k), b(pLgBlkFreeQue_wxmmg, sBig);
        page = mp::wxmmGetMemoryManagerReport();
    }
    cacheSizeMax_wxmmg = max;
    cacheSizeActionLimit_wxmmg = limit;

    const std::string zero = "<TD>0</TD><TD>0K</TD><TD>0K</TD><TD>0</TD><TD>0</TD><TD>0</TD></TR>\n";
    std::string usage = "<TABLE ALIGN=center BORDER=1><CAPTION><H4>Per Usage Statistics</H4></CAPTION>\n<TH>Usage</TH>\n"
                        "<TH>Type</TH>\n<TH>Count</TH>\n<TH>Allocated</TH>\n<TH>In-Use</TH>\n<TH>Segments</TH>\n"
                        "<TH>Gets</TH>\n<TH>Frees</TH>\n";
    for (int i = 0; i < 19; ++i)
        usage += "<TR ALIGN=RIGHT><TD></TD><TD>Cur</TD>" + zero + "<TR ALIGN=RIGHT><TD>&nbsp;</TD><TD>Avg</TD>" + zero +
                 "<TR ALIGN=RIGHT><TD>&nbsp;</TD><TD>Max</TD>" + zero;
    usage += "</TABLE>\n";
    const std::string inc = std::to_string(q1k->targetCnt);
    const struct {
        const char *what;
        std::string text;
    } pieces[] = {
        {"frame and size table",
         "<TABLE ALIGN=center BORDER=1><CAPTION><H3>Tavrin Marlpost Memory Manager</H3></CAPTION>\n<TR><TD>\n"
         "<TABLE ALIGN=center BORDER=1>\n<TH>Configured Maximum Cache Size</TH>\n<TH>Current Action Limit</TH>\n"
         "<TH>Current Allocated Memory</TH>\n<TH>System Mallocs</TH>\n<TH>System Frees</TH>\n"
         "<TR ALIGN=RIGHT><TD>300M</TD><TD>285M</TD><TD>"},
        {"usage table", "</TD></TR>\n<TR><TD>\n" + usage + "</TD></TR>\n<TR><TD>\n"},
        {"size class",
         "<TR ALIGN=RIGHT><TD>1024</TD><TD>Alloc'd</TD><TD>32K</TD><TD>32</TD><TD>32</TD><TD>" + inc +
             "</TD><TD>1m;0c;2s;0/0gc;0lc</TD></TR>\n"
             "<TR ALIGN=RIGHT><TD>&nbsp;</TD><TD>In Use</TD><TD>3K</TD><TD>3</TD><TD>5</TD><TD>&nbsp;</TD><TD>7g</TD></TR>\n"
             "<TR ALIGN=RIGHT><TD>&nbsp;</TD><TD>Avail.</TD><TD>29K</TD><TD>29</TD><TD>&nbsp;</TD><TD>&nbsp;</TD>"
             "<TD>4c;0s</TD></TR>\n"},
        {"big blocks",
         "<TR ALIGN=RIGHT><TD>LargeBlk</TD><TD>Alloc'd</TD><TD>293K</TD><TD>1</TD><TD>2</TD><TD>" +
             std::to_string(pLgBlkFreeQue_wxmmg->targetCnt) +
             "</TD><TD>0m;0c;0s;0/0gc;0lc</TD></TR>\n"
         "<TR ALIGN=RIGHT><TD>&nbsp;</TD><TD>In Use</TD><TD>293K</TD><TD>1</TD><TD>2</TD><TD>&nbsp;</TD><TD>0g</TD></TR>\n"
         "<TR ALIGN=RIGHT><TD>&nbsp;</TD><TD>Avail.</TD><TD>0K</TD><TD>0</TD><TD>&nbsp;</TD><TD>&nbsp;</TD>"
         "<TD>0c;0s</TD></TR>\n</TABLE>\n</TD></TR>\n"},
        {"handlers",
         "<TR><TD>\n<TABLE ALIGN=center BORDER=1><CAPTION><H4>Garbage Collection Statistics</H4></CAPTION>\n"
         "<TH>Name</TH>\n<TH>Invoked</TH>\n<TH>Type</TH>\n<TH>Size Needed</TH>\n<TH>Qualifying Blocks</TH>\n"
         "<TH>Total Blocks</TH>\n<TH>Max Block Size</TH>\n<TH>Space Freed</TH>\n<TH>Duration</TH>\n</TABLE>\n"
         "</TD></TR>\n"},
        {"memory given back",
         "<TR><TD>\n<TABLE ALIGN=center BORDER=1><CAPTION><H4>Memory Given Back</H4></CAPTION>\n"
         "<TH>Transformations</TH>\n<TH>Request Bodies</TH>\n<TH>Invalidations</TH>\n<TH>Connection Bursts</TH>\n"
         "<TH>Releases</TH>\n<TH>Given Back</TH>\n<TH>Last Release</TH>\n<TH>Release</TH>\n"
         "<TH>Pages In Flight</TH>\n<TH>Memory File</TH>\n<TH>File In Use</TH>\n<TH>File Top</TH>\n"
         "<TH>File Free Ranges</TH>\n<TR ALIGN=RIGHT><TD>"},
        {"frame end", "</TD></TR>\n</TABLE>\n</TD></TR>\n</TABLE>\n<p>"},
    };
    // Each search starts where the last piece ended, so the pieces must appear in this order. A
    // missing piece does not move the position, and the later ones are still looked for.
    size_t from = 0;
    for (const auto &p : pieces) {
        const size_t at = page.find(p.text, from);
        EXPECT_NE(at, std::string::npos) << p.what;
        if (at != std::string::npos) from = at + p.text.size();
    }
    // The footer counts the bytes in front of it.
    EXPECT_EQ(page.substr(from), std::to_string(from - 3) + "/65496</p>\n");
    EXPECT_EQ(page.size(), std::string(mp::pStatsReportBuffer_wxmmg).size());
    // The size classes in ascending order, then the named queues.
    std::vector<std::string> names;
    for (size_t at = page.find("<TR ALIGN=RIGHT><TD>"); at != std::string::npos;
         at = page.find("<TR ALIGN=RIGHT><TD>", at + 1)) {
        // 20 is the length of the row's opening text, so the name starts right behind it.
        const size_t b = at + 20, e = page.find("</TD><TD>Alloc'd</TD>", b);
        // A row counts when its first cell closes exactly where the allocation label begins. This
        // leaves out the usage rows and the second and third lines of each queue.
        if (e != std::string::npos && page.find("</TD>", b) == e) names.push_back(page.substr(b, e - b));
    }
    std::vector<std::string> classes;
    for (uint64_t size = 32; size <= maxFreeQueBlkSize_wxmmg; size *= 2) classes.push_back(std::to_string(size));
    const struct {
        const char  *name;
        wxmmFreeQue *q;
    } named[] = {{"ConnectCtx", pConnectCtxFreeQue_wxmmg}, {"ConnectSeg", pConnectSegFreeQue_wxmmg},
                 {"RequestCtx", pRequestCtxFreeQue_wxmmg}, {"RequestSeg", pRequestSegFreeQue_wxmmg},
                 {"LargeBlk", pLgBlkFreeQue_wxmmg}};
    for (const auto &n : named)
        if (n.q) classes.push_back(n.name);
    EXPECT_EQ(names, classes);
}

// A handler's lines (this server registers none of its own): its name
// escaped, averages that are not 0 but below 1 as "&lt;1", durations as
// hours, minutes and seconds with the days in front.
void x_HandlerLinesChild()
{
    // Runs in a child process because a registered handler would stay for the rest of the run, and
    // another test expects this server to have none.
    Ensure();
    wxmmRegisterGCFunction([](uint32_t) { return 0; }, "A&B", 0);
    // The newest handler occupies the last used slot. The reference lets the totals be planted
    // without invoking it.
    wxmmGCHandlerStats &s = gcHandler_wxmmg[cntGCHandler_wxmmg - 1].stats;
    s = wxmmGCHandlerStats{};
    // Averages divide by these two calls: one block over two calls is below 1, and 1000 bytes over
    // two give 500, below 1K.
    s.invokedCntTot = 2;
    s.qualBlkCntTot = 1;
    s.allocSizeTot = 1000;
    // The average is 90061 seconds: one day of 86400 and 3661 more, which is 01:01:01.
    s.durationTot = 2 * 90061;
    // 3725 seconds are one hour, two minutes and five seconds; without a full day the day part is
    // left out.
    s.durationMax = 3725;
    const std::string page = mp::wxmmGetMemoryManagerReport();
    const std::string lines =
        "<TH>Duration</TH>\n"
        "<TR ALIGN=RIGHT><TD>A&#38;B</TD><TD>2</TD><TD>Avg</TD><TD>0</TD><TD>&lt;1</TD><TD>0</TD><TD>0</TD>"
        "<TD>&lt;1K</TD><TD>01d 01:01:01</TD></TR>\n"
        "<TR ALIGN=RIGHT><TD>&nbsp;</TD><TD>&nbsp;</TD><TD>Max</TD><TD>0</TD><TD>0</TD><TD>0</TD><TD>0</TD>"
        "<TD>0K</TD><TD>01:02:05</TD></TR>\n"
        "<TR ALIGN=RIGHT><TD>&nbsp;</TD><TD>&nbsp;</TD><TD>Last</TD><TD>0</TD><TD>0</TD><TD>0</TD><TD>0</TD>"
        "<TD>0K</TD><TD>00:00:00</TD></TR>\n</TABLE>\n";
    // The child reports through its exit status, and the actual table goes to standard error first
    // so that a mismatch can be read from the test's output.
    if (page.find(lines) == std::string::npos) {
        fprintf(stderr, "%s\n", page.substr(page.find("<TH>Duration</TH>")).c_str());
        _exit(1);
    }
    _exit(0);
}

TEST(AdmMemMgr, ReportPageHandlerLines)
{
    // The expectation takes the place of a return value: status 0 means the lines matched, and a
    // crash of the child fails the test as well.
    EXPECT_EXIT(x_HandlerLinesChild(), testing::ExitedWithCode(0), "");
}

// The statistics-log page of each trace table: the frame, the table's
// caption and header cells, the rows of its category newest first, the
// footer with the length used.
void x_StatsLogPageChild()
{
    // Static, because the global configuration keeps pointers to these structs beyond this block;
    // static storage also starts out zeroed.
    static XMLCfg_MiscT misc{};
    static XMLCfg_InternalT internal{};
    misc.memLogRows = 80;
    internal.misc = &misc;
    globalCfg.internal = &internal;
    Ensure();
    // The log is set up from the configuration, so the row count must be in place before this
    // call, and the call must come before the first logged line.
    wxmlInitWithConfig();
    wxmlMemLogCat(2, "%s", "older");
    wxmlMemLogCat(2, "%s", "newer");
    struct Case {
        uint32_t    type;
        const char *open;
        const char *heads;
    } cases[] = {
        {0, "<TABLE ALIGN=CENTER BORDER=1><CAPTION><H4>Generic Trace Output</H4></CAPTION>\n",
         "<TH>Line</TH>\n<TH>Number</TH>\n<TH>Service</TH>\n<TH>Date/Time</TH>\n<TH>Message</TH>\n"},
        {1, "<TABLE ALIGN=center BORDER=1><CAPTION><H4>Statistics Manager Trace Output</H4></CAPTION>\n",
         "<TH>Group</TH>\n<TH>Index</TH>\n<TH>Stat</TH>\n<TH>Operation</TH>\n<TH>From Value</TH>\n<TH>To Value</TH>\n"},
        {2, "<TABLE ALIGN=center BORDER=1><CAPTION><H4>Event Log Trace Output</H4></CAPTION>\n",
         "<TH>Message ID</TH>\n<TH>Module Name</TH>\n<TH>Severity</TH>\n<TH>Message</TH>\n"
         "<TH>Additional Information</TH>\n"},
        {3, "<TABLE ALIGN=center BORDER=1><CAPTION><H4>Memory Manager Trace Output</H4></CAPTION>\n",
         "<TH>Service</TH>\n<TH>pOpStr</TH>\n<TH>blkSize</TH>\n<TH>pTotBlk</TH>\n<TH>Usage</TH>\n<TH>Ctx</TH>\n"
         "<TH>By</TH>\n"},
    };
    for (const Case &c : cases) {
        const std::string page = mp::wxmmGetStatsManagerReport(c.type);
        const std::string frame =
            "<TABLE ALIGN=center BORDER=1><CAPTION><H3>Tavrin Marlpost Statistics Log</H3></CAPTION>\n<TR><TD>\n";
        // The exit status tells what went wrong: 10 and up a wrong frame or header, 20 and up rows
        // in the wrong table, each with the table's type added; 30 is the order of the rows, 40
        // the footer and 41 the recorded length.
        if (page.rfind(frame + c.open + c.heads, 0) != 0) _exit(10 + static_cast<int>(c.type));
        const size_t older = page.find("older"), newer = page.find("newer");
        // Fails when the logged rows are missing from table 2 and also when they turn up in any
        // other.
        if ((c.type == 2) != (newer != std::string::npos)) _exit(20 + static_cast<int>(c.type));
        // The test for a missing older row is needed because the not-found position is the largest
        // value and would pass the comparison.
        if (c.type == 2 && !(newer < older && older != std::string::npos)) _exit(30);
        const std::string footer = "</TABLE>\n</TD></TR>\n</TABLE>\n<p>" +
                                   std::to_string(page.size() - (page.size() - page.rfind("<p>"))) +
                                   "/65496</p>\n";
        // The size is compared first, since the subtraction would wrap around for a page shorter
        // than its footer.
        if (page.size() < footer.size() || page.substr(page.size() - footer.size()) != footer) _exit(40);
        if (mp::statsReportBufferLen_wxmmg != page.size()) _exit(41);
    }
    _exit(0);
}

TEST(AdmMemMgr, StatsLogPageShowsTheTraceTableOfItsType)
{
    EXPECT_EXIT(x_StatsLogPageChild(), testing::ExitedWithCode(0), "");
}

TEST(AdmMemMgrDeath, StatsLogPageOfAnUnknownTypeIsAnInternalError)
{
    // Accepts a signal as well as a nonzero status, so the check does not depend on how an
    // internal error ends the process.
    const auto failed = [](int status) { return !(WIFEXITED(status) && WEXITSTATUS(status) == 0); };
    // The exit with 0 is reached if the report call returns, so a type that is accepted by mistake
    // fails the test.
    EXPECT_EXIT((Ensure(), mp::wxmmGetStatsManagerReport(4), _exit(0)), failed, "");
}

// With the debug trace on, allocations and frees are traced to the
// in-memory log and, only once an operator has created it, appended to
// "wxmm_trace.out" in the log directory.
void x_TraceChild(const char *dir, const std::string &file)
{
    // Runs in a child process: the configuration pointers, the log and the trace switch set here
    // are process-wide.
    static XMLCfg_MiscT misc{};
    static XMLCfg_InternalT internal{};
    misc.memLogRows = 80;
    internal.misc = &misc;
    globalCfg.internal = &internal;
    snprintf(globalCfg.eventLogDir, sizeof globalCfg.eventLogDir, "%s", dir);
    Ensure();
    wxmlInitWithConfig();
    // Switched on after the set-up, so the calls below are the ones whose effects the checks look
    // for.
    wxmmCfg_wxmmg.enableDebugTrace = 1;
    // No file: the in-memory log only.
    wxmmFreeF(wxmmMallocF(nullptr, 100, nullptr, "first"), "first-free");
    // Status 10 means that the trace created the file by itself, 11 that the in-memory log stayed
    // empty, and 12 that the file could not be made.
    if (access(file.c_str(), F_OK) == 0) _exit(10);
    if (wxmlCategoryRows(1) == 0) _exit(11);
    // Created by hand: lines are appended.
    if (FILE *f = fopen(file.c_str(), "w")) fclose(f);
    else _exit(12);
    wxmmCtx *pool = wxmmCreatePoolCtxF(mp::wxmmUsageTemporary, 4096, nullptr, "pool");
    // The trace gives the requested 50 bytes for the allocation and the block's capacity, 56, for
    // the free. The parent looks for both numbers.
    void *b = wxmmMallocF(pool, 50, nullptr, "second");
    wxmmFreeF(b, "second-free");
    wxmmFreeCtxF(pool, 0, "pool-free");
    // The switch is read at each call, so turning it off here keeps the last pair out of a file
    // that now exists.
    wxmmCfg_wxmmg.enableDebugTrace = 0;
    wxmmFreeF(wxmmMallocF(nullptr, 100, nullptr, "untraced"), "untraced");
    _exit(0);
}

TEST(AdmMemMgr, DebugTraceWritesTheFileOnlyWhenItExists)
{
    TEST_TMP_TEMPLATE(dir, "admmm-trace-XXXXXX");
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string file = std::string(dir) + "/wxmm_trace.out";
    // The child writes through the shared file system and has ended by the time the parent opens
    // the file, so the text read below is complete.
    EXPECT_EXIT(x_TraceChild(dir, file), testing::ExitedWithCode(0), "");
    std::ifstream in(file);
    std::stringstream text;
    text << in.rdbuf();
    const std::string t = text.str();
    // This also covers the matching free, whose comment starts with the same word.
    EXPECT_EQ(t.find("first"), std::string::npos) << t;
    EXPECT_EQ(t.find("untraced"), std::string::npos) << t;
    struct Line {
        const char *what;
    } lines[] = {{"Mal     50b @0x"}, {"Ctx:Pool By:second\n"}, {"Fre     56b @0x"}, {"By:second-free\n"}, {"Ctx:Gen  By:"}};
    for (const Line &l : lines) EXPECT_NE(t.find(l.what), std::string::npos) << l.what << "\n" << t;
    // The file goes first, because a directory that is not empty cannot be removed.
    unlink(file.c_str());
    rmdir(dir);
}

// The walk of the manager formats every record and changes nothing: the
// report buffer keeps the last page and no block moves.
TEST(AdmMemMgr, DumpWalksEveryRecordAndChangesNothing)
{
    Ensure();
    const std::string page = mp::wxmmGetMemoryManagerReport();
    // The counts are taken after the report was built and before the walk, so the comparisons
    // below cover the walk alone.
    const uint64_t mallocs = sysMallocCnt_wxmmg.load(), defMallocs = pDefaultCtx_wxmmg->stats.mallocCnt;
    wxmmFreeQue *q1k = wxmmfqFindQue(1024);
    const uint64_t gets = QueStats(q1k).getCnt;
    const uint32_t queues = mp::wxmmdDumpAllFreeQues();
    EXPECT_GT(queues, 0u);
    EXPECT_GT(mp::wxmmdDumpCtx(pDefaultCtx_wxmmg), 0u);
    EXPECT_EQ(mp::wxmmdDumpBlk(pDefaultCtx_wxmmg), 0u);
    EXPECT_EQ(mp::wxmmdDumpAllGCHandlers(), 0u) << "marlposta registers no handler";
    // The full walk adds up the records of the default context and the queues; with no handler
    // registered, that part adds nothing. The sum can be compared because repeating a walk does
    // not alter what it counts.
    EXPECT_EQ(mp::wxmmDumpMemoryManager(), mp::wxmmdDumpCtx(pDefaultCtx_wxmmg) + mp::wxmmdDumpAllFreeQues());
    EXPECT_EQ(std::string(mp::pStatsReportBuffer_wxmmg), page);
    EXPECT_EQ(sysMallocCnt_wxmmg.load(), mallocs);
    EXPECT_EQ(pDefaultCtx_wxmmg->stats.mallocCnt, defMallocs);
    EXPECT_EQ(QueStats(q1k).getCnt, gets);
}

}  // namespace
